// The port list as the SDK sees it, read the way the README documents it: the
// settings file's "ports" entries ($QMX_SETTINGS, else /etc/qmx/settings.toml),
// then the ttyS (with a UART), ttyUSB and ttyACM devices of the machine, a COM
// number already taken moving up to the next free one. And what the system
// can tell about a port that cannot be opened.
#pragma once
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace qmxtool {

struct PortInfo {
  std::string com;        // "COM7"
  std::string path;       // "/dev/ttyACM0"
  std::string driver;     // "\Device\RORADU0"
  std::string kind;       // "imager-usb", "usb-serial", "serial" or "other"
  bool highRate = false;  // the SDK offers rates above 115200 on it
  bool fromSettings = false;
};

struct PortList {
  std::vector<PortInfo> ports;
  std::string settingsPath;
  std::string settingsError;  // "file:line: reason" when the file could not be read
};

PortList ReadPortList();
// "COM7", "com7:", "\\.\COM7" or a device path; empty when nothing matches.
std::optional<PortInfo> FindPort(const PortList& list, const std::string& name);

struct Holder {
#ifdef _WIN32
  int pid;
#else
  pid_t pid;
#endif
  std::string command;  // its command line, arguments separated by spaces
};
// Processes other than this one that have the device open; the one holding
// the device's lock first. Empty when the system does not tell (another
// user's processes are not readable without privileges).
std::vector<Holder> PortHolders(const std::string& devicePath);
// Who may open the device node: its owner and group by name (or number), and
// whether its group may read and write it. False when the node is not there.
struct DeviceAccess {
  std::string owner;
  std::string group;
  bool groupMayOpen = false;
};
bool DeviceAccessOf(const std::string& devicePath, DeviceAccess& out);
// Whether this process may open the device for reading and writing.
bool MayOpen(const std::string& devicePath);

}  // namespace qmxtool
