// CComImager's firmware and boot-code downloads: the file is read and checked
// completely, then sent by XMODEM-1K with CRC-16 after the download frame.
// docs/wire-protocol.md, sections 11 and 12, gives the file format, the frames
// and the device's answers; the time limits below are stated there too.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "firmware/firmware_file.h"
#include "platform/system.h"
#include "port_state.h"
#include "qmxImager.h"
#include "platform/error_codes.h"
#include "wire_trace.h"

namespace portcore {

namespace {

constexpr unsigned char kStx = 0x02, kEot = 0x04, kAck = 0x06, kNak = 0x15, kCan = 0x18,
                        kSub = 0x1A, kCrcRequest = 'C';
constexpr size_t kBlockData = 1024;
constexpr size_t kBlockSize = 3 + kBlockData + 2;
constexpr int kStartTries = 3;         // download frames sent before giving up
constexpr uint32_t kStartWaitMs = 1000;  // for the device's 'C' after each
constexpr int kMaxTries = 10;          // sends of one block (or of EOT)
constexpr uint32_t kAnswerMarginMs = 1000;  // on top of the time a block takes on the line
constexpr uint32_t kVerdictWaitMs = 10000;  // the device checks and stores the image
constexpr uint32_t kDrainMs = 1000;         // after a cancel, for the device's last answers
constexpr uint32_t kSliceMs = 50;           // longest wait between two looks at the cancel flag

enum class Wait { Byte, TimedOut, Cancelled, Failed };

}  // namespace

}  // namespace portcore

using namespace portcore;

int CComImager::DownloadFirmware(char* file, IMAGE_COMPRESS_MODES mode) {
  // The image goes as the file holds it; there is nothing to compress.
  if (mode != IMAGE_COMPRESS_NONE && mode != IMAGE_COMPRESS_DEFAULT) return Fail(kErrorBadArgument);
  return RunDownload(file, static_cast<uint32_t>(fwfile::Kind::Application));
}

int CComImager::DownloadBootCode(char* file) {
  return RunDownload(file, static_cast<uint32_t>(fwfile::Kind::BootCode));
}

