// The simulated imager's download receiver in its model, with a clock of the
// test's own: the XMODEM rules the host does not exercise, and the time limits.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "firmware_fixture.h"
#include "imager_sim/device.h"
#include "imager_sim/model.h"

namespace {

using fwfile::Kind;
using imgsim::Clock;
using imgsim::Model;
using namespace std::chrono_literals;

const std::string ACK(1, '\x06'), NAK(1, '\x15'), CAN(1, '\x18'), EOT(1, '\x04');
const std::string kStartApp = "\x16" "D\rA.";

class Receiver : public ::testing::Test {
 protected:
  // What the device answers to bytes that arrive at the current time.
  std::string send(const std::string& bytes) {
    std::vector<imgsim::ReceivedFrame> frames;
    std::vector<imgsim::Emission> out;
    model.receive(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), now, frames, out);
    return joined(out);
  }
  std::string wait(std::chrono::milliseconds d) {
    now += d;
    std::vector<imgsim::Emission> out;
    model.tick(now, out);
    return joined(out);
  }
  static std::string joined(const std::vector<imgsim::Emission>& out) {
    std::string s;
    for (const auto& e : out) s += e.bytes;
    return s;
  }
  // Block n of 128 bytes (SOH), as XMODEM's original size.
  static std::string smallBlock(const fwtest::Bytes& file, size_t n) {
    std::string data(128, '\x1A');
    for (size_t i = 0; i < 128 && (n - 1) * 128 + i < file.size(); ++i) data[i] = static_cast<char>(file[(n - 1) * 128 + i]);
    const uint16_t crc = fwtest::crc16(reinterpret_cast<const unsigned char*>(data.data()), data.size());
    return std::string{'\x01', static_cast<char>(n), static_cast<char>(0xFF - n)} + data +
           static_cast<char>(crc >> 8) + static_cast<char>(crc & 0xFF);
  }

  Model model;
  Clock::time_point now = Clock::now();
  fwtest::Bytes fw = fwtest::firmware(Kind::Application, 2500, "3.02.0050");  // three blocks
};

TEST_F(Receiver, RepeatedAndSmallBlocksAreTakenOnce) {
  ASSERT_EQ(send(kStartApp), "C");
  EXPECT_TRUE(model.bootCode());
  EXPECT_EQ(send(fwtest::block(fw, 1)), ACK);
  EXPECT_EQ(send(fwtest::block(fw, 1)), ACK);  // the host missed the ACK
  EXPECT_EQ(model.download().repeatsSeen(), 1u);
  EXPECT_EQ(send(fwtest::block(fw, 2)), ACK);
  // The rest in 128-byte blocks: 2048 bytes are 16 of them, so block 17 follows.
  fwtest::Bytes rest(fw.begin() + 2048, fw.end());
  std::string small = smallBlock(rest, 1);
  small[1] = 3;
  small[2] = static_cast<char>(0xFF - 3);
  EXPECT_EQ(send(small), ACK);
  fwtest::Bytes tail(rest.begin() + 128, rest.end());
  for (size_t n = 0; n * 128 < tail.size(); ++n) {
    std::string b = smallBlock(tail, n + 1);
    b[1] = static_cast<char>(4 + n);
    b[2] = static_cast<char>(0xFF - (4 + n));
    EXPECT_EQ(send(b), ACK) << n;
  }
  EXPECT_EQ(send(EOT), ACK + ACK);
  ASSERT_TRUE(model.download().lastResult());
  EXPECT_TRUE(model.download().lastResult()->installed) << model.download().lastResult()->reason;
  EXPECT_EQ(model.download().lastResult()->version, "3.02.0050");
  EXPECT_FALSE(model.bootCode());
}

TEST_F(Receiver, DamagedOutOfOrderAndCancelledBlocks) {
  ASSERT_EQ(send(kStartApp), "C");
  std::string damaged = fwtest::block(fw, 1);
  damaged[500] ^= 0x40;
  EXPECT_EQ(send(damaged), NAK);
  std::string badNumber = fwtest::block(fw, 1);
  badNumber[2] = 0;
  EXPECT_EQ(send(badNumber), NAK);
  EXPECT_EQ(send(fwtest::block(fw, 1)), ACK);
  EXPECT_EQ(send(fwtest::block(fw, 3)), CAN + CAN);
  EXPECT_FALSE(model.download().active());
  EXPECT_EQ(model.download().lastResult()->reason, "block out of order");

  ASSERT_EQ(send(kStartApp), "C");
  EXPECT_EQ(send(fwtest::block(fw, 1)), ACK);
  EXPECT_EQ(send(CAN + CAN), "");
  EXPECT_FALSE(model.download().active());
  EXPECT_TRUE(model.bootCode());
  // Back to frames: the boot code answers the probe again.
  EXPECT_EQ(send("\x16" "C\r").substr(0, 2), ACK + NAK);
}

