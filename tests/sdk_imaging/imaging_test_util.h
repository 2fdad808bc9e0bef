// Helpers of the imaging tests: test images, an independent binariser and
// PackBits decoder to hold the writers' output against, little-endian field
// readers, and a small reader of 8-bit BMP files.
#pragma once

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "imaging/image_converter.h"

namespace imgtest {

using Bytes = std::vector<unsigned char>;

// A diagonal gradient with a little noise: compresses like a real scene.
inline Bytes Scene(uint32_t width, uint32_t height, uint32_t seed = 1) {
  Bytes b(size_t(width) * height);
  std::mt19937 rng(seed);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      const int v = int((x * 255u) / (width > 1 ? width - 1 : 1) + (y * 64u) / (height > 1 ? height : 1)) / 2 +
                    int(rng() % 17) - 8 + 40;
      b[size_t(y) * width + x] = static_cast<unsigned char>(v < 0 ? 0 : v > 255 ? 255 : v);
    }
  return b;
}

inline Bytes Noise(uint32_t width, uint32_t height, uint32_t seed = 7) {
  Bytes b(size_t(width) * height);
  std::mt19937 rng(seed);
  for (auto& v : b) v = static_cast<unsigned char>(rng());
  return b;
}

// The rule as stated: threshold (3 x min + 4 x max) / 7, a 1 bit for a pixel
// above it, most significant bit first, each row on a byte boundary.
inline Bytes ReferencePack(const Bytes& pixels, uint32_t width, uint32_t height) {
  unsigned lo = 255, hi = 0;
  for (unsigned char v : pixels) {
    lo = v < lo ? v : lo;
    hi = v > hi ? v : hi;
  }
  const unsigned t = (3 * lo + 4 * hi) / 7;
  const size_t row = (width + 7) / 8;
  Bytes out(row * height, 0);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x)
      if (pixels[size_t(y) * width + x] > t) out[y * row + x / 8] |= static_cast<unsigned char>(0x80 >> (x % 8));
  return out;
}

// Decodes PackBits data that must make exactly rows x rowBytes bytes, no run
// crossing a row's end; empty when it does not.
inline Bytes PackBitsDecode(const unsigned char* p, size_t n, size_t rowBytes, size_t rows) {
  Bytes out;
  size_t i = 0;
  for (size_t r = 0; r < rows; ++r) {
    const size_t end = out.size() + rowBytes;
    while (out.size() < end) {
      if (i >= n) return {};
      const int h = static_cast<signed char>(p[i++]);
      if (h >= 0) {
        if (i + size_t(h) + 1 > n || out.size() + size_t(h) + 1 > end) return {};
        out.insert(out.end(), p + i, p + i + h + 1);
        i += size_t(h) + 1;
      } else if (h == -128) {
        return {};
      } else {
        if (i >= n || out.size() + size_t(1 - h) > end) return {};
        out.insert(out.end(), size_t(1 - h), p[i++]);
      }
    }
  }
  return i == n ? out : Bytes{};
}

inline uint32_t U16(const Bytes& b, size_t at) { return b.at(at) | uint32_t(b.at(at + 1)) << 8; }
inline uint32_t U32(const Bytes& b, size_t at) { return U16(b, at) | U16(b, at + 2) << 16; }

// An 8-bit BMP read the way a viewer reads it: the headers' own offsets and
// sizes, rows bottom first at a stride of the width rounded up to 4.
struct Bmp {
  std::string error;  // empty when read
  int32_t width = 0, height = 0;
  Bytes pixels;        // top row first, no padding
  Bytes palette;       // 4 bytes an entry
};

inline Bmp ReadBmp8(const Bytes& f) {
  Bmp bmp;
  if (f.size() < 54 || f[0] != 'B' || f[1] != 'M') return {"not a BMP"};
  if (U32(f, 2) != f.size()) return {"file size field"};
  const uint32_t offset = U32(f, 10);
  if (U32(f, 14) != 40) return {"info header size"};
  bmp.width = static_cast<int32_t>(U32(f, 18));
  bmp.height = static_cast<int32_t>(U32(f, 22));
  if (U16(f, 26) != 1 || U16(f, 28) != 8 || U32(f, 30) != 0) return {"planes, depth or compression"};
  if (bmp.width <= 0 || bmp.height <= 0) return {"dimensions"};
  const uint32_t colours = U32(f, 46) == 0 ? 256 : U32(f, 46);
  if (colours > 256 || 54 + 4 * colours > offset) return {"palette"};
  bmp.palette.assign(f.begin() + 54, f.begin() + 54 + 4 * colours);
  const size_t stride = (size_t(bmp.width) + 3) / 4 * 4;
  if (U32(f, 34) != stride * bmp.height || offset + stride * bmp.height > f.size()) return {"pixel data size"};
  for (int32_t y = bmp.height - 1; y >= 0; --y) {
    const auto* row = f.data() + offset + size_t(y) * stride;
    bmp.pixels.insert(bmp.pixels.end(), row, row + bmp.width);
  }
  return bmp;
}

// Runs one conversion in a buffer of exactly capacity bytes (so that a write
// past it is caught) holding pixels at its start; the rest of the buffer is
// 0xEE. length is the data handed in and the result out.
struct Run {
  Result_t result;
  uint32_t length;
  Bytes buffer;
};

inline Run Convert(uint32_t format, const Bytes& pixels, uint32_t width, uint32_t height, size_t capacity,
                   uint32_t quality = 0) {
  Run run{RESULT_SUCCESS, static_cast<uint32_t>(pixels.size()), Bytes(capacity, 0xEE)};
  std::memcpy(run.buffer.data(), pixels.data(), pixels.size() < capacity ? pixels.size() : capacity);
  run.result = qmx::ConvertImageInPlace(run.buffer.data(), static_cast<uint32_t>(capacity), &run.length, width,
                                        height, format, quality);
  return run;
}

// The file alone.
inline Bytes File(const Run& run) { return Bytes(run.buffer.begin(), run.buffer.begin() + run.length); }

}  // namespace imgtest
