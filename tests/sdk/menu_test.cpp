// The menu command exchange against a scripted device on a pty: the exact
// bytes the SDK sends and what it makes of the replies.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <cstring>
#include <string>
#include <vector>

#include "frame/frame.h"
#include "frame/sdk_state.h"
#include "qmxImager.h"
#include "qmxImgrSdk.h"
#include "support/scripted_peer.h"
#include "frame/reader_state.h"
#include "transport/exchange_codes.h"
#include "transport/menu_command.h"
#include "transport/reader_thread.h"

namespace {

using qmxtest::ScriptedPeer;
using qmxtest::Step;

const std::string kSyn = "\x16";
const std::string kFrame = "\x16M\r";

std::string framed(const std::string& body, char term = '.') { return kFrame + body + term; }

class MenuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty.ok()) << pty.error();
    ASSERT_EQ(qmx::OpenDeviceForTest(pty.slavePath().c_str()), 0u);
    ASSERT_TRUE(g_bConnected);
  }
  void TearDown() override { qmx::ReleaseConnection(); }

  // Runs f against a peer that must see exactly these steps.
  template <typename F>
  void expectWire(std::vector<Step> steps, F f) {
    ScriptedPeer peer(pty, std::move(steps));
    f();
    EXPECT_TRUE(peer.finish(3000)) << peer.failure() << " received " << qmxtest::printable(peer.received());
  }

  qmxtest::PtyPair pty;
};

using Clock = std::chrono::steady_clock;
long msSince(Clock::time_point t) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

TEST_F(MenuTest, FramedBodyGetsOneFullStop) {
  struct Case {
    std::string body;
    std::string wire;
  } cases[] = {
      {"BEPEXE1", "\x16M\rBEPEXE1."},   // 7 bytes -> 11
      {"BEPEXE1.", "\x16M\rBEPEXE1."},  // its own '.' -> the same 11
      {"BEPEXE1!", "\x16M\rBEPEXE1!."},
  };
  for (const Case& c : cases) {
    expectWire({{c.wire, ""}}, [&] {
      EXPECT_EQ(qmxSendMessage(c.body.data(), static_cast<int32_t>(c.body.size()), 0, nullptr, 0, nullptr),
                RESULT_SUCCESS);
    });
  }
}

TEST_F(MenuTest, FrameSizeLimits) {
  const std::string body1019(1019, 'A');
  expectWire({{framed(body1019), ""}}, [&] {
    EXPECT_EQ(qmxSendMessage(body1019.data(), 1019, 0, nullptr, 0, nullptr), RESULT_SUCCESS);
  });
  const std::string raw1023 = kSyn + std::string(1022, 'B');
  expectWire({{raw1023, ""}}, [&] {
    EXPECT_EQ(qmxSendMessage(raw1023.data(), 1023, 1, nullptr, 0, nullptr), RESULT_SUCCESS);
  });
  // Too long: refused and nothing sent.
  const std::string big(1024, 'C');
  expectWire({}, [&] {
    EXPECT_EQ(qmxSendMessage(big.data(), 1020, 0, nullptr, 0, nullptr), RESULT_INVALID_PARAMETER);
    EXPECT_EQ(qmxSendMessage(big.data(), 1024, 1, nullptr, 0, nullptr), RESULT_INVALID_PARAMETER);
  });
}

