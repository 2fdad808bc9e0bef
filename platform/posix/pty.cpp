// Pseudo-terminal master: the device side of a simulated serial line.
#include "platform/pty.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "sys.h"
#include "termios_map.h"

namespace plat {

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
  return 0;
}

void PtyMaster::close() {
  if (slaveKeepFd_ >= 0) ::close(slaveKeepFd_);
  if (fd_ >= 0) ::close(fd_);
  fd_ = slaveKeepFd_ = -1;
  slavePath_.clear();
}

int PtyMaster::holdSlave() {
  if (fd_ < 0) return EBADF;
  if (slaveKeepFd_ >= 0) return 0;
  const int s = ::open(slavePath_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (s < 0) return errno;
  slaveKeepFd_ = s;
  return 0;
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

IoResult PtyMaster::read(void* buf, size_t n, int timeoutMs) {
  IoResult res;
  if (fd_ < 0) {
    res.error = EBADF;
    return res;
  }
  if (n == 0) return res;
  // A signal cuts poll short: wait again for what is left of the time-out only.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
  struct pollfd pfd {fd_, POLLIN, 0};
  int pr;
  int waitMs = timeoutMs;
  for (;;) {
    pr = ::poll(&pfd, 1, waitMs);
    if (pr >= 0 || errno != EINTR) break;
    if (timeoutMs >= 0) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
      if (left <= 0) {
        pr = 0;
        break;
      }
      waitMs = static_cast<int>(left);
    }
  }
  if (pr < 0) {
    res.error = errno;
    return res;
  }
  if (pr == 0) return res;
  ssize_t r;
  do {
    r = ::read(fd_, buf, n);
  } while (r < 0 && errno == EINTR);
  if (r > 0) {
    res.count = static_cast<size_t>(r);
    // The host has the line open and talks: from now on its last close is
    // what ends the line, so stop holding the slave ourselves.
    releaseSlave();
    return res;
  }
  if (r < 0 && errno == EAGAIN) return res;
  res.error = (r == 0 || errno == EIO) ? ENODEV : errno;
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
