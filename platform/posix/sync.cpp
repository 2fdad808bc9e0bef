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
//   qmx-<name>.guard     held exclusively while a handle is created, closed or probed;
//   qmx-<name>.presence  every handle holds a shared lock: the mutex exists while one does;
//   qmx-<name>.owner     the owner holds an exclusive lock.
// The kernel drops a process's locks when it dies, so a killed holder lets go too.
// The files are opened read-only (flock needs no more), so one user's files
// serve every other user of the machine.
namespace {

std::mutex g_folderLock;
std::string g_folderOverride;

std::string fileName(const std::string& name) {
  std::string s = "qmx-";
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '_' || c == '.';
    s += ok ? c : '_';
  }
  return s;
}

// A folder no other user can remove or replace files in: a real folder (not a
// link) owned by root or by us, sticky when others may write to it.
int checkFolder(const std::string& folder, bool rootOnly) {
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) return ENOTDIR;
  if (st.st_uid != 0 && (rootOnly || st.st_uid != ::geteuid())) return EACCES;
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0) return EACCES;
  return 0;
}

// The folder in use and whether it passes; the error when none does.
int currentFolder(std::string& folder) {
  {
    std::lock_guard<std::mutex> lk(g_folderLock);
    folder = g_folderOverride;
  }
  if (!folder.empty()) return checkFolder(folder, false);
  for (const char* candidate : {"/run/lock", "/tmp"}) {
    if (checkFolder(candidate, true) == 0) {
      folder = candidate;
      return 0;
    }
  }
  return EACCES;
}

// Opens a lock file read-only, creating it when missing. Links and anything
// but a regular file are refused; O_NONBLOCK keeps a planted FIFO from
// blocking the open.
int openLockFile(const std::string& path, bool create) {
  constexpr int kFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  for (int attempt = 0; attempt < 8; ++attempt) {
    int fd = ::open(path.c_str(), kFlags);
    if (fd < 0 && errno == ENOENT && create) {
      // Exclusive creation, then the file is ours: opening another user's file
      // with O_CREAT in a sticky folder may be refused (protected_regular).
      fd = ::open(path.c_str(), kFlags | O_CREAT | O_EXCL, 0644);
      if (fd < 0 && errno == EEXIST) continue;
      if (fd >= 0) ::fchmod(fd, 0644);  // readable by every user, whatever the umask
    }
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      errno = EACCES;
      return -1;
    }
    return fd;
  }
  errno = EAGAIN;
  return -1;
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
    if (now >= end) {
      errno = ETIMEDOUT;
      return false;
    }
    std::this_thread::sleep_for(std::min<Clock::duration>(pause, end - now));
    pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(5));
  }
}

struct Guard {
  int fd = -1;
  int error = 0;
  Guard(const std::string& folder, const std::string& base, uint32_t ms) {
    fd = openLockFile(folder + "/" + base + ".guard", true);
    if (fd < 0) {
      error = errno ? errno : EIO;
      return;
    }
    if (!lockWithin(fd, ms)) {
      error = errno ? errno : ETIMEDOUT;
      ::close(fd);
      fd = -1;
    }
  }
  ~Guard() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::string NamedMutex::lockFolder() {
  std::string folder;
  currentFolder(folder);
  return folder;
}

void NamedMutex::setLockFolder(const std::string& folder) {
  std::lock_guard<std::mutex> lk(g_folderLock);
  g_folderOverride = folder;
}

std::unique_ptr<NamedMutex> NamedMutex::create(const std::string& name, bool initialOwner, bool* existedBefore,
                                               int* error, uint32_t waitMs) {
  if (existedBefore) *existedBefore = false;
  auto fail = [&](int e) -> std::unique_ptr<NamedMutex> {
    if (error) *error = e != 0 ? e : EIO;
    return nullptr;
  };
  std::string folder;
  if (int e = currentFolder(folder)) return fail(e);
  const std::string base = fileName(name);
  Guard guard(folder, base, waitMs);
  if (guard.fd < 0) return fail(guard.error);

  std::unique_ptr<NamedMutex> m(new NamedMutex);
  m->name_ = name;
  m->folder_ = folder;
  m->base_ = base;
  m->presenceFd_ = openLockFile(folder + "/" + base + ".presence", true);
  if (m->presenceFd_ < 0) return fail(errno);
  m->ownerFd_ = openLockFile(folder + "/" + base + ".owner", true);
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

bool NamedMutex::exists(const std::string& name, uint32_t waitMs) {
  std::string folder;
  if (currentFolder(folder) != 0) return false;
  const std::string base = fileName(name);
  const std::string path = folder + "/" + base + ".presence";
  if (::access(path.c_str(), F_OK) != 0) return false;
  Guard guard(folder, base, waitMs);
  if (guard.fd < 0) return false;
  const int fd = openLockFile(path, false);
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
  if (ownerFd_ < 0) return false;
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

bool NamedMutex::close(uint32_t waitMs, const std::function<void()>& lastHolder) {
  if (presenceFd_ < 0) return false;
  bool last = false;
  {
    Guard guard(folder_, base_, waitMs);
    if (guard.fd >= 0) {
      // Under the guard nobody creates or probes: the shared lock becomes an
      // exclusive one only when no other handle holds the mutex.
      last = flockRetry(presenceFd_, LOCK_EX | LOCK_NB) == 0;
      if (last && lastHolder) lastHolder();
    }
    // Still under the guard, so that a newcomer finds the mutex gone only
    // after lastHolder is done.
    unlock();
    ::close(ownerFd_);
    ::close(presenceFd_);
    ownerFd_ = presenceFd_ = -1;
  }
  return last;
}

}  // namespace plat
