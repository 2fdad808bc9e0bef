// Serial port on the Win32 communications calls: an overlapped COM port handle
// (one thread reads while another writes), DCB line settings read back and
// compared, COMMTIMEOUTS applied by the driver for each read.
#include "platform/serial.h"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <chrono>

#include "platform/error_codes.h"
#include "win32_util.h"

namespace plat {

namespace {

constexpr uint32_t kRates[] = {300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600};

// What a vanished device gives: a closed pipe to the driver (109), a device
// that is not ready (21), one that is gone (1167, 55), an aborted transfer (995).
bool isGone(DWORD e) {
  return e == ERROR_BROKEN_PIPE || e == ERROR_NOT_READY || e == ERROR_DEVICE_NOT_CONNECTED ||
         e == ERROR_DEV_NOT_EXIST || e == ERROR_OPERATION_ABORTED || e == ERROR_BAD_COMMAND;
}

// A time-out of an overlapped transfer ends it with ERROR_TIMEOUT (or
// ERROR_SEM_TIMEOUT) on some drivers and with success on others: both are time-outs.
bool isTimeout(DWORD e) { return e == ERROR_TIMEOUT || e == ERROR_SEM_TIMEOUT; }

// One overlapped transfer, waited for to its end (the driver's time-outs bound it).
struct Transfer {
  DWORD count = 0;
  DWORD error = 0;
};

// How long past a read's total time-out the transfer is cancelled. Wine now
// and then lets a read with a total time-out run on while bytes keep coming,
// until the count asked for is there (1000 bytes at one every 10 ms under
// 0,0,300: 9990 ms instead of 300); the driver on Windows has ended it by then.
constexpr DWORD kTotalGuardMs = 100;

// totalMs: the read's total time-out, INFINITE for none.
Transfer run(HANDLE h, bool reading, void* buf, DWORD n, DWORD totalMs = INFINITE) {
  Transfer t;
  OVERLAPPED ov{};
  ov.hEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (ov.hEvent == nullptr) {
    t.error = ::GetLastError();
    return t;
  }
  const BOOL ok = reading ? ::ReadFile(h, buf, n, nullptr, &ov) : ::WriteFile(h, buf, n, nullptr, &ov);
  DWORD e = ok ? 0 : ::GetLastError();
  bool cancelled = false;
  if (!ok && e == ERROR_IO_PENDING && totalMs != INFINITE) {
    // Asked again every few milliseconds rather than waited for once: the
    // transfer's own result decides, not its event alone.
    const DWORD until = ::GetTickCount() + totalMs + kTotalGuardMs;
    for (;;) {
      if (::GetOverlappedResult(h, &ov, &t.count, FALSE)) {
        e = 0;
        break;
      }
      e = ::GetLastError();
      if (e != ERROR_IO_INCOMPLETE) break;
      const DWORD now = ::GetTickCount();
      if (!cancelled && static_cast<int32_t>(until - now) <= 0) cancelled = ::CancelIoEx(h, &ov) != 0;
      ::WaitForSingleObject(ov.hEvent, cancelled ? 10 : std::min<DWORD>(until - now, 10));
    }
  } else if (ok || e == ERROR_IO_PENDING) {
    if (!::GetOverlappedResult(h, &ov, &t.count, TRUE)) e = ::GetLastError();
    else e = 0;
  }
  // Cancelled here at its time-out: a read that timed out, with what came.
  if (cancelled && e == ERROR_OPERATION_ABORTED) e = ERROR_TIMEOUT;
  t.error = e;
  ::CloseHandle(ov.hEvent);
  return t;
}

COMMTIMEOUTS toSystem(const CommTimeouts& t) {
  COMMTIMEOUTS c{};
  c.ReadIntervalTimeout = t.readInterval;
  c.ReadTotalTimeoutMultiplier = t.readTotalMultiplier;
  c.ReadTotalTimeoutConstant = t.readTotalConstant;
  c.WriteTotalTimeoutMultiplier = t.writeTotalMultiplier;
  c.WriteTotalTimeoutConstant = t.writeTotalConstant;
  return c;
}

}  // namespace

bool isSupportedBaud(uint32_t baud) { return std::find(std::begin(kRates), std::end(kRates), baud) != std::end(kRates); }

// The driver signals no input event that works everywhere (Wine aborts
// WaitCommEvent at once): the queue is looked at every 2 ms, between waits
// for the event.
InputWait waitForInputOrEvent(intptr_t port, EventHandle wake, int timeoutMs) {
  HANDLE h = reinterpret_cast<HANDLE>(port);
  bool portLive = h != nullptr && h != INVALID_HANDLE_VALUE;
  if (!portLive && wake == kNoAppEvent) return InputWait::Nothing;
  const DWORD start = ::GetTickCount();
  for (;;) {
    if (portLive) {
      DWORD errors = 0;
      COMSTAT st{};
      if (!::ClearCommError(h, &errors, &st))
        portLive = false;  // gone: the rest of the wait is for the event
      else if (st.cbInQue > 0)
        return InputWait::Input;
    }
    const DWORD spent = ::GetTickCount() - start;
    if (timeoutMs >= 0 && spent >= static_cast<DWORD>(timeoutMs)) return InputWait::TimedOut;
    DWORD slice = portLive ? 2 : INFINITE;
    if (timeoutMs >= 0) slice = std::min<DWORD>(slice, static_cast<DWORD>(timeoutMs) - spent);
    if (wake != kNoAppEvent) {
      if (::WaitForSingleObject(static_cast<HANDLE>(wake), slice) == WAIT_OBJECT_0) return InputWait::Event;
    } else {
      ::Sleep(slice);
    }
  }
}

SerialPort::SerialPort() = default;
SerialPort::~SerialPort() { close(); }

HANDLE claimPort(const std::string& name, int& error) {
  std::string m = "Global\\qmx-port-";
  // "COM7:" is the port COM7 too.
  const std::string port = !name.empty() && name.back() == ':' ? name.substr(0, name.size() - 1) : name;
  for (char c : port) m += c == '\\' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  HANDLE h = ::CreateMutexW(nullptr, FALSE, win32::widen(m).c_str());
  if (h == nullptr) {
    error = static_cast<int>(::GetLastError());
    return nullptr;
  }
  if (::GetLastError() == ERROR_ALREADY_EXISTS) {
    ::CloseHandle(h);
    error = kErrAccess;  // what Windows answers for a port in use
    return nullptr;
  }
  return h;
}

int SerialPort::open(const std::string& devicePath) {
  if (handle_ != nullptr) return kErrBusy;
  // "COM7" and "\\.\COM7" both name the device; COM10 and above need the long form.
  std::string name = devicePath;
  if (name.rfind("\\\\.\\", 0) != 0) name = "\\\\.\\" + name;
  int claimError = 0;
  HANDLE claim = claimPort(name.substr(4), claimError);
  if (claim == nullptr) return claimError;
  const std::wstring wide = win32::widen(name);
  HANDLE h = ::CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OVERLAPPED, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD e = ::GetLastError();
    ::CloseHandle(claim);
    // A port that another program holds: access denied on Windows, a lock
    // violation under Wine when a Linux program holds the line.
    if (e == ERROR_LOCK_VIOLATION || e == ERROR_SHARING_VIOLATION) return kErrAccess;
    if (e == ERROR_PATH_NOT_FOUND) return kErrNoEntry;
    return static_cast<int>(e);
  }
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!::GetCommState(h, &dcb)) {
    const DWORD e = ::GetLastError();
    ::CloseHandle(h);
    ::CloseHandle(claim);
    return e == ERROR_INVALID_FUNCTION ? static_cast<int>(ERROR_INVALID_HANDLE) : static_cast<int>(e);
  }
  // Raw bytes: no parity check replacement, no NUL stripping, no XON/XOFF
  // unless asked, no abort on errors; the rate and frame stay as they were.
  dcb.fBinary = TRUE;
  dcb.fErrorChar = FALSE;
  dcb.fNull = FALSE;
  dcb.fAbortOnError = FALSE;
  dcb.fOutX = FALSE;
  dcb.fInX = FALSE;
  ::SetCommState(h, &dcb);
  COMMTIMEOUTS none{};
  ::SetCommTimeouts(h, &none);
  ::PurgeComm(h, PURGE_RXCLEAR | PURGE_TXCLEAR);
  handle_ = h;
  claim_ = claim;
  path_ = devicePath;
  timeouts_ = {};
  return 0;
}

