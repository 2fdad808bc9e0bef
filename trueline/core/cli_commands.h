// The command-line subcommands of trueline, shared with the dialog's front end.
#pragma once
#include <ostream>
#include <string>

#include "core/identity_query.h"

namespace trueline {

// Exit codes of the subcommands.
inline constexpr int kExitOk = 0;
inline constexpr int kExitPortFailure = 2;

// `trueline read --port PORT`: runs the identity query on PORT ("COMn",
// "\\.\COMn" or a device path) and prints aimer_x=, aimer_y=, device_serial=,
// engine_serial= lines and the status text to out. A port failure prints the
// system's message text to err and returns kExitPortFailure.
int RunReadCommand(const std::string& port, std::ostream& out, std::ostream& err, const SleepFn& sleep = {});

}  // namespace trueline
