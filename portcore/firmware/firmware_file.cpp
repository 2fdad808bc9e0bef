// The firmware file format: checks, reading, building, and the two checksums.
#include "firmware/firmware_file.h"

#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace fwfile {

namespace {

// Header offsets (docs/wire-protocol.md, section 11).
constexpr size_t kOffFormat = 4, kOffHeaderSize = 6, kOffKind = 8, kOffFamily = 12, kOffVersion = 28,
                 kOffLength = 52, kOffReserved = 56, kOffCrc = 60;

// Fields are stored low byte first and put together byte by byte, so the result depends neither on
// the host's byte order nor on the alignment of p. Bytes 34 12 read as 0x1234.
uint16_t get16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t get32(const unsigned char* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void put16(unsigned char* p, uint16_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}
void put32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// Lets each check refuse in a single return statement. A null why means that the caller wants the
// code alone.
Check fail(Check c, std::string* why, const char* text) {
  if (why) *why = text;
  return c;
}

// A text field: its characters up to the first zero byte, which must come
// before the end, with only zero bytes after it (so that a field cannot carry
// hidden bytes that one reader shows and another ignores).
bool textField(const unsigned char* p, size_t size, std::string& out) {
  size_t n = 0;
  while (n < size && p[n] != 0) ++n;
  // No zero byte in the whole field, so the text has no end. A 16-byte field thus holds at most 15
  // characters.
  if (n == size) return false;
  for (size_t i = n; i < size; ++i)
    if (p[i] != 0) return false;
  // Set only once the whole field has passed, so out is unchanged after a false.
  out.assign(reinterpret_cast<const char*>(p), n);
  return true;
}

// Built on the first call and shared from then on; the language makes the initialization of a
// local static safe between threads.
const std::array<uint32_t, 256>& crc32Table() {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      // The reflected form takes the lowest bit first and shifts right. For i = 128, seven shifts
      // leave 1 and the eighth step gives 0xEDB88320, so t[128] is the polynomial itself.
      for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  return table;
}

const std::array<uint16_t, 256>& crc16Table() {
  static const std::array<uint16_t, 256> table = [] {
    std::array<uint16_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint16_t c = static_cast<uint16_t>(i << 8);
      // Not reflected: the highest bit decides and the shift goes left. For i = 1, seven shifts
      // give 0x8000 and the eighth step gives 0x1021. The cast drops the bit shifted out of the
      // 16.
      for (int k = 0; k < 8; ++k) c = static_cast<uint16_t>(c & 0x8000 ? (c << 1) ^ 0x1021 : c << 1);
      t[i] = c;
    }
    return t;
  }();
  return table;
}

}  // namespace

uint32_t crc32(const unsigned char* data, size_t size, uint32_t previous) {
  const auto& t = crc32Table();
  // Undoes the final inversion of the previous call, so that two calls over two pieces give the
  // same result as one call over both. With previous = 0 this is the starting value of all ones.
  uint32_t c = ~previous;
  for (size_t i = 0; i < size; ++i) c = t[(c ^ data[i]) & 0xFF] ^ (c >> 8);
  return ~c;
}

uint16_t crc16Xmodem(const unsigned char* data, size_t size, uint16_t previous) {
  const auto& t = crc16Table();
  uint16_t c = previous;
  for (size_t i = 0; i < size; ++i) c = static_cast<uint16_t>((c << 8) ^ t[((c >> 8) ^ data[i]) & 0xFF]);
  return c;
}

bool validFamily(std::string_view family) {
  // The size limit leaves room for the zero byte that textField looks for, which is why a text as
  // long as the field is refused.
  if (family.empty() || family.size() >= kFamilySize) return false;
  for (char c : family)
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

// A zero byte is below 0x20 and so refused, which keeps a version from ending early once it is in
// its field. Spaces are allowed.
bool validVersion(std::string_view version) {
  if (version.empty() || version.size() >= kVersionSize) return false;
  for (char c : version)
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) return false;
  return true;
}

