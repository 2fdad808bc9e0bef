// Port discovery below a given /dev and /sys/class/tty, so that tests can lay
// out fake entries. Internal to the platform layer and its tests.
#pragma once
#include <string>
#include <vector>

#include "platform/port_list.h"
#include "../common/port_merge.h"

namespace plat::detail {

inline constexpr const char* kDevRoot = "/dev";
inline constexpr const char* kSysTtyRoot = "/sys/class/tty";

// ttyS<n> with hardware behind them, ttyUSB<n>, ttyACM<n>; ordered by kind,
// then number; COM numbers at their base (see port_list.h), not yet merged.
std::vector<PortEntry> discoverPorts(const std::string& devRoot, const std::string& sysTtyRoot);

std::vector<PortEntry> listPorts(const SettingsStore& store, const std::string& devRoot,
                                 const std::string& sysTtyRoot);

}  // namespace plat::detail
