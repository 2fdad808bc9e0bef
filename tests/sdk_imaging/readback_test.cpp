// Every file read back by a reader of its own: TIFFs by libtiff, JPEG by
// libjpeg, BMP by the tests' BMP reader; the pixels held against the source.
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <tiffio.h>

#include <csetjmp>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "imaging/image_converter.h"
#include "imaging_test_util.h"

namespace {

using imgtest::Bytes;
using imgtest::Convert;
using imgtest::File;
using namespace qmx;

// Each test converts a synthetic scene at every size in kSizes with this much room, takes the
// file's bytes and decodes them again. libtiff reads through callbacks over a MemFile cursor and
// reports into g_tiffError, which ReadTiff clears at the start and requires to be empty at the
// end; libjpeg's fatal errors come back to DecodeJpeg by longjmp. 8-bit TIFF and BMP pixels must
// equal the source, 1-bit TIFFs must equal an independent packing of it, and JPEG has to stay
// within a mean error for its quality.
constexpr size_t kAmple = 1 << 21;

// ---- libtiff on a file in memory ------------------------------------------

struct MemFile {
  // Borrowed, not owned: the bytes must outlive the open TIFF.
  const Bytes* data;
  toff_t at;
};

tsize_t MemRead(thandle_t h, tdata_t out, tsize_t n) {
  auto* m = static_cast<MemFile*>(h);
  // A seek may have left the position past the end. That counts as nothing left, where the bare
  // unsigned subtraction would wrap to a huge count.
  const toff_t left = m->at < m->data->size() ? m->data->size() - m->at : 0;
  const toff_t k = std::min<toff_t>(left, toff_t(n));
  std::memcpy(out, m->data->data() + m->at, size_t(k));
  m->at += k;
  return tsize_t(k);
}
// Files are opened for reading only, so a write is reported as an error.
tsize_t MemWrite(thandle_t, tdata_t, tsize_t) { return -1; }
// Offsets are unsigned, so a step back arrives as a wrapped value and the addition wraps it to the
// right place. The result is not checked against the file's size; MemRead deals with a position
// past the end.
toff_t MemSeek(thandle_t h, toff_t off, int whence) {
  auto* m = static_cast<MemFile*>(h);
  m->at = whence == SEEK_SET ? off : whence == SEEK_CUR ? m->at + off : m->data->size() + off;
  return m->at;
}
int MemClose(thandle_t) { return 0; }
toff_t MemSize(thandle_t h) { return static_cast<MemFile*>(h)->data->size(); }
// 0 says that the file cannot be mapped, which makes libtiff use the read and seek callbacks.
int MemMap(thandle_t, tdata_t*, toff_t*) { return 0; }
void MemUnmap(thandle_t, tdata_t, toff_t) {}

// The handlers get no user pointer, so their messages collect in a global. Warnings land here too
// and fail the read like errors.
std::string g_tiffError;
void OnTiffError(const char* module, const char* fmt, va_list ap) {
  char text[512];
  std::vsnprintf(text, sizeof text, fmt, ap);
  g_tiffError += std::string(module ? module : "") + ": " + text + "\n";
}
// libtiff knows Predictor only with a compression that uses one and says so;
// the 8-bit layout carries it (value 1, none) all the same.
void OnTiffWarning(const char* module, const char* fmt, va_list ap) {
  char text[512];
  std::vsnprintf(text, sizeof text, fmt, ap);
  if (std::strstr(text, "tag 317 ") == nullptr) g_tiffError += std::string(module ? module : "") + ": " + text + "\n";
}

struct TiffRead {
  uint32_t width = 0, height = 0;
  uint16_t bits = 0, compression = 0, photometric = 0, unit = 0;
  float xres = 0, yres = 0;
  Bytes strip;
  // These point into libtiff's own memory and are no longer valid once ReadTiff has closed the
  // file; map holds the copy to use.
  uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
  Bytes map;  // the colour map as red, green, blue 16-bit values
};

bool ReadTiff(const Bytes& file, TiffRead& out) {
  g_tiffError.clear();
  TIFFSetErrorHandler(OnTiffError);
  TIFFSetWarningHandler(OnTiffWarning);
  MemFile m{&file, 0};
  // "c": one strip as written, not chopped into the reader's own.
  TIFF* tif = TIFFClientOpen("mem", "rc", &m, MemRead, MemWrite, MemSeek, MemClose, MemSize, MemMap, MemUnmap);
  if (tif == nullptr) return false;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &out.width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &out.height);
  TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &out.bits);
  TIFFGetField(tif, TIFFTAG_COMPRESSION, &out.compression);
  TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &out.photometric);
  TIFFGetField(tif, TIFFTAG_XRESOLUTION, &out.xres);
  TIFFGetField(tif, TIFFTAG_YRESOLUTION, &out.yres);
  TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &out.unit);
  bool ok = TIFFNumberOfStrips(tif) == 1;
  const tmsize_t size = TIFFStripSize(tif);
  out.strip.resize(size_t(size));
  // The decoded size must be exactly that of a full strip, so packed data that ends early fails
  // here.
  ok = ok && TIFFReadEncodedStrip(tif, 0, out.strip.data(), size) == size;
  if (out.photometric == PHOTOMETRIC_PALETTE &&
      TIFFGetField(tif, TIFFTAG_COLORMAP, &out.red, &out.green, &out.blue) == 1) {
    for (uint16_t* block : {out.red, out.green, out.blue})
      for (int i = 0; i < 256; ++i) {
        // Low byte first, in three blocks of 256 entries: entry i of the whole map lies at bytes
        // 2i and 2i + 1, and 3 x 256 x 2 makes 1536 bytes.
        out.map.push_back(static_cast<unsigned char>(block[i]));
        out.map.push_back(static_cast<unsigned char>(block[i] >> 8));
      }
  }
  // Stays after the copying of the colour map, as moving on to another directory would replace the
  // tag values.
  ok = ok && TIFFReadDirectory(tif) == 0;  // one directory only
  TIFFClose(tif);
  return ok && g_tiffError.empty();
}

