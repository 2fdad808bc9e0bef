// Serial port on termios: exclusive open, line settings, time-outs with the
// semantics of the COMMTIMEOUTS record, reads, writes, flushes.
//
// All calls return 0 or a positive errno value. A device that has gone away
// (read() returning 0, POLLHUP, EIO) is reported as ENODEV, never as silence.
// A second open of a device that is already open, from this or another process,
// fails with EBUSY ("in use"); callers map it to access denied.
//
// Threads: one thread may read while another writes, flushes or changes the
// time-outs or line settings; open() and close() must not race with other calls.
#pragma once
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "platform/system.h"

namespace plat {

enum class Parity : uint8_t { None = 0, Odd = 1, Even = 2, Mark = 3, Space = 4 };

struct LineSettings {
  uint32_t baud = 115200;    // 300 .. 921600
  uint8_t dataBits = 8;      // 7 or 8 (5 and 6 are accepted too)
  Parity parity = Parity::None;
  uint8_t stopBits = 1;      // 1 or 2
  bool rtsCts = false;       // hardware flow control
  bool xonXoff = false;      // software flow control, both directions
};

// The read/write time-out record, fields in milliseconds, as COMMTIMEOUTS:
//  - readInterval: largest gap between two bytes once the first has arrived (0: unused);
//  - total read time-out = readTotalMultiplier * bytes requested + readTotalConstant (0 and 0: unused);
//  - readInterval == kNoWait with multiplier and constant 0: return at once with what is there;
//  - readInterval == kNoWait, multiplier kNoWait, constant 1..0xFFFFFFFE: wait up to the
//    constant for the first byte, then return what is there;
//  - all unused: wait until the requested count has arrived.
// In setTimeouts(), a field holding kLeaveAsIs keeps the port's current value.
struct CommTimeouts {
  uint32_t readInterval = 0;
  uint32_t readTotalMultiplier = 0;
  uint32_t readTotalConstant = 0;
  uint32_t writeTotalMultiplier = 0;
  uint32_t writeTotalConstant = 0;
};
inline constexpr uint32_t kLeaveAsIs = 0xFFFFFFFFu;
inline constexpr uint32_t kNoWait = 0xFFFFFFFFu;   // readInterval meaning "return at once"
inline constexpr int kUseTimeouts = -1;            // read(): use the port's CommTimeouts

struct IoResult {
  size_t count = 0;  // bytes transferred, also when error != 0
  int error = 0;     // 0, ENODEV when the device is gone, or another errno value
};

class SerialPort {
 public:
  SerialPort();
  ~SerialPort();
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  // Opens a device path read/write, exclusively, without becoming its controlling terminal.
  // Puts the line in raw mode; other settings stay as the port had them.
  int open(const std::string& devicePath);
  void close();
  bool isOpen() const;
  const std::string& path() const;

  int getSettings(LineSettings& out) const;
  // Applies every field or none: a value outside the tables, or one the port
  // refuses or silently drops (a pty takes neither parity nor 7 data bits),
  // fails with EINVAL (or the driver's error) and the line keeps what it had.
  int setSettings(const LineSettings& in);

  int setTimeouts(const CommTimeouts& t);
  // Takes every field as given: the way to set readInterval to kNoWait, which
  // setTimeouts() reads as kLeaveAsIs (the two are the same value).
  int replaceTimeouts(const CommTimeouts& t);
  CommTimeouts timeouts() const;

  // Reads up to n bytes. timeoutMs == kUseTimeouts applies the port's CommTimeouts;
  // timeoutMs >= 0 instead waits at most that long in total for the first byte and
  // returns when n bytes have come or the line has been quiet for the interval
  // time-out (or, with no interval set, when the total has passed).
  IoResult read(void* buf, size_t n, int timeoutMs = kUseTimeouts);
  // Waits at most timeoutMs for the first byte, then returns what has come
  // without waiting for more (0: what is there now). For a caller that looks
  // at every piece as it arrives.
  IoResult readAny(void* buf, size_t n, int timeoutMs);
  // Writes all bytes; with a write time-out set (multiplier * n + constant, 0: none)
  // stops when it has passed, with error ETIMEDOUT and the count written.
  IoResult write(const void* buf, size_t n);

  int flushInput();
  int flushOutput();
  int drainOutput();  // waits until everything written has left
  int bytesWaiting(size_t& out) const;

#ifdef _WIN32
  intptr_t fd() const { return reinterpret_cast<intptr_t>(handle_); }  // the port's HANDLE

 private:
  void* handle_ = nullptr;  // overlapped COM port handle
  void* claim_ = nullptr;   // the port's machine-wide mutex while it is open
  mutable std::mutex settingsLock_;
#else
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
#endif
  std::string path_;
  mutable std::mutex timeoutsLock_;  // timeouts_ is read by the reading thread
  CommTimeouts timeouts_{};
};

// Waits at most timeoutMs for input on an open port, given by its fd(), or
// for wake to be signalled. No port is a negative value (null on Windows), no
// event kNoAppEvent; with neither it returns Nothing at once. A port that has
// gone drops out of the wait, which goes on for the event.
enum class InputWait { Input, Event, TimedOut, Nothing };
InputWait waitForInputOrEvent(intptr_t port, EventHandle wake, int timeoutMs);

// Rates the layer accepts (the tables of the imager's line settings).
bool isSupportedBaud(uint32_t baud);

}  // namespace plat
