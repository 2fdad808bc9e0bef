// The port list: the settings store's entries, then discovered devices.
#include "platform/port_list.h"
#include "platform/system.h"

#include <dirent.h>
#include <linux/serial.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <fstream>
#include <set>

#include "platform/settings.h"
#include "port_discovery.h"

namespace plat {
namespace detail {
namespace {

// The position of a Kind in kKinds is its sort rank, and discoverPorts() keeps that index in
// Found::kind.
struct Kind {
  const char* prefix;  // device name before the number
  const char* driver;  // driver entry name before the number
  unsigned comBase;    // COM number of device 0
};

// ttyS must stay at index 0: discoverPorts() runs the hardware check for that index only. The
// bases leave 32 numbers to each of the first two kinds; ttyS32 and ttyUSB0 both start at COM33,
// and mergePorts() settles such clashes.
constexpr Kind kKinds[] = {
    {"ttyS", "\\Device\\Serial", 1},
    {"ttyUSB", "\\Device\\VCP", 33},
    {"ttyACM", "\\Device\\RORADU", 65},
};

// n when name is prefix followed by decimal digits only.
bool deviceNumber(const std::string& name, const std::string& prefix, unsigned& n) {
  // At least one character must follow the prefix, so a bare "ttyS" is no device.
  if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return false;
  unsigned long v = 0;
  for (size_t i = prefix.size(); i < name.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(name[i]))) return false;
    v = v * 10 + static_cast<unsigned>(name[i] - '0');
    // Checked after every digit, so a long run of digits is refused before v can overflow.
    if (v > 100000) return false;
  }
  n = static_cast<unsigned>(v);
  return true;
}

// A ttyS node exists for every slot the serial driver registered; only some
// have a UART behind them. sysfs tells the UART type of each (0: none), so the
// port is never opened (opening a real port raises its modem lines).
bool hasHardware(const std::string& sysEntry) {
  std::ifstream in(sysEntry + "/type");
  unsigned long type = 0;
  // A type file that is missing or does not start with a number counts as no hardware.
  if (!(in >> type)) return false;
  return type != PORT_UNKNOWN;
}

}  // namespace

std::vector<PortEntry> discoverPorts(const std::string& devRoot, const std::string& sysTtyRoot) {
  struct Found {
    size_t kind;
    unsigned n;
    std::string name;
  };
  std::vector<Found> found;
  // A folder that cannot be opened gives an empty list, not an error.
  if (DIR* d = ::opendir(devRoot.c_str())) {
    while (const dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      for (size_t k = 0; k < std::size(kKinds); ++k) {
        unsigned n = 0;
        if (deviceNumber(name, kKinds[k].prefix, n)) found.push_back({k, n, name});
      }
    }
    ::closedir(d);
  }
  // readdir() returns names in no particular order. Sorting by number rather than by text puts
  // ttyUSB2 before ttyUSB10, and mergePorts() hands out free COM numbers in this order.
  std::sort(found.begin(), found.end(),
            [](const Found& a, const Found& b) { return a.kind != b.kind ? a.kind < b.kind : a.n < b.n; });

  std::vector<PortEntry> out;
  for (const Found& f : found) {
    const std::string path = devRoot + "/" + f.name;
    if (f.kind == 0 && !hasHardware(sysTtyRoot + "/" + f.name)) continue;
    const Kind& k = kKinds[f.kind];
    // For example, ttyUSB2 becomes driver "\Device\VCP2" and COM35 (33 + 2).
    out.push_back({k.driver + std::to_string(f.n), "COM" + std::to_string(k.comBase + f.n), path});
  }
  return out;
}

std::vector<PortEntry> listPorts(const SettingsStore& store, const std::string& devRoot,
                                 const std::string& sysTtyRoot) {
  std::vector<PortEntry> stored;
  for (const SettingsStore::StoredPort& p : store.ports())
    stored.push_back({p.driver, p.name, p.path, static_cast<int>(p.pid)});
  return mergePorts(stored, discoverPorts(devRoot, sysTtyRoot));
}

}  // namespace detail

std::vector<PortEntry> listPorts(const SettingsStore& store, bool discover) {
  if (discover) return detail::listPorts(store, detail::kDevRoot, detail::kSysTtyRoot);
  std::vector<PortEntry> out;
  for (const SettingsStore::StoredPort& p : store.ports())
    out.push_back({p.driver, p.name, p.path, static_cast<int>(p.pid)});
  return out;
}

std::optional<PortEntry> liveEntryFor(const SettingsStore& store, const std::string& comName) {
  const unsigned n = detail::comNumber(comName);
  for (const SettingsStore::StoredPort& p : store.ports()) {
    const bool same = n != 0 ? detail::comNumber(p.name) == n : p.name == comName;
    struct stat st {};
    if (!same || ::stat(p.path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) continue;
    const int pid = static_cast<int>(p.pid);
    if (p.pid != 0 && !processRunning(pid)) continue;
    return PortEntry{p.driver, p.name, p.path, pid};
  }
  return std::nullopt;
}

}  // namespace plat
