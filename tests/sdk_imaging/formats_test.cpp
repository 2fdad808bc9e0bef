// The output formats byte for byte: sizes, the binarising threshold, PackBits,
// the TIFF and BMP layouts, and the checks that keep a conversion from
// touching the buffer when it cannot finish.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "imaging/formats/image_formats.h"
#include "imaging/image_converter.h"
#include "imaging_test_util.h"
#include "support/no_access.h"

namespace {

using imgtest::Bytes;
using imgtest::Convert;
using imgtest::File;
using imgtest::U16;
using imgtest::U32;
using namespace qmx;

// Two MiB, well above the largest TIFF or BMP of 640 x 480 (308960 bytes), so capacity decides
// nothing in the tests that use it.
constexpr size_t kAmple = 1 << 21;

// The lengths follow from the layouts: 640 / 8 * 480 = 38400 packed bytes; a one-bit TIFF adds 208
// bytes in front and 16 behind, giving 38624; an eight-bit TIFF adds 208 and 1552 to 307200,
// giving 308960; a BMP adds 1080, giving 308280.
TEST(ImageFormats, SizesOf640x480) {
  const Bytes image = imgtest::Scene(640, 480);
  struct Case {
    uint32_t format;
    uint32_t length;
  } cases[] = {
      {FORMAT_PACKED_1BIT, 38400}, {FORMAT_RAW_8BIT, 307200}, {FORMAT_TIFF_1BIT, 38624},
      {FORMAT_TIFF_8BIT, 308960},  {FORMAT_BMP_8BIT, 308280},
  };
  for (const Case& c : cases) {
    const auto run = Convert(c.format, image, 640, 480, kAmple);
    EXPECT_EQ(run.result, RESULT_SUCCESS) << c.format;
    EXPECT_EQ(run.length, c.length) << c.format;
    // The conversion works in place, so the bound must also cover the source image: packed output
    // fills 38400 bytes, yet its bound is 307200.
    EXPECT_EQ(ConvertedCapacityBound(c.format, 640, 480), std::max<uint64_t>(c.length, 307200)) << c.format;
  }
  // Directory entries start at byte 10 and take 12 bytes each. Entry 8 is the strip byte count,
  // and its value sits 8 bytes into the entry, at byte 114.
  EXPECT_EQ(U32(File(Convert(FORMAT_TIFF_1BIT, image, 640, 480, kAmple)), 10 + 8 * 12 + 8), 38400u);
}

// A bit is 1 only for a pixel above the threshold, with the first pixel in the highest bit. At
// threshold 118 the row 10 200 200 10 10 10 200 200 gives 01100011, which is 0x63; a pixel of 118
// gives 0 and one of 119 gives 1, hence 0x50.
TEST(ImageFormats, Threshold) {
  struct Case {
    std::string name;
    Bytes pixels;  // one row
    Bytes packed;
  } cases[] = {
      {"all equal: threshold is the value, every bit 0", Bytes(8, 77), {0x00}},
      {"all white", Bytes(8, 255), {0x00}},
      {"10 and 200: threshold 118", {10, 200, 200, 10, 10, 10, 200, 200}, {0x63}},
      {"a pixel at the threshold is dark", {10, 200, 118, 119, 10, 10, 10, 10}, {0x50}},
      {"0 and 255: threshold 145", {145, 146, 0, 255, 0, 0, 0, 0}, {0x50}},
  };
  for (const Case& c : cases) {
    // The capacity of 8 has to hold the eight source pixels, although the result is a single byte.
    auto run = Convert(FORMAT_PACKED_1BIT, c.pixels, 8, 1, 8);
    ASSERT_EQ(run.result, RESULT_SUCCESS) << c.name;
    EXPECT_EQ(File(run), c.packed) << c.name;
  }
  EXPECT_EQ(imaging::BinarizeThreshold(Bytes{10, 200}.data(), 2), 118);
}

// Every row on a byte boundary, the unused low bits 0; the vector paths (64
// and 16 pixels at a time) and the byte path meet at every width.
TEST(ImageFormats, PackedRowsOfEveryWidthMatchTheRule) {
  for (uint32_t width : {1u, 3u, 7u, 8u, 9u, 10u, 15u, 16u, 17u, 31u, 33u, 63u, 64u, 65u, 79u, 80u, 81u, 127u, 128u,
                         129u, 200u, 640u, 1283u}) {
    const uint32_t height = 5;
    const Bytes image = imgtest::Noise(width, height, width);
    Bytes buffer = image;
    EXPECT_EQ(BinarizeImage(buffer.data(), width, height), (width + 7) / 8 * height);
    // The packed rows take the front of the buffer and source pixels can remain behind them, so
    // the tail is cut off before the comparison.
    buffer.resize((width + 7) / 8 * height);
    EXPECT_EQ(buffer, imgtest::ReferencePack(image, width, height)) << width;
  }
  Bytes bright(10 * 2, 255);
  // One dark pixel is needed: with every pixel 255 the threshold would be 255 too and every bit 0.
  // Here it clears just the top bit of the first byte, which leaves 0x7F.
  bright[0] = 0;
  const auto run = Convert(FORMAT_PACKED_1BIT, bright, 10, 2, bright.size());
  EXPECT_EQ(File(run), (Bytes{0x7F, 0xC0, 0xFF, 0xC0}));  // width 10: two bytes a row, last 6 bits 0
}

TEST(PackBits, Examples) {
  auto encode = [](const Bytes& row) {
    Bytes out(imaging::PackBitsWorstCase(row.size()));
    const size_t n = imaging::PackBitsEncodeRow(row.data(), row.size(), out.data(), out.size());
    // SIZE_MAX is the encoder's refusal. Turning it into an empty result makes a refusal show as a
    // mismatch instead of an impossible resize.
    out.resize(n == SIZE_MAX ? 0 : n);
    return out;
  };
  Bytes distinct(129);
  // The values 0 to 128 have no equal neighbours, so the row becomes a literal of 128 bytes (count
  // byte 127) and a literal of one byte (count byte 0).
  for (int i = 0; i < 129; ++i) distinct[size_t(i)] = static_cast<unsigned char>(i);
  Bytes literal{127};
  literal.insert(literal.end(), distinct.begin(), distinct.begin() + 128);
  literal.insert(literal.end(), {0, 128});

  // The count byte of a repeat is 257 minus its length, so 130 copies split into 128 (0x81) and 2
  // (0xFF). Of 257 copies one is left after two full repeats, and it has to become a literal.
  EXPECT_EQ(encode(Bytes(130, 0xAA)), (Bytes{0x81, 0xAA, 0xFF, 0xAA}));
  EXPECT_EQ(encode(Bytes(257, 0xAA)), (Bytes{0x81, 0xAA, 0x81, 0xAA, 0x00, 0xAA}));
  EXPECT_EQ(encode(Bytes(128, 0xAA)), (Bytes{0x81, 0xAA}));
  EXPECT_EQ(encode(distinct), literal);
  EXPECT_EQ(encode(Bytes{'A', 'B', 'B', 'C'}), (Bytes{0, 'A', 0xFF, 'B', 0, 'C'}));
  EXPECT_EQ(encode(Bytes{'A'}), (Bytes{0, 'A'}));
  EXPECT_EQ(encode(Bytes{'A', 'A'}), (Bytes{0xFF, 'A'}));
  EXPECT_EQ(encode(Bytes{'A', 'A', 'A', 'B'}), (Bytes{0xFE, 'A', 0, 'B'}));
  EXPECT_EQ(encode(Bytes{'A', 'B', 'C', 'C', 'C'}), (Bytes{1, 'A', 'B', 0xFE, 'C'}));
}

// The rule as stated, one byte at a time: a repeat from two equal neighbours
// up to 128 copies, a literal up to 128 bytes or the byte that opens a repeat.
Bytes PlainPackBits(const Bytes& row) {
  Bytes out;
  size_t i = 0;
  while (i < row.size()) {
    size_t run = 1;
    while (i + run < row.size() && run < 128 && row[i + run] == row[i]) ++run;
    if (run >= 2) {
      out.push_back(static_cast<unsigned char>(257 - run));
      out.push_back(row[i]);
      i += run;
      continue;
    }
    Bytes literal;
    // Stops at the first of two equal bytes, which then opens the next repeat: in A B B C the
    // literal ends after A.
    while (i < row.size() && literal.size() < 128 && !(i + 1 < row.size() && row[i + 1] == row[i]))
      literal.push_back(row[i++]);
    // The literal is never empty here, so the subtraction cannot wrap: a run of 1 means that the
    // next byte differs or the row ends, and either way the loop above takes at least one byte.
    out.push_back(static_cast<unsigned char>(literal.size() - 1));
    out.insert(out.end(), literal.begin(), literal.end());
  }
  return out;
}

// The word-wise scans choose the same runs and literals as the plain rule,
// on rows of noise and rows that mix long runs, short pairs and noise.
TEST(PackBits, SameChoicesAsThePlainRule) {
  // The fixed seed gives the same 400 rows every time, so a failing row number can be reproduced.
  // Row lengths lie between 1 and 700, so no row is empty.
  std::mt19937 rng(11);
  for (int n = 0; n < 400; ++n) {
    Bytes row(1 + rng() % 700);
    if (n % 4 == 0) {  // noise: long literals
      for (auto& b : row) b = static_cast<unsigned char>(rng());
    }
    // The condition on n skips this loop for the noise rows, which are already filled. A drawn
    // length of 0 leaves i in place, and the next pass draws again.
    for (size_t i = 0; n % 4 != 0 && i < row.size();) {
      const size_t len = std::min<size_t>(row.size() - i, rng() % 4 == 0 ? rng() % 300 : 1 + rng() % 3);
      const unsigned char v = static_cast<unsigned char>(rng() % 3 == 0 ? rng() : rng() % 2 * 255);
      // About one byte in eight is replaced by noise, which cuts the longer spans into repeats and
      // literals of uneven length.
      for (size_t k = 0; k < len; ++k) row[i + k] = rng() % 8 == 0 ? static_cast<unsigned char>(rng()) : v;
      i += len;
    }
    Bytes out(imaging::PackBitsWorstCase(row.size()));
    const size_t used = imaging::PackBitsEncodeRow(row.data(), row.size(), out.data(), out.size());
    // This has to end the test, because resizing to SIZE_MAX below would throw.
    ASSERT_NE(used, SIZE_MAX);
    out.resize(used);
    ASSERT_EQ(out, PlainPackBits(row)) << "row " << n << " of " << row.size() << " bytes";
  }
}

// Single bytes between pairs cost 4 bytes for 3: the true worst case, met
// exactly, and one byte less room is refused without a write past it.
TEST(PackBits, WorstCaseIsTheBoundAndNeverPassesTheRoom) {
  for (size_t n : {1u, 2u, 3u, 4u, 7u, 10u, 160u, 301u}) {
    Bytes row(n);
    // Builds single, pair, single, pair: 0, 1, 1, 3, 4, 4, 6. A single costs two bytes and so does
    // a pair, so these seven bytes become 4 + 4 + 2 = 10.
    for (size_t i = 0; i < n; ++i) row[i] = static_cast<unsigned char>(i % 3 == 0 ? i : i - i % 3 + 1);
    const size_t worst = imaging::PackBitsWorstCase(n);
    Bytes out(worst);
    EXPECT_EQ(imaging::PackBitsEncodeRow(row.data(), n, out.data(), worst), worst) << n;
    Bytes shorter(worst - 1);
    EXPECT_EQ(imaging::PackBitsEncodeRow(row.data(), n, shorter.data(), shorter.size()), SIZE_MAX) << n;
  }
}

// One 12-byte TIFF directory entry, its 16-bit tag and type widened to 32 bits. The value is the
// number itself or, when the data does not fit into four bytes, its offset in the file.
struct Entry {
  uint32_t tag, type, count, value;
  bool operator==(const Entry&) const = default;
};

std::vector<Entry> Directory(const Bytes& f) {
  std::vector<Entry> entries;
  const uint32_t n = U16(f, 8);
  for (uint32_t i = 0; i < n; ++i) {
    const size_t at = 10 + 12 * i;
    const uint32_t type = U16(f, at + 2), count = U32(f, at + 4);
    // A lone 16-bit value (type 3) fills the first two of the four value bytes, so it is read as
    // 16 bits and the rest must be 0. Everything else is read as 32 bits, including the offset of
    // the 768 colour map values, which are also type 3.
    entries.push_back({U16(f, at), type, count, type == 3 && count == 1 ? U16(f, at + 8) : U32(f, at + 8)});
    if (type == 3 && count == 1) {
      EXPECT_EQ(U16(f, at + 10), 0u) << "short value's upper half";
    }
  }
  return entries;
}

// Checks what the one-bit and eight-bit files share: the little-endian header, the end of the
// directory, the zero fill and the resolution. Callers must confirm the file size first, because
// the reads here reach up to r + 16.
void ExpectTiffFrame(const Bytes& f, uint32_t entries, uint32_t dataBytes) {
  EXPECT_EQ(f[0], 'I');
  EXPECT_EQ(f[1], 'I');
  EXPECT_EQ(U16(f, 2), 42u);
  EXPECT_EQ(U32(f, 4), 8u);
  EXPECT_EQ(U16(f, 8), entries);
  EXPECT_EQ(U32(f, 10 + 12 * entries), 0u) << "next directory";
  // The directory ends with a four-byte link at 10 + 12 * entries, so the gap before the pixel
  // data starts at byte 146 for 11 entries and at 206 for 16.
  for (size_t i = 14 + 12 * entries; i < 208; ++i) ASSERT_EQ(f[i], 0) << "byte " << i;
  // Rounds the end of the pixel data up to a multiple of four: 7 data bytes end at 215, so r is
  // 216 and one fill byte is checked.
  const size_t r = (208 + dataBytes + 3) / 4 * 4;
  for (size_t i = 208 + dataBytes; i < r; ++i) EXPECT_EQ(f[i], 0) << "fill byte " << i;
  // Two fractions of 120 / 1, which directory entries 282 and 283 point to as the horizontal and
  // vertical resolution.
  for (size_t at : {r, r + 8}) {
    EXPECT_EQ(U32(f, at), 120u);
    EXPECT_EQ(U32(f, at + 4), 1u);
  }
}

TEST(Tiff, OneBitLayouts) {
  for (uint32_t width : {10u, 3u, 1u, 640u}) {
    const uint32_t height = width == 640 ? 480 : 7;
    const Bytes image = imgtest::Scene(width, height);
    const Bytes packed = imgtest::ReferencePack(image, width, height);
    for (uint32_t format : {FORMAT_TIFF_1BIT, FORMAT_TIFF_1BIT_PACKBITS}) {
      SCOPED_TRACE(testing::Message() << "width " << width << " format " << format);
      const auto run = Convert(format, image, width, height, kAmple);
      ASSERT_EQ(run.result, RESULT_SUCCESS);
      const Bytes f = File(run);
      // The strip length comes from the file because a compressed length is not known beforehand.
      // The file size, the frame and the data are then checked against it.
      const uint32_t d = U32(f, 10 + 8 * 12 + 8);
      const uint32_t r = (208 + d + 3) / 4 * 4;
      ASSERT_EQ(f.size(), r + 16u);
      ExpectTiffFrame(f, 11, d);
      // Entries stand in ascending tag order, as TIFF requires. Compression 32773 is PackBits, and
      // 262 with value 1 means that 0 is black, which fits bits set for bright pixels. One strip
      // holds the whole image, so its row count (278) equals the height.
      const std::vector<Entry> expected = {
          {254, 4, 1, 0},   {256, 4, 1, width},  {257, 4, 1, height},
          {258, 3, 1, 1},   {259, 3, 1, format == FORMAT_TIFF_1BIT ? 1u : 32773u},
          {262, 3, 1, 1},   {273, 4, 1, 208},    {278, 4, 1, height},
          {279, 4, 1, d},   {282, 5, 1, r},      {283, 5, 1, r + 8},
      };
      EXPECT_EQ(Directory(f), expected);
      const size_t rowBytes = (width + 7) / 8;
      if (format == FORMAT_TIFF_1BIT) {
        EXPECT_EQ(d, packed.size());
        EXPECT_TRUE(std::equal(packed.begin(), packed.end(), f.begin() + 208));
      } else {
        // Compressed data is judged by what it decodes to, so this check does not depend on how
        // the encoder split the runs.
        EXPECT_EQ(imgtest::PackBitsDecode(f.data() + 208, d, rowBytes, height), packed);
      }
    }
  }
}

TEST(Tiff, EightBitLayout) {
  for (uint32_t width : {10u, 3u, 1u, 640u}) {
    const uint32_t height = width == 640 ? 480 : 5;
    SCOPED_TRACE(width);
    const Bytes image = imgtest::Scene(width, height);
    const auto run = Convert(FORMAT_TIFF_8BIT, image, width, height, kAmple);
    ASSERT_EQ(run.result, RESULT_SUCCESS);
    const Bytes f = File(run);
    const uint32_t d = width * height, r = (208 + d + 3) / 4 * 4;
    // Behind the padded pixels come 16 bytes of resolution and 768 colour map values of two bytes:
    // 16 + 1536 = 1552.
    ASSERT_EQ(f.size(), r + 1552u);
    ExpectTiffFrame(f, 16, d);
    const std::vector<Entry> expected = {
        {254, 4, 1, 0},      {256, 4, 1, width}, {257, 4, 1, height}, {258, 3, 1, 8},
        {259, 3, 1, 1},      {262, 3, 1, 3},     {273, 4, 1, 208},    {277, 3, 1, 1},
        {278, 4, 1, height}, {279, 4, 1, d},     {282, 5, 1, r},      {283, 5, 1, r + 8},
        {284, 3, 1, 1},      {296, 3, 1, 2},     {317, 3, 1, 1},      {320, 3, 768, r + 16},
    };
    EXPECT_EQ(Directory(f), expected);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), f.begin() + 208));
    // TIFF stores all reds, then all greens, then all blues, so the same ramp three times makes
    // greys. Index 255 holds 65280 and index 256 starts again at 0.
    for (uint32_t i = 0; i < 768; ++i) ASSERT_EQ(U16(f, r + 16 + 2 * i), (i % 256) * 256) << "colour map " << i;
  }
}

