// imager-sim: a simulated imager on a pseudo-terminal.
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <iterator>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <unistd.h>

#include "control.h"
#include "imager_sim/device.h"
#include "platform/open_file.h"
#include "qmx_cli.h"
#include "platform/port_list.h"
#include "platform/settings.h"

namespace {

// Turns the command line into device options, runs the simulated imager on a pseudo-terminal and
// undoes its port registration at the end. Options are parsed and checked first, so nearly every
// usage or file error ends the program before the terminal exists. After that come start, the
// optional port list entry and the optional control channel, each announced by one line on
// standard output. This flag is the one thing the signal handler shares with main: setting it ends
// the waiting loop, and the clean-up then runs in main.
std::atomic<bool> g_quit{false};

// Exit codes beside qmxcli's 0 and 1 (usage: an unknown option, a bad value).
constexpr int kExitFile = 2;    // --table, --scene or --log-file cannot be read or written
// Also the exit code when the port list entry cannot be removed at the end, although the simulator
// itself ran normally.
constexpr int kExitSystem = 3;  // no pseudo-terminal, the port list refused the entry, no control port

// Only sets the flag, because file locking, stream output and thread shutdown must not run inside
// a signal handler.
extern "C" void onSignal(int) { g_quit = true; }

// The trailing %c detects leftover text: "640,480" gives two conversions and passes, "640,480x"
// gives three and "640" gives one, so both fail. out is written only on success. Whether the point
// lies in the image is checked later by profileProblem.
bool parseAimer(const std::string& text, std::pair<int, int>& out) {
  int x = 0, y = 0;
  char extra = 0;
  if (std::sscanf(text.c_str(), "%d,%d%c", &x, &y, &extra) != 2) return false;
  out = {x, y};
  return true;
}

// Registers the slave in the settings file's port list, under the file's lock
// so that simulators starting together keep each other's entries. A COM number
// whose entry is still live (its device is there and its simulator runs)
// belongs to someone else and is refused; the entry of a simulator that was
// killed is taken over. The rest of the file keeps its text.
int registerPort(const std::string& file, const plat::PortEntry& entry, std::string& error) {
  // The look-up and the addition share one update call, so they happen under the same lock. With
  // two separate calls another simulator could take the COM number in between.
  return plat::SettingsStore::update(
      file,
      [&](plat::SettingsStore& store, std::string* why) {
        // A live entry with the same device path is let through and not treated as a conflict: the
        // system gave this process that terminal, so the path is now its own.
        if (auto held = plat::liveEntryFor(store, entry.comName); held && held->devicePath != entry.devicePath) {
          *why = entry.comName + " is in use by " + held->devicePath + " (entry " + held->comName +
                 " of the port list); pick another --com or remove that entry";
          // Returns before addPort, so the other simulator's entry is not replaced; main sees the
          // nonzero result and gives up.
          return EBUSY;
        }
        plat::addPort(store, entry);
        return 0;
      },
      &error);
}

// Removes the entry this process added, and only that one: an entry of the
// same name with another device is someone else's.
int unregisterPort(const std::string& file, const plat::PortEntry& entry, std::string& error) {
  return plat::SettingsStore::update(
      file,
      [&](plat::SettingsStore& store, std::string*) {
        // The device path goes along with the name so that both decide which entry is removed.
        plat::removePort(store, entry.comName, entry.devicePath);
        return 0;
      },
      &error);
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "A simulated imager on a pseudo-terminal. Prints the slave device path on its first line and serves\n"
      "the imager's menu-command protocol on it until SIGINT or SIGTERM. See docs/wire-protocol.md."};

  std::string profile = "default";
  std::string deviceSerial, engineSerial, aimer;
  std::string settingsFile, driver, tableFile, logFile;
  // 0 stands for "not given", here and for baud below; the range check on --com starts at 1, so a
  // user cannot ask for port 0.
  int com = 0;
  uint32_t baud = 0;
  bool pace = false, log = false;
  std::vector<std::string> faults, sets, barcodes;

