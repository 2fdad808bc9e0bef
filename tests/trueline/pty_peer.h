// A scripted peer on the device side of a pty: expects frames byte for byte and
// answers each with canned bytes, recording when each frame was complete.
#pragma once
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/pty.h"

namespace trueline_test {

struct PeerStep {
  std::string expect;  // the exact bytes of one frame
  std::string reply;   // sent once the frame is complete
};

class PtyPeer {
 public:
  using Clock = std::chrono::steady_clock;

  PtyPeer() { ok_ = pty_.open() == 0; }
  ~PtyPeer() { Stop(); }

  bool ok() const { return ok_; }
  const std::string& slavePath() const { return pty_.slavePath(); }
  plat::PtyMaster& master() { return pty_; }

  // Serves the steps on a thread; after the last step, closes the master when
  // vanishAfter says so (the device goes away).
  void Start(std::vector<PeerStep> steps, bool vanishAfter = false) {
    steps_ = std::move(steps);
    vanish_ = vanishAfter;
    thread_ = std::thread([this] { Serve(); });
  }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

  // Everything received, frames joined, and the time each frame was complete
  // and each reply was sent.
  std::string received() const {
    std::lock_guard<std::mutex> lock(mu_);
    return received_;
  }
  size_t framesDone() const { return framesDone_; }
  std::vector<Clock::time_point> frameTimes() const {
    std::lock_guard<std::mutex> lock(mu_);
    return frameTimes_;
  }
  std::vector<Clock::time_point> replyTimes() const {
    std::lock_guard<std::mutex> lock(mu_);
    return replyTimes_;
  }
  bool mismatch() const { return mismatch_; }

 private:
  void Serve() {
    std::string pending;
    size_t step = 0;
    while (!stop_ && step < steps_.size()) {
      char buf[256];
      const plat::IoResult r = pty_.read(buf, sizeof buf, 20);
      if (r.error != 0) break;
      {
        std::lock_guard<std::mutex> lock(mu_);
        received_.append(buf, r.count);
      }
      pending.append(buf, r.count);
      while (step < steps_.size() && pending.size() >= steps_[step].expect.size()) {
        const PeerStep& s = steps_[step];
        if (pending.compare(0, s.expect.size(), s.expect) != 0) {
          mismatch_ = true;
          return;
        }
        pending.erase(0, s.expect.size());
        {
          std::lock_guard<std::mutex> lock(mu_);
          frameTimes_.push_back(Clock::now());
        }
        ++framesDone_;
        if (!s.reply.empty()) pty_.write(s.reply.data(), s.reply.size());
        {
          std::lock_guard<std::mutex> lock(mu_);
          replyTimes_.push_back(Clock::now());
        }
        ++step;
      }
    }
    if (vanish_ && step == steps_.size()) {
      pty_.close();
      return;
    }
    // Keep listening so that anything sent after the script shows up in received().
    while (!stop_) {
      char buf[256];
      const plat::IoResult r = pty_.read(buf, sizeof buf, 20);
      if (r.error != 0) break;
      std::lock_guard<std::mutex> lock(mu_);
      received_.append(buf, r.count);
    }
  }

  plat::PtyMaster pty_;
  bool ok_ = false;
  std::vector<PeerStep> steps_;
  bool vanish_ = false;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> mismatch_{false};
  std::atomic<size_t> framesDone_{0};
  mutable std::mutex mu_;
  std::string received_;
  std::vector<Clock::time_point> frameTimes_;
  std::vector<Clock::time_point> replyTimes_;
};

}  // namespace trueline_test