TEST_F(MenuTest, ArgumentChecks) {
  char reply[16];
  uint32_t length = 7;
  void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(page, MAP_FAILED);
  expectWire({}, [&] {
    EXPECT_EQ(qmxSendMessage(nullptr, 4, 0, nullptr, 0, nullptr), RESULT_INVALID_PARAMETER);
    EXPECT_EQ(qmxSendMessage(static_cast<char*>(page), 4, 0, nullptr, 0, nullptr), RESULT_INVALID_PARAMETER);
    EXPECT_EQ(qmxSendMessage("ABC", 3, 0, static_cast<char*>(page), 4, &length), RESULT_INVALID_PARAMETER);
    EXPECT_EQ(qmxSendMessage("ABC", 3, 0, reply, 4, static_cast<uint32_t*>(page)), RESULT_INVALID_PARAMETER);
    EXPECT_EQ(qmxSendMessage("ABC", 0, 0, nullptr, 0, nullptr), RESULT_INVALID_PARAMETER);
    EXPECT_EQ(qmxSendMessage("ABC", -3, 0, nullptr, 0, nullptr), RESULT_INVALID_PARAMETER);
    EXPECT_EQ(qmxSendMessage("ABC", 3, 0, reply, 4, nullptr), RESULT_INVALID_PARAMETER);
    CComImager* keep = g_pImager;
    g_pImager = nullptr;
    EXPECT_EQ(qmxSendMessage("ABC", 3, 0, nullptr, 0, nullptr), RESULT_NOT_CONNECTED);
    g_pImager = keep;
    g_bConnected = false;
    EXPECT_EQ(qmxSendMessage(nullptr, 0, 0, nullptr, 0, nullptr), RESULT_NOT_CONNECTED);
    g_bConnected = true;
  });
  EXPECT_EQ(length, 7u);
  munmap(page, 4096);
}

TEST_F(MenuTest, ReplyCompletedByOneExtraRead) {
  char reply[64];
  uint32_t length = 0;
  const auto start = Clock::now();
  expectWire({{framed("TRGSTO?"), "TRGSTO6000"}, {"", "\x06.", {.delayMs = 50}}}, [&] {
    EXPECT_EQ(qmxSendMessage("TRGSTO?", 7, 0, reply, sizeof reply, &length), RESULT_SUCCESS);
  });
  EXPECT_EQ(std::string(reply, length), "TRGSTO6000\x06.");
  // Completion stopped at the first complete reply instead of reading on.
  EXPECT_LT(msSince(start), 700);
}

TEST_F(MenuTest, NeverEndingReplyStopsAfterTenReads) {
  char reply[64];
  uint32_t length = 0;
  Clock::time_point start;
  long spent = 0;
  expectWire({{framed("TRGSTO?"), "TRGSTO60"}}, [&] {
    start = Clock::now();
    EXPECT_EQ(qmxSendMessage("TRGSTO?", 7, 0, reply, sizeof reply, &length), RESULT_SUCCESS);
    spent = msSince(start);
  });
  EXPECT_EQ(std::string(reply, length), "TRGSTO60");
  // The first read ends when the line goes quiet, then ten reads of 100 ms.
  EXPECT_GE(spent, 1000);
  EXPECT_LT(spent, 1600);
}

TEST_F(MenuTest, ReplyThatPausesAfterAnItemSeparatorIsNotCutThere) {
  // The status byte of the first item and its separator arrive, then a pause:
  // the reply is not complete until its terminator.
  struct Case {
    std::string first, rest;
  } cases[] = {
      {"BEPBIP0\x06;", "BEPLVL2\x06."},
      {"BEPBIP0\x06,", "LVL2\x06."},           // a continuation of the family
      {"BEPBIP0\x15;", "BEPLVL2\x05."},        // refused and unknown items alike
      {"BEPBIP0;BEPLVL2;", "TRGSTO6000."},       // the configuration stream: no status bytes
  };
  for (const Case& c : cases) {
    char reply[64];
    uint32_t length = 0;
    expectWire({{framed("BEP?"), c.first}, {"", c.rest, {.delayMs = 60}}}, [&] {
      EXPECT_EQ(qmxSendMessage("BEP?", 4, 0, reply, sizeof reply, &length), RESULT_SUCCESS);
    });
    EXPECT_EQ(qmxtest::printable(std::string(reply, length)), qmxtest::printable(c.first + c.rest));
  }
}

