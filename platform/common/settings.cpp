// The settings store's model: TOML tables for the key path, values, the port
// entries and the text; reading and writing the file is each system's own.
#include "platform/settings.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <toml++/toml.h>

namespace plat {

struct SettingsStore::Impl {
  toml::table root;
};

namespace {

constexpr const char* kPortsKey = "ports";

bool equalNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto ca = static_cast<unsigned char>(a[i]);
    const auto cb = static_cast<unsigned char>(b[i]);
    if (std::tolower(ca) != std::tolower(cb)) return false;
  }
  return true;
}

// The entry of t named name: exact spelling first, else any case.
template <typename Table>
auto findEntry(Table& t, const std::string& name) -> decltype(t.get(name)) {
  if (auto* n = t.get(name)) return n;
  for (auto&& [k, v] : t)
    if (equalNoCase(k.str(), name)) return &v;
  return nullptr;
}

const toml::table* findTable(const toml::table& root, const KeyPath& key) {
  const toml::table* t = &root;
  for (const std::string& part : key) {
    const toml::node* n = findEntry(*t, part);
    if (n == nullptr || !n->is_table()) return nullptr;
    t = n->as_table();
  }
  return t;
}

std::string_view keyNameOf(const toml::table& t, const std::string& name) {
  for (auto&& [k, v] : t)
    if (k.str() == name) return k.str();
  for (auto&& [k, v] : t)
    if (equalNoCase(k.str(), name)) return k.str();
  return name;
}

// Walks to the key, creating missing tables (a non-table in the way is replaced).
toml::table& makeTable(toml::table& root, const KeyPath& key) {
  toml::table* t = &root;
  for (const std::string& part : key) {
    toml::node* n = findEntry(*t, part);
    if (n == nullptr || !n->is_table()) {
      const std::string k(keyNameOf(*t, part));
      n = &t->insert_or_assign(k, toml::table{}).first->second;
    }
    t = n->as_table();
  }
  return *t;
}

std::optional<SettingsValue> valueOf(std::string_view name, const toml::node& n) {
  SettingsValue v;
  v.name = std::string(name);
  // Only integers are numbers here: asking toml++ for an integer of a float converts it,
  // which is undefined for one out of range.
  if (const auto* i = n.as_integer()) {
    v.type = SettingsValue::Type::Dword;
    v.dword = static_cast<uint32_t>(i->get());
    return v;
  }
  if (n.is_boolean()) {
    v.type = SettingsValue::Type::Dword;
    v.dword = n.as_boolean()->get() ? 1 : 0;
    return v;
  }
  if (n.is_string()) {
    v.type = SettingsValue::Type::String;
    v.text = n.as_string()->get();
    return v;
  }
  return std::nullopt;
}

std::string where(const std::string& path, const toml::source_region& src) {
  std::ostringstream os;
  os << path << ":" << src.begin.line;
  return os.str();
}

// Numbers must fit 32 bits; ports entries must be tables with the three texts.
bool checkTable(const toml::table& t, const std::string& path, std::string* error) {
  for (auto&& [k, v] : t) {
    if (auto* sub = v.as_table()) {
      if (!checkTable(*sub, path, error)) return false;
    } else if (auto* i = v.as_integer()) {
      const int64_t x = i->get();
      if (x < INT32_MIN || x > int64_t{UINT32_MAX}) {
        if (error)
          *error = where(path, v.source()) + ": value \"" + std::string(k.str()) + "\" does not fit 32 bits";
        return false;
      }
    }
  }
  return true;
}

bool checkPorts(const toml::table& root, const std::string& path, std::string* error) {
  const toml::node* n = root.get(kPortsKey);
  if (n == nullptr) return true;
  const toml::array* arr = n->as_array();
  if (arr == nullptr) {
    if (error) *error = where(path, n->source()) + ": \"ports\" must be an array of tables";
    return false;
  }
  for (const toml::node& e : *arr) {
    const toml::table* t = e.as_table();
    const bool ok = t != nullptr && t->get_as<std::string>("driver") && t->get_as<std::string>("name") &&
                    t->get_as<std::string>("path");
    if (!ok) {
      // Tables of an array of tables carry the array's position; their first
      // value tells where the faulty entry is.
      toml::source_region at = e.source();
      if (t != nullptr && !t->empty()) {
        at = t->begin()->second.source();
        for (auto&& [k, v] : *t)
          if (v.source().begin.line < at.begin.line) at = v.source();
      }
      if (error) *error = where(path, at) + ": a port entry needs the texts driver, name and path";
      return false;
    }
  }
  return true;
}

