// Binarising: the threshold between the darkest and the brightest pixel, and
// the packing of 8-bit rows into 1-bit rows, most significant bit first.
#include <array>
#include <cstring>

#include "imaging/formats/image_formats.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define QMX_PACK_AVX2 1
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

#if defined(QMX_PACK_AVX2)
// 64 pixels a step where the processor has AVX2: the bytes of each group of
// 8 reversed first, so that the comparison mask is the packed bytes as they
// stand. Returns the pixels done.
__attribute__((target("avx2"))) uint32_t PackRowAvx2(const unsigned char* src, uint32_t width, uint8_t threshold,
                                                      unsigned char* dst) {
  const __m256i reverse = _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8,  //
                                           7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
  const __m256i flip = _mm256_set1_epi8(static_cast<char>(0x80));
  const __m256i t = _mm256_set1_epi8(static_cast<char>(threshold ^ 0x80));
  uint32_t x = 0;
  for (; x + 64 <= width; x += 64) {
    const auto* p = reinterpret_cast<const __m256i*>(src + x);
    const __m256i v0 = _mm256_xor_si256(_mm256_shuffle_epi8(_mm256_loadu_si256(p), reverse), flip);
    const __m256i v1 = _mm256_xor_si256(_mm256_shuffle_epi8(_mm256_loadu_si256(p + 1), reverse), flip);
    const uint64_t mask = uint64_t(static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpgt_epi8(v0, t)))) |
                          uint64_t(static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpgt_epi8(v1, t)))) << 32;
    std::memcpy(dst + x / 8, &mask, 8);
  }
  return x;
}

bool HasAvx2() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return has;
}
#endif

}  // namespace

uint8_t BinarizeThreshold(const unsigned char* pixels, size_t count) {
  unsigned smallest = 255, largest = 0;
  size_t i = 0;
#if defined(__SSE2__)
  if (count >= 64) {
    // Four independent lanes, so that the loads do not wait on each other.
    __m128i lo0 = _mm_set1_epi8(static_cast<char>(0xFF)), lo1 = lo0, lo2 = lo0, lo3 = lo0;
    __m128i hi0 = _mm_setzero_si128(), hi1 = hi0, hi2 = hi0, hi3 = hi0;
    for (; i + 64 <= count; i += 64) {
      const auto* p = reinterpret_cast<const __m128i*>(pixels + i);
      const __m128i v0 = _mm_loadu_si128(p), v1 = _mm_loadu_si128(p + 1);
      const __m128i v2 = _mm_loadu_si128(p + 2), v3 = _mm_loadu_si128(p + 3);
      lo0 = _mm_min_epu8(lo0, v0);
      lo1 = _mm_min_epu8(lo1, v1);
      lo2 = _mm_min_epu8(lo2, v2);
      lo3 = _mm_min_epu8(lo3, v3);
      hi0 = _mm_max_epu8(hi0, v0);
      hi1 = _mm_max_epu8(hi1, v1);
      hi2 = _mm_max_epu8(hi2, v2);
      hi3 = _mm_max_epu8(hi3, v3);
    }
    const __m128i l = _mm_min_epu8(_mm_min_epu8(lo0, lo1), _mm_min_epu8(lo2, lo3));
    const __m128i h = _mm_max_epu8(_mm_max_epu8(hi0, hi1), _mm_max_epu8(hi2, hi3));
    alignas(16) unsigned char lb[16], hb[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(lb), l);
    _mm_store_si128(reinterpret_cast<__m128i*>(hb), h);
    for (int k = 0; k < 16; ++k) {
      if (lb[k] < smallest) smallest = lb[k];
      if (hb[k] > largest) largest = hb[k];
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
#if defined(QMX_PACK_AVX2)
  const bool avx2 = HasAvx2();
#endif
  for (uint32_t r = 0; r < height; ++r) {
    const unsigned char* src = pixels + size_t(r) * width;
    unsigned char* dst = out + size_t(r) * rowBytes;
    uint32_t x = 0;
#if defined(QMX_PACK_AVX2)
    if (avx2) x = PackRowAvx2(src, width, threshold, dst);
#endif
#if defined(__SSE2__)
    for (; x + 64 <= width; x += 64) {
      const auto* p = reinterpret_cast<const __m128i*>(src + x);
      const __m128i v0 = _mm_xor_si128(_mm_loadu_si128(p), flip);
      const __m128i v1 = _mm_xor_si128(_mm_loadu_si128(p + 1), flip);
      const __m128i v2 = _mm_xor_si128(_mm_loadu_si128(p + 2), flip);
      const __m128i v3 = _mm_xor_si128(_mm_loadu_si128(p + 3), flip);
      uint64_t mask = uint64_t(static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpgt_epi8(v0, t)))) |
                      uint64_t(static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpgt_epi8(v1, t)))) << 16 |
                      uint64_t(static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpgt_epi8(v2, t)))) << 32 |
                      uint64_t(static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpgt_epi8(v3, t)))) << 48;
      // Pixel k of each group of 8 from bit k to bit 7 - k of its byte; the
      // groups' bytes in order (the vector path runs on little-endian x86 only).
      mask = ((mask >> 1) & 0x5555555555555555u) | ((mask & 0x5555555555555555u) << 1);
      mask = ((mask >> 2) & 0x3333333333333333u) | ((mask & 0x3333333333333333u) << 2);
      mask = ((mask >> 4) & 0x0F0F0F0F0F0F0F0Fu) | ((mask & 0x0F0F0F0F0F0F0F0Fu) << 4);
      std::memcpy(dst + x / 8, &mask, 8);
    }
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
