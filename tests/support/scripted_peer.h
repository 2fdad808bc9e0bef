// A scripted device on the master side of a PtyPair, for byte-exact protocol
// tests: a table of the exact bytes the host must send and the canned bytes
// the device answers with, optionally after a delay, in pieces, or followed by
// a hang-up (the device vanishes).
//
//   qmxtest::PtyPair pty;
//   qmxtest::ScriptedPeer peer(pty, {
//       {"\x16M\rREVINF.", "REVINF...\x06."},                  // expect, reply
//       {"\x16M\rIMGCTR?.", "IMGCTR240\x06.", {.delayMs = 30, .pieceSize = 3}},
//       {"", "unsolicited"},                                   // send without waiting
//       {"\x16M\rTRGMOD?.", "", {.hangUpAfter = true}},          // then vanish
//   });
//   ... run the code under test against pty.slavePath() ...
//   EXPECT_TRUE(peer.finish(2000)) << peer.failure();
//   EXPECT_EQ(peer.received(), "...");                         // everything the host sent
//
// The peer starts at construction and runs on its own thread. A step waits up
// to stepTimeoutMs for its expected bytes; a byte that differs stops the script
// and finish() reports the step, what was expected and what came. Bytes the
// host sends after the last step are recorded and make finish() fail. The peer
// reads the master until it is destroyed: destroy it before using the master
// directly.
#pragma once
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/pty_pair.h"

namespace qmxtest {

struct StepOptions {
  int delayMs = 0;           // before the reply
  size_t pieceSize = 0;      // 0: the reply in one write; else pieces of this many bytes
  int pieceGapMs = 0;        // pause between two pieces
  bool hangUpAfter = false;  // close the device side after this step
  // Pause between the reply and the hang-up. A hang-up drops what the host has
  // not read yet, as unplugging a device does; give the host time to read.
  int hangUpDelayMs = 0;
};

struct Step {
  std::string expect;  // exact bytes from the host; empty: reply at once
  std::string reply;   // bytes the device sends back; may be empty
  StepOptions options{};
};

class ScriptedPeer {
 public:
  ScriptedPeer(PtyPair& pty, std::vector<Step> script, int stepTimeoutMs = 3000);
  ~ScriptedPeer();
  ScriptedPeer(const ScriptedPeer&) = delete;
  ScriptedPeer& operator=(const ScriptedPeer&) = delete;

  // Waits up to timeoutMs for the script to run through. True when every step
  // saw its bytes and nothing else arrived.
  bool finish(int timeoutMs);
  std::string failure() const;   // empty when all went well so far
  std::string received() const;  // all bytes the host sent, in order
  size_t stepsDone() const { return done_.load(); }

 private:
  void run();
  bool fetch(std::string& pending, int timeoutMs);  // appends what arrives
  void fail(const std::string& why);

  PtyPair& pty_;
  std::vector<Step> script_;
  int stepTimeoutMs_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> finished_{false};
  std::atomic<size_t> done_{0};
  mutable std::mutex m_;
  std::string received_;
  std::string failure_;
  std::string extra_;  // bytes after the last step
  std::thread thread_;
};

}  // namespace qmxtest
