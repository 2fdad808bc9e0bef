// PackBits, one row at a time. A literal is a header n (0 .. 127) and n + 1
// bytes, a repeat a header -n (-1 .. -127) and the byte for n + 1 copies;
// -128 is never written. Two equal neighbours already open a repeat, repeats
// and literals stop at 128 bytes.
#include <cstring>

#include "imaging/formats/image_formats.h"

namespace qmx::imaging {

namespace {

inline uint64_t Load8(const unsigned char* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// True when one of the 8 bytes of v is 0.
inline bool HasZeroByte(uint64_t v) { return ((v - 0x0101010101010101u) & ~v & 0x8080808080808080u) != 0; }

}  // namespace

// Runs and literals are scanned 8 bytes at a time where whole words settle
// it, byte by byte where they do not; the output is the same either way.
size_t PackBitsEncodeRow(const unsigned char* row, size_t length, unsigned char* out, size_t outCapacity) {
  size_t i = 0, used = 0;
  while (i < length) {
    const unsigned char b = row[i];
    size_t run = 1;
    const uint64_t same = 0x0101010101010101u * b;
    while (i + run + 8 <= length && run + 8 <= 128 && Load8(row + i + run) == same) run += 8;
    while (i + run < length && run < 128 && row[i + run] == b) ++run;
    if (run >= 2) {
      if (outCapacity - used < 2) return SIZE_MAX;
      out[used++] = static_cast<unsigned char>(1 - int(run));  // -(run - 1) as a signed byte
      out[used++] = b;
      i += run;
      continue;
    }
    // A literal runs up to the byte that opens the next repeat.
    const size_t start = i;
    // No byte of 8 equal to the next one: all 8 join the literal.
    while (i + 9 <= length && i - start + 8 <= 128 && !HasZeroByte(Load8(row + i) ^ Load8(row + i + 1))) i += 8;
    while (i < length && i - start < 128 && !(i + 1 < length && row[i + 1] == row[i])) ++i;
    const size_t n = i - start;
    if (outCapacity - used < n + 1) return SIZE_MAX;
    out[used++] = static_cast<unsigned char>(n - 1);
    std::memcpy(out + used, row + start, n);
    used += n;
  }
  return used;
}

}  // namespace qmx::imaging
