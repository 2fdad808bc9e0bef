// Faults injected at the system-call table: short reads and writes, EINTR,
// EIO, hang-ups and refused locks, without hardware and without sleeps.
#include <gtest/gtest.h>
#include <sys/file.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/serial.h"
#include "support/pty_pair.h"
#include "sys.h"
#include "termios_map.h"

namespace {

using namespace plat;

// State of the fakes; plain functions, so it lives here.
struct Fake {
  std::string input;  // bytes the fake read hands out
  size_t readChunk = 0;
  int readEintrs = 0;  // EINTR between two chunks
  int readError = 0;  // errno of read() once input is used up (0: return 0)
  short pollEvents = POLLIN;
  int pollEintrs = 0;
  std::string written;
  int writeEagains = 0;  // EAGAIN between short writes
  int writeEintrs = 0;   // EINTR between short writes
  size_t writeChunk = 0;
  int writeError = 0;
  int pollCalls = 0;
  int lastPollTimeout = 0;
  bool endlessPollIsGone = false;  // an endless wait reports a hang-up instead of spinning
  std::vector<int> flushed;         // queues passed to tcflush
} g;

int fakePoll(struct pollfd* fds, nfds_t, int timeoutMs) {
  ++g.pollCalls;
  g.lastPollTimeout = timeoutMs;
  if (timeoutMs < 0 && g.endlessPollIsGone) {
    fds[0].revents = POLLERR;
    return 1;
  }
  if (g.pollEintrs > 0) {
    --g.pollEintrs;
    errno = EINTR;
    return -1;
  }
  fds[0].revents = g.pollEvents & (fds[0].events | POLLHUP | POLLERR);
  return fds[0].revents ? 1 : 0;
}

ssize_t fakeRead(int, void* buf, size_t n) {
  if (g.readEintrs > 0 && g.input.size() % 2 == 0) {
    --g.readEintrs;
    errno = EINTR;
    return -1;
  }
  if (!g.input.empty()) {
    const size_t k = std::min({n, g.input.size(), g.readChunk ? g.readChunk : n});
    std::memcpy(buf, g.input.data(), k);
    g.input.erase(0, k);
    return static_cast<ssize_t>(k);
  }
  if (g.readError == 0) return 0;
  errno = g.readError;
  return -1;
}

ssize_t fakeWrite(int, const void* buf, size_t n) {
  if (g.writeError) {
    errno = g.writeError;
    return -1;
  }
  if (g.writeEintrs > 0 && !g.written.empty()) {
    --g.writeEintrs;
    errno = EINTR;
    return -1;
  }
  if (g.writeEagains > 0 && !g.written.empty()) {
    --g.writeEagains;
    errno = EAGAIN;
    return -1;
  }
  const size_t k = std::min(n, g.writeChunk ? g.writeChunk : n);
  g.written.append(static_cast<const char*>(buf), k);
  return static_cast<ssize_t>(k);
}

class SerialFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    g = Fake{};
    ASSERT_TRUE(pty.ok()) << pty.error();
    ASSERT_EQ(port.open(pty.slavePath()), 0);
  }
  void TearDown() override { sys::reset(); }
  void fakeInput(std::string bytes) {
    g.input = std::move(bytes);
    sys::calls().poll = fakePoll;
    sys::calls().read = fakeRead;
  }
  qmxtest::PtyPair pty;
  SerialPort port;
};

