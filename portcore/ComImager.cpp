// CComImager: the component's port operations on the platform serial layer.
// docs/wire-protocol.md states the wire choices made here (framing of bare
// text, the notices DataPending reports, and when each error code is set).
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "image_transfer.h"
#include "pending.h"
#include "port_state.h"
#include "platform/port_list.h"
#include "platform/serial.h"
#include "platform/system.h"
#include "qmxImager.h"
#include "platform/error_codes.h"
#include "transport/reply_rule.h"
#include "wire_trace.h"

namespace portcore {

namespace {
constexpr unsigned char kSyn = 0x16;
constexpr unsigned char kCr = 0x0D;
constexpr uint32_t kDefaultIoTimeOutMs = 500;
constexpr uint32_t kDefaultGapMs = 20;      // a quiet line for this long ends a read
constexpr uint32_t kSliceMs = 50;           // longest wait between two looks at the cancel flag
constexpr uint32_t kWriteTimeoutMs = 2000;  // a write that has not left by then fails
constexpr uint32_t kQuietReadMs = 100;      // one read of a reply that keeps coming
constexpr uint32_t kQuietReads = 10;        // quiet reads in a row that end an exchange's own reads
constexpr uint32_t kQuietEndMs = kQuietReadMs * kQuietReads;  // the silence an exchange's bound allows
constexpr size_t kMaxFrame = 16384 + 8;
constexpr const char* kClassVersion = "PortCore 1.0";
}  // namespace

}  // namespace portcore

using namespace portcore;

CComImager::CComImager() : m_pPort(new PortState) {
  m_dwIoTimeOut = kDefaultIoTimeOutMs;
  m_dwWakeupCharTimeout = 50;
}

CComImager::~CComImager() {
  CloseDriver();
  delete m_pPort;
}

CComImager::CComImager(const CComImager& o)
    : CImager(o), HCOMM(o), HTRANSFER_STATUS(o), HCOMMAND_HANDLER(o), m_pPort(new PortState) {
  CopyOwnMembers(o);
  m_hDriver = kInvalidHandle;  // the port stays with the original
}

CComImager& CComImager::operator=(const CComImager& o) {
  if (this == &o) return *this;
  const intptr_t driver = m_hDriver;  // keep our own port, open or not
  CImager::operator=(o);
  HCOMM::operator=(o);
  HTRANSFER_STATUS::operator=(o);
  HCOMMAND_HANDLER::operator=(o);
  CopyOwnMembers(o);
  m_hDriver = driver;
  return *this;
}

void CComImager::CopyOwnMembers(const CComImager& o) {
  m_dwDeviceNum = o.m_dwDeviceNum;
  std::memcpy(m_block, o.m_block, sizeof m_block);
  m_bCtrlLineActiveLow = o.m_bCtrlLineActiveLow;
  m_bSendWakeupChar = o.m_bSendWakeupChar;
  m_bHwFlowControl = o.m_bHwFlowControl;
  m_dwWakeupCharTimeout = o.m_dwWakeupCharTimeout;
  m_bXmodemWaitForSecondAck = o.m_bXmodemWaitForSecondAck;
  m_bXmodemCompressImage = o.m_bXmodemCompressImage;
  m_bDebugSleep = o.m_bDebugSleep;
  m_bFlushImageDebugData = o.m_bFlushImageDebugData;
  m_dwStartTime = o.m_dwStartTime;
  m_bInputDebugOutput = o.m_bInputDebugOutput;
  m_bSuspended = o.m_bSuspended;
}

void CComImager::AdaptGap(uint32_t baud) {
  if (baud != 0) m_pPort->baud = baud;
  if (m_pPort->gapConfigured || baud == 0) return;
  // Three characters of 11 bits: a pause shorter than that is not the end.
  const uint32_t threeChars = (3u * 11u * 1000u + baud - 1) / baud;
  m_pPort->gapMs = std::max(kDefaultGapMs, threeChars);
}

bool CComImager::Fail(uint32_t error) {
  m_dwLastError = error;
  return false;
}

bool CComImager::EnsureOpen() {
  if (m_pPort->port.isOpen()) return true;
  return Fail(kErrorNotOpen);
}

