// Firmware and boot-code upgrade (qmxUpgradeFirmware, qmxUpgradeBootCode).
#pragma once

#include <cstdint>

namespace qmx {

// How long an upgrade waits for the reader thread to end its poll cycle.
inline constexpr uint32_t kUpgradeReaderPauseMs = 5000;
void SetUpgradeReaderPauseForTest(uint32_t ms);  // 0 restores kUpgradeReaderPauseMs

}  // namespace qmx
