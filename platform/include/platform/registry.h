// Registry-shaped view over the settings store and the port list, for the code
// that reads keys below HKEY_LOCAL_MACHINE. The key HARDWARE\DEVICEMAP\SERIALCOMM
// is the port list: one text value per port, named by its driver entry, holding "COMn".
// Component comparison is case-insensitive, as in the registry.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/settings.h"

namespace plat {

class RegistryView {
 public:
  // Reads the default store ($QMX_SETTINGS). Failure to read leaves the view empty
  // and error() tells why.
  RegistryView();
  explicit RegistryView(const std::string& settingsFile);

  const std::string& error() const { return error_; }

  bool keyExists(const KeyPath& key) const;
  std::vector<SettingsValue> values(const KeyPath& key) const;
  std::optional<uint32_t> dword(const KeyPath& key, const std::string& name) const;

  static bool isPortListKey(const KeyPath& key);

 private:
  // The view over a settings file, the same on every system.
  static bool storeKeyExists(const SettingsStore& store, const KeyPath& key);
  static std::vector<SettingsValue> storeValues(const SettingsStore& store, const KeyPath& key);

  std::optional<SettingsStore> store_;
  std::string error_;
};

}  // namespace plat