namespace {

uint32_t errorOfIo(int err) {
  if (err == 0) return kErrorNone;
  return err == plat::kErrNoDevice ? kErrorDeviceGone : kErrorWriteFailed;
}

plat::LineSettings settingsOf(const _tagRS232_PORT_CONFIG& c, bool hwFlow) {
  plat::LineSettings s;
  s.baud = c.dwBaudRate;
  s.dataBits = static_cast<uint8_t>(c.dwDataBits);
  s.parity = c.dwParity <= 4 ? static_cast<plat::Parity>(c.dwParity) : plat::Parity::None;
  s.stopBits = c.dwStopBits == 0 ? 1 : 2;
  s.rtsCts = hwFlow || c.dwHandshake == 2;
  s.xonXoff = c.dwHandshake == 3;
  return s;
}

// The SDK's completion rule, on the bytes as the component holds them: it
// decides once the line has gone quiet.
bool MenuReplyComplete(const unsigned char* buf, size_t n) {
  return qmx::ReplyComplete(reinterpret_cast<const char*>(buf), static_cast<uint32_t>(n));
}

// What ends a read at once, without waiting for the line to go quiet: the
// part of the rule that no piece of a longer reply can show, a status byte
// and the terminator. A piece may end inside a value that holds '.', or
// between a status byte and the separator after it.
bool MenuReplyEnded(const unsigned char* buf, size_t n) {
  if (n < 2 || (buf[n - 1] != '.' && buf[n - 1] != '!')) return false;
  const unsigned char status = buf[n - 2];
  return status == 0x06 || status == 0x15 || status == 0x05;
}

// Reads what the line delivers within timeoutMs: returns when the buffer is
// full, when the line has been quiet for gapMs after data, at the time-out, or
// when cancelled. Errors other than silence come back in err. complete, when
// given, ends the read as soon as what arrived is whole: it is asked after
// every piece the line brings, so a whole reply costs no wait of its own.
size_t readSome(PortState& p, unsigned char* buf, size_t cap, uint32_t timeoutMs, int& err,
                bool& cancelled, bool (*complete)(const unsigned char*, size_t) = nullptr) {
  err = 0;
  cancelled = false;
  size_t total = 0;
  if (cap == 0) return 0;
  if (!p.ahead.empty()) {
    total = std::min(cap, p.ahead.size());
    std::memcpy(buf, p.ahead.data(), total);
    p.ahead.erase(p.ahead.begin(), p.ahead.begin() + static_cast<std::ptrdiff_t>(total));
    if (total == cap) return total;
  }
  if (timeoutMs == 0) {
    // No time at all: take what is there now.
    plat::IoResult r = p.port.read(buf + total, cap - total, 0);
    portcore::TraceReceived(buf + total, r.count);
    err = r.error;
    return total + r.count;
  }
  const uint32_t start = plat::tickCount();
  uint32_t lastData = start;
  for (;;) {
    const uint32_t now = plat::tickCount();
    const uint32_t spent = now - start;
    // Whole milliseconds: a read in slices waits one more, so that it never
    // ends before its time-out.
    if (spent >= timeoutMs + (complete ? 1u : 0u)) break;
    uint32_t wait = std::min(timeoutMs + (complete ? 1u : 0u) - spent, kSliceMs);
    if (total > 0) {
      const uint32_t quiet = now - lastData;
      if (quiet >= p.gapMs) break;
      wait = std::min(wait, p.gapMs - quiet);
    }
    if (wait == 0) wait = 1;
    // A read that can end early takes each piece as it comes; one that
    // cannot lets the system read wait out the gap.
    plat::IoResult r = complete ? p.port.readAny(buf + total, cap - total, static_cast<int>(wait))
                                : p.port.read(buf + total, cap - total, static_cast<int>(wait));
    portcore::TraceReceived(buf + total, r.count);
    total += r.count;
    if (r.count > 0) lastData = plat::tickCount();
    if (r.error != 0) {
      err = r.error;
      break;
    }
    if (total == cap) break;
    if (r.count > 0 && complete && complete(buf, total)) break;
    if (p.cancel.load()) {
      cancelled = true;
      break;
    }
  }
  return total;
}

}  // namespace

