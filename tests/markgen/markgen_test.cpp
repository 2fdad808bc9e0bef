// The encoder contract: buffer layout, decodability, limits and refusals.
#include <gtest/gtest.h>

#include <ZXing/ReadBarcode.h>

#include <cstring>
#include <string>
#include <vector>

#include "markgen/markgen.h"

namespace {

using markgen::SymbolEncodeRequest;

// Builds a request for a single symbol, 1 of 1, since a count or index of 0 is refused. The fields
// not set here stay zero. pData points into data, so the string must outlive the request.
SymbolEncodeRequest request(const std::string& data, uint32_t moduleSize) {
  SymbolEncodeRequest rq{};
  rq.pData = data.data();
  rq.dwDataLength = static_cast<uint32_t>(data.size());
  rq.dwModuleSize = moduleSize;
  rq.dwSymbolCount = 1;
  rq.dwSymbolIndex = 1;
  return rq;
}

// Result of one encoder call. Height and width are in pixels, and buffer keeps its guard area
// behind the first kBufferSize bytes.
struct Encoded {
  bool ok = false;
  int32_t height = 0, width = 0;
  std::vector<uint8_t> buffer;
};

// The buffer is followed by a guard area that the encoder must never touch.
constexpr std::size_t kGuard = 256;

// Fills everything with 0xA5 first, so that a write past kBufferSize shows up as a changed guard
// byte. ADD_FAILURE is not fatal, so the caller still gets the result.
Encoded encode(const SymbolEncodeRequest& rq) {
  Encoded e;
  e.buffer.assign(markgen::kBufferSize + kGuard, 0xA5);
  e.ok = markgen::MarkGenEncodeSymbol(&rq, &e.height, &e.width, e.buffer.data()) != 0;
  for (std::size_t i = markgen::kBufferSize; i < e.buffer.size(); ++i)
    if (e.buffer[i] != 0xA5) ADD_FAILURE() << "guard byte " << i << " overwritten";
  return e;
}

// Pixels are one bit each, leftmost in the highest bit, and a 0 bit is dark. For x = 10 this reads
// byte 1 of the row and shifts by 5. x may run past the width up to the end of the padded row,
// which the fill-bit check relies on.
bool dark(const Encoded& e, int x, int y) {
  const std::size_t stride = markgen::paddedRowBytes(static_cast<std::size_t>(e.width));
  return !((e.buffer[static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x / 8)] >> (7 - x % 8)) & 1);
}

// Decodes the symbol with a light margin around it, as it would lie on paper.
ZXing::Result decode(const Encoded& e) {
  const int margin = 40;
  const int w = e.width + 2 * margin, h = e.height + 2 * margin;
  // Starts all light at one byte per pixel, so only dark pixels need copying, shifted by the
  // margin.
  std::vector<uint8_t> lum(static_cast<std::size_t>(w) * h, 255);
  for (int y = 0; y < e.height; ++y)
    for (int x = 0; x < e.width; ++x)
      if (dark(e, x, y)) lum[static_cast<std::size_t>(y + margin) * w + x + margin] = 0;
  ZXing::DecodeHints hints;
  hints.setFormats(ZXing::BarcodeFormat::Aztec);
  return ZXing::ReadBarcode(ZXing::ImageView(lum.data(), w, h, ZXing::ImageFormat::Lum), hints);
}

struct Case {
  const char* data;
  uint32_t moduleSize;
};