int CComImager::RunDownload(const char* file, uint32_t kindValue) {
  const auto kind = static_cast<fwfile::Kind>(kindValue);
  PortState& p = *m_pPort;
  // A cancel is used up by the download it was made for, whatever ends it; it
  // is never cleared at the start, so that one that arrives just before the
  // download or between its blocks is not lost.
  struct ConsumeCancel {
    PortState& p;
    ~ConsumeCancel() { p.cancel = false; }
  };

  ConsumeCancel consume{p};
  if (!file) return Fail(kErrorBadArgument);
  fwfile::Image image;
  switch (fwfile::readFile(file, kind, image, nullptr)) {
    case fwfile::Check::Ok:
      break;
    case fwfile::Check::Unreadable:
      return Fail(kErrorFileUnreadable);
    case fwfile::Check::Format:
      return Fail(kErrorFileFormat);
    case fwfile::Check::Damaged:
      return Fail(kErrorFileDamaged);
  }
  if (!EnsureOpen()) return 0;

  const std::vector<unsigned char>& bytes = image.bytes;
  const uint32_t total = static_cast<uint32_t>(bytes.size());
  const uint32_t blocks = static_cast<uint32_t>((bytes.size() + kBlockData - 1) / kBlockData);

  // Progress: the caller's cells, the window's messages and the notifications.
  uint32_t percentShown = 0;
  // The caller may read its cells on another thread meanwhile: one store each.
  auto store = [](uint32_t* cell, uint32_t v) {
    if (!cell) return;
    if (reinterpret_cast<uintptr_t>(cell) % alignof(uint32_t) == 0)
      std::atomic_ref<uint32_t>(*cell).store(v, std::memory_order_relaxed);
    else
      std::memcpy(cell, &v, sizeof v);  // a cell in a packed record
  };
  auto post = [&](uint32_t percent, int phase) {
    if (plat::isHandleGiven(m_hMessageWnd)) plat::postWindowMessage(m_hMessageWnd, QMX_DOWNLOAD_PROGRESS_MESSAGE, percent, phase);
  };
  auto progress = [&](uint32_t done) {
    store(m_pdwTransferStatus1, done);
    // 100 is kept for the device's verdict.
    const uint32_t percent = std::min<uint32_t>(99, static_cast<uint32_t>(uint64_t(done) * 100 / total));
    if (percent == percentShown) return;
    percentShown = percent;
    store(m_pdwPercentComplete, percent);
    post(percent, QMX_DOWNLOAD_RUNNING);
    DownloadStep(static_cast<int>(percent));
    SetProgressLevel(static_cast<int>(percent));
  };
  auto finish = [&](uint32_t error) {
    if (error == kErrorNone) {
      store(m_pdwPercentComplete, 100);
      post(100, QMX_DOWNLOAD_DONE);
      DownloadFinishHandler();
    } else {
      post(percentShown, QMX_DOWNLOAD_FAILED);
    }
    CloseDownloadStatus();
    m_dwLastError = error;
    return error == kErrorNone ? 1 : 0;
  };
  auto retryWarning = [&](const char* text) {
    HSTRING s(text, false, true);
    RetryWarning(&s);
  };

  PrepareDownloadStatus();
  store(m_pdwPercentComplete, 0);
  store(m_pdwTransferStatus1, 0);
  store(m_pdwTransferStatus2, total);
  post(0, QMX_DOWNLOAD_STARTED);
  DownloadStartingHandler();
  if (!MayContinue(0, total)) return finish(kErrorCancelled);

  // One byte from the device within ms; cancellable waits look at the cancel
  // flag between slices.
  int ioError = 0;
  auto nextByte = [&](uint32_t ms, bool cancellable, unsigned char& b) {
    const uint32_t start = plat::tickCount();
    for (;;) {
      if (cancellable && !MayContinue(0, total)) return Wait::Cancelled;
      const uint32_t spent = plat::tickCount() - start;
      if (spent >= ms) return Wait::TimedOut;
      const plat::IoResult r = p.port.read(&b, 1, static_cast<int>(std::min(ms - spent, kSliceMs)));
      portcore::TraceReceived(&b, r.count);
      if (r.count == 1) return Wait::Byte;
      if (r.error != 0) {
        ioError = r.error;
        return Wait::Failed;
      }
    }
  };
  auto write = [&](const void* data, size_t n) {
    const plat::IoResult r = p.port.write(data, n);
    portcore::TraceSent(data, r.count);
    if (r.error == 0 && r.count == n) return true;
    ioError = r.error != 0 ? r.error : plat::kErrIo;
    return false;
  };
  auto lineError = [&] { return ioError == plat::kErrNoDevice ? kErrorDeviceGone : kErrorWriteFailed; };
  // Ends the transfer on the device's side too, and lets its last answers
  // pass, so that they are not read as the answer to the next command.
  auto abandon = [&](uint32_t error) {
    const unsigned char cancel[3] = {kCan, kCan, kCan};
    if (write(cancel, sizeof cancel)) {
      p.port.drainOutput();
      unsigned char b;
      const uint32_t start = plat::tickCount();
      while (plat::tickCount() - start < kDrainMs && nextByte(p.gapMs, false, b) == Wait::Byte) {
      }
      p.port.flushInput();
    } else if (ioError == plat::kErrNoDevice) {
      error = kErrorDeviceGone;
    }
    // The device has left its application for the download.
    p.bootCode = true;
    return finish(error);
  };

  p.ahead.clear();
  p.port.flushInput();

  // The download frame, answered by 'C': the device receives by XMODEM-1K, CRC-16.
  const char start[5] = {0x16, 'D', 0x0D, kind == fwfile::Kind::BootCode ? 'B' : 'A', '.'};
  bool started = false;
  for (int attempt = 0; attempt < kStartTries && !started; ++attempt) {
    if (!write(start, sizeof start)) return finish(lineError());
    const uint32_t sent = plat::tickCount();
    int cans = 0;
    while (!started) {
      const uint32_t spent = plat::tickCount() - sent;
      if (spent >= kStartWaitMs) break;
      unsigned char b;
      const Wait w = nextByte(kStartWaitMs - spent, true, b);
      if (w == Wait::Cancelled) return abandon(kErrorCancelled);
      if (w == Wait::Failed) return finish(lineError());
      if (w == Wait::TimedOut) break;
      if (b == kCrcRequest) started = true;
      cans = b == kCan ? cans + 1 : 0;
      if (cans >= 2) return finish(kErrorDownloadRefused);
    }
  }
  if (!started) return finish(kErrorNoReply);
  DeviceDetected();

  // How long a block takes on the line, so that slow rates get their time.
  plat::LineSettings line;
  uint32_t baud = 115200;
  if (p.port.getSettings(line) == 0 && line.baud > 0) baud = line.baud;
  const uint32_t bits = 1u + line.dataBits + (line.parity == plat::Parity::None ? 0u : 1u) + line.stopBits;
  const uint32_t answerMs = static_cast<uint32_t>(uint64_t(kBlockSize) * bits * 1000 / baud) + kAnswerMarginMs;

  // The answer to a block or to EOT: ACK, NAK, or a time-out; 'C' repeats the
  // start request and is passed over, as are bytes that mean nothing here.
  enum class Answer { Ack, Nak, Refused, TimedOut, Cancelled, Failed };
  auto answer = [&](uint32_t ms, bool cancellable) {
    const uint32_t sent = plat::tickCount();
    int cans = 0;
    for (;;) {
      const uint32_t spent = plat::tickCount() - sent;
      if (spent >= ms) return Answer::TimedOut;
      unsigned char b;
      switch (nextByte(ms - spent, cancellable, b)) {
        case Wait::Cancelled:
          return Answer::Cancelled;
        case Wait::Failed:
          return Answer::Failed;
        case Wait::TimedOut:
          return Answer::TimedOut;
        case Wait::Byte:
          break;
      }
      if (b == kAck) return Answer::Ack;
      if (b == kNak) return Answer::Nak;
      cans = b == kCan ? cans + 1 : 0;
      if (cans >= 2) return Answer::Refused;
    }
  };

  // Sends a block or EOT until the device acknowledges it, kMaxTries times at
  // most (again: the warning of a repeat); -1 once it has, else the ended
  // transfer's result.
  auto sendAcknowledged = [&](const unsigned char* data, size_t n, uint32_t ms, uint32_t done,
                              const char* again) -> int {
    for (int tries = 0; tries < kMaxTries; ++tries) {
      if (!MayContinue(done, total)) return abandon(kErrorCancelled);
      if (tries > 0 && again) retryWarning(again);
      if (!write(data, n)) return finish(lineError());
      switch (answer(ms, true)) {
        case Answer::Ack:
          return -1;
        case Answer::Nak:
        case Answer::TimedOut:
          break;
        case Answer::Refused:
          p.bootCode = true;
          return finish(kErrorDownloadRefused);
        case Answer::Cancelled:
          return abandon(kErrorCancelled);
        case Answer::Failed:
          return finish(lineError());
      }
    }
    return abandon(kErrorDownloadRetries);
  };

  unsigned char block[kBlockSize];
  for (uint32_t n = 0; n < blocks; ++n) {
    const size_t offset = size_t(n) * kBlockData;
    const size_t length = std::min(kBlockData, bytes.size() - offset);
    const unsigned char number = static_cast<unsigned char>((n + 1) & 0xFF);
    block[0] = kStx;
    block[1] = number;
    block[2] = static_cast<unsigned char>(0xFF - number);
    std::memcpy(block + 3, bytes.data() + offset, length);
    std::memset(block + 3 + length, kSub, kBlockData - length);
    const uint16_t crc = fwfile::crc16Xmodem(block + 3, kBlockData);
    block[3 + kBlockData] = static_cast<unsigned char>(crc >> 8);
    block[4 + kBlockData] = static_cast<unsigned char>(crc);

    if (const int ended = sendAcknowledged(block, sizeof block, answerMs, static_cast<uint32_t>(offset),
                                           "block sent again");
        ended >= 0)
      return ended;
    progress(static_cast<uint32_t>(offset + length));
  }

  // End of transmission; after its ACK the transfer cannot be cancelled: the
  // device checks the image and answers with its verdict, the second ACK. It is
  // waited for whatever SetXmodemWaitForSecondAck says: without it a damaged
  // image would count as stored.
  const unsigned char eot = kEot;
  if (const int ended = sendAcknowledged(&eot, 1, kAnswerMarginMs, total, nullptr); ended >= 0) return ended;

  WaitingForResponse();
  const Answer verdict = answer(kVerdictWaitMs, false);
  FinishedWaitingForResponse();
  switch (verdict) {
    case Answer::Ack:
      break;
    case Answer::Failed:
      return finish(lineError());
    case Answer::Nak:
    case Answer::Refused:
      p.bootCode = true;
      return finish(kErrorDownloadVerify);
    default:
      p.bootCode = true;
      return finish(kErrorNoReply);
  }

  // The device restarts into what it now holds: the application after an
  // application download, its boot code after a boot-code download. The probe
  // tells which, so that menu commands go out again only when they are served.
  p.bootCode = false;
  p.ahead.clear();
  const unsigned char probe[3] = {0x16, 'C', 0x0D};
  unsigned char reply[8];
  uint32_t got = 0;
  if (!WriteReadBulkData(const_cast<unsigned char*>(probe), sizeof probe, reply, sizeof reply, &got) &&
      kind == fwfile::Kind::BootCode)
    p.bootCode = true;
  return finish(kErrorNone);
}
