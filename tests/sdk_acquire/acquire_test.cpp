// Image acquisition and intelligent imaging through the public functions:
// against the simulated imager connected as COM7, and byte for byte against a
// scripted device where the exact command texts and the abort matter.
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <tiffio.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <sstream>
#include <unistd.h>
#include <string>
#include <thread>
#include <vector>

#include "config/config_model.h"
#include "frame/frame.h"
#include "frame/sdk_state.h"
#include "imager_sim/device.h"
#include "imaging/ship_header.h"
#include "platform/system.h"
#include "qmxImgrSdk.h"
#include "support/scripted_peer.h"
#include "../sdk/sdk_fixture.h"

namespace {

using sdktest::SimPort;
using sdktest::WaitFor;

// Written by the SDK's notice callback while the test body polls it through WaitFor, hence atomic.
// SetUp does not reset the value, so a test that checks that no notice came stores -1 here first.
std::atomic<int> g_lastType{-1};
std::atomic<int> g_notices{0};
void Note(int32_t type, int32_t) {
  g_lastType = type;
  ++g_notices;
}

// The record points into the vector of the same object, so bytes must not be resized, nor the
// object copied, while rec is in use. A test may lower rec.dwBufferSize after construction, which
// leaves the rest of the vector as guard bytes the SDK was not told about.
struct ImageBuffer {
  explicit ImageBuffer(uint32_t size = 4u << 20, uint32_t format = FORMAT_RAW_8BIT) : bytes(size) {
    rec.dwSize = sizeof rec;
    rec.pBuffer = bytes.data();
    rec.dwBufferSize = size;
    rec.dwFormat = format;
  }
  std::vector<unsigned char> bytes;
  ImageData_t rec{};
};

// Each test gets its own simulator and its own connection. Options go in through the constructor
// because the device is started while sim is being built, before SetUp connects to it; derived
// fixtures therefore choose their device in their initialiser list.
class Acquire : public ::testing::Test {
 protected:
  explicit Acquire(imgsim::Device::Options o = {}) : sim(7, std::move(o)) {}
  void SetUp() override {
    ASSERT_TRUE(sim.ok());
    ASSERT_EQ(qmxNamedConnect("COM7", nullptr), RESULT_SUCCESS);
    // The log is emptied after the connect, so sawFrame and frameIndex see what the test itself
    // caused and not the frames of connecting.
    sim.dev->clearLog();
    g_notices = 0;
  }
  void TearDown() override {
    // The callback is taken away before the disconnect, so that ending the connection cannot reach
    // Note. The disconnect has to succeed, so a test that disconnects by itself must connect again
    // before it ends.
    qmxSetAsyncMethods(0, 0, nullptr);
    EXPECT_EQ(qmxDisconnect(), RESULT_SUCCESS);
  }
  // Copies the camera's last image out within withModel, so the result stays unchanged when the
  // simulator goes on. Call it after the capture it is compared with, unless every capture is
  // expected to show the same picture.
  imgsim::GreyImage scene() {
    imgsim::GreyImage img;
    sim.dev->withModel([&](imgsim::Model& m) { img = m.camera().lastImage(); });
    return img;
  }
  imgsim::Scene sceneInfo() {
    imgsim::Scene s;
    sim.dev->withModel([&](imgsim::Model& m) { s = m.camera().scene(); });
    return s;
  }
  // Looks at the frames since the last clearLog. A prefix that stops before the closing '.' or '!'
  // accepts both endings, so include that character where the difference matters.
  bool sawFrame(const std::string& prefix) { return frameIndex(prefix) >= 0; }
  // Where the first frame with that prefix came among those received; -1 when none did.
  int frameIndex(const std::string& prefix) {
    const auto frames = sim.dev->framesReceived();
    // rfind with position 0 can match at the start of the frame and nowhere else, so a command
    // that merely contains the text is not counted.
    for (size_t i = 0; i < frames.size(); ++i)
      if (frames[i].rfind(prefix, 0) == 0) return static_cast<int>(i);
    return -1;
  }
  // The exposure went back after the bar code and before the box was asked for.
  void ExpectExposureBackBeforeTheBox() {
    // Both indexes are those of the first match since the log was cleared, so after a second
    // request this still judges the first one. A box that was never requested gives -1 and fails
    // the comparison below, because back must be at least 0.
    const int back = frameIndex("\x16M\rEXPTAR90;EXPCNF0"), box = frameIndex("\x16M\rIMGBOX");
    EXPECT_GE(back, 0);
    EXPECT_LT(back, box);
  }
  // Lives in the fixture, so the device and its settings file still exist when TearDown
  // disconnects.
  SimPort sim;
};

// Goes through a file because TIFFOpen takes a path; the process id in the name keeps test
// programs running side by side apart. If the file cannot be opened, w and h stay as the caller
// set them and the result is empty, so callers start them at 0 and assert the width before they
// touch the pixels.
std::vector<unsigned char> ReadTiff(const unsigned char* p, size_t n, uint32_t& w, uint32_t& h) {
  const std::string path = "/tmp/qmx-acquire-" + std::to_string(::getpid()) + ".tif";
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // TIFFOpen reads the file.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(p), static_cast<std::streamsize>(n));
  TIFFSetWarningHandler(nullptr);
  TIFF* t = TIFFOpen(path.c_str(), "r");
  std::vector<unsigned char> out;
  if (t) {
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
    // The size is in bytes, not pixels: a 1-bit image of width 100 has rows of 13 bytes. The
    // caller's bit lookup relies on the rows being packed this way.
    const tmsize_t row = TIFFScanlineSize(t);
    out.resize(static_cast<size_t>(row) * h);
    for (uint32_t y = 0; y < h; ++y) TIFFReadScanline(t, out.data() + static_cast<size_t>(y) * row, y);
    TIFFClose(t);
  }
  ::unlink(path.c_str());
  return out;
}

// Decodes from memory into one byte a pixel, so the stream has to be greyscale; a colour image
// would need three times the room in each row.
std::vector<unsigned char> ReadJpeg(const unsigned char* p, size_t n, uint32_t& w, uint32_t& h) {
  jpeg_decompress_struct c{};
  jpeg_error_mgr e{};
  c.err = jpeg_std_error(&e);
  jpeg_create_decompress(&c);
  jpeg_mem_src(&c, p, static_cast<unsigned long>(n));
  jpeg_read_header(&c, TRUE);
  jpeg_start_decompress(&c);
  w = c.output_width;
  h = c.output_height;
  std::vector<unsigned char> out(static_cast<size_t>(w) * h);
  // jpeg_read_scanlines advances output_scanline itself, so it serves as loop counter and as row
  // index. All rows must be read before jpeg_finish_decompress.
  while (c.output_scanline < h) {
    JSAMPROW row = out.data() + static_cast<size_t>(c.output_scanline) * w;
    jpeg_read_scanlines(&c, &row, 1);
  }
  jpeg_finish_decompress(&c);
  jpeg_destroy_decompress(&c);
  return out;
}

TEST_F(Acquire, WaitingAcquisitionInEachFormatMatchesTheScene) {
  // Taken once, before the first capture, and compared with all six acquisitions: the simulated
  // camera is expected to show the same picture each time.
  const auto img = scene();
  const uint32_t W = static_cast<uint32_t>(img.width), H = static_cast<uint32_t>(img.height);
  for (uint32_t format : {FORMAT_RAW_8BIT, FORMAT_PACKED_1BIT, FORMAT_TIFF_8BIT, FORMAT_TIFF_1BIT, FORMAT_BMP_8BIT,
                          FORMAT_JPEG}) {
    ImageBuffer b(4u << 20, format);
    b.rec.dwQuality = 90;
    ASSERT_EQ(qmxAcquireImage(&b.rec, nullptr, nullptr, 1), RESULT_SUCCESS) << format;
    EXPECT_EQ(b.rec.dwWidth, W);
    EXPECT_EQ(b.rec.dwHeight, H);
    // This is 8 for the 1-bit formats too, while the packed intelligent image further down reports
    // 1, so the value does not follow from dwFormat alone.
    EXPECT_EQ(b.rec.dwReadInfo1, 8u);
    const unsigned char* d = b.bytes.data();
    switch (format) {
      case FORMAT_RAW_8BIT:
        ASSERT_EQ(b.rec.dwImageSize, W * H);
        EXPECT_EQ(0, std::memcmp(d, img.pixels.data(), W * H));
        break;
      case FORMAT_PACKED_1BIT:
        // Each row is filled up to a whole byte before it is multiplied by the height, so the
        // division has to come first: 100 x 50 pixels take 13 * 50 = 650 bytes, not 625.
        EXPECT_EQ(b.rec.dwImageSize, (W + 7) / 8 * H);
        EXPECT_EQ(d[0], 0);  // the dark tray
        break;
      case FORMAT_TIFF_8BIT: {
        uint32_t w = 0, h = 0;
        const auto px = ReadTiff(d, b.rec.dwImageSize, w, h);
        ASSERT_EQ(w, W);
        ASSERT_EQ(h, H);
        EXPECT_EQ(0, std::memcmp(px.data(), img.pixels.data(), W * H));
        break;
      }
      case FORMAT_TIFF_1BIT: {
        uint32_t w = 0, h = 0;
        const auto px = ReadTiff(d, b.rec.dwImageSize, w, h);
        ASSERT_EQ(w, W);
        const int x = W / 2, y = H / 2;  // the page's light side of a bar or a bar
        // The leftmost pixel is the highest bit of its byte: x = 10 is in byte 1, shifted right by
        // 7 - 2 = 5. A set bit stands for light, which on the grey side means 128 or more.
        const bool light = (px[static_cast<size_t>(y) * ((W + 7) / 8) + x / 8] >> (7 - x % 8)) & 1;
        EXPECT_EQ(light, img.at(x, y) >= 128);
        break;
      }
      case FORMAT_BMP_8BIT: {
        ASSERT_EQ(d[0], 'B');
        uint32_t off = 0;
        // A BMP file holds the offset of its pixels at byte 10, little-endian. memcpy is used
        // because that position is not aligned for a uint32_t.
        std::memcpy(&off, d + 10, 4);
        // BMP rows are padded to a multiple of four bytes, so a width of 30 takes 32. Just the W
        // real pixels of a row are compared, not the padding.
        const uint32_t row = (W + 3) / 4 * 4;
        // Bottom row first.
        for (uint32_t y = 0; y < H; y += 97)
          ASSERT_EQ(0, std::memcmp(d + off + static_cast<size_t>(H - 1 - y) * row, &img.pixels[size_t(y) * W], W)) << y;
        break;
      }
      case FORMAT_JPEG: {
        uint32_t w = 0, h = 0;
        const auto px = ReadJpeg(d, b.rec.dwImageSize, w, h);
        ASSERT_EQ(w, W);
        ASSERT_EQ(h, H);
        double diff = 0;
        for (size_t i = 0; i < px.size(); ++i) diff += std::abs(int(px[i]) - int(img.pixels[i]));
        // JPEG is lossy, so the pixels are compared by their mean absolute difference, which has
        // to stay below 4 of 256 grey levels.
        EXPECT_LT(diff / px.size(), 4.0);
        break;
      }
    }
  }
  // qmxAcquireImage takes a new picture before shipping it. The ImageWire tests show the contrast:
  // qmxGetLastImage starts with the IMGSHP text and sends no IMGSNP.
  EXPECT_TRUE(sawFrame("\x16M\rIMGSNP"));
}

TEST_F(Acquire, AsynchronousImageArrivesAsAResultAndABarCodeDoesNotReplaceIt) {
  qmxSetAsyncMethods(0, 0, Note);
  // With the last argument 0 no record is needed, since the image is fetched later by
  // qmxGetAsyncResult. The waiting form refuses a null record, as
  // FailuresGiveTheirCodesAndLeaveTheSdkUsable checks.
  ASSERT_EQ(qmxAcquireImage(nullptr, nullptr, nullptr, 0), RESULT_SUCCESS);
  ASSERT_TRUE(WaitFor([] { return g_lastType.load() == QMX_RESULT_IMAGE; }, 20000));
  // A bar code read meanwhile is a result of its own; the image stays.
  sim.dev->queueBarcode("BETWEEN");
  ASSERT_EQ(qmxCaptureBarcode(nullptr, 1000, 0), RESULT_SUCCESS);
  ASSERT_TRUE(WaitFor([] { return g_lastType.load() == QMX_RESULT_BARCODE; }));
  BarcodeData_t code{};
  code.dwSize = sizeof code;
  int32_t type = -1;
  // The image arrived first and is still waiting, yet this call with a bar code record gets the
  // bar code. Results of the two kinds are therefore not handed out strictly in order of arrival.
  ASSERT_EQ(qmxGetAsyncResult(&type, &code), RESULT_SUCCESS);
  EXPECT_EQ(type, QMX_RESULT_BARCODE);
  // A buffer too small leaves the image for a call with a larger one.
  ImageBuffer small(16);
  EXPECT_EQ(qmxGetAsyncResult(&type, &small.rec), RESULT_BUFFER_TOO_SMALL);
  ImageBuffer b;
  ASSERT_EQ(qmxGetAsyncResult(&type, &b.rec), RESULT_SUCCESS);
  EXPECT_EQ(type, QMX_RESULT_IMAGE);
  const auto img = scene();
  ASSERT_EQ(b.rec.dwImageSize, img.pixels.size());
  EXPECT_EQ(0, std::memcmp(b.bytes.data(), img.pixels.data(), img.pixels.size()));
  // Taken once: then nothing is waiting.
  ImageBuffer again;
  EXPECT_EQ(qmxGetAsyncResult(&type, &again.rec), RESULT_NO_BAR_CODE);
  EXPECT_EQ(type, QMX_RESULT_NONE);
  EXPECT_EQ(again.rec.dwImageSize, 0u);
}

TEST_F(Acquire, AutoCropShipsThePage) {
  ImageBuffer b;
  ASSERT_EQ(qmxAcquireImageAutoCrop(&b.rec, nullptr, nullptr, 1), RESULT_SUCCESS);
  const imgsim::Scene s = sceneInfo();
  EXPECT_EQ(b.rec.dwWidth, uint32_t(s.page.width));
  EXPECT_EQ(b.rec.dwHeight, uint32_t(s.page.height));
  // The size alone would also be right for a crop taken at the wrong place; the first pixel ties
  // the image to the corner of the page.
  EXPECT_EQ(b.bytes[0], s.image.at(s.page.x, s.page.y));
}

TEST_F(Acquire, FailuresGiveTheirCodesAndLeaveTheSdkUsable) {
  // Records.
  ImageBuffer b;
  EXPECT_EQ(qmxAcquireImage(nullptr, nullptr, nullptr, 1), RESULT_INVALID_PARAMETER);
  ImageData_t shortRecord = b.rec;
  shortRecord.dwSize = 40;
  EXPECT_EQ(qmxGetLastImage(&shortRecord, nullptr, 1), RESULT_STRUCT_SIZE_MISMATCH);
  ImageTransferConfig_t t = g_imageTransfer;
  // Only the size is wrong, as everything else comes from the SDK's own settings. Sizes 80 and 84
  // are accepted, as the table of FormatValuesAndTheShortTransferRecord shows.
  t.dwStructSize = 76;
  EXPECT_EQ(qmxGetLastImage(&b.rec, &t, 1), RESULT_STRUCT_SIZE_MISMATCH);
  // An image larger than the caller's buffer: nothing written past it.
  ImageBuffer small(1000 + 64);
  std::fill(small.bytes.begin(), small.bytes.end(), 0xAB);
  // The vector has 1064 bytes but the record admits to 1000, so the last 64 are guard bytes and
  // index 1000 is the first one the SDK must leave alone.
  small.rec.dwBufferSize = 1000;
  EXPECT_EQ(qmxGetLastImage(&small.rec, nullptr, 1), RESULT_BUFFER_TOO_SMALL);
  EXPECT_EQ(small.bytes[1000], 0xAB);
  // A transfer cut short is a failed image; the next one works.
  imgsim::Faults f;
  f.image.cutAfter = 5000;
  sim.dev->setFaults(f);
  const uint32_t start = plat::tickCount();
  EXPECT_EQ(qmxGetLastImage(&b.rec, nullptr, 1), RESULT_NO_IMAGE);
  // Subtracting unsigned tick counts gives the right span even when the counter wraps between the
  // two readings. The bound shows that a transfer that stops midway ends in a time-out instead of
  // hanging.
  EXPECT_LT(plat::tickCount() - start, 20000u);
  sim.dev->setFaults({});
  // Each fault is followed by a call that has to succeed, which shows that the failure left no
  // pending state or stray bytes behind.
  EXPECT_EQ(qmxGetLastImage(&b.rec, nullptr, 1), RESULT_SUCCESS);
  // No acknowledgement of the capture.
  f = {};
  f.image.noAck = true;
  sim.dev->setFaults(f);
  EXPECT_EQ(qmxAcquireImage(&b.rec, nullptr, nullptr, 1), RESULT_CAPTURE_IMAGE_FAILED);
  sim.dev->setFaults({});
  EXPECT_EQ(qmxAcquireImage(&b.rec, nullptr, nullptr, 1), RESULT_SUCCESS);
  // A stale cancel does not end the next acquisition.
  EXPECT_EQ(qmxCancelIo(), RESULT_SUCCESS);
  EXPECT_EQ(qmxGetLastImage(&b.rec, nullptr, 1), RESULT_SUCCESS);
}

class LegacyAcquire : public Acquire {
 protected:
  // Static because it runs as an argument to the base constructor, when no LegacyAcquire object
  // exists yet. The same holds for Blocks and Paced.
  static imgsim::Device::Options Legacy() {
    imgsim::Device::Options o;
    o.profile.name = "legacy";
    return o;
  }
  LegacyAcquire() : Acquire(Legacy()) {}
};

TEST_F(LegacyAcquire, AutoCropIsRefusedWithoutCapturing) {
  ImageBuffer b;
  EXPECT_EQ(qmxAcquireImageAutoCrop(&b.rec, nullptr, nullptr, 1), RESULT_UNSUPPORTED_FUNCTION);
  // The refusal has to come before the capture, so no picture is taken that could not be cropped
  // afterwards.
  EXPECT_FALSE(sawFrame("\x16M\rIMGSNP"));
}

class BlockAcquire : public Acquire {
 protected:
  static imgsim::Device::Options Blocks() {
    imgsim::Device::Options o;
    // Protocol 3 sends the image in blocks, protocol 2 as raw pixels; the names given to the
    // PacedAcquire instances say the same.
    o.imageProtocol = 3;
    return o;
  }
  BlockAcquire() : Acquire(Blocks()) {}
};

TEST_F(BlockAcquire, BlockTransfersReachTheRecordToo) {
  ImageBuffer b;
  ASSERT_EQ(qmxAcquireImage(&b.rec, nullptr, nullptr, 1), RESULT_SUCCESS);
  const auto img = scene();
  ASSERT_EQ(b.rec.dwImageSize, img.pixels.size());
  EXPECT_EQ(0, std::memcmp(b.bytes.data(), img.pixels.data(), img.pixels.size()));
  // And the next, raw or not, as well.
  ASSERT_EQ(qmxGetLastImage(&b.rec, nullptr, 1), RESULT_SUCCESS);
}

// Filled in field order, beginning with the record size of 36 that the SDK checks. A wanted side
// of 0 sets no limit: a 100 x 50 box with wantW 50 and wantH 0 comes out as 50 x 25.
IntelligentImage_t Request(int32_t w, int32_t h, int32_t wantW = 0, int32_t wantH = 0) {
  return IntelligentImage_t{36, 1, 0, 0, w, h, wantW, wantH, 0};
}

TEST_F(Acquire, IntelligentImageIsTheBoxAtTheSymbol) {
  const imgsim::Scene s = sceneInfo();
  // The box is centred on the symbol, so the expected pixels are counted from its middle rather
  // than from its corner.
  const int cx = s.symbol.x + s.symbol.width / 2, cy = s.symbol.y + s.symbol.height / 2;
  sim.dev->queueBarcode("REGION");
  IntelligentImage_t req = Request(100, 50);
  BarcodeData_t code{};
  code.dwSize = sizeof code;
  ImageBuffer b;
  ASSERT_EQ(qmxAcquireIntelligentImage(&req, &code, 2000, &b.rec, 1), RESULT_SUCCESS);
  EXPECT_STREQ(code.szData, "REGION");
  ASSERT_EQ(b.rec.dwWidth, 100u);
  ASSERT_EQ(b.rec.dwHeight, 50u);
  const auto img = scene();
  // Row 25 of the 50 rows is the one through the centre. Byte 25 * 100 + 0 = 2500 must equal the
  // scene at (cx - 50, cy), and byte 2599 the scene at (cx + 49, cy).
  for (int x = 0; x < 100; ++x) ASSERT_EQ(b.bytes[25 * 100 + x], img.at(cx - 50 + x, cy)) << x;
  EXPECT_TRUE(sawFrame("\x16M\rEXPTAR150;EXPCNF1"));
  EXPECT_TRUE(sawFrame("\x16M\rIMGBOX2P6F1S0X0Y100W50H3R"));
  ExpectExposureBackBeforeTheBox();

  // A smaller wanted size reduces the image, keeping its shape.
  sim.dev->queueBarcode("REGION");
  // The factor 50 / 100 is used for both sides, giving 25 rows and 1250 bytes. Every request reads
  // a bar code of its own, so another one is queued before it.
  req = Request(100, 50, 50, 0);
  ASSERT_EQ(qmxAcquireIntelligentImage(&req, &code, 2000, &b.rec, 1), RESULT_SUCCESS);
  EXPECT_EQ(b.rec.dwWidth, 50u);
  EXPECT_EQ(b.rec.dwHeight, 25u);
  EXPECT_EQ(b.rec.dwImageSize, 50u * 25);
}

TEST_F(Acquire, IntelligentImageFailures) {
  BarcodeData_t code{};
  code.dwSize = sizeof code;
  ImageBuffer b;
  IntelligentImage_t req = Request(100, 50);
  req.dwSize = 40;
  EXPECT_EQ(qmxAcquireIntelligentImage(&req, &code, 2000, &b.rec, 1), RESULT_STRUCT_SIZE_MISMATCH);
  // No bar code: the exposure is put back and no box is asked for.
  req = Request(100, 50);
  // Clears the log so that the two frame checks below speak of this request alone. Nothing is
  // queued, so the read runs into its 500 ms limit.
  sim.dev->clearLog();
  EXPECT_EQ(qmxAcquireIntelligentImage(&req, &code, 500, &b.rec, 1), RESULT_NO_BAR_CODE);
  EXPECT_TRUE(sawFrame("\x16M\rEXPTAR90;EXPCNF0"));
  EXPECT_FALSE(sawFrame("\x16M\rIMGBOX"));
  // An empty box.
  sim.dev->queueBarcode("REGION");
  // A width of 0 is reported with the same code as a box that is too big; callers cannot tell the
  // two apart by the result.
  req = Request(0, 50);
  EXPECT_EQ(qmxAcquireIntelligentImage(&req, &code, 2000, &b.rec, 1), RESULT_INTELLIGENT_IMAGE_TOO_LARGE);
  // A box the image buffer cannot hold.
  sim.dev->queueBarcode("REGION");
  // At two bytes a pixel this needs 128,000,000 bytes even at resolution 1, so there is no lower
  // resolution to fall back to.
  req = Request(8000, 8000);
  EXPECT_EQ(qmxAcquireIntelligentImage(&req, &code, 2000, &b.rec, 1), RESULT_INTELLIGENT_IMAGE_TOO_LARGE);
  // Still usable.
  sim.dev->queueBarcode("REGION");
  req = Request(40, 40);
  EXPECT_EQ(qmxAcquireIntelligentImage(&req, &code, 2000, &b.rec, 1), RESULT_SUCCESS);
}

TEST_F(Acquire, OneBitIntelligentImageIsHandedOverPacked) {
  sim.dev->queueBarcode("REGION");
  IntelligentImage_t req = Request(100, 50);
  req.bFormatF2 = 1;
  BarcodeData_t code{};
  code.dwSize = sizeof code;
  ImageBuffer b(4u << 20, FORMAT_PACKED_1BIT);
  ASSERT_EQ(qmxAcquireIntelligentImage(&req, &code, 2000, &b.rec, 1), RESULT_SUCCESS);
  EXPECT_EQ(b.rec.dwReadInfo1, 1u);
  EXPECT_EQ(b.rec.dwWidth, 100u);
  // Rows are padded to whole bytes: (100 + 7) / 8 = 13 bytes, times 50 rows is 650.
  EXPECT_EQ(b.rec.dwImageSize, (100u + 7) / 8 * 50);
}

// The reply to a plain command, as the imager holds the setting: nothing of an image before it.
void ExpectCleanReply(imgsim::Device& dev) {
  char reply[64] = {};
  uint32_t length = 0;
  ASSERT_EQ(qmxSendMessage("BEPLVL?", 7, 0, reply, sizeof reply, &length), RESULT_SUCCESS);
  // The comparison covers the full reply, so a single leftover pixel byte ahead of it makes it
  // fail. That is how the callers learn that the line was drained after an abort.
  EXPECT_EQ(std::string(reply, length), "BEPLVL" + dev.setting("BEPLVL").value_or("?") + "\x06.");
}

// A window of the scene, w x h from the corner.
ImageTransferConfig_t Window(int32_t w, int32_t h) {
  ImageTransferConfig_t t = g_imageTransfer;
  t.dwStructSize = 84;
  // This mask bit selects the four window fields; the rest of the copied settings is not marked
  // for use. Right and bottom are inclusive, so a width of 200 gives 0 to 199.
  t.dwMask = 0x0004;
  t.windowLeft = t.windowTop = 0;
  t.windowRight = w - 1;
  t.windowBottom = h - 1;
  return t;
}

// The image aborts the imager received (ten ESC each): the three ESC of the
// connect's clearing of an earlier host's transfer are not one of them.
unsigned Escapes(imgsim::Device& dev) {
  unsigned n = 0;
  dev.withModel([&](imgsim::Model& m) { n = m.escapesReceived(); });
  // Rounds down to whole groups of ten: 3 from the connect plus 30 from an abort are 33, which
  // gives 30. The count runs on over the whole connection, so a second abort makes it 60.
  return n - n % 10;
}

// Paced at 115200 baud: a 200 x 100 window takes 1.8 s on the line, a whole image two minutes.
class PacedAcquire : public Acquire, public ::testing::WithParamInterface<int> {
 protected:
  static imgsim::Device::Options Paced(int protocol) {
    imgsim::Device::Options o;
    o.pace = true;
    o.imageProtocol = protocol;
    return o;
  }
  // GetParam is a static member, so it can be used here although the WithParamInterface base is
  // constructed after Acquire.
  PacedAcquire() : Acquire(Paced(GetParam())) {}
};

TEST_P(PacedAcquire, ACancelledImageIsStoppedAbortedDrainedAndNeverFiled) {
  ImageBuffer b;
  ImageTransferConfig_t t = Window(200, 100);
  // The cancel has to come from a second thread because qmxGetLastImage blocks this one. 400 ms
  // falls well inside the 1.8 s the window needs on the line.
  std::thread canceller([] {
    ::usleep(400 * 1000);
    qmxCancelIo();
  });
  const uint32_t start = plat::tickCount();
  // EXPECT and not ASSERT: leaving the test here would destroy a thread that was not joined, which
  // terminates the process.
  EXPECT_EQ(qmxGetLastImage(&b.rec, &t, 1), RESULT_CANCELLED);
  const uint32_t spent = plat::tickCount() - start;
  canceller.join();
  std::printf("protocol %d: the call returned %u ms after the cancel\n", GetParam(), spent - 400);
  // Blocks stop at the cancel; raw pixels the imager keeps sending are drained to their end.
  EXPECT_LT(spent, GetParam() == 3 ? 1500u : 3500u);
  EXPECT_EQ(Escapes(*sim.dev), 30u);
  // Starts as true, so the check fails unless the model is really asked and answers that no
  // transfer is active.
  bool blocksGoOn = true;
  sim.dev->withModel([&](imgsim::Model& m) { blocksGoOn = m.camera().transferActive(); });
  EXPECT_FALSE(blocksGoOn);
  ExpectCleanReply(*sim.dev);
  // Nothing of the image is handed out, now or later.
  ::usleep(300 * 1000);
  int32_t type = -1;
  EXPECT_EQ(qmxGetAsyncResult(&type, &b.rec), RESULT_NO_BAR_CODE);  // nothing waiting
  EXPECT_EQ(type, QMX_RESULT_NONE);
  EXPECT_EQ(qmxGetLastImage(&b.rec, &t, 1), RESULT_SUCCESS);
}

TEST_P(PacedAcquire, DisconnectEndsAnImageUnderWayAtOnce) {
  qmxSetAsyncMethods(0, 0, Note);
  g_lastType = -1;
  // A whole image is requested so that the transfer is certain to be running when the disconnect
  // comes half a second later; waiting for its end would break the two-second bound by far.
  ASSERT_EQ(qmxGetLastImage(nullptr, nullptr, 0), RESULT_SUCCESS);  // two minutes of pixels
  ::usleep(500 * 1000);
  const uint32_t start = plat::tickCount();
  EXPECT_EQ(qmxDisconnect(), RESULT_SUCCESS);
  EXPECT_LT(plat::tickCount() - start, 2000u);
  EXPECT_EQ(g_lastType.load(), -1);  // no image notified
  // Connects again because TearDown expects its own disconnect to succeed.
  ASSERT_EQ(qmxNamedConnect("COM7", nullptr), RESULT_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Protocols, PacedAcquire, ::testing::Values(2, 3),
                         [](const ::testing::TestParamInfo<int>& i) { return i.param == 2 ? "Raw" : "Blocks"; });

TEST_F(Acquire, AsynchronousIntelligentImage) {
  qmxSetAsyncMethods(0, 0, Note);
  sim.dev->queueBarcode("REGION");
  IntelligentImage_t req = Request(60, 30);
  ASSERT_EQ(qmxAcquireIntelligentImage(&req, nullptr, 2000, nullptr, 0), RESULT_SUCCESS);
  // The image is the last result of the request, so once its notice is here the bar code can be
  // fetched as well. That bar code has a type of its own, different from the one of an ordinary
  // read.
  ASSERT_TRUE(WaitFor([] { return g_lastType.load() == QMX_RESULT_INTELLIGENT_IMAGE; }, 20000));
  BarcodeData_t code{};
  code.dwSize = sizeof code;
  int32_t type = -1;
  ASSERT_EQ(qmxGetAsyncResult(&type, &code), RESULT_SUCCESS);
  EXPECT_EQ(type, QMX_RESULT_INTELLIGENT_BARCODE);
  ImageBuffer b;
  ASSERT_EQ(qmxGetAsyncResult(&type, &b.rec), RESULT_SUCCESS);
  EXPECT_EQ(type, QMX_RESULT_INTELLIGENT_IMAGE);
  EXPECT_EQ(b.rec.dwWidth, 60u);
  EXPECT_EQ(b.rec.dwHeight, 30u);
  ExpectExposureBackBeforeTheBox();
  // Put back as the waiting call puts it back: stored, not only running.
  EXPECT_TRUE(sawFrame("\x16M\rEXPTAR90;EXPCNF0."));
  EXPECT_FALSE(sawFrame("\x16M\rEXPTAR90;EXPCNF0!"));
}

class FaultyAcquire : public Acquire {
 protected:
  // The ASSERT leaves this helper and not the calling test; with a text that cannot be parsed the
  // test is marked failed and the faults set before stay in force.
  void SetFault(const char* spec) {
    imgsim::Faults f;
    std::string why;
    ASSERT_TRUE(imgsim::parseFault(spec, f, &why)) << why;
    sim.dev->setFaults(f);
  }
  // Equal read and write positions mean that nothing received is left unread. The tests sleep
  // before asking, so that bytes arriving late would still show up.
  bool RingEmpty() { return g_nReadPos.load() == g_nWritePos.load(); }
};

TEST_F(FaultyAcquire, PixelsAfterAHeaderThatIsNoHeaderAreAbortedAndNeverFiled) {
  SetFault("image-badheader");
  BarcodeData_t code{};
  code.dwSize = sizeof code;
  ImageBuffer b;
  sim.dev->queueBarcode("REGION");
  IntelligentImage_t req = Request(100, 50);
  // The same bad header gives different codes: RESULT_INTELLIGENT_IMAGE_INVALID here and
  // RESULT_RETRIEVE_IMAGE_FAILED for the plain transfer below. Both send the abort, so the running
  // count of ESC goes from 30 to 60.
  EXPECT_EQ(qmxAcquireIntelligentImage(&req, &code, 2000, &b.rec, 1), RESULT_INTELLIGENT_IMAGE_INVALID);
  EXPECT_EQ(Escapes(*sim.dev), 30u);
  ::usleep(300 * 1000);
  EXPECT_TRUE(RingEmpty());
  ExpectCleanReply(*sim.dev);
  EXPECT_EQ(qmxGetLastImage(&b.rec, nullptr, 1), RESULT_RETRIEVE_IMAGE_FAILED);
  EXPECT_EQ(Escapes(*sim.dev), 60u);
  sim.dev->setFaults({});
  sim.dev->queueBarcode("REGION");
  EXPECT_EQ(qmxAcquireIntelligentImage(&req, &code, 2000, &b.rec, 1), RESULT_SUCCESS);
}

TEST_F(FaultyAcquire, BytesAfterARawImageAreTakenOffTheLine) {
  SetFault("image-trailer=300");
  ImageBuffer b;
  ImageTransferConfig_t t = Window(64, 32);
  ASSERT_EQ(qmxGetLastImage(&b.rec, &t, 1), RESULT_SUCCESS);
  EXPECT_EQ(b.rec.dwImageSize, 64u * 32);
  ::usleep(200 * 1000);
  EXPECT_TRUE(RingEmpty());
  ExpectCleanReply(*sim.dev);
  // A second transfer and then a bar code read show that the 300 extra bytes are taken neither for
  // the start of a ship header nor for part of a message.
  ASSERT_EQ(qmxGetLastImage(&b.rec, &t, 1), RESULT_SUCCESS);
  sim.dev->queueBarcode("AFTER");
  BarcodeData_t code{};
  code.dwSize = sizeof code;
  EXPECT_EQ(qmxCaptureBarcode(&code, 1000, 1), RESULT_SUCCESS);
  EXPECT_STREQ(code.szData, "AFTER");
}

// An unasked image notice: its length is little-endian (0x0102 pixels, not 0x02010000), and one
// announcing more than the engine's largest image is no image at all.
TEST_F(FaultyAcquire, UnaskedImageNoticesAreReadLittleEndianAndBounded) {
  SetFault("image-notice=258");
  qmxSetAsyncMethods(0, 0, Note);
  g_lastType = -1;
  ASSERT_EQ(qmxCaptureBarcode(nullptr, 1000, 0), RESULT_SUCCESS);
  ASSERT_TRUE(WaitFor([] { return g_lastType.load() == QMX_RESULT_IMAGE; }, 5000));
  ImageBuffer b;
  int32_t type = -1;
  ASSERT_EQ(qmxGetAsyncResult(&type, &b.rec), RESULT_SUCCESS);
  EXPECT_EQ(type, QMX_RESULT_IMAGE);
  // A notice carries a length but no shape, so its pixels are filed as one row: 258 x 1.
  EXPECT_EQ(b.rec.dwWidth, 258u);
  EXPECT_EQ(b.rec.dwHeight, 1u);
  ASSERT_EQ(b.rec.dwImageSize, 258u);
  const auto img = scene();
  for (int x = 0; x < 258; ++x) ASSERT_EQ(b.bytes[x], img.at(x, img.height / 2)) << x;
  ::usleep(1200 * 1000);  // the read's time-out, and its no-read message
  // Takes out what the first read left behind, so that its no-read message cannot be mistaken for
  // the answer to the next read.
  while (!RingEmpty()) {
    BarcodeData_t old{};
    old.dwSize = sizeof old;
    qmxGetAsyncResult(&type, &old);
  }
  // Two gigabytes announced: the notice is dropped and the read's bar code comes through.
  SetFault("image-notice=2147483648");
  sim.dev->queueBarcode("BEHIND");
  BarcodeData_t code{};
  code.dwSize = sizeof code;
  const uint32_t start = plat::tickCount();
  EXPECT_EQ(qmxCaptureBarcode(&code, 1000, 1), RESULT_SUCCESS);
  EXPECT_LT(plat::tickCount() - start, 1600u);
  EXPECT_STREQ(code.szData, "BEHIND");
}

// Progress of a transfer: the records a firmware download posts, to the window of reserved1.
void ExpectProgressRecords(ImageBuffer& b, int protocol) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ImageTransferConfig_t t = g_imageTransfer;
  t.dwStructSize = 84;
  t.dwMask = 0x0040;
  // The write end of the pipe plays the window. The waiting call returns before anything is read,
  // so the pipe has to hold all the records: at most 99 running ones between the first and the
  // last.
  t.reserved1 = fds[1];
  ASSERT_EQ(qmxGetLastImage(&b.rec, &t, 1), RESULT_SUCCESS);
  std::vector<plat::WindowMessage> got;
  plat::WindowMessage m{};
  while (plat::readWindowMessage(fds[0], m, 100)) got.push_back(m);
  ::close(fds[0]);
  ::close(fds[1]);
  ASSERT_GE(got.size(), 10u) << protocol;  // 1.3 MB in blocks of 4096 or more: every percent
  EXPECT_EQ(got.front().wParam, 0u);
  EXPECT_EQ(got.front().lParam, QMX_DOWNLOAD_STARTED);
  EXPECT_EQ(got.back().wParam, 100u);
  EXPECT_EQ(got.back().lParam, QMX_DOWNLOAD_DONE);
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].message, uint32_t{QMX_DOWNLOAD_PROGRESS_MESSAGE});
    // The first and last records were checked above. Those between must rise strictly and stay at
    // 99 or below, so no percentage is posted twice and 100 is left to the final record.
    if (i > 0 && i + 1 < got.size()) {
      EXPECT_EQ(got[i].lParam, QMX_DOWNLOAD_RUNNING) << i;
      EXPECT_GT(got[i].wParam, got[i - 1].wParam) << i;
      EXPECT_LE(got[i].wParam, 99u) << i;
    }
  }
}