TEST_F(MenuTest, StreamWithoutStatusBytesEndsAtItsFullStop) {
  // A stream that arrives whole is complete at once; ten extra reads would
  // cost a second.
  const std::string stream = "BEPBIP0;BEPLVL2;TRGSTO6000;IMGJQF50.";
  char reply[64];
  uint32_t length = 0;
  long spent = 0;
  expectWire({{framed("CFGSTR"), stream}}, [&] {
    const auto start = Clock::now();
    EXPECT_EQ(qmxSendMessage("CFGSTR", 6, 0, reply, sizeof reply, &length), RESULT_SUCCESS);
    spent = msSince(start);
  });
  EXPECT_EQ(std::string(reply, length), stream);
  EXPECT_LT(spent, 900);
}

TEST_F(MenuTest, DeviceGoneMidReplyIsAFailedExchange) {
  // The first half arrives, then the device vanishes before the rest: the
  // half reply is not handed on as a success.
  char reply[64];
  uint32_t length = 99;
  expectWire({{framed("TRGSTO?"), "TRGSTO60", {.hangUpAfter = true, .hangUpDelayMs = 150}}}, [&] {
    EXPECT_EQ(qmxSendMessage("TRGSTO?", 7, 0, reply, sizeof reply, &length), RESULT_COMMUNICATION_FAILED);
  });
  EXPECT_EQ(length, 0u);
}

TEST_F(MenuTest, ActionCommandCutByALostDeviceFails) {
  expectWire({{framed("BEPEXE1"), "BEPEXE", {.hangUpAfter = true, .hangUpDelayMs = 150}}},
             [&] { EXPECT_EQ(qmxSendActionCommand(2, 0), RESULT_COMMUNICATION_FAILED); });
  EXPECT_EQ(g_pImager->GetLastError(), portcore::kErrorDeviceGone);
}

TEST_F(MenuTest, ReplyCutToReplySize) {
  char reply[16];
  std::memset(reply, 'x', sizeof reply);
  uint32_t length = 0;
  expectWire({{framed("TRGSTO?"), "TRGSTO60\x06."}}, [&] {
    EXPECT_EQ(qmxSendMessage("TRGSTO?", 7, 0, reply, 4, &length), RESULT_SUCCESS);
  });
  EXPECT_EQ(length, 4u);
  EXPECT_EQ(std::string(reply, 5), "TRGSx");
}

TEST_F(MenuTest, RawExchangeReturnsWhatArrived) {
  char reply[16];
  uint32_t length = 0;
  const std::string probe = "\x16" "C\r";
  expectWire({{probe, std::string("\x06\x15\x4E\x32", 4)}}, [&] {
    EXPECT_EQ(qmxSendMessage(probe.data(), 3, 1, reply, sizeof reply, &length), RESULT_SUCCESS);
  });
  EXPECT_EQ(std::string(reply, length), std::string("\x06\x15\x4E\x32", 4));
}

TEST_F(MenuTest, FailedExchangeWithReplyIsReportedAsFailure) {
  char reply[16];
  uint32_t length = 99;
  expectWire({{framed("TRGSTO?"), ""}}, [&] {
    EXPECT_EQ(qmxSendMessage("TRGSTO?", 7, 0, reply, sizeof reply, &length), RESULT_COMMUNICATION_FAILED);
  });
  EXPECT_EQ(length, 0u);
  length = 99;
  expectWire({{"\x16" "C\r", ""}}, [&] {
    EXPECT_EQ(qmxSendMessage("\x16" "C\r", 3, 1, reply, sizeof reply, &length), RESULT_COMMUNICATION_FAILED);
  });
  EXPECT_EQ(length, 0u);
}

TEST_F(MenuTest, WriteToAVanishedDeviceFails) {
  pty.hangUp();
  EXPECT_EQ(qmxSendMessage("BEPEXE1", 7, 0, nullptr, 0, nullptr), RESULT_COMMUNICATION_FAILED);
  char reply[8];
  uint32_t length = 5;
  EXPECT_EQ(qmxSendMessage("BEPEXE1", 7, 0, reply, sizeof reply, &length), RESULT_COMMUNICATION_FAILED);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(qmxSendActionCommand(2, 0), RESULT_COMMUNICATION_FAILED);
}

