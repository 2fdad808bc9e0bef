// Tick count, sleep, local time, run-time libraries, debugger output, the
// readability check, window messages and application events.
#include "platform/system.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <chrono>
#include <mutex>
#include <thread>

namespace plat {

bool processRunning(int pid) {
  if (pid <= 0) return false;
  // A zombie has ended too: only its parent's wait is left.
  if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) return false;
  char path[32];
  std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return true;
  char buf[512];
  const ssize_t n = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (n <= 0) return true;
  buf[n] = '\0';
  const char* close = std::strrchr(buf, ')');
  return close == nullptr || close[1] != ' ' || close[2] != 'Z';
}

uint32_t tickCount() {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now().time_since_epoch());
  return static_cast<uint32_t>(ms.count());
}

void sleepMs(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

LocalTime localTime() {
  struct timespec ts {};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  struct tm tm {};
  ::localtime_r(&ts.tv_sec, &tm);
  return LocalTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                   static_cast<int>(ts.tv_nsec / 1000000), tm.tm_wday};
}

Library::~Library() { close(); }

bool Library::open(const std::string& file) {
  close();
  error_.clear();
  // dlopen("") would hand back the program itself and its global symbols.
  if (file.empty()) {
    error_ = "no library file name";
    return false;
  }
  handle_ = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    const char* e = ::dlerror();
    error_ = e != nullptr ? e : "cannot load " + file;
    return false;
  }
  return true;
}

void* Library::symbol(const char* name) const {
  if (handle_ == nullptr || name == nullptr) return nullptr;
  return ::dlsym(handle_, name);
}

void Library::close() {
  if (handle_ != nullptr) ::dlclose(handle_);
  handle_ = nullptr;
}

std::string platformLibraryName(const std::string& base) { return "lib" + base + ".so"; }

namespace {

std::mutex& sinkLock() {
  static std::mutex m;
  return m;
}
DebugSink& sink() {
  static DebugSink s;
  return s;
}

// Readability through the kernel: it copies the byte and reports EFAULT
// instead of raising a signal. process_vm_readv is the cheap way; a pipe
// write is the fallback where it is not allowed (seccomp, old kernels).
bool readableViaPipe(const void* p) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  ssize_t w;
  do {
    w = ::write(fds[1], p, 1);
  } while (w < 0 && errno == EINTR);
  ::close(fds[0]);
  ::close(fds[1]);
  return w == 1;
}

}  // namespace

void debugOutput(const char* text) {
  if (text == nullptr) return;
  std::lock_guard<std::mutex> lk(sinkLock());
  if (sink()) {
    sink()(text);
    return;
  }
  ::syslog(LOG_USER | LOG_DEBUG, "%s", text);
}

void setDebugSink(DebugSink s) {
  std::lock_guard<std::mutex> lk(sinkLock());
  sink() = std::move(s);
}

bool isReadable(const void* p) {
  if (p == nullptr) return false;
  unsigned char byte = 0;
  struct iovec local {&byte, 1};
  struct iovec remote {const_cast<void*>(p), 1};
  const ssize_t r = ::process_vm_readv(::getpid(), &local, 1, &remote, 1, 0);
  if (r == 1) return true;
  if (r < 0 && errno == EFAULT) return false;
  return readableViaPipe(p);
}

