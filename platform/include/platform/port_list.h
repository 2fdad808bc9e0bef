// The port list that stands for the system's list of serial ports: entries of
// {driver entry name, "COMn", device path}.
//
// Entries come from the settings store first (array "ports" of tables with
// driver, name, path), then from discovery of /dev/ttyS* (only those whose
// UART type in sysfs is not 0), /dev/ttyUSB* and /dev/ttyACM*. Driver entry names of
// discovered ports: "\Device\Serial<n>" (ttyS<n>), "\Device\VCP<n>" (ttyUSB<n>),
// "\Device\RORADU<n>" (ttyACM<n>). COM numbers of discovered ports are stable
// (ttyS<n>: COM<n+1>, ttyUSB<n>: COM<n+33>, ttyACM<n>: COM<n+65>) and a number
// already taken by an earlier entry moves up to the next free one.
#pragma once
#include <optional>
#include <string>
#include <vector>

namespace plat {

class SettingsStore;

struct PortEntry {
  std::string driver;      // "\Device\RORADU0"
  std::string comName;     // "COM7"
  std::string devicePath;  // "/dev/ttyACM0"
  int processId = 0;       // the process that registered it while it runs (a simulator); 0 for none
};

// The store's entries followed by the discovered ones. discover=false lists the store's only.
std::vector<PortEntry> listPorts(const SettingsStore& store, bool discover = true);
// From the default store; when it cannot be read the list holds the discovered
// ports only and *storeError says why ("file:line: reason").
std::vector<PortEntry> listPorts(bool discover = true, std::string* storeError = nullptr);

// Adds or replaces (same COM name) an entry in the store; removePort drops it,
// with a device path only the entry of that COM name that names that device.
void addPort(SettingsStore& store, const PortEntry& entry);
bool removePort(SettingsStore& store, const std::string& comName);
bool removePort(SettingsStore& store, const std::string& comName, const std::string& devicePath);

// The store's entry holding comName's number whose device is there (a
// character device at its path) and, for an entry that records its process,
// whose process still runs: a registration still in use. An entry whose device
// has gone, or whose process has (a killed simulator, whose pty number another
// program may have now), does not count.
std::optional<PortEntry> liveEntryFor(const SettingsStore& store, const std::string& comName);

// "COM3", "COM3:", "\\.\COM3" (any case of "com") resolve through the list; a name
// beginning with '/' is taken as a device path. Empty when nothing matches.
std::optional<PortEntry> resolvePort(const std::vector<PortEntry>& ports, const std::string& name);
// Over listPorts(); *storeError as there, so that a name missing because the
// store is unreadable can say so.
std::optional<PortEntry> resolvePort(const std::string& name, std::string* storeError = nullptr);

}  // namespace plat
