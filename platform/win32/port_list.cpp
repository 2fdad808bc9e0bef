// The port list on Windows: the settings store's entries, then the system's
// list of serial ports (HKLM\HARDWARE\DEVICEMAP\SERIALCOMM: a value per port,
// named by its driver entry, holding "COMn"), ordered by COM number.
#include "platform/port_list.h"
#include "platform/system.h"

#include <windows.h>

#include <algorithm>

#include "../common/port_merge.h"
#include "platform/settings.h"
#include "win32_util.h"

namespace plat {

namespace {

std::vector<PortEntry> systemPorts() {
  std::vector<PortEntry> out;
  HKEY key = nullptr;
  if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) != ERROR_SUCCESS)
    return out;
  for (DWORD i = 0;; ++i) {
    wchar_t name[256];
    DWORD nameLen = 256;
    wchar_t data[64] = {};
    DWORD dataLen = sizeof data - sizeof(wchar_t);
    DWORD type = 0;
    const LONG r = ::RegEnumValueW(key, i, name, &nameLen, nullptr, &type, reinterpret_cast<BYTE*>(data), &dataLen);
    if (r == ERROR_NO_MORE_ITEMS) break;
    if (r != ERROR_SUCCESS || type != REG_SZ) continue;
    const std::string com = win32::narrow(std::wstring(data, wcsnlen(data, dataLen / sizeof(wchar_t))));
    if (detail::comNumber(com) == 0) continue;
    out.push_back({win32::narrow(std::wstring(name, nameLen)), com, "\\\\.\\" + com});
  }
  ::RegCloseKey(key);
  std::stable_sort(out.begin(), out.end(), [](const PortEntry& a, const PortEntry& b) {
    return detail::comNumber(a.comName) < detail::comNumber(b.comName);
  });
  return out;
}

}  // namespace

std::vector<PortEntry> listPorts(const SettingsStore& store, bool discover) {
  std::vector<PortEntry> stored;
  for (const SettingsStore::StoredPort& p : store.ports())
    stored.push_back({p.driver, p.name, p.path, static_cast<int>(p.pid)});
  if (!discover) return stored;
  // A COM number the store names already is the store's: the system's entry
  // for it is left out rather than moved.
  std::vector<PortEntry> system;
  for (PortEntry& e : systemPorts()) {
    const unsigned n = detail::comNumber(e.comName);
    const bool taken = std::any_of(stored.begin(), stored.end(),
                                   [&](const PortEntry& s) { return detail::comNumber(s.comName) == n; });
    if (!taken) system.push_back(std::move(e));
  }
  return detail::mergePorts(stored, system);
}

std::optional<PortEntry> liveEntryFor(const SettingsStore& store, const std::string& comName) {
  const unsigned n = detail::comNumber(comName);
  for (const SettingsStore::StoredPort& p : store.ports()) {
    const bool same = n != 0 ? detail::comNumber(p.name) == n : p.name == comName;
    if (!same || ::GetFileAttributesW(win32::widen(p.path).c_str()) == INVALID_FILE_ATTRIBUTES) continue;
    const int pid = static_cast<int>(p.pid);
    if (p.pid != 0 && !processRunning(pid)) continue;
    return PortEntry{p.driver, p.name, p.path, pid};
  }
  return std::nullopt;
}

}  // namespace plat
