// The scripted peer itself: it must catch every deviation, or the protocol
// tests built on it prove nothing.
#include "support/scripted_peer.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace {

using namespace plat;
using qmxtest::PtyTest;
using qmxtest::ScriptedPeer;

// Runs a scripted peer on the device end of a pseudo-terminal while the test plays the host by
// hand. Each script step pairs the request bytes expected with the reply to send, and the host
// writes one and reads the other. finish() then gives the verdict, and failure() must name what
// deviated.
class Peer : public PtyTest {
 protected:
  void SetUp() override {
    PtyTest::SetUp();
    // A read ends 40 ms after the last byte, or after 2000 ms in all; the 5 ms piece gaps below
    // stay well inside the interval.
    ASSERT_EQ(host.setTimeouts({40, 0, 2000, 0, 0}), 0);
  }
  // Asks only for the bytes still missing, so nothing past n is consumed; an error or a silent
  // read returns a short string, which fails the caller's comparison.
  std::string readReply(size_t n) {
    std::string out;
    char buf[256];
    while (out.size() < n) {
      const IoResult r = host.read(buf, std::min(sizeof buf, n - out.size()));
      out.append(buf, r.count);
      if (r.error != 0 || r.count == 0) break;
    }
    return out;
  }
};

TEST_F(Peer, AnswersEachRequestInTurnAlsoInPiecesAndLate) {
  ScriptedPeer peer(pty, {
                             {"\x16M\rREVINF.", "REVINF\x06."},
                             {"\x16M\rIMGCTR?.", "IMGCTR240\x06.", {.delayMs = 20, .pieceSize = 3, .pieceGapMs = 5}},
                         });
  ASSERT_EQ(host.write("\x16M\rREVINF.", 10).error, 0);
  EXPECT_EQ(readReply(8), "REVINF\x06.");
  ASSERT_EQ(host.write("\x16M\rIMGCTR?.", 11).error, 0);
  EXPECT_EQ(readReply(11), "IMGCTR240\x06.");
  EXPECT_TRUE(peer.finish(2000)) << peer.failure();
  EXPECT_EQ(peer.received(), "\x16M\rREVINF.\x16M\rIMGCTR?.");
  EXPECT_EQ(peer.stepsDone(), 2u);
}

TEST_F(Peer, ReportsTheStepAndTheBytesOfAMismatch) {
  ScriptedPeer peer(pty, {{"AB", "ok"}, {"CD", "never"}});
  ASSERT_EQ(host.write("AB", 2).error, 0);
  EXPECT_EQ(readReply(2), "ok");
  ASSERT_EQ(host.write("CX\r", 3).error, 0);
  EXPECT_FALSE(peer.finish(2000));
  // Steps count from 1 in the message, whereas stepsDone() counts those completed.
  EXPECT_NE(peer.failure().find("step 2"), std::string::npos) << peer.failure();
  EXPECT_NE(peer.failure().find("CX<0D>"), std::string::npos) << peer.failure();
  EXPECT_EQ(peer.stepsDone(), 1u);
}

TEST_F(Peer, ReportsMissingAndExtraBytes) {
  {
    ScriptedPeer peer(pty, {{"ABC", ""}}, 100);
    ASSERT_EQ(host.write("AB", 2).error, 0);
    EXPECT_FALSE(peer.finish(2000));
    EXPECT_NE(peer.failure().find("time-out"), std::string::npos) << peer.failure();
  }
  {
    ScriptedPeer peer(pty, {{"C", "ok"}});
    // C completes the only step and earns its reply; ZZ belongs to no step.
    ASSERT_EQ(host.write("CZZ", 3).error, 0);
    EXPECT_EQ(readReply(2), "ok");
    EXPECT_FALSE(peer.finish(2000));
    EXPECT_NE(peer.failure().find("ZZ"), std::string::npos) << peer.failure();
  }
}

TEST_F(Peer, HangsUpAfterAStep) {
  ScriptedPeer peer(pty, {{"x", "bye", {.hangUpAfter = true, .hangUpDelayMs = 100}}});
  ASSERT_EQ(host.write("x", 1).error, 0);
  char buf[16];
  IoResult r = host.read(buf, sizeof buf);
  std::string got(buf, r.count);
  // The first read can end on the 40 ms interval, before the hang-up at 100 ms, so later reads
  // must meet it.
  for (int i = 0; i < 5 && r.error == 0; ++i) {
    r = host.read(buf, sizeof buf);
    got.append(buf, r.count);
  }
  EXPECT_EQ(got, "bye");
  EXPECT_EQ(r.error, ENODEV);
  EXPECT_TRUE(peer.finish(2000)) << peer.failure();
}

}  // namespace
