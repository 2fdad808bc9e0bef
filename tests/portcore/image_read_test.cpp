// Image transfers: the component receiving what the simulated imager ships,
// raw and in blocks, whole, cut, corrupted and too large; and the block
// reader on its own against a link that tells exactly what it answered.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "firmware/firmware_file.h"
#include "image_transfer.h"
#include "imager_sim/device.h"
#include "platform/system.h"
#include "qmxImager.h"

namespace {

using imgsim::Device;

// The r{} clears the whole record first, so fields not set here go to OpenDriver as zero. A name
// longer than szName is cut and still ends in a NUL.
PortOpenRecord recordFor(const std::string& name) {
  PortOpenRecord r{};
  std::snprintf(r.szName, sizeof r.szName, "%s", name.c_str());
  r.dwBaudRate = 115200;
  r.bDataBits = 8;
  r.dwOpenParam = 500;
  return r;
}

// Two bytes, a four-byte length, then "\rIMGSHP2P" (nine characters): 2 + 4 + 9 = 15.
constexpr size_t kHeader = 15;

// Each test, or each pass of a table-driven one, needs its own start(). The looping tests call
// CloseDriver and dev.reset() at the end of a pass so that the next start() opens a new device
// with other faults.
class ImageReadTest : public ::testing::Test {
 protected:
  // The device has to run before recordFor, since the port name comes from slavePath(). A failed
  // ASSERT here leaves start() but not the test that called it.
  void start(Device::Options o = {}) {
    dev = std::make_unique<Device>(std::move(o));
    ASSERT_EQ(dev->start(), 0);
    PortOpenRecord r = recordFor(dev->slavePath());
    ASSERT_EQ(com.OpenDriver(reinterpret_cast<char*>(&r)), 1) << std::hex << com.GetLastError();
    // The device composes a whole image before its header goes out: slow under a sanitizer.
    com.SetIoTimeOut(10000);
  }
  // Sends a ship command and reads its header as the SDK does; returns the header.
  std::string ship(const std::string& command) {
    std::string c = command;
    EXPECT_EQ(com.WriteBulkData(c.data(), static_cast<uint32_t>(c.size()), 0, 0), 1);
    std::string h;
    // Byte by byte, stopping at 15, so that the descriptor and pixels behind the header stay on
    // the line for ReadImageData. A failed read gives a shorter string, which is why the tests
    // check h.size() first.
    for (size_t i = 0; i < kHeader; ++i) {
      char b = 0;
      uint32_t got = 0;
      if (!com.ReadBulkData(&b, 1, &got, 0) || got != 1) break;
      h += b;
    }
    return h;
  }
  // Needs at least six bytes in h. The length sits at offset 2 and counts the 8-byte image
  // descriptor too, so callers take 8 off to get the pixel data: 307208 - 8 = 640 * 480.
  static uint32_t headerLength(const std::string& h) {
    uint32_t n = 0;
    std::memcpy(&n, h.data() + 2, 4);
    return n;
  }
  imgsim::GreyImage scene() {
    imgsim::GreyImage img;
    dev->withModel([&](imgsim::Model& m) { img = m.camera().lastImage(); });
    return img;
  }
  // Declared before com, so it is destroyed after it: the component goes while the device's end of
  // the line still exists.
  std::unique_ptr<Device> dev;
  CComImager com;
  std::vector<unsigned char> buf = std::vector<unsigned char>(1280 * 1024 + 16384);
};

TEST_F(ImageReadTest, RawTransferDeliversTheWindowOfTheScene) {
  start();
  // The edges are inclusive and each letter follows its number: 739 - 100 + 1 = 640 columns and
  // 529 - 50 + 1 = 480 rows.
  const std::string h = ship("IMGSHP2P100L50T739R529B1S");
  ASSERT_EQ(h.size(), kHeader);
  EXPECT_EQ(h.substr(6), "\rIMGSHP2P");
  EXPECT_EQ(headerLength(h), 8u + 640 * 480);
  _tagReadImageData_t r{};
  r.dwTransferMode = 0;
  r.pBuffer = buf.data();
  r.dwBufferSize = static_cast<uint32_t>(buf.size());
  // On the way in dwLength is the expected data size without the descriptor; the call fills in
  // width, height and depth (dwValue1).
  r.dwLength = headerLength(h) - 8;
  uint32_t percent = 0;
  com.SetPercentCompletePointer(&percent);
  ASSERT_EQ(com.ReadImageData(&r), 1) << std::hex << com.GetLastError();
  EXPECT_EQ(r.dwWidth, 640u);
  EXPECT_EQ(r.dwHeight, 480u);
  EXPECT_EQ(r.dwLength, 640u * 480);
  EXPECT_EQ(r.dwValue1, 8u);
  EXPECT_EQ(percent, 100u);
  const auto img = scene();
  // A sample of 13 rows by 16 columns. Adding 100 and 50 moves a window position back to its place
  // in the scene.
  for (int y = 0; y < 480; y += 37)
    for (int x = 0; x < 640; x += 41) ASSERT_EQ(buf[static_cast<size_t>(y) * 640 + x], img.at(100 + x, 50 + y));
}

TEST_F(ImageReadTest, BlockTransferSurvivesACorruptedBlockAndFailsOnOneThatStaysBad) {
  struct Case {
    const char* fault;
    int ok;
    uint32_t error;
  } cases[] = {
      {"image-corrupt=2", 1, 0},
      {"image-corrupt=3,always", 0, portcore::kErrorImageTransfer},
  };
  for (const Case& c : cases) {
    Device::Options o;
    o.imageProtocol = 3;
    std::string error;
    ASSERT_TRUE(imgsim::parseFault(c.fault, o.faults, &error)) << error;
    start(std::move(o));
    const std::string h = ship("IMGSHP2P1S");
    ASSERT_EQ(h.size(), kHeader) << c.fault;
    // Index 13 is the digit in "IMGSHP2P". The command asked with a 2 and the device, set to
    // protocol 3, answers with a 3, which calls for the block transfer below.
    EXPECT_EQ(h[13], '3');
    _tagReadImageData_t r{};
    r.dwTransferMode = 1;
    r.pBuffer = buf.data();
    r.dwBufferSize = static_cast<uint32_t>(buf.size());
    EXPECT_EQ(com.ReadImageData(&r), c.ok) << c.fault;
    if (c.ok) {
      EXPECT_EQ(r.dwWidth, 1280u);
      EXPECT_EQ(r.dwHeight, 1024u);
      const auto img = scene();
      EXPECT_EQ(0, std::memcmp(buf.data(), img.pixels.data(), img.pixels.size())) << c.fault;
    } else {
      EXPECT_EQ(com.GetLastError(), c.error) << c.fault;
    }
    com.CloseDriver();
    dev.reset();
  }
}

// The window is 200 x 100, 20000 bytes of pixels, so both a cut at 5000 and a capacity of 1000
// fall short of it. A capacity of 0 in the table means the whole of buf.
TEST_F(ImageReadTest, ATransferThatEndsEarlyOrDoesNotFitFails) {
  struct Case {
    const char* fault;
    int protocol;
    uint32_t capacity;
    uint32_t error;
  } cases[] = {
      {"image-cut=5000", 2, 0, portcore::kErrorNoReply},
      {"image-cut=5000", 3, 0, portcore::kErrorImageTransfer},
      {"none", 2, 1000, portcore::kErrorImageTooLarge},
      {"none", 3, 1000, portcore::kErrorImageTooLarge},
  };
  for (const Case& c : cases) {
    Device::Options o;
    o.imageProtocol = c.protocol;
    std::string error;
    ASSERT_TRUE(imgsim::parseFault(c.fault, o.faults, &error)) << error;
    start(std::move(o));
    const std::string h = ship("IMGSHP2P0L0T199R99B1S");
    ASSERT_EQ(h.size(), kHeader);
    _tagReadImageData_t r{};
    r.dwTransferMode = c.protocol == 2 ? 0 : 1;
    r.pBuffer = buf.data();
    r.dwBufferSize = c.capacity ? c.capacity : static_cast<uint32_t>(buf.size());
    r.dwLength = c.protocol == 2 ? headerLength(h) - 8 : 0;
    // From here to the end of the pass this name hides the fixture's start(), which has already
    // been called above.
    const uint32_t start = plat::tickCount();
    EXPECT_EQ(com.ReadImageData(&r), 0) << c.fault << " " << c.protocol;
    EXPECT_EQ(com.GetLastError(), c.error) << c.fault << " " << c.protocol;
    // Unsigned subtraction stays right if the tick count wraps between the two readings. The limit
    // lies above the 10 s time-out set in start().
    EXPECT_LT(plat::tickCount() - start, 15000u);
    // The line is usable again: a probe is answered.
    char reply[8];
    uint32_t got = 0;
    // Two literals because C is a hex digit: written as one, the escape would run on as \x16C.
    // Three bytes are sent, without the closing NUL.
    char probe[] = "\x16" "C\r";
    EXPECT_EQ(com.WriteReadBulkData(probe, 3, reply, 4, &got), 1) << c.fault;
    com.CloseDriver();
    dev.reset();
  }
}

TEST_F(ImageReadTest, OneBitImagesArePackedRows) {
  start();
  const std::string h = ship("IMGSHP2P0L0T9R1B1S2F");
  ASSERT_EQ(h.size(), kHeader);
  EXPECT_EQ(headerLength(h), 8u + 2 * 2);  // ten pixels make two bytes a row
  _tagReadImageData_t r{};
  r.pBuffer = buf.data();
  r.dwBufferSize = 64;
  r.dwLength = 4;
  ASSERT_EQ(com.ReadImageData(&r), 1);
  EXPECT_EQ(r.dwValue1, 1u);
  EXPECT_EQ(r.dwValue2, 2u);
  // The scene's corner is the dark tray.
  EXPECT_EQ(buf[0], 0);
  EXPECT_EQ(buf[1] & 0x3F, 0);  // the unused low bits are 0
}

// A link that plays the device's side from a list and records the host's answers.
class ScriptedLink : public portcore::ImageLink {
 public:
  // One entry is released by the first read and one by each write() call, whatever bytes it
  // carries. Once the list is empty, reads return what is pending and then 0 at once, without
  // waiting for the time-out.
  std::deque<std::string> sends;  // what the device sends after each host answer (first: at once)
  std::string answers;
  // The device speaks first, then once after each answer of the host.
  long read(unsigned char* buf, size_t n, uint32_t) override {
    if (!started) {
      started = true;
      next();
    }
    const size_t k = std::min(n, pending.size());
    std::memcpy(buf, pending.data(), k);
    pending.erase(0, k);
    return static_cast<long>(k);
  }
  bool write(const unsigned char* b, size_t n) override {
    answers.append(reinterpret_cast<const char*>(b), n);
    next();
    return true;
  }
  bool lost() const override { return false; }
  void next() {
    if (sends.empty()) return;
    pending += sends.front();
    sends.pop_front();
  }
  std::string pending;
  bool started = false;
};

// Builds 0x02, number, length (low byte first), data, CRC (low byte first). The CRC covers number,
// length and data but not the leading 0x02. Ten data bytes make a 16-byte block. badCrc flips one
// bit of the CRC, so the check is sure to fail while the framing stays intact.
std::string block(unsigned number, const std::string& data, bool badCrc = false) {
  std::string b;
  b += static_cast<char>(number);
  b += static_cast<char>(data.size() & 0xFF);
  b += static_cast<char>(data.size() >> 8);
  b += data;
  uint16_t crc = fwfile::crc16Xmodem(reinterpret_cast<const unsigned char*>(b.data()), b.size());
  if (badCrc) crc ^= 1;
  return "\x02" + b + static_cast<char>(crc & 0xFF) + static_cast<char>(crc >> 8);
}

// The descriptor says 3 x 2 at 8 bits, six bytes, and travels in front of the first two pixels in
// block 1. The answers in order: block 1 taken, its repeat acknowledged but not stored again, the
// bad block 2 refused with 0x15, the good one taken, block 3 taken, and the closing 0x04
// acknowledged.
TEST(BlockTransfer, AnswersEachBlockAndDropsARepeat) {
  unsigned char d[8];
  portcore::WriteImageDescriptor({3, 2, 8, 6, 0}, d);
  const std::string head(reinterpret_cast<char*>(d), 8);
  ScriptedLink link;
  link.sends = {block(1, head + "ab"), block(1, head + "ab"), block(2, "cd", true), block(2, "cd"),
                block(3, "ef"), "\x04"};
  unsigned char out[16] = {};
  const auto r = portcore::ReadBlockImage(link, out, sizeof out);
  EXPECT_EQ(r.status, portcore::TransferStatus::Ok);
  EXPECT_EQ(r.bytes, 6u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 6), "abcdef");
  EXPECT_EQ(link.answers, "\x06\x06\x15\x06\x06\x06");
}

