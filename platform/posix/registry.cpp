// Registry-shaped view over the settings store and the port list.
#include "platform/registry.h"

#include <cctype>

#include "platform/port_list.h"

namespace plat {
namespace {

// Answers registry-style queries from a settings store loaded once at construction, except for
// HARDWARE\DEVICEMAP\SERIALCOMM, whose values are built from the port list on each call. If
// loading failed, store_ stays empty and the queries report no key, no values and no number, the
// port list included.
bool sameNoCase(const std::string& a, const char* b) {
  size_t i = 0;
  for (; i < a.size() && b[i] != '\0'; ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
  return i == a.size() && b[i] == '\0';
}

}  // namespace

RegistryView::RegistryView() {
  store_ = SettingsStore::loadDefault(&error_);
}

RegistryView::RegistryView(const std::string& settingsFile) {
  // A missing file still yields an empty store; an unreadable or malformed one leaves store_
  // unset.
  store_ = SettingsStore::load(settingsFile, &error_);
}

bool RegistryView::isPortListKey(const KeyPath& key) {
  return key.size() == 3 && sameNoCase(key[0], "HARDWARE") && sameNoCase(key[1], "DEVICEMAP") &&
         sameNoCase(key[2], "SERIALCOMM");
}

bool RegistryView::keyExists(const KeyPath& key) const {
  if (!store_) return false;
  if (key.empty() || isPortListKey(key)) return true;
  // Overlays the given parts on the full path, so {"hardware"} becomes
  // hardware\DEVICEMAP\SERIALCOMM and matches, while {"SOFTWARE"} does not.
  if (key.size() < 3 && isPortListKey([&] {
        KeyPath full{"HARDWARE", "DEVICEMAP", "SERIALCOMM"};
        for (size_t i = 0; i < key.size(); ++i) full[i] = key[i];
        return full;
      }()))
    return true;  // HARDWARE and HARDWARE\DEVICEMAP, the port list's parents
  return store_->keyExists(key);
}

std::vector<SettingsValue> RegistryView::values(const KeyPath& key) const {
  std::vector<SettingsValue> out;
  if (!store_) return out;
  // A table stored under the port list's own path is never read.
  if (!isPortListKey(key)) return store_->values(key);
  for (const PortEntry& e : listPorts(*store_)) {
    SettingsValue v;
    v.type = SettingsValue::Type::String;
    v.name = e.driver;
    v.text = e.comName;
    out.push_back(std::move(v));
  }
  return out;
}

std::optional<uint32_t> RegistryView::dword(const KeyPath& key, const std::string& name) const {
  // Port list values are all strings, so none can be a number.
  if (!store_ || isPortListKey(key)) return std::nullopt;
  return store_->dword(key, name);
}

}  // namespace plat
