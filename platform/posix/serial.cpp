// Serial port on termios with the read time-outs of the COMMTIMEOUTS record
// implemented with poll().
#include "platform/serial.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>

#include "platform/system.h"
#include "sys.h"
#include "termios_map.h"

namespace plat {

namespace detail {
namespace {

struct Rate {
  uint32_t baud;
  speed_t speed;
};

constexpr Rate kRates[] = {
    {300, B300},       {600, B600},       {1200, B1200},     {2400, B2400},
    {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
    {57600, B57600},   {115200, B115200}, {230400, B230400}, {460800, B460800},
    {921600, B921600},
};

}  // namespace

speed_t speedConstant(uint32_t baud) {
  for (const Rate& r : kRates)
    if (r.baud == baud) return r.speed;
  return 0;
}

uint32_t baudOf(speed_t speed) {
  for (const Rate& r : kRates)
    if (r.speed == speed) return r.baud;
  return 0;
}

bool applySettings(const LineSettings& s, struct termios& t) {
  const speed_t speed = speedConstant(s.baud);
  if (speed == 0) return false;
  tcflag_t size;
  switch (s.dataBits) {
    case 5: size = CS5; break;
    case 6: size = CS6; break;
    case 7: size = CS7; break;
    case 8: size = CS8; break;
    default: return false;
  }
  if (s.stopBits != 1 && s.stopBits != 2) return false;

  t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
  t.c_cflag |= size | CREAD | CLOCAL;
  switch (s.parity) {
    case Parity::None: break;
    case Parity::Odd: t.c_cflag |= PARENB | PARODD; break;
    case Parity::Even: t.c_cflag |= PARENB; break;
    case Parity::Mark: t.c_cflag |= PARENB | CMSPAR | PARODD; break;
    case Parity::Space: t.c_cflag |= PARENB | CMSPAR; break;
    default: return false;
  }
  if (s.parity == Parity::None)
    t.c_iflag &= ~INPCK;
  else
    t.c_iflag |= INPCK;
  if (s.stopBits == 2) t.c_cflag |= CSTOPB;
  if (s.rtsCts) t.c_cflag |= CRTSCTS;
  if (s.xonXoff)
    t.c_iflag |= IXON | IXOFF;
  else
    t.c_iflag &= ~(IXON | IXOFF | IXANY);
  cfsetispeed(&t, speed);
  cfsetospeed(&t, speed);
  return true;
}

LineSettings settingsOf(const struct termios& t) {
  LineSettings s;
  s.baud = baudOf(cfgetospeed(&t));
  switch (t.c_cflag & CSIZE) {
    case CS5: s.dataBits = 5; break;
    case CS6: s.dataBits = 6; break;
    case CS7: s.dataBits = 7; break;
    default: s.dataBits = 8; break;
  }
  if (!(t.c_cflag & PARENB))
    s.parity = Parity::None;
  else if (t.c_cflag & CMSPAR)
    s.parity = (t.c_cflag & PARODD) ? Parity::Mark : Parity::Space;
  else
    s.parity = (t.c_cflag & PARODD) ? Parity::Odd : Parity::Even;
  s.stopBits = (t.c_cflag & CSTOPB) ? 2 : 1;
  s.rtsCts = (t.c_cflag & CRTSCTS) != 0;
  s.xonXoff = (t.c_iflag & IXON) != 0;
  return s;
}

void makeRaw(struct termios& t) {
  t.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY | IMAXBEL);
  t.c_oflag &= ~OPOST;
  t.c_lflag &= ~(ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN);
  t.c_cflag |= CREAD | CLOCAL;
  // VMIN 1: a non-blocking read with nothing there fails with EAGAIN instead of
  // returning 0, so that 0 keeps its meaning "the device has gone".
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
}

}  // namespace detail

namespace {

using Clock = std::chrono::steady_clock;

int errnoOr(int fallback) { return errno != 0 ? errno : fallback; }

// Milliseconds from now until t, rounded up, at least 0.
int msUntil(Clock::time_point t) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(t - Clock::now()).count();
  if (left <= 0) return 0;
  return left > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(left);
}

// The plan of one read: when it ends besides having all bytes.
struct ReadPlan {
  bool returnAtOnce = false;      // take what is there now
  bool returnOnFirst = false;     // return as soon as anything has come
  std::optional<Clock::duration> total;     // from the start of the call
  std::optional<Clock::duration> interval;  // between two bytes, after the first
};

std::optional<Clock::duration> usableInterval(uint32_t ms) {
  if (ms == 0 || ms == kNoWait) return std::nullopt;
  return std::chrono::milliseconds(ms);
}

ReadPlan planFor(const CommTimeouts& t, size_t n, int timeoutMs) {
  ReadPlan p;
  if (timeoutMs >= 0) {
    if (timeoutMs == 0) {
      p.returnAtOnce = true;
      return p;
    }
    p.total = std::chrono::milliseconds(timeoutMs);
    p.interval = usableInterval(t.readInterval);
    return p;
  }
  if (t.readInterval == kNoWait && t.readTotalMultiplier == 0 && t.readTotalConstant == 0) {
    p.returnAtOnce = true;
    return p;
  }
  if (t.readInterval == kNoWait && t.readTotalMultiplier == kNoWait && t.readTotalConstant != 0 &&
      t.readTotalConstant != kNoWait) {
    // Wait for the first byte up to the constant, then return what is there.
    p.returnOnFirst = true;
    p.total = std::chrono::milliseconds(t.readTotalConstant);
    return p;
  }
  const uint64_t total = uint64_t{t.readTotalMultiplier} * n + t.readTotalConstant;
  if (total != 0) p.total = std::chrono::milliseconds(std::min<uint64_t>(total, 0x7FFFFFFFFFFFull));
  p.interval = usableInterval(t.readInterval);
  return p;
}

uint32_t mergeField(uint32_t now, uint32_t requested) { return requested == kLeaveAsIs ? now : requested; }

IoResult readPlanned(int fd, void* buf, size_t n, const ReadPlan& plan);

}  // namespace

