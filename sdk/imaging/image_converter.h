// Conversion of an image in the application's buffer into the output format
// of its image record (dwFormat): packed 1-bit, raw 8-bit, TIFF, JPEG or BMP.
// Internal to the SDK; the image acquisition, the tests and the benchmarks
// call it. docs/imaging.md describes the formats and what each value does.
//
// The buffer holds, on entry, the image as the imager sent it: width x height
// grey bytes, rows top to bottom, no padding. On success it holds the whole
// file, ready to be written to disk, and the length says how long it is.
// Nothing but the buffer's own bytes is used: no second image-sized buffer,
// except for PackBits (a work area for the compressed rows) and JPEG (the
// stream is made apart and copied back).
//
// Before a conversion touches the buffer it checks that neither dimension is
// 0, that width x height bytes (counted in 64 bits) are no more than the data
// it was handed and the capacity, and that the file fits the capacity. When a
// check fails, or a work area cannot be had, it gives RESULT_COMPRESS_FAILED
// and the buffer and the length are as they were. There is no partial result.
#pragma once

#include <cstdint>

#include "qmxImager.h"
#include "qmxImgrSdk.h"

namespace qmx {

// The numbers of ImageData_t.dwFormat, the public enumeration's.
using ImageFormat = ::ImageFormat_t;
using ::FORMAT_PACKED_1BIT;
using ::FORMAT_RAW_8BIT;
using ::FORMAT_TIFF_1BIT;
using ::FORMAT_TIFF_1BIT_PACKBITS;
using ::FORMAT_TIFF_8BIT;
using ::FORMAT_JPEG;
using ::FORMAT_BMP_8BIT;
inline constexpr uint32_t kLastImageFormat = ::FORMAT_BMP_8BIT;

// One conversion's settings. m_jpegQuality is the record's dwQuality, used by
// FORMAT_JPEG only; m_jpegMethod stays JPEG_METHOD_BASELINE.
class ImageConverter {
 public:
  // format: one of ImageFormat; a number above 6 changes nothing and gives 0,
  // FORMAT_RAW_8BIT as well. buffer: the image, then the file. capacity: the
  // buffer's size in bytes. resultLength: on entry the bytes of image data in
  // the buffer (the record's dwImageSize), on success the file's length.
  // dimensions: width, then height.
  // Returns RESULT_SUCCESS; RESULT_INVALID_PARAMETER when buffer, resultLength
  // or dimensions is null or unreadable (nothing changed); RESULT_COMPRESS_FAILED
  // when a check above fails or the writer fails (nothing changed).
  Result_t ConvertImage(uint32_t format, unsigned char* buffer, uint32_t capacity, uint32_t* resultLength,
                        const uint32_t* dimensions);

  uint32_t m_jpegQuality = 0;
  _tagJPEG_METHOD m_jpegMethod = JPEG_METHOD_BASELINE;
};

// Binarises width x height pixels at the start of buffer in place and returns
// the bytes of packed data, height x ceil(width / 8); 0 when a dimension is 0.
// The caller guarantees the pixels are there; the checked form is below.
uint32_t BinarizeImage(unsigned char* buffer, uint32_t width, uint32_t height);

// FORMAT_PACKED_1BIT for the image result: the pointer checks and the size
// checks of ConvertImage, then BinarizeImage; the packed length replaces
// *resultLength.
Result_t BinarizeImageChecked(unsigned char* buffer, uint32_t capacity, uint32_t* resultLength,
                              const uint32_t* dimensions);

// The converter for callers that know the image: converts width x height
// pixels at the start of buffer to format. *length is in and out as with
// ConvertImage. jpegQuality as dwQuality (0 = the default).
Result_t ConvertImageInPlace(unsigned char* buffer, uint32_t capacity, uint32_t* length, uint32_t width,
                             uint32_t height, uint32_t format, uint32_t jpegQuality = 0);

// A capacity with which a conversion of width x height to format never fails
// for want of room: at least the image itself, and the file's length (the
// worst case for PackBits and for JPEG). 0 when a dimension is 0.
uint64_t ConvertedCapacityBound(uint32_t format, uint32_t width, uint32_t height);

}  // namespace qmx
