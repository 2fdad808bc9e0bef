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

// A mutex shared by every process of the machine that names it, whatever its
// user: file locks in one folder for the whole machine (lockFolder()). It
// exists while any process holds a handle and vanishes with its last holder,
// also one that was killed. Every wait is bounded, the short internal guard
// that orders creation and closing included.
class NamedMutex {
 public:
  static constexpr uint32_t kDefaultWaitMs = 2500;

  // Opens or creates the mutex. existedBefore tells whether another handle held
  // it already. With initialOwner the creator owns it on success (a handle that
  // finds the mutex existing is not given ownership). Fails with ETIMEDOUT when
  // the guard could not be had within waitMs.
  static std::unique_ptr<NamedMutex> create(const std::string& name, bool initialOwner,
                                            bool* existedBefore, int* error = nullptr,
                                            uint32_t waitMs = kDefaultWaitMs);
  // Is there a holder of that name on the machine right now? False also when
  // the guard could not be had within waitMs.
  static bool exists(const std::string& name, uint32_t waitMs = kDefaultWaitMs);
  ~NamedMutex();  // releases ownership and the handle

  bool lock(uint32_t ms);  // kInfinite waits for ever
  void unlock();
  const std::string& name() const { return name_; }

  // Closes the handle and tells whether it was the last one on the machine, in
  // one step: when it was, lastHolder runs first, with the handle still open
  // (it may lock it) and before any process can create the mutex anew. It must
  // not create a handle of the same name. Gives up after waitMs for the guard:
  // the handle is then closed without lastHolder and the result is false.
  // Afterwards the object holds nothing; lock() fails.
  bool close(uint32_t waitMs, const std::function<void()>& lastHolder);

  // The folder of the lock files: the first of /run/lock and /tmp that is a
  // folder (not a link) owned by root and, when others may write to it, sticky,
  // so that no user can remove or replace another's files in it.
  static std::string lockFolder();
  // Tests point the mutexes at a folder of their own (it must pass the same
  // checks, owned by root or by this user); empty restores the machine's.
  static void setLockFolder(const std::string& folder);

 private:
  NamedMutex() = default;
  std::string name_;
  std::string folder_;
  std::string base_;
#ifdef _WIN32
  void* handle_ = nullptr;
#else
  int presenceFd_ = -1;
  int ownerFd_ = -1;
#endif
  bool owned_ = false;
};

}  // namespace plat
