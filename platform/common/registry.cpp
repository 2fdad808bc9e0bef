// What the registry view does over a settings file, the same on every system:
// the port list's key and its parents, and the port entries as its values.
#include <cctype>

#include "platform/port_list.h"
#include "platform/registry.h"

namespace plat {
namespace {

bool sameNoCase(const std::string& a, const char* b) {
  size_t i = 0;
  for (; i < a.size() && b[i] != '\0'; ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
  return i == a.size() && b[i] == '\0';
}

}  // namespace

bool RegistryView::isPortListKey(const KeyPath& key) {
  return key.size() == 3 && sameNoCase(key[0], "HARDWARE") && sameNoCase(key[1], "DEVICEMAP") &&
         sameNoCase(key[2], "SERIALCOMM");
}

bool RegistryView::storeKeyExists(const SettingsStore& store, const KeyPath& key) {
  if (key.empty() || isPortListKey(key)) return true;
  if (key.size() < 3) {  // HARDWARE and HARDWARE\DEVICEMAP, the port list's parents
    KeyPath full{"HARDWARE", "DEVICEMAP", "SERIALCOMM"};
    for (size_t i = 0; i < key.size(); ++i) full[i] = key[i];
    if (isPortListKey(full)) return true;
  }
  return store.keyExists(key);
}

std::vector<SettingsValue> RegistryView::storeValues(const SettingsStore& store, const KeyPath& key) {
  if (!isPortListKey(key)) return store.values(key);
  std::vector<SettingsValue> out;
  for (const PortEntry& e : listPorts(store)) {
    SettingsValue v;
    v.type = SettingsValue::Type::String;
    v.name = e.driver;
    v.text = e.comName;
    out.push_back(std::move(v));
  }
  return out;
}

}  // namespace plat
