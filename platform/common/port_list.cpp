// The port list's portable part: merging, registering and resolving entries;
// each system discovers its own ports.
#include "platform/port_list.h"

#include <algorithm>
#include <cctype>
#include <set>

#include "platform/settings.h"
#include "port_merge.h"

namespace plat {
namespace detail {

// Strips the device prefix first and one trailing colon next, so "\\.\com12:" is read as "com12"
// and gives 12. COM0 also gives 0 and so counts as no number for the callers.
unsigned comNumber(const std::string& name) {
  std::string s = name;
  if (s.rfind("\\\\.\\", 0) == 0) s.erase(0, 4);
  if (!s.empty() && s.back() == ':') s.pop_back();
  // Three letters and at least one digit; this also keeps the indexing below in range.
  if (s.size() < 4) return 0;
  if (std::toupper(static_cast<unsigned char>(s[0])) != 'C' || std::toupper(static_cast<unsigned char>(s[1])) != 'O' ||
      std::toupper(static_cast<unsigned char>(s[2])) != 'M')
    return 0;
  unsigned long v = 0;
  for (size_t i = 3; i < s.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return 0;
    v = v * 10 + static_cast<unsigned>(s[i] - '0');
    // Checked after each digit, so v is at most 16777215 before the next multiplication and cannot
    // overflow 32 bits.
    if (v > 0xFFFFFFu) return 0;
  }
  return static_cast<unsigned>(v);
}

// Stored entries keep their names; only discovered ones are renumbered, in list order. With COM3
// stored, discovered COM3 and COM4 become COM4 and COM5, since each number given out is taken for
// those after it.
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

}  // namespace detail

std::vector<PortEntry> listPorts(bool discover, std::string* storeError) {
  std::string why;
  std::optional<SettingsStore> store = SettingsStore::loadDefault(&why);
  if (storeError) *storeError = store ? std::string() : why;
  // A store that cannot be read contributes no entries; the devices are still there.
  return listPorts(store ? *store : SettingsStore(settingsPath()), discover);
}

// Matches by number, so adding "com7:" replaces a stored "COM7" in its place in the list; names
// without a number must match exactly. Only the store in memory changes, and saving is left to the
// caller.
void addPort(SettingsStore& store, const PortEntry& entry) {
  std::vector<SettingsStore::StoredPort> ports = store.ports();
  const unsigned n = detail::comNumber(entry.comName);
  // A negative process id is stored as 0, which setPorts leaves out of the entry.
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

// Erases every entry that matches, not just the first; a null devicePath accepts any path.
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
  // Nothing matched, so the store is left untouched.
  if (ports.size() == before) return false;
  store.setPorts(ports);
  return true;
}

}  // namespace

bool removePort(SettingsStore& store, const std::string& comName) { return removeMatching(store, comName, nullptr); }

bool removePort(SettingsStore& store, const std::string& comName, const std::string& devicePath) {
  return removeMatching(store, comName, &devicePath);
}

std::optional<PortEntry> resolvePort(const std::vector<PortEntry>& ports, const std::string& name) {
  if (!name.empty() && name[0] == '/') {
    for (const PortEntry& e : ports)
      if (e.devicePath == name) return e;
    // An unlisted device path still resolves, to an entry that carries just the path, whereas an
    // unlisted COM name gives nullopt.
    return PortEntry{"", "", name};
  }
  const unsigned n = detail::comNumber(name);
  if (n == 0) return std::nullopt;
  for (const PortEntry& e : ports)
    if (detail::comNumber(e.comName) == n) return e;
  return std::nullopt;
}

// A result and a storeError can come together: with an unreadable store the name is looked up
// among discovered ports alone, whose numbers may then differ.
std::optional<PortEntry> resolvePort(const std::string& name, std::string* storeError) {
  return resolvePort(listPorts(true, storeError), name);
}

}  // namespace plat
