// Discovery of the machine's COM ports from the system port list (the registry
// key HKEY_LOCAL_MACHINE\HARDWARE\DEVICEMAP\SERIALCOMM), which fills the port
// choice of the main dialog and picks its default port.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace plat {
class RegistryView;
}

enum class RegistryRoot { LocalMachine };

// A key given by its root and path components, opened one component at a time.
class RegistryKeyPath {
 public:
  static constexpr int kMaxValues = 64;
  static constexpr size_t kMaxNameBytes = 64;    // 63 characters and the terminator
  static constexpr size_t kMaxDataBytes = 2048;

  RegistryKeyPath(const plat::RegistryView& view, RegistryRoot root, std::vector<std::string> components,
                  bool bReadOnly = true);

  bool Open();
  bool IsOpen() const { return m_bOpen; }
  void Close() { m_bOpen = false; }

  // Reads up to kMaxValues values in the key's own order: names, data bytes
  // (a text value holds its terminating zero, a number its 4 little-endian
  // bytes) and data sizes. The list ends at the first value that cannot be
  // read, including one whose name or data exceeds the limits above.
  // Returns the number of values read, or -1 when the key is not open.
  int EnumValues(std::vector<std::string>& names, std::vector<std::vector<uint8_t>>& data,
                 std::vector<uint32_t>& sizes) const;

 private:
  const plat::RegistryView& m_view;
  RegistryRoot m_root;
  std::vector<std::string> m_components;
  bool m_bReadOnly;
  bool m_bOpen = false;
};

namespace trueline {

struct PortTableEntry {
  int32_t nPort = 0;
  bool bFromUsb = false;
};

struct PortTable {
  static constexpr int kMaxPorts = 256;
  std::array<PortTableEntry, kMaxPorts> entries{};
  int nCount = 0;
  int32_t nCurrentPort = 1;  // the default port
};

// The driver entry prefix of the imager's own USB virtual COM port.
inline constexpr const char* kUsbDriverPrefix = "\\Device\\RORADU";

// Empties the table and fills it from the port list in the list's order: every
// value whose data begins with "COM" gives an entry with the number after it;
// the last one whose name begins with the USB prefix (any case) becomes the
// current port. Returns whether any entry was added. The current port number
// is left as it was when no USB port is found.
bool DiscoverPorts(PortTable& table, const plat::RegistryView& view);
bool DiscoverPorts(PortTable& table);  // over the default settings store

}  // namespace trueline
