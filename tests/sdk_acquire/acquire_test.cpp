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
#include "qmxImgrSdk.h"
#include "support/scripted_peer.h"
#include "../sdk/sdk_fixture.h"

namespace {

using sdktest::SimPort;
using sdktest::WaitFor;

std::atomic<int> g_lastType{-1};
std::atomic<int> g_notices{0};
void Note(int32_t type, int32_t) {
  g_lastType = type;
  ++g_notices;
}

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

class Acquire : public ::testing::Test {
 protected:
  explicit Acquire(imgsim::Device::Options o = {}) : sim(7, std::move(o)) {}
  void SetUp() override {
    ASSERT_TRUE(sim.ok());
    ASSERT_EQ(qmxNamedConnect("COM7", nullptr), RESULT_SUCCESS);
    sim.dev->clearLog();
    g_notices = 0;
  }
  void TearDown() override {
    qmxSetAsyncMethods(0, 0, nullptr);
    EXPECT_EQ(qmxDisconnect(), RESULT_SUCCESS);
  }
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
  bool sawFrame(const std::string& prefix) { return frameIndex(prefix) >= 0; }
  // Where the first frame with that prefix came among those received; -1 when none did.
  int frameIndex(const std::string& prefix) {
    const auto frames = sim.dev->framesReceived();
    for (size_t i = 0; i < frames.size(); ++i)
      if (frames[i].rfind(prefix, 0) == 0) return static_cast<int>(i);
    return -1;
  }
  // The exposure went back after the bar code and before the box was asked for.
  void ExpectExposureBackBeforeTheBox() {
    const int back = frameIndex("\x16M\rEXPTAR90;EXPCNF0"), box = frameIndex("\x16M\rIMGBOX");
    EXPECT_GE(back, 0);
    EXPECT_LT(back, box);
  }
  SimPort sim;
};

std::vector<unsigned char> ReadTiff(const unsigned char* p, size_t n, uint32_t& w, uint32_t& h) {
  const std::string path = "/tmp/qmx-acquire-" + std::to_string(::getpid()) + ".tif";
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(p), static_cast<std::streamsize>(n));
  TIFFSetWarningHandler(nullptr);
  TIFF* t = TIFFOpen(path.c_str(), "r");
  std::vector<unsigned char> out;
  if (t) {
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
    const tmsize_t row = TIFFScanlineSize(t);
    out.resize(static_cast<size_t>(row) * h);
    for (uint32_t y = 0; y < h; ++y) TIFFReadScanline(t, out.data() + static_cast<size_t>(y) * row, y);
    TIFFClose(t);
  }
  ::unlink(path.c_str());
  return out;
}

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
  while (c.output_scanline < h) {
    JSAMPROW row = out.data() + static_cast<size_t>(c.output_scanline) * w;
    jpeg_read_scanlines(&c, &row, 1);
  }
  jpeg_finish_decompress(&c);
  jpeg_destroy_decompress(&c);
  return out;
}

TEST_F(Acquire, WaitingAcquisitionInEachFormatMatchesTheScene) {
  const auto img = scene();
  const uint32_t W = static_cast<uint32_t>(img.width), H = static_cast<uint32_t>(img.height);
  for (uint32_t format : {FORMAT_RAW_8BIT, FORMAT_PACKED_1BIT, FORMAT_TIFF_8BIT, FORMAT_TIFF_1BIT, FORMAT_BMP_8BIT,
                          FORMAT_JPEG}) {
    ImageBuffer b(4u << 20, format);
    b.rec.dwQuality = 90;
    ASSERT_EQ(qmxAcquireImage(&b.rec, nullptr, nullptr, 1), RESULT_SUCCESS) << format;
    EXPECT_EQ(b.rec.dwWidth, W);
    EXPECT_EQ(b.rec.dwHeight, H);
    EXPECT_EQ(b.rec.dwReadInfo1, 8u);
    const unsigned char* d = b.bytes.data();
    switch (format) {
      case FORMAT_RAW_8BIT:
        ASSERT_EQ(b.rec.dwImageSize, W * H);
        EXPECT_EQ(0, std::memcmp(d, img.pixels.data(), W * H));
        break;
      case FORMAT_PACKED_1BIT:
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
        const bool light = (px[static_cast<size_t>(y) * ((W + 7) / 8) + x / 8] >> (7 - x % 8)) & 1;
        EXPECT_EQ(light, img.at(x, y) >= 128);
        break;
      }
      case FORMAT_BMP_8BIT: {
        ASSERT_EQ(d[0], 'B');
        uint32_t off = 0;
        std::memcpy(&off, d + 10, 4);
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
        EXPECT_LT(diff / px.size(), 4.0);
        break;
      }
    }
  }
  EXPECT_TRUE(sawFrame("\x16M\rIMGSNP"));
}