TEST_F(Acquire, RawTransferPostsProgressToTheWindowOfReserved1) {
  ImageBuffer b;
  ExpectProgressRecords(b, 2);
}

TEST_F(BlockAcquire, BlockTransferPostsProgressToTheWindowOfReserved1) {
  ImageBuffer b;
  // The number only labels a failure message; the fixture is what selects the protocol.
  ExpectProgressRecords(b, 3);
}

// The box's resolution: the largest of 3, 2 and 1 whose box, two bytes a pixel, stays below the
// image buffer. Heights chosen so that exactly that one fits, and exactly none.
TEST_F(Acquire, IntelligentImageBoxResolutionIsTheLargestThatFits) {
  const int64_t B = g_dwImageBufferSize;
  constexpr int32_t w = 1000;
  // The height is rounded up so that resolution r + 1 just fails. With a buffer of 1,000,000 and r
  // = 2 it is 167: at resolution 3 that needs 1,002,000 bytes, at resolution 2 only 668,000. For r
  // = 0 it is 500, which needs exactly 1,000,000 at resolution 1 and is refused, because the box
  // must stay below the buffer size.
  for (int r : {3, 2, 1, 0}) {
    // The smallest height at which resolution r + 1 no longer fits.
    const int32_t h = r == 3 ? 50 : static_cast<int32_t>((B + int64_t{w} * 2 * (r + 1) - 1) / (int64_t{w} * 2 * (r + 1)));
    // Checks the test's own arithmetic: rounding up must not have pushed the height past what
    // resolution r can hold. 64-bit factors keep the product from overflowing.
    ASSERT_TRUE(r == 0 || int64_t{w} * h * 2 * r < B) << r;
    sim.dev->clearLog();
    sim.dev->queueBarcode("REGION");
    IntelligentImage_t req = Request(w, h);
    BarcodeData_t code{};
    code.dwSize = sizeof code;
    ImageBuffer b;
    const Result_t res = qmxAcquireIntelligentImage(&req, &code, 2000, &b.rec, 1);
    if (r == 0) {
      EXPECT_EQ(res, RESULT_INTELLIGENT_IMAGE_TOO_LARGE);
      EXPECT_FALSE(sawFrame("\x16M\rIMGBOX"));
      continue;
    }
    EXPECT_EQ(res, RESULT_SUCCESS) << r;
    const std::string box = "\x16M\rIMGBOX2P6F1S0X0Y" + std::to_string(w) + "W" + std::to_string(h) + "H" +
                            std::to_string(r) + "R.";
    EXPECT_TRUE(sawFrame(box)) << box;
  }
}

