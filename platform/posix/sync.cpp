// Events, timed mutexes, threads with a timed join, and named mutexes on flock.
#include "platform/sync.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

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

// Named mutexes. Each name has three files in the lock folder:
//   <name>.guard     held exclusively while a handle is created or probed;
//   <name>.presence  every handle holds a shared lock: the mutex exists while one does;
//   <name>.owner     the owner holds an exclusive lock.
// The kernel drops a process's locks when it dies, so a killed holder lets go too.
namespace {

std::string fileName(const std::string& name) {
  std::string s;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '_' || c == '.';
    s += ok ? c : '_';
  }
  if (s.empty() || s[0] == '.') s.insert(0, "_");
  return s;
}

int openIn(const std::string& folder, const std::string& file) {
  return ::open((folder + "/" + file).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
}

int flockRetry(int fd, int op) {
  int r;
  do {
    r = ::flock(fd, op);
  } while (r != 0 && errno == EINTR);
  return r;
}

// Takes an exclusive lock within ms: flock has no time limit of its own.
bool lockWithin(int fd, uint32_t ms) {
  if (ms == kInfinite) return flockRetry(fd, LOCK_EX) == 0;
  const Clock::time_point end = Clock::now() + std::chrono::milliseconds(ms);
  auto pause = std::chrono::microseconds(200);
  for (;;) {
    if (flockRetry(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK) return false;
    const Clock::time_point now = Clock::now();
    if (now >= end) return false;
    std::this_thread::sleep_for(std::min<Clock::duration>(pause, end - now));
    pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(5));
  }
}

struct Guard {
  int fd = -1;
  Guard(const std::string& folder, const std::string& base) {
    fd = openIn(folder, base + ".guard");
    if (fd >= 0 && flockRetry(fd, LOCK_EX) != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  ~Guard() {
    if (fd >= 0) ::close(fd);
  }
};

int ensureFolder(const std::string& folder) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return errno;
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) return errno;
  // Not a folder of ours (say a link someone planted in /tmp): do not use it.
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return EACCES;
  return 0;
}

}  // namespace

std::string NamedMutex::lockFolder() {
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  if (xdg != nullptr && *xdg == '/') return std::string(xdg) + "/qmx-locks";
  return "/tmp/qmx-locks-" + std::to_string(::geteuid());
}

std::unique_ptr<NamedMutex> NamedMutex::create(const std::string& name, bool initialOwner, bool* existedBefore,
                                               int* error) {
  if (existedBefore) *existedBefore = false;
  auto fail = [&](int e) -> std::unique_ptr<NamedMutex> {
    if (error) *error = e;
    return nullptr;
  };
  const std::string folder = lockFolder();
  if (int e = ensureFolder(folder)) return fail(e);
  const std::string base = fileName(name);
  Guard guard(folder, base);
  if (guard.fd < 0) return fail(errno ? errno : EIO);

  std::unique_ptr<NamedMutex> m(new NamedMutex);
  m->name_ = name;
  m->presenceFd_ = openIn(folder, base + ".presence");
  if (m->presenceFd_ < 0) return fail(errno);
  m->ownerFd_ = openIn(folder, base + ".owner");
  if (m->ownerFd_ < 0) return fail(errno);

  // Under the guard nobody else converts or probes: an exclusive lock that
  // succeeds means no other handle exists.
  bool existed = true;
  if (flockRetry(m->presenceFd_, LOCK_EX | LOCK_NB) == 0)
    existed = false;
  else if (errno != EWOULDBLOCK)
    return fail(errno);
  if (flockRetry(m->presenceFd_, LOCK_SH) != 0) return fail(errno);
  if (existedBefore) *existedBefore = existed;

  // As with the system's named mutexes, initial ownership is not granted when
  // the mutex existed already.
  if (initialOwner && !existed) {
    if (!lockWithin(m->ownerFd_, 0)) return fail(EBUSY);
    m->owned_ = true;
  }
  if (error) *error = 0;
  return m;
}

bool NamedMutex::exists(const std::string& name) {
  const std::string folder = lockFolder();
  const std::string base = fileName(name);
  const std::string path = folder + "/" + base + ".presence";
  if (::access(path.c_str(), F_OK) != 0) return false;
  Guard guard(folder, base);
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  const bool held = flockRetry(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);  // also drops the probe's lock, if it got one
  return held;
}

NamedMutex::~NamedMutex() {
  if (ownerFd_ >= 0) ::close(ownerFd_);
  if (presenceFd_ >= 0) ::close(presenceFd_);
}

bool NamedMutex::lock(uint32_t ms) {
  if (owned_) return true;
  if (!lockWithin(ownerFd_, ms)) return false;
  owned_ = true;
  return true;
}

void NamedMutex::unlock() {
  if (!owned_) return;
  flockRetry(ownerFd_, LOCK_UN);
  owned_ = false;
}

}  // namespace plat
