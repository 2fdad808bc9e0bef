// A device on a pty that runs a script of qmxtest::Step (expect, reply; options
// ignored) and records when each frame was complete and each reply sent, for
// the test of the wait between two queries.
#pragma once
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/pty.h"
#include "support/scripted_peer.h"

namespace trueline_test {

// Plays a device on its own thread while the test talks to the slave side. Start hands over the
// script, Serve matches the incoming bytes step by step and answers, and Stop or the destructor
// joins the thread. The test may read results meanwhile, as the flag is atomic and the time lists
// are copied under mu_.
class TimedPeer {
 public:
  using Clock = std::chrono::steady_clock;

  TimedPeer() { ok_ = pty_.open() == 0; }
  ~TimedPeer() { Stop(); }

  bool ok() const { return ok_; }
  const std::string& slavePath() const { return pty_.slavePath(); }

  // Call once: stop_ is never reset, and assigning over a joinable thread ends the process. steps_
  // is filled before the thread starts, so Serve reads it without the lock.
  void Start(std::vector<qmxtest::Step> steps) {
    steps_ = std::move(steps);
    thread_ = std::thread([this] { Serve(); });
  }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  bool mismatch() const { return mismatch_; }
  std::vector<Clock::time_point> frameTimes() const {
    std::lock_guard<std::mutex> lock(mu_);
    return frameTimes_;
  }
  std::vector<Clock::time_point> replyTimes() const {
    std::lock_guard<std::mutex> lock(mu_);
    return replyTimes_;
  }

 private:
  void Serve() {
    std::string pending;
    size_t step = 0;
    while (!stop_ && step < steps_.size()) {
      char buf[256];
      const plat::IoResult r = pty_.read(buf, sizeof buf, 20);
      if (r.error != 0) return;
      pending.append(buf, r.count);
      // Bytes need not arrive frame by frame: with expects of 3 and 2 bytes, 4 pending bytes
      // finish one step and leave 1 waiting.
      while (step < steps_.size() && pending.size() >= steps_[step].expect.size()) {
        const qmxtest::Step& s = steps_[step++];
        if (pending.compare(0, s.expect.size(), s.expect) != 0) {
          mismatch_ = true;
          return;
        }
        pending.erase(0, s.expect.size());
        // Taken before the write, so the time spent replying does not shift it.
        const Clock::time_point complete = Clock::now();
        pty_.write(s.reply.data(), s.reply.size());
        std::lock_guard<std::mutex> lock(mu_);
        frameTimes_.push_back(complete);
        replyTimes_.push_back(Clock::now());
      }
    }
  }

  plat::PtyMaster pty_;
  bool ok_ = false;
  std::vector<qmxtest::Step> steps_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> mismatch_{false};
  mutable std::mutex mu_;
  std::vector<Clock::time_point> frameTimes_;
  std::vector<Clock::time_point> replyTimes_;
};

}  // namespace trueline_test