bool isSupportedBaud(uint32_t baud) { return detail::speedConstant(baud) != 0; }

InputWait waitForInputOrEvent(intptr_t port, EventHandle wake, int timeoutMs) {
  if (wake == kNoAppEvent && port < 0) return InputWait::Nothing;
  // The port's descriptor is readable when input waits, as an event is when set.
  const EventHandle handles[2] = {wake, port >= 0 ? static_cast<EventHandle>(port) : kNoAppEvent};
  switch (waitAppEvents(handles, 2, timeoutMs)) {
    case 0:
      return InputWait::Event;
    case 1:
      return InputWait::Input;
    default:
      return InputWait::TimedOut;
  }
}

SerialPort::SerialPort() = default;
SerialPort::~SerialPort() { close(); }

int SerialPort::open(const std::string& devicePath) {
  close();
  sys::Calls& c = sys::calls();
  errno = 0;
  const int fd = c.open(devicePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0);
  if (fd < 0) return errnoOr(EIO);

  auto fail = [&](int code) {
    c.close(fd);
    return code;
  };
  struct termios t {};
  if (c.tcgetattr(fd, &t) != 0) return fail(errnoOr(ENOTTY));
  // TIOCEXCL keeps out other openers, except those with CAP_SYS_ADMIN; the lock
  // on the device keeps out every opener that asks for it, root included.
  if (c.flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int e = errnoOr(EBUSY);
    return fail(e == EWOULDBLOCK ? EBUSY : e);
  }
  if (c.ioctl(fd, TIOCEXCL, nullptr) != 0) return fail(errnoOr(EIO));
  detail::makeRaw(t);
  if (c.tcsetattr(fd, TCSANOW, &t) != 0) {
    const int e = errnoOr(EIO);
    c.ioctl(fd, TIOCNXCL, nullptr);
    return fail(e);
  }
  fd_ = fd;
  path_ = devicePath;
  std::lock_guard<std::mutex> lk(timeoutsLock_);
  timeouts_ = {};
  return 0;
}

void SerialPort::close() {
  if (fd_ < 0) return;
  sys::Calls& c = sys::calls();
  // The exclusive flag outlives this descriptor on a pty whose master stays
  // open: clear it so that the next opener gets in.
  c.ioctl(fd_, TIOCNXCL, nullptr);
  c.close(fd_);
  fd_ = -1;
  path_.clear();
}

bool SerialPort::isOpen() const { return fd_ >= 0; }
const std::string& SerialPort::path() const { return path_; }