void SerialPort::close() {
  if (handle_ == nullptr) return;
  ::CloseHandle(static_cast<HANDLE>(handle_));
  handle_ = nullptr;
  if (claim_ != nullptr) ::CloseHandle(static_cast<HANDLE>(claim_));
  claim_ = nullptr;
  path_.clear();
}

bool SerialPort::isOpen() const { return handle_ != nullptr; }
const std::string& SerialPort::path() const { return path_; }

int SerialPort::getSettings(LineSettings& out) const {
  if (handle_ == nullptr) return kErrBadHandle;
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!::GetCommState(static_cast<HANDLE>(handle_), &dcb)) return static_cast<int>(::GetLastError());
  out.baud = dcb.BaudRate;
  out.dataBits = dcb.ByteSize;
  out.parity = dcb.Parity <= 4 ? static_cast<Parity>(dcb.Parity) : Parity::None;
  out.stopBits = dcb.StopBits == TWOSTOPBITS ? 2 : 1;
  out.rtsCts = dcb.fOutxCtsFlow && dcb.fRtsControl == RTS_CONTROL_HANDSHAKE;
  out.xonXoff = dcb.fOutX && dcb.fInX;
  return 0;
}

int SerialPort::setSettings(const LineSettings& in) {
  if (handle_ == nullptr) return kErrBadHandle;
  if (!isSupportedBaud(in.baud) || in.dataBits < 5 || in.dataBits > 8 || static_cast<int>(in.parity) > 4 ||
      (in.stopBits != 1 && in.stopBits != 2))
    return kErrInvalid;
  std::lock_guard<std::mutex> lk(settingsLock_);
  HANDLE h = static_cast<HANDLE>(handle_);
  DCB before{};
  before.DCBlength = sizeof before;
  if (!::GetCommState(h, &before)) return static_cast<int>(::GetLastError());
  DCB dcb = before;
  dcb.BaudRate = in.baud;
  dcb.ByteSize = in.dataBits;
  dcb.Parity = static_cast<BYTE>(in.parity);
  dcb.fParity = in.parity != Parity::None;
  dcb.StopBits = in.stopBits == 2 ? TWOSTOPBITS : ONESTOPBIT;
  dcb.fOutxCtsFlow = in.rtsCts;
  dcb.fRtsControl = in.rtsCts ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_ENABLE;
  dcb.fOutxDsrFlow = FALSE;
  dcb.fDtrControl = DTR_CONTROL_ENABLE;
  dcb.fOutX = in.xonXoff;
  dcb.fInX = in.xonXoff;
  if (!::SetCommState(h, &dcb)) {
    const DWORD e = ::GetLastError();
    ::SetCommState(h, &before);
    return e == ERROR_INVALID_PARAMETER ? kErrInvalid : static_cast<int>(e);
  }
  // A driver may take a setting and drop it (Wine on a pty keeps no parity):
  // what does not read back fails the call, and the line gets back what it had.
  LineSettings now;
  if (getSettings(now) != 0 || now.baud != in.baud || now.dataBits != in.dataBits || now.parity != in.parity ||
      now.stopBits != in.stopBits || now.rtsCts != in.rtsCts || now.xonXoff != in.xonXoff) {
    ::SetCommState(h, &before);
    return kErrInvalid;
  }
  return 0;
}

