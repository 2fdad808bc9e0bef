#pragma once

namespace qmx {

// Turns the SDK log's file output on when QMX_DEBUG_LOG or the setting
// DebugLogFile names a file (see debug_log_switch.cpp).
void ApplyDebugLogSwitch();

}  // namespace qmx
