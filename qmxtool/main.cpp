// qmxtool: the imager SDK's command line for benches, developers and scripts.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstdlib>

#include "qmx_cli.h"

#include "commands.h"
#include "interrupt.h"
#include "output.h"
#include "tool.h"

namespace {

using namespace qmxtool;

// Declares the command line, parses it into shared option variables and hands them to the one
// subcommand chosen. Sub gives the subcommands their common parts, and main adds the arguments
// special to each. After parsing, the trace variable is set and interrupt handling installed
// before a command can open a port. A command either returns its exit code or throws; a thrown
// failure is printed by Report and its code becomes the program's. The text below is repeated in
// the help of the program and of each subcommand, so it has to agree with ExitFor.
constexpr const char* kExitCodes =
    "Exit codes: 0 done, 1 usage (unknown item, field or symbology, a bad value), 2 port (not in the list, "
    "cannot be opened, in use, permission denied), 3 no answer from the imager, 4 refused by the imager, "
    "5 file, 6 nothing read, 7 firmware (a download failed, or the imager runs its boot code and needs one), 8 other, "
    "130 cancelled (Ctrl-C).";

// Creates a subcommand with the options it shares with others, writing to the one CommonOptions of
// main. The flag port is false for a subcommand that needs no imager, and writes is true for those
// that change settings and so offer --temporary.
CLI::App* Sub(CLI::App& app, const char* name, const char* what, const std::string& example, CommonOptions& o,
              bool port = true, bool writes = false) {
  CLI::App* s = app.add_subcommand(name, what);
  s->footer("Example:\n  " + example + "\n" + kExitCodes);
  s->add_flag("--json", o.json, "Machine-readable output: one JSON object per line on standard output");
  if (port) {
    // Added before the caller adds its own arguments, so PORT is the first positional: in "get
    // COM7 beeper" the item comes second.
    s->add_option("PORT", o.port, "COM7, \\\\.\\COM12 or a device path such as /dev/ttyACM0")->required();
    // Since 0 is refused here, a baud of 0 can only mean that the option was not given, and
    // Session then keeps 115200.
    s->add_option("--baud", o.baud, "Line rate to connect at (default 115200, with the rate search)")
        ->check(qmxcli::AtLeast(1));
  }
  if (writes)
    s->add_flag("--temporary", o.temporary, "Change the running values only; the imager forgets them at power off");
  return s;
}

// Explains a failure on standard error and, with json set, also as one object on standard output,
// so a script finds the error where it reads results.
void Report(const Failure& f, bool json) {
  // A result of -1 marks a failure without an SDK code; message and number are then left out of
  // both forms.
  std::string message = f.result >= 0 ? SdkMessage(static_cast<Result_t>(f.result)) : std::string();
  std::string line = "qmxtool: " + f.what;
  if (!message.empty()) line += ": " + message + " (result " + std::to_string(f.result) + ")";
  std::fprintf(stderr, "%s\n", line.c_str());
  if (!f.hint.empty()) std::fprintf(stderr, "  %s\n", f.hint.c_str());
  if (json) {
    Json j = {{"error", {{"exit", f.exit}, {"what", Utf8(f.what)}}}};
    if (f.result >= 0) {
      j["error"]["result"] = f.result;
      j["error"]["message"] = message;
    }
    if (!f.hint.empty()) j["error"]["hint"] = Utf8(f.hint);
    // The entries of refused appear in the JSON form only; the text form relies on what and hint.
    if (!f.refused.empty()) {
      j["error"]["refused"] = Json::array();
      for (const std::string& e : f.refused) j["error"]["refused"].push_back(Utf8(e));
    }
    std::printf("%s\n", j.dump().c_str());
    std::fflush(stdout);
  }
}

}  // namespace

