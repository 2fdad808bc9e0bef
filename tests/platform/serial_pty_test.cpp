// The serial port on a real pseudo-terminal: line settings, time-outs,
// exclusive open, a vanished device.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pthread.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <fstream>
#include <thread>

#include "platform/pty.h"
#include "platform/serial.h"
#include "support/pty_pair.h"
#include "support/scripted_peer.h"

namespace {

using namespace plat;
using qmxtest::PtyTest;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

long msSince(Clock::time_point t) {
  return static_cast<long>(std::chrono::duration_cast<milliseconds>(Clock::now() - t).count());
}

// Slack for the scheduler on a loaded machine; the time-outs themselves are
// short so that the suite stays fast.
constexpr long kSlackMs = 150;

class SerialPty : public PtyTest {};

TEST_F(SerialPty, LineSettingsRoundTripForEveryRate) {
  const uint32_t rates[] = {300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600};
  for (uint32_t baud : rates) {
    for (uint8_t stop : {1, 2}) {
      for (bool rtsCts : {false, true}) {
        SCOPED_TRACE(testing::Message() << baud << " stop " << int(stop) << " rtscts " << rtsCts);
        LineSettings s;
        s.baud = baud;
        s.stopBits = stop;
        s.rtsCts = rtsCts;
        ASSERT_EQ(host.setSettings(s), 0);
        LineSettings back;
        ASSERT_EQ(host.getSettings(back), 0);
        EXPECT_EQ(back.baud, baud);
        EXPECT_EQ(back.stopBits, stop);
        EXPECT_EQ(back.rtsCts, rtsCts);
        EXPECT_EQ(back.dataBits, 8);
        EXPECT_EQ(back.parity, Parity::None);
        // The device side sees what the host applied.
        LineSettings seen;
        ASSERT_EQ(pty.master().slaveSettings(seen), 0);
        EXPECT_EQ(seen.baud, baud);
        EXPECT_EQ(seen.stopBits, stop);
      }
    }
  }
}

TEST_F(SerialPty, RefusesRatesAndFramesOutsideTheTables) {
  LineSettings before;
  ASSERT_EQ(host.getSettings(before), 0);
  for (uint32_t baud : {0u, 110u, 250000u, 1000000u}) {
    LineSettings s;
    s.baud = baud;
    EXPECT_EQ(host.setSettings(s), EINVAL) << baud;
    EXPECT_FALSE(isSupportedBaud(baud));
  }
  LineSettings s;
  s.dataBits = 9;
  EXPECT_EQ(host.setSettings(s), EINVAL);
  s = {};
  s.stopBits = 3;
  EXPECT_EQ(host.setSettings(s), EINVAL);
  LineSettings after;
  ASSERT_EQ(host.getSettings(after), 0);
  EXPECT_EQ(after.baud, before.baud);
}

// A pty refuses parity and 7 data bits: alone the kernel fails the change,
// together with a new rate it takes the rate and keeps 8N. Either way the
// caller gets an error and the line keeps the settings it had.
TEST_F(SerialPty, FramesThePtyRefusesAreErrorsAndChangeNothing) {
  LineSettings start;
  start.baud = 38400;
  start.stopBits = 2;
  ASSERT_EQ(host.setSettings(start), 0);
  struct Case {
    const char* what;
    uint32_t baud;
    uint8_t dataBits;
    Parity parity;
  } cases[] = {
      {"8E1", 38400, 8, Parity::Even},           {"8O1 at another rate", 115200, 8, Parity::Odd},
      {"8M1", 38400, 8, Parity::Mark},           {"8S1 at another rate", 9600, 8, Parity::Space},
      {"7N1", 38400, 7, Parity::None},           {"7E1 at another rate", 115200, 7, Parity::Even},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LineSettings s = start;
    s.baud = c.baud;
    s.dataBits = c.dataBits;
    s.parity = c.parity;
    EXPECT_EQ(host.setSettings(s), EINVAL);
    LineSettings back;
    ASSERT_EQ(host.getSettings(back), 0);
    EXPECT_EQ(back.baud, 38400u);
    EXPECT_EQ(back.dataBits, 8);
    EXPECT_EQ(back.parity, Parity::None);
    EXPECT_EQ(back.stopBits, 2);
    LineSettings seen;
    ASSERT_EQ(pty.master().slaveSettings(seen), 0);
    EXPECT_EQ(seen.baud, 38400u);
  }
}

TEST_F(SerialPty, WriteReachesTheDeviceAndReadReturnsAtOnceWhenAllHaveCome) {
  ASSERT_EQ(host.write("REVINF.", 7).error, 0);
  char buf[16] = {};
  IoResult r = pty.master().read(buf, sizeof buf, 1000);
  ASSERT_EQ(r.error, 0);
  EXPECT_EQ(std::string(buf, r.count), "REVINF.");

  // Total time-out long, but all requested bytes are there: no wait.
  ASSERT_EQ(host.setTimeouts({0, 0, 5000, 0, 0}), 0);
  ASSERT_EQ(pty.master().write("1234", 4).error, 0);
  const auto t0 = Clock::now();
  r = host.read(buf, 4);
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(std::string(buf, r.count), "1234");
  EXPECT_LT(msSince(t0), 1000);
}

// The device sends bytes with gaps shorter than the interval: the read takes
// them all and ends one interval after the last.
TEST_F(SerialPty, IntervalTimeOutReturnsWhatArrivedAndEndsSoonAfterTheLastByte) {
  constexpr uint32_t kInterval = 80;
  for (int perCall : {kUseTimeouts, 5000}) {
    SCOPED_TRACE(perCall);
    ASSERT_EQ(host.setTimeouts({kInterval, 0, 0, 0, 0}), 0);
    Clock::time_point lastSent;
    std::thread device([&] {
      for (char c : std::string("IMGCTR240")) {
        pty.master().write(&c, 1);
        lastSent = Clock::now();
        std::this_thread::sleep_for(milliseconds(15));
      }
    });
    char buf[64];
    const IoResult r = host.read(buf, sizeof buf, perCall);
    const auto returned = Clock::now();
    device.join();
    EXPECT_EQ(r.error, 0);
    EXPECT_EQ(std::string(buf, r.count), "IMGCTR240");
    const long after = static_cast<long>(std::chrono::duration_cast<milliseconds>(returned - lastSent).count());
    EXPECT_GE(after, static_cast<long>(kInterval) - 5);
    EXPECT_LE(after, static_cast<long>(kInterval) + kSlackMs);
  }
}

TEST_F(SerialPty, TotalTimeOutOnSilence) {
  // 10 ms per byte requested plus 40: 8 bytes give 120 ms.
  ASSERT_EQ(host.setTimeouts({0, 10, 40, 0, 0}), 0);
  char buf[8];
  auto t0 = Clock::now();
  IoResult r = host.read(buf, sizeof buf);
  long took = msSince(t0);
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(r.count, 0u);
  EXPECT_GE(took, 118);
  EXPECT_LE(took, 120 + kSlackMs);

  // The per-call time-out stands in for the record's.
  t0 = Clock::now();
  r = host.read(buf, sizeof buf, 60);
  took = msSince(t0);
  EXPECT_EQ(r.count, 0u);
  EXPECT_EQ(r.error, 0);
  EXPECT_GE(took, 58);
  EXPECT_LE(took, 60 + kSlackMs);
}

TEST_F(SerialPty, TotalTimeOutReturnsThePartThatCame) {
  ASSERT_EQ(host.setTimeouts({0, 0, 150, 0, 0}), 0);
  ASSERT_EQ(pty.master().write("AB", 2).error, 0);
  char buf[8];
  const auto t0 = Clock::now();
  const IoResult r = host.read(buf, sizeof buf);
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(std::string(buf, r.count), "AB");
  EXPECT_GE(msSince(t0), 148);
}

// The time-out arithmetic, row by row: what the device sends when, and when
// the read must end. maxMs is the row's nominal end; the scheduler's slack is
// added. A trickle goes on sending a byte every 10 ms until the read ends.
TEST_F(SerialPty, ReadTimeOutRows) {
  struct Row {
    const char* what;
    CommTimeouts timeouts;
    int perCall;
    std::string before;    // there when the read starts
    int firstAfterMs;      // -1: nothing more; else one byte 'x' after that long
    bool trickle;          // then a byte every 10 ms
    long minMs, maxMs;
    size_t minCount, maxCount;
  } rows[] = {
      // A per-call time-out of 0 returns at once with what is there, whatever the port's time-outs say.
      {"per call 0, silent", {0, 0, 1000, 0, 0}, 0, "", -1, false, 0, 0, 0, 0},
      {"per call 0, bytes waiting", {50, 0, 1000, 0, 0}, 0, "ab", -1, false, 0, 0, 2, 2},
      // {no wait, 0, C} is no "return at once": it waits C for all the bytes.
      {"no wait, 0, C: silent", {kNoWait, 0, 200, 0, 0}, kUseTimeouts, "", -1, false, 198, 200, 0, 0},
      {"no wait, 0, C: one byte early", {kNoWait, 0, 200, 0, 0}, kUseTimeouts, "", 20, false, 198, 200, 1, 1},
      // The interval counts only once a byte has come.
      {"interval waits for the first byte", {60, 0, 0, 0, 0}, kUseTimeouts, "", 250, false, 248, 250 + 60, 1, 1},
      {"interval and per call wait for the first byte", {60, 0, 0, 0, 0}, 1000, "", 250, false, 248, 250 + 60, 1, 1},
      // The total counts from the start of the call: a trickle does not stretch it.
      {"total from the start under a trickle", {0, 0, 150, 0, 0}, kUseTimeouts, "", 0, true, 148, 150, 1, 63},
      {"total with interval under a trickle", {50, 0, 150, 0, 0}, kUseTimeouts, "", 0, true, 148, 150, 1, 63},
      {"per call total under a trickle", {50, 0, 0, 0, 0}, 150, "", 0, true, 148, 150, 1, 63},
      {"multiplier counts the bytes asked for", {0, 2, 22, 0, 0}, kUseTimeouts, "", -1, false, 148, 150, 0, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    ASSERT_EQ(host.replaceTimeouts(r.timeouts), 0);
    if (!r.before.empty()) {
      ASSERT_EQ(pty.master().write(r.before.data(), r.before.size()).error, 0);
      size_t waiting = 0;
      for (int i = 0; i < 2000 && waiting < r.before.size(); ++i) {
        ASSERT_EQ(host.bytesWaiting(waiting), 0);
        if (waiting < r.before.size()) std::this_thread::sleep_for(milliseconds(1));
      }
      ASSERT_EQ(waiting, r.before.size());
    }
    std::atomic<bool> readDone{false};
    const auto t0 = Clock::now();
    std::thread device([&] {
      if (r.firstAfterMs < 0) return;
      std::this_thread::sleep_until(t0 + milliseconds(r.firstAfterMs));
      do {
        if (readDone) break;
        pty.master().write("x", 1);
        std::this_thread::sleep_for(milliseconds(10));
      } while (r.trickle && msSince(t0) < 5000);
    });
    char buf[64];
    const IoResult got = host.read(buf, sizeof buf, r.perCall);
    const long took = msSince(t0);
    readDone = true;
    device.join();
    EXPECT_EQ(got.error, 0);
    EXPECT_GE(got.count, r.minCount);
    EXPECT_LE(got.count, r.maxCount);
    if (r.minMs > 0) {
      EXPECT_GE(took, r.minMs);
    }
    EXPECT_LE(took, r.maxMs + kSlackMs);
    host.flushInput();
  }
}

TEST_F(SerialPty, NoWaitReturnsAtOnceWithWhatIsThere) {
  ASSERT_EQ(host.replaceTimeouts({kNoWait, 0, 0, 0, 0}), 0);
  char buf[8];
  auto t0 = Clock::now();
  IoResult r = host.read(buf, sizeof buf);
  EXPECT_EQ(r.count, 0u);
  EXPECT_EQ(r.error, 0);
  EXPECT_LT(msSince(t0), 50);

  ASSERT_EQ(pty.master().write("xyz", 3).error, 0);
  size_t waiting = 0;
  for (int i = 0; i < 200 && waiting < 3; ++i) {
    ASSERT_EQ(host.bytesWaiting(waiting), 0);
    if (waiting < 3) std::this_thread::sleep_for(milliseconds(1));
  }
  ASSERT_EQ(waiting, 3u);
  r = host.read(buf, sizeof buf);
  EXPECT_EQ(std::string(buf, r.count), "xyz");
}

TEST_F(SerialPty, FirstByteWaitReturnsAsSoonAsAnythingCame) {
  // Interval and multiplier all ones, constant set: wait for the first byte only.
  ASSERT_EQ(host.replaceTimeouts({kNoWait, kNoWait, 2000, 0, 0}), 0);
  std::thread device([&] {
    std::this_thread::sleep_for(milliseconds(20));
    pty.master().write("Q", 1);
  });
  char buf[8];
  const auto t0 = Clock::now();
  const IoResult r = host.read(buf, sizeof buf);
  device.join();
  EXPECT_EQ(std::string(buf, r.count), "Q");
  EXPECT_LT(msSince(t0), 1000);
}

TEST_F(SerialPty, LeaveAsIsKeepsTheCurrentValue) {
  ASSERT_EQ(host.setTimeouts({20, 1, 2, 3, 4}), 0);
  ASSERT_EQ(host.setTimeouts({kLeaveAsIs, 7, kLeaveAsIs, kLeaveAsIs, 9}), 0);
  CommTimeouts t = host.timeouts();
  EXPECT_EQ(t.readInterval, 20u);
  EXPECT_EQ(t.readTotalMultiplier, 7u);
  EXPECT_EQ(t.readTotalConstant, 2u);
  EXPECT_EQ(t.writeTotalMultiplier, 3u);
  EXPECT_EQ(t.writeTotalConstant, 9u);
  ASSERT_EQ(host.replaceTimeouts({kNoWait, 0, 0, 0, 0}), 0);
  t = host.timeouts();
  EXPECT_EQ(t.readInterval, kNoWait);
  EXPECT_EQ(t.writeTotalConstant, 0u);
}

TEST_F(SerialPty, VanishedDeviceIsReportedAsGoneNotSilence) {
  // No time-outs at all: the read would wait for ever for its 16 bytes.
  ASSERT_EQ(host.setTimeouts({0, 0, 0, 0, 0}), 0);
  std::thread device([&] {
    pty.master().write("ab", 2);
    std::this_thread::sleep_for(milliseconds(20));
    pty.hangUp();
  });
  char buf[16];
  const IoResult r = host.read(buf, sizeof buf);
  device.join();
  EXPECT_EQ(r.error, ENODEV);
  EXPECT_EQ(std::string(buf, r.count), "ab");

  const IoResult again = host.read(buf, sizeof buf, 50);
  EXPECT_EQ(again.error, ENODEV);
  EXPECT_EQ(again.count, 0u);
  EXPECT_NE(host.write("x", 1).error, 0);
}

// Signals at the reading thread every millisecond for up to two seconds, each
// cutting its current wait short (the handler is installed without SA_RESTART
// and stays installed, so that a late one does nothing).
class SignalStorm {
 public:
  explicit SignalStorm(pthread_t target) {
    struct sigaction sa {};
    sa.sa_handler = [](int) {};
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGUSR1, &sa, nullptr);
    thread_ = std::thread([this, target] {
      for (int i = 0; i < 2000 && !stop_; ++i) {
        ::pthread_kill(target, SIGUSR1);
        std::this_thread::sleep_for(milliseconds(1));
      }
    });
  }
  ~SignalStorm() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST_F(SerialPty, SignalsDoNotStretchAReadPastItsTimeOut) {
  ASSERT_EQ(host.setTimeouts({0, 0, 60, 0, 0}), 0);
  SignalStorm storm(::pthread_self());
  char buf[8];
  auto t0 = Clock::now();
  IoResult r = host.read(buf, sizeof buf);
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(r.count, 0u);
  EXPECT_LE(msSince(t0), 60 + kSlackMs);

  // The device side likewise.
  t0 = Clock::now();
  r = pty.master().read(buf, sizeof buf, 60);
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(r.count, 0u);
  EXPECT_LE(msSince(t0), 60 + kSlackMs);
}

TEST_F(SerialPty, SecondOpenIsRefusedAsInUse) {
  SerialPort second;
  EXPECT_EQ(second.open(pty.slavePath()), EBUSY);
  EXPECT_FALSE(second.isOpen());

  // From another process as well (the tests run as root, where TIOCEXCL alone lets it in).
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    SerialPort other;
    ::_exit(other.open(pty.slavePath()));
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), EBUSY);