// toml++ walks nested tables recursively: a key path of some tens of
// thousands of parts (a file of a hundred kilobytes) overflows the stack. The
// store's key paths have a handful.
constexpr size_t kMaxKeyParts = 64;

// The line of the first key path with more than kMaxKeyParts parts, 0 when none.
// Counts the dots outside texts and comments between two of = , [ ] { } and
// line ends: a value has at most two there (a float, a time of day).
size_t lineOfOverlongKeyPath(std::string_view t) {
  size_t line = 1;
  size_t dots = 0;
  for (size_t i = 0; i < t.size(); ++i) {
    const char c = t[i];
    switch (c) {
      case '\n':
        ++line;
        dots = 0;
        break;
      case '#':
        while (i + 1 < t.size() && t[i + 1] != '\n') ++i;
        break;
      case '=': case ',': case '[': case ']': case '{': case '}':
        dots = 0;
        break;
      case '.':
        if (++dots >= kMaxKeyParts) return line;
        break;
      case '"':
      case '\'': {
        const bool basic = c == '"';
        if (i + 2 < t.size() && t[i + 1] == c && t[i + 2] == c) {
          // Multi-line text: ends at three quotes (with up to two more of the text before them).
          for (i += 3; i < t.size(); ++i) {
            if (t[i] == '\n') {
              ++line;
            } else if (basic && t[i] == '\\') {
              if (i + 1 < t.size() && t[i + 1] != '\n') ++i;
            } else if (t[i] == c && i + 2 < t.size() && t[i + 1] == c && t[i + 2] == c) {
              i += 2;
              while (i + 1 < t.size() && t[i + 1] == c) ++i;
              break;
            }
          }
        } else {
          // One-line text: ends at its quote, or (malformed) at the line end.
          for (++i; i < t.size() && t[i] != '\n'; ++i) {
            if (basic && t[i] == '\\' && i + 1 < t.size() && t[i + 1] != '\n')
              ++i;
            else if (t[i] == c)
              break;
          }
          if (i < t.size() && t[i] == '\n') --i;  // the line end is counted above
        }
        break;
      }
      default:
        break;
    }
  }
  return 0;
}

}  // namespace

std::string settingsPath() {
  const char* env = std::getenv(kSettingsEnv);
  if (env != nullptr && *env != '\0') return env;
  return kDefaultSettingsPath;
}

SettingsStore::SettingsStore(std::string path) : path_(std::move(path)), impl_(new Impl) {}
SettingsStore::SettingsStore(const SettingsStore& o) : path_(o.path_), impl_(new Impl(*o.impl_)) {}
SettingsStore& SettingsStore::operator=(const SettingsStore& o) {
  if (this != &o) {
    Impl* copy = new Impl(*o.impl_);
    delete impl_;
    impl_ = copy;
    path_ = o.path_;
  }
  return *this;
}
SettingsStore::SettingsStore(SettingsStore&& o) noexcept : path_(std::move(o.path_)), impl_(o.impl_) {
  o.impl_ = new (std::nothrow) Impl;
}
SettingsStore& SettingsStore::operator=(SettingsStore&& o) noexcept {
  if (this != &o) {
    std::swap(impl_, o.impl_);
    std::swap(path_, o.path_);
  }
  return *this;
}
SettingsStore::~SettingsStore() { delete impl_; }


std::optional<SettingsStore> SettingsStore::parse(std::string_view text, const std::string& path, std::string* error) {
  SettingsStore store(path);
  if (const size_t line = lineOfOverlongKeyPath(text)) {
    if (error)
      *error = path + ":" + std::to_string(line) + ": a key path of more than " + std::to_string(kMaxKeyParts) +
               " parts";
    return std::nullopt;
  }
  try {
    store.impl_->root = toml::parse(text, std::string_view(path));
  } catch (const toml::parse_error& e) {
    if (error) *error = where(path, e.source()) + ": " + std::string(e.description());
    return std::nullopt;
  }
  if (!checkTable(store.impl_->root, path, error) || !checkPorts(store.impl_->root, path, error))
    return std::nullopt;
  return store;
}

