// The identity query against a scripted peer on a pty (not on Windows), and
// the read command's texts.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "core/cli_commands.h"
#include "core/identity_query.h"
#include "core/serial_port.h"
#include "platform/error.h"
#include "platform/error_codes.h"
#include "test_util.h"
#ifndef _WIN32
#include "support/pty_pair.h"
#include "support/scripted_peer.h"
#include "timed_peer.h"
#endif

namespace {

#ifndef _WIN32
using namespace std::chrono_literals;
using trueline::ImagerIdentity;
using qmxtest::PtyPair;
using qmxtest::ScriptedPeer;
using qmxtest::Step;

// The lengths are given by hand and must match the bytes: 1 for \x16, 1 for the letter, 1 for \r,
// 7 for "IMGCTR?" and 1 for the dot make 11. A smaller number would cut the frame, a larger one
// would take in the literal's closing zero byte.
const std::string kFrameY("\x16Y\rIMGCTR?.", 11);
const std::string kFrameX("\x16Y\rIMGCTX?.", 11);
const std::string kFrameSerial("\x16M\rUSBSRN?.", 11);
// One byte shorter than the others, as this frame has no question mark: 3 + 6 + 1 = 10.
const std::string kFrameRev("\x16M\rREVINF.", 10);

// A revision report line "Engine ..." whose serial stands 55 characters after the "E".
std::string EngineLine(const std::string& serial) {
  std::string line = "Engine ";
  // "Engine " has 7 characters, so 48 dots follow and the serial starts at index 55, counted from
  // the "E" as 0.
  line += std::string(55 - line.size(), '.');
  return line + serial + "\r\n";
}

// The arguments stand in the order of the queries, Y before X. The peer expects the frames in this
// same order.
std::vector<Step> Script(const std::string& y, const std::string& x, const std::string& serial,
                             const std::string& rev) {
  return {{kFrameY, y}, {kFrameX, x}, {kFrameSerial, serial}, {kFrameRev, rev}};
}

struct RunResult {
  ImagerIdentity id;
  std::vector<uint32_t> sleeps;
  // A four-step script can never reach 99, so a run that never waits cannot pass for one that
  // waited after the first frame.
  size_t framesAtSleep = 99;
  std::string received;
};

// Plays one whole exchange on a fresh pty. The wait handed in returns at once and only notes its
// length and how many steps the peer had done by then, so the tests see where the pause falls
// without spending the time. The port has to be closed again after a successful run.
RunResult RunAgainst(const std::vector<Step>& steps) {
  PtyPair pty;
  EXPECT_TRUE(pty.ok()) << pty.error();
  ScriptedPeer peer(pty, steps);
  RunResult run;
  CSerialPort port;
  run.id = trueline::ReadImagerIdentity(port, pty.slavePath(), [&](uint32_t ms) {
    run.sleeps.push_back(ms);
    run.framesAtSleep = peer.stepsDone();
  });
  EXPECT_FALSE(port.IsOpen());
  EXPECT_TRUE(peer.finish(2000)) << peer.failure();
  run.received = peer.received();
  return run;
}

// The model name stands before the Engine line, which the engine serial depends on; the \r after
// the serial ends it.
const std::string kRevRv50 = "Product Name: RV50\r\nRevision: 1.02\r\n" + EngineLine("E1234567AB") + "Boot: 3\r\n\x06.";

TEST(IdentityQuery, SendsTheFourFramesAndReadsTheValues) {
  const RunResult run = RunAgainst(Script("IMGCTR480\x06.", "IMGCTX640\x06.", "USBSRN21098765AB\x06.", kRevRv50));
  EXPECT_EQ(run.received, kFrameY + kFrameX + kFrameSerial + kFrameRev);
  EXPECT_EQ(run.id.nAimerY, 480);
  EXPECT_EQ(run.id.nAimerX, 640);
  EXPECT_EQ(run.id.szDeviceSerial, "21098765AB");
  EXPECT_EQ(run.id.szEngineSerial, "E1234567AB");
  // One 100 ms wait, after the first reply and before the second query.
  EXPECT_EQ(run.sleeps, std::vector<uint32_t>{100});
  EXPECT_EQ(run.framesAtSleep, 1u);
}

TEST(IdentityQuery, AReplyInPiecesIsReadWhole) {
  // Gaps shorter than the read interval time-out keep the pieces in one reply.
  std::vector<Step> steps = Script("IMGCTR480\x06.", "IMGCTX640\x06.", "USBSRN21098765AB\x06.", kRevRv50);
  // In pieces of 4 the first reply arrives as "IMGC", "TR48" and "0" with the two closing bytes. A
  // read that ended after the second piece would give 48 instead of 480.
  for (Step& s : steps) s.options = {.pieceSize = 4, .pieceGapMs = 10};
  const RunResult run = RunAgainst(steps);
  EXPECT_EQ(run.id.nAimerY, 480);
  EXPECT_EQ(run.id.nAimerX, 640);
  EXPECT_EQ(run.id.szDeviceSerial, "21098765AB");
  EXPECT_EQ(run.id.szEngineSerial, "E1234567AB");
}

// The shared scripted peer keeps no times; this one records when each frame came.
TEST(IdentityQuery, TheRealWaitSeparatesTheFirstReplyFromTheSecondQuery) {
  trueline_test::TimedPeer peer;
  ASSERT_TRUE(peer.ok());
  peer.Start(Script("IMGCTR1\x06.", "IMGCTX2\x06.", "USBSRN3\x06.", kRevRv50));
  CSerialPort port;
  // No wait function is passed, so the default one runs and the pause is real.
  const ImagerIdentity id = trueline::ReadImagerIdentity(port, peer.slavePath());
  peer.Stop();
  EXPECT_FALSE(peer.mismatch());
  EXPECT_EQ(id.nAimerX, 2);
  const auto replies = peer.replyTimes();
  const auto frames = peer.frameTimes();
  // Must hold before frames[1] is read below; with fewer frames that index would lie past the end.
  ASSERT_EQ(frames.size(), 4u);
  EXPECT_GE(frames[1] - replies[0], 100ms);
}

struct ReplyCase {
  const char* what;
  std::string y, x, serial, rev;
  // Lists X before Y, the reverse of the replies above: {0, 480, "", ""} means X 0 and Y 480.
  ImagerIdentity expected;
};

// GoogleTest finds this by the argument's type, so it has to stay in the namespace of ReplyCase.
// Failures then show the case's text.
void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.what; }