int SerialPort::getSettings(LineSettings& out) const {
  if (fd_ < 0) return EBADF;
  struct termios t {};
  errno = 0;
  if (sys::calls().tcgetattr(fd_, &t) != 0) return errnoOr(EIO);
  out = detail::settingsOf(t);
  return 0;
}

int SerialPort::setSettings(const LineSettings& in) {
  if (fd_ < 0) return EBADF;
  sys::Calls& c = sys::calls();
  struct termios before {};
  errno = 0;
  if (c.tcgetattr(fd_, &before) != 0) return errnoOr(EIO);
  struct termios t = before;
  if (!detail::applySettings(in, t)) return EINVAL;
  // A port takes part of a request and drops the rest without a word (a pty
  // keeps 8N when the rate changes with it) or refuses the whole of it: either
  // way the line would not run as asked, so the caller hears of it and the
  // line keeps the settings it had.
  auto refuse = [&](int e) {
    c.tcsetattr(fd_, TCSANOW, &before);
    return e;
  };
  errno = 0;
  if (c.tcsetattr(fd_, TCSANOW, &t) != 0) return refuse(errnoOr(EIO));
  struct termios back {};
  errno = 0;
  if (c.tcgetattr(fd_, &back) != 0) return errnoOr(EIO);
  const LineSettings want = detail::settingsOf(t), got = detail::settingsOf(back);
  if (got.baud != want.baud || cfgetispeed(&back) != cfgetispeed(&t) || got.dataBits != want.dataBits ||
      got.parity != want.parity || got.stopBits != want.stopBits || got.rtsCts != want.rtsCts ||
      got.xonXoff != want.xonXoff)
    return refuse(EINVAL);
  return 0;
}

int SerialPort::setTimeouts(const CommTimeouts& t) {
  if (fd_ < 0) return EBADF;
  std::lock_guard<std::mutex> lk(timeoutsLock_);
  timeouts_.readInterval = mergeField(timeouts_.readInterval, t.readInterval);
  timeouts_.readTotalMultiplier = mergeField(timeouts_.readTotalMultiplier, t.readTotalMultiplier);
  timeouts_.readTotalConstant = mergeField(timeouts_.readTotalConstant, t.readTotalConstant);
  timeouts_.writeTotalMultiplier = mergeField(timeouts_.writeTotalMultiplier, t.writeTotalMultiplier);
  timeouts_.writeTotalConstant = mergeField(timeouts_.writeTotalConstant, t.writeTotalConstant);
  return 0;
}

int SerialPort::replaceTimeouts(const CommTimeouts& t) {
  if (fd_ < 0) return EBADF;
  std::lock_guard<std::mutex> lk(timeoutsLock_);
  timeouts_ = t;
  return 0;
}

CommTimeouts SerialPort::timeouts() const {
  std::lock_guard<std::mutex> lk(timeoutsLock_);
  return timeouts_;
}

IoResult SerialPort::read(void* buf, size_t n, int timeoutMs) {
  if (fd_ < 0) return IoResult{0, EBADF};
  return readPlanned(fd_, buf, n, planFor(timeouts(), n, timeoutMs));
}

IoResult SerialPort::readAny(void* buf, size_t n, int timeoutMs) {
  if (fd_ < 0) return IoResult{0, EBADF};
  ReadPlan plan;
  if (timeoutMs <= 0) {
    plan.returnAtOnce = true;
  } else {
    plan.returnOnFirst = true;
    plan.total = std::chrono::milliseconds(timeoutMs);
  }
  return readPlanned(fd_, buf, n, plan);
}