Check checkHeader(const unsigned char* data, size_t size, Kind want, Header* header, std::string* why,
                  size_t fileSize) {
  // Must stay first: every later read at a fixed offset relies on 64 bytes being there.
  if (!data || size < kHeaderSize) return fail(Check::Format, why, "shorter than a firmware header");
  if (std::memcmp(data, kMagic, sizeof kMagic) != 0) return fail(Check::Format, why, "not a firmware file");
  if (get16(data + kOffFormat) != kFormat) return fail(Check::Format, why, "unknown format version");
  if (get16(data + kOffHeaderSize) != kHeaderSize) return fail(Check::Format, why, "unknown header size");
  // Kept as a plain number until it is known to be one of the two kinds; only then is it cast to
  // Kind.
  const uint32_t kind = get32(data + kOffKind);
  if (kind != uint32_t(Kind::Application) && kind != uint32_t(Kind::BootCode))
    return fail(Check::Format, why, "unknown kind");
  if (kind != uint32_t(want))
    return fail(Check::Format, why, want == Kind::BootCode ? "an application file, not boot code" : "a boot-code file, not an application");
  Header h;
  h.kind = static_cast<Kind>(kind);
  if (!textField(data + kOffFamily, kFamilySize, h.family) || !validFamily(h.family))
    return fail(Check::Format, why, "engine family is not 1 to 15 capital letters and digits");
  if (!textField(data + kOffVersion, kVersionSize, h.version) || !validVersion(h.version))
    return fail(Check::Format, why, "version text is not 1 to 23 printable characters");
  h.payloadLength = get32(data + kOffLength);
  // This bound also keeps the sum of header and payload length below from overflowing.
  if (h.payloadLength == 0 || h.payloadLength > kMaxPayload)
    return fail(Check::Format, why, "payload length is 0 or above 16 MiB");
  if (get32(data + kOffReserved) != 0) return fail(Check::Format, why, "reserved field is not 0");
  // With a payload length of 1000 the file must have 1064 bytes: 1063 is too short and 1065 has
  // bytes left over. A fileSize of 0 skips the test, for a caller that has only the header.
  if (fileSize != 0 && fileSize != kHeaderSize + h.payloadLength)
    return fail(Check::Format, why, fileSize < kHeaderSize + h.payloadLength ? "file shorter than its payload length"
                                                                             : "bytes after the payload");
  h.crc = get32(data + kOffCrc);
  if (header) *header = std::move(h);
  return Check::Ok;
}

Check checkBytes(const unsigned char* data, size_t size, Kind want, Header* header, std::string* why) {
  Header h;
  // Passing size as the file size makes the header's payload length agree with the buffer, so the
  // CRC below cannot read past its end.
  const Check c = checkHeader(data, size, want, &h, why, size);
  if (c != Check::Ok) return c;
  // The CRC covers the first 60 bytes and then the payload, leaving out its own field at offset
  // 60. build must sum the same bytes in the same order.
  uint32_t crc = fwfile::crc32(data, kOffCrc);
  crc = fwfile::crc32(data + kHeaderSize, h.payloadLength, crc);
  if (crc != h.crc) return fail(Check::Damaged, why, "CRC-32 does not match: the file is damaged");
  if (header) *header = std::move(h);
  return Check::Ok;
}

Check readFile(const std::string& path, Kind want, Image& out, std::string* why) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (ec || !std::filesystem::exists(status)) return fail(Check::Unreadable, why, "file not found");
  // A device or pipe could block the read or never end.
  if (!std::filesystem::is_regular_file(status)) return fail(Check::Unreadable, why, "not a regular file");
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) return fail(Check::Unreadable, why, "file size unknown");
  // Comes before the buffer is allocated, so the memory used is bounded by the largest valid file.
  if (size > kMaxFileSize) return fail(Check::Format, why, "larger than any firmware file");
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(Check::Unreadable, why, "file cannot be opened");
  // One byte more than the size found, so that a file that grew meanwhile is seen.
  std::vector<unsigned char> bytes(static_cast<size_t>(size) + 1);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Reaching the end is the normal case here, since one byte too many was asked for. It sets
  // eofbit and failbit but not badbit, so only bad() is tested.
  if (in.bad()) return fail(Check::Unreadable, why, "file cannot be read");
  // Cut to what was really read. A file that shrank or grew is then held against its own header in
  // checkBytes.
  bytes.resize(static_cast<size_t>(in.gcount()));
  if (bytes.size() > kMaxFileSize) return fail(Check::Format, why, "larger than any firmware file");
  Header h;
  const Check c = checkBytes(bytes.data(), bytes.size(), want, &h, why);
  if (c != Check::Ok) return c;
  out.header = std::move(h);
  out.bytes = std::move(bytes);
  return Check::Ok;
}

std::vector<unsigned char> build(Kind kind, std::string_view family, std::string_view version,
                                 const unsigned char* payload, size_t size) {
  if (!validFamily(family) || !validVersion(version) || size == 0 || size > kMaxPayload || !payload) return {};
  // The zero fill supplies the end of both text fields, their padding and the reserved field, none
  // of which is written below.
  std::vector<unsigned char> f(kHeaderSize + size, 0);
  std::memcpy(f.data(), kMagic, sizeof kMagic);
  put16(f.data() + kOffFormat, kFormat);
  put16(f.data() + kOffHeaderSize, static_cast<uint16_t>(kHeaderSize));
  put32(f.data() + kOffKind, static_cast<uint32_t>(kind));
  std::memcpy(f.data() + kOffFamily, family.data(), family.size());
  std::memcpy(f.data() + kOffVersion, version.data(), version.size());
  put32(f.data() + kOffLength, static_cast<uint32_t>(size));
  std::memcpy(f.data() + kHeaderSize, payload, size);
  // Computed after all the other header fields are in place, since it covers them; a field changed
  // later would make checkBytes answer Damaged.
  uint32_t crc = fwfile::crc32(f.data(), kOffCrc);
  crc = fwfile::crc32(payload, size, crc);
  put32(f.data() + kOffCrc, crc);
  return f;
}

}  // namespace fwfile
