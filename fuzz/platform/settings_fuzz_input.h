// One fuzz input read as a settings file: refused with the file and a line, or
// taken, walked through the keys the programs read, and written back as text
// that reads back to the same values. Shared by the fuzz target and the test
// that replays its findings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/port_list.h"
#include "platform/settings.h"
#include "../../platform/common/port_merge.h"

namespace plat::fuzz {

inline constexpr const char* kFuzzFile = "fuzz.toml";

// Stops the run at a broken promise, so that the fuzzer keeps the input.
inline void Require(bool ok) {
  if (!ok) std::abort();
}

inline const std::vector<KeyPath>& ProbedKeys() {
  static const std::vector<KeyPath> keys = {
      {},
      {"SOFTWARE"},
      {"SOFTWARE", "Quillon", "VistaDemos"},
      {"SOFTWARE", "Quillon", "VistaDemos", "CommPortTimeouts"},
      {"HARDWARE", "DEVICEMAP", "SERIALCOMM"},
      {"software", "quillon", "vistademos"},
  };
  return keys;
}

// What the readers see of a store: every probed key's values, and the ports.
inline std::string Digest(const SettingsStore& store) {
  std::string d;
  for (const KeyPath& key : ProbedKeys()) {
    d += store.keyExists(key) ? "K" : "-";
    for (const SettingsValue& v : store.values(key)) {
      d += v.name + "=";
      if (v.type == SettingsValue::Type::Dword) {
        d += std::to_string(v.dword);
        Require(store.dword(key, v.name) == v.dword);
      } else {
        d += "'" + v.text + "'";
        Require(store.text(key, v.name) == v.text);
      }
      d += ";";
    }
    d += "|";
  }
  for (const SettingsStore::StoredPort& p : store.ports()) d += p.driver + "," + p.name + "," + p.path + ";";
  return d;
}

inline bool RunSettingsInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string error;
  const auto store = SettingsStore::parse(text, kFuzzFile, &error);
  if (!store) {
    // A refusal names the file and the line: "fuzz.toml:<line>: reason".
    const std::string prefix = std::string(kFuzzFile) + ":";
    Require(error.compare(0, prefix.size(), prefix) == 0);
    Require(error.size() > prefix.size() && error[prefix.size()] >= '0' && error[prefix.size()] <= '9');
    return false;
  }
  const std::string seen = Digest(*store);

  // The port list built from it resolves each of its own names to itself.
  const std::vector<PortEntry> ports = detail::mergePorts(listPorts(*store, false), {});
  for (const PortEntry& e : ports) {
    if (detail::comNumber(e.comName) == 0) continue;
    Require(resolvePort(ports, e.comName).has_value());
  }

  // What save() would write reads back to the same store, or save() refuses.
  const std::optional<std::string> written = store->toText(&error);
  if (!written) {
    Require(!error.empty());
    return true;
  }
  const auto again = SettingsStore::parse(*written, kFuzzFile, &error);
  Require(again.has_value());
  Require(Digest(*again) == seen);
  return true;
}

}  // namespace plat::fuzz