struct Size {
  uint32_t width, height;
};
// Widths 10, 3, 1 and 1283 leave part of a byte unused in 1-bit rows and need padding in BMP rows:
// 1283 pixels take 161 packed bytes or a BMP stride of 1284. 161 bytes are also more than the 128
// that one PackBits run can hold.
const Size kSizes[] = {{640, 480}, {10, 7}, {3, 5}, {1, 9}, {1283, 3}};

TEST(ReadBack, TiffByLibtiff) {
  for (const Size& s : kSizes)
    for (uint32_t format : {FORMAT_TIFF_1BIT, FORMAT_TIFF_1BIT_PACKBITS, FORMAT_TIFF_8BIT}) {
      SCOPED_TRACE(testing::Message() << s.width << " x " << s.height << ", format " << format);
      const Bytes image = imgtest::Scene(s.width, s.height);
      const auto run = Convert(format, image, s.width, s.height, kAmple);
      ASSERT_EQ(run.result, RESULT_SUCCESS);
      TiffRead t;
      ASSERT_TRUE(ReadTiff(File(run), t)) << g_tiffError;
      EXPECT_EQ(t.width, s.width);
      EXPECT_EQ(t.height, s.height);
      EXPECT_EQ(t.xres, 120.0f);
      EXPECT_EQ(t.yres, 120.0f);
      EXPECT_EQ(t.unit, RESUNIT_INCH);
      if (format == FORMAT_TIFF_8BIT) {
        EXPECT_EQ(t.bits, 8);
        EXPECT_EQ(t.compression, COMPRESSION_NONE);
        EXPECT_EQ(t.photometric, PHOTOMETRIC_PALETTE);
        EXPECT_EQ(t.strip, image);
        ASSERT_EQ(t.map.size(), 1536u);
        // Checks the high byte of each 16-bit value, a ramp from 0 to 255 in each colour. Entry
        // 300 is green number 44, its high byte at 601.
        for (int i = 0; i < 768; ++i) ASSERT_EQ(t.map[size_t(2 * i + 1)], i % 256) << "colour map entry " << i;
      } else {
        EXPECT_EQ(t.bits, 1);
        EXPECT_EQ(t.compression, format == FORMAT_TIFF_1BIT ? COMPRESSION_NONE : COMPRESSION_PACKBITS);
        EXPECT_EQ(t.photometric, PHOTOMETRIC_MINISBLACK);
        EXPECT_EQ(t.strip, imgtest::ReferencePack(image, s.width, s.height));
      }
    }
}

// ---- libjpeg ----------------------------------------------------------------

