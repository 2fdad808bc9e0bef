// Port discovery over the registry view of the settings store and port list.
#include "core/port_discovery.h"

#include <climits>
#include <cstring>

#include "platform/registry.h"

RegistryKeyPath::RegistryKeyPath(const plat::RegistryView& view, RegistryRoot root,
                                 std::vector<std::string> components, bool bReadOnly)
    : m_view(view), m_root(root), m_components(std::move(components)), m_bReadOnly(bReadOnly) {}

bool RegistryKeyPath::Open() {
  m_bOpen = false;
  if (m_root != RegistryRoot::LocalMachine || m_components.empty()) return false;
  // An unreadable store fails every step. A missing component would be created
  // by a writable open and opened empty by a read-only one: either way the key
  // is there with no values, so both count as open.
  if (!m_view.error().empty()) return false;
  (void)m_bReadOnly;
  m_bOpen = true;
  return true;
}

int RegistryKeyPath::EnumValues(std::vector<std::string>& names, std::vector<std::vector<uint8_t>>& data,
                                std::vector<uint32_t>& sizes) const {
  names.clear();
  data.clear();
  sizes.clear();
  if (!m_bOpen) return -1;
  const std::vector<plat::SettingsValue> values = m_view.values(m_components);
  for (const plat::SettingsValue& v : values) {
    if (static_cast<int>(names.size()) == kMaxValues) break;
    std::vector<uint8_t> bytes;
    if (v.type == plat::SettingsValue::Type::String) {
      bytes.assign(v.text.begin(), v.text.end());
      bytes.push_back(0);
    } else {
      for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(v.dword >> (8 * i)));
    }
    // A value that does not fit the buffers cannot be read and ends the list.
    if (v.name.size() >= kMaxNameBytes || bytes.size() > kMaxDataBytes) break;
    names.push_back(v.name);
    sizes.push_back(static_cast<uint32_t>(bytes.size()));
    data.push_back(std::move(bytes));
  }
  return static_cast<int>(names.size());
}

namespace trueline {

namespace {

// The decimal number at the start of the bytes; 0 without digits. Stops at the
// end of the data and saturates instead of overflowing.
int32_t LeadingNumber(const uint8_t* p, size_t n) {
  int64_t value = 0;
  for (size_t i = 0; i < n && p[i] >= '0' && p[i] <= '9'; ++i) {
    value = value * 10 + (p[i] - '0');
    if (value > INT32_MAX) return INT32_MAX;
  }
  return static_cast<int32_t>(value);
}

// ASCII comparison without regard to case, as the registry compares names.
bool StartsWithNoCase(const std::string& text, const char* prefix) {
  const size_t n = std::strlen(prefix);
  if (text.size() < n) return false;
  for (size_t i = 0; i < n; ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(text[i]) != lower(prefix[i])) return false;
  }
  return true;
}

}  // namespace

bool DiscoverPorts(PortTable& table, const plat::RegistryView& view) {
  table.nCount = 0;
  RegistryKeyPath key(view, RegistryRoot::LocalMachine, {"HARDWARE", "DEVICEMAP", "SERIALCOMM"}, true);
  if (!key.Open()) return false;
  std::vector<std::string> names;
  std::vector<std::vector<uint8_t>> data;
  std::vector<uint32_t> sizes;
  const int n = key.EnumValues(names, data, sizes);
  key.Close();
  bool found = false;
  for (int i = 0; i < n; ++i) {
    const std::vector<uint8_t>& d = data[i];
    const size_t size = sizes[i];
    if (size < 3 || std::memcmp(d.data(), "COM", 3) != 0) continue;
    if (table.nCount >= PortTable::kMaxPorts) break;
    PortTableEntry entry;
    entry.nPort = LeadingNumber(d.data() + 3, size - 3);
    entry.bFromUsb = StartsWithNoCase(names[i], kUsbDriverPrefix);
    if (entry.bFromUsb) table.nCurrentPort = entry.nPort;
    table.entries[table.nCount++] = entry;
    found = true;
  }
  return found;
}

bool DiscoverPorts(PortTable& table) {
  const plat::RegistryView view;
  return DiscoverPorts(table, view);
}

}  // namespace trueline
