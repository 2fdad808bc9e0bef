// The settings table of the simulated imager and its text form.
#include "imager_sim/settings_table.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

namespace imgsim {

// Turns the text form of the imager's settings into Setting records and looks up, selects, removes
// and resets them by tag. parse() splits a line into fields, fills a record and has accepts()
// judge its values before it joins the table; loadFile() and builtin() both go through parse(). A
// value setting holds its default, stored and current value as text, and the reset and restore
// methods copy between these three. Pointers from find() and family() lead into the table's own
// storage, so erasing settings can invalidate them.
std::optional<int64_t> parseDecimal(std::string_view text) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && text[i] == '-') {
    negative = true;
    ++i;
  }
  // Refuses an empty text and a lone "-". Fifteen digits stay far below the limit of int64_t, so
  // the multiplication below cannot overflow.
  if (i == text.size() || text.size() - i > 15) return std::nullopt;
  int64_t value = 0;
  for (; i < text.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return negative ? -value : value;
}

bool Setting::accepts(const std::string& value) const {
  switch (kind) {
    case SettingKind::Number: {
      auto n = parseDecimal(value);
      if (!n) return false;
      return !hasRange || (*n >= min && *n <= max);
    }
    case SettingKind::Text: {
      for (char c : value)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) return false;
      // For text the range bounds the length in bytes, not the value: with 0-8 a string of nine
      // characters is refused.
      auto len = static_cast<int64_t>(value.size());
      return !hasRange || (len >= min && len <= max);
    }
    case SettingKind::Action: {
      // An action without an argument passes even when it has no range; an argument passes only if
      // there is a range and it lies inside.
      if (value.empty()) return true;
      auto n = parseDecimal(value);
      return n && hasRange && *n >= min && *n <= max;
    }
  }
  return false;
}

std::string Setting::rangeText() const {
  if (!hasRange) return {};
  return std::to_string(min) + "-" + std::to_string(max);
}

namespace {

// Splits a table line into blank-separated fields; a field in double quotes may hold blanks.
bool splitFields(std::string_view line, std::vector<std::string>& out) {
  out.clear();
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size()) break;
    if (line[i] == '"') {
      size_t end = line.find('"', i + 1);
      if (end == std::string_view::npos) return false;
      // The quotes themselves are dropped, so "" gives an empty field that still counts as a
      // column. A quote in the middle of an unquoted field is an ordinary character.
      out.emplace_back(line.substr(i + 1, end - i - 1));
      i = end + 1;
    } else {
      size_t end = i;
      while (end < line.size() && line[end] != ' ' && line[end] != '\t') ++end;
      out.emplace_back(line.substr(i, end - i));
      i = end;
    }
  }
  return true;
}

// The search for the separator starts at the second character, so a leading '-' counts as a sign:
// "-5--1" splits at index 2 into -5 and -1. lo and hi are written only on success.
bool parseRange(const std::string& text, int64_t& lo, int64_t& hi) {
  // "MIN-MAX" where either side may carry its own '-'.
  size_t sep = text.find('-', 1);
  if (sep == std::string::npos) return false;
  auto a = parseDecimal(std::string_view(text).substr(0, sep));
  auto b = parseDecimal(std::string_view(text).substr(sep + 1));
  if (!a || !b || *a > *b) return false;
  lo = *a;
  hi = *b;
  return true;
}

}  // namespace

