// The simulated imager's menu settings: tag, kind, running and stored value,
// default and allowed range, read from a small text table (settings_table.txt).
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace imgsim {

enum class SettingKind { Number, Text, Action };

struct Setting {
  std::string tag;          // six characters
  SettingKind kind = SettingKind::Number;
  std::string current;      // the running value ('!' and '.' change it)
  std::string stored;       // the value kept over a power cycle ('.' changes it)
  std::string def;          // the factory default
  bool hasRange = false;
  int64_t min = 0;          // numbers: value range; texts: length range
  int64_t max = 0;
  bool readOnly = false;
  bool hidden = false;      // not listed in the configuration stream

  std::string stem() const { return tag.substr(0, 3); }
  // Whether a value (already stripped of quotes) lies in the kind and range.
  bool accepts(const std::string& value) const;
  std::string rangeText() const;  // "MIN-MAX"
};

class SettingsTable {
 public:
  // Parses the table text; on a malformed line returns nothing and names the line.
  static std::optional<SettingsTable> parse(std::string_view text, std::string* error);
  static std::optional<SettingsTable> loadFile(const std::string& path, std::string* error);
  // The table built into the library from simulator/settings_table.txt.
  static const SettingsTable& builtin();
  static std::string_view builtinText();

  Setting* find(std::string_view tag);
  const Setting* find(std::string_view tag) const;
  // Settings (not actions) whose tag begins with the three-letter stem, in table order.
  std::vector<const Setting*> family(std::string_view stem) const;
  const std::vector<Setting>& all() const { return settings_; }
  std::vector<Setting>& all() { return settings_; }

  // Removes one tag, or every tag that begins with prefix; returns how many went.
  size_t erase(std::string_view tag);
  size_t erasePrefix(std::string_view prefix);
  // Brings running and stored values back to the defaults.
  void resetAll();
  void resetFamily(std::string_view stem);
  // A power cycle: the running values return to the stored ones.
  void restoreStored();

  // Changes the default too (profiles use it for identity values).
  bool setFactory(std::string_view tag, const std::string& value);
  std::optional<int64_t> number(std::string_view tag) const;

 private:
  std::vector<Setting> settings_;
};

// Decimal number with an optional leading '-', nothing else.
std::optional<int64_t> parseDecimal(std::string_view text);

}  // namespace imgsim