// The caller's buffer at exactly the image's (or the file's) size is enough; one byte less is not.
TEST_F(Acquire, ABufferOfExactlyTheSizeIsEnough) {
  constexpr uint32_t W = 30, H = 10, px = W * H;
  // For 30 x 10 pixels the BMP file needs 1080 + 320 = 1400 bytes, with rows padded from 30 to 32,
  // and the 8-bit TIFF 300 + 1760 = 2060. These are exact limits, so a change in how the files are
  // written has to be followed here.
  const uint32_t bmp = 1080 + 32 * H, tiff8 = (px + 3) / 4 * 4 + 1760;
  struct Case {
    uint32_t format, capacity;
    Result_t result;
  } cases[] = {
      {FORMAT_RAW_8BIT, px, RESULT_SUCCESS},        {FORMAT_RAW_8BIT, px - 1, RESULT_BUFFER_TOO_SMALL},
      {FORMAT_BMP_8BIT, bmp, RESULT_SUCCESS},       {FORMAT_BMP_8BIT, bmp - 1, RESULT_COMPRESS_FAILED},
      {FORMAT_TIFF_8BIT, tiff8, RESULT_SUCCESS},    {FORMAT_TIFF_8BIT, tiff8 - 1, RESULT_COMPRESS_FAILED},
      {FORMAT_PACKED_1BIT, px, RESULT_SUCCESS},     {FORMAT_TIFF_1BIT, px, RESULT_SUCCESS},
  };
  ImageTransferConfig_t t = Window(W, H);
  for (const Case& c : cases) {
    ImageBuffer b(c.capacity + 64, c.format);
    b.rec.dwBufferSize = c.capacity;
    std::fill(b.bytes.begin(), b.bytes.end(), 0xAB);
    EXPECT_EQ(qmxGetLastImage(&b.rec, &t, 1), c.result) << c.format << " " << c.capacity;
    EXPECT_EQ(b.bytes[c.capacity], 0xAB) << c.format << " " << c.capacity;
    // The 1-bit formats are given room for 300 8-bit pixels but produce less; packed rows take 4 *
    // 10 = 40 bytes. Their size is therefore not compared with the capacity.
    if (c.result == RESULT_SUCCESS && c.format != FORMAT_PACKED_1BIT && c.format != FORMAT_TIFF_1BIT) {
      EXPECT_EQ(b.rec.dwImageSize, c.capacity) << c.format;
    }
  }
}

