// The ship header in front of every image the imager sends. Works on the
// bytes alone, so that it is tested and fuzzed without a line.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qmx {

// What a ship header says: the protocol ('2' raw, '3' blocks) and, for a raw
// transfer, the pixel bytes that follow the descriptor.
struct ShipHeader {
  char protocol = 0;
  uint32_t pixelBytes = 0;
  uint32_t length = 0;  // the length field as sent
};
inline constexpr size_t kShipHeaderLength = 15;
// Checks the 15 bytes as laid out: SYN 0xFE length CR "IMGSHP" protocol 'P'.
// For protocol '2' (raw) a length below 8 (the descriptor) or one whose pixels
// would not fit imageBuffer bytes is not valid; protocol '3' (blocks) takes any
// length, the blocks carry their own.
bool ParseShipHeader(const unsigned char* h, uint32_t imageBuffer, ShipHeader& out);
// The first n bytes can still begin a valid header: a reply that cannot (a
// refusal, "IMGSHP<NAK>.") ends the wait for it at once.
bool ShipHeaderPrefixOk(const unsigned char* h, size_t n);

}  // namespace qmx
