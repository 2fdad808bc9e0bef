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

struct Kind {
  const char* prefix;  // device name before the number
  const char* driver;  // driver entry name before the number
  unsigned comBase;    // COM number of device 0
};

constexpr Kind kKinds[] = {
    {"ttyS", "\\Device\\Serial", 1},
    {"ttyUSB", "\\Device\\VCP", 33},
    {"ttyACM", "\\Device\\RORADU", 65},
};

// n when name is prefix followed by decimal digits only.
bool deviceNumber(const std::string& name, const std::string& prefix, unsigned& n) {
  if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return false;
  unsigned long v = 0;
  for (size_t i = prefix.size(); i < name.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(name[i]))) return false;
    v = v * 10 + static_cast<unsigned>(name[i] - '0');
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
  std::sort(found.begin(), found.end(),
            [](const Found& a, const Found& b) { return a.kind != b.kind ? a.kind < b.kind : a.n < b.n; });

  std::vector<PortEntry> out;
  for (const Found& f : found) {
    const std::string path = devRoot + "/" + f.name;
    if (f.kind == 0 && !hasHardware(sysTtyRoot + "/" + f.name)) continue;
    const Kind& k = kKinds[f.kind];
    out.push_back({k.driver + std::to_string(f.n), "COM" + std::to_string(k.comBase + f.n), path});
  }
  return out;
}

unsigned comNumber(const std::string& name) {
  std::string s = name;
  if (s.rfind("\\\\.\\", 0) == 0) s.erase(0, 4);
  if (!s.empty() && s.back() == ':') s.pop_back();
  if (s.size() < 4) return 0;
  if (std::toupper(static_cast<unsigned char>(s[0])) != 'C' || std::toupper(static_cast<unsigned char>(s[1])) != 'O' ||
      std::toupper(static_cast<unsigned char>(s[2])) != 'M')
    return 0;
  unsigned long v = 0;
  for (size_t i = 3; i < s.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return 0;
    v = v * 10 + static_cast<unsigned>(s[i] - '0');
    if (v > 0xFFFFFFu) return 0;
  }
  return static_cast<unsigned>(v);
}

std::vector<PortEntry> mergePorts(const std::vector<PortEntry>& stored, const std::vector<PortEntry>& discovered) {
  std::vector<PortEntry> out = stored;
  std::set<unsigned> taken;
  std::set<std::string> paths;
  for (const PortEntry& e : stored) {
    if (unsigned n = comNumber(e.comName)) taken.insert(n);
    paths.insert(e.devicePath);
  }
  for (PortEntry e : discovered) {
    if (paths.count(e.devicePath)) continue;
    unsigned n = comNumber(e.comName);
    while (taken.count(n)) ++n;
    taken.insert(n);
    e.comName = "COM" + std::to_string(n);
    out.push_back(std::move(e));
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

std::vector<PortEntry> listPorts(bool discover, std::string* storeError) {
  std::string why;
  std::optional<SettingsStore> store = SettingsStore::loadDefault(&why);
  if (storeError) *storeError = store ? std::string() : why;
  // A store that cannot be read contributes no entries; the devices are still there.
  return listPorts(store ? *store : SettingsStore(settingsPath()), discover);
}

void addPort(SettingsStore& store, const PortEntry& entry) {
  std::vector<SettingsStore::StoredPort> ports = store.ports();
  const unsigned n = detail::comNumber(entry.comName);
  const SettingsStore::StoredPort p{entry.driver, entry.comName, entry.devicePath,
                                    static_cast<uint32_t>(std::max(entry.processId, 0))};
  auto same = [&](const SettingsStore::StoredPort& q) {
    return n != 0 ? detail::comNumber(q.name) == n : q.name == entry.comName;
  };
  auto it = std::find_if(ports.begin(), ports.end(), same);
  if (it != ports.end())
    *it = p;
  else
    ports.push_back(p);
  store.setPorts(ports);
}

namespace {

bool removeMatching(SettingsStore& store, const std::string& comName, const std::string* devicePath) {
  std::vector<SettingsStore::StoredPort> ports = store.ports();
  const unsigned n = detail::comNumber(comName);
  const auto before = ports.size();
  ports.erase(std::remove_if(ports.begin(), ports.end(),
                             [&](const SettingsStore::StoredPort& q) {
                               const bool same = n != 0 ? detail::comNumber(q.name) == n : q.name == comName;
                               return same && (devicePath == nullptr || q.path == *devicePath);
                             }),
              ports.end());
  if (ports.size() == before) return false;
  store.setPorts(ports);
  return true;
}

}  // namespace

bool removePort(SettingsStore& store, const std::string& comName) { return removeMatching(store, comName, nullptr); }

bool removePort(SettingsStore& store, const std::string& comName, const std::string& devicePath) {
  return removeMatching(store, comName, &devicePath);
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

std::optional<PortEntry> resolvePort(const std::vector<PortEntry>& ports, const std::string& name) {
  if (!name.empty() && name[0] == '/') {
    for (const PortEntry& e : ports)
      if (e.devicePath == name) return e;
    return PortEntry{"", "", name};
  }
  const unsigned n = detail::comNumber(name);
  if (n == 0) return std::nullopt;
  for (const PortEntry& e : ports)
    if (detail::comNumber(e.comName) == n) return e;
  return std::nullopt;
}

std::optional<PortEntry> resolvePort(const std::string& name, std::string* storeError) {
  return resolvePort(listPorts(true, storeError), name);
}

}  // namespace plat