TEST(Bmp, Layout) {
  for (uint32_t width : {3u, 1u, 10u, 640u}) {
    const uint32_t height = width == 640 ? 480 : 5;
    SCOPED_TRACE(width);
    const Bytes image = imgtest::Scene(width, height);
    const auto run = Convert(FORMAT_BMP_8BIT, image, width, height, kAmple);
    ASSERT_EQ(run.result, RESULT_SUCCESS);
    const Bytes f = File(run);
    // BMP rows are padded to a multiple of four: width 10 gives a stride of 12, and five rows give
    // 60 pixel bytes in a file of 1140.
    const uint32_t stride = (width + 3) / 4 * 4, size = stride * height;
    ASSERT_EQ(f.size(), 1080 + size);
    EXPECT_EQ(f[0], 'B');
    EXPECT_EQ(f[1], 'M');
    const std::vector<uint32_t> fields = {U32(f, 2),  U32(f, 6),  U32(f, 10), U32(f, 14), U32(f, 18),
                                          U32(f, 22), U16(f, 26), U16(f, 28), U32(f, 30), U32(f, 34),
                                          U32(f, 38), U32(f, 42), U32(f, 46), U32(f, 50)};
    // The pixel offset 1080 is 54 bytes of headers, 1024 of palette and 2 more that bring it to a
    // multiple of four. 4724 pixels per metre is about 120 per inch, the resolution the TIFF files
    // carry.
    EXPECT_EQ(fields, (std::vector<uint32_t>{1080 + size, 0, 1080, 40, width, height, 1, 8, 0, size, 4724, 4724,
                                             256, 256}));
    for (uint32_t i = 0; i < 256; ++i) EXPECT_EQ(U32(f, 54 + 4 * i), i | i << 8 | i << 16) << "palette " << i;
    for (uint32_t y = 0; y < height; ++y) {
      const auto* row = f.data() + 1080 + size_t(height - 1 - y) * stride;  // bottom row first
      ASSERT_TRUE(std::equal(row, row + width, image.begin() + size_t(y) * width)) << "row " << y;
      for (uint32_t x = width; x < stride; ++x) EXPECT_EQ(row[x], 0) << "fill of row " << y;
    }
  }
}

