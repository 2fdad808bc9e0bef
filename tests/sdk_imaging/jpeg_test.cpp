// CJpegInterface::JpegCompressData of the communication component: what each
// quality and method does, and that a failure leaves the buffer alone.
#include <gtest/gtest.h>
#include <jpeglib.h>

#include <cstdio>
#include <cstring>

#include "imaging_test_util.h"
#include "platform/system.h"
#include "qmxImager.h"

namespace {

using imgtest::Bytes;

// Compress runs the compressor in place on a private copy of the image, and the tests judge the
// Result it hands back: streams compared for equality or size, the first quantisation step read
// from the header, and fully decoded pixels. On success the buffer is cut to the stream; on
// failure it keeps its full capacity, so that the failure test can compare all of it. The last
// test loads the built library instead and looks the method up by its mangled name.
struct Result {
  int code;
  uint32_t length;
  Bytes buffer;
};

Result Compress(const Bytes& image, uint32_t width, uint32_t height, size_t capacity, uint32_t quality,
                _tagJPEG_METHOD method = JPEG_METHOD_BASELINE) {
  // 12345 and 0xEE are marks: the failure test expects to find both again after a refused call.
  Result r{0, 12345, Bytes(capacity, 0xEE)};
  // Copies no more than the buffer holds, as the 4095-byte case hands in an image of 4096 bytes.
  std::memcpy(r.buffer.data(), image.data(), std::min(image.size(), capacity));
  CJpegInterface jpeg;
  r.code = jpeg.JpegCompressData(r.buffer.data(), static_cast<uint32_t>(capacity), &r.length, width, height,
                                 quality, method);
  if (r.code == 0) r.buffer.resize(r.length);
  return r;
}

// The stream's quantisation table, as a reader finds it, names its quality.
unsigned FirstQuantValue(const Bytes& jpeg) {
  jpeg_decompress_struct cinfo;
  // The standard error manager ends the process on a fatal error, so pass only streams that a
  // successful call made.
  jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
  jpeg_read_header(&cinfo, TRUE);
  // The table pointer stays null until the stream defines table 0. The 0 returned then matches
  // none of the expected values.
  const unsigned v = cinfo.quant_tbl_ptrs[0] ? cinfo.quant_tbl_ptrs[0]->quantval[0] : 0;
  jpeg_destroy_decompress(&cinfo);
  return v;
}

TEST(Jpeg, QualityValues) {
  const Bytes image = imgtest::Scene(200, 100);
  auto stream = [&](uint32_t q) { return Compress(image, 200, 100, 1 << 20, q).buffer; };
  EXPECT_EQ(stream(0), stream(50)) << "0 is the default, 50";
  EXPECT_EQ(stream(101), stream(100));
  EXPECT_EQ(stream(0xFFFFFFFFu), stream(100));
  // libjpeg's scale: the DC step of the standard table (16) scaled by the quality.
  EXPECT_EQ(FirstQuantValue(stream(50)), 16u);
  // Quality 100 scales by 0%, so the step comes out as 0 and is raised to the smallest legal step,
  // 1.
  EXPECT_EQ(FirstQuantValue(stream(100)), 1u);
  // Quality 1 scales by 5000%: 16 becomes 800, held to the baseline limit of 255.
  EXPECT_EQ(FirstQuantValue(stream(1)), 255u);
  EXPECT_LT(stream(10).size(), stream(50).size());
  EXPECT_LT(stream(50).size(), stream(100).size());
}

// The methods code the same coefficients: the decoded pixels are equal, the
// fitted tables make the stream smaller, and an unknown method is refused.
TEST(Jpeg, Methods) {
  const Bytes image = imgtest::Scene(320, 240);
  const Result base = Compress(image, 320, 240, 1 << 20, 75, JPEG_METHOD_BASELINE);
  const Result fitted = Compress(image, 320, 240, 1 << 20, 75, JPEG_METHOD_OPTIMIZED);
  const Result progressive = Compress(image, 320, 240, 1 << 20, 75, JPEG_METHOD_PROGRESSIVE);
  ASSERT_EQ(base.code, 0);
  ASSERT_EQ(fitted.code, 0);
  ASSERT_EQ(progressive.code, 0);
  EXPECT_LT(fitted.length, base.length);
  // Different bytes show that progressive is not just another name for the optimised method.
  EXPECT_NE(progressive.buffer, fitted.buffer);

  auto decode = [](const Bytes& jpeg, bool* isProgressive) {
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&cinfo, TRUE);
    *isProgressive = cinfo.progressive_mode;
    jpeg_start_decompress(&cinfo);
    // Room for one byte a pixel, so the stream must be greyscale.
    Bytes pixels(size_t(cinfo.output_width) * cinfo.output_height);
    while (cinfo.output_scanline < cinfo.output_height) {
      JSAMPROW row = pixels.data() + size_t(cinfo.output_scanline) * cinfo.output_width;
      jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return pixels;
  };
  // Each flag starts as the opposite of what is expected, so a decode that failed to set it would
  // show.
  bool p0 = true, p1 = true, p2 = false;
  const Bytes pixels = decode(base.buffer, &p0);
  EXPECT_EQ(decode(fitted.buffer, &p1), pixels);
  EXPECT_EQ(decode(progressive.buffer, &p2), pixels);
  EXPECT_FALSE(p0);
  EXPECT_FALSE(p1);
  EXPECT_TRUE(p2);

  const Result unknown = Compress(image, 320, 240, 1 << 20, 75, static_cast<_tagJPEG_METHOD>(3));
  EXPECT_EQ(unknown.code, portcore::kJpegBadMethod);
}

// Failures leave buffer and length as they were: the stream is made apart and
// copied back only when it fits.
TEST(Jpeg, FailuresChangeNothing) {
  const Bytes noise = imgtest::Noise(64, 64);
  const Result fits = Compress(noise, 64, 64, 1 << 16, 100);
  ASSERT_EQ(fits.code, 0);
  // Also guards the first case below: with a stream of 4096 bytes or fewer, a capacity one byte
  // under it would no longer hold the image either.
  ASSERT_GT(fits.length, noise.size()) << "noise at quality 100 is larger than the image";

  // Each case breaks one condition. 65501 x 1 pixels fit easily in 1 << 17 = 131072 bytes, so only
  // the width is left to refuse.
  struct Case {
    const char* name;
    uint32_t width, height;
    size_t capacity;
    int code;
  } cases[] = {
      {"stream one byte past the capacity", 64, 64, fits.length - 1, portcore::kJpegTooLarge},
      {"image past the capacity", 64, 64, 4095, portcore::kJpegBadArgument},
      {"width 0", 0, 64, 1 << 16, portcore::kJpegBadArgument},
      {"height 0", 64, 0, 1 << 16, portcore::kJpegBadArgument},
      {"wider than JPEG allows", 65501, 1, 1 << 17, portcore::kJpegBadArgument},
  };
  for (const Case& c : cases) {
    // Must be filled just as Compress fills its buffer before the call, or the comparison below
    // means nothing.
    Bytes before(c.capacity, 0xEE);
    std::memcpy(before.data(), noise.data(), std::min(noise.size(), c.capacity));
    const Result r = Compress(noise, c.width, c.height, c.capacity, 100);
    EXPECT_EQ(r.code, c.code) << c.name;
    EXPECT_EQ(r.length, 12345u) << c.name;
    EXPECT_EQ(r.buffer, before) << c.name;
  }
  // The other side of the limit: a capacity equal to the stream's length is enough.
  const Result exact = Compress(noise, 64, 64, fits.length, 100);
  EXPECT_EQ(exact.code, 0);
  EXPECT_EQ(exact.buffer, fits.buffer);

  CJpegInterface jpeg;
  uint32_t length = 0;
  unsigned char byte = 0;
  // A 1 x 1 image fits both capacities, so the null pointer is the only thing wrong in each call.
  EXPECT_EQ(jpeg.JpegCompressData(nullptr, 100, &length, 1, 1, 50, JPEG_METHOD_BASELINE), portcore::kJpegBadArgument);
  EXPECT_EQ(jpeg.JpegCompressData(&byte, 1, nullptr, 1, 1, 50, JPEG_METHOD_BASELINE), portcore::kJpegBadArgument);
}

TEST(Jpeg, ExportedByPortCore) {
  plat::Library lib;
  ASSERT_TRUE(lib.open(QMX_PORTCORE_LIBRARY)) << lib.error();
  // The mangled name encodes the parameter types, so changing one of them fails here even when the
  // callers still compile. The return type is not part of it.
  EXPECT_NE(lib.symbol("_ZN14CJpegInterface16JpegCompressDataEPhjPjjjj15_tagJPEG_METHOD"), nullptr);
}

}  // namespace