int CComImager::OpenDriver(char* record) {
  if (!record || !plat::isReadable(record)) return Fail(kErrorBadArgument);
  PortOpenRecord r;
  std::memcpy(&r, record, sizeof r);
  r.szName[sizeof r.szName - 1] = 0;
  CloseDriver();
  m_pPort->bootCode = false;
  const auto entry = plat::resolvePort(std::string(r.szName));
  if (!entry) return Fail(kErrorPortNotFound);
  const int e = m_pPort->port.open(entry->devicePath);
  if (e != 0) return Fail(e == plat::kErrBusy || e == plat::kErrAccess || e == plat::kErrPermission ? kErrorAccessDenied : kErrorOpenFailed);
  m_pPort->devicePath = entry->devicePath;
  m_pPort->cancel = false;
  m_hDriver = m_pPort->port.fd();
  m_dwDeviceNum = r.bPortIndex;
  if (r.dwOpenParam != 0) m_dwIoTimeOut = r.dwOpenParam;

  plat::CommTimeouts t;
  t.readInterval = kDefaultGapMs;
  t.writeTotalConstant = kWriteTimeoutMs;
  m_pPort->port.setTimeouts(t);
  m_pPort->gapMs = kDefaultGapMs;
  m_pPort->gapConfigured = false;
  SetCommPortTimeouts(&m_pPort->pending);

  AdaptGap(r.dwBaudRate);
  _tagRS232_PORT_CONFIG c{r.dwBaudRate, 0, r.dwStopBits, r.bDataBits, r.dwParity, r.dwHandshake};
  // A rate above 115200 that the line refuses is not fatal here: the caller
  // applies its settings and probes the imager at lower rates itself. Any other
  // setting the port refuses (parity on a pty, say) fails the open, so that the
  // line never runs silently with another frame than the one asked for.
  plat::LineSettings wanted = settingsOf(c, m_bHwFlowControl != 0);
  int refused = m_pPort->port.setSettings(wanted);
  if (refused != 0 && wanted.baud > 115200) {
    wanted.baud = 115200;
    refused = m_pPort->port.setSettings(wanted);
  }
  if (refused != 0) {
    CloseDriver();
    return Fail(kErrorPortSettings);
  }
  m_pPort->port.flushInput();
  m_dwLastError = kErrorNone;
  return 1;
}

int CComImager::OpenDriver(uint32_t deviceNum) {
  PortOpenRecord r{};
  std::snprintf(r.szName, sizeof r.szName, "COM%u", deviceNum + 1);
  r.bPortIndex = static_cast<uint8_t>(deviceNum);
  r.dwBaudRate = 115200;
  r.bDataBits = 8;
  r.dwOpenParam = m_dwIoTimeOut;
  return OpenDriver(reinterpret_cast<char*>(&r));
}

int CComImager::CloseDriver() {
  if (m_pPort->port.isOpen()) m_pPort->port.close();
  m_pPort->ahead.clear();
  m_hDriver = kInvalidHandle;
  return 1;
}

int CComImager::GetLastError(uint32_t* error) {
  if (!error) return 0;
  *error = m_dwLastError;
  return 1;
}

int CComImager::SetIoTimeOut(uint32_t ms) {
  m_dwIoTimeOut = ms;
  return 1;
}

int CComImager::UseHardwareFlowControl(int on) {
  m_bHwFlowControl = on;
  if (!m_pPort->port.isOpen()) return 1;
  plat::LineSettings s;
  if (m_pPort->port.getSettings(s) != 0) return Fail(kErrorPortSettings);
  s.rtsCts = on != 0;
  if (m_pPort->port.setSettings(s) != 0) return Fail(kErrorPortSettings);
  return 1;
}

bool CComImager::LocalFlushReadBuffer(int /*inputOnly*/) {
  // The component keeps no read-ahead of its own, so both forms drop the
  // system's input queue.
  if (!EnsureOpen()) return false;
  m_pPort->ahead.clear();
  const int e = m_pPort->port.flushInput();
  return e == 0 || Fail(errorOfIo(e));
}

bool CComImager::FlushWriteBuffer() {
  if (!EnsureOpen()) return false;
  const int e = m_pPort->port.drainOutput();
  return e == 0 || Fail(errorOfIo(e));
}

void CComImager::SetInputDebugOutputFlag(int on) { m_bInputDebugOutput = on; }

int CComImager::StopThread() { return 1; }  // the component runs no thread of its own

void CComImager::CancelCurrentIo() { m_pPort->cancel = true; }

namespace {

// The port as an image transfer sees it: a lost line and a cancel both end the transfer.
class PortImageLink final : public ImageLink {
 public:
  explicit PortImageLink(PortState& p) : p_(p) {}
  long read(unsigned char* buf, size_t n, uint32_t timeoutMs) override {
    // Once lost or cancelled, the transfer is over, however much the line still brings.
    if (error_ != kErrorNone) return -1;
    int err = 0;
    bool cancelled = false;
    const size_t got = readSome(p_, buf, n, timeoutMs, err, cancelled);
    if (err != 0 || cancelled) {
      error_ = cancelled ? kErrorCancelled : errorOfIo(err);
      if (got == 0) return -1;
    }
    return static_cast<long>(got);
  }
  bool write(const unsigned char* buf, size_t n) override {
    const plat::IoResult r = p_.port.write(buf, n);
    portcore::TraceSent(buf, r.count);
    if (r.error != 0 && error_ == kErrorNone) error_ = errorOfIo(r.error);
    return r.error == 0 && r.count == n;
  }
  bool lost() const override { return error_ != kErrorNone; }
  uint32_t nowMs() const override { return plat::tickCount(); }
  uint32_t error() const { return error_; }

