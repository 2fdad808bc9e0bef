// Pseudo-terminal master: the device side of a simulated serial line.
#include "platform/pty.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "sys.h"
#include "termios_map.h"

namespace plat {

namespace {
using Clock = std::chrono::steady_clock;
}  // namespace

PtyMaster::~PtyMaster() { close(); }

int PtyMaster::open() {
  close();
  const int m = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (m < 0) return errno;
  char name[128];
  if (::grantpt(m) != 0 || ::unlockpt(m) != 0 || ::ptsname_r(m, name, sizeof name) != 0) {
    const int e = errno;
    ::close(m);
    return e;
  }
  const int s = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (s < 0) {
    const int e = errno;
    ::close(m);
    return e;
  }
  // A slave that is not raw echoes what the device side sends; make it raw
  // before anything is written and drop whatever is queued.
  struct termios t {};
  if (::tcgetattr(s, &t) == 0) {
    detail::makeRaw(t);
    t.c_cflag = (t.c_cflag & ~CSIZE) | CS8;
    cfsetispeed(&t, B115200);
    cfsetospeed(&t, B115200);
    ::tcsetattr(s, TCSANOW, &t);
  }
  ::tcflush(s, TCIOFLUSH);
  const int flags = ::fcntl(m, F_GETFL);
  ::fcntl(m, F_SETFL, flags | O_NONBLOCK);
  fd_ = m;
  slaveKeepFd_ = s;
  slavePath_ = name;
  // Our own descriptor is open before the watch begins, so every open it sees is a host's.
  watchFd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (watchFd_ >= 0 && ::inotify_add_watch(watchFd_, name, IN_OPEN | IN_CLOSE) < 0) {
    ::close(watchFd_);
    watchFd_ = -1;
  }
  hostOpens_ = 0;
  hostLeaving_ = drainLeftover_ = false;
  return 0;
}

void PtyMaster::close() {
  if (watchFd_ >= 0) ::close(watchFd_);
  if (slaveKeepFd_ >= 0) ::close(slaveKeepFd_);
  if (fd_ >= 0) ::close(fd_);
  fd_ = slaveKeepFd_ = watchFd_ = -1;
  hostOpens_ = 0;
  hostLeaving_ = drainLeftover_ = false;
  slavePath_.clear();
}

int PtyMaster::holdSlave() {
  if (fd_ < 0) return EBADF;
  if (slaveKeepFd_ >= 0) return 0;
  // Without CAP_SYS_ADMIN this open fails while a dead host's exclusive flag is on.
  const int s = ::open(slavePath_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (s < 0) return errno;
  slaveKeepFd_ = s;
  finishHostLeaving();
  hostLeaving_ = drainLeftover_ = false;
  return 0;
}

void PtyMaster::takeHostEvents() {
  alignas(struct inotify_event) char buf[4096];
  bool left = false;
  for (;;) {
    const ssize_t len = ::read(watchFd_, buf, sizeof buf);
    if (len < 0 && errno == EINTR) continue;
    if (len < 0 && errno != EAGAIN) {
      // A watch that cannot be read would wake every poll: go on unwatched.
      ::close(watchFd_);
      watchFd_ = -1;
      return;
    }
    if (len <= 0) break;
    for (ssize_t at = 0; at < len;) {
      const auto* e = reinterpret_cast<const struct inotify_event*>(buf + at);
      at += static_cast<ssize_t>(sizeof(struct inotify_event) + e->len);
      if (e->mask & IN_OPEN) ++hostOpens_;
      // Event by event, so that a host that came and went between two reads is seen leaving.
      if ((e->mask & IN_CLOSE) && hostOpens_ > 0 && --hostOpens_ == 0) left = true;
    }
  }
  if (!left) return;
  // Everything on the slave's input queue now was sent before the host left: it is the
  // host's, unread. Its last bytes may still be on their way to the master; unless the
  // next host is already there (and what comes may be its own), they are taken in before
  // the host is reported gone.
  finishHostLeaving();
  hostLeaving_ = true;
  drainLeftover_ = hostOpens_ == 0;
}

void PtyMaster::finishHostLeaving() {
  if (slaveKeepFd_ < 0) return;
  // A host that died holding the line left its exclusive flag on the slave, and the bytes it
  // did not read would go to the next host.
  ::ioctl(slaveKeepFd_, TIOCNXCL, nullptr);
  ::tcflush(slaveKeepFd_, TCIFLUSH);
}

void PtyMaster::releaseSlave() {
  if (slaveKeepFd_ >= 0) ::close(slaveKeepFd_);
  slaveKeepFd_ = -1;
}

int PtyMaster::slaveSettings(LineSettings& out) const {
  if (fd_ < 0) return EBADF;
  struct termios t {};
  // On Linux the termios requests on a master act on its slave.
  if (::tcgetattr(fd_, &t) != 0) return errno;
  out = detail::settingsOf(t);
  return 0;
}

IoResult PtyMaster::read(void* buf, size_t n, int timeoutMs, bool orWritable) {
  IoResult res;
  if (fd_ < 0) {
    res.error = EBADF;
    return res;
  }
  if (n == 0) return res;
  const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
  for (;;) {
    if (watchFd_ >= 0) takeHostEvents();
    if (hostLeaving_) {
      if (drainLeftover_) {
        // A read of the master also finishes the kernel's work of moving bytes through
        // the pty before it reports that there are none.
        ssize_t r;
        do {
          r = ::read(fd_, buf, n);
        } while (r < 0 && errno == EINTR);
        if (r > 0) {
          res.count = static_cast<size_t>(r);
          return res;
        }
        // What the device answered to those last bytes is not for the next host either.
        if (hostOpens_ == 0 && slaveKeepFd_ >= 0) ::tcflush(slaveKeepFd_, TCIFLUSH);
      }
      hostLeaving_ = drainLeftover_ = false;
      res.error = ENODEV;
      return res;
    }
    int waitMs = timeoutMs;
    if (timeoutMs > 0) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count();
      waitMs = static_cast<int>(left < 0 ? 0 : left);
    }
    const short events = static_cast<short>(POLLIN | (orWritable ? POLLOUT : 0));
    struct pollfd pfd[2] = {{fd_, events, 0}, {watchFd_, POLLIN, 0}};
    const int pr = ::poll(pfd, watchFd_ >= 0 ? 2 : 1, waitMs);
    if (pr < 0 && errno != EINTR) {
      res.error = errno;
      return res;
    }
    // The watch first: a host's open and close come before the bytes it sends after them.
    if (pr > 0 && watchFd_ >= 0 && pfd[1].revents != 0) continue;
    if (pr > 0 && pfd[0].revents == POLLOUT) return res;
    if (pr > 0 && pfd[0].revents != 0) {
      ssize_t r;
      do {
        r = ::read(fd_, buf, n);
      } while (r < 0 && errno == EINTR);
      if (r > 0) {
        res.count = static_cast<size_t>(r);
        // Unwatched, the host's last close is what ends the line once it talks: stop holding the slave.
        if (watchFd_ < 0) releaseSlave();
        return res;
      }
      if (r < 0 && errno == EAGAIN) return res;
      res.error = (r == 0 || errno == EIO) ? ENODEV : errno;
      return res;
    }
    // A signal cut poll short: wait again for what is left of the time-out only.
    if (pr != 0) continue;
    if (timeoutMs >= 0 && Clock::now() >= end) return res;
  }
}

IoResult PtyMaster::writeSome(const void* buf, size_t n) {
  IoResult res;
  if (fd_ < 0) {
    res.error = EBADF;
    return res;
  }
  const auto* in = static_cast<const unsigned char*>(buf);
  while (res.count < n) {
    const ssize_t w = ::write(fd_, in + res.count, n - res.count);
    if (w > 0) {
      res.count += static_cast<size_t>(w);
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && errno == EAGAIN) return res;
    res.error = (w < 0 && errno == EIO) ? ENODEV : (w < 0 ? errno : EIO);
    return res;
  }
  return res;
}

IoResult PtyMaster::write(const void* buf, size_t n) {
  IoResult res;
  if (fd_ < 0) {
    res.error = EBADF;
    return res;
  }
  const auto* in = static_cast<const unsigned char*>(buf);
  while (res.count < n) {
    const ssize_t w = ::write(fd_, in + res.count, n - res.count);
    if (w > 0) {
      res.count += static_cast<size_t>(w);
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && errno == EAGAIN) {
      struct pollfd pfd {fd_, POLLOUT, 0};
      // A host that does not read lets the queue fill; give it a while, not for ever.
      const int pr = ::poll(&pfd, 1, 5000);
      if (pr == 0) {
        res.error = ETIMEDOUT;
        return res;
      }
      if (pr < 0 && errno != EINTR) {
        res.error = errno;
        return res;
      }
      continue;
    }
    res.error = (w < 0 && errno == EIO) ? ENODEV : (w < 0 ? errno : EIO);
    return res;
  }
  return res;
}

}  // namespace plat
