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
  const bool announced = h[13] == '2' || length != 0;
  if (announced && (length < 8 || uint64_t{length} - 8 > imageBuffer)) return false;
  out.protocol = static_cast<char>(h[13]);
  out.pixelBytes = h[13] == '2' ? length - 8 : 0;
  return true;
}

}  // namespace qmx