TEST(MarkGen, SymbolsDecodeToTheirDataInTheBufferLayout) {
  const Case cases[] = {
      {"DIAALN.", 1},
      {"DIAALN12345678 ABCDEFGH.", 3},
      {"DIAALN12345678 ABCDEFGH.", 7},
      {"DIAALNsn-0042 eng/77 lower & Mixed #.", 7},
      {"DIAALN0123456789012345678901234567890123456789012345678901234567890123456789.", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.data) + " @" + std::to_string(c.moduleSize));
    const std::string data = c.data;
    const Encoded e = encode(request(data, c.moduleSize));
    ASSERT_TRUE(e.ok);
    // Aztec symbols are square, a whole number of modules of the requested size.
    EXPECT_EQ(e.width, e.height);
    EXPECT_EQ(e.width % static_cast<int32_t>(c.moduleSize), 0);
    // 15 modules is the side of the smallest Aztec symbol. The division is exact because the
    // remainder was checked just above.
    EXPECT_GE(e.width / static_cast<int32_t>(c.moduleSize), 15);
    const std::size_t stride = markgen::paddedRowBytes(static_cast<std::size_t>(e.width));
    EXPECT_EQ(stride % 2, 0u);
    EXPECT_LE(stride * static_cast<std::size_t>(e.height), markgen::kBufferSize);
    // Fill bits after the last pixel of every row are light.
    for (int y = 0; y < e.height; ++y)
      for (int x = e.width; x < static_cast<int>(stride * 8); ++x) ASSERT_FALSE(dark(e, x, y)) << x << "," << y;
    // Every module is one uniform block of moduleSize x moduleSize pixels.
    const int m = static_cast<int>(c.moduleSize);
    // x / m * m rounds down to the first pixel of the module: with m = 7, x = 17 is compared with
    // x = 14.
    for (int y = 0; y < e.height; ++y)
      for (int x = 0; x < e.width; ++x) ASSERT_EQ(dark(e, x, y), dark(e, x / m * m, y / m * m)) << x << "," << y;
    // The centre of an Aztec symbol is a dark module (the bull's eye).
    EXPECT_TRUE(dark(e, e.width / 2, e.height / 2));
    const ZXing::Result r = decode(e);
    ASSERT_TRUE(r.isValid());
    EXPECT_EQ(r.text(), data);
  }
}

TEST(MarkGen, BinaryDataRoundTrips) {
  std::string data;
  // 86 values from 0 to 255, including a zero byte and bytes above 127, so the length has to come
  // from dwDataLength and not from a terminator.
  for (int i = 0; i < 256; i += 3) data.push_back(static_cast<char>(i));
  const Encoded e = encode(request(data, 2));
  ASSERT_TRUE(e.ok);
  const ZXing::Result r = decode(e);
  ASSERT_TRUE(r.isValid());
  // Compares raw bytes, because text() would put them through a character set conversion.
  EXPECT_EQ(std::string(r.bytes().begin(), r.bytes().end()), data);
}

TEST(MarkGen, HigherErrorCorrectionGivesALargerSymbol) {
  const std::string data = "DIAALN12345678901234567890 ABCDEFGHIJKLMNOP.";
  // At one pixel per module the widths are module counts, so comparing them compares symbol sizes.
  SymbolEncodeRequest low = request(data, 1), high = request(data, 1);
  low.dwEccLevel = 1;
  high.dwEccLevel = 4;
  const Encoded a = encode(low), b = encode(high);
  ASSERT_TRUE(a.ok && b.ok);
  EXPECT_LT(a.width, b.width);
  EXPECT_EQ(decode(a).text(), data);
  EXPECT_EQ(decode(b).text(), data);
}

TEST(MarkGen, SequenceAndReaderInitialisationReachTheSymbol) {
  const std::string data = "DIAALN1 2.";
  SymbolEncodeRequest rq = request(data, 2);
  rq.dwSymbolCount = 3;
  rq.dwSymbolIndex = 2;
  ZXing::Result r = decode(encode(rq));
  ASSERT_TRUE(r.isValid());
  EXPECT_EQ(r.sequenceSize(), 3);
  // The request counts symbols from 1 and ZXing from 0, so index 2 reads back as 1.
  EXPECT_EQ(r.sequenceIndex(), 1);
  EXPECT_EQ(r.text(), data);

  // Starts from a fresh request so that the reader flag is tested without the sequence fields.
  rq = request(data, 2);
  rq.bReaderInit = 1;
  r = decode(encode(rq));
  ASSERT_TRUE(r.isValid());
  EXPECT_TRUE(r.readerInit());
}