TEST(ShipHeader, TheLengthIsCheckedForRawTransfersOnly) {
  auto header = [](uint32_t length, char protocol) {
    std::string h = "\x16\xFE";
    // Appends the length lowest byte first: 1008 is 0x3F0 and becomes F0 03 00 00. Adding single
    // characters keeps the zero bytes, which a C string would cut off.
    for (int i = 0; i < 4; ++i) h += static_cast<char>(length >> (8 * i) & 0xFF);
    return h + "\rIMGSHP" + protocol + "P";
  };
  // The announced length counts 8 bytes besides the pixels, so with this buffer 1008 is the
  // largest raw length (1000 pixels) and 1009 is refused. Below 8 the subtraction would wrap
  // around, so 7 is refused as well. For protocol 3 any length passes and pixelBytes is 0.
  constexpr uint32_t kBuffer = 1000;
  struct Case {
    uint32_t length;
    char protocol;
    bool valid;
    uint32_t pixels;
  } cases[] = {
      {8, '2', true, 0},      {1008, '2', true, 1000},   {1009, '2', false, 0}, {7, '2', false, 0},
      {1, '2', false, 0},     {0, '2', false, 0},        {0, '3', true, 0},     {1, '3', true, 0},
      {7, '3', true, 0},      {1009, '3', true, 0},      {0xFFFFFFFF, '3', true, 0}, {8, '4', false, 0},
  };
  for (const Case& c : cases) {
    const std::string h = header(c.length, c.protocol);
    qmx::ShipHeader out;
    EXPECT_EQ(qmx::ParseShipHeader(reinterpret_cast<const unsigned char*>(h.data()), kBuffer, out), c.valid)
        << c.length << c.protocol;
    if (c.valid) {
      EXPECT_EQ(out.pixelBytes, c.pixels) << c.length << c.protocol;
    }
    // Every prefix of a well-formed header can still become one.
    for (size_t n = 1; c.protocol != '4' && n <= 15; ++n) {
      // A full header has 15 bytes: two to start, four of length, the CR, IMGSHP, the protocol and
      // P. Rows with a bad length are expected to pass too, so the prefix check does not judge the
      // length.
      EXPECT_TRUE(qmx::ShipHeaderPrefixOk(reinterpret_cast<const unsigned char*>(h.data()), n)) << n;
    }
  }
  const std::string refusal = "IMGSHP\x15.";
  EXPECT_FALSE(qmx::ShipHeaderPrefixOk(reinterpret_cast<const unsigned char*>(refusal.data()), 1));
  // Index 7 is where IMGSHP begins, so the Q lands at index 12. Twelve bytes still look like a
  // header; the thirteenth gives it away.
  const std::string other = header(100, '2').replace(7, 6, "IMGSHQ");
  EXPECT_TRUE(qmx::ShipHeaderPrefixOk(reinterpret_cast<const unsigned char*>(other.data()), 12));
  EXPECT_FALSE(qmx::ShipHeaderPrefixOk(reinterpret_cast<const unsigned char*>(other.data()), 13));
}

