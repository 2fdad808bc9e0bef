// The image file writers: packed 1-bit rows, PackBits, TIFF (1-bit, 1-bit
// PackBits, 8-bit palette) and 8-bit BMP, each working in place in the
// caller's buffer. docs/imaging.md shows the file layouts.
//
// Every writer takes the buffer holding width x height 8-bit pixels (rows top
// to bottom, no padding) at its start and the buffer's capacity. It checks
// first that the dimensions are not 0, that the image lies inside the capacity
// and that the file it makes fits; a writer that returns false has not touched
// the buffer. On success it returns true and the file's length.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qmx::imaging {

inline constexpr uint32_t kTiffDataOffset = 208;
inline constexpr uint32_t kTiffResolution = 120;  // dots per inch in both directions
inline constexpr uint32_t kBmpDataOffset = 1080;
inline constexpr uint32_t kBmpResolution = 4724;  // pixels per metre (120 dpi)

// Bytes of one packed 1-bit row: ceil(width / 8).
constexpr uint64_t PackedRowBytes(uint32_t width) { return (uint64_t(width) + 7) / 8; }
constexpr uint64_t RoundUp4(uint64_t n) { return (n + 3) & ~uint64_t(3); }

// The binarising threshold of an image: (3 x darkest + 4 x brightest) / 7.
uint8_t BinarizeThreshold(const unsigned char* pixels, size_t count);

// Packs each row into PackedRowBytes(width) bytes, most significant bit first,
// 1 for a pixel brighter than threshold; the unused low bits of a row's last
// byte are 0. out may be pixels itself (the packed rows then replace the image
// from its start) or a separate area.
void PackRows(const unsigned char* pixels, uint32_t width, uint32_t height, uint8_t threshold, unsigned char* out);

// PackBits of one row of length bytes into out, which has room for
// outCapacity bytes. Returns the encoded length, or SIZE_MAX when it would not
// fit (out then holds a partial row).
size_t PackBitsEncodeRow(const unsigned char* row, size_t length, unsigned char* out, size_t outCapacity);

// The most bytes PackBitsEncodeRow can make of a row of length bytes. Two equal
// bytes form a repeat, so alternating single bytes and pairs cost 4 bytes for 3.
constexpr uint64_t PackBitsWorstCase(uint64_t length) { return length + (length + 2) / 3; }

// The length of each file for width x height; 0 when a dimension is 0. For
// PackBits the worst case (the true length is known only after compressing).
uint64_t PackedLength(uint32_t width, uint32_t height);
uint64_t Tiff1BitLength(uint32_t width, uint32_t height);
uint64_t Tiff1BitPackBitsWorstLength(uint32_t width, uint32_t height);
uint64_t Tiff8BitLength(uint32_t width, uint32_t height);
uint64_t Bmp8BitLength(uint32_t width, uint32_t height);

bool WritePacked1Bit(unsigned char* buffer, uint32_t capacity, uint32_t width, uint32_t height, uint32_t* length);
bool WriteTiff1Bit(unsigned char* buffer, uint32_t capacity, uint32_t width, uint32_t height, uint32_t* length);
// Also false when the work area for the compressed rows cannot be had.
bool WriteTiff1BitPackBits(unsigned char* buffer, uint32_t capacity, uint32_t width, uint32_t height,
                           uint32_t* length);
bool WriteTiff8Bit(unsigned char* buffer, uint32_t capacity, uint32_t width, uint32_t height, uint32_t* length);
bool WriteBmp8Bit(unsigned char* buffer, uint32_t capacity, uint32_t width, uint32_t height, uint32_t* length);

}  // namespace qmx::imaging