int SerialPort::setTimeouts(const CommTimeouts& t) {
  std::lock_guard<std::mutex> lk(timeoutsLock_);
  auto merge = [](uint32_t in, uint32_t& field) {
    if (in != kLeaveAsIs) field = in;
  };
  merge(t.readInterval, timeouts_.readInterval);
  merge(t.readTotalMultiplier, timeouts_.readTotalMultiplier);
  merge(t.readTotalConstant, timeouts_.readTotalConstant);
  merge(t.writeTotalMultiplier, timeouts_.writeTotalMultiplier);
  merge(t.writeTotalConstant, timeouts_.writeTotalConstant);
  return handle_ == nullptr ? kErrBadHandle : 0;
}

int SerialPort::replaceTimeouts(const CommTimeouts& t) {
  std::lock_guard<std::mutex> lk(timeoutsLock_);
  timeouts_ = t;
  return handle_ == nullptr ? kErrBadHandle : 0;
}

CommTimeouts SerialPort::timeouts() const {
  std::lock_guard<std::mutex> lk(timeoutsLock_);
  return timeouts_;
}

namespace {

// One read under the time-outs t, in the terms every driver keeps.
IoResult readWith(HANDLE h, std::mutex& settingsLock, void* buf, size_t n, CommTimeouts t) {
  IoResult res;
  // "Wait up to the constant for the first byte, then return what is there":
  // Wine waits for the whole constant instead, so ask every driver for the
  // same thing in terms all of them keep: the constant, then a 1 ms gap.
  if (t.readInterval == kNoWait && t.readTotalMultiplier == kNoWait && t.readTotalConstant != 0 &&
      t.readTotalConstant != kNoWait) {
    t.readInterval = 1;
    t.readTotalMultiplier = 0;
  }
  // A byte count beyond a DWORD's range cannot be asked in one read; nor would
  // a line deliver it.
  DWORD want = static_cast<DWORD>(std::min<size_t>(n, 0x7FFFFFFF));
  // "Return at once with what is there": Wine leaves such an overlapped read
  // pending on an empty line until a byte comes, so only what the driver holds
  // is asked for, and nothing when it holds nothing.
  if (t.readInterval == kNoWait && t.readTotalMultiplier == 0 && t.readTotalConstant == 0) {
    DWORD errors = 0;
    COMSTAT st{};
    if (!::ClearCommError(h, &errors, &st)) {
      const DWORD e = ::GetLastError();
      res.error = isGone(e) ? kErrNoDevice : static_cast<int>(e);
      return res;
    }
    if (st.cbInQue == 0) return res;
    want = std::min<DWORD>(want, st.cbInQue);
  }
  {
    std::lock_guard<std::mutex> lk(settingsLock);
    COMMTIMEOUTS c = toSystem(t);
    if (!::SetCommTimeouts(h, &c)) {
      res.error = static_cast<int>(::GetLastError());
      return res;
    }
  }
  // The total time-out of this read as Windows counts it, kept to by the transfer as well.
  DWORD totalMs = INFINITE;
  if (t.readTotalMultiplier != 0 || t.readTotalConstant != 0) {
    const uint64_t total = uint64_t{t.readTotalMultiplier} * want + t.readTotalConstant;
    if (t.readTotalMultiplier != kNoWait && total < INFINITE - kTotalGuardMs) totalMs = static_cast<DWORD>(total);
  }
  const Transfer tr = run(h, true, buf, want, totalMs);
  res.count = tr.count;
  if (tr.error == 0 || isTimeout(tr.error)) return res;
  res.error = isGone(tr.error) ? kErrNoDevice : static_cast<int>(tr.error);
  return res;
}


}  // namespace