TEST_F(MenuTest, ActionCommands) {
  struct Case {
    int32_t action, parameter;
    std::string wire, reply;
  } cases[] = {
      {0, 1, framed("TSTAON"), "TSTAON\x06."},
      {0, 0, framed("TSTAOF"), "TSTAOF\x06."},
      {0, 7, framed("TSTAOF"), "TSTAOF\x06."},
      {2, 0, framed("BEPEXE1"), "BEPEXE1\x06."},
      {2, 1, framed("BEPEXE1;BEPEXE1"), "BEPEXE1\x06;BEPEXE1\x06."},
      {2, 3, framed("BEPEXE4"), "BEPEXE4\x06."},
      // Any other beep: the raw short frame, no reply read.
      {2, 2, std::string("\x16N,ZF1\r"), ""},
      {2, -1, std::string("\x16N,ZF1\r"), ""},
  };
  for (const Case& c : cases) {
    expectWire({{c.wire, c.reply}}, [&] {
      EXPECT_EQ(qmxSendActionCommand(c.action, c.parameter), RESULT_SUCCESS) << c.action << "," << c.parameter;
    });
  }
  expectWire({}, [&] {
    EXPECT_EQ(qmxSendActionCommand(1, 5), RESULT_SUCCESS);
    EXPECT_EQ(qmxSendActionCommand(7, 0), RESULT_INVALID_PARAMETER);
    EXPECT_EQ(qmxSendActionCommand(-1, 0), RESULT_INVALID_PARAMETER);
    // Only the commands that send need the connection.
    g_bConnected = false;
    EXPECT_EQ(qmxSendActionCommand(1, 0), RESULT_SUCCESS);
    EXPECT_EQ(qmxSendActionCommand(7, 0), RESULT_INVALID_PARAMETER);
    EXPECT_EQ(qmxSendActionCommand(0, 1), RESULT_NOT_CONNECTED);
    EXPECT_EQ(qmxSendActionCommand(2, 3), RESULT_NOT_CONNECTED);
    EXPECT_EQ(qmxSendActionCommand(2, 2), RESULT_NOT_CONNECTED);
    g_bConnected = true;
  });
}

TEST_F(MenuTest, ActionCommandToASilentImagerFails) {
  // Nothing comes back: the command did not reach an imager that answers.
  for (int32_t parameter : {0, 1}) {
    expectWire({{framed(parameter ? "TSTAON" : "TSTAOF"), ""}},
               [&] { EXPECT_EQ(qmxSendActionCommand(0, parameter), RESULT_COMMUNICATION_FAILED); });
    EXPECT_EQ(g_pImager->GetLastError(), portcore::kErrorNoReply);
  }
}

TEST_F(MenuTest, ActionCommandReplyInPieces) {
  // The 4-byte first read takes the start; completion fetches the rest.
  expectWire({{framed("BEPEXE1"), "BEPEXE1\x06.", {.pieceSize = 2, .pieceGapMs = 30}}},
             [&] { EXPECT_EQ(qmxSendActionCommand(2, 0), RESULT_SUCCESS); });
  EXPECT_EQ(std::string(g_pReplyBuffer, 9), "BEPEXE1\x06.");
}

TEST_F(MenuTest, PlugAndPlayJudgesTheStatusByte) {
  struct Case {
    std::string reply;
    Result_t result;
  } cases[] = {
      {"PAPOPP\x05.", RESULT_UNSUPPORTED_FUNCTION},
      {"PAPOPP\x06.", RESULT_SUCCESS},
      {"PAPOPP\x15.", RESULT_MENU_COMMAND_FAILED},
      {"PAPOPPX.", RESULT_UNSPECIFIED_ERROR},
      {".", RESULT_UNSPECIFIED_ERROR},
  };
  for (const Case& c : cases) {
    expectWire({{framed("PAPOPP"), c.reply}},
               [&] { EXPECT_EQ(qmxSendPlugAndPlayCommand(0), c.result) << qmxtest::printable(c.reply); });
  }
  expectWire({}, [&] { EXPECT_EQ(qmxSendPlugAndPlayCommand(1), RESULT_INVALID_PARAMETER); });
  CComImager* keep = g_pImager;
  g_pImager = nullptr;
  EXPECT_EQ(qmxSendPlugAndPlayCommand(0), RESULT_NOT_CONNECTED);
  g_pImager = keep;
}

