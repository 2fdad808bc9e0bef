// The TIFF writers: little-endian, one directory at offset 8, one strip at
// offset 208, the two resolutions (and for 8 bits the colour map) after the
// strip, on a 4-byte boundary.
#include <cstring>
#include <memory>
#include <new>

#include "imaging/formats/image_formats.h"
#include "imaging/formats/le_bytes.h"

namespace qmx::imaging {

namespace {

constexpr uint32_t kHeaderAndResolutions = kTiffDataOffset + 16;  // 224
constexpr uint32_t kColourMapBytes = 3 * 256 * 2;                  // 1536
constexpr uint16_t kCompressionNone = 1;
constexpr uint16_t kCompressionPackBits = 32773;

enum FieldType : uint16_t { kShort = 3, kLong = 4, kRational = 5 };

struct Entry {
  uint16_t tag;
  FieldType type;
  uint32_t count;
  uint32_t value;
};

// Header, directory and the zeros up to the strip. A single value of type 3
// sits in the first two bytes of the value field; the colour map's field is
// the 32-bit offset of its 768 values.
template <size_t N>
void WriteHeader(unsigned char* buffer, const Entry (&entries)[N]) {
  std::memset(buffer, 0, kTiffDataOffset);
  buffer[0] = 'I';
  buffer[1] = 'I';
  Put16(buffer + 2, 42);
  Put32(buffer + 4, 8);
  Put16(buffer + 8, N);
  unsigned char* p = buffer + 10;
  for (const Entry& e : entries) {
    Put16(p, e.tag);
    Put16(p + 2, e.type);
    Put32(p + 4, e.count);
    if (e.type == kShort && e.count == 1)
      Put16(p + 8, e.value);
    else
      Put32(p + 8, e.value);
    p += 12;
  }
  // The next directory's offset, 0, is among the zeros already written.
}

// Fill after the strip, then both resolutions; returns their offset R.
uint32_t WriteTail(unsigned char* buffer, uint32_t dataBytes) {
  const uint32_t end = kTiffDataOffset + dataBytes;
  const uint32_t r = static_cast<uint32_t>(RoundUp4(end));
  std::memset(buffer + end, 0, r - end);
  for (uint32_t at : {r, r + 8}) {
    Put32(buffer + at, kTiffResolution);
    Put32(buffer + at + 4, 1);
  }
  return r;
}

void Write1BitHeader(unsigned char* buffer, uint32_t width, uint32_t height, uint32_t dataBytes, uint32_t r,
                     uint16_t compression) {
  const Entry entries[] = {
      {254, kLong, 1, 0},          {256, kLong, 1, width},       {257, kLong, 1, height},
      {258, kShort, 1, 1},         {259, kShort, 1, compression}, {262, kShort, 1, 1},
      {273, kLong, 1, kTiffDataOffset}, {278, kLong, 1, height}, {279, kLong, 1, dataBytes},
      {282, kRational, 1, r},      {283, kRational, 1, r + 8},
  };
  WriteHeader(buffer, entries);
}

// The checks every TIFF writer makes before it touches the buffer.
bool ImageFits(const unsigned char* buffer, uint32_t capacity, uint32_t width, uint32_t height) {
  return buffer != nullptr && width != 0 && height != 0 && uint64_t(width) * height <= capacity;
}

}  // namespace

uint64_t Tiff1BitLength(uint32_t width, uint32_t height) {
  if (width == 0 || height == 0) return 0;
  return RoundUp4(PackedLength(width, height)) + kHeaderAndResolutions;
}

uint64_t Tiff1BitPackBitsWorstLength(uint32_t width, uint32_t height) {
  if (width == 0 || height == 0) return 0;
  return RoundUp4(PackBitsWorstCase(PackedRowBytes(width)) * height) + kHeaderAndResolutions;
}

uint64_t Tiff8BitLength(uint32_t width, uint32_t height) {
  if (width == 0 || height == 0) return 0;
  return RoundUp4(uint64_t(width) * height) + kHeaderAndResolutions + kColourMapBytes;
}

bool WriteTiff1Bit(unsigned char* buffer, uint32_t capacity, uint32_t width, uint32_t height, uint32_t* length) {
  if (!ImageFits(buffer, capacity, width, height) || Tiff1BitLength(width, height) > capacity) return false;
  const uint32_t d = static_cast<uint32_t>(PackedLength(width, height));
  const uint64_t pixels = uint64_t(width) * height;
  PackRows(buffer, width, height, BinarizeThreshold(buffer, static_cast<size_t>(pixels)), buffer);
  std::memmove(buffer + kTiffDataOffset, buffer, d);
  const uint32_t r = WriteTail(buffer, d);
  Write1BitHeader(buffer, width, height, d, r, kCompressionNone);
  *length = r + 16;
  return true;
}

// The rows are binarised and compressed one at a time into a work area, so
// the image stays untouched until the file is known to fit.
bool WriteTiff1BitPackBits(unsigned char* buffer, uint32_t capacity, uint32_t width, uint32_t height,
                           uint32_t* length) {
  if (!ImageFits(buffer, capacity, width, height)) return false;
  const size_t rowBytes = static_cast<size_t>(PackedRowBytes(width));
  const size_t workBytes = static_cast<size_t>(PackBitsWorstCase(rowBytes) * height);
  std::unique_ptr<unsigned char[]> work(new (std::nothrow) unsigned char[workBytes + rowBytes]);
  if (!work) return false;
  unsigned char* row = work.get() + workBytes;

  const uint8_t threshold = BinarizeThreshold(buffer, static_cast<size_t>(uint64_t(width) * height));
  size_t d = 0;
  for (uint32_t y = 0; y < height; ++y) {
    PackRows(buffer + size_t(y) * width, width, 1, threshold, row);
    const size_t n = PackBitsEncodeRow(row, rowBytes, work.get() + d, workBytes - d);
    if (n == SIZE_MAX) return false;  // cannot happen within the worst case; never past the area
    d += n;
  }
  if (RoundUp4(d) + kHeaderAndResolutions > capacity) return false;

  std::memcpy(buffer + kTiffDataOffset, work.get(), d);
  const uint32_t r = WriteTail(buffer, static_cast<uint32_t>(d));
  Write1BitHeader(buffer, width, height, static_cast<uint32_t>(d), r, kCompressionPackBits);
  *length = r + 16;
  return true;
}

bool WriteTiff8Bit(unsigned char* buffer, uint32_t capacity, uint32_t width, uint32_t height, uint32_t* length) {
  if (!ImageFits(buffer, capacity, width, height) || Tiff8BitLength(width, height) > capacity) return false;
  const uint32_t d = width * height;  // fits: below the capacity
  std::memmove(buffer + kTiffDataOffset, buffer, d);
  const uint32_t r = WriteTail(buffer, d);
  const Entry entries[] = {
      {254, kLong, 1, 0},
      {256, kLong, 1, width},
      {257, kLong, 1, height},
      {258, kShort, 1, 8},
      {259, kShort, 1, kCompressionNone},
      {262, kShort, 1, 3},  // palette
      {273, kLong, 1, kTiffDataOffset},
      {277, kShort, 1, 1},
      {278, kLong, 1, height},
      {279, kLong, 1, d},
      {282, kRational, 1, r},
      {283, kRational, 1, r + 8},
      {284, kShort, 1, 1},
      {296, kShort, 1, 2},  // inch
      {317, kShort, 1, 1},
      {320, kShort, 768, r + 16},
  };
  WriteHeader(buffer, entries);
  // Grey colour map: entry i of each of the red, green and blue blocks is i x 256.
  unsigned char* map = buffer + r + 16;
  for (int block = 0; block < 3; ++block)
    for (uint32_t i = 0; i < 256; ++i, map += 2) Put16(map, i * 256);
  *length = r + 16 + kColourMapBytes;
  return true;
}

}  // namespace qmx::imaging