  app.add_option("--profile", profile,
                 "Engine variant: default (1280x1024 8-bit), legacy (640x480, no engine information, no UPU Id "
                 "Tag/4CB), 752 (752x480, linear and stacked codes only), bootcode (answers only the line probe and "
                 "downloads, flagged as boot code), rv10, rv50 (the two products)")
      ->check(CLI::IsMember(imgsim::profileNames()))
      ->capture_default_str()
      ->type_name("NAME");
  app.add_option("--device-serial", deviceSerial, "Device serial number (USBSRN, revision report): capital letters and digits, at most 15");
  app.add_option("--engine-serial", engineSerial, "Engine serial number (revision report, ENGFSL): capital letters and digits");
  app.add_option("--aimer", aimer, "Aimer centre X,Y in pixels, within the engine's image (IMGCTX, IMGCTR, ENGFSL)")->type_name("X,Y");
  app.add_option("--settings", settingsFile,
                 "Settings file whose port list gets the slave (default: $QMX_SETTINGS or /etc/qmx/settings.toml; "
                 "only used with --com)")
      ->type_name("FILE");
  app.add_option("--com", com, "Register the slave as port COMN while running; the entry goes on exit")
      ->check(CLI::Range(1, 256))
      ->type_name("N");
  app.add_option("--driver", driver, "Driver entry of the port (default \\Device\\RORADU<N-1>)");
  app.add_option("--table", tableFile, "Settings table to use instead of the built-in one (format of "
                                       "simulator/settings_table.txt)");
  app.add_option("--set", sets, "Preset a setting, running and stored (repeatable), e.g. --set TRGSTO=500")
      ->type_name("TAG=VALUE");
  app.add_option("--baud", baud, "The device's line rate at start (one of the 232BAD rates; default 115200)")
      ->type_name("RATE");
  app.add_option("--barcode", barcodes, "Queue a bar code before serving (repeatable); the next trigger reads it, with the identifier bytes j]C")
      ->type_name("TEXT");
  app.add_flag("--pace", pace,
               "Send and receive at the byte rate of the device's line settings (start, data, parity and stop bits per byte) "
               "instead of at once");
  app.add_option("--fault", faults,
                 "Inject a fault (repeatable): silent | delay=MS | split=BYTES[,GAPMS] | garble=RATE[,SEED] | "
                 "truncate=BYTES | vanish=FRAMES[,mid] | probejunk=N | trickle=MS | download=nak[,BLOCK] | "
                 "download=vanish,BLOCK | download=stall,BLOCK | download=badcrc (firmware transfers) | "
                 "image-cut=BYTES | image-corrupt=BLOCK[,always] | image-noack | image-trickle=MS | "
                 "image-repeat=BLOCK | image-notice=LENGTH | image-badheader | image-trailer=BYTES (image transfers)")
      ->type_name("SPEC");
  std::string sceneFile;
  // 0 means the option was not given; the check admits only 2 and 3 from the command line.
  int imageProtocol = 0;
  app.add_option("--scene", sceneFile,
                 "What the camera sees: an 8-bit grey PNG or PGM file (default: a test page with a Code 128 "
                 "symbol, in the engine's size)")
      ->type_name("FILE");
  app.add_option("--image-protocol", imageProtocol,
                 "Ship every image with transfer protocol 2 (raw) or 3 (blocks with a CRC) whatever the host asks")
      ->check(CLI::IsMember({2, 3}));
  std::string trayFile, trayOffset, trayPathFile;
  // The -1 defaults of blur and noise mark them as not given. Their allowed ranges start at 0, so
  // an explicit 0 (no blur, no noise) stays distinct from leaving the default in Optics alone.
  double trayAngle = 0, trayBlur = -1, trayNoise = -1;
  uint32_t traySeed = 1;
  // The pointer is kept so that the other tray options can require this one through needs. The
  // exclusion looks --scene up by name, so --scene has to be added to the app before this
  // statement.
  CLI::Option* trayOpt = app.add_option("--tray", trayFile,
                 "Lay an alignment page written by `trueline page` (a 1-bit BMP) on the tray: the camera shows it "
                 "through the optics model (docs/wire-protocol.md) and a trigger reads its Aztec symbol when in view")
      ->type_name("PAGE.bmp")
      ->excludes("--scene");
  app.add_option("--tray-offset", trayOffset, "Where the page lies from exactly right, in mm (x right, y down as the camera sees it)")
      ->type_name("DX,DY")
      ->needs(trayOpt);
  app.add_option("--tray-angle", trayAngle, "The page turned by this many degrees (clockwise as the camera sees it)")
      ->type_name("DEG")
      ->check(CLI::Range(-90.0, 90.0))
      ->needs(trayOpt);
  app.add_option("--tray-path", trayPathFile,
                 "Move the tray while running: lines \"MS DX DY [ANGLE]\", the pose from MS milliseconds after the host's "
                 "first picture on")
      ->type_name("FILE")
      ->needs(trayOpt);
  app.add_option("--tray-seed", traySeed, "Seed of the sensor noise (the images are the same for the same seed)")->needs(trayOpt);
  app.add_option("--tray-blur", trayBlur, "Focus blur, the Gaussian's sigma in pixels (default 1)")
      ->check(CLI::Range(0.0, 10.0))
      ->needs(trayOpt);
  app.add_option("--tray-noise", trayNoise, "Sensor noise, sigma in grey levels (default 3)")
      ->check(CLI::Range(0.0, 50.0))
      ->needs(trayOpt);
  // -1 means no control channel, since 0 is a real request: a port chosen by the system.
  int controlPort = -1;
  app.add_option("--control", controlPort,
                 "Serve the control channel on 127.0.0.1:PORT (0: a port the system chooses): faults, line rate, "
                 "profile, queued bar codes and settings of the running simulator, one command a line "
                 "(docs/wire-protocol.md)")
      ->check(CLI::Range(0, 65535))
      ->type_name("PORT");
  app.add_flag("--log", log, "Log every frame received and sent on standard error");
  app.add_option("--log-file", logFile, "Log every frame received and sent to this file")->type_name("FILE");

