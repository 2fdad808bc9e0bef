// Events, timed mutexes and threads with a timed join: standard C++ alone, the same on every system.
#include "platform/sync.h"

namespace plat {

namespace {

using Clock = std::chrono::steady_clock;

// All events of the process share one lock and one condition, so that a wait
// for either of two events needs nothing more. Events are few and rarely set.
std::mutex& eventLock() {
  static std::mutex m;
  return m;
}
std::condition_variable& eventCond() {
  static std::condition_variable c;
  return c;
}

// Waits on the shared condition until pred() holds or ms have passed.
template <typename Pred>
bool waitFor(std::unique_lock<std::mutex>& lk, uint32_t ms, Pred pred) {
  if (ms == kInfinite) {
    eventCond().wait(lk, pred);
    return true;
  }
  return eventCond().wait_until(lk, Clock::now() + std::chrono::milliseconds(ms), pred);
}

}  // namespace

struct Event::Shared {
  bool set = false;
};

Event::Event(bool manualReset, bool initiallySet) : s_(std::make_shared<Shared>()), manual_(manualReset) {
  s_->set = initiallySet;
}

void Event::set() {
  {
    std::lock_guard<std::mutex> lk(eventLock());
    s_->set = true;
  }
  eventCond().notify_all();
}

void Event::reset() {
  std::lock_guard<std::mutex> lk(eventLock());
  s_->set = false;
}

bool Event::isSet() const {
  std::lock_guard<std::mutex> lk(eventLock());
  return s_->set;
}

bool Event::wait(uint32_t ms) {
  std::unique_lock<std::mutex> lk(eventLock());
  if (!waitFor(lk, ms, [&] { return s_->set; })) return false;
  if (!manual_) s_->set = false;
  return true;
}

int Event::waitAny(Event& a, Event& b, uint32_t ms) {
  std::unique_lock<std::mutex> lk(eventLock());
  if (!waitFor(lk, ms, [&] { return a.s_->set || b.s_->set; })) return -1;
  Event& won = a.s_->set ? a : b;
  if (!won.manual_) won.s_->set = false;
  return &won == &a ? 0 : 1;
}

bool TimedMutex::lock(uint32_t ms) {
  const std::thread::id me = std::this_thread::get_id();
  std::unique_lock<std::mutex> lk(m_);
  if (depth_ > 0 && owner_ == me) {
    ++depth_;
    return true;
  }
  auto free = [&] { return depth_ == 0; };
  if (ms == kInfinite)
    cv_.wait(lk, free);
  else if (!cv_.wait_until(lk, Clock::now() + std::chrono::milliseconds(ms), free))
    return false;
  owner_ = me;
  depth_ = 1;
  return true;
}

void TimedMutex::unlock() {
  {
    std::lock_guard<std::mutex> lk(m_);
    if (depth_ == 0 || --depth_ > 0) return;
    owner_ = {};
  }
  cv_.notify_one();
}

struct Thread::State {
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
};

Thread::~Thread() {
  if (!t_.joinable()) return;
  if (!running())
    t_.join();
  else
    t_.detach();
}

bool Thread::start(std::function<void()> body) {
  if (t_.joinable()) {
    if (running()) return false;
    t_.join();
  }
  auto st = std::make_shared<State>();
  try {
    t_ = std::thread([st, body = std::move(body)] {
      try {
        body();
      } catch (...) {
        // A thread body that throws ends the thread, not the process.
      }
      std::lock_guard<std::mutex> lk(st->m);
      st->done = true;
      st->cv.notify_all();
    });
  } catch (const std::system_error&) {
    return false;
  }
  st_ = std::move(st);
  return true;
}

bool Thread::running() const {
  if (!st_) return false;
  std::lock_guard<std::mutex> lk(st_->m);
  return !st_->done;
}

bool Thread::join(uint32_t ms) {
  if (!st_) return !t_.joinable();
  {
    std::unique_lock<std::mutex> lk(st_->m);
    auto done = [&] { return st_->done; };
    if (ms == kInfinite)
      st_->cv.wait(lk, done);
    else if (!st_->cv.wait_for(lk, std::chrono::milliseconds(ms), done))
      return false;
  }
  if (t_.joinable()) t_.join();
  return true;
}

void Thread::detach() {
  if (t_.joinable()) t_.detach();
}

}  // namespace plat
