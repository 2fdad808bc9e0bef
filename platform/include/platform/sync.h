// Synchronisation: events, timed mutexes, threads with a timed join, and the
// machine-wide named mutex of the debug log.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace plat {

inline constexpr uint32_t kInfinite = 0xFFFFFFFFu;

// A manual-reset (or auto-reset) event in this process.
class Event {
 public:
  explicit Event(bool manualReset = true, bool initiallySet = false);
  void set();
  void reset();
  bool isSet() const;
  // True when the event was set within ms (kInfinite waits for ever). An
  // auto-reset event is cleared by the wait that sees it.
  bool wait(uint32_t ms);
  // 0 when a was set first (or both), 1 when b, -1 on time-out.
  static int waitAny(Event& a, Event& b, uint32_t ms);

 private:
  struct Shared;
  std::shared_ptr<Shared> s_;
  bool manual_;
};

// Recursive, as the system's mutexes are: the owning thread may lock it again
// at once (a callback run while it is held, say) and unlocks it as often as it
// locked it. Built on a condition variable rather than std::timed_mutex, whose
// timed lock the thread sanitizer does not follow.
class TimedMutex {
 public:
  bool lock(uint32_t ms);  // kInfinite waits for ever
  void unlock();           // one level; the last one lets other threads in

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::thread::id owner_{};
  unsigned depth_ = 0;
};

// A thread that can be joined with a time limit.
class Thread {
 public:
  Thread() = default;
  ~Thread();  // detaches a thread that is still running
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  bool start(std::function<void()> body);
  bool running() const;
  // True when the thread ended within ms and was joined.
  bool join(uint32_t ms);
  void detach();

 private:
  struct State;
  std::shared_ptr<State> st_;
  std::thread t_;
};

// A mutex shared by every process of the machine that names it: a file lock in
// the runtime folder ($XDG_RUNTIME_DIR/qmx-locks, else /tmp/qmx-locks-<uid>).
// It exists while any process holds a handle and vanishes with its last holder,
// also one that was killed.
class NamedMutex {
 public:
  // Opens or creates the mutex. existedBefore tells whether another handle held
  // it already. With initialOwner the caller owns it on success.
  static std::unique_ptr<NamedMutex> create(const std::string& name, bool initialOwner,
                                            bool* existedBefore, int* error = nullptr);
  // Is there a holder of that name on the machine right now?
  static bool exists(const std::string& name);
  ~NamedMutex();  // releases ownership and the handle

  bool lock(uint32_t ms);  // kInfinite waits for ever
  void unlock();
  const std::string& name() const { return name_; }

  static std::string lockFolder();

 private:
  NamedMutex() = default;
  std::string name_;
  int presenceFd_ = -1;
  int ownerFd_ = -1;
  bool owned_ = false;
};

}  // namespace plat
