// The settings store's model: TOML tables for the key path, values, the port
// entries and the text; reading and writing the file is each system's own.
#include "platform/settings.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <toml++/toml.h>

#include "platform/error_codes.h"

namespace plat {

struct SettingsStore::Impl {
  toml::table root;
  // The file as it was read, so that a save that changes the port list only
  // can keep its text.
  bool fromText = false;
  std::string text;
  toml::table loaded;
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
  store.impl_->fromText = true;
  store.impl_->text = std::string(text);
  store.impl_->loaded = store.impl_->root;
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
    if (const auto* pid = t->get_as<int64_t>("pid"); pid != nullptr && pid->get() > 0)
      p.pid = static_cast<uint32_t>(pid->get());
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
    if (p.pid != 0) t.insert("pid", static_cast<int64_t>(p.pid));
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

namespace {

toml::table withoutPorts(const toml::table& root) {
  toml::table t = root;
  t.erase(kPortsKey);
  return t;
}

// A port entry as the lines of its own table.
std::string entryText(const toml::table& entry) {
  std::ostringstream os;
  os << "[[" << kPortsKey << "]]\n";
  for (const char* key : {"driver", "name", "path", "pid"}) {
    const toml::node* v = entry.get(key);
    if (v == nullptr) continue;
    os << key << " = ";
    v->visit([&](auto&& node) { os << node; });
    os << "\n";
  }
  // Anything else an entry may hold, after the known keys.
  for (auto&& [k, v] : entry) {
    const std::string_view key = k.str();
    if (key == "driver" || key == "name" || key == "path" || key == "pid") continue;
    toml::table one;
    one.insert(k, v);
    os << one << "\n";
  }
  return os.str();
}

bool blank(const std::string& line) { return line.find_first_not_of(" \t\r\n") == std::string::npos; }

// text with its port entries turned into those of after,
// line by line: an entry that stays keeps its lines, one that goes loses them,
// a new one is written where its place in the list is. Empty when the file's
// entries are not tables of their own lines ("[[ports]]" and the keys below)
// or the result does not read back as after.
std::optional<std::string> editPorts(const std::string& text, const toml::table& after, const std::string& path) {
  // Parsed again: a copy of a table keeps no places in the text.
  toml::table before;
  try {
    before = toml::parse(text, std::string_view(path));
  } catch (const toml::parse_error&) {
    return std::nullopt;
  }
  std::vector<std::string> lines;
  for (size_t at = 0; at < text.size();) {
    const size_t nl = text.find('\n', at);
    const size_t end = nl == std::string::npos ? text.size() : nl + 1;
    lines.push_back(text.substr(at, end - at));
    at = end;
  }
  if (!lines.empty() && lines.back().back() != '\n') lines.back() += '\n';

  struct Block {
    size_t first, last;  // 0-based lines, inclusive
    const toml::table* entry;
  };
  std::vector<Block> old;
  if (const toml::array* arr = before[kPortsKey].as_array()) {
    for (const toml::node& e : *arr) {
      const toml::table* t = e.as_table();
      if (t == nullptr || t->is_inline()) return std::nullopt;
      const size_t header = t->source().begin.line;
      size_t last = header;
      for (auto&& [k, v] : *t) {
        if (v.source().begin.line <= header || v.is_table() || v.is_array()) return std::nullopt;
        last = std::max<size_t>(last, v.source().end.line);
      }
      if (header == 0 || last > lines.size() || (!old.empty() && header - 1 <= old.back().last)) return std::nullopt;
      old.push_back({header - 1, last - 1, t});
    }
  }
  std::vector<const toml::table*> wanted;
  if (const toml::array* arr = after[kPortsKey].as_array())
    for (const toml::node& e : *arr) {
      if (!e.is_table()) return std::nullopt;
      wanted.push_back(e.as_table());
    }

  // In list order: an old entry equal to the next wanted one stays, the old
  // ones skipped to reach it go, a wanted one without its equal goes in
  // before the next old entry (or after the last).
  std::vector<bool> keep(old.size(), false);
  std::vector<std::vector<const toml::table*>> insertBefore(old.size() + 1);
  size_t j = 0;
  for (const toml::table* w : wanted) {
    size_t k = j;
    while (k < old.size() && !(*old[k].entry == *w)) ++k;
    if (k < old.size()) {
      keep[k] = true;
      j = k + 1;
    } else {
      insertBefore[j].push_back(w);
    }
  }

  std::string out;
  auto lastLineBlank = [&] {
    if (out.empty()) return true;
    const size_t start = out.rfind('\n', out.size() - 2);
    return blank(out.substr(start == std::string::npos ? 0 : start + 1));
  };
  auto emitNew = [&](const std::vector<const toml::table*>& entries, bool beforeBlock) {
    for (const toml::table* e : entries) {
      if (!beforeBlock && !lastLineBlank()) out += "\n";
      out += entryText(*e);
      if (beforeBlock) out += "\n";
    }
  };
  size_t line = 0;
  for (size_t b = 0; b < old.size(); ++b) {
    for (; line < old[b].first; ++line) out += lines[line];
    emitNew(insertBefore[b], true);
    if (keep[b]) {
      for (; line <= old[b].last; ++line) out += lines[line];
    } else {
      line = old[b].last + 1;
      // The blank line that set the entry apart goes with it, unless that
      // would join its neighbours.
      const bool apart = line >= lines.size() || blank(lines[line]);
      if (apart && !out.empty() && lastLineBlank()) {
        const size_t start = out.size() >= 2 ? out.rfind('\n', out.size() - 2) : std::string::npos;
        out.erase(start == std::string::npos ? 0 : start + 1);
      }
    }
    if (b + 1 == old.size()) emitNew(insertBefore[old.size()], false);
  }
  for (; line < lines.size(); ++line) out += lines[line];
  if (old.empty()) emitNew(insertBefore[0], false);

  try {
    if (toml::parse(out, std::string_view(path)) != after) return std::nullopt;
  } catch (const toml::parse_error&) {
    return std::nullopt;
  }
  return out;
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

std::optional<std::string> SettingsStore::saveText(std::string* error) const {
  std::optional<std::string> written;
  if (impl_->fromText && withoutPorts(impl_->root) == withoutPorts(impl_->loaded))
    written = editPorts(impl_->text, impl_->root, path_);
  if (!written) written = toText(error);
  return written;
}

int SettingsStore::changeUnderLock(const std::string& path,
                                   const std::function<int(SettingsStore&, std::string*)>& change,
                                   std::string* error) {
  std::string why;
  int result = 0;
  std::optional<SettingsStore> store = load(path, &why);
  if (!store) {
    result = kErrInvalid;
  } else if ((result = change(*store, &why)) == 0) {
    result = store->save(&why);
  }
  if (result != 0 && error) *error = why;
  return result;
}

}  // namespace plat