TEST_F(MenuTest, SetDataModeBody) {
  plat::Event* poll = g_hPollTriggerData;
  ASSERT_NE(poll, nullptr);
  EXPECT_EQ(g_nDataMode, -1);
  const std::string direct = "BUFMOD0;SHWNRD1;DECHDR1;IMGXFR2;HIBAUD1";
  const std::string buffered = "BUFMOD1;SHWNRD0;DECHDR0;IMGXFR2;HIBAUD1";
  expectWire({{framed(direct, '!'), "BUFMOD0\x06;SHWNRD1\x06;DECHDR1\x06;IMGXFR2\x06;HIBAUD1\x06!"}},
             [&] { EXPECT_TRUE(qmx::SetDataMode(0, false)); });
  EXPECT_EQ(g_nDataMode, 0);
  EXPECT_TRUE(poll->isSet());
  // Already in that mode: nothing goes out.
  expectWire({}, [&] { EXPECT_TRUE(qmx::SetDataMode(0, false)); });
  // Bare text: the component frames it the same way.
  expectWire({{framed(buffered, '!'), "BUFMOD1\x06!"}}, [&] { EXPECT_TRUE(qmx::SetDataMode(1, true)); });
  EXPECT_EQ(g_nDataMode, 1);
  EXPECT_FALSE(poll->isSet());
  // The boot code gets no data-mode command.
  g_bBootCode = true;
  expectWire({}, [&] { EXPECT_TRUE(qmx::SetDataMode(0, false)); });
  g_bBootCode = false;
  EXPECT_EQ(g_nDataMode, 1);
}

TEST_F(MenuTest, SetDataModeFailureKeepsTheModeAndWaits) {
  const std::string direct = "BUFMOD0;SHWNRD1;DECHDR1;IMGXFR2;HIBAUD1";
  const std::string buffered = "BUFMOD1;SHWNRD0;DECHDR0;IMGXFR2;HIBAUD1";
  g_pImager->SetIoTimeOut(50);  // a silent imager costs 50 ms per exchange
  long spent = 0;
  expectWire({{framed(direct, '!'), ""}}, [&] {
    const auto start = Clock::now();
    EXPECT_FALSE(qmx::SetDataMode(0, false));
    spent = msSince(start);
  });
  EXPECT_EQ(g_nDataMode, -1);
  EXPECT_TRUE(g_hPollTriggerData->isSet());  // not buffered: the reader may poll
  // After a failure the imager gets 250 ms before the line is flushed, so that
  // a late answer is dropped and not read as the next reply.
  EXPECT_GE(spent, 50 + 250);

  // A failed switch to buffered mode leaves direct mode and the polling on.
  expectWire({{framed(direct, '!'), "BUFMOD0\x06;SHWNRD1\x06;DECHDR1\x06;IMGXFR2\x06;HIBAUD1\x06!"}},
             [&] { EXPECT_TRUE(qmx::SetDataMode(0, false)); });
  ASSERT_EQ(g_nDataMode, 0);
  expectWire({{framed(buffered, '!'), ""}}, [&] {
    const auto start = Clock::now();
    EXPECT_FALSE(qmx::SetDataMode(1, true));
    spent = msSince(start);
  });
  EXPECT_EQ(g_nDataMode, 0);
  EXPECT_TRUE(g_hPollTriggerData->isSet()) << "the reader keeps polling in direct mode";
  EXPECT_GE(spent, 50 + 250);
}