class ReplyRules : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(ReplyRules, Apply) {
  const ReplyCase& c = GetParam();
  const RunResult run = RunAgainst(Script(c.y, c.x, c.serial, c.rev));
  EXPECT_EQ(run.id.nAimerY, c.expected.nAimerY);
  EXPECT_EQ(run.id.nAimerX, c.expected.nAimerX);
  EXPECT_EQ(run.id.szDeviceSerial, c.expected.szDeviceSerial);
  EXPECT_EQ(run.id.szEngineSerial, c.expected.szEngineSerial);
}

// Holds no marker, so the value read from it stays 0 or empty. The cases use it for the replies
// they are not about.
const std::string kAck = "\x06.";
// 60 bytes holding every marker, so that a later short reply would find them if
// it were searched beyond its own bytes.
const std::string kLongWithMarkers = "TR11 TX22 RNSTALE1 rv10 " + std::string(30, ' ') + "TX99";

// A marker counts only where it first occurs: in "XTRY IMGCTR77" the first TR is followed by Y, so
// the result is 0 and not 77. The zero-byte case gives its length, 8, because a string built from
// the bare literal would end at once. In the case of the serial position, the reply stops after 55
// characters from the "E", so index 55 is just past its end. For the short replies, substr(9) puts
// the old serial and model markers behind the first reply, where the later one-byte replies must
// not find them.
INSTANTIATE_TEST_SUITE_P(
    Replies, ReplyRules,
    ::testing::Values(
        ReplyCase{"aimer Y after TR, then other bytes", "IMGCTR480;\x06.", "IMGCTX0" + kAck, kAck, kAck, {0, 480, "", ""}},
        ReplyCase{"no TX gives X 0", kAck, "IMGCT X640\x06.", kAck, kAck, {0, 0, "", ""}},
        ReplyCase{"marker without digits", "IMGCTR\x15.", "IMGCTX-5\x06.", kAck, kAck, {0, 0, "", ""}},
        ReplyCase{"only the first marker counts", "XTRY IMGCTR77\x06.", "TX1TX2", kAck, kAck, {1, 0, "", ""}},
        ReplyCase{"a number beyond 32 bits saturates", "IMGCTR99999999999\x06.", kAck, kAck, kAck, {0, INT32_MAX, "", ""}},
        ReplyCase{"serial of 10 characters ended by a lower-case letter", kAck, kAck, "USBSRN0A1B2C3D4Ez9\x06.", kAck,
                  {0, 0, "0A1B2C3D4E", ""}},
        ReplyCase{"serial at the end of the reply", kAck, kAck, "USBSRNAB12", kAck, {0, 0, "AB12", ""}},
        ReplyCase{"zero byte inside a reply is searched past", std::string("\0IMGCTR5", 8), kAck, kAck, kAck, {0, 5, "", ""}},
        ReplyCase{"model name rv10 in lower case", kAck, kAck, kAck, "model rv10\r\n" + EngineLine("K9") + kAck,
                  {0, 0, "", "K9"}},
        ReplyCase{"model name after the Engine line", kAck, kAck, kAck, EngineLine("K9") + "RV50\r\n" + kAck,
                  {0, 0, "", ""}},
        ReplyCase{"model name missing", kAck, kAck, kAck, "Revision 3\r\n" + EngineLine("K9") + kAck, {0, 0, "", ""}},
        ReplyCase{"model names in the wrong case", kAck, kAck, kAck, "RV10 rv50\r\n" + EngineLine("K9") + kAck,
                  {0, 0, "", ""}},
        ReplyCase{"only the first Engine line counts", kAck, kAck, kAck,
                  "Engine room\r\nRV50\r\n" + EngineLine("K9") + kAck, {0, 0, "", ""}},
        ReplyCase{"serial position at the end of the reply", kAck, kAck, kAck,
                  "RV50 " + EngineLine("").substr(0, 55), {0, 0, "", ""}},
        ReplyCase{"short replies are not searched beyond their bytes", "IMGCTR1" + kAck + kLongWithMarkers.substr(9),
                  kAck, "\x06", "\x06", {0, 1, "", ""}},
        ReplyCase{"short replies after long ones", kAck, kLongWithMarkers, "x", "RV5", {22, 0, "", ""}}),
    [](const ::testing::TestParamInfo<ReplyCase>& info) {
      std::string name;
      // Test names may hold only letters, digits and underscores, and must be unique: two texts
      // that differ only in punctuation would collide. The cast is needed because isalnum is
      // undefined for negative char values.
      for (const char* p = info.param.what; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
      return name;
    });

TEST(IdentityQuery, AFailureStopsTheRunAndLeavesThePortOpenUntilTheNextRun) {
  // Declared outside the block, so that it outlives the first pty and carries its open state into
  // the second run.
  CSerialPort port;
  {
    PtyPair pty;
    ASSERT_TRUE(pty.ok()) << pty.error();
    // The first query is answered before the line drops, so the failure strikes in the middle of a
    // run.
    ScriptedPeer peer(pty, {{kFrameY, "IMGCTR5\x06.", {.hangUpAfter = true}}});
    bool thrown = false;
    try {
      trueline::ReadImagerIdentity(port, pty.slavePath(), [](uint32_t) {});
    } catch (CSerialException* e) {
      thrown = true;
      EXPECT_NE(e->m_errorCode, 0u);
      EXPECT_NE(trueline::ExceptionText(*e), "");
      e->Delete();
    }
    // Without the flag, a run that threw nothing would skip the checks in the handler and go
    // unnoticed.
    EXPECT_TRUE(thrown);
    EXPECT_TRUE(peer.finish(2000)) << peer.failure();
    EXPECT_TRUE(port.IsOpen());
  }
  // The next run opens again, closing what the failed one left open.
  PtyPair pty;
  ScriptedPeer peer(pty, Script("IMGCTR7\x06.", "IMGCTX8\x06.", "USBSRNQ1\x06.", kRevRv50));
  const ImagerIdentity id = trueline::ReadImagerIdentity(port, pty.slavePath(), [](uint32_t) {});
  EXPECT_TRUE(peer.finish(2000)) << peer.failure();
  EXPECT_EQ(id.nAimerY, 7);
  EXPECT_EQ(id.szEngineSerial, "E1234567AB");
  EXPECT_FALSE(port.IsOpen());
}

TEST(ReadCommand, PrintsTheFourValuesAndTheStatus) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok()) << pty.error();
  ScriptedPeer peer(pty, Script("IMGCTR480\x06.", "IMGCTX640\x06.", "USBSRN21098765AB\x06.", kRevRv50));
  std::ostringstream out, err;
  EXPECT_EQ(trueline::RunReadCommand(pty.slavePath(), out, err, [](uint32_t) {}), 0);
  EXPECT_TRUE(peer.finish(2000)) << peer.failure();
  // X is printed first although Y is queried first.
  EXPECT_EQ(out.str(),
            "aimer_x=640\naimer_y=480\ndevice_serial=21098765AB\nengine_serial=E1234567AB\n"
            "Serial Numbers & Aimer Point Read Successfully.\n");
  EXPECT_EQ(err.str(), "");
}

#endif  // !_WIN32

TEST(ReadCommand, APortFailurePrintsTheSystemTextAndReturns2) {
  trueline_test::TempSettings settings;
  std::ostringstream out, err;
  EXPECT_EQ(trueline::RunReadCommand("COM251", out, err), trueline::kExitPortFailure);
  // A failed run must leave standard output empty, so that no zeros can be taken for values read.
  EXPECT_EQ(out.str(), "");
  EXPECT_NE(err.str().find(plat::errorText(plat::kErrNoEntry)), std::string::npos) << err.str();
}

TEST(DisplayText, DoubledAmpersandShowsOnce) {
  EXPECT_EQ(trueline::DisplayText(trueline::kIdentityReadStatus), "Serial Numbers & Aimer Point Read Successfully.");
  // A single ampersand is dropped, also at the end of the text, and a pair becomes one.
  EXPECT_EQ(trueline::DisplayText("&File &&x&"), "File &x");
}

}  // namespace