std::optional<SettingsTable> SettingsTable::parse(std::string_view text, std::string* error) {
  SettingsTable table;
  std::vector<std::string> f;
  size_t lineNo = 0;
  size_t pos = 0;
  auto fail = [&](const std::string& why) -> std::optional<SettingsTable> {
    if (error) *error = "line " + std::to_string(lineNo) + ": " + why;
    return std::nullopt;
  };
  // With <= a final newline yields one more, empty line, which is skipped. An empty text therefore
  // gives an empty table, not an error.
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    size_t first = line.find_first_not_of(" \t");
    // '#' starts a comment only as the first character that is not blank; further on it belongs to
    // a field.
    if (first == std::string_view::npos || line[first] == '#') continue;
    if (!splitFields(line, f)) return fail("unbalanced double quote");
    if (f.size() < 5 || f.size() > 6) return fail("expected TAG KIND CURRENT DEFAULT RANGE [FLAGS]");
    Setting s;
    s.tag = f[0];
    if (s.tag.size() != 6) return fail("tag '" + s.tag + "' is not six characters");
    // A separator, quote or control byte in a tag would break the syntax of every reply that names it.
    for (char c : s.tag)
      if (!(c >= 'A' && c <= 'Z') && !(c >= '0' && c <= '9') && c != '_')
        return fail("tag '" + s.tag + "' holds other characters than capital letters, digits and '_'");
    // find() returns the first match, so a second record with the same tag could never be reached.
    if (table.find(s.tag)) return fail("tag " + s.tag + " listed twice");
    if (f[1] == "num") s.kind = SettingKind::Number;
    else if (f[1] == "text") s.kind = SettingKind::Text;
    else if (f[1] == "act") s.kind = SettingKind::Action;
    else return fail("unknown kind '" + f[1] + "'");
    if (f[4] != "-") {
      if (!parseRange(f[4], s.min, s.max)) return fail("bad range '" + f[4] + "'");
      s.hasRange = true;
    }
    if (f.size() == 6) {
      for (char c : f[5]) {
        if (c == 'r') s.readOnly = true;
        else if (c == 'h') s.hidden = true;
        else return fail(std::string("unknown flag '") + c + "'");
      }
    }
    // An action has no value to keep: its CURRENT and DEFAULT columns must be there for the field
    // count but are not read. For the other kinds, accepts() needs the kind and range set above.
    if (s.kind != SettingKind::Action) {
      s.def = f[3];
      s.current = f[2] == "=" ? s.def : f[2];
      if (!s.accepts(s.def)) return fail("default of " + s.tag + " outside its range");
      if (!s.accepts(s.current)) return fail("value of " + s.tag + " outside its range");
      s.stored = s.current;
    }
    table.settings_.push_back(std::move(s));
  }
  return table;
}

std::optional<SettingsTable> SettingsTable::loadFile(const std::string& path, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (error) *error = "cannot read " + path;
    return std::nullopt;
  }
  std::stringstream ss;
  ss << in.rdbuf();
  std::string why;
  auto t = parse(ss.str(), &why);
  if (!t && error) *error = path + ": " + why;
  return t;
}

const SettingsTable& SettingsTable::builtin() {
  // Built once, at the first call, and shared by later callers, who have to copy it before
  // changing a setting.
  static const SettingsTable table = [] {
    std::string why;
    auto t = parse(builtinText(), &why);
    // The built-in text is checked by the tests; an empty table is the safe fallback.
    return t ? *t : SettingsTable{};
  }();
  return table;
}

Setting* SettingsTable::find(std::string_view tag) {
  for (auto& s : settings_)
    if (s.tag == tag) return &s;
  return nullptr;
}

const Setting* SettingsTable::find(std::string_view tag) const {
  // The cast is sound because the other overload changes nothing and the result becomes const
  // again.
  return const_cast<SettingsTable*>(this)->find(tag);
}

std::vector<const Setting*> SettingsTable::family(std::string_view stem) const {
  std::vector<const Setting*> out;
  // The stem must be exactly three characters: "BEP" finds BEPLVL, while a stem of another length
  // finds nothing.
  for (const auto& s : settings_)
    if (s.kind != SettingKind::Action && std::string_view(s.tag).substr(0, 3) == stem) out.push_back(&s);
  return out;
}

size_t SettingsTable::erase(std::string_view tag) {
  return std::erase_if(settings_, [&](const Setting& s) { return s.tag == tag; });
}

size_t SettingsTable::erasePrefix(std::string_view prefix) {
  // An empty prefix matches every tag and so empties the table.
  return std::erase_if(settings_, [&](const Setting& s) { return std::string_view(s.tag).starts_with(prefix); });
}

void SettingsTable::resetAll() {
  for (auto& s : settings_) s.current = s.stored = s.def;
}

void SettingsTable::resetFamily(std::string_view stem) {
  for (auto& s : settings_)
    if (std::string_view(s.tag).substr(0, 3) == stem) s.current = s.stored = s.def;
}

void SettingsTable::restoreStored() {
  // Undoes changes that were not stored: with current 1 and stored 3, the setting goes back to 3.
  for (auto& s : settings_) s.current = s.stored;
}

bool SettingsTable::setFactory(std::string_view tag, const std::string& value) {
  Setting* s = find(tag);
  if (!s || s->kind == SettingKind::Action) return false;
  // The value becomes default, stored and current at once, so a later reset keeps it. Kind and
  // range are not consulted here; the caller answers for the value.
  s->current = s->stored = s->def = value;
  return true;
}

std::optional<int64_t> SettingsTable::number(std::string_view tag) const {
  const Setting* s = find(tag);
  if (!s || s->kind != SettingKind::Number) return std::nullopt;
  return parseDecimal(s->current);
}

}  // namespace imgsim