// The order matters: parse, set the trace variable, install the interrupt handling, then run the
// command.
int main(int argc, char** argv) {
  CLI::App app{
      "qmxtool: set up and drive an imager through the imager SDK.\n"
      "Ports come from the port list ($QMX_SETTINGS, else /etc/qmx/settings.toml, and the machine's "
      "serial devices); 'qmxtool ports' shows it."};
  app.footer(std::string(kExitCodes) + "\nEvery subcommand has --help with an example.");
  // Exactly one subcommand runs, which is why several of them can share the variables below.
  app.require_subcommand(1);
  CommonOptions o;

  Sub(app, "ports", "List the ports: COM name, device path, kind, driver entry", "qmxtool ports --json", o, false);

  Sub(app, "info", "Engine information, capabilities, revisions and line settings", "qmxtool info COM7", o);

  std::string item;
  // Holds the fields of get, the assignments of set and the action words of symbology, whichever
  // was chosen.
  std::vector<std::string> words;
  CLI::App* get = Sub(app, "get", "Read a configuration item, or some of its fields",
                      "qmxtool get COM7 beeper beeperVolume   (items: " + ItemNames() + ")", o);
  get->add_option("ITEM", item, "Item: " + ItemNames())->required();
  get->add_option("FIELD", words,
                  "Fields to read (names as 'get PORT ITEM' prints them, or their tags); all when none");

  CLI::App* set = Sub(app, "set", "Write fields of a configuration item",
                      "qmxtool set COM7 trigger triggerTimeout=5000 triggerMode=0", o, true, true);
  set->add_option("ITEM", item, "Item: " + ItemNames())->required();
  set->add_option("FIELD=VALUE", words, "Changes; sequence entries are entries=SYMBOLOGY:LENGTH:MATCH,...")->required();

  std::string symbology;
  CLI::App* sym = Sub(app, "symbology", "A symbology: on, off, get, set FIELD=VALUE..., defaults, range",
                      "qmxtool symbology COM7 code39 set enable=1 minLength=4", o, true, true);
  sym->add_option("NAME", symbology, "Symbology: " + SymbologyNames())->required();
  sym->add_option("ACTION", words, "on | off | get (default) | set FIELD=VALUE... | defaults | range");

  // Shared by backup, which writes the file, and by restore and upgrade, which read it.
  std::string file;
  CLI::App* backup =
      Sub(app, "backup", "Save the imager's configuration stream to a file", "qmxtool backup COM7 imager.cfg", o);
  backup->add_option("FILE", file, "File to write (replaced only once complete; - for standard output)")->required();

  CLI::App* restore = Sub(app, "restore", "Write a configuration stream saved by backup back to the imager",
                          "qmxtool restore COM7 imager.cfg", o, true, true);
  restore->add_option("FILE", file, "A file that backup wrote")->required();

  // With no ITEM the value stays "all", so a bare "defaults COM7" resets everything.
  std::string which = "all";
  CLI::App* defaults = Sub(app, "defaults", "Bring an item, the symbologies or everything back to the defaults",
                           "qmxtool defaults COM7 beeper", o, true, true);
  defaults->add_option("ITEM", which, "Item, 'symbology' or 'all' (default)");

  int count = 1;
  // The range check admits 0 to 300000, so -1 can only mean that no time-out was given, while 0
  // asks for no limit.
  int64_t timeout = -1;
  // Shared by capture, where it selects plain data output, and send, where it drops the
  // menu-command frame.
  bool raw = false;
  CLI::App* capture = Sub(app, "capture", "Read bar codes, each on its own line with its identifier bytes",
                          "qmxtool capture COM7 --count 0   (until Ctrl-C)", o);
  capture->add_option("--count", count, "Bar codes to read; 0 reads until Ctrl-C (default 1)");
  capture->add_option("--timeout", timeout, "ms per read; 0 no limit (default: the imager's trigger time-out)")
      ->check(CLI::Range(int64_t{0}, int64_t{300000}));
  capture->add_flag("--raw", raw, "Print the data bytes only, as they came");

  bool boot = false;
  CLI::App* upgrade = Sub(app, "upgrade", "Load a firmware (or with --boot a boot-code) file into the imager",
                          "qmxtool upgrade COM7 app.qfw   (Ctrl-C cancels a firmware download)", o);
  upgrade->add_option("FILE", file, "Firmware file (mkfirmware makes them)")->required();
  upgrade->add_flag("--boot", boot, "Boot code (needs PowerUser = 1; cannot be cancelled)");

  ImageOptions io;
  CLI::App* image = Sub(app, "image", "Take a picture and save it in a format",
                        "qmxtool image COM7 --format tiff8 -o page.tif --window 0,0,639,479", o);
  image->add_option("--format", io.format, "Format: " + ImageFormatNames())->required();
  image->add_option("-o,--output", io.file,
                    "File to write (replaced only once the image is complete; - for standard output)")
      ->required();
  image->add_flag("--auto-crop", io.autoCrop, "Let the imager crop the picture to what it sees (not every imager can)");
  image->add_option("--window", io.window, "Part of the picture: L,T,R,B in pixels, edges included");
  // As with --baud, refusing 0 keeps that value free to mean that the imager's own setting
  // applies.
  image->add_option("--subsample", io.subsample, "Keep every Nth pixel of every Nth row")->check(qmxcli::AtLeast(1));
  image->add_option("--quality", io.quality, "JPEG quality 1 to 100 (default 50)")->check(CLI::Range(1, 100));

  RegionOptions ro;
  CLI::App* region = Sub(app, "region", "Read a bar code and save the picture of a box placed relative to it",
                         "qmxtool region COM7 --box 0,-200,400,150 --size 200,75 -o label.bmp --format bmp", o);
  region->add_option("--box", ro.box, "X,Y,W,H: the box's centre from the bar code's centre, its width and height")
      ->required();
  region->add_option("--size", ro.size, "W,H: the largest image wanted (default: the box as it is)");
  region->add_flag("--one-bit", ro.oneBit, "Ask the imager for 1-bit data, saved packed as they come (--format bits)");
  region->add_option("--format", ro.format, "Format: " + ImageFormatNames() + " (default tiff8; bits with --one-bit)");
  region->add_option("-o,--output", ro.file,
                     "File to write (replaced only once the image is complete; - for standard output)")
      ->required();
  region->add_option("--timeout", ro.timeoutMs, "ms to read the bar code (default: the imager's trigger time-out)")
      ->check(CLI::Range(int64_t{0}, int64_t{300000}));

  std::string text;
  CLI::App* send = Sub(app, "send", "Send a menu command and show the reply with control bytes made visible",
                       "qmxtool send COM7 'BEPLVL?'", o);
  send->add_option("TEXT", text, "Command body; \\r \\n \\t \\\\ \\xNN spell other bytes")->required();
  send->add_flag("--raw", raw, "Send the bytes as they are, without the menu-command frame");

  // Writes to the same variable as each subcommand's own flag, so --json works before or after the
  // subcommand's name.
  app.add_flag("--json", o.json, "Machine-readable output (also after the subcommand)");
  std::string trace;
  app.add_option("--trace", trace,
                 "Write every frame sent to and received from the imager, with the time in ms, to FILE "
                 "(as QMX_TRACE=FILE does for any program on the SDK)")
      ->type_name("FILE");
  app.set_version_flag("--version", "qmxtool " QMX_PROJECT_VERSION);

  // A value from Parse ends the program with that code. Whether JSON is wanted is asked of the raw
  // arguments, because o.json is filled only by the parsing itself.
  if (const auto rc = qmxcli::Parse(app, argc, argv, "qmxtool", qmxcli::HasArgument(argc, argv, "--json"))) return *rc;
  // The SDK opens the trace with the first port it opens.
#ifdef _WIN32
  if (!trace.empty()) ::_putenv_s("QMX_TRACE", trace.c_str());
#else
  // The last argument lets --trace replace a QMX_TRACE already in the environment. This comes
  // before InstallInterruptHandling, which starts a thread: changing the environment while other
  // threads run is not thread-safe.
  if (!trace.empty()) ::setenv("QMX_TRACE", trace.c_str(), 1);
#endif

  InstallInterruptHandling();
  try {
    // Sub's return value was not kept for ports and info, so they are looked up by name. An App
    // converts to true when it was given on the command line.
    if (*app.get_subcommand("ports")) return CmdPorts(o);
    if (*app.get_subcommand("info")) return CmdInfo(o);
    if (*get) return CmdGet(o, item, words);
    if (*set) return CmdSet(o, item, words);
    if (*sym) return CmdSymbology(o, symbology, words);
    if (*backup) return CmdBackup(o, file);
    if (*restore) return CmdRestore(o, file);
    if (*defaults) return CmdDefaults(o, which);
    if (*capture) return CmdCapture(o, count, timeout, raw);
    if (*upgrade) return CmdUpgrade(o, file, boot);
    if (*image) return CmdImage(o, io);
    if (*region) return CmdRegion(o, ro);
    if (*send) return CmdSend(o, text, raw);
  } catch (const Failure& f) {
    // Unwinding has destroyed the command's Session by now, so the report appears after the port
    // was closed.
    Report(f, o.json);
    return f.exit;
  } catch (const std::exception& e) {
    // Exceptions from the standard library or other libraries carry no exit code or result of
    // their own, so they are reported as kExitOther with -1.
    Report(Failure{kExitOther, -1, e.what(), {}}, o.json);
    return kExitOther;
  }
  // Reached only if no branch above matched, which the required subcommand rules out as long as
  // each one has its line in the list.
  return kExitUsage;
}