// The first nine bad blocks are each answered with 0x15; the tenth brings three 0x18 in place of
// another refusal.
TEST(BlockTransfer, GivesUpWithCancelAfterTenBadTries) {
  ScriptedLink link;
  for (int i = 0; i < 10; ++i) link.sends.push_back(block(1, "xxxxxxxxxx", true));
  unsigned char out[16];
  const auto r = portcore::ReadBlockImage(link, out, sizeof out);
  EXPECT_EQ(r.status, portcore::TransferStatus::Retries);
  EXPECT_EQ(link.answers, std::string(9, '\x15') + "\x18\x18\x18");
}

TEST(BlockTransfer, ABlockSentAgainAndAgainUsesUpTheTries) {
  unsigned char d[8];
  portcore::WriteImageDescriptor({3, 2, 8, 6, 0}, d);
  const std::string first = block(1, std::string(reinterpret_cast<char*>(d), 8) + "ab");
  ScriptedLink link;
  // Eleven copies are enough to reach the limit; the surplus makes sure the transfer ends by its
  // count of tries and not because the script ran dry.
  for (int i = 0; i < 30; ++i) link.sends.push_back(first);
  unsigned char out[16];
  const auto r = portcore::ReadBlockImage(link, out, sizeof out);
  EXPECT_EQ(r.status, portcore::TransferStatus::Retries);
  // The first is taken, nine repeats are answered, the tenth ends the transfer.
  EXPECT_EQ(link.answers, std::string(10, '\x06') + "\x18\x18\x18");
}