bool SettingsStore::keyExists(const KeyPath& key) const { return findTable(impl_->root, key) != nullptr; }

std::optional<uint32_t> SettingsStore::dword(const KeyPath& key, const std::string& name) const {
  const toml::table* t = findTable(impl_->root, key);
  if (t == nullptr) return std::nullopt;
  const toml::node* n = findEntry(*t, name);
  if (n == nullptr) return std::nullopt;
  auto v = valueOf(name, *n);
  if (!v || v->type != SettingsValue::Type::Dword) return std::nullopt;
  return v->dword;
}

std::optional<std::string> SettingsStore::text(const KeyPath& key, const std::string& name) const {
  const toml::table* t = findTable(impl_->root, key);
  if (t == nullptr) return std::nullopt;
  const toml::node* n = findEntry(*t, name);
  if (n == nullptr || !n->is_string()) return std::nullopt;
  return n->as_string()->get();
}

std::vector<SettingsValue> SettingsStore::values(const KeyPath& key) const {
  std::vector<SettingsValue> out;
  const toml::table* t = findTable(impl_->root, key);
  if (t == nullptr) return out;
  for (auto&& [k, v] : *t) {
    if (key.empty() && k.str() == kPortsKey) continue;
    if (auto sv = valueOf(k.str(), v)) out.push_back(std::move(*sv));
  }
  return out;
}

std::vector<SettingsStore::StoredPort> SettingsStore::ports() const {
  std::vector<StoredPort> out;
  const toml::array* arr = impl_->root[kPortsKey].as_array();
  if (arr == nullptr) return out;
  for (const toml::node& e : *arr) {
    const toml::table* t = e.as_table();
    if (t == nullptr) continue;
    StoredPort p;
    p.driver = t->get_as<std::string>("driver") ? t->get_as<std::string>("driver")->get() : "";
    p.name = t->get_as<std::string>("name") ? t->get_as<std::string>("name")->get() : "";
    p.path = t->get_as<std::string>("path") ? t->get_as<std::string>("path")->get() : "";
    out.push_back(std::move(p));
  }
  return out;
}

void SettingsStore::setPorts(const std::vector<StoredPort>& ports) {
  if (ports.empty()) {
    impl_->root.erase(kPortsKey);
    return;
  }
  toml::array arr;
  for (const StoredPort& p : ports) {
    toml::table t;
    t.insert("driver", p.driver);
    t.insert("name", p.name);
    t.insert("path", p.path);
    arr.push_back(std::move(t));
  }
  impl_->root.insert_or_assign(kPortsKey, std::move(arr));
}

void SettingsStore::setDword(const KeyPath& key, const std::string& name, uint32_t value) {
  toml::table& t = makeTable(impl_->root, key);
  const std::string k(keyNameOf(t, name));
  t.insert_or_assign(k, static_cast<int64_t>(value));
}

void SettingsStore::setText(const KeyPath& key, const std::string& name, const std::string& value) {
  toml::table& t = makeTable(impl_->root, key);
  const std::string k(keyNameOf(t, name));
  t.insert_or_assign(k, value);
}

bool SettingsStore::removeValue(const KeyPath& key, const std::string& name) {
  const toml::table* ct = findTable(impl_->root, key);
  if (ct == nullptr) return false;
  auto* t = const_cast<toml::table*>(ct);
  const std::string k(keyNameOf(*t, name));
  toml::node* n = t->get(k);
  if (n == nullptr || n->is_table() || n->is_array()) return false;
  t->erase(k);
  return true;
}

namespace {

std::string textOf(const toml::table& root) {
  std::ostringstream os;
  os << root << "\n";
  return os.str();
}

}  // namespace

std::optional<std::string> SettingsStore::toText(std::string* error) const {
  const std::string text = textOf(impl_->root);
  // The writer's text must read back to the same store: a key it failed to
  // quote either does not parse or comes back as another key (a key of two
  // single quotes is written as the empty key, which prints the same).
  std::string why;
  try {
    const toml::table back = toml::parse(text, std::string_view(path_));
    if (back == impl_->root) return text;
    why = "a key would not read back as written";
  } catch (const toml::parse_error& e) {
    why = std::string(e.description());
  }
  if (error) *error = path_ + ": cannot be written so that it reads back (" + why + ")";
  return std::nullopt;
}
}  // namespace plat