  app.footer(
      "Output: the slave's device path on the first line, then \"COMN\" when --com registered it, then\n"
      "\"control 127.0.0.1:PORT\" with --control.\n"
      "Example: imager-sim --profile rv50 --device-serial RV50000042 --engine-serial 5X80R50042 --aimer 640,480 \\\n"
      "           --settings /tmp/qmx.toml --com 7 --log\n"
      "Exit codes: 0 ended by SIGINT or SIGTERM, 1 usage (an unknown option, a bad value), 2 a file cannot be "
      "read or written, 3 no pseudo-terminal, the port list refused the entry or the control port cannot be "
      "listened on.");
  app.set_version_flag("--version", "imager-sim " QMX_PROJECT_VERSION);

  // A returned code means the program ends here with it; an empty result means the options are
  // ready to use.
  if (const auto code = qmxcli::Parse(app, argc, argv, "imager-sim", false)) return *code;

  imgsim::Device::Options opt;
  opt.profile.name = profile;
  // An empty string leaves the optional unset, so the profile carries a serial number only when
  // one was given.
  if (!deviceSerial.empty()) opt.profile.deviceSerial = deviceSerial;
  if (!engineSerial.empty()) opt.profile.engineSerial = engineSerial;
  if (!aimer.empty()) {
    std::pair<int, int> a;
    if (!parseAimer(aimer, a)) {
      std::cerr << "imager-sim: --aimer expects X,Y\n";
      return qmxcli::kExitUsage;
    }
    opt.profile.aimer = a;
  }
  // Each --fault is parsed into the same opt.faults, so repeated options add up in one set; the
  // first bad one ends the program.
  for (const auto& f : faults) {
    std::string error;
    if (!imgsim::parseFault(f, opt.faults, &error)) {
      std::cerr << "imager-sim: " << error << "\n";
      return qmxcli::kExitUsage;
    }
  }
  // Must come before the profileProblem check below, which measures the serial numbers against the
  // settings of the table actually in use.
  if (!tableFile.empty()) {
    std::string error;
    opt.table = imgsim::SettingsTable::loadFile(tableFile, &error);
    if (!opt.table) {
      std::cerr << "imager-sim: " << error << "\n";
      return kExitFile;
    }
  }
  // Identity values the device's own answers could not carry are refused as --set refuses values.
  if (auto problem = imgsim::profileProblem(opt.profile, opt.table ? *opt.table : imgsim::SettingsTable::builtin())) {
    std::cerr << "imager-sim: " << *problem << "\n";
    return qmxcli::kExitUsage;
  }
  opt.pace = pace;
  opt.imageProtocol = imageProtocol;
  if (!sceneFile.empty()) {
    std::string error;
    opt.scene = imgsim::loadScene(sceneFile, &error);
    if (!opt.scene) {
      std::cerr << "imager-sim: --scene " << error << "\n";
      return kExitFile;
    }
  }