// A link whose clock moves on a second with every read: a device that trickles.
class SlowLink : public ScriptedLink {
 public:
  // Hands out at most one byte a call and adds 1000 ms each time, so time passes without the test
  // sleeping. The transfers see it through nowMs().
  long read(unsigned char* buf, size_t n, uint32_t t) override {
    clock += 1000;
    ++reads;
    return ScriptedLink::read(buf, std::min<size_t>(n, 1), t);
  }
  uint32_t nowMs() const override { return clock; }
  uint32_t clock = 0;
  int reads = 0;
};

TEST(ImageDeadline, BothTransfersEndWhenTheirSizeAtTheLineRateHasPassed) {
  // 108 bytes at 115200 baud: 11 ms on the line, 13 with the quarter, and the 3 s margin.
  EXPECT_EQ(portcore::ImageLineTimeMs(108, 115200), 13u + portcore::kImageMarginMs);
  // A rate of 0 gives 0 whatever the size, without the margin.
  EXPECT_EQ(portcore::ImageLineTimeMs(1u << 20, 0), 0u);
  // A whole 1280 x 1024 image at 115200 baud takes about two minutes, and is allowed them.
  EXPECT_GT(portcore::ImageLineTimeMs(1280 * 1024 + 8, 115200), 114000u);
  unsigned char d[8];
  portcore::WriteImageDescriptor({10, 10, 8, 6, 0}, d);
  {
    SlowLink link;
    // All 108 bytes are ready from the start, so the transfer can fail through the clock alone and
    // not through missing data.
    link.sends = {std::string(reinterpret_cast<char*>(d), 8) + std::string(100, 'x')};
    unsigned char out[128];
    const auto r = portcore::ReadRawImage(link, out, sizeof out, 100, {}, 115200);
    EXPECT_EQ(r.status, portcore::TransferStatus::Deadline);
    // The limit is about 3 s, passed by the fourth one-second read; five leaves one to spare.
    EXPECT_LE(link.reads, 5);  // 4 s on the slow clock
  }
  {
    SlowLink link;
    std::string blocks;
    // All forty blocks lie on the line at once, so the reader does not depend on its answers to
    // get more. Block 1 holds just the descriptor.
    for (unsigned i = 1; i <= 40; ++i) blocks += block(i, i == 1 ? std::string(reinterpret_cast<char*>(d), 8) : "xx");
    link.sends = {blocks};
    unsigned char out[128];
    const auto r = portcore::ReadBlockImage(link, out, sizeof out, {}, 115200);
    EXPECT_EQ(r.status, portcore::TransferStatus::Deadline);
    // With fewer than three answers the unsigned position would wrap and substr would throw, which
    // also fails the test.
    EXPECT_EQ(link.answers.substr(link.answers.size() - 3), "\x18\x18\x18");
  }
}