TEST_F(Receiver, TheHeaderDecidesAtTheFirstBlock) {
  const fwtest::Bytes boot = fwtest::firmware(Kind::BootCode, 1900);  // two blocks
  ASSERT_EQ(send(kStartApp), "C");
  EXPECT_EQ(send(fwtest::block(boot, 1)), CAN + CAN);
  EXPECT_EQ(model.download().lastResult()->reason, "a boot-code file, not an application");

  ASSERT_EQ(send("\x16" "D\rB."), "C");
  EXPECT_EQ(send(fwtest::block(boot, 1)), ACK);
  EXPECT_EQ(send(fwtest::block(boot, 2)), ACK);
  EXPECT_EQ(send(EOT), ACK + ACK);
  EXPECT_TRUE(model.download().lastResult()->installed);
  EXPECT_TRUE(model.bootCode());

  // More blocks than the header announced.
  ASSERT_EQ(send(kStartApp), "C");
  for (size_t n = 1; n <= 3; ++n) ASSERT_EQ(send(fwtest::block(fw, n)), ACK);
  EXPECT_EQ(send(fwtest::block(fw, 4)), CAN + CAN);
  // Only the kinds A and B start a download.
  EXPECT_EQ(send("\x16" "D\rX."), "");
  EXPECT_FALSE(model.download().active());
}

TEST_F(Receiver, TimeLimits) {
  ASSERT_EQ(send(kStartApp), "C");
  // 'C' again each second, ten in all, then the device gives up.
  for (int i = 1; i < imgsim::DownloadReceiver::kCrcRequests; ++i) EXPECT_EQ(wait(1000ms), "C") << i;
  EXPECT_EQ(wait(1000ms), "");
  EXPECT_FALSE(model.download().active());
  EXPECT_EQ(model.download().lastResult()->reason, "no block came");

  // A block that stops arriving is asked for again.
  ASSERT_EQ(send(kStartApp), "C");
  EXPECT_EQ(send(fwtest::block(fw, 1).substr(0, 700)), "");
  EXPECT_EQ(wait(999ms), "");
  EXPECT_EQ(wait(1ms), NAK);
  EXPECT_EQ(send(fwtest::block(fw, 1)), ACK);
  // A host that says nothing more is given up.
  EXPECT_EQ(wait(9999ms), "");
  EXPECT_TRUE(model.download().active());
  EXPECT_EQ(wait(1ms), "");
  EXPECT_FALSE(model.download().active());
  EXPECT_TRUE(model.bootCode());
}

TEST_F(Receiver, PowerCycleInTheMiddleLeavesTheBootCode) {
  ASSERT_EQ(send(kStartApp), "C");
  EXPECT_EQ(send(fwtest::block(fw, 1)), ACK);
  model.powerCycle();
  EXPECT_FALSE(model.download().active());
  EXPECT_TRUE(model.bootCode());
  EXPECT_EQ(send("\x16M\rBEPLVL?."), "");  // the boot code serves no menu commands
}

TEST(DownloadFaultOption, Forms) {
  imgsim::DownloadFaults f;
  std::string error;
  EXPECT_TRUE(imgsim::parseDownloadFault("nak", f, &error));
  EXPECT_EQ(f.nakFromBlock, 1);
  EXPECT_TRUE(imgsim::parseDownloadFault("nak,7", f, &error));
  EXPECT_EQ(f.nakFromBlock, 7);
  EXPECT_TRUE(imgsim::parseDownloadFault("vanish,3", f, &error));
  EXPECT_EQ(f.vanishAtBlock, 3);
  EXPECT_TRUE(imgsim::parseDownloadFault("stall,2", f, &error));
  EXPECT_EQ(f.stallAtBlock, 2);
  EXPECT_TRUE(imgsim::parseDownloadFault("badcrc", f, &error));
  EXPECT_TRUE(f.badCrcAtEnd);
  for (const char* bad : {"", "vanish", "nak,0", "stall,x", "badcrc,1", "slow"})
    EXPECT_FALSE(imgsim::parseDownloadFault(bad, f, &error)) << bad;
  // As imager-sim takes it.
  imgsim::Faults all;
  EXPECT_TRUE(imgsim::parseFault("download=stall,3", all, &error)) << error;
  EXPECT_EQ(all.download.stallAtBlock, 3);
  EXPECT_FALSE(imgsim::parseFault("download=stall", all, &error));
  EXPECT_NE(error.find("download="), std::string::npos) << error;
}

}  // namespace