namespace {

IoResult readPlanned(int fd, void* buf, size_t n, const ReadPlan& plan) {
  IoResult res;
  if (n == 0) return res;
  sys::Calls& c = sys::calls();
  auto* out = static_cast<unsigned char*>(buf);
  const Clock::time_point start = Clock::now();
  Clock::time_point lastByte = start;

  for (;;) {
    // How long poll may wait: the nearer of the total and the interval deadline.
    int waitMs = -1;
    bool lastRound = plan.returnAtOnce;
    if (plan.returnAtOnce) {
      waitMs = 0;
    } else {
      std::optional<Clock::time_point> deadline;
      if (plan.total) deadline = start + *plan.total;
      if (plan.interval && res.count > 0) {
        const Clock::time_point gapEnd = lastByte + *plan.interval;
        if (!deadline || gapEnd < *deadline) deadline = gapEnd;
      }
      if (deadline) {
        waitMs = msUntil(*deadline);
        if (waitMs == 0) lastRound = true;
      }
    }

    struct pollfd pfd {fd, POLLIN, 0};
    errno = 0;
    const int pr = c.poll(&pfd, 1, waitMs);
    if (pr < 0) {
      // A signal may cut every wait short; the deadlines still hold.
      if (errno == EINTR) {
        if (lastRound) return res;
        continue;
      }
      res.error = errnoOr(EIO);
      return res;
    }
    if (pr == 0) {
      if (lastRound) return res;
      continue;  // the loop head sees the expired deadline
    }
    if (pfd.revents & POLLNVAL) {
      res.error = EBADF;
      return res;
    }
    if (pfd.revents & POLLIN) {
      errno = 0;
      const ssize_t r = c.read(fd, out + res.count, n - res.count);
      if (r > 0) {
        res.count += static_cast<size_t>(r);
        lastByte = Clock::now();
        if (res.count == n || plan.returnOnFirst || lastRound) return res;
        continue;
      }
      if (r == 0) {
        res.error = ENODEV;
        return res;
      }
      if (errno == EINTR || errno == EAGAIN) {
        if (lastRound) return res;
        continue;
      }
      res.error = (errno == EIO || errno == ENXIO || errno == 0) ? ENODEV : errno;
      return res;
    }
    // POLLHUP or POLLERR without data: the other end has gone.
    res.error = ENODEV;
    return res;
  }
}

}  // namespace

IoResult SerialPort::write(const void* buf, size_t n) {
  IoResult res;
  if (fd_ < 0) {
    res.error = EBADF;
    return res;
  }
  sys::Calls& c = sys::calls();
  const auto* in = static_cast<const unsigned char*>(buf);
  const CommTimeouts t = timeouts();
  const uint64_t totalMs = uint64_t{t.writeTotalMultiplier} * n + t.writeTotalConstant;
  const bool limited = totalMs != 0;
  const Clock::time_point deadline =
      Clock::now() + std::chrono::milliseconds(std::min<uint64_t>(totalMs, 0x7FFFFFFFFFFFull));

  while (res.count < n) {
    errno = 0;
    const ssize_t w = c.write(fd_, in + res.count, n - res.count);
    if (w > 0) {
      res.count += static_cast<size_t>(w);
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && errno != EAGAIN) {
      res.error = (errno == EIO || errno == ENXIO) ? ENODEV : errnoOr(EIO);
      return res;
    }
    // The output queue is full: wait until it takes more, within the write time-out.
    const int waitMs = limited ? msUntil(deadline) : -1;
    if (limited && waitMs == 0) {
      res.error = ETIMEDOUT;
      return res;
    }
    struct pollfd pfd {fd_, POLLOUT, 0};
    errno = 0;
    const int pr = c.poll(&pfd, 1, waitMs);
    if (pr < 0 && errno != EINTR) {
      res.error = errnoOr(EIO);
      return res;
    }
    if (pr > 0 && (pfd.revents & (POLLHUP | POLLERR)) && !(pfd.revents & POLLOUT)) {
      res.error = ENODEV;
      return res;
    }
    if (pr > 0 && (pfd.revents & POLLNVAL)) {
      res.error = EBADF;
      return res;
    }
  }
  return res;
}

int SerialPort::flushInput() {
  if (fd_ < 0) return EBADF;
  errno = 0;
  return sys::calls().tcflush(fd_, TCIFLUSH) == 0 ? 0 : errnoOr(EIO);
}

int SerialPort::flushOutput() {
  if (fd_ < 0) return EBADF;
  errno = 0;
  return sys::calls().tcflush(fd_, TCOFLUSH) == 0 ? 0 : errnoOr(EIO);
}

int SerialPort::drainOutput() {
  if (fd_ < 0) return EBADF;
  for (;;) {
    errno = 0;
    if (sys::calls().tcdrain(fd_) == 0) return 0;
    if (errno != EINTR) return errnoOr(EIO);
  }
}

int SerialPort::bytesWaiting(size_t& out) const {
  out = 0;
  if (fd_ < 0) return EBADF;
  int count = 0;
  errno = 0;
  if (sys::calls().ioctl(fd_, FIONREAD, &count) != 0) return errnoOr(EIO);
  out = count > 0 ? static_cast<size_t>(count) : 0;
  return 0;
}

}  // namespace plat