// The rows move in one pass through a small saved lead; narrow and tall images
// carry it across many rows and around its ring, wide ones across none, and
// rows narrower than the header land on the rows they come from.
TEST(Bmp, RowsOfEveryShapeLandBottomFirst) {
  struct Shape {
    uint32_t width, height;
  } shapes[] = {{1, 1},   {1, 2},    {2, 3},   {1, 2001}, {3, 777}, {5, 1},    {4, 300},
                {7, 64},  {1079, 2}, {1080, 3}, {1081, 5}, {1283, 3}, {2, 1000}, {270, 9},
                {640, 4}, {100, 6},  {1280, 1024}};
  for (const Shape& sh : shapes) {
    SCOPED_TRACE(testing::Message() << sh.width << " x " << sh.height);
    const Bytes image = imgtest::Noise(sh.width, sh.height, sh.width * 31 + sh.height);
    // The capacity is exactly the file's length, so the rows must move without spare room: 1 x
    // 2001 has 2001 pixels and needs 1080 + 4 * 2001 = 9084 bytes.
    const auto run = Convert(FORMAT_BMP_8BIT, image, sh.width, sh.height, 1080 + size_t(sh.width + 3) / 4 * 4 * sh.height);
    ASSERT_EQ(run.result, RESULT_SUCCESS);
    const uint32_t stride = (sh.width + 3) / 4 * 4;
    Bytes expected;
    // Testing before the decrement lets the unsigned counter run from height - 1 down to 0 and
    // stop without wrapping.
    for (uint32_t r = sh.height; r-- > 0;) {
      expected.insert(expected.end(), image.begin() + size_t(r) * sh.width, image.begin() + size_t(r + 1) * sh.width);
      expected.insert(expected.end(), stride - sh.width, 0);
    }
    ASSERT_TRUE(std::equal(expected.begin(), expected.end(), run.buffer.begin() + 1080));
  }
}