TEST_F(SerialFaults, ReadEndingInEioOrEofOrHangUpIsGone) {
  struct Case {
    const char* what;
    int readError;
    short pollEvents;
  } cases[] = {
      {"EIO", EIO, POLLIN},
      {"read returns 0", 0, POLLIN},
      {"POLLHUP", 0, POLLHUP},
      {"POLLERR", 0, POLLERR},
      {"ENXIO", ENXIO, POLLIN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fakeInput(c.pollEvents == POLLIN ? "12" : "");
    g.readError = c.readError;
    g.pollEvents = c.pollEvents;
    char buf[8];
    const IoResult r = port.read(buf, sizeof buf, 1000);
    EXPECT_EQ(r.error, ENODEV);
    EXPECT_EQ(std::string(buf, r.count), c.pollEvents == POLLIN ? "12" : "");
  }
}

TEST_F(SerialFaults, ShortReadsAndInterruptedPollsAddUp) {
  fakeInput("0123456789");
  g.readChunk = 3;
  g.pollEintrs = 2;
  g.readEintrs = 3;
  g.readError = EAGAIN;
  char buf[10];
  const IoResult r = port.read(buf, sizeof buf, 1000);
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(std::string(buf, r.count), "0123456789");
}

// A signal every millisecond (a profiler's timer, say) interrupts each poll:
// the read still ends at its time-out, not when the signals stop.
int g_stormLeft = 0;
int stormPoll(struct pollfd*, nfds_t, int) {
  if (g_stormLeft <= 0) return 0;
  --g_stormLeft;
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
  errno = EINTR;
  return -1;
}

TEST_F(SerialFaults, InterruptedPollsDoNotStretchTheTimeOut) {
  sys::calls().poll = stormPoll;
  for (int perCall : {30, kUseTimeouts}) {
    SCOPED_TRACE(perCall);
    ASSERT_EQ(port.setTimeouts({0, 0, 30, 0, 0}), 0);
    g_stormLeft = 3000;  // three seconds of signals
    char buf[8];
    const auto t0 = std::chrono::steady_clock::now();
    const IoResult r = port.read(buf, sizeof buf, perCall);
    const auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_EQ(r.error, 0);
    EXPECT_EQ(r.count, 0u);
    EXPECT_GT(g_stormLeft, 0) << "the read lasted as long as the signals";
    EXPECT_LT(took, std::chrono::milliseconds(1500));
  }
}

TEST_F(SerialFaults, OtherReadErrorsAreReportedAsThemselves) {
  fakeInput("");
  g.readError = EBADMSG;
  char buf[4];
  EXPECT_EQ(port.read(buf, sizeof buf, 1000).error, EBADMSG);
}

TEST_F(SerialFaults, ShortAndBlockedWritesAreCompleted) {
  sys::calls().write = fakeWrite;
  g.writeChunk = 2;
  g.writeEagains = 3;
  g.writeEintrs = 2;
  const IoResult r = port.write("\x16M\rREVINF.", 10);
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(r.count, 10u);
  EXPECT_EQ(g.written, "\x16M\rREVINF.");
}

// The write time-out is multiplier x bytes + constant, counted from the call;
// 0 and 0: none. A queue that never drains ends the write at that time.
TEST_F(SerialFaults, WriteTimeOutAndVanishedDevice) {
  struct Row {
    const char* what;
    uint32_t multiplier, constant;
    long nominalMs;
  } rows[] = {
      {"constant", 0, 30, 30},
      {"multiplier", 20, 0, 60},
      {"multiplier and constant", 10, 30, 60},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    g = Fake{};
    sys::calls().write = fakeWrite;
    sys::calls().poll = fakePoll;
    g.pollEvents = 0;  // the queue never drains
    g.endlessPollIsGone = true;
    g.writeChunk = 1;
    g.writeEagains = 1 << 30;
    ASSERT_EQ(port.replaceTimeouts({0, 0, 0, r.multiplier, r.constant}), 0);
    const auto t0 = std::chrono::steady_clock::now();
    IoResult res = port.write("abc", 3);
    const auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_EQ(res.error, ETIMEDOUT);
    EXPECT_EQ(res.count, 1u);
    EXPECT_GE(took, std::chrono::milliseconds(r.nominalMs - 2));
    EXPECT_LT(took, std::chrono::milliseconds(r.nominalMs + 1000));
  }

  g = Fake{};
  g.writeError = EIO;
  const IoResult res = port.write("abc", 3);
  EXPECT_EQ(res.error, ENODEV);
}

int recordFlush(int, int queue) {
  g.flushed.push_back(queue);
  return 0;
}

// Each flush touches its own queue only: dropping unsent output with the
// input (or received input with the output) loses bytes the caller still wants.
TEST_F(SerialFaults, EachFlushTouchesOnlyItsOwnQueue) {
  sys::calls().tcflush = recordFlush;
  ASSERT_EQ(port.flushInput(), 0);
  EXPECT_EQ(g.flushed, std::vector<int>{TCIFLUSH});
  g.flushed.clear();
  ASSERT_EQ(port.flushOutput(), 0);
  EXPECT_EQ(g.flushed, std::vector<int>{TCOFLUSH});
}

int refuseLock(int, int) {
  errno = EWOULDBLOCK;
  return -1;
}

TEST_F(SerialFaults, RefusedLockIsInUse) {
  port.close();
  sys::calls().flock = refuseLock;
  EXPECT_EQ(port.open(pty.slavePath()), EBUSY);
  EXPECT_FALSE(port.isOpen());
  sys::reset();
  EXPECT_EQ(port.open(pty.slavePath()), 0);  // the refused open left nothing behind
}

int g_getattrCalls = 0;
int slowDriverGetattr(int fd, struct termios* t) {
  const int r = ::tcgetattr(fd, t);
  // The read-back after tcsetattr shows the driver kept its old rate.
  if (++g_getattrCalls == 2) cfsetospeed(t, B9600);
  return r;
}

TEST_F(SerialFaults, RateTheDriverDidNotTakeIsRefused) {
  g_getattrCalls = 0;
  sys::calls().tcgetattr = slowDriverGetattr;
  LineSettings s;
  s.baud = 921600;
  EXPECT_EQ(port.setSettings(s), EINVAL);
}

}  // namespace