TEST_F(MenuTest, CompletionPutsTheIoTimeOutBack) {
  // Whether the reply is complete at once, needs extra reads, or is cut by a
  // lost device: the device's I/O time-out is what it was before.
  g_pImager->SetIoTimeOut(321);
  char reply[64];
  uint32_t length = 0;
  expectWire({{framed("TRGSTO?"), "TRGSTO6000\x06."}},
             [&] { EXPECT_EQ(qmxSendMessage("TRGSTO?", 7, 0, reply, sizeof reply, &length), RESULT_SUCCESS); });
  EXPECT_EQ(g_pImager->GetIoTimeOut(), 321u);
  expectWire({{framed("TRGSTO?"), "TRGSTO60"}, {"", "00\x06.", {.delayMs = 60}}},
             [&] { EXPECT_EQ(qmxSendMessage("TRGSTO?", 7, 0, reply, sizeof reply, &length), RESULT_SUCCESS); });
  EXPECT_EQ(std::string(reply, length), "TRGSTO6000\x06.");
  EXPECT_EQ(g_pImager->GetIoTimeOut(), 321u);
  expectWire({{framed("BEPEXE1"), "BEPEXE1\x06.", {.pieceSize = 3, .pieceGapMs = 40}}},
             [&] { EXPECT_EQ(qmxSendActionCommand(2, 0), RESULT_SUCCESS); });
  EXPECT_EQ(g_pImager->GetIoTimeOut(), 321u);
  expectWire({{framed("TRGSTO?"), "TRGSTO60", {.hangUpAfter = true, .hangUpDelayMs = 150}}}, [&] {
    EXPECT_EQ(qmxSendMessage("TRGSTO?", 7, 0, reply, sizeof reply, &length), RESULT_COMMUNICATION_FAILED);
  });
  EXPECT_EQ(g_pImager->GetIoTimeOut(), 321u);
}

TEST_F(MenuTest, ReplySizeAboveTheReplyBufferKeepsToIt) {
  // The caller offers more room than the SDK's 16384-byte reply buffer and the
  // imager sends more than that: the reply buffer bounds what is read.
  const std::string longReply = "TRGSTO" + std::string(16994, '9') + "\x06.";
  ASSERT_GT(longReply.size(), qmx::kReplyBufferSize);
  std::vector<char> reply(20000, '#');
  uint32_t length = 0;
  // The reply buffer with a guard behind it, so that a read past its end shows.
  std::vector<char> guarded(qmx::kReplyBufferSize + 4096, '#');
  char* const own = g_pReplyBuffer;
  g_pReplyBuffer = guarded.data();
  expectWire({{framed("TRGSTO?"), longReply}}, [&] {
    EXPECT_EQ(qmxSendMessage("TRGSTO?", 7, 0, reply.data(), static_cast<int32_t>(reply.size()), &length),
              RESULT_SUCCESS);
  });
  g_pReplyBuffer = own;
  EXPECT_EQ(std::string(guarded.data() + qmx::kReplyBufferSize, 4096), std::string(4096, '#'))
      << "read past the reply buffer";
  ASSERT_EQ(length, qmx::kReplyBufferSize);
  EXPECT_EQ(std::string(reply.data(), length), longReply.substr(0, length));
  EXPECT_EQ(std::string(reply.data() + length, reply.size() - length), std::string(reply.size() - length, '#'));
}

TEST_F(MenuTest, ActionCommandToTheBootCodeCountsAsDone) {
  // The line probe shows the boot code: the component sends no menu command
  // and says so, and the action command takes that as done.
  const std::string probe = "\x16" "C\r";
  char answer[8];
  uint32_t got = 0;
  expectWire({{probe, std::string("\x06\x15\x4E\x72", 4)}}, [&] {
    ASSERT_TRUE(g_pImager->WriteReadBulkData(const_cast<char*>(probe.data()), 3, answer, sizeof answer, &got));
  });
  expectWire({}, [&] { EXPECT_EQ(qmxSendActionCommand(0, 1), RESULT_SUCCESS); });
  EXPECT_EQ(g_pImager->GetLastError(), portcore::kErrorBootCode);
}