// For every format the file of a capacity exactly its length, and a refusal
// that leaves buffer and length alone with one byte less.
TEST(Capacity, ExactlyEnoughAndOneByteShort) {
  const uint32_t width = 8, height = 16;
  const Bytes image = imgtest::Noise(width, height);
  for (uint32_t format : {FORMAT_PACKED_1BIT, FORMAT_TIFF_1BIT, FORMAT_TIFF_1BIT_PACKBITS, FORMAT_TIFF_8BIT,
                          FORMAT_JPEG, FORMAT_BMP_8BIT}) {
    SCOPED_TRACE(format);
    const auto ample = Convert(format, image, width, height, 65536, 100);
    ASSERT_EQ(ample.result, RESULT_SUCCESS);
    // Packed rows are shorter than the image, which must fit the buffer itself;
    // every file here is longer than the image, so the file is the limit.
    const size_t total = format == FORMAT_PACKED_1BIT ? image.size() : ample.length;
    if (format != FORMAT_PACKED_1BIT) {
      ASSERT_GT(total, image.size());
    }

    const auto exact = Convert(format, image, width, height, total, 100);
    ASSERT_EQ(exact.result, RESULT_SUCCESS);
    EXPECT_EQ(File(exact), File(ample));

    const auto shortBy1 = Convert(format, image, width, height, total - 1, 100);
    EXPECT_EQ(shortBy1.result, RESULT_COMPRESS_FAILED);
    EXPECT_EQ(shortBy1.length, image.size());
    // After a refusal the buffer must still hold the image followed by the 0xEE filler. For packed
    // output the short buffer has 127 bytes, one less than the image, so the copy is limited to
    // what fits.
    Bytes untouched(total - 1, 0xEE);
    std::memcpy(untouched.data(), image.data(), std::min(image.size(), untouched.size()));
    EXPECT_EQ(shortBy1.buffer, untouched);
  }
}

