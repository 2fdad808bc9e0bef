// The firmware file format of this project and the checksums of its download:
// a 64-byte header (magic, kind, engine family, version text, payload length,
// CRC-32) and the payload. docs/wire-protocol.md, section 11, is the format's
// reference. Shared by PortCore (which checks a file before it sends a byte),
// the simulated imager (which checks what it received the same way) and
// mkfirmware (which writes files).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fwfile {

inline constexpr char kMagic[4] = {'Q', 'F', 'W', 0x1A};
inline constexpr uint16_t kFormat = 1;
inline constexpr size_t kHeaderSize = 64;
inline constexpr size_t kFamilySize = 16;   // up to 15 characters and a zero byte
inline constexpr size_t kVersionSize = 24;  // up to 23 characters and a zero byte
inline constexpr uint32_t kMaxPayload = 16u * 1024u * 1024u;
inline constexpr size_t kMaxFileSize = kHeaderSize + kMaxPayload;

enum class Kind : uint32_t { Application = 1, BootCode = 2 };

// Why a file was not taken. Unreadable: the file could not be opened or read,
// or is no regular file. Format: not a firmware file, or one of another kind
// than asked for. Damaged: the header is sound but the CRC-32 does not match.
enum class Check { Ok, Unreadable, Format, Damaged };

struct Header {
  Kind kind = Kind::Application;
  std::string family;   // letters and digits, 1 to 15
  std::string version;  // printable ASCII, 1 to 23
  uint32_t payloadLength = 0;
  uint32_t crc = 0;
};

// A file that passed every check: its header and all of its bytes, header
// included, as they go over the line.
struct Image {
  Header header;
  std::vector<unsigned char> bytes;
};

// Checks the bytes of a whole file. want: the kind the caller is about to
// download. On Ok, header (when given) holds what the file says. why (when
// given) receives a short English reason on failure.
Check checkBytes(const unsigned char* data, size_t size, Kind want, Header* header, std::string* why);

// Checks just the header (the first kHeaderSize bytes, as a receiver sees it
// first): everything but the CRC, which needs the payload. fileSize, when not
// zero, must be the header plus the payload length.
Check checkHeader(const unsigned char* data, size_t size, Kind want, Header* header, std::string* why,
                  size_t fileSize = 0);

// Reads and checks a file. Files larger than kMaxFileSize are refused as Format
// before anything is read.
Check readFile(const std::string& path, Kind want, Image& out, std::string* why);

// Valid family and version texts.
bool validFamily(std::string_view family);
bool validVersion(std::string_view version);

// A whole file for a payload. Empty when the family or version text is not
// valid or the payload is empty or too large.
std::vector<unsigned char> build(Kind kind, std::string_view family, std::string_view version,
                                 const unsigned char* payload, size_t size);

// CRC-32 as zlib and IEEE 802.3 compute it (reflected polynomial 0xEDB88320,
// initial and final value all ones). Pass the previous result to continue.
uint32_t crc32(const unsigned char* data, size_t size, uint32_t previous = 0);
// CRC-16 of XMODEM (polynomial 0x1021, initial value 0, not reflected).
uint16_t crc16Xmodem(const unsigned char* data, size_t size, uint16_t previous = 0);

}  // namespace fwfile
