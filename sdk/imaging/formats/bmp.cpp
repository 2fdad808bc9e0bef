// The 8-bit BMP writer: 54-byte headers, a 256-entry grey palette, the rows
// at offset 1080, bottom row first, each padded to a multiple of 4 bytes.
#include <algorithm>
#include <cstring>

#include "imaging/formats/image_formats.h"
#include "imaging/formats/le_bytes.h"

namespace qmx::imaging {

namespace {

constexpr uint32_t kPaletteOffset = 54;
constexpr size_t kSwapBlock = 4096;

// Swaps two rows through a block on the stack: nothing to allocate, so
// nothing can fail once the rows begin to move.
void SwapRows(unsigned char* a, unsigned char* b, size_t bytes) {
  unsigned char block[kSwapBlock];
  for (size_t done = 0; done < bytes; done += kSwapBlock) {
    const size_t n = std::min(kSwapBlock, bytes - done);
    std::memcpy(block, a + done, n);
    std::memcpy(a + done, b + done, n);
    std::memcpy(b + done, block, n);
  }
}

}  // namespace

uint64_t Bmp8BitLength(uint32_t width, uint32_t height) {
  if (width == 0 || height == 0) return 0;
  return kBmpDataOffset + RoundUp4(width) * height;
}

bool WriteBmp8Bit(unsigned char* buffer, uint32_t capacity, uint32_t width, uint32_t height, uint32_t* length) {
  if (buffer == nullptr || width == 0 || height == 0) return false;
  // The header holds both dimensions as signed numbers; a height above the
  // signed range would turn the image upside down.
  if (width > INT32_MAX || height > INT32_MAX) return false;
  if (uint64_t(width) * height > capacity || Bmp8BitLength(width, height) > capacity) return false;
  const size_t w = width, h = height;
  const size_t stride = static_cast<size_t>(RoundUp4(width));
  const uint32_t dataBytes = static_cast<uint32_t>(stride * h);

  // Bottom row first: reverse the rows where they are, then spread them to
  // their padded places, the last one first so that none is overwritten
  // before it has moved.
  for (size_t r = 0; r < h / 2; ++r) SwapRows(buffer + r * w, buffer + (h - 1 - r) * w, w);
  unsigned char* data = buffer + kBmpDataOffset;
  if (stride == w) {
    std::memmove(data, buffer, w * h);
  } else {
    for (size_t r = h; r-- > 0;) {
      std::memmove(data + r * stride, buffer + r * w, w);
      std::memset(data + r * stride + w, 0, stride - w);
    }
  }

  unsigned char* p = buffer;
  std::memset(p, 0, kBmpDataOffset);
  p[0] = 'B';
  p[1] = 'M';
  Put32(p + 2, kBmpDataOffset + dataBytes);
  Put32(p + 10, kBmpDataOffset);
  Put32(p + 14, 40);
  Put32(p + 18, width);
  Put32(p + 22, height);
  Put16(p + 26, 1);
  Put16(p + 28, 8);
  Put32(p + 34, dataBytes);
  Put32(p + 38, kBmpResolution);
  Put32(p + 42, kBmpResolution);
  Put32(p + 46, 256);
  Put32(p + 50, 256);
  for (uint32_t i = 0; i < 256; ++i) {
    unsigned char* e = p + kPaletteOffset + 4 * i;
    e[0] = e[1] = e[2] = static_cast<unsigned char>(i);
  }
  *length = kBmpDataOffset + dataBytes;
  return true;
}

}  // namespace qmx::imaging