  // Once closed, the next opener gets in.
  host.close();
  EXPECT_EQ(second.open(pty.slavePath()), 0);
}

// The exclusive flag itself, seen through a descriptor of the test's own (which
// also keeps the slave open, so that the flag would outlive a close that left
// it set), and from a child that is not root, whom only the flag keeps out.
TEST_F(SerialPty, ExclusiveFlagIsSetOnOpenAndClearedOnClose) {
  const int probe = ::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(probe, 0) << "root may open an exclusive line";
  auto flag = [&] {
    int on = -1;
    EXPECT_EQ(::ioctl(probe, TIOCGEXCL, &on), 0);
    return on;
  };
  EXPECT_EQ(flag(), 1);
  const struct passwd* nobody = ::getpwnam("nobody");
  auto openAsNobody = [&]() -> int {
    const pid_t child = ::fork();
    if (child == 0) {
      if (::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0) ::_exit(100);
      SerialPort other;
      ::_exit(other.open(pty.slavePath()));
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
  };
  const bool asNobody = ::geteuid() == 0 && nobody != nullptr && ::chmod(pty.slavePath().c_str(), 0666) == 0;
  if (asNobody) {
    EXPECT_EQ(openAsNobody(), EBUSY);
  }
  host.close();
  EXPECT_EQ(flag(), 0);
  if (asNobody) {
    EXPECT_EQ(openAsNobody(), 0);
  }
  ASSERT_EQ(host.open(pty.slavePath()), 0);
  EXPECT_EQ(flag(), 1);
  ::close(probe);
}

TEST(SerialOpen, ReportsTheSystemsErrors) {
  SerialPort p;
  EXPECT_EQ(p.open("/dev/qmx-no-such-port"), ENOENT);
  char file[] = "/tmp/qmx-serial-XXXXXX";
  const int fd = ::mkstemp(file);
  ASSERT_GE(fd, 0);
  ::close(fd);
  EXPECT_EQ(p.open(file), ENOTTY);
  ::unlink(file);
  char buf[1];
  EXPECT_EQ(p.read(buf, 1).error, EBADF);
  EXPECT_EQ(p.write(buf, 1).error, EBADF);
  LineSettings s;
  EXPECT_EQ(p.getSettings(s), EBADF);
}

TEST_F(SerialPty, FlushInputDropsWhatWaits) {
  ASSERT_EQ(pty.master().write("stale", 5).error, 0);
  size_t waiting = 0;
  for (int i = 0; i < 200 && waiting < 5; ++i) {
    host.bytesWaiting(waiting);
    if (waiting < 5) std::this_thread::sleep_for(milliseconds(1));
  }
  ASSERT_EQ(waiting, 5u);
  ASSERT_EQ(host.flushInput(), 0);
  ASSERT_EQ(host.bytesWaiting(waiting), 0);
  EXPECT_EQ(waiting, 0u);

  // Flushing the output keeps what came in.
  ASSERT_EQ(pty.master().write("keep", 4).error, 0);
  for (int i = 0; i < 200 && waiting < 4; ++i) {
    host.bytesWaiting(waiting);
    if (waiting < 4) std::this_thread::sleep_for(milliseconds(1));
  }
  ASSERT_EQ(waiting, 4u);
  EXPECT_EQ(host.flushOutput(), 0);
  char buf[8];
  const IoResult r = host.read(buf, sizeof buf, 0);
  EXPECT_EQ(std::string(buf, r.count), "keep");
}

// The master holds the slave until the host talks, so a device that starts
// first does not see the line as gone; after the host's last close it does.
TEST(PtyMaster, SeesTheHostGoOnlyAfterItCame) {
  qmxtest::PtyPair pty;
  ASSERT_TRUE(pty.ok()) << pty.error();
  char buf[8];
  IoResult r = pty.master().read(buf, sizeof buf, 20);
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(r.count, 0u);
  {
    SerialPort host;
    ASSERT_EQ(host.open(pty.slavePath()), 0);
    ASSERT_EQ(host.write("hi", 2).error, 0);
    r = pty.master().read(buf, sizeof buf, 1000);
    EXPECT_EQ(std::string(buf, r.count), "hi");
  }
  r = pty.master().read(buf, sizeof buf, 1000);
  EXPECT_EQ(r.error, ENODEV);
  // Waiting for the next host.
  ASSERT_EQ(pty.master().holdSlave(), 0);
  r = pty.master().read(buf, sizeof buf, 20);
  EXPECT_EQ(r.error, 0);
  SerialPort next;
  EXPECT_EQ(next.open(pty.slavePath()), 0);
}

}  // namespace
