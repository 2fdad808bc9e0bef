// trueline: the alignment program. Subcommands run on the command line; without
// one the dialog starts (when built with the GUI).
#include <CLI/CLI.hpp>

#include <iostream>
#include <string>

#include "core/cli_commands.h"

int main(int argc, char** argv) {
  CLI::App app{
      "Trueline: reads the serial numbers and aimer centre of the imager over a serial port and makes its "
      "alignment page.",
      "trueline"};
  app.require_subcommand(0, 1);

  std::string readPort;
  CLI::App* read = app.add_subcommand(
      "read",
      "Ask the imager for its aimer centre, device serial number and engine serial number. Prints "
      "aimer_x=, aimer_y=, device_serial= and engine_serial= lines and a status line. Exit code 2 when the "
      "port fails (the system's message goes to standard error).");
  read->add_option("-p,--port", readPort, "COMn (from the port list) or a device path such as /dev/ttyACM0")
      ->required();

  CLI11_PARSE(app, argc, argv);

  if (*read) return trueline::RunReadCommand(readPort, std::cout, std::cerr);

  std::cout << app.help();
  return 0;
}
