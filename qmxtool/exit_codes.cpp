// Result codes to exit codes, and the connect's explanations.
#include <unistd.h>

#include "interrupt.h"
#include "port_list.h"
#include "tool.h"

namespace qmxtool {

// Turns SDK result codes into process exit codes and error reports, and ties a connection to the
// life of a Session object. A command that gets a bad result calls FailSdk, which packs the mapped
// exit code, the raw result and a hint into a Failure that unwinds to main. Session connects in
// its constructor and disconnects in its destructor; a failed connect goes through ConnectFailure,
// which consults the port list and the port's holders to say why. Session also sets the flags that
// tell the interrupt watcher when it may cancel through the SDK.
int ExitFor(Result_t r) {
  switch (r) {
    case RESULT_SUCCESS:
      return kExitOk;
    case RESULT_CONNECTION_NOT_SUPPORTED:
    case RESULT_PORT_OPEN_FAILED:
    case RESULT_PORT_IN_USE:
      return kExitPort;
    case RESULT_COMMUNICATION_FAILED:
    case RESULT_NO_RESPONSE:
    case RESULT_NOT_CONNECTED:
      return kExitNoAnswer;
    case RESULT_INVALID_PARAMETER:
    case RESULT_UNSUPPORTED_FUNCTION:
    case RESULT_MENU_COMMAND_FAILED:
    case RESULT_BAUD_TOO_FAST:
    case RESULT_PORT_SETTINGS_UNSUPPORTED:
    case RESULT_NO_MAX_MIN:
      return kExitRefused;
    case RESULT_BAD_FILE_NAME:
    case RESULT_FILE_ERROR:
    case RESULT_FILE_INCOMPATIBLE:
    case RESULT_FILE_INVALID:
      return kExitFile;
    case RESULT_NO_BAR_CODE:
    case RESULT_NO_IMAGE:
    case RESULT_MENU_SYMBOL_DECODED:
    case RESULT_TRIGGER_RELEASED:
    case RESULT_NO_VALID_INTELLIGENT_IMAGE:
    case RESULT_INTELLIGENT_IMAGE_TOO_LARGE:
    case RESULT_CAPTURE_IMAGE_FAILED:
    case RESULT_RETRIEVE_IMAGE_FAILED:
    case RESULT_NO_INTELLIGENT_IMAGE_DECODE:
    case RESULT_INTELLIGENT_IMAGE_INVALID:
    case RESULT_INTELLIGENT_IMAGE_TRANSFER_FAILED:
    case RESULT_BARCODE_DATA_CORRUPT:
      return kExitNothing;
    case RESULT_FIRMWARE_UPGRADE_FAILED:
    case RESULT_FIRMWARE_CORRUPTED:
    case RESULT_BOOT_CODE_RUNNING:
      return kExitFirmware;
    case RESULT_CANCELLED:
      return kExitCancelled;
    default:
      return kExitOther;
  }
}

std::string SdkMessage(Result_t r) {
  char text[256];
  if (qmxGetErrorMessage(r, text, sizeof text) != RESULT_SUCCESS) return "Undefined Error";
  return text;
}

// The result is -1 for a failure found by the tool rather than the SDK; Report then leaves out the
// SDK's message and number.
void Fail(int exit, std::string what, std::string hint) { throw Failure{exit, -1, std::move(what), std::move(hint)}; }

void FailSdk(Result_t r, std::string what, std::string hint) {
  throw Failure{ExitFor(r), static_cast<int>(r), std::move(what), std::move(hint)};
}

// Builds the Failure and leaves the throw to the Session constructor. A result without a case
// below keeps an empty hint, so the user sees the SDK's message alone.
Failure ConnectFailure(Result_t r, const std::string& port) {
  const PortList list = ReadPortList();
  const std::optional<PortInfo> info = FindPort(list, port);
  const std::string where = info && !info->path.empty() && info->path != port ? port + " (" + info->path + ")" : port;
  Failure f{ExitFor(r), static_cast<int>(r), where, {}};
  switch (r) {
    case RESULT_CONNECTION_NOT_SUPPORTED:
      f.hint = port + " is not in the port list";
      if (!list.settingsError.empty()) f.hint += " (the settings file could not be read: " + list.settingsError + ")";
      f.hint += ". Run 'qmxtool ports' for the ports there are; a device path such as /dev/ttyACM0 works as well.";
      break;
    case RESULT_PORT_IN_USE: {
      const std::string path = info ? info->path : std::string();
      // Permissions are looked at before the holders, since a user who may not open the device
      // needs other advice than one who must wait for another program.
      if (!path.empty() && !MayOpen(path)) {
        f.hint = "Permission denied: this user may not open " + path + ".";
        DeviceAccess access;
        if (DeviceAccessOf(path, access) && access.groupMayOpen)
          f.hint += " It belongs to the group '" + access.group + "': join it (sudo usermod -aG " + access.group +
                    " $USER), then log in again.";
        else if (!access.owner.empty())
          f.hint += " Only its owner (" + access.owner +
                    ") may open it: run as that user, or give the device a group that may (a udev rule).";
        break;
      }
      const std::vector<Holder> holders = PortHolders(path);
      if (holders.empty()) {
        f.hint = "Another program holds the port; close it and try again.";
      } else {
        f.hint = "The port is held by process " + std::to_string(holders[0].pid) + " (" + holders[0].command + ")";
        // The first holder already stands in the sentence above, so the loop starts at 1 and
        // appends the others.
        for (size_t i = 1; i < holders.size(); ++i)
          f.hint += "; also open in process " + std::to_string(holders[i].pid) + " (" + holders[i].command + ")";
        f.hint += ". End it or wait for it, then try again.";
      }
      break;
    }
    case RESULT_NOT_CONNECTED:
    case RESULT_NO_RESPONSE:
    case RESULT_COMMUNICATION_FAILED:
      if (qmxConnectFoundLineBusy()) {
        f.hint =
            "The imager answered no probe but kept sending: a transfer that an earlier program started (a "
            "firmware download or an image) may still be running. Wait for it to end, or power the imager off "
            "and on, and try again.";
        break;
      }
      f.hint =
          "No imager answered. Check that it is connected and powered, that this is its port ('qmxtool ports'), "
          "and its line rate (--baud).";
      break;
    case RESULT_BAUD_TOO_FAST:
      f.hint = "The port or the imager does not take that rate; try --baud 115200.";
      break;
    default:
      break;
  }
  return f;
}

Session::Session(const CommonOptions& o, bool allowBootCode) {
  if (Interrupted()) Fail(kExitCancelled, "cancelled");
  ConnectConfig_t config{sizeof(ConnectConfig_t), 115200, 8, 'N', 1, 1};
  if (o.baud != 0) config.dwBaudRate = o.baud;
  // The flag goes up before the second look at Interrupted. A signal that came earlier is seen by
  // that check, and a later one finds the flag set and ends the program from the interrupt
  // handling, so neither has to wait for the connect to finish.
  SetConnecting(true);
  if (Interrupted()) Fail(kExitCancelled, "cancelled");
  const Result_t r = qmxNamedConnect(o.port.c_str(), &config);
  SetConnecting(false);
  // A connection stands with the boot code running too, so the watcher may cancel on it as well.
  if (r == RESULT_SUCCESS || r == RESULT_BOOT_CODE_RUNNING) SetConnected(true);
  if (r == RESULT_BOOT_CODE_RUNNING && !allowBootCode) {
    // A constructor that throws does not get its destructor run, so the disconnect is done by hand
    // here.
    SetConnected(false);
    qmxDisconnect();
    FailSdk(r, o.port,
            "The imager runs its boot code: load a firmware file with 'qmxtool upgrade " + o.port + " FILE' first.");
  }
  if (r != RESULT_SUCCESS && r != RESULT_BOOT_CODE_RUNNING) throw ConnectFailure(r, o.port);
  bootCode_ = r == RESULT_BOOT_CODE_RUNNING;
  // Catches a signal that arrived around the end of the connect, before the caller sends its first
  // command.
  if (Interrupted()) {
    SetConnected(false);
    qmxDisconnect();
    Fail(kExitCancelled, "cancelled");
  }
}

Session::~Session() {
  // Taking the flag down needs the watcher's lock, so a qmxCancelIo under way finishes first and
  // no new one can start during the disconnect.
  SetConnected(false);
  qmxDisconnect();
}

}  // namespace qmxtool
