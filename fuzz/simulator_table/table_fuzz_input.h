// One fuzz input for the simulated imager's settings-table parser. Shared by the
// fuzz target and the test that replays its seeds and findings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "imager_sim/model.h"
#include "imager_sim/settings_table.h"

namespace imgsim::fuzz {

// Whether the parser's answer to the text is sound: a refusal names its line; an
// accepted table has six-character tags of the protocol's characters, each once,
// and values inside their kind and range; and a device on it (the engine picked by
// the first byte) answers the dumps, the stream and a family query within the
// host's reply buffer, each ended by its terminator.
inline bool RunTableInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string error;
  const auto table = SettingsTable::parse(text, &error);
  if (!table) return error.rfind("line ", 0) == 0;

  std::set<std::string> tags;
  for (const Setting& s : table->all()) {
    if (s.tag.size() != 6 || !tags.insert(s.tag).second) return false;
    for (char c : s.tag)
      if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
    if (s.kind == SettingKind::Action) continue;
    if (!s.accepts(s.current) || !s.accepts(s.def) || s.stored != s.current) return false;
  }

  const auto& names = profileNames();
  Model model(*table, Profile{names[size > 0 ? data[0] % names.size() : 0]});
  std::vector<std::string> bodies = {"?", "^", "$", "?;?;?;?", "BEPLVL?"};
  if (!table->all().empty()) bodies.push_back(table->all().front().stem() + "*");
  for (const std::string& body : bodies) {
    const std::string reply = model.menuReply(body, '.');
    if (reply.empty() || reply.size() > Model::kMaxReply || reply.back() != '.') return false;
  }
  return true;
}

}  // namespace imgsim::fuzz
