// The command-line subcommands of trueline, shared with the dialog's front end.
#pragma once
#include <functional>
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
// system's message text to err (for a port in use, with the program that
// holds it when the system tells) and returns kExitPortFailure; so does an
// imager that answered none of the queries.
int RunReadCommand(const std::string& port, std::ostream& out, std::ostream& err, const SleepFn& sleep = {});

// Runs the identity query on port for a subcommand: true with id filled in;
// false after printing the failure to err as RunReadCommand does.
bool ReadIdentityForCommand(const std::string& port, ImagerIdentity& id, std::ostream& err, const SleepFn& sleep);

// Prints the four values and the status line as `trueline read` does.
void PrintIdentity(const ImagerIdentity& id, std::ostream& out);

// The system's text for an error code in parentheses, for a status text that
// shows only the number: " (Permission denied)"; for -1 the encoder's failure;
// "" when the system has no text.
std::string CodeExplanation(long code);

}  // namespace trueline
