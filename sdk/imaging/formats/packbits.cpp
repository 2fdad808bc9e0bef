// PackBits, one row at a time. A literal is a header n (0 .. 127) and n + 1
// bytes, a repeat a header -n (-1 .. -127) and the byte for n + 1 copies;
// -128 is never written. Two equal neighbours already open a repeat, repeats
// and literals stop at 128 bytes.
#include <cstring>

#include "imaging/formats/image_formats.h"

namespace qmx::imaging {

size_t PackBitsEncodeRow(const unsigned char* row, size_t length, unsigned char* out, size_t outCapacity) {
  size_t i = 0, used = 0;
  while (i < length) {
    const unsigned char b = row[i];
    size_t run = 1;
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
