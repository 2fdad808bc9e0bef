// trueline: the alignment program. Subcommands run on the command line; without
// one the dialog starts (when built with the GUI).
#include <CLI/CLI.hpp>

#include <iostream>
#include <string>

#include "core/cli_commands.h"
#include "qmx_cli.h"
#include "ui/page_command.h"
#if defined(TRUELINE_WITH_GUI)
#include <cstdlib>

#include "core/module_path.h"
#include "platform/system.h"
#include "ui/dialog_module.h"
#endif

int main(int argc, char** argv) {
  CLI::App app{
      "Trueline: reads the serial numbers and aimer centre of the imager over a serial port and makes its "
      "alignment page.",
      "trueline"};
  app.require_subcommand(0, 1);
  app.footer(
      "Without a subcommand trueline opens the dialog (it needs a display). COMn names come from the port list: "
      "the ports entries of the settings file ($QMX_SETTINGS, default /etc/qmx/settings.toml), then the serial "
      "ports found on the machine.\n"
      "Exit codes: 0 done, 1 usage, 2 port failure or no answer from the imager, 3 the page cannot be made, "
      "4 the page cannot be saved, 130 interrupted (Ctrl-C).");
  app.set_version_flag("--version", "trueline " QMX_PROJECT_VERSION);

  std::string readPort;
  CLI::App* read = app.add_subcommand(
      "read",
      "Ask the imager for its aimer centre, device serial number and engine serial number. Prints "
      "aimer_x=, aimer_y=, device_serial= and engine_serial= lines and a status line. Exit code 2 when the "
      "port fails (the system's message goes to standard error) or the imager does not answer.");
  read->add_option("-p,--port", readPort, "COMn (from the port list) or a device path such as /dev/ttyACM0")
      ->required();

  trueline::PageCommandOptions page;
  CLI::App* pageCmd = app.add_subcommand(
      "page",
      "Make the alignment page as \"Create Alignment Page\" does and save it as a 1-bit BMP. The data come from "
      "the imager (--port) or from --device-serial, --engine-serial and --aimer. Exit codes: 0 saved, 1 usage, "
      "2 port failure or an imager that did not answer, 3 create failure, 4 save failure.");
  pageCmd->footer(
      "With --port the four values read are printed first, as trueline read prints them. Without it --aimer is "
      "required and RV10 pages need --engine-serial; the two serial numbers together take at most 126 "
      "characters of Windows-1252 (the page's code page). --out, --pdf or both.");
  pageCmd->add_option("--product", page.product, "RV10 or RV50")->required()->check(CLI::IsMember({"RV10", "RV50"}));
  pageCmd->add_option("--paper", page.paper, "letter or a4")->required()->check(CLI::IsMember({"letter", "a4"}));
  pageCmd->add_option("-o,--out", page.out, "the BMP file to write (replaced when it exists)");
  pageCmd->add_option("--pdf", page.pdf,
                      "also or instead: a one-page PDF of the paper size with the page at its true resolution; "
                      "print it at actual size (no fitting to the page)");
  CLI::Option* pagePort =
      pageCmd->add_option("-p,--port", page.port, "read the data from the imager on COMn or a device path");
  pageCmd->add_option("--device-serial", page.deviceSerial, "the device serial number")->excludes(pagePort);
  pageCmd->add_option("--engine-serial", page.engineSerial, "the engine serial number")->excludes(pagePort);
  pageCmd->add_option("--aimer", page.aimer, "the aimer centre as X,Y")->excludes(pagePort);

  std::string dialogPort;
  app.add_option("-p,--port", dialogPort, "without a subcommand: the port the dialog selects (COMn or a device path)");

  // Usage errors leave with exit code 1.
  if (const auto code = qmxcli::Parse(app, argc, argv, "trueline", false)) return *code;

  if (*read) return trueline::RunReadCommand(readPort, std::cout, std::cerr);
  if (*pageCmd) return trueline::RunPageCommand(page, std::cout, std::cerr);
#if defined(TRUELINE_WITH_GUI)
  const char* qpa = std::getenv("QT_QPA_PLATFORM");
  if ((qpa == nullptr || *qpa == '\0') && std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr) {
    std::cerr << "trueline: no display for the dialog; use a subcommand (see --help)\n";
    return trueline::kExitUsage;
  }
  // The dialog and Qt are a module of their own, loaded only here: the
  // subcommands start without them and run where Qt is not installed. The
  // module stays loaded until the process ends (Qt does not unload).
  auto* dialog = new plat::Library;
  if (!dialog->open(trueline::ModulePath(plat::platformLibraryName(kDialogModuleName)))) {
    std::cerr << "trueline: the dialog cannot be loaded (" << dialog->error() << "); use a subcommand (see --help)\n";
    return trueline::kExitUsage;
  }
  auto run = reinterpret_cast<TruelineDialogMainFn>(dialog->symbol(kDialogEntryName));
  if (run == nullptr) {
    std::cerr << "trueline: the dialog module has no " << kDialogEntryName << "\n";
    return trueline::kExitUsage;
  }
  return run(argc, argv, dialogPort.c_str());
#endif

  std::cout << app.help();
  return 0;
}