// One-byte rows double under PackBits: the work area and the capacity check
// hold the worst case.
TEST(Capacity, PackBitsOfOneByteRowsDoubles) {
  const uint32_t height = 1001;
  Bytes image(height);
  for (uint32_t y = 0; y < height; ++y) image[y] = y % 2 ? 250 : 5;
  // Each row packs to one byte and is encoded on its own as a count byte and that byte. That makes
  // 2002 bytes, rounded up to 2004, plus 208 in front and 16 behind: 2228.
  const uint32_t total = (2 * height + 3) / 4 * 4 + 224;
  const auto exact = Convert(FORMAT_TIFF_1BIT_PACKBITS, image, 1, height, total);
  ASSERT_EQ(exact.result, RESULT_SUCCESS);
  EXPECT_EQ(exact.length, total);
  EXPECT_EQ(U32(File(exact), 10 + 8 * 12 + 8), 2 * height);
  EXPECT_EQ(Convert(FORMAT_TIFF_1BIT_PACKBITS, image, 1, height, total - 1).result, RESULT_COMPRESS_FAILED);
}

// Requests that cannot be met change nothing: dimensions 0, an image larger
// than the data handed or the capacity (in 64 bits: 65536 x 65536 is 0 in 32),
// and BMP dimensions that its signed fields cannot hold.
TEST(Checks, ImpossibleRequestsLeaveTheBufferAlone) {
  const Bytes image = imgtest::Scene(64, 64);
  // In the last case 0x80000001 * 2 is 0x100000002, which is 2 when cut to 32 bits and would pass
  // both the data and the capacity limit. Only the 64-bit product shows that the request is
  // impossible.
  struct Case {
    std::string name;
    uint32_t width, height, dataLength, capacity;
  } cases[] = {
      {"width 0", 0, 64, 4096, 65536},
      {"height 0", 64, 0, 4096, 65536},
      {"more pixels than data handed", 64, 65, 4096, 65536},
      {"more pixels than the capacity", 64, 64, 4096, 4095},
      {"product past 32 bits", 65536, 65536, 4096, 65536},
      {"product past 32 bits, wrapping to 2", 0x80000001u, 2, 4096, 65536},
  };
  for (const Case& c : cases)
    for (uint32_t format = 0; format <= kLastImageFormat; ++format) {
      // Raw output needs no conversion, so there is no refusal to check for it.
      if (format == FORMAT_RAW_8BIT) continue;
      SCOPED_TRACE(c.name + ", format " + std::to_string(format));
      Bytes buffer(65536, 0xEE);
      std::memcpy(buffer.data(), image.data(), image.size());
      const Bytes before = buffer;
      uint32_t length = c.dataLength;
      EXPECT_EQ(ConvertImageInPlace(buffer.data(), c.capacity, &length, c.width, c.height, format),
                RESULT_COMPRESS_FAILED);
      EXPECT_EQ(length, c.dataLength);
      // The whole 65536 bytes are compared, so a write beyond the claimed capacity of 4095 would
      // show as well.
      EXPECT_EQ(buffer, before);
    }

  // A width above the signed range; the claimed capacity is never reached
  // because the request is refused first.
  Bytes buffer(4096, 0xEE);
  // Data length and capacity both cover the 0x80000000 pixels, so the size limits do not refuse
  // this request. What does is the width, one more than the 0x7FFFFFFF that a signed 32-bit field
  // can hold.
  uint32_t length = 0x80000000u;
  EXPECT_EQ(ConvertImageInPlace(buffer.data(), 0xFFFFFFFFu, &length, 0x80000000u, 1, FORMAT_BMP_8BIT),
            RESULT_COMPRESS_FAILED);
  EXPECT_EQ(buffer, Bytes(4096, 0xEE));
}

