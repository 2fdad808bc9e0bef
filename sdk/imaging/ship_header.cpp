// The ship header in front of every image the imager sends.
#include "imaging/ship_header.h"

#include <cstring>

namespace qmx {

bool ParseShipHeader(const unsigned char* h, uint32_t imageBuffer, ShipHeader& out) {
  if (h[0] != 0x16 || h[1] != 0xFE || h[6] != 0x0D ||
      std::memcmp(h + 7, "IMGSHP", 6) != 0 || (h[13] != '2' && h[13] != '3') || h[14] != 'P')
    return false;
  const uint32_t length = uint32_t{h[2]} | uint32_t{h[3]} << 8 | uint32_t{h[4]} << 16 | uint32_t{h[5]} << 24;
  // The length counts the 8-byte descriptor before the pixels.
  if (h[13] == '2' && (length < 8 || uint64_t{length} - 8 > imageBuffer)) return false;
  out.protocol = static_cast<char>(h[13]);
  out.pixelBytes = h[13] == '2' ? length - 8 : 0;
  out.length = length;
  return true;
}

bool ShipHeaderPrefixOk(const unsigned char* h, size_t n) {
  static const unsigned char kFixed[15] = {0x16, 0xFE, 0, 0, 0, 0, 0x0D, 'I', 'M', 'G', 'S', 'H', 'P', 0, 'P'};
  for (size_t i = 0; i < n && i < sizeof kFixed; ++i) {
    if (i >= 2 && i <= 5) continue;  // the length
    if (i == 13) {
      if (h[i] != '2' && h[i] != '3') return false;
    } else if (h[i] != kFixed[i]) {
      return false;
    }
  }
  return true;
}

}  // namespace qmx