 private:
  PortState& p_;
  uint32_t error_ = kErrorNone;
};

}  // namespace

int CComImager::ReadImageData(_tagReadImageData_t* request) {
  if (!EnsureOpen()) return 0;
  if (!request || !plat::isReadable(request)) return Fail(kErrorBadArgument);
  m_pPort->cancel = false;
  PortImageLink link(*m_pPort);
  // Progress as a download shows it: the percentage cell, and the window's
  // records (started, each rise, done with 100, or failed).
  uint32_t* percent = m_pdwPercentComplete;
  const HWND window = m_hMessageWnd;
  uint32_t shown = 0;
  auto post = [window](uint32_t value, int phase) {
    if (plat::isHandleGiven(window)) plat::postWindowMessage(window, QMX_DOWNLOAD_PROGRESS_MESSAGE, value, phase);
  };
  auto progress = [&](uint64_t done, uint64_t total) {
    if (total == 0) return;
    // 100 is kept for the whole image.
    const auto value = static_cast<uint32_t>(std::min<uint64_t>(99, done * 100 / total));
    if (value == shown) return;
    shown = value;
    if (percent) *percent = value;
    post(value, QMX_DOWNLOAD_RUNNING);
  };
  if (percent) *percent = 0;
  post(0, QMX_DOWNLOAD_STARTED);
  plat::LineSettings line;
  const uint32_t baud = m_pPort->port.getSettings(line) == 0 ? line.baud : 0;
  // The byte count decides: the ship header announces one only for a raw transfer,
  // whatever transfer mode the caller's last read left behind.
  const bool raw = request->dwLength > 0;
  const TransferResult t = raw ? ReadRawImage(link, request->pBuffer, request->dwBufferSize, request->dwLength,
                                              progress, baud)
                               : ReadBlockImage(link, request->pBuffer, request->dwBufferSize, progress, baud);
  request->dwLength = t.bytes;
  request->dwWidth = t.descriptor.width;
  request->dwHeight = t.descriptor.height;
  request->dwValue1 = t.descriptor.bitsPerPixel;
  request->dwValue2 = t.descriptor.format;
  if (t.status == TransferStatus::Ok) {
    if (percent) *percent = 100;
    post(100, QMX_DOWNLOAD_DONE);
    m_dwLastError = kErrorNone;
    return 1;
  }
  post(shown, QMX_DOWNLOAD_FAILED);
  switch (t.status) {
    case TransferStatus::Lost:
      return Fail(link.error() != kErrorNone ? link.error() : kErrorDeviceGone);
    case TransferStatus::NoData:
      return Fail(kErrorNoReply);
    case TransferStatus::TooLarge:
      return Fail(kErrorImageTooLarge);
    default:
      return Fail(kErrorImageTransfer);
  }
}

uint32_t CComImager::ImageTransferTimeMs(uint64_t bytes, int blocks) {
  plat::LineSettings line;
  const uint32_t baud = m_pPort->port.isOpen() && m_pPort->port.getSettings(line) == 0 ? line.baud : 115200;
  return blocks ? ImageBlockTimeMs(bytes, baud) : ImageLineTimeMs(bytes, baud);
}

// The two shorter forms send bytes as they are.
int CComImager::WriteBulkData(void* data, uint32_t length) { return WriteBulkData(data, length, 0, 1); }
int CComImager::WriteBulkData(void* data, uint32_t length, int flags) {
  return WriteBulkData(data, length, flags, 1);
}