  if (!trayFile.empty()) {
    std::string error;
    auto page = imgsim::loadTrayPage(trayFile, &error);
    if (!page) {
      std::cerr << "imager-sim: --tray " << error << "\n";
      return kExitFile;
    }
    // The empty braces for the path replace its default single entry, so the path has no pose at
    // all until it is assigned below.
    imgsim::TraySetup tray{std::move(*page), {}, {}};
    tray.optics.pxPerMm = imgsim::productPxPerMm(profile);
    tray.optics.seed = traySeed;
    if (trayBlur >= 0) tray.optics.blurSigma = trayBlur;
    if (trayNoise >= 0) tray.optics.noiseSigma = trayNoise;
    imgsim::TrayPose pose;
    pose.angleDeg = trayAngle;
    if (!trayOffset.empty()) {
      char extra = 0;
      // Counts conversions as parseAimer does: "3,-2" gives two and passes, "3,-2mm" gives three
      // and is refused. The limit of 500 applies to each direction separately.
      if (std::sscanf(trayOffset.c_str(), "%lf,%lf%c", &pose.dxMm, &pose.dyMm, &extra) != 2 ||
          std::abs(pose.dxMm) > 500 || std::abs(pose.dyMm) > 500) {
        std::cerr << "imager-sim: --tray-offset expects DX,DY in mm (within 500)\n";
        return qmxcli::kExitUsage;
      }
    }
    // One pose from time 0 on is a tray that stays where it is.
    tray.path = {{0, pose}};
    if (!trayPathFile.empty()) {
      std::ifstream in(trayPathFile);
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      // Reading through the buffer iterators leaves the stream's state alone, so this catches a
      // file that could not be opened: the fail bit is set but the end-of-file bit is not.
      if (!in.good() && !in.eof()) {
        std::cerr << "imager-sim: --tray-path " << trayPathFile << ": cannot read\n";
        return kExitFile;
      }
      if (!imgsim::parseTrayPath(text, tray.path, &error)) {
        std::cerr << "imager-sim: --tray-path " << trayPathFile << ": " << error << "\n";
        return kExitFile;
      }
    }
    opt.tray = std::move(tray);
  }

  // Appended to, under the rule of every file the programs write: another
  // user's link at the path is not followed, a FIFO does not block.
  std::shared_ptr<std::FILE> logOut;
  if (!logFile.empty()) {
    int err = 0;
    // A shared_ptr built from a null pointer and a deleter still calls the deleter, and fclose
    // must not be given null, hence the test inside it.
    logOut.reset(plat::openForAppend(logFile, &err), [](std::FILE* f) {
      if (f) std::fclose(f);
    });
    if (!logOut) {
      std::cerr << "imager-sim: cannot write " << logFile << ": " << std::strerror(err) << "\n";
      return kExitFile;
    }
  }
  // Zero point of the millisecond times in the log; on the steady clock, changes of the system
  // time do not disturb them.
  auto started = std::chrono::steady_clock::now();
  // Held by shared_ptr because a mutex cannot be copied, while a callable kept in a std::function
  // must be; all copies of the lambda then lock the same mutex.
  auto logMutex = std::make_shared<std::mutex>();
  if (log || logOut) {
    // Captures the log file's shared_ptr by value, so the file stays open as long as a copy of the
    // callback exists. The lock keeps lines from concurrent callers whole on both outputs.
    opt.log = [log, file = logOut, started, logMutex](const std::string& line) {
      auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
      std::lock_guard<std::mutex> lk(*logMutex);
      std::string text = std::to_string(ms.count()) + " " + line + "\n";
      if (log) std::cerr << text << std::flush;
      if (file) {
        std::fwrite(text.data(), 1, text.size(), file.get());
        // Flushed after every line, so a follower sees it at once and lines already logged survive
        // a kill of the process.
        std::fflush(file.get());
      }
    };
  }