IoResult SerialPort::read(void* buf, size_t n, int timeoutMs) {
  IoResult res;
  if (handle_ == nullptr) {
    res.error = kErrBadHandle;
    return res;
  }
  if (n == 0) return res;
  CommTimeouts t = timeouts();
  if (timeoutMs >= 0) {
    if (timeoutMs == 0) {
      t.readInterval = kNoWait;
      t.readTotalMultiplier = 0;
      t.readTotalConstant = 0;
    } else {
      if (t.readInterval == kNoWait) t.readInterval = 0;
      t.readTotalMultiplier = 0;
      t.readTotalConstant = static_cast<uint32_t>(timeoutMs);
    }
  }
  return readWith(static_cast<HANDLE>(handle_), settingsLock_, buf, n, t);
}

IoResult SerialPort::readAny(void* buf, size_t n, int timeoutMs) {
  IoResult res;
  if (handle_ == nullptr) {
    res.error = kErrBadHandle;
    return res;
  }
  if (n == 0) return res;
  CommTimeouts t = timeouts();
  t.readInterval = kNoWait;
  if (timeoutMs <= 0) {
    t.readTotalMultiplier = 0;
    t.readTotalConstant = 0;
  } else {
    // "The first byte within the constant, then what is there".
    t.readTotalMultiplier = kNoWait;
    t.readTotalConstant = static_cast<uint32_t>(timeoutMs);
  }
  return readWith(static_cast<HANDLE>(handle_), settingsLock_, buf, n, t);
}

IoResult SerialPort::write(const void* buf, size_t n) {
  IoResult res;
  if (handle_ == nullptr) {
    res.error = kErrBadHandle;
    return res;
  }
  HANDLE h = static_cast<HANDLE>(handle_);
  auto* p = static_cast<const unsigned char*>(buf);
  while (res.count < n) {
    const DWORD piece = static_cast<DWORD>(std::min<size_t>(n - res.count, 1u << 20));
    const Transfer tr = run(h, false, const_cast<unsigned char*>(p + res.count), piece);
    res.count += tr.count;
    if (tr.error != 0) {
      res.error = isTimeout(tr.error) ? kErrTimedOut : isGone(tr.error) ? kErrNoDevice : static_cast<int>(tr.error);
      return res;
    }
    if (tr.count < piece) {
      // A write time-out passed (the driver ends the write short without an error).
      res.error = kErrTimedOut;
      return res;
    }
  }
  return res;
}

int SerialPort::flushInput() {
  if (handle_ == nullptr) return kErrBadHandle;
  return ::PurgeComm(static_cast<HANDLE>(handle_), PURGE_RXCLEAR | PURGE_RXABORT) ? 0 : static_cast<int>(::GetLastError());
}

int SerialPort::flushOutput() {
  if (handle_ == nullptr) return kErrBadHandle;
  return ::PurgeComm(static_cast<HANDLE>(handle_), PURGE_TXCLEAR | PURGE_TXABORT) ? 0 : static_cast<int>(::GetLastError());
}

int SerialPort::drainOutput() {
  if (handle_ == nullptr) return kErrBadHandle;
  if (::FlushFileBuffers(static_cast<HANDLE>(handle_))) return 0;
  const DWORD e = ::GetLastError();
  return isGone(e) ? kErrNoDevice : static_cast<int>(e);
}

int SerialPort::bytesWaiting(size_t& out) const {
  out = 0;
  if (handle_ == nullptr) return kErrBadHandle;
  DWORD errors = 0;
  COMSTAT st{};
  if (!::ClearCommError(static_cast<HANDLE>(handle_), &errors, &st)) {
    const DWORD e = ::GetLastError();
    return isGone(e) ? kErrNoDevice : static_cast<int>(e);
  }
  out = st.cbInQue;
  return 0;
}

}  // namespace plat