// The bytes after the four pixels arrive in the same send. They must not reach the image, and must
// be gone afterwards, or the next command would read them as its reply.
TEST(RawTransfer, WhatFollowsTheImageIsTakenOffTheLine) {
  unsigned char d[8];
  portcore::WriteImageDescriptor({2, 2, 8, 6, 0}, d);
  ScriptedLink link;
  link.sends = {std::string(reinterpret_cast<char*>(d), 8) + "abcd" + "0005j]CNOISEMSGGET\x06"};
  unsigned char out[16];
  const auto r = portcore::ReadRawImage(link, out, sizeof out, 4);
  EXPECT_EQ(r.status, portcore::TransferStatus::Ok);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 4), "abcd");
  EXPECT_EQ(link.pending, "");
}

TEST(ImageDescriptor, SizesOfEachDepth) {
  EXPECT_EQ(portcore::ImageDataLength({640, 480, 8, 6, 0}), 640u * 480);
  // One-bit rows are padded to whole bytes: ten pixels take (10 + 7) / 8 = 2 bytes, times 3 rows
  // is 6.
  EXPECT_EQ(portcore::ImageDataLength({10, 3, 1, 2, 0}), 6u);
  EXPECT_EQ(portcore::ImageDataLength({0, 3, 8, 6, 0}), 0u);
  // A depth of 4 bits gives 0, the same result as an image without width.
  EXPECT_EQ(portcore::ImageDataLength({10, 3, 4, 6, 0}), 0u);
}

}  // namespace