int CComImager::WriteBulkData(void* data, uint32_t length, int temporary, int raw) {
  if (!EnsureOpen()) return 0;
  if (length && !data) return Fail(kErrorBadArgument);
  if (!raw && length > 0 && static_cast<const unsigned char*>(data)[0] != kSyn) {
    // Bare text (the image commands) is framed as a menu command, as WriteReadBulkData frames it.
    if (length > kMaxFrame - 4) return Fail(kErrorBadArgument);
    const auto* body = static_cast<const char*>(data);
    std::string frame;
    frame.reserve(length + 4);
    frame += static_cast<char>(kSyn);
    frame += 'M';
    frame += static_cast<char>(kCr);
    frame.append(body, length);
    if (body[length - 1] != '.' && body[length - 1] != '!') frame += temporary ? '!' : '.';
    return WriteBulkData(frame.data(), static_cast<uint32_t>(frame.size()), temporary, 1);
  }
  m_pPort->cancel = false;
  const auto* bytes = static_cast<const unsigned char*>(data);
  // The boot code serves no menu commands: do not send them.
  if (m_pPort->bootCode && length >= 2 && bytes[0] == kSyn && (bytes[1] == 'M' || bytes[1] == 'Y'))
    return Fail(kErrorBootCode);
  if (m_bSendWakeupChar && m_pPort->lowPower) {
    const unsigned char wake = 0;
    portcore::TraceSent(&wake, m_pPort->port.write(&wake, 1).count);
    plat::sleepMs(m_dwWakeupCharTimeout);
  }
  plat::IoResult r = m_pPort->port.write(data, length);
  portcore::TraceSent(data, r.count);
  if (r.error != 0 || r.count != length) return Fail(r.error == plat::kErrNoDevice ? kErrorDeviceGone : kErrorWriteFailed);
  m_dwLastError = kErrorNone;
  return 1;
}

int CComImager::ReadBulkData(void* buffer, uint32_t capacity, uint32_t* received) {
  return ReadBulkData(buffer, capacity, received, 0);
}

int CComImager::ReadBulkData(void* buffer, uint32_t capacity, uint32_t* received, int exact) {
  if (received) *received = 0;
  if (!EnsureOpen()) return 0;
  if (!buffer || !received || capacity == 0) return Fail(kErrorBadArgument);
  m_pPort->cancel = false;
  int err = 0;
  bool cancelled = false;
  const size_t n = readSome(*m_pPort, static_cast<unsigned char*>(buffer), capacity, m_dwIoTimeOut, err,
                            cancelled);
  *received = static_cast<uint32_t>(n);
  if (err != 0) return Fail(errorOfIo(err));
  if (cancelled) return Fail(kErrorCancelled);
  if (n == 0) return Fail(kErrorNoReply);
  if (exact && n != capacity) return Fail(kErrorShortReply);
  m_dwLastError = kErrorNone;
  return 1;
}

int CComImager::Exchange(const void* command, uint32_t length, void* reply, uint32_t capacity,
                         uint32_t* received, bool temporary) {
  if (received) *received = 0;
  if (!EnsureOpen()) return 0;
  if (!command || length == 0 || !reply || !received || capacity == 0) return Fail(kErrorBadArgument);
  const auto* body = static_cast<const unsigned char*>(command);
  const uint32_t start = plat::tickCount();
  int ok;
  if (body[0] == kSyn) {
    ok = WriteBulkData(const_cast<void*>(command), length, 0, 1);
  } else {
    // Bare text becomes a menu command: SYN 'M' CR, the body and a terminator,
    // '!' for a temporary setting and '.' otherwise, unless the body has one.
    if (length > kMaxFrame - 4) return Fail(kErrorBadArgument);
    std::string frame;
    frame.reserve(length + 4);
    frame += static_cast<char>(kSyn);
    frame += 'M';
    frame += static_cast<char>(kCr);
    frame.append(reinterpret_cast<const char*>(body), length);
    const unsigned char last = body[length - 1];
    if (last != '.' && last != '!') frame += temporary ? '!' : '.';
    ok = WriteBulkData(frame.data(), static_cast<uint32_t>(frame.size()), 0, 1);
  }
  if (!ok) return 0;
  int err = 0;
  bool cancelled = false;
  // A menu command's reply is whole at its terminator after a status byte.
  const bool menu = body[0] != kSyn || (length >= 2 && (body[1] == 'M' || body[1] == 'Y'));
  const size_t n = readSome(*m_pPort, static_cast<unsigned char*>(reply), capacity, m_dwIoTimeOut, err,
                            cancelled, menu ? MenuReplyEnded : nullptr);
  *received = static_cast<uint32_t>(n);
  m_dwCommandTime = plat::tickCount() - start;
  if (err != 0) return Fail(errorOfIo(err));
  if (cancelled) return Fail(kErrorCancelled);
  if (n == 0) return Fail(kErrorNoReply);
  if (length == 3 && body[0] == kSyn && body[1] == 'C' && body[2] == kCr) {
    const int boot = ProbeAnswerBootCode(static_cast<const unsigned char*>(reply), n);
    if (boot >= 0) m_pPort->bootCode = boot != 0;
  }
  m_dwLastError = kErrorNone;
  return 1;
}

int CComImager::WriteReadBulkData(void* command, uint32_t length, void* reply, uint32_t capacity,
                                  uint32_t* received) {
  return Exchange(command, length, reply, capacity, received, false);
}