TEST(ActionCommandResult, ComponentErrorsThatCountAsSuccess) {
  struct Case {
    bool replied;
    uint32_t error;
    Result_t result;
  } cases[] = {
      {true, portcore::kErrorNone, RESULT_SUCCESS},
      {false, portcore::kErrorBootCode, RESULT_SUCCESS},
      {false, portcore::kErrorIgnorable, RESULT_SUCCESS},
      {false, portcore::kErrorNoReply, RESULT_COMMUNICATION_FAILED},
      {false, portcore::kErrorDeviceGone, RESULT_COMMUNICATION_FAILED},
      {false, portcore::kErrorWriteFailed, RESULT_COMMUNICATION_FAILED},
      {false, portcore::kErrorNone, RESULT_COMMUNICATION_FAILED},
  };
  for (const Case& c : cases)
    EXPECT_EQ(qmx::ActionCommandResult(c.replied, c.error), c.result) << c.replied << " " << std::hex << c.error;
}

TEST_F(MenuTest, UnloadWhileConnectedClosesThePort) {
  EXPECT_TRUE(g_pImager->IsPortOpen());
  // A second handle keeps the library's counters alive after the SDK lets go.
  plat::Library watcher;
  ASSERT_TRUE(watcher.open(QMX_HWLINE_PROBE)) << watcher.error();
  g_hHardwareLineDll = new plat::Library;
  ASSERT_TRUE(g_hHardwareLineDll->open(QMX_HWLINE_PROBE));
  g_pfnPostCloseConfigPort = reinterpret_cast<qmx::HardwareLineFn>(g_hHardwareLineDll->symbol("PostCloseConfigPort"));
  ASSERT_NE(g_pfnPostCloseConfigPort, nullptr);
  g_nPortIndex = 6;
  qmx::UnloadHandler();
  EXPECT_EQ(*static_cast<int32_t*>(watcher.symbol("probe_post_close_calls")), 1);
  EXPECT_EQ(*static_cast<int32_t*>(watcher.symbol("probe_last_port")), 6);
  EXPECT_EQ(g_hHardwareLineDll, nullptr);
  EXPECT_EQ(g_pfnPostCloseConfigPort, nullptr);
  EXPECT_FALSE(g_bConnected);
  EXPECT_EQ(g_pImager, nullptr);
  EXPECT_EQ(g_pReplyBuffer, nullptr);
  // The port is free again: another open succeeds.
  plat::SerialPort again;
  EXPECT_EQ(again.open(pty.slavePath()), 0);
  // Not connected: unloading touches nothing.
  qmx::UnloadHandler();
  EXPECT_EQ(*static_cast<int32_t*>(watcher.symbol("probe_post_close_calls")), 1);
}

}  // namespace