// Byte for byte against a scripted device opened through the test entry point.
class ImageWire : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty.ok()) << pty.error();
    ASSERT_EQ(qmx::OpenDeviceForTest(pty.slavePath().c_str()), 0u);
    // Opening the device this way leaves the image buffer to the fixture: 460,800 + 16,384 =
    // 477,184 bytes. The SDK's globals point into this vector, so it must not be resized during a
    // test.
    buffer.assign(640 * 480 * 3 / 2 + 16384, 0);
    g_pImageBuffer = buffer.data();
    g_dwImageBufferSize = static_cast<uint32_t>(buffer.size());
  }
  void TearDown() override {
    // The globals are reset because the vector goes away with the fixture, and a later test must
    // not find a pointer into it.
    g_pImageBuffer = nullptr;
    g_dwImageBufferSize = 0;
    qmx::ReleaseConnection();
    qmx::ResetConfigStateForTest();
  }
  static std::string Header(uint32_t length, char protocol = '2') {
    std::string h = "\x16\xFE";
    for (int i = 0; i < 4; ++i) h += static_cast<char>(length >> (8 * i) & 0xFF);
    return h + "\rIMGSHP" + protocol + "P";
  }
  qmxtest::PtyPair pty;
  std::vector<unsigned char> buffer;
};

