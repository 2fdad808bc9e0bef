// The port list that stands for the system's list of serial ports: entries of
// {driver entry name, "COMn", device path}.
//
// Entries come from the settings store first (array "ports" of tables with
// driver, name, path), then from discovery of /dev/ttyS* (only those with
// hardware behind them), /dev/ttyUSB* and /dev/ttyACM*. Driver entry names of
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
};

// The store's entries followed by the discovered ones. discover=false lists the store's only.
std::vector<PortEntry> listPorts(const SettingsStore& store, bool discover = true);
std::vector<PortEntry> listPorts(bool discover = true);  // from the default store

// Adds or replaces (same COM name) an entry in the store; removePort drops it.
void addPort(SettingsStore& store, const PortEntry& entry);
bool removePort(SettingsStore& store, const std::string& comName);

// "COM3", "COM3:", "\\.\COM3" (any case of "com") resolve through the list; a name
// beginning with '/' is taken as a device path. Empty when nothing matches.
std::optional<PortEntry> resolvePort(const std::vector<PortEntry>& ports, const std::string& name);
std::optional<PortEntry> resolvePort(const std::string& name);  // over listPorts()

}  // namespace plat
