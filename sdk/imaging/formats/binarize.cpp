// Binarising: the threshold between the darkest and the brightest pixel, and
// the packing of 8-bit rows into 1-bit rows, most significant bit first.
#include <array>
#include <cstring>

#include "imaging/formats/image_formats.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qmx::imaging {

namespace {

// bit i of the index becomes bit 7 - i: a comparison mask (pixel 0 in bit 0)
// turned into a packed byte (pixel 0 in bit 7).
constexpr std::array<uint8_t, 256> kReversed = [] {
  std::array<uint8_t, 256> t{};
  for (int v = 0; v < 256; ++v) {
    int r = 0;
    for (int b = 0; b < 8; ++b)
      if (v & (1 << b)) r |= 0x80 >> b;
    t[static_cast<size_t>(v)] = static_cast<uint8_t>(r);
  }
  return t;
}();

}  // namespace

uint8_t BinarizeThreshold(const unsigned char* pixels, size_t count) {
  unsigned smallest = 255, largest = 0;
  size_t i = 0;
#if defined(__SSE2__)
  if (count >= 16) {
    __m128i lo = _mm_set1_epi8(static_cast<char>(0xFF));
    __m128i hi = _mm_setzero_si128();
    for (; i + 16 <= count; i += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + i));
      lo = _mm_min_epu8(lo, v);
      hi = _mm_max_epu8(hi, v);
    }
    alignas(16) unsigned char l[16], h[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(l), lo);
    _mm_store_si128(reinterpret_cast<__m128i*>(h), hi);
    for (int k = 0; k < 16; ++k) {
      if (l[k] < smallest) smallest = l[k];
      if (h[k] > largest) largest = h[k];
    }
  }
#endif
  for (; i < count; ++i) {
    if (pixels[i] < smallest) smallest = pixels[i];
    if (pixels[i] > largest) largest = pixels[i];
  }
  return static_cast<uint8_t>((3 * smallest + 4 * largest) / 7);
}

// In place the packed bytes of a row land at or before the pixels they come
// from, and each group of pixels is read before its byte is stored, so no
// pixel is overwritten before it is read.
void PackRows(const unsigned char* pixels, uint32_t width, uint32_t height, uint8_t threshold, unsigned char* out) {
  const size_t rowBytes = static_cast<size_t>(PackedRowBytes(width));
#if defined(__SSE2__)
  // Unsigned p > t as a signed comparison of both with the top bit flipped.
  const __m128i flip = _mm_set1_epi8(static_cast<char>(0x80));
  const __m128i t = _mm_set1_epi8(static_cast<char>(threshold ^ 0x80));
#endif
  for (uint32_t r = 0; r < height; ++r) {
    const unsigned char* src = pixels + size_t(r) * width;
    unsigned char* dst = out + size_t(r) * rowBytes;
    uint32_t x = 0;
#if defined(__SSE2__)
    for (; x + 16 <= width; x += 16) {
      const __m128i v = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x)), flip);
      const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpgt_epi8(v, t)));
      dst[x / 8] = kReversed[mask & 0xFF];
      dst[x / 8 + 1] = kReversed[mask >> 8];
    }
#endif
    unsigned acc = 0;
    int bits = 0;
    for (; x < width; ++x) {
      acc = (acc << 1) | (src[x] > threshold ? 1u : 0u);
      if (++bits == 8) {
        dst[x / 8] = static_cast<unsigned char>(acc);
        acc = 0;
        bits = 0;
      }
    }
    if (bits != 0) dst[rowBytes - 1] = static_cast<unsigned char>(acc << (8 - bits));
  }
}

uint64_t PackedLength(uint32_t width, uint32_t height) { return PackedRowBytes(width) * height; }

bool WritePacked1Bit(unsigned char* buffer, uint32_t capacity, uint32_t width, uint32_t height, uint32_t* length) {
  if (buffer == nullptr || width == 0 || height == 0) return false;
  const uint64_t pixels = uint64_t(width) * height;
  if (pixels > capacity) return false;
  const uint8_t threshold = BinarizeThreshold(buffer, static_cast<size_t>(pixels));
  PackRows(buffer, width, height, threshold, buffer);
  *length = static_cast<uint32_t>(PackedLength(width, height));
  return true;
}

}  // namespace qmx::imaging