// The same 30 ESC that the simulator tests count with Escapes.
const std::string kAbort = std::string(30, '\x1B');

TEST_F(ImageWire, TheDefaultShipTextAndAHeaderTooLongForTheBuffer) {
  ImageBuffer b;
  // Each pair is what the peer expects and what it answers. The announced length is the buffer
  // size plus 9; 8 of those are not pixels, so the image is one byte too large and has to be
  // aborted.
  qmxtest::ScriptedPeer peer(pty, {
      {"\x16M\rIMGSHP2P0L0T639R479B1S1H6F50J0E0K0A0IR0U.", Header(g_dwImageBufferSize + 9)},
      {kAbort, ""},
  });
  EXPECT_EQ(qmxGetLastImage(&b.rec, nullptr, 1), RESULT_RETRIEVE_IMAGE_FAILED);
  EXPECT_TRUE(peer.finish(3000)) << peer.failure() << " " << qmxtest::printable(peer.received());
  // A failed transfer must also drop the pending mark, or the SDK would go on as if an image were
  // still coming.
  EXPECT_FALSE(g_bImagePending.load());
}

TEST_F(ImageWire, ARefusedShipFailsAtOnceWithTheAbort) {
  // Neither reply begins like a ship header, so the call can fail at the first byte instead of
  // waiting for fifteen. The time bound below checks that.
  struct Case {
    bool autoCrop;
    std::string wire, reply;
  } cases[] = {
      {false, "\x16M\rIMGSHP2P1S.", "IMGSHP\x15."},
      {true, "\x16M\rIMGACP2P1S.", "IMGACP\x05."},
  };
  ImageTransferConfig_t t{};
  t.dwStructSize = 84;
  // Only this mask bit is set in an otherwise zeroed record, so the text carries the subsample
  // value and nothing else: 1S.
  t.dwMask = 0x0002;
  t.subsample = 1;
  for (const Case& c : cases) {
    ImageBuffer b;
    qmxtest::ScriptedPeer peer(pty, {{c.wire, c.reply}, {kAbort, ""}});
    const uint32_t start = plat::tickCount();
    EXPECT_EQ(c.autoCrop ? qmxGetLastImageAutoCrop(&b.rec, &t, 1) : qmxGetLastImage(&b.rec, &t, 1),
              RESULT_RETRIEVE_IMAGE_FAILED);
    EXPECT_LT(plat::tickCount() - start, 2000u) << c.wire;
    EXPECT_TRUE(peer.finish(3000)) << peer.failure() << " " << qmxtest::printable(peer.received());
  }
}