struct JpegErrors {
  // Must stay the first member: OnJpegError casts libjpeg's pointer to it back to the whole
  // struct.
  jpeg_error_mgr pub;
  std::jmp_buf jump;
};

// libjpeg requires that this handler never returns. The jump replaces the default, which would end
// the test process.
[[noreturn]] void OnJpegError(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<JpegErrors*>(cinfo->err)->jump, 1); }

struct Decoded {
  bool ok = false;
  uint32_t width = 0, height = 0;
  int components = 0;
  bool progressive = false;
  Bytes pixels;
};

Decoded DecodeJpeg(const Bytes& file) {
  Decoded d;
  jpeg_decompress_struct cinfo;
  JpegErrors errors;
  cinfo.err = jpeg_std_error(&errors.pub);
  errors.pub.error_exit = OnJpegError;
  // Set before the first libjpeg call, so that an error in any of them has somewhere to land.
  if (setjmp(errors.jump) != 0) {
    jpeg_destroy_decompress(&cinfo);
    d.ok = false;
    return d;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, file.data(), static_cast<unsigned long>(file.size()));
  jpeg_read_header(&cinfo, TRUE);
  d.progressive = cinfo.progressive_mode;
  jpeg_start_decompress(&cinfo);
  d.width = cinfo.output_width;
  d.height = cinfo.output_height;
  d.components = cinfo.output_components;
  // Sized by the stream's own component count, so a colour stream would still fit and then fail
  // the test's check for one component.
  d.pixels.resize(size_t(d.width) * d.height * size_t(d.components));
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = d.pixels.data() + size_t(cinfo.output_scanline) * d.width * size_t(d.components);
    // Moves output_scanline on by the rows read, which both picks the next row's place and ends
    // the loop.
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  d.ok = true;
  return d;
}

// Both images must have the same size, and not be empty: b is indexed over a's range and the sum
// divided by a's size. {10, 20} against {12, 19} gives 1.5.
double MeanAbsoluteError(const Bytes& a, const Bytes& b) {
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) sum += std::abs(int(a[i]) - int(b[i]));
  return sum / double(a.size());
}

TEST(ReadBack, JpegByLibjpeg) {
  // The limits are averages over the image, so single pixels may be further off. They widen as the
  // quality falls.
  struct Case {
    uint32_t quality;
    double meanError;  // at most
  } cases[] = {{100, 1.0}, {75, 4.5}, {50, 5.5}, {10, 10.0}};
  for (const Size& s : kSizes)
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << s.width << " x " << s.height << ", quality " << c.quality);
      const Bytes image = imgtest::Scene(s.width, s.height);
      const auto run = Convert(FORMAT_JPEG, image, s.width, s.height, kAmple, c.quality);
      ASSERT_EQ(run.result, RESULT_SUCCESS);
      const Decoded d = DecodeJpeg(File(run));
      ASSERT_TRUE(d.ok);
      EXPECT_EQ(d.width, s.width);
      EXPECT_EQ(d.height, s.height);
      EXPECT_EQ(d.components, 1);
      EXPECT_LE(MeanAbsoluteError(d.pixels, image), c.meanError);
    }
}

TEST(ReadBack, BmpByItsReader) {
  for (const Size& s : kSizes) {
    SCOPED_TRACE(testing::Message() << s.width << " x " << s.height);
    const Bytes image = imgtest::Scene(s.width, s.height);
    const auto run = Convert(FORMAT_BMP_8BIT, image, s.width, s.height, kAmple);
    ASSERT_EQ(run.result, RESULT_SUCCESS);
    const imgtest::Bmp bmp = imgtest::ReadBmp8(File(run));
    // Stops here on a refused file, whose pixels and palette need not have been filled.
    ASSERT_EQ(bmp.error, "");
    EXPECT_EQ(uint32_t(bmp.width), s.width);
    EXPECT_EQ(uint32_t(bmp.height), s.height);
    EXPECT_EQ(bmp.pixels, image);
    for (int i = 0; i < 256; ++i) {
      // Entry i starts at byte 4i. Its three colour bytes must all be i, a grey; the fourth is not
      // checked.
      const unsigned char* e = bmp.palette.data() + 4 * i;
      EXPECT_TRUE(e[0] == i && e[1] == i && e[2] == i) << "palette entry " << i;
    }
  }
}

}  // namespace
