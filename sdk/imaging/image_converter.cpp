// ImageConverter: the checks every conversion makes, and the dispatch to the
// writers of formats/ and to the communication component's JPEG.
#include "imaging/image_converter.h"

#include <algorithm>

#include "frame/frame.h"
#include "imaging/formats/image_formats.h"

namespace qmx {

namespace {

// Must come first in both checked entry points: ImageInBuffer reads the length and both dimensions
// with no check of its own.
bool PointersUsable(const unsigned char* buffer, const uint32_t* resultLength, const uint32_t* dimensions) {
  return IsReadable(buffer) && IsReadable(resultLength) && IsReadable(dimensions);
}

// The image against the data handed and the capacity, counted in 64 bits.
bool ImageInBuffer(uint32_t capacity, const uint32_t* resultLength, const uint32_t* dimensions) {
  // Widening before the product matters: 65536 x 65536 would wrap to 0 in 32 bits, while here it
  // is 2^32 and fails against either 32-bit limit.
  const uint64_t pixels = uint64_t(dimensions[0]) * dimensions[1];
  return pixels != 0 && pixels <= *resultLength && pixels <= capacity;
}

}  // namespace

// resultLength works both ways: on entry the bytes of raw image data held, on success the length
// of the file made. On failure it keeps its entry value.
Result_t ImageConverter::ConvertImage(uint32_t format, unsigned char* buffer, uint32_t capacity,
                                      uint32_t* resultLength, const uint32_t* dimensions) {
  if (!PointersUsable(buffer, resultLength, dimensions)) return RESULT_INVALID_PARAMETER;
  // Decided before the size check, so a raw or out-of-range format succeeds even with a zero
  // dimension, leaving buffer and length as they were.
  if (format > kLastImageFormat || format == FORMAT_RAW_8BIT) return RESULT_SUCCESS;
  if (!ImageInBuffer(capacity, resultLength, dimensions)) return RESULT_COMPRESS_FAILED;
  const uint32_t width = dimensions[0], height = dimensions[1];
  uint32_t length = 0;
  bool ok = false;
  switch (format) {
    case FORMAT_PACKED_1BIT:
      ok = imaging::WritePacked1Bit(buffer, capacity, width, height, &length);
      break;
    case FORMAT_TIFF_1BIT:
      ok = imaging::WriteTiff1Bit(buffer, capacity, width, height, &length);
      break;
    case FORMAT_TIFF_1BIT_PACKBITS:
      ok = imaging::WriteTiff1BitPackBits(buffer, capacity, width, height, &length);
      break;
    case FORMAT_TIFF_8BIT:
      ok = imaging::WriteTiff8Bit(buffer, capacity, width, height, &length);
      break;
    case FORMAT_JPEG: {
      CJpegInterface jpeg;
      // JpegCompressData reports success as 0, the writers as true, hence the comparison.
      ok = jpeg.JpegCompressData(buffer, capacity, &length, width, height, m_jpegQuality, m_jpegMethod) == 0;
      break;
    }
    case FORMAT_BMP_8BIT:
      ok = imaging::WriteBmp8Bit(buffer, capacity, width, height, &length);
      break;
    default:
      break;
  }
  if (!ok) return RESULT_COMPRESS_FAILED;
  *resultLength = length;
  return RESULT_SUCCESS;
}

// Takes no capacity, so the caller must ensure that width x height bytes are there. A 10 x 3 image
// packs to 2 bytes a row and returns 6. In a uniform image the threshold equals the pixel value,
// no pixel exceeds it and every bit is 0.
uint32_t BinarizeImage(unsigned char* buffer, uint32_t width, uint32_t height) {
  if (buffer == nullptr || width == 0 || height == 0) return 0;
  const uint64_t pixels = uint64_t(width) * height;
  imaging::PackRows(buffer, width, height, imaging::BinarizeThreshold(buffer, static_cast<size_t>(pixels)),
                    buffer);
  return static_cast<uint32_t>(imaging::PackedLength(width, height));
}

Result_t BinarizeImageChecked(unsigned char* buffer, uint32_t capacity, uint32_t* resultLength,
                              const uint32_t* dimensions) {
  if (!PointersUsable(buffer, resultLength, dimensions)) return RESULT_INVALID_PARAMETER;
  if (!ImageInBuffer(capacity, resultLength, dimensions)) return RESULT_COMPRESS_FAILED;
  *resultLength = BinarizeImage(buffer, dimensions[0], dimensions[1]);
  return RESULT_SUCCESS;
}

// length must already hold the raw byte count, at least width x height, or a real conversion
// fails. The quality matters for FORMAT_JPEG alone.
Result_t ConvertImageInPlace(unsigned char* buffer, uint32_t capacity, uint32_t* length, uint32_t width,
                             uint32_t height, uint32_t format, uint32_t jpegQuality) {
  ImageConverter converter;
  converter.m_jpegQuality = jpegQuality;
  const uint32_t dimensions[2] = {width, height};
  return converter.ConvertImage(format, buffer, capacity, length, dimensions);
}

uint64_t ConvertedCapacityBound(uint32_t format, uint32_t width, uint32_t height) {
  if (width == 0 || height == 0) return 0;
  const uint64_t pixels = uint64_t(width) * height;
  // Stands for raw, packed and unknown formats; packed rows never outgrow their pixels.
  uint64_t file = pixels;
  switch (format) {
    case FORMAT_TIFF_1BIT:
      file = imaging::Tiff1BitLength(width, height);
      break;
    case FORMAT_TIFF_1BIT_PACKBITS:
      file = imaging::Tiff1BitPackBitsWorstLength(width, height);
      break;
    case FORMAT_TIFF_8BIT:
      file = imaging::Tiff8BitLength(width, height);
      break;
    case FORMAT_JPEG:
      // libjpeg-turbo's worst case for one grey component: two bytes per
      // pixel of the image padded to whole 8 x 8 blocks, and the headers.
      file = 2 * ((uint64_t(width) + 7) / 8 * 8) * ((uint64_t(height) + 7) / 8 * 8) + 2048;
      break;
    case FORMAT_BMP_8BIT:
      file = imaging::Bmp8BitLength(width, height);
      break;
    default:
      break;
  }
  // The buffer holds the raw image before the file, so the larger counts: as 1-bit TIFF, 8 x 8
  // needs 232 bytes for the file, but 100 x 100 needs 10000 for its pixels against 1524.
  return std::max(pixels, file);
}

}  // namespace qmx