TEST_F(ImageWire, CaptureTextsAndAMissingAcknowledgement) {
  // The second field is a mask that decides which values reach the text. 0x1045 has four bits set
  // and the text has four parts, 200W, 3U, 1500E and 80%; the fields that are 0 and not selected
  // do not appear.
  struct Case {
    ImageAcquisitionConfig_t acquisition;
    std::string wire;
  } cases[] = {
      {{64, 0x0300, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0}, "\x16M\rIMGSNP1P0T."},
      {{60, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7, 0, 0}, "\x16M\rIMGSNP1U."},
      {{64, 0x1045, 200, 0, 3, 0, 0, 0, 1500, 0, 0, 0, 0, 0, 80, 0}, "\x16M\rIMGSNP200W3U1500E80%."},
  };
  for (auto& c : cases) {
    // The reply is built from the command: substr drops the three leading bytes and the final '.',
    // which is then added again, so IMGSNP1P0T. comes back with no ACK before the dot.
    ImageBuffer b;
    // Answered without its ACK: the abort follows.
    qmxtest::ScriptedPeer peer(pty, {{c.wire, c.wire.substr(3, c.wire.size() - 4) + "."}, {kAbort, ""}});
    EXPECT_EQ(qmxAcquireImage(&b.rec, nullptr, &c.acquisition, 1), RESULT_CAPTURE_IMAGE_FAILED) << c.wire;
    EXPECT_TRUE(peer.finish(3000)) << peer.failure() << " " << qmxtest::printable(peer.received());
  }
}