int CComImager::WriteReadBulkData(void* command, uint32_t length, void* reply, uint32_t capacity,
                                  uint32_t* received, int temporary) {
  return Exchange(command, length, reply, capacity, received, temporary != 0);
}

namespace {

// Whether a reply is to be waited for at all: a frame that begins with SYN
// and is no menu command (the line probe, the trigger frames) has none.
bool expectsMenuReply(const unsigned char* command, uint32_t length) {
  if (command[0] != kSyn) return true;
  const unsigned char last = command[length - 1];
  return last == '.' || last == '!';
}

// "$" alone is answered with the configuration stream, which has no status bytes.
bool isStreamQuery(const unsigned char* command, uint32_t length) {
  const unsigned char* body = command;
  uint32_t n = length;
  if (n >= 3 && body[0] == kSyn) {
    body += 3;
    n -= 3;
  }
  if (n > 0 && (body[n - 1] == '.' || body[n - 1] == '!')) --n;
  return n == 1 && body[0] == '$';
}

bool LastItemAnswered(const unsigned char* reply, size_t n) {
  if (MenuReplyComplete(reply, n)) return true;
  auto status = [](unsigned char c) { return c == 0x06 || c == 0x15 || c == 0x05; };
  return (n >= 1 && status(reply[n - 1])) || (n >= 2 && status(reply[n - 2]));
}

// A status byte of NAK or ENQ after an item: the imager refused it or does not know it.
bool itemsRefused(const unsigned char* reply, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (reply[i] != 0x15 && reply[i] != 0x05) continue;
    if (i + 1 == n || reply[i + 1] == ';' || reply[i + 1] == ',' || reply[i + 1] == '.' || reply[i + 1] == '!')
      return true;
  }
  return false;
}

}  // namespace

uint32_t CComImager::ExchangeBoundMs(uint32_t capacity) const {
  // The first read's time-out, the line time of a full reply area and a
  // second of silence at its end (the SDK's completion adds its own second).
  plat::LineSettings s;
  uint32_t bits = 10;
  if (m_pPort->port.isOpen() && m_pPort->port.getSettings(s) == 0)
    bits = 1u + s.dataBits + (s.parity != plat::Parity::None ? 1u : 0u) + s.stopBits;
  const uint32_t baud = std::max<uint32_t>(m_pPort->baud, 300);
  const uint64_t lineMs = (uint64_t{capacity} * bits * 1000 + baud - 1) / baud;
  return static_cast<uint32_t>(std::min<uint64_t>(m_dwIoTimeOut + lineMs + kQuietEndMs, 0x7FFFFFFF));
}

int CComImager::WriteReadBulkData(void* command, uint32_t length, void* reply, uint32_t capacity,
                                  uint32_t* received, int flags, int writeOption) {
  if (received) *received = 0;
  if (flags != 0) return Fail(kErrorBadArgument);
  const bool temporary = writeOption != 0;
  const uint32_t start = plat::tickCount();
  if (!Exchange(command, length, reply, capacity, received, temporary)) return 0;
  const auto* cmd = static_cast<const unsigned char*>(command);
  auto* buf = static_cast<unsigned char*>(reply);
  const bool stream = isStreamQuery(cmd, length);
  size_t n = *received;
  // Reads go on while the reply keeps coming, for a long reply at a low rate
  // takes longer than one read; ten quiet reads of 100 ms in a row end the
  // wait with what came, for the SDK's completion to judge. However long a
  // device trickles, the exchange ends within its bound.
  const uint32_t bound = ExchangeBoundMs(capacity);
  uint32_t quiet = 0;
  while (expectsMenuReply(cmd, length) && !MenuReplyComplete(buf, n) && n < capacity && quiet < kQuietReads) {
    const uint32_t spent = plat::tickCount() - start;
    if (spent >= bound) break;
    int err = 0;
    bool cancelled = false;
    const size_t got = readSome(*m_pPort, buf + n, capacity - n, std::min(kQuietReadMs, bound - spent), err,
                                cancelled, MenuReplyEnded);
    n += got;
    *received = static_cast<uint32_t>(n);
    if (err != 0) return Fail(errorOfIo(err));
    if (cancelled) return Fail(kErrorCancelled);
    quiet = got == 0 ? quiet + 1 : 0;
  }
  // A reply that never completed still counts when its last item was
  // answered: a status byte at its end, or with one byte after it. Anything
  // else (a cut or garbled reply) is no reply. The stream has no status bytes.
  if (expectsMenuReply(cmd, length) && !(stream ? MenuReplyComplete(buf, n) : LastItemAnswered(buf, n)))
    return Fail(kErrorShortReply);
  if (!stream && itemsRefused(buf, n)) return Fail(kErrorItemsRefused);
  m_dwLastError = kErrorNone;
  return 1;
}

