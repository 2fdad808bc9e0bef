// One fuzz input for the image converter: a request (format, dimensions,
// capacity, data handed, JPEG quality) and the pixels. Shared by the fuzz
// target and the test that replays its seeds and findings.
//
//   byte 0     format: the low 3 bits (7 stands for any number above 6)
//   byte 1     flags: 1 width 0, 2 height 0, 4 a huge width, 8 less data handed
//              than the image, 16 capacity below the image
//   bytes 2-3  width - 1, modulo 2048 (little-endian)
//   bytes 4-5  height - 1, modulo 512; fewer rows when the image would pass
//              32768 pixels, so that every input runs fast
//   byte 6     capacity: 0 the worst-case bound, 1 .. 127 that much below it,
//              128 .. 255 that much above it
//   byte 7     JPEG quality
//   the rest   pixels, repeated to fill the image (all 0 when there are none)
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "imaging/formats/image_formats.h"
#include "imaging/image_converter.h"

namespace qmx::fuzz {

using Bytes = std::vector<unsigned char>;

inline constexpr uint32_t kMaxPixels = 32768;

// The value of StripByteCounts, the ninth directory entry of a 1-bit TIFF.
inline constexpr size_t kStripBytes = 10 + 8 * 12 + 8;

inline uint32_t Le16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
inline uint32_t Le32(const unsigned char* p) { return Le16(p) | Le16(p + 2) << 16; }

// The rule written out plainly, to hold the writers against.
inline Bytes PlainPack(const Bytes& pixels, uint32_t width, uint32_t height) {
  unsigned lo = 255, hi = 0;
  for (unsigned char v : pixels) lo = std::min<unsigned>(lo, v), hi = std::max<unsigned>(hi, v);
  const unsigned t = (3 * lo + 4 * hi) / 7;
  const size_t row = (size_t(width) + 7) / 8;
  Bytes out(row * height, 0);
  for (size_t y = 0; y < height; ++y)
    for (size_t x = 0; x < width; ++x)
      if (pixels[y * width + x] > t) out[y * row + x / 8] |= static_cast<unsigned char>(0x80 >> (x % 8));
  return out;
}

// PackBits back to rows; false when the data is not exactly rows x rowBytes
// bytes with no run across a row's end, or uses the header -128.
inline bool Unpack(const unsigned char* p, size_t n, size_t rowBytes, size_t rows, Bytes& out) {
  size_t i = 0;
  for (size_t r = 0; r < rows; ++r) {
    const size_t end = out.size() + rowBytes;
    while (out.size() < end) {
      if (i >= n) return false;
      const int h = static_cast<signed char>(p[i++]);
      if (h == -128) return false;
      const size_t count = h >= 0 ? size_t(h) + 1 : size_t(1 - h);
      if (out.size() + count > end || (h >= 0 ? i + count > n : i >= n)) return false;
      if (h >= 0) {
        out.insert(out.end(), p + i, p + i + count);
        i += count;
      } else {
        out.insert(out.end(), count, p[i++]);
      }
    }
  }
  return i == n;
}

// True when the converter kept every rule for this input.
inline bool RunImagingInput(const uint8_t* data, size_t size) {
  if (size < 8) return true;
  const uint32_t format = (data[0] & 7) == 7 ? 7u + data[0] : data[0] & 7u;
  const uint8_t flags = data[1];
  uint32_t width = 1 + Le16(data + 2) % 2048, height = 1 + Le16(data + 4) % 512;
  height = std::min(height, std::max(1u, kMaxPixels / width));
  if (flags & 1) width = 0;
  if (flags & 2) height = 0;
  if (flags & 4) width = flags & 32 ? 0x80000001u : 65536;  // products past 32 bits
  const uint64_t pixels = uint64_t(width) * height;
  const bool real = pixels != 0 && pixels <= kMaxPixels;

  // The image and the buffer, exactly capacity bytes long so that a write past it is caught.
  Bytes image(real ? size_t(pixels) : 64, 0);
  const uint8_t* source = data + 8;
  const size_t sourceBytes = size - 8;
  for (size_t i = 0; i < image.size() && sourceBytes != 0; ++i) image[i] = source[i % sourceBytes];
  const uint64_t bound = real ? ConvertedCapacityBound(format, width, height) : 64;
  uint64_t capacity = data[6] < 128 ? (bound > data[6] ? bound - data[6] : 1) : bound + (data[6] - 127);
  if (flags & 16) capacity = image.size() - 1;
  capacity = std::max<uint64_t>(capacity, 1);
  Bytes buffer(static_cast<size_t>(capacity), 0xA5);
  std::memcpy(buffer.data(), image.data(), std::min(image.size(), buffer.size()));
  const Bytes before = buffer;
  const uint32_t handed = flags & 8 ? static_cast<uint32_t>(image.size() - 1) : static_cast<uint32_t>(image.size());

  uint32_t length = handed;
  const Result_t r = ConvertImageInPlace(buffer.data(), static_cast<uint32_t>(capacity), &length, width, height,
                                         format, data[7]);
  if (r != RESULT_SUCCESS) {
    // Room for the worst case never fails.
    if (real && handed >= pixels && capacity >= bound && format <= kLastImageFormat) return false;
    return r == RESULT_COMPRESS_FAILED && buffer == before && length == handed;
  }
  if (format == FORMAT_RAW_8BIT || format > kLastImageFormat) return buffer == before && length == handed;

  // Success: a request that could not be met must have failed.
  if (!real || handed < pixels || capacity < pixels || length > capacity) return false;
  const Bytes packed = format <= FORMAT_TIFF_1BIT_PACKBITS ? PlainPack(image, width, height) : Bytes{};
  const size_t rowBytes = (size_t(width) + 7) / 8;
  switch (format) {
    case FORMAT_PACKED_1BIT:
      return length == packed.size() && std::equal(packed.begin(), packed.end(), buffer.begin());
    case FORMAT_TIFF_1BIT:
      return length == imaging::Tiff1BitLength(width, height) && Le32(buffer.data() + kStripBytes) == packed.size() &&
             std::equal(packed.begin(), packed.end(), buffer.begin() + 208);
    case FORMAT_TIFF_1BIT_PACKBITS: {
      const uint32_t d = Le32(buffer.data() + kStripBytes);
      Bytes rows;
      return length == imaging::RoundUp4(208 + uint64_t(d)) + 16 &&
             length <= imaging::Tiff1BitPackBitsWorstLength(width, height) &&
             Unpack(buffer.data() + 208, d, rowBytes, height, rows) && rows == packed;
    }
    case FORMAT_TIFF_8BIT:
      return length == imaging::Tiff8BitLength(width, height) &&
             std::equal(image.begin(), image.end(), buffer.begin() + 208);
    case FORMAT_JPEG:
      return length >= 4 && buffer[0] == 0xFF && buffer[1] == 0xD8 && buffer[length - 2] == 0xFF &&
             buffer[length - 1] == 0xD9;
    case FORMAT_BMP_8BIT: {
      if (length != imaging::Bmp8BitLength(width, height)) return false;
      const size_t stride = (size_t(width) + 3) / 4 * 4;
      for (size_t y = 0; y < height; ++y) {
        const unsigned char* row = buffer.data() + 1080 + (height - 1 - y) * stride;
        if (!std::equal(row, row + width, image.begin() + std::ptrdiff_t(y * width))) return false;
        if (std::any_of(row + width, row + stride, [](unsigned char b) { return b != 0; })) return false;
      }
      return true;
    }
  }
  return false;
}

}  // namespace qmx::fuzz
