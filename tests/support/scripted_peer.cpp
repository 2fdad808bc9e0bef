// The scripted device of the protocol tests.
#include "support/scripted_peer.h"

#include <chrono>

#include "platform/error.h"

namespace qmxtest {

namespace {
using Clock = std::chrono::steady_clock;
constexpr int kSlice = 10;  // ms; how often the thread looks at the stop flag
}  // namespace

ScriptedPeer::ScriptedPeer(PtyPair& pty, std::vector<Step> script, int stepTimeoutMs)
    : pty_(pty), script_(std::move(script)), stepTimeoutMs_(stepTimeoutMs) {
  // Started in the body, once every member that run() uses is initialised.
  thread_ = std::thread([this] { run(); });
}

ScriptedPeer::~ScriptedPeer() {
  // run() checks the flag between reads, not during a reply, so join() waits until the pauses and
  // pieces of the current step are over.
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

void ScriptedPeer::fail(const std::string& why) {
  std::lock_guard<std::mutex> lk(m_);
  if (failure_.empty()) failure_ = why;
}

// The result says whether the line is still usable, not whether bytes came. The lock covers
// received_, which other threads read; pending belongs to the peer's thread.
bool ScriptedPeer::fetch(std::string& pending, int timeoutMs) {
  char buf[512];
  const plat::IoResult r = pty_.master().read(buf, sizeof buf, timeoutMs);
  if (r.count > 0) {
    std::lock_guard<std::mutex> lk(m_);
    received_.append(buf, r.count);
    pending.append(buf, r.count);
  }
  // ENODEV: the host closed the line, nothing more will come.
  return r.error == 0;
}

void ScriptedPeer::run() {
  std::string pending;  // bytes received but not yet matched
  for (size_t i = 0; i < script_.size() && !stop_; ++i) {
    const Step& step = script_[i];
    const std::string tag = "step " + std::to_string(i + 1) + ": ";
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(stepTimeoutMs_);
    bool open = true;
    while (pending.size() < step.expect.size() && !stop_) {
      // A wrong byte ends the wait at once: with "ABC" expected, "AX" fails here without using up
      // the time. An empty expect never enters the loop.
      if (pending != step.expect.substr(0, pending.size())) break;
      if (Clock::now() >= end || !open) break;
      open = fetch(pending, kSlice);
    }
    if (stop_) break;
    // pending may already hold bytes of later steps: if "AB" is expected and "ABCD" came, "AB" is
    // matched and "CD" stays for the next step.
    const std::string got = pending.substr(0, step.expect.size());
    if (got != step.expect) {
      std::string why = tag + "expected \"" + printable(step.expect) + "\", got \"" + printable(pending) + "\"";
      // The cause is named only when the bytes so far were right but too few.
      if (got.size() < step.expect.size() && pending == step.expect.substr(0, pending.size()))
        why += open ? " (time-out)" : " (the host closed the line)";
      // The reason is stored before finished_ is set, because finish() reads it as soon as it sees
      // the flag.
      fail(why);
      finished_ = true;
      return;
    }
    pending.erase(0, step.expect.size());

    if (step.options.delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(step.options.delayMs));
    // With no pieceSize an empty reply makes piece 0, but the loop below then never runs. Ten
    // bytes in pieces of 3 go out as 3, 3, 3 and 1.
    const size_t piece = step.options.pieceSize == 0 ? step.reply.size() : step.options.pieceSize;
    for (size_t at = 0; at < step.reply.size(); at += piece) {
      if (at > 0 && step.options.pieceGapMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(step.options.pieceGapMs));
      const size_t n = std::min(piece, step.reply.size() - at);
      const plat::IoResult w = pty_.master().write(step.reply.data() + at, n);
      if (w.error != 0) {
        fail(tag + "cannot send the reply: " + plat::errorText(w.error));
        finished_ = true;
        return;
      }
    }
    done_ = i + 1;
    if (step.options.hangUpAfter) {
      if (step.options.hangUpDelayMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(step.options.hangUpDelayMs));
      pty_.hangUp();
      finished_ = true;
      return;
    }
  }
  finished_ = true;
  // Whatever comes after the script is recorded and counts against it.
  {
    std::lock_guard<std::mutex> lk(m_);
    extra_ = pending;
  }
  while (!stop_) {
    std::string more;
    if (!fetch(more, kSlice)) break;
    // Taken only after fetch(), which locks m_ itself; std::mutex is not recursive.
    std::lock_guard<std::mutex> lk(m_);
    extra_ += more;
  }
}

bool ScriptedPeer::finish(int timeoutMs) {
  const Clock::time_point end = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!finished_ && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::lock_guard<std::mutex> lk(m_);
  if (!finished_) {
    // This time-out is stored like any failure, so a later finish() returns false even if the
    // script has completed since.
    if (failure_.empty())
      failure_ = "the script did not finish: " + std::to_string(done_.load()) + " of " +
                 std::to_string(script_.size()) + " steps done";
    return false;
  }
  if (failure_.empty() && !extra_.empty())
    failure_ = "unexpected bytes after the last step: \"" + printable(extra_) + "\"";
  return failure_.empty();
}

std::string ScriptedPeer::failure() const {
  std::lock_guard<std::mutex> lk(m_);
  return failure_;
}

std::string ScriptedPeer::received() const {
  std::lock_guard<std::mutex> lk(m_);
  return received_;
}

}  // namespace qmxtest
