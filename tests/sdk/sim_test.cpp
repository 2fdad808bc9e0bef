// The menu command exchange against the simulated imager on a pty.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "frame/frame.h"
#include "frame/sdk_state.h"
#include "imager_sim/device.h"
#include "qmxImager.h"
#include "qmxImgrSdk.h"
#include "transport/menu_command.h"

namespace {

using imgsim::Device;
// The status byte after each tag in a reply: ACK for an accepted command, ENQ for an unknown tag,
// NAK for a refused value.
const std::string ACK(1, '\x06'), ENQ(1, '\x05'), NAK(1, '\x15');

class SimTest : public ::testing::Test {
 protected:
  void startWith(Device::Options o) {
    dev = std::make_unique<Device>(std::move(o));
    ASSERT_EQ(dev->start(), 0);
    ASSERT_EQ(qmx::OpenDeviceForTest(dev->slavePath().c_str()), 0u);
  }
  void SetUp() override { startWith({}); }
  void TearDown() override {
    // The host side lets go of the pty before the simulated device behind it is destroyed.
    qmx::ReleaseConnection();
    dev.reset();
  }
  // Sends one menu command that must succeed and returns the reply at its reported length, status
  // bytes included.
  std::string send(const std::string& body) {
    char reply[512];
    uint32_t length = 0;
    EXPECT_EQ(qmxSendMessage(body.data(), static_cast<int32_t>(body.size()), 0, reply, sizeof reply, &length),
              RESULT_SUCCESS)
        << body;
    return std::string(reply, length);
  }
  std::unique_ptr<Device> dev;
};

TEST_F(SimTest, QueriesWritesAndUnknownTags) {
  EXPECT_EQ(send("BEPLVL?"), "BEPLVL3" + ACK + ".");
  EXPECT_EQ(send("BEPLVL1"), "BEPLVL1" + ACK + ".");
  EXPECT_EQ(dev->storedSetting("BEPLVL"), "1");  // '.' stores
  EXPECT_EQ(send("BEPLVL9"), "BEPLVL" + NAK + ".");
  EXPECT_EQ(send("XYZXYZ?"), "XYZXYZ" + ENQ + ".");
  // With 1 stored by now, ^ still answers 3, so it does not ask for the current value as ? does.
  // Two commands joined by ; get their answers in the same order, each with its own ACK.
  EXPECT_EQ(send("BEPLVL^;TRGSTO?."), "BEPLVL3" + ACK + ";TRGSTO30000" + ACK + ".");
}

TEST_F(SimTest, DataModeReachesTheDevice) {
  ASSERT_TRUE(qmx::SetDataMode(0, false));
  EXPECT_EQ(g_nDataMode, 0);
  EXPECT_EQ(dev->setting("SHWNRD"), "1");
  EXPECT_EQ(dev->setting("DECHDR"), "1");
  EXPECT_EQ(dev->setting("IMGXFR"), "2");
  EXPECT_EQ(dev->storedSetting("DECHDR"), "0");  // '!': the running value only
  ASSERT_TRUE(qmx::SetDataMode(1, true));
  EXPECT_EQ(dev->setting("BUFMOD"), "1");
  // Going to mode 1 also takes back the SHWNRD that mode 0 had switched on.
  EXPECT_EQ(dev->setting("SHWNRD"), "0");
  EXPECT_EQ(dev->storedSetting("BUFMOD"), "0");
}

TEST_F(SimTest, ActionAndPlugAndPlayCommands) {
  // Drops what was logged before, so that the frames can be counted and indexed from zero.
  dev->clearLog();
  EXPECT_EQ(qmxSendActionCommand(2, 1), RESULT_SUCCESS);
  EXPECT_EQ(qmxSendActionCommand(0, 1), RESULT_SUCCESS);
  EXPECT_EQ(qmxSendActionCommand(2, 5), RESULT_SUCCESS);
  EXPECT_EQ(qmxSendPlugAndPlayCommand(0), RESULT_SUCCESS);
  // The device logs frames on its own time; once the last command is there, the earlier ones are
  // too.
  ASSERT_TRUE(dev->waitForFrame("PAPOPP", 2000));
  const auto frames = dev->framesReceived();
  ASSERT_EQ(frames.size(), 4u);
  EXPECT_EQ(frames[0], "\x16M\rBEPEXE1;BEPEXE1.");
  EXPECT_EQ(frames[1], "\x16M\rTSTAON.");
  EXPECT_EQ(frames[2], "\x16N,ZF1\r");
  EXPECT_EQ(frames[3], "\x16M\rPAPOPP.");
}

TEST_F(SimTest, TriggerNoticeAndTheCodeItReadsArriveApart) {
  ASSERT_TRUE(qmx::SetDataMode(0, false));
  // The code has to be queued before the trigger is pressed, since the press is what reads it.
  dev->queueBarcode(imgsim::Barcode{"RV50-0001", "j]C"});
  dev->pressTrigger(true);
  // The device sends both at once, so they usually share one read.
  std::vector<std::pair<DataType_t, std::string>> seen;
  const uint32_t start = plat::tickCount();
  while (seen.size() < 2 && plat::tickCount() - start < 3000) {
    unsigned char buf[4096];
    uint32_t got = 0;
    DataType_t kind{};
    if (g_pImager->DataPending(buf, sizeof buf, &got, &kind))
      seen.emplace_back(kind, std::string(reinterpret_cast<char*>(buf), got));
    else
      plat::sleepMs(5);
  }
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].first, DATA_TYPE_TRIGGER_NOTICE);
  EXPECT_EQ(seen[0].second, "\x16TRGEVT:1\r");
  EXPECT_EQ(seen[1].first, DATA_TYPE_DATA);
  // The length field counts only the nine characters of RV50-0001.
  EXPECT_EQ(seen[1].second, "0009j]CRV50-0001MSGGET" + ACK);
}

