// The registry view on Windows: the registry itself below HKEY_LOCAL_MACHINE.
// A view made over a settings file (tests, tools) reads that file as on POSIX.
#include "platform/registry.h"

#include <windows.h>

#include "win32_util.h"

namespace plat {

namespace {

std::wstring keyName(const KeyPath& key) {
  std::string s;
  for (const std::string& part : key) {
    if (!s.empty()) s += '\\';
    s += part;
  }
  return win32::widen(s);
}

// An open key below HKLM, closed on scope exit.
struct Key {
  HKEY h = nullptr;
  explicit Key(const KeyPath& key) {
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyName(key).c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS) h = nullptr;
  }
  ~Key() {
    if (h != nullptr) ::RegCloseKey(h);
  }
};

}  // namespace

RegistryView::RegistryView() = default;

// An unreadable file is an empty view (error() tells why): it keeps an empty
// store, so that the view does not fall back on the registry, and shows no
// keys at all, not even the system's ports.
RegistryView::RegistryView(const std::string& settingsFile) {
  store_ = SettingsStore::load(settingsFile, &error_);
  if (!store_) store_ = SettingsStore(settingsFile);
}

bool RegistryView::keyExists(const KeyPath& key) const {
  if (!store_) return Key(key).h != nullptr;
  return error_.empty() && storeKeyExists(*store_, key);
}

std::vector<SettingsValue> RegistryView::values(const KeyPath& key) const {
  std::vector<SettingsValue> out;
  if (store_) return error_.empty() ? storeValues(*store_, key) : out;
  Key k(key);
  if (k.h == nullptr) return out;
  for (DWORD i = 0;; ++i) {
    wchar_t name[256];
    DWORD nameLen = 256;
    BYTE data[2048] = {};
    DWORD dataLen = sizeof data - sizeof(wchar_t);
    DWORD type = 0;
    const LONG r = ::RegEnumValueW(k.h, i, name, &nameLen, nullptr, &type, data, &dataLen);
    if (r == ERROR_NO_MORE_ITEMS) break;
    if (r != ERROR_SUCCESS) continue;
    SettingsValue v;
    v.name = win32::narrow(std::wstring(name, nameLen));
    if (type == REG_DWORD && dataLen == 4) {
      v.type = SettingsValue::Type::Dword;
      v.dword = *reinterpret_cast<const DWORD*>(data);
    } else if (type == REG_SZ || type == REG_EXPAND_SZ) {
      v.type = SettingsValue::Type::String;
      const auto* w = reinterpret_cast<const wchar_t*>(data);
      v.text = win32::narrow(std::wstring(w, wcsnlen(w, dataLen / sizeof(wchar_t))));
    } else {
      continue;
    }
    out.push_back(std::move(v));
  }
  return out;
}

std::optional<uint32_t> RegistryView::dword(const KeyPath& key, const std::string& name) const {
  if (isPortListKey(key)) return std::nullopt;
  if (store_) return error_.empty() ? store_->dword(key, name) : std::nullopt;
  Key k(key);
  if (k.h == nullptr) return std::nullopt;
  DWORD value = 0;
  DWORD size = sizeof value;
  DWORD type = 0;
  if (::RegQueryValueExW(k.h, win32::widen(name).c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) !=
          ERROR_SUCCESS ||
      type != REG_DWORD)
    return std::nullopt;
  return value;
}

}  // namespace plat