  // Copied before the options are moved into the device on the next line; the control server needs
  // the profile as given at the start.
  const imgsim::Profile identity = opt.profile;
  imgsim::Device device(std::move(opt));
  for (const auto& s : sets) {
    auto eq = s.find('=');
    // Splits at the first '=', so a value may itself contain one: "TRGSTO=500" gives the tag
    // TRGSTO and the value 500.
    if (eq == std::string::npos || !device.setSetting(s.substr(0, eq), s.substr(eq + 1))) {
      std::cerr << "imager-sim: --set " << s << ": unknown tag or not TAG=VALUE\n";
      return qmxcli::kExitUsage;
    }
    // A value the device itself would refuse would leave it in a state no host could bring about.
    std::string range;
    // The value is already set when it is checked, but the device has not been started, so no host
    // can see it before the program ends. The look-up result is used directly, which relies on
    // setSetting having refused unknown tags.
    device.withModel([&](imgsim::Model& m) {
      const imgsim::Setting* setting = m.table().find(s.substr(0, eq));
      // An empty range means the value was accepted, so a setting without a range reports "none"
      // to keep the refusal recognisable.
      if (!setting->accepts(s.substr(eq + 1))) range = setting->hasRange ? setting->rangeText() : "none";
    });
    if (!range.empty()) {
      std::cerr << "imager-sim: --set " << s << ": not a value of that setting (range " << range << ")\n";
      return qmxcli::kExitUsage;
    }
  }
  // Runs after the --set loop, so --baud wins over a preset of 232BAD. The setting holds the index
  // and not the rate: 9600 is entry 5 of kBaudTable, so "5" is stored.
  if (baud) {
    int idx = imgsim::baudIndex(baud);
    if (idx < 0) {
      std::cerr << "imager-sim: --baud " << baud << " is not one of the device's rates\n";
      return qmxcli::kExitUsage;
    }
    device.setSetting("232BAD", std::to_string(idx));
  }
  // Queued before the start, so the codes are waiting when the first host trigger arrives.
  for (const auto& b : barcodes) device.queueBarcode(b);

  // Installed before the terminal is opened and the port registered. A signal from here on only
  // sets the flag, so a registered entry is still removed; with the default action the process
  // would die and leave it behind.
  std::signal(SIGINT, onSignal);
  std::signal(SIGTERM, onSignal);

  if (int rc = device.start(); rc != 0) {
    std::cerr << "imager-sim: cannot open a pseudo-terminal: " << std::strerror(rc) << "\n";
    return kExitSystem;
  }
  // std::endl flushes, so a script reading this through a pipe gets the path at once and can open
  // the terminal while the simulator runs.
  std::cout << device.slavePath() << std::endl;

  // An empty comName means nothing was registered; the exit paths below test it to decide whether
  // there is an entry to remove.
  plat::PortEntry registered;
  if (com > 0) {
    if (settingsFile.empty()) settingsFile = plat::settingsPath();
    // The entry records this process: once it is gone the entry is stale,
    // whoever has the pty's number by then.
    registered = {driver.empty() ? "\\Device\\RORADU" + std::to_string(com - 1) : driver, "COM" + std::to_string(com),
                  device.slavePath(), static_cast<int>(::getpid())};
    std::string error;
    if (registerPort(settingsFile, registered, error) != 0) {
      std::cerr << "imager-sim: cannot register " << registered.comName << " in " << settingsFile << ": " << error
                << "\n";
      // Only the device has to be stopped here, as no entry was added to the port list.
      device.stop();
      return kExitSystem;
    }
    std::cout << registered.comName << std::endl;
  }

  // Declared after the device it commands, so it is destroyed first. It is constructed in every
  // run but starts listening only when --control was given.
  imgsim::ControlServer control(device, identity);
  if (controlPort >= 0) {
    // The cast loses nothing, because the option's check limits the port to 0..65535.
    if (int rc = control.start(static_cast<uint16_t>(controlPort)); rc != 0) {
      std::cerr << "imager-sim: cannot listen on 127.0.0.1:" << controlPort << ": " << std::strerror(rc) << "\n";
      device.stop();
      // Takes back the registration made above. A failure to do so is not reported, as the exit
      // code is already kExitSystem.
      if (!registered.comName.empty()) {
        std::string error;
        unregisterPort(settingsFile, registered, error);
      }
      return kExitSystem;
    }
    // Prints the port the server reports and not the option's value, which differ when 0 was asked
    // for.
    std::cout << "control 127.0.0.1:" << control.port() << std::endl;
  }

  // waitEnded does the waiting, so the loop needs no sleep of its own. It ends on a signal or when
  // the device ends by itself, as with the vanish fault.
  while (!g_quit && !device.waitEnded(20)) {
  }
  const bool vanished = device.vanished();
  // The control channel goes first, so no command reaches a device that is being stopped.
  control.stop();
  device.stop();

  int status = 0;
  // The entry is removed only after the device has stopped. A failure changes the exit code,
  // because a leftover entry in the settings file outlives the process.
  if (!registered.comName.empty()) {
    std::string error;
    if (unregisterPort(settingsFile, registered, error) != 0) {
      std::cerr << "imager-sim: cannot remove " << registered.comName << " from " << settingsFile << ": " << error
                << "\n";
      status = kExitSystem;
    }
  }
  // Vanishing was asked for, so it gets a message but leaves the exit code as it is.
  if (vanished) std::cerr << "imager-sim: vanished as told by --fault vanish\n";
  return status;
}