TEST(MarkGen, ASymbolBeyondTheBufferIsAFailureWithNothingWritten) {
  // 255 bytes of mixed case and digits at 7 pixels per module do not fit.
  std::string data = "DIAALN";
  // Adds 248 characters to the 6 of the prefix; the closing period makes 255.
  for (int i = 0; data.size() < 254; ++i) data.push_back("aZ0y9%"[i % 6]);
  data.push_back('.');
  SymbolEncodeRequest rq = request(data, 7);
  Encoded e;
  // Calls the encoder directly because encode() checks the guard area alone, while here the whole
  // buffer must stay untouched.
  e.buffer.assign(markgen::kBufferSize + kGuard, 0xA5);
  EXPECT_EQ(markgen::MarkGenEncodeSymbol(&rq, &e.height, &e.width, e.buffer.data()), 0);
  EXPECT_EQ(e.height, 0);
  EXPECT_EQ(e.width, 0);
  for (uint8_t b : e.buffer) ASSERT_EQ(b, 0xA5);
  // The same data at a smaller module size fits and decodes.
  rq.dwModuleSize = 3;
  const Encoded small = encode(rq);
  ASSERT_TRUE(small.ok);
  EXPECT_EQ(decode(small).text(), data);
}

TEST(MarkGen, LargestModuleSizesStayInsideTheBuffer) {
  // Grow the module size until the symbol no longer fits: the last one that
  // fits must use the buffer within bounds, the next must be refused.
  const std::string data = "DIAALN12345678 ABCDEFGH.";
  uint32_t m = 1;
  // After the break m is the first refused size. If nothing were refused it would end at 65 and
  // fail the upper check below; the lower check requires sizes 1 to 7 to fit.
  for (; m <= 64; ++m) {
    const Encoded e = encode(request(data, m));
    if (!e.ok) break;
    EXPECT_LE(markgen::paddedRowBytes(static_cast<std::size_t>(e.width)) * static_cast<std::size_t>(e.height),
              markgen::kBufferSize);
  }
  EXPECT_GT(m, 7u);
  EXPECT_LE(m, 64u);
}

TEST(MarkGen, InvalidRequestsAreRefused) {
  const std::string data = "DIAALN1 2.";
  int32_t h = 0, w = 0;
  std::vector<uint8_t> buf(markgen::kBufferSize);
  SymbolEncodeRequest ok = request(data, 3);
  // One null pointer at a time, with the other arguments valid, so each refusal has a single
  // cause.
  EXPECT_EQ(markgen::MarkGenEncodeSymbol(nullptr, &h, &w, buf.data()), 0);
  EXPECT_EQ(markgen::MarkGenEncodeSymbol(&ok, nullptr, &w, buf.data()), 0);
  EXPECT_EQ(markgen::MarkGenEncodeSymbol(&ok, &h, nullptr, buf.data()), 0);
  EXPECT_EQ(markgen::MarkGenEncodeSymbol(&ok, &h, &w, nullptr), 0);
  struct Bad {
    const char* what;
    void (*spoil)(SymbolEncodeRequest&);
  };
  // Each entry spoils a valid request. The count 27 case also sets index 1, which keeps the index
  // within the count so that the count alone is at fault.
  const Bad bad[] = {
      {"no data", [](SymbolEncodeRequest& r) { r.pData = nullptr; }},
      {"empty", [](SymbolEncodeRequest& r) { r.dwDataLength = 0; }},
      {"module 0", [](SymbolEncodeRequest& r) { r.dwModuleSize = 0; }},
      {"module 65", [](SymbolEncodeRequest& r) { r.dwModuleSize = 65; }},
      {"ecc 5", [](SymbolEncodeRequest& r) { r.dwEccLevel = 5; }},
      {"count 0", [](SymbolEncodeRequest& r) { r.dwSymbolCount = 0; }},
      {"count 27", [](SymbolEncodeRequest& r) { r.dwSymbolCount = 27; r.dwSymbolIndex = 1; }},
      {"index 0", [](SymbolEncodeRequest& r) { r.dwSymbolIndex = 0; }},
      {"index past count", [](SymbolEncodeRequest& r) { r.dwSymbolIndex = 2; }},
      {"layers 99", [](SymbolEncodeRequest& r) { r.dwLayers = 99; }},
  };
  for (const Bad& b : bad) {
    // Works on a copy, so one entry's damage does not carry over to the next.
    SymbolEncodeRequest rq = ok;
    b.spoil(rq);
    h = w = 0;
    EXPECT_EQ(markgen::MarkGenEncodeSymbol(&rq, &h, &w, buf.data()), 0) << b.what;
    EXPECT_EQ(h, 0) << b.what;
  }
  // The unspoiled request still encodes, which shows that the refusals above came from the spoiled
  // fields and not from the base request.
  EXPECT_NE(markgen::MarkGenEncodeSymbol(&ok, &h, &w, buf.data()), 0);
}

}  // namespace