int CComImager::DataPending(unsigned char* buffer, uint32_t capacity, uint32_t* received, DataType_t* kind) {
  if (received) *received = 0;
  if (kind) *kind = DATA_TYPE_DATA;
  if (!EnsureOpen()) return 0;
  if (!buffer || !received || !kind || capacity == 0) return Fail(kErrorBadArgument);
  size_t n = 0;
  if (m_pPort->ahead.empty()) {
    size_t waiting = 0;
    if (m_pPort->port.bytesWaiting(waiting) != 0) return Fail(kErrorDeviceGone);
    if (waiting == 0) {
      // Nothing queued; a vanished device shows only on reading.
      plat::IoResult probe = m_pPort->port.read(buffer, 1, 0);
      portcore::TraceReceived(buffer, probe.count);
      if (probe.error != 0) return Fail(errorOfIo(probe.error));
      if (probe.count == 0) return 0;
      n = 1;
    }
  }
  int err = 0;
  bool cancelled = false;
  // A whole message or notice needs no quiet gap after it: it goes on at once.
  if (n < capacity && !PendingComplete(buffer, n))
    n += readSome(*m_pPort, buffer + n, capacity - n, m_pPort->gapMs, err, cancelled, PendingComplete);
  if (err != 0 && n == 0) return Fail(errorOfIo(err));
  // Notices have fixed forms (docs/wire-protocol.md); a notice and the data
  // next to it go out in separate calls, so the caller sees both.
  const PendingSplit split = ClassifyPending(buffer, n, capacity);
  if (split.handOn < n)
    m_pPort->ahead.insert(m_pPort->ahead.begin(), buffer + split.handOn, buffer + n);
  *received = static_cast<uint32_t>(split.handOn);
  *kind = split.kind;
  return split.handOn > 0 ? 1 : 0;
}

int CComImager::SetCommPortConfig(_tagRS232_PORT_CONFIG* config) {
  if (!EnsureOpen()) return 0;
  if (!config) return Fail(kErrorBadArgument);
  if (m_pPort->port.setSettings(settingsOf(*config, m_bHwFlowControl != 0)) != 0) return Fail(kErrorPortSettings);
  AdaptGap(config->dwBaudRate);
  return 1;
}

int CComImager::GetCommPortConfig(_tagRS232_PORT_CONFIG* config) {
  if (!EnsureOpen()) return 0;
  if (!config) return Fail(kErrorBadArgument);
  plat::LineSettings s;
  if (m_pPort->port.getSettings(s) != 0) return Fail(kErrorPortSettings);
  config->dwBaudRate = s.baud;
  config->dwStopBits = s.stopBits == 2 ? 2 : 0;
  config->dwDataBits = s.dataBits;
  config->dwParity = static_cast<uint32_t>(s.parity);
  config->dwHandshake = s.rtsCts ? 2 : (s.xonXoff ? 3 : 0);
  return 1;
}

int CComImager::SetDefaultPortConfig(_tagRS232_PORT_CONFIG* config) {
  _tagRS232_PORT_CONFIG d{115200, 0, 0, 8, 0, 0};
  if (config) *config = d;
  return SetCommPortConfig(&d);
}

uint32_t CComImager::StripReadBuffer(unsigned char* buffer, uint32_t length) {
  // Drops the zero bytes a waking imager may put before its answer.
  if (!buffer) return 0;
  uint32_t out = 0;
  for (uint32_t i = 0; i < length; ++i)
    if (buffer[i] != 0) buffer[out++] = buffer[i];
  return out;
}

int CComImager::SuspendReadThread(int suspend) {
  m_bSuspended = suspend;
  return 1;
}

int CComImager::VerifyConnection() {
  if (!m_pPort->port.isOpen()) return Fail(kErrorNotOpen);
  size_t waiting = 0;
  if (m_pPort->port.bytesWaiting(waiting) != 0) return Fail(kErrorDeviceGone);
  return 1;
}

int CComImager::EnableLowPower(int on) {
  m_pPort->lowPower = on != 0;
  return 1;
}

int CComImager::RecycleConnection() {
  if (!EnsureOpen()) return 0;
  plat::LineSettings s;
  m_pPort->port.getSettings(s);
  const plat::CommTimeouts t = m_pPort->port.timeouts();
  const std::string path = m_pPort->devicePath;
  m_pPort->port.close();
  m_pPort->ahead.clear();
  m_hDriver = kInvalidHandle;
  const int e = m_pPort->port.open(path);
  if (e != 0) return Fail(e == plat::kErrBusy ? kErrorAccessDenied : kErrorOpenFailed);
  // replace, not merge: a "return at once" interval shares its value with "leave as is"
  m_pPort->port.replaceTimeouts(t);
  m_pPort->port.setSettings(s);
  m_hDriver = m_pPort->port.fd();
  return 1;
}