TEST(Checks, PointersAndFormatsThatChangeNothing) {
  const qmxtest::NoAccessPage page;
  void* noAccess = page.get();
  // With a null page the checks below would merely repeat the null pointer cases, so the test
  // stops here.
  ASSERT_NE(noAccess, nullptr);
  Bytes buffer = imgtest::Scene(8, 8);
  buffer.resize(4096, 0xEE);
  const Bytes before = buffer;
  uint32_t length = 64;
  const uint32_t dims[2] = {8, 8};
  auto* bad = static_cast<unsigned char*>(noAccess);
  auto* badU32 = static_cast<uint32_t*>(noAccess);
  ImageConverter c;
  // Format 7 is no output format, yet bad pointers are refused for it too, so the pointers are
  // judged before the number. With good pointers the same 7 returns 0 further down.
  for (uint32_t format : {0u, 2u, 3u, 4u, 5u, 6u, 7u}) {
    SCOPED_TRACE(format);
    EXPECT_EQ(c.ConvertImage(format, nullptr, 4096, &length, dims), RESULT_INVALID_PARAMETER);
    EXPECT_EQ(c.ConvertImage(format, buffer.data(), 4096, nullptr, dims), RESULT_INVALID_PARAMETER);
    EXPECT_EQ(c.ConvertImage(format, buffer.data(), 4096, &length, nullptr), RESULT_INVALID_PARAMETER);
    EXPECT_EQ(c.ConvertImage(format, bad, 4096, &length, dims), RESULT_INVALID_PARAMETER);
    EXPECT_EQ(c.ConvertImage(format, buffer.data(), 4096, badU32, dims), RESULT_INVALID_PARAMETER);
    EXPECT_EQ(c.ConvertImage(format, buffer.data(), 4096, &length, badU32), RESULT_INVALID_PARAMETER);
  }
  EXPECT_EQ(BinarizeImageChecked(nullptr, 4096, &length, dims), RESULT_INVALID_PARAMETER);
  EXPECT_EQ(BinarizeImageChecked(buffer.data(), 4096, badU32, dims), RESULT_INVALID_PARAMETER);
  EXPECT_EQ(BinarizeImageChecked(buffer.data(), 4096, &length, nullptr), RESULT_INVALID_PARAMETER);
  // Raw 8-bit and numbers above 6: nothing to do.
  for (uint32_t format : {1u, 7u, 0xFFFFFFFFu}) EXPECT_EQ(c.ConvertImage(format, buffer.data(), 4096, &length, dims), 0);
  EXPECT_EQ(length, 64u);
  EXPECT_EQ(buffer, before);

  // The same buffer, length and dimensions succeed once every pointer is good, so the refusals
  // above came from the bad argument alone. The 8 x 8 image shrinks from 64 bytes to 8.
  EXPECT_EQ(BinarizeImageChecked(buffer.data(), 4096, &length, dims), RESULT_SUCCESS);
  EXPECT_EQ(length, 8u);
}

}  // namespace
