// Named mutexes on flock; the in-process objects are in common/sync.cpp.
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
}  // namespace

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