TEST_F(Acquire, AsynchronousImageArrivesAsAResultAndABarCodeDoesNotReplaceIt) {
  qmxSetAsyncMethods(0, 0, Note);
  ASSERT_EQ(qmxAcquireImage(nullptr, nullptr, nullptr, 0), RESULT_SUCCESS);
  ASSERT_TRUE(WaitFor([] { return g_lastType.load() == QMX_RESULT_IMAGE; }, 20000));
  // A bar code read meanwhile is a result of its own; the image stays.
  sim.dev->queueBarcode("BETWEEN");
  ASSERT_EQ(qmxCaptureBarcode(nullptr, 1000, 0), RESULT_SUCCESS);
  ASSERT_TRUE(WaitFor([] { return g_lastType.load() == QMX_RESULT_BARCODE; }));
  BarcodeData_t code{};
  code.dwSize = sizeof code;
  int32_t type = -1;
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
  t.dwStructSize = 76;
  EXPECT_EQ(qmxGetLastImage(&b.rec, &t, 1), RESULT_STRUCT_SIZE_MISMATCH);
  // An image larger than the caller's buffer: nothing written past it.
  ImageBuffer small(1000 + 64);
  std::fill(small.bytes.begin(), small.bytes.end(), 0xAB);
  small.rec.dwBufferSize = 1000;
  EXPECT_EQ(qmxGetLastImage(&small.rec, nullptr, 1), RESULT_BUFFER_TOO_SMALL);
  EXPECT_EQ(small.bytes[1000], 0xAB);
  // A transfer cut short is a failed image; the next one works.
  imgsim::Faults f;
  f.image.cutAfter = 5000;
  sim.dev->setFaults(f);
  const uint32_t start = plat::tickCount();
  EXPECT_EQ(qmxGetLastImage(&b.rec, nullptr, 1), RESULT_NO_IMAGE);
  EXPECT_LT(plat::tickCount() - start, 20000u);
  sim.dev->setFaults({});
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
  EXPECT_FALSE(sawFrame("\x16M\rIMGSNP"));
}