bool postWindowMessage(WindowHandle fd, uint32_t message, uint64_t wParam, int64_t lParam) {
  if (fd < 0) return false;
  const WindowMessage m{message, 0, wParam, lParam};
  // As posting to a window's queue: never blocks the poster (a full queue fails
  // the post) and never takes the process down (a reader that has gone fails it
  // too, without SIGPIPE).
  struct pollfd pfd {fd, POLLOUT, 0};
  int pr;
  do {
    pr = ::poll(&pfd, 1, 0);
  } while (pr < 0 && errno == EINTR);
  if (pr <= 0 || (pfd.revents & (POLLERR | POLLHUP | POLLNVAL)) || !(pfd.revents & POLLOUT)) return false;

  ssize_t w;
  do {
    w = ::send(fd, &m, sizeof m, MSG_DONTWAIT | MSG_NOSIGNAL);
  } while (w < 0 && errno == EINTR);
  if (w < 0 && errno == ENOTSOCK) {
    // A pipe with room: one write of less than PIPE_BUF bytes, so readers never
    // see half a record. SIGPIPE is held back while it runs and a SIGPIPE it
    // raised is taken off again.
    sigset_t pipeOnly, old, pending;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeOnly, &old);
    sigpending(&pending);
    const bool wasPending = sigismember(&pending, SIGPIPE) == 1;
    do {
      w = ::write(fd, &m, sizeof m);
    } while (w < 0 && errno == EINTR);
    if (w < 0 && errno == EPIPE && !wasPending) {
      const struct timespec zero {0, 0};
      sigtimedwait(&pipeOnly, nullptr, &zero);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return w == static_cast<ssize_t>(sizeof m);
  }
  if (w <= 0) return false;
  // A stream socket took part of the record: the rest must follow, or the
  // reader loses step with the records.
  size_t done = static_cast<size_t>(w);
  const auto* p = reinterpret_cast<const unsigned char*>(&m);
  while (done < sizeof m) {
    struct pollfd more {fd, POLLOUT, 0};
    const int ready = ::poll(&more, 1, 1000);
    if (ready == 0 || (ready < 0 && errno != EINTR)) return false;
    w = ::send(fd, p + done, sizeof m - done, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (w > 0) done += static_cast<size_t>(w);
    else if (w < 0 && errno != EINTR && errno != EAGAIN) return false;
  }
  return true;
}

bool readWindowMessage(WindowHandle fd, WindowMessage& out, int timeoutMs) {
  if (fd < 0) return false;
  struct pollfd pfd {fd, POLLIN, 0};
  int pr;
  do {
    pr = ::poll(&pfd, 1, timeoutMs);
  } while (pr < 0 && errno == EINTR);
  if (pr <= 0 || !(pfd.revents & POLLIN)) return false;
  auto* p = reinterpret_cast<unsigned char*>(&out);
  size_t got = 0;
  while (got < sizeof out) {
    const ssize_t r = ::read(fd, p + got, sizeof out - got);
    if (r > 0) {
      got += static_cast<size_t>(r);
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && errno == EAGAIN) {
      // Records are written whole, so the rest is on its way.
      struct pollfd again {fd, POLLIN, 0};
      if (::poll(&again, 1, 1000) > 0) continue;
    }
    return false;
  }
  return true;
}

EventHandle createAppEvent() { return ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }

bool setAppEvent(EventHandle h) {
  if (h < 0) return false;
  const uint64_t one = 1;
  ssize_t w;
  do {
    w = ::write(h, &one, sizeof one);
  } while (w < 0 && errno == EINTR);
  // A counter that cannot take more is signalled already.
  return w == sizeof one || (w < 0 && errno == EAGAIN);
}

bool resetAppEvent(EventHandle h) {
  if (h < 0) return false;
  // An event the application made itself may be a blocking eventfd, whose read
  // would wait for ever on a clear event: read only what is there.
  struct pollfd pfd {h, POLLIN, 0};
  int pr;
  do {
    pr = ::poll(&pfd, 1, 0);
  } while (pr < 0 && errno == EINTR);
  if (pr < 0 || (pfd.revents & POLLNVAL)) return false;
  if (pr == 0) return true;
  uint64_t v = 0;
  ssize_t r;
  do {
    r = ::read(h, &v, sizeof v);
  } while (r < 0 && errno == EINTR);
  return r == sizeof v || (r < 0 && errno == EAGAIN);
}

bool waitAppEvent(EventHandle h, int timeoutMs) {
  if (h < 0) return false;
  struct pollfd pfd {h, POLLIN, 0};
  int pr;
  do {
    pr = ::poll(&pfd, 1, timeoutMs);
  } while (pr < 0 && errno == EINTR);
  return pr > 0 && (pfd.revents & POLLIN);
}

bool isAppEventSet(EventHandle h) { return waitAppEvent(h, 0); }

int waitAppEvents(const EventHandle* handles, int count, int timeoutMs) {
  constexpr int kMaxHandles = 8;
  if (!handles || count <= 0 || count > kMaxHandles) return -1;
  struct pollfd pfd[kMaxHandles];
  for (int i = 0; i < count; ++i) pfd[i] = {handles[i] >= 0 ? handles[i] : -1, POLLIN, 0};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    const int pr = ::poll(pfd, static_cast<nfds_t>(count), static_cast<int>(std::max<int64_t>(left.count(), 0)));
    if (pr < 0 && errno != EINTR) return -1;
    bool live = false;
    for (int i = 0; i < count && pr > 0; ++i) {
      if (pfd[i].revents & POLLIN) return i;
      // Negative descriptors are left out by poll itself.
      if (pfd[i].revents & (POLLHUP | POLLERR | POLLNVAL)) pfd[i].fd = -1;
    }
    for (int i = 0; i < count; ++i) live |= pfd[i].fd >= 0;
    if (pr == 0 || std::chrono::steady_clock::now() >= deadline) return -1;
    if (!live) {
      // Nothing left to wait on: the rest of the time passes all the same.
      std::this_thread::sleep_until(deadline);
      return -1;
    }
  }
}

void closeAppEvent(EventHandle h) {
  if (h >= 0) ::close(h);
}

}  // namespace plat
