// Capture against the simulated imager: waiting and notified, the no-read,
// the budget, cancel, the trigger time-out, and the hardware trigger.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "config/config_model.h"
#include "frame/sdk_state.h"
#include "qmxImgrSdk.h"
#include "sdk_fixture.h"
#include "transport/capture.h"
#include "transport/reader_thread.h"

namespace {

using sdktest::SimPort;
using sdktest::WaitFor;

std::atomic<int> g_notified{0};
void Count(int32_t, int32_t) { ++g_notified; }

class Capture : public ::testing::Test {
 protected:
  explicit Capture(imgsim::Device::Options o = {}) : sim(7, std::move(o)) {}
  void SetUp() override {
    ASSERT_TRUE(sim.ok());
    ASSERT_EQ(qmxNamedConnect("COM7", nullptr), RESULT_SUCCESS);
    sim.dev->clearLog();
    g_notified = 0;
  }
  void TearDown() override {
    qmxSetAsyncMethods(0, 0, nullptr);
    EXPECT_EQ(qmxDisconnect(), RESULT_SUCCESS);
    qmxSetHardwareLineDllFileName(plat::platformLibraryName("TrigLines").c_str());
    qmxSetHardwareLineDllFileName(nullptr);
  }
  static BarcodeData_t Record() {
    BarcodeData_t r{};
    r.dwSize = sizeof r;
    return r;
  }
  size_t Count(const std::string& frame) {
    size_t n = 0;
    for (const auto& f : sim.dev->framesReceived()) n += f == frame;
    return n;
  }
  SimPort sim;
};

TEST_F(Capture, WaitingCaptureReadsTheCode) {
  sim.dev->queueBarcode("RV50-0001", "j]C");
  BarcodeData_t r = Record();
  ASSERT_EQ(qmxCaptureBarcode(&r, 1000, 1), RESULT_SUCCESS);
  EXPECT_STREQ(r.szData, "RV50-0001");
  EXPECT_EQ(r.dwLength, 9u);
  EXPECT_EQ(r.chId0, 'j');
  EXPECT_EQ(Count("\x16T\r."), 1u);
  EXPECT_EQ(Count("\x16M\rTRGSTO1000!"), 1u);
  // The same time-out again needs no command; the imager's own one is sent back.
  sim.dev->queueBarcode("TWO");
  ASSERT_EQ(qmxCaptureBarcode(&r, 1000, 1), RESULT_SUCCESS);
  EXPECT_EQ(Count("\x16M\rTRGSTO1000!"), 1u);
  sim.dev->queueBarcode("THREE");
  ASSERT_EQ(qmxCaptureBarcode(&r, 0xFFFFFFFFu, 1), RESULT_SUCCESS);
  EXPECT_STREQ(r.szData, "THREE");
  EXPECT_EQ(Count("\x16M\rTRGSTO" + std::to_string(g_triggerSession.triggerTimeout) + "!"), 1u);
}

TEST_F(Capture, ArgumentsAndNoRead) {
  BarcodeData_t r = Record();
  EXPECT_EQ(qmxCaptureBarcode(nullptr, 1000, 1), RESULT_INVALID_PARAMETER);
  r.dwSize = 4000;
  EXPECT_EQ(qmxCaptureBarcode(&r, 1000, 1), RESULT_STRUCT_SIZE_MISMATCH);
  r = Record();
  std::strcpy(r.szData, "kept");
  // Nothing in front of the engine: the imager ends its read after 1 s with a no-read.
  EXPECT_EQ(qmxCaptureBarcode(&r, 500, 1), RESULT_NO_BAR_CODE);
  EXPECT_STREQ(r.szData, "kept");
}

TEST_F(Capture, BudgetOfASilentImager) {
  // The imager's own time-out is the one asked for, so no command has to go out.
  sim.dev->setSetting("TRGSTO", "1000");
  ASSERT_EQ(qmxNamedConnect("COM7", nullptr), RESULT_SUCCESS);
  ASSERT_EQ(g_triggerSession.triggerTimeout, 1000);
  imgsim::Faults f;
  f.silent = true;
  sim.dev->setFaults(f);
  BarcodeData_t r = Record();
  const uint32_t start = plat::tickCount();
  // 500 ms counts as 1000; the capture waits that and 500 ms more.
  EXPECT_EQ(qmxCaptureBarcode(&r, 500, 1), RESULT_NO_BAR_CODE);
  EXPECT_GE(plat::tickCount() - start, 1500u);
}

TEST_F(Capture, CancelReleasesTheTrigger) {
  std::atomic<int> result{-1};
  std::thread capture([&] {
    BarcodeData_t r = Record();
    result = qmxCaptureBarcode(&r, 20000, 1);
  });
  ASSERT_TRUE(sim.dev->waitForFrame("^\x16T\r\\.$", 5000));
  EXPECT_EQ(qmxCancelIo(), RESULT_SUCCESS);
  capture.join();
  EXPECT_EQ(result, RESULT_CANCELLED);
  EXPECT_TRUE(sim.dev->waitForFrame("^\x16U\r\\.$", 5000));
}

// Without decode-multiple mode qmxCancelIo leaves the trigger to the reader,
// which releases it in its next idle cycle.
TEST_F(Capture, CancelOfACaptureNotWaitedForReleasesTheTrigger) {
  ASSERT_EQ(g_configCache.decoder.decodeMultiple, 0);
  ASSERT_EQ(qmxCaptureBarcode(nullptr, 20000, 0), RESULT_SUCCESS);
  ASSERT_TRUE(sim.dev->waitForFrame("^\x16T\r\\.$", 5000));
  EXPECT_TRUE(g_bCapturePending.load());
  EXPECT_EQ(qmxCancelIo(), RESULT_SUCCESS);
  ASSERT_TRUE(WaitFor([] { return !g_bCapturePending.load(); }));
  ASSERT_TRUE(sim.dev->waitForFrame("^\x16U\r\\.$", 5000));
  // The trigger frames in order: pulled once, released once.
  std::vector<std::string> triggers;
  for (const auto& f : sim.dev->framesReceived())
    if (f.size() >= 2 && f[0] == '\x16' && (f[1] == 'T' || f[1] == 'U')) triggers.push_back(f);
  EXPECT_EQ(triggers, (std::vector<std::string>{"\x16T\r.", "\x16U\r."}));
  EXPECT_FALSE(g_hCancelEvent->isSet());
}

TEST_F(Capture, WaitingCaptureSkipsTriggerEvents) {
  std::atomic<int> result{-1};
  BarcodeData_t r = Record();
  std::thread capture([&] { result = qmxCaptureBarcode(&r, 20000, 1); });
  ASSERT_TRUE(sim.dev->waitForFrame("^\x16T\r\\.$", 5000));
  // The operator presses the trigger as well: its notice comes before the code.
  sim.dev->scan("SCANNED");
  capture.join();
  EXPECT_EQ(result, RESULT_SUCCESS);
  EXPECT_STREQ(r.szData, "SCANNED");
}

TEST_F(Capture, NotifiedCapture) {
  const int event = plat::createAppEvent();
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  qmxSetAsyncMethods(event, fds[1], ::Count);
  sim.dev->queueBarcode("ASYNC");
  ASSERT_EQ(qmxCaptureBarcode(nullptr, 1000, 0), RESULT_SUCCESS);
  ASSERT_TRUE(plat::waitAppEvent(event, 5000));
  plat::WindowMessage m{};
  ASSERT_TRUE(plat::readWindowMessage(fds[0], m, 5000));
  EXPECT_EQ(m.message, uint32_t(QMX_ASYNC_MESSAGE));
  EXPECT_EQ(m.wParam, uint64_t(QMX_RESULT_BARCODE));
  EXPECT_EQ(m.lParam, 5);
  // The callback comes last of the three.
  EXPECT_TRUE(WaitFor([] { return g_notified.load() == 1; }));
  BarcodeData_t r = Record();
  int32_t type = -1;
  ASSERT_EQ(qmxGetAsyncResult(&type, &r), RESULT_SUCCESS);
  EXPECT_EQ(type, QMX_RESULT_BARCODE);
  EXPECT_STREQ(r.szData, "ASYNC");
  qmxSetAsyncMethods(0, 0, nullptr);
  plat::closeAppEvent(event);
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST_F(Capture, UnaskedScansArriveInDataMode) {
  qmxSetAsyncMethods(0, 0, ::Count);
  sim.dev->scan("OPERATOR");
  // Trigger pressed, the code, trigger released.
  ASSERT_TRUE(WaitFor([] { return g_notified.load() == 3; }));
  int32_t type = -1, pressed = -1;
  ASSERT_EQ(qmxGetAsyncResult(&type, &pressed), RESULT_SUCCESS);
  EXPECT_EQ(type, QMX_RESULT_TRIGGER);
  EXPECT_EQ(pressed, 1);
  BarcodeData_t r = Record();
  ASSERT_EQ(qmxGetAsyncResult(&type, &r), RESULT_SUCCESS);
  EXPECT_EQ(type, QMX_RESULT_BARCODE);
  EXPECT_STREQ(r.szData, "OPERATOR");
  ASSERT_EQ(qmxGetAsyncResult(&type, &pressed), RESULT_SUCCESS);
  EXPECT_EQ(pressed, 0);
}

TEST_F(Capture, ConfigurationAndCaptureShareTheLine) {
  // Exchanges on the application's thread while the reader files codes: every
  // reply comes back whole to its exchange and none is filed as data.
  qmxSetAsyncMethods(0, 0, ::Count);
  std::thread operatorThread([&] {
    for (int i = 0; i < 20; ++i) {
      sim.dev->scan("CODE" + std::to_string(i));
      ::usleep(5000);
    }
  });
  for (int i = 0; i < 40; ++i) {
    char reply[64];
    uint32_t length = 0;
    ASSERT_EQ(qmxSendMessage("BEPLVL?", 7, 0, reply, sizeof reply, &length), RESULT_SUCCESS);
  }
  operatorThread.join();
  // A code that arrived while an exchange held the line may be lost with its
  // flush; the rest arrives. Wait until the line has been quiet for a while.
  int last = -1;
  for (int round = 0; round < 100 && last != g_notified.load(); ++round) {
    last = g_notified.load();
    ::usleep(50 * 1000);
  }
  while (!qmx::RingEmpty()) {
    int32_t type = -1;
    qmxGetAsyncResult(&type, nullptr);
    ASSERT_NE(type, QMX_RESULT_RAW_DATA);
    if (type == QMX_RESULT_TRIGGER) {
      int32_t pressed = 0;
      qmxGetAsyncResult(&type, &pressed);
    } else {
      BarcodeData_t r = Record();
      qmxGetAsyncResult(&type, &r);
      EXPECT_EQ(std::string(r.szData).rfind("CODE", 0), 0u) << r.szData;
    }
  }
}

TEST_F(Capture, AReadWithoutLimitIsStoppedWhenTheBudgetEnds) {
  qmx::SetUnlimitedCaptureBudgetForTest(300);
  BarcodeData_t r = Record();
  EXPECT_EQ(qmxCaptureBarcode(&r, 0, 1), RESULT_NO_BAR_CODE);
  qmx::SetUnlimitedCaptureBudgetForTest(0);
  EXPECT_TRUE(sim.dev->waitForFrame("^\x16M\rTRGSTO0!$", 2000));
  EXPECT_TRUE(sim.dev->waitForFrame("^\x16U\r\\.$", 2000));
}

TEST_F(Capture, RawDataForAWaitingCaptureIsCorrupt) {
  sim.dev->setSetting("DECHDR", "0");  // bare data: no message around the code
  sim.dev->queueBarcode("BARE");
  BarcodeData_t r = Record();
  EXPECT_EQ(qmxCaptureBarcode(&r, 1000, 1), RESULT_BARCODE_DATA_CORRUPT);
  EXPECT_TRUE(qmx::RingEmpty());
}

class HardwareTrigger : public Capture {
 protected:
  void SetUp() override {
    log = std::string(::testing::TempDir()) + "/triglines-calls-" + std::to_string(::getpid()) + ".log";
    std::remove(log.c_str());
    ::setenv("QMX_TRIGLINES_LOG", log.c_str(), 1);
    ASSERT_EQ(qmxSetHardwareLineDllFileName(QMX_TRIGLINES_LIBRARY), RESULT_SUCCESS);
    Capture::SetUp();
  }
  void TearDown() override {
    Capture::TearDown();
    ::unsetenv("QMX_TRIGLINES_LOG");
  }
  std::string log;
};

TEST_F(HardwareTrigger, ReplacesTheTriggerFramesAndIsCalledInOrder) {
  qmxSetAsyncMethods(0, 0, ::Count);
  ASSERT_EQ(qmxCaptureBarcode(nullptr, 1000, 0), RESULT_SUCCESS);
  sim.dev->scan("HW");  // the line pulled the trigger: the operator's read comes
  ASSERT_TRUE(WaitFor([] { return g_notified.load() >= 2; }));
  EXPECT_EQ(Count("\x16T\r."), 0u);
  EXPECT_EQ(Count("\x16U\r."), 0u);
  EXPECT_EQ(qmxDisconnect(), RESULT_SUCCESS);
  EXPECT_EQ(sdktest::ReadFile(log),
            "PreOpenConfigPort 6\nSetHardwareTrigger 1\nSetHardwareTrigger 0\nPostCloseConfigPort 6\n");
  ASSERT_EQ(qmxNamedConnect("COM7", nullptr), RESULT_SUCCESS);  // for TearDown
}

}  // namespace
