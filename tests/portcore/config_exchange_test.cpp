// The seven-argument WriteReadBulkData against a scripted device: the write
// option's terminator, a whole reply however it arrives, and refused items.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "qmxImager.h"
#include "support/scripted_peer.h"

namespace {

using qmxtest::ScriptedPeer;
using qmxtest::Step;
const std::string ACK(1, '\x06'), NAK(1, '\x15'), ENQ(1, '\x05');

class ConfigExchange : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty.ok()) << pty.error();
    PortOpenRecord r{};
    std::snprintf(r.szName, sizeof r.szName, "%s", pty.slavePath().c_str());
    r.dwBaudRate = 115200;
    r.bDataBits = 8;
    r.dwOpenParam = 500;
    ASSERT_EQ(com.OpenDriver(reinterpret_cast<char*>(&r)), 1) << std::hex << com.GetLastError();
  }
  // Runs one exchange against the steps; returns the call's result.
  int run(std::vector<Step> steps, std::string command, int writeOption, int flags = 0) {
    ScriptedPeer peer(pty, std::move(steps));
    received = 0;
    const int ok = com.WriteReadBulkData(command.data(), static_cast<uint32_t>(command.size()), reply,
                                         sizeof reply, &received, flags, writeOption);
    EXPECT_TRUE(peer.finish(3000)) << peer.failure() << " received " << qmxtest::printable(peer.received());
    return ok;
  }
  std::string got() const { return std::string(reply, received); }

  qmxtest::PtyPair pty;
  CComImager com;
  char reply[4096];
  uint32_t received = 0;
};

TEST_F(ConfigExchange, WriteOptionChoosesTheTerminator) {
  EXPECT_EQ(run({{"\x16M\rBEPLVL2.", "BEPLVL2" + ACK + "."}}, "BEPLVL2", 0), 1);
  EXPECT_EQ(got(), "BEPLVL2" + ACK + ".");
  EXPECT_EQ(run({{"\x16M\r232BAD9;232WRD2!", "232BAD9" + ACK + ";232WRD2" + ACK + "!"}}, "232BAD9;232WRD2", 1), 1);
  EXPECT_EQ(com.GetLastError(), 0u);
}

TEST_F(ConfigExchange, WaitsForTheWholeReply) {
  // The value first, its status and terminator after a pause longer than a read's gap.
  EXPECT_EQ(run({{"\x16M\rBEPLVL?.", "BEPLVL3" + ACK + ".", {.pieceSize = 7, .pieceGapMs = 150}}}, "BEPLVL?", 0), 1);
  EXPECT_EQ(got(), "BEPLVL3" + ACK + ".");

  // A long reply that trickles in for longer than ten reads of 100 ms: it keeps coming, so it is waited for.
  std::string longReply;
  for (int i = 0; i < 120; ++i) longReply += (i ? ";" : "") + std::string("SNPWHT") + std::to_string(100 + i) + ACK;
  longReply += ".";
  EXPECT_EQ(run({{"\x16M\r?.", longReply, {.pieceSize = 100, .pieceGapMs = 120}}}, "?", 0), 1);
  EXPECT_EQ(got(), longReply);

  // The configuration stream has no status bytes: it ends at its terminator.
  EXPECT_EQ(run({{"\x16M\r$.", "BEPLVL3;TRGSTO0."}}, "$", 0), 1);
  EXPECT_EQ(got(), "BEPLVL3;TRGSTO0.");
}

TEST_F(ConfigExchange, RefusedItemsAndUnfinishedReplies) {
  struct Case {
    std::string reply;
    uint32_t error;
  } cases[] = {
      {"BEPLVL" + NAK + ".", portcore::kErrorItemsRefused},
      {"BEPLVL3" + ACK + ";XYZXYZ" + ENQ + ".", portcore::kErrorItemsRefused},
      {"BEPLVL" + ENQ + ",RPT1" + ACK + ".", portcore::kErrorItemsRefused},
      {"BEPLVL3", portcore::kErrorShortReply},  // never ends
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(qmxtest::printable(c.reply));
    EXPECT_EQ(run({{"\x16M\rBEPLVL3;XYZXYZ1.", c.reply}}, "BEPLVL3;XYZXYZ1", 0), 0);
    EXPECT_EQ(com.GetLastError(), c.error);
    EXPECT_EQ(got(), c.reply);  // what came is kept
  }
  // The reserved flag: refused, nothing sent.
  EXPECT_EQ(run({}, "BEPLVL3", 0, 1), 0);
  EXPECT_EQ(com.GetLastError(), portcore::kErrorBadArgument);
}

TEST_F(ConfigExchange, DeviceLostMidReply) {
  EXPECT_EQ(run({{"\x16M\rBEPLVL?.", "BEPLVL3", {.hangUpAfter = true, .hangUpDelayMs = 100}}}, "BEPLVL?", 0), 0);
  EXPECT_EQ(com.GetLastError(), portcore::kErrorDeviceGone);
}

}  // namespace
