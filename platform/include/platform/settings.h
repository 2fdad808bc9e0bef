// The settings store that stands for the registry: keys by path, 32-bit values
// and texts by name, in one TOML file (nested tables for the key path).
//
// The file's path comes from $QMX_SETTINGS, else kDefaultSettingsPath. The same
// file holds the port list's own entries (see port_list.h) as an array "ports".
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

#ifdef _WIN32
inline constexpr const char* kDefaultSettingsPath = "C:\\ProgramData\\qmx\\settings.toml";
#else
inline constexpr const char* kDefaultSettingsPath = "/etc/qmx/settings.toml";
#endif
inline constexpr const char* kSettingsEnv = "QMX_SETTINGS";

// Path of the store: $QMX_SETTINGS when set and not empty, else the default.
std::string settingsPath();

using KeyPath = std::vector<std::string>;  // e.g. {"SOFTWARE", "Quillon", "VistaDemos"}

struct SettingsValue {
  enum class Type { Dword, String } type = Type::Dword;
  std::string name;
  uint32_t dword = 0;
  std::string text;
};

class SettingsStore {
 public:
  // Reads the file; a missing file is an empty store. A malformed file fails with
  // a message naming the file and the line, and leaves the store empty; so
  // does anything but a regular file (a FIFO, a device, a folder), refused
  // without blocking on the open.
  static std::optional<SettingsStore> load(const std::string& path, std::string* error);
  static std::optional<SettingsStore> loadDefault(std::string* error) { return load(settingsPath(), error); }
  // The same from text already read; path names the file in messages and is
  // where save() writes.
  static std::optional<SettingsStore> parse(std::string_view text, const std::string& path, std::string* error);

  explicit SettingsStore(std::string path);
  const std::string& path() const { return path_; }

  bool keyExists(const KeyPath& key) const;
  std::optional<uint32_t> dword(const KeyPath& key, const std::string& name) const;
  std::optional<std::string> text(const KeyPath& key, const std::string& name) const;
  // Components and value names match without regard to case when no exact
  // match exists, as in the registry.
  //
  // The key's values ordered by name (the file's tables keep their keys sorted,
  // so that is also the order in which they are written); a missing key has none.
  // Numbers are Dword values (negative ones as their 32-bit two's complement,
  // booleans as 0 and 1), strings are String values; other TOML types are
  // not values of the store and are skipped.
  std::vector<SettingsValue> values(const KeyPath& key) const;

  // The port list's own entries, the array of tables "ports", in file order.
  struct StoredPort {
    std::string driver;  // "\Device\RORADU0"
    std::string name;    // "COM7"
    std::string path;    // "/dev/ttyACM0"
    uint32_t pid = 0;    // "pid": the process that registered it, 0 when the entry has none
  };
  std::vector<StoredPort> ports() const;
  void setPorts(const std::vector<StoredPort>& ports);

  void setDword(const KeyPath& key, const std::string& name, uint32_t value);
  void setText(const KeyPath& key, const std::string& name, const std::string& value);
  bool removeValue(const KeyPath& key, const std::string& name);

  // Writes the file through the platform's file service (file.h: replaced
  // once complete). A link at the path is written through to the file it
  // names (the link stays), when this process's user or root owns it (EACCES
  // otherwise); a path that names anything but a regular file is not replaced
  // (EINVAL). When nothing but the port list changed since the file was read,
  // the file's own text is kept (comments, key order, layout) and only the
  // lines of the port entries that changed are rewritten. Returns 0 or errno.
  int save(std::string* error) const;

  // Load, change and save under an exclusive lock ("<file>.lock" beside the
  // file), so that processes changing one store at once keep each other's
  // changes. change returns 0 to save, or an errno value (with a message) to
  // leave the file as it is, which update() then returns. Waits at most waitMs
  // for the lock (ETIMEDOUT). Returns 0 or errno, with a message in *error.
  static int update(const std::string& path, const std::function<int(SettingsStore&, std::string*)>& change,
                    std::string* error, uint32_t waitMs = 5000);
  // The text save() writes. Empty, with a message, when the writer would put
  // out text that does not read back as this store (a key holding a tab, a
  // line break or a single quote, which the TOML writer leaves unquoted); save()
  // then fails with EINVAL and leaves the file as it was.
  std::optional<std::string> toText(std::string* error) const;

  struct Impl;
  SettingsStore(const SettingsStore&);
  SettingsStore& operator=(const SettingsStore&);
  SettingsStore(SettingsStore&&) noexcept;
  SettingsStore& operator=(SettingsStore&&) noexcept;
  ~SettingsStore();

 private:
  // update()'s work once its lock is held: load, change, save.
  static int changeUnderLock(const std::string& path, const std::function<int(SettingsStore&, std::string*)>& change,
                             std::string* error);
  // What save() writes: the file's own text with only its port entries
  // changed when nothing else changed, else toText().
  std::optional<std::string> saveText(std::string* error) const;

  std::string path_;
  Impl* impl_;
};

}  // namespace plat