namespace {

const std::string kAck = "\x06";

// A bar code read while an exchange holds the line comes in front of the
// reply: it is filed in the result ring, handed to the reader for its
// notification, and the reply is what follows it.
TEST_F(MenuTest, BarCodesInFrontOfAReplyAreFiledNotReturned) {
  g_hDecodeBufferMutex = new plat::TimedMutex;  // freed by ReleaseConnection
  const std::string code1 = "0005j]CSCAN1MSGGET" + kAck, code2 = "0003]E0ABCMSGGET" + kAck;
  const std::string reply = "BEPLVL3" + kAck + ".";
  struct Case {
    const char* name;
    std::vector<std::string> pieces;  // sent 150 ms apart, longer than a read's gap
    std::vector<std::string> codes;   // data of the codes filed, in order
  } cases[] = {
      {"one code, reply in the same piece", {code1 + reply}, {"SCAN1"}},
      {"two codes", {code1 + code2 + reply}, {"SCAN1", "ABC"}},
      {"reply after a pause", {code1, reply}, {"SCAN1"}},
      {"code cut inside its header", {code1.substr(0, 3), code1.substr(3) + reply}, {"SCAN1"}},
      {"code ending in a full stop", {"0002j]C1.MSGGET" + kAck + reply}, {"1."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qmx::ResetRingPositions();
    qmx::TakeExchangeFiled();
    std::string all;
    for (const auto& p : c.pieces) all += p;
    char got[256] = {};
    uint32_t length = 0;
    {
      std::vector<Step> steps{{framed("BEPLVL?"), c.pieces[0]}};
      for (size_t i = 1; i < c.pieces.size(); ++i) steps.push_back({"", c.pieces[i], {.delayMs = 150}});
      expectWire(steps, [&] { EXPECT_EQ(qmxSendMessage("BEPLVL?", 7, 0, got, sizeof got, &length), RESULT_SUCCESS); });
    }
    EXPECT_EQ(std::string(got, length), reply);
    const auto filed = qmx::TakeExchangeFiled();
    ASSERT_EQ(filed.size(), c.codes.size());
    for (size_t i = 0; i < c.codes.size(); ++i) {
      const BarcodeData_t& r = g_aResults[i];
      EXPECT_EQ(std::string(r.szData, r.dwLength), c.codes[i]);
      EXPECT_EQ(g_aResultInfo[i].type, QMX_RESULT_BARCODE);
      EXPECT_EQ(filed[i].type, QMX_RESULT_BARCODE);
      EXPECT_EQ(filed[i].value, static_cast<int32_t>(c.codes[i].size()));
    }
    EXPECT_EQ(g_nWritePos, static_cast<int32_t>(c.codes.size()));
  }
  // In front of the capture's own trigger time-out, whose reply is discarded: kept all the same.
  qmx::ResetRingPositions();
  char frame[32] = "\x16M\rTRGSTO3000!";
  expectWire({{"\x16M\rTRGSTO3000!", code1 + "TRGSTO3000" + kAck + "!"}},
             [&] { EXPECT_TRUE(qmx::ExchangeDiscardingReply(frame, 14)); });
  EXPECT_EQ(g_nWritePos, 1);
  EXPECT_EQ(std::string(g_aResults[0].szData, g_aResults[0].dwLength), "SCAN1");
  EXPECT_EQ(g_aResults[0].chId0, 'j');
  EXPECT_EQ(qmx::TakeExchangeFiled().size(), 1u);
}

std::atomic<int> g_notices{0};
std::atomic<int32_t> g_noticeType{-1}, g_noticeValue{-1};
void OnNotice(int32_t type, int32_t value) {
  g_noticeType = type;
  g_noticeValue = value;
  ++g_notices;
}

// The reader thread notifies a code that an exchange filed, once, as its own.
TEST_F(MenuTest, TheReaderNotifiesACodeAnExchangeFiled) {
  g_hDecodeBufferMutex = new plat::TimedMutex;
  qmx::ResetRingPositions();
  qmx::TakeExchangeFiled();
  g_notices = 0;
  qmxSetAsyncMethods(0, 0, OnNotice);
  g_hPollTriggerData->set();
  ASSERT_TRUE(qmx::StartReaderThread());
  char got[64];
  uint32_t length = 0;
  expectWire({{framed("BEPLVL?"), "0005j]CSCAN1MSGGET" + kAck + "BEPLVL3" + kAck + "."}},
             [&] { EXPECT_EQ(qmxSendMessage("BEPLVL?", 7, 0, got, sizeof got, &length), RESULT_SUCCESS); });
  for (int i = 0; i < 200 && g_notices == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(qmx::StopReaderThread());
  qmxSetAsyncMethods(0, 0, nullptr);
  EXPECT_EQ(g_notices, 1);
  EXPECT_EQ(g_noticeType, QMX_RESULT_BARCODE);
  EXPECT_EQ(g_noticeValue, 5);
  EXPECT_EQ(std::string(got, length), "BEPLVL3" + kAck + ".");
}

}  // namespace