void CComImager::SetPowerHwnd(HWND hwnd) { m_hPowerWnd = hwnd; }
void CComImager::SetPowerEvent(void* event) { m_hPowerEvent = event; }

int32_t CComImager::GetImagerClassVersion(char* text, int32_t size) {
  const int32_t n = static_cast<int32_t>(std::strlen(kClassVersion));
  if (!text || size <= n) return Fail(kErrorBadArgument);
  std::memcpy(text, kClassVersion, static_cast<size_t>(n) + 1);
  return n;
}

int CComImager::LoadHardwareLineFile(char* file) {
  if (!file) {
    m_pPort->hardwareLines.close();
    return 1;
  }
  m_pPort->hardwareLines.close();
  if (!m_pPort->hardwareLines.open(file)) return Fail(kErrorLibraryLoad);
  return 1;
}

int CComImager::SetCommPortTimeouts(_COMMTIMEOUTS* t) {
  if (!t) return Fail(kErrorBadArgument);
  if (t != &m_pPort->pending) {
    // Remembered for the next open as well.
    auto keep = [](auto& field, uint32_t v) {
      if (v != 0xFFFFFFFFu) field = v;
    };
    keep(m_pPort->pending.ReadIntervalTimeout, t->ReadIntervalTimeout);
    keep(m_pPort->pending.ReadTotalTimeoutMultiplier, t->ReadTotalTimeoutMultiplier);
    keep(m_pPort->pending.ReadTotalTimeoutConstant, t->ReadTotalTimeoutConstant);
    keep(m_pPort->pending.WriteTotalTimeoutMultiplier, t->WriteTotalTimeoutMultiplier);
    keep(m_pPort->pending.WriteTotalTimeoutConstant, t->WriteTotalTimeoutConstant);
  }
  if (!m_pPort->port.isOpen()) return 1;
  const _COMMTIMEOUTS& p = m_pPort->pending;
  plat::CommTimeouts c;
  c.readInterval = p.ReadIntervalTimeout;
  c.readTotalMultiplier = p.ReadTotalTimeoutMultiplier;
  c.readTotalConstant = p.ReadTotalTimeoutConstant;
  c.writeTotalMultiplier = p.WriteTotalTimeoutMultiplier;
  c.writeTotalConstant = p.WriteTotalTimeoutConstant;
  if (m_pPort->port.setTimeouts(c) != 0) return Fail(kErrorPortSettings);
  // The interval also ends the component's own reads.
  if (p.ReadIntervalTimeout != 0 && p.ReadIntervalTimeout != 0xFFFFFFFFu) {
    m_pPort->gapMs = p.ReadIntervalTimeout;
    m_pPort->gapConfigured = true;
  }
  if (p.ReadTotalTimeoutConstant != 0 && p.ReadTotalTimeoutConstant != 0xFFFFFFFFu)
    m_dwIoTimeOut = p.ReadTotalTimeoutConstant;
  return 1;
}

void CComImager::ZeroElapsedTime() { m_dwStartTime = plat::tickCount(); }

unsigned CComImager::ElapsedTime() { return (plat::tickCount() - m_dwStartTime) / 1000; }

bool CComImager::Read(HSTRING* s, unsigned count, unsigned timeoutMs) {
  if (!EnsureOpen()) return false;
  if (!s) return Fail(kErrorBadArgument);
  const uint32_t room = s->Capacity() - s->Length();
  const uint32_t want = std::min<uint32_t>(count, room);
  if (want == 0) return Fail(kErrorBadArgument);
  int err = 0;
  bool cancelled = false;
  const size_t n = readSome(*m_pPort, s->Data() + s->Length(), want, timeoutMs, err, cancelled);
  s->SetFilledLength(s->Length() + static_cast<uint32_t>(n));
  if (err != 0) return Fail(errorOfIo(err));
  if (cancelled) return Fail(kErrorCancelled);
  if (n == 0) return Fail(kErrorNoReply);
  m_dwLastError = kErrorNone;
  return true;
}

bool CComImager::Write(HSTRING* s) {
  if (!s) return Fail(kErrorBadArgument);
  return WriteBulkData(s->Data(), s->Length()) != 0;
}

bool CComImager::MayContinue(unsigned, unsigned) { return !m_pPort->cancel.load(); }