class BlockAcquire : public Acquire {
 protected:
  static imgsim::Device::Options Blocks() {
    imgsim::Device::Options o;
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

IntelligentImage_t Request(int32_t w, int32_t h, int32_t wantW = 0, int32_t wantH = 0) {
  return IntelligentImage_t{36, 1, 0, 0, w, h, wantW, wantH, 0};
}

TEST_F(Acquire, IntelligentImageIsTheBoxAtTheSymbol) {
  const imgsim::Scene s = sceneInfo();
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
  for (int x = 0; x < 100; ++x) ASSERT_EQ(b.bytes[25 * 100 + x], img.at(cx - 50 + x, cy)) << x;
  EXPECT_TRUE(sawFrame("\x16M\rEXPTAR150;EXPCNF1"));
  EXPECT_TRUE(sawFrame("\x16M\rIMGBOX2P6F1S0X0Y100W50H3R"));
  ExpectExposureBackBeforeTheBox();

  // A smaller wanted size reduces the image, keeping its shape.
  sim.dev->queueBarcode("REGION");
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
  sim.dev->clearLog();
  EXPECT_EQ(qmxAcquireIntelligentImage(&req, &code, 500, &b.rec, 1), RESULT_NO_BAR_CODE);
  EXPECT_TRUE(sawFrame("\x16M\rEXPTAR90;EXPCNF0"));
  EXPECT_FALSE(sawFrame("\x16M\rIMGBOX"));
  // An empty box.
  sim.dev->queueBarcode("REGION");
  req = Request(0, 50);
  EXPECT_EQ(qmxAcquireIntelligentImage(&req, &code, 2000, &b.rec, 1), RESULT_INTELLIGENT_IMAGE_TOO_LARGE);
  // A box the image buffer cannot hold.
  sim.dev->queueBarcode("REGION");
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
  EXPECT_EQ(b.rec.dwImageSize, (100u + 7) / 8 * 50);
}

class PacedAcquire : public Acquire {
 protected:
  static imgsim::Device::Options Paced() {
    imgsim::Device::Options o;
    o.pace = true;  // a whole image takes about two minutes at 115200 baud
    return o;
  }
  PacedAcquire() : Acquire(Paced()) {}
};

TEST_F(PacedAcquire, CancelEndsTheTransferAndTheReaderWithIt) {
  ImageBuffer b;
  std::thread canceller([] {
    ::usleep(1500 * 1000);
    qmxCancelIo();
  });
  uint32_t start = plat::tickCount();
  EXPECT_EQ(qmxGetLastImage(&b.rec, nullptr, 1), RESULT_CANCELLED);
  EXPECT_LT(plat::tickCount() - start, 10000u);
  canceller.join();
  // The reader gave the transfer up as well, so it stops at once: no wait for the rest of the image.
  start = plat::tickCount();
  EXPECT_EQ(qmxDisconnect(), RESULT_SUCCESS);
  EXPECT_LT(plat::tickCount() - start, 10000u);
}

TEST_F(Acquire, AsynchronousIntelligentImage) {
  qmxSetAsyncMethods(0, 0, Note);
  sim.dev->queueBarcode("REGION");
  IntelligentImage_t req = Request(60, 30);
  ASSERT_EQ(qmxAcquireIntelligentImage(&req, nullptr, 2000, nullptr, 0), RESULT_SUCCESS);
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
}

// Byte for byte against a scripted device opened through the test entry point.
class ImageWire : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty.ok()) << pty.error();
    ASSERT_EQ(qmx::OpenDeviceForTest(pty.slavePath().c_str()), 0u);
    buffer.assign(640 * 480 * 3 / 2 + 16384, 0);
    g_pImageBuffer = buffer.data();
    g_dwImageBufferSize = static_cast<uint32_t>(buffer.size());
  }
  void TearDown() override {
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

const std::string kAbort = std::string(30, '\x1B');

TEST_F(ImageWire, TheDefaultShipTextAndAHeaderTooLongForTheBuffer) {
  ImageBuffer b;
  qmxtest::ScriptedPeer peer(pty, {
      {"\x16M\rIMGSHP2P0L0T639R479B1S1H6F50J0E0K0A0IR0U.", Header(g_dwImageBufferSize + 9)},
      {kAbort, ""},
  });
  EXPECT_EQ(qmxGetLastImage(&b.rec, nullptr, 1), RESULT_RETRIEVE_IMAGE_FAILED);
  EXPECT_TRUE(peer.finish(3000)) << peer.failure() << " " << qmxtest::printable(peer.received());
  EXPECT_FALSE(g_bImagePending.load());
}

TEST_F(ImageWire, CaptureTextsAndAMissingAcknowledgement) {
  struct Case {
    ImageAcquisitionConfig_t acquisition;
    std::string wire;
  } cases[] = {
      {{64, 0x0300, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0}, "\x16M\rIMGSNP1P0T."},
      {{60, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7, 0, 0}, "\x16M\rIMGSNP1U."},
      {{64, 0x1045, 200, 0, 3, 0, 0, 0, 1500, 0, 0, 0, 0, 0, 80, 0}, "\x16M\rIMGSNP200W3U1500E80%."},
  };
  for (auto& c : cases) {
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
  g_bHasAdaptiveTextFilter = true;
  for (auto& c : cases) {
    ImageTransferConfig_t t{};
    t.dwStructSize = c.size;
    t.dwMask = c.mask;
    t.compressionMode = c.compression;
    t.bitsPerPixel = c.bits;
    t.adaptiveTextFilter = 1;
    ImageBuffer b;
    qmxtest::ScriptedPeer peer(pty, {{c.wire, std::string(15, 'x')}, {kAbort, ""}});
    EXPECT_EQ(qmxGetLastImage(&b.rec, &t, 1), RESULT_RETRIEVE_IMAGE_FAILED) << c.wire;
    EXPECT_TRUE(peer.finish(3000)) << peer.failure() << " " << qmxtest::printable(peer.received());
  }
  g_bHasAdaptiveTextFilter = false;
}

}  // namespace