TEST_F(SimTest, SplitRepliesAreCompleted) {
  imgsim::Faults f;
  // The nine-byte reply comes as three pieces of three bytes, so the exchange has to go on reading
  // after BEP until the reply is complete.
  f.splitBytes = 3;
  f.splitGapMs = 60;  // longer than the read gap: each piece ends a read
  dev->setFaults(f);
  EXPECT_EQ(send("BEPLVL?"), "BEPLVL3" + ACK + ".");
}

TEST_F(SimTest, SilentDeviceFailsTheExchange) {
  imgsim::Faults f;
  f.silent = true;
  dev->setFaults(f);
  char reply[64];
  // Starts at a value other than 0 to show that a failed exchange resets the length.
  uint32_t length = 7;
  EXPECT_EQ(qmxSendMessage("BEPLVL?", 7, 0, reply, sizeof reply, &length), RESULT_COMMUNICATION_FAILED);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(qmxSendPlugAndPlayCommand(0), RESULT_COMMUNICATION_FAILED);
  EXPECT_EQ(qmxSendActionCommand(2, 0), RESULT_COMMUNICATION_FAILED);
  EXPECT_EQ(qmxSendActionCommand(0, 1), RESULT_COMMUNICATION_FAILED);
  EXPECT_FALSE(qmx::SetDataMode(0, false));
}

TEST(SimBootCode, MenuCommandsRefusedAfterTheProbe) {
  Device::Options o;
  o.profile.name = "bootcode";
  Device dev(o);
  ASSERT_EQ(dev.start(), 0);
  ASSERT_EQ(qmx::OpenDeviceForTest(dev.slavePath().c_str()), 0u);
  char answer[8];
  uint32_t got = 0;
  // The literal is in two parts because C is a hex digit and would otherwise be taken into the
  // \x16 escape.
  char probe[] = "\x16" "C\r";
  // The probe has to come first: the refusals below rest on what its answer tells about the
  // device.
  ASSERT_EQ(g_pImager->WriteReadBulkData(probe, 3, answer, 4, &got), 1);
  ASSERT_EQ(got, 4u);
  EXPECT_EQ(answer[3] & 0x40, 0x40);
  // The action command tolerates the boot code; the data mode is not set.
  EXPECT_EQ(qmxSendActionCommand(2, 0), RESULT_SUCCESS);
  // The call reports success, so the refusal can be seen only in the imager's last error.
  EXPECT_EQ(g_pImager->GetLastError(), portcore::kErrorBootCode);
  EXPECT_FALSE(qmx::SetDataMode(0, false));
  // Mode 0 was asked for and refused, so the recorded mode stays at -1 and does not claim a mode
  // the device never took.
  EXPECT_EQ(g_nDataMode, -1);
  // There is no fixture here, so the connection is released by hand before dev goes out of scope.
  qmx::ReleaseConnection();
}

}  // namespace
