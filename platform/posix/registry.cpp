// Registry-shaped view over the settings store and the port list.
#include "platform/registry.h"

namespace plat {

// Loads the settings store once at construction and answers key queries from it; if loading leaves
// no store, lookups report nothing found rather than fail.
RegistryView::RegistryView() {
  store_ = SettingsStore::loadDefault(&error_);
}

RegistryView::RegistryView(const std::string& settingsFile) {
  store_ = SettingsStore::load(settingsFile, &error_);
}

bool RegistryView::keyExists(const KeyPath& key) const { return store_ && storeKeyExists(*store_, key); }

std::vector<SettingsValue> RegistryView::values(const KeyPath& key) const {
  return store_ ? storeValues(*store_, key) : std::vector<SettingsValue>{};
}

std::optional<uint32_t> RegistryView::dword(const KeyPath& key, const std::string& name) const {
  // The port list key yields no number here, whatever the name, and the store is not asked.
  if (!store_ || isPortListKey(key)) return std::nullopt;
  return store_->dword(key, name);
}

}  // namespace plat