// Ptys keep neither parity nor data bits, so the frame mapping is checked on
// the termios record itself.
namespace {

TEST(TermiosMapping, EveryFrameRoundTripsAndMapsToItsFlags) {
  struct Case {
    Parity parity;
    tcflag_t flags;  // of PARENB | PARODD | CMSPAR
  } cases[] = {
      {Parity::None, 0},
      {Parity::Odd, PARENB | PARODD},
      {Parity::Even, PARENB},
      {Parity::Mark, PARENB | PARODD | CMSPAR},
      {Parity::Space, PARENB | CMSPAR},
  };
  for (const Case& c : cases) {
    for (uint8_t bits : {7, 8}) {
      for (uint8_t stop : {1, 2}) {
        SCOPED_TRACE(testing::Message() << int(c.parity) << " " << int(bits) << " " << int(stop));
        LineSettings s;
        s.baud = 460800;
        s.parity = c.parity;
        s.dataBits = bits;
        s.stopBits = stop;
        s.rtsCts = stop == 2;
        struct termios t {};
        t.c_cflag = PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS | CS6;  // leftovers to be cleared
        ASSERT_TRUE(detail::applySettings(s, t));
        EXPECT_EQ(t.c_cflag & (PARENB | PARODD | CMSPAR), c.flags);
        EXPECT_EQ(t.c_cflag & CSIZE, bits == 7 ? tcflag_t{CS7} : tcflag_t{CS8});
        EXPECT_EQ((t.c_iflag & INPCK) != 0, c.parity != Parity::None);
        const LineSettings back = detail::settingsOf(t);
        EXPECT_EQ(back.baud, 460800u);
        EXPECT_EQ(back.parity, c.parity);
        EXPECT_EQ(back.dataBits, bits);
        EXPECT_EQ(back.stopBits, stop);
        EXPECT_EQ(back.rtsCts, stop == 2);
      }
    }
  }
  LineSettings bad;
  bad.parity = static_cast<Parity>(9);
  struct termios t {};
  EXPECT_FALSE(detail::applySettings(bad, t));
}

}  // namespace
