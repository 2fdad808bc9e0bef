// trueline: the alignment program. Subcommands run on the command line; without
// one the dialog starts (when built with the GUI).
#include <CLI/CLI.hpp>

#include <iostream>
#include <string>

#include "core/cli_commands.h"
#include "qmx_cli.h"
#include "ui/page_command.h"
#if defined(TRUELINE_WITH_VERIFY)
#include "core/module_path.h"
#include "platform/system.h"
#include "verify/verify_command.h"
#endif
#if defined(TRUELINE_WITH_GUI)
#include <cstdlib>

#include "core/module_path.h"
#include "platform/system.h"
#include "ui/dialog_module.h"
#endif

// Declares the options of every subcommand, parses once, then hands over to the one subcommand
// given. Without one it falls through to the dialog module, or to the help text in a build without
// the dialog. The returned value is the exit code of the process.
int main(int argc, char** argv) {
  CLI::App app{
      "Trueline: reads the serial numbers and aimer centre of the imager over a serial port and makes its "
      "alignment page.",
      "trueline"};
  // Zero is allowed because the bare program starts the dialog; two subcommands in one call are a
  // usage error.
  app.require_subcommand(0, 1);
  app.footer(
      "Without a subcommand trueline opens the dialog (it needs a display). COMn names come from the port list: "
      "the ports entries of the settings file ($QMX_SETTINGS, default /etc/qmx/settings.toml), then the serial "
      "ports found on the machine.\n"
      "Exit codes: 0 done, 1 usage, 2 port failure or no answer from the imager, 3 the page cannot be made, "
      "4 the page cannot be saved, 130 interrupted (Ctrl-C).");
  // The version is joined to the text as adjacent string literals, so QMX_PROJECT_VERSION must be
  // a quoted string.
  app.set_version_flag("--version", "trueline " QMX_PROJECT_VERSION);

  // The parser keeps a reference to each bound variable and fills it during Parse, so these
  // variables are declared in main's own scope and must not move into a shorter one.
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
  // IsMember compares exactly, case included: "RV10" passes, "rv10" is a usage error.
  pageCmd->add_option("--product", page.product, "RV10 or RV50")->required()->check(CLI::IsMember({"RV10", "RV50"}));
  pageCmd->add_option("--paper", page.paper, "letter or a4")->required()->check(CLI::IsMember({"letter", "a4"}));
  // Neither --out nor --pdf is marked required, since either will do. The parser therefore lets a
  // call with neither through to RunPageCommand.
  pageCmd->add_option("-o,--out", page.out, "the BMP file to write (replaced when it exists)");
  pageCmd->add_option("--pdf", page.pdf,
                      "also or instead: a one-page PDF of the paper size with the page at its true resolution; "
                      "print it at actual size (no fitting to the page)");
  // The option is kept in a variable because the three options below name it in excludes; it has
  // to be added before them.
  CLI::Option* pagePort =
      pageCmd->add_option("-p,--port", page.port, "read the data from the imager on COMn or a device path");
  // The data come from the imager or from the command line, never mixed: --port together with one
  // of these three ends in a usage error.
  pageCmd->add_option("--device-serial", page.deviceSerial, "the device serial number")->excludes(pagePort);
  pageCmd->add_option("--engine-serial", page.engineSerial, "the engine serial number")->excludes(pagePort);
  pageCmd->add_option("--aimer", page.aimer, "the aimer centre as X,Y")->excludes(pagePort);

#if defined(TRUELINE_WITH_VERIFY)
  // This struct is filled here but read inside the verify module, which gets its address. Program
  // and module must be built with the same definition of it.
  trueline::VerifyOptions verify;
  CLI::App* verifyCmd = app.add_subcommand(
      "verify",
      "Let the imager check its alignment page on the tray: reads the identity as trueline read does, takes an image, "
      "finds the printed cross-hairs and says how far to move the tray. Exit codes: 0 aligned, 1 not aligned, 2 port or "
      "imager failure, 3 usage, 4 no cross-hairs found or too much out of view, 5 the page of another imager.");
  verifyCmd->add_option("-p,--port", verify.port, "COMn (from the port list) or a device path")->required();
  verifyCmd->add_option("--product", verify.product, "RV10 or RV50 (default RV50)")->check(CLI::IsMember({"RV10", "RV50"}));
  verifyCmd->add_option("--paper", verify.paper, "letter or a4 (default letter)")->check(CLI::IsMember({"letter", "a4"}));
  verifyCmd->add_option("--tolerance", verify.toleranceMm, "aligned when the offset is at most this many mm (default 0.5)")
      ->check(CLI::Range(0.001, 100.0));
  verifyCmd->add_flag("--json", verify.json, "print one JSON object per measurement");
  verifyCmd->add_option("--image", verify.image, "also save the camera's image with the findings drawn over it (PNG)");
  verifyCmd->add_flag("--watch", verify.watch, "measure about twice a second until aligned or Ctrl-C");
  // Only the listed rates pass; 100000, for example, is refused during the parse and so leaves
  // with kVerifyUsage.
  verifyCmd->add_option("--baud", verify.baud, "line rate for the image transfer (default 115200)")
      ->check(CLI::IsMember({9600u, 19200u, 38400u, 57600u, 115200u, 230400u, 460800u, 921600u}));
#endif

  std::string dialogPort;
  // The same option name exists on the subcommands, and its position decides: "trueline -p COM3"
  // fills dialogPort, "trueline read -p COM3" fills readPort. In "trueline -p COM3 read" the
  // dialog's option takes the port and read still lacks its required one.
  app.add_option("-p,--port", dialogPort, "without a subcommand: the port the dialog selects (COMn or a device path)");

  // Usage errors leave with exit code 1.
  if (const auto code = qmxcli::Parse(app, argc, argv, "trueline", false)) {
#if defined(TRUELINE_WITH_VERIFY)
    // verify keeps 1 for "not aligned": its usage errors are 3.
    if (*code != 0 && verifyCmd->parsed()) return trueline::kVerifyUsage;
#endif
    // A result that holds a value ends the program even when the value is 0; an empty result means
    // the command line is good and the run goes on.
    return *code;
  }

  // An App converts to true when it was given on the command line. At most one subcommand can be,
  // so the order of these tests does not matter.
  if (*read) return trueline::RunReadCommand(readPort, std::cout, std::cerr);
  if (*pageCmd) return trueline::RunPageCommand(page, std::cout, std::cerr);
#if defined(TRUELINE_WITH_VERIFY)
  if (*verifyCmd) {
    // The measurement, ZXing and the SDK load only here.
    plat::Library module;
    // ModulePath returns the bare file name when it finds no module file, which leaves the search
    // to the system's loader. A failure therefore shows up here, with the loader's reason in
    // error().
    if (!module.open(trueline::ModulePath(plat::platformLibraryName(trueline::kVerifyModuleName)))) {
      std::cerr << "trueline: verify cannot be loaded (" << module.error() << ")\n";
      return trueline::kVerifyPortFailure;
    }
    // The symbol carries no type, so the cast is a promise: the module's entry must have exactly
    // the signature of TruelineVerifyMainFn. A missing entry gives null and is caught before the
    // call.
    auto run = reinterpret_cast<trueline::TruelineVerifyMainFn>(module.symbol(trueline::kVerifyEntryName));
    if (run == nullptr) {
      std::cerr << "trueline: the verify module has no " << trueline::kVerifyEntryName << "\n";
      return trueline::kVerifyPortFailure;
    }
    // Pushes out what this program has buffered before the module takes over, so that it comes
    // before the module's own output.
    std::cout.flush();
    // The module variable lives until this return is complete, so the library is still open while
    // run executes.
    return run(&verify);
  }
#endif
#if defined(TRUELINE_WITH_GUI)
#if !defined(_WIN32)  // Windows always has its desktop
  const char* qpa = std::getenv("QT_QPA_PLATFORM");
  // A non-empty QT_QPA_PLATFORM skips the check, since a platform such as offscreen needs no
  // display. Otherwise one of the X11 and Wayland variables must be set. Testing before the module
  // is loaded gives a plain message instead of a failure inside Qt.
  if ((qpa == nullptr || *qpa == '\0') && std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr) {
    std::cerr << "trueline: no display for the dialog; use a subcommand (see --help)\n";
    return trueline::kExitUsage;
  }
#endif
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
  // Without --port the dialog gets "", not null. The pointer belongs to dialogPort, which outlives
  // the call.
  return run(argc, argv, dialogPort.c_str());
#endif

  // Reached only in a build without the dialog, where the bare program prints its help and counts
  // as done.
  std::cout << app.help();
  return 0;
}