TEST_F(ImageWire, FormatValuesAndTheShortTransferRecord) {
  struct Case {
    int32_t compression, bits;
    uint32_t mask, size;
    std::string wire;
  } cases[] = {
      {0, 1, 0x0009, 84, "\x16M\rIMGSHP2P2F."},
      {0, 8, 0x0009, 84, "\x16M\rIMGSHP2P5F."},
      {7, 8, 0x0008, 84, "\x16M\rIMGSHP2P5F."},
      {1, 8, 0x0008, 84, "\x16M\rIMGSHP2P9F."},
      {2, 8, 0x8008, 80, "\x16M\rIMGSHP2P6F."},  // no "IU" from a short record
  };
  // Switched on so that the missing IU in the last row can only come from the short record, not
  // from an imager without the filter. It is a global, so it is switched off again after the loop.
  g_bHasAdaptiveTextFilter = true;
  for (auto& c : cases) {
    ImageTransferConfig_t t{};
    t.dwStructSize = c.size;
    t.dwMask = c.mask;
    t.compressionMode = c.compression;
    t.bitsPerPixel = c.bits;
    t.adaptiveTextFilter = 1;
    ImageBuffer b;
    // Fifteen bytes are as many as a ship header has, but they do not start like one, so every
    // case ends in the abort. What is being tested is the command text sent before it.
    qmxtest::ScriptedPeer peer(pty, {{c.wire, std::string(15, 'x')}, {kAbort, ""}});
    EXPECT_EQ(qmxGetLastImage(&b.rec, &t, 1), RESULT_RETRIEVE_IMAGE_FAILED) << c.wire;
    EXPECT_TRUE(peer.finish(3000)) << peer.failure() << " " << qmxtest::printable(peer.received());
  }
  g_bHasAdaptiveTextFilter = false;
}

}  // namespace
