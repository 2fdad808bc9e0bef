// One fuzz input for PortCore's read buffering under the SDK's reply
// completion: bytes the reader thread's DataPending calls took apart (and
// partly kept back), then a menu exchange whose reply CompleteReply finishes.
// The line is a scripted device at the system-call seam: bursts of bytes with
// a short pause after each, and a hang-up after the last. Shared by the fuzz
// target and the test that replays its seeds and findings.
//
// Input: byte 0 picks the first read's capacity (low 3 bits) and DataPending's
// buffer size (the rest); byte 1 the number of DataPending calls (low 2 bits);
// then bursts, each a length byte n and n + 1 bytes (the last one takes what
// is left), at most kMaxBursts.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "frame/sdk_state.h"
#include "pending.h"
#include "qmxImager.h"
#include "sys.h"
#include "transport/menu_command.h"

namespace portcore::fuzz {

inline constexpr size_t kMaxBursts = 16;
inline constexpr int kPauseMs = 5;     // after each burst; well above the read gap
inline constexpr uint32_t kGapMs = 1;  // a quiet line for this long ends a read
inline constexpr int kLineFd = 1000001;

// The scripted device behind the fake descriptor.
struct FakeLine {
  using Clock = std::chrono::steady_clock;
  std::vector<std::string> bursts;
  size_t current = 0;  // burst being delivered; bursts.size(): all delivered, the line is gone
  size_t offset = 0;   // bytes of it already read
  Clock::time_point visibleAt{};
  size_t burstsStarted = 0;
  struct termios settings {};

  void reset(std::vector<std::string> b) {
    bursts = std::move(b);
    current = 0;
    offset = 0;
    visibleAt = Clock::now();
    burstsStarted = bursts.empty() ? 0 : 1;
  }
  bool gone() const { return current >= bursts.size(); }
  bool visible() const { return !gone() && Clock::now() >= visibleAt; }
  size_t waiting() const { return visible() ? bursts[current].size() - offset : 0; }
  void advanceIfDone() {
    if (gone() || offset < bursts[current].size()) return;
    ++current;
    offset = 0;
    visibleAt = Clock::now() + std::chrono::milliseconds(kPauseMs);
    if (!gone()) ++burstsStarted;
  }
};

inline FakeLine& Line() {
  static FakeLine line;
  return line;
}

// The system calls of the serial layer: the fake descriptor is the line,
// every other one goes to the system.
inline void InstallFakeLine() {
  static const plat::sys::Calls real = [] {
    plat::sys::reset();
    return plat::sys::calls();
  }();
  plat::sys::Calls& c = plat::sys::calls();
  c.open = [](const char* path, int flags, mode_t mode) {
    return std::strcmp(path, "/dev/qmx-fuzz-line") == 0 ? kLineFd : real.open(path, flags, mode);
  };
  c.close = [](int fd) { return fd == kLineFd ? 0 : real.close(fd); };
  c.read = [](int fd, void* buf, size_t n) -> ssize_t {
    if (fd != kLineFd) return real.read(fd, buf, n);
    FakeLine& l = Line();
    if (l.gone()) return 0;
    const size_t k = std::min(n, l.waiting());
    if (k == 0) {
      errno = EAGAIN;
      return -1;
    }
    std::memcpy(buf, l.bursts[l.current].data() + l.offset, k);
    l.offset += k;
    l.advanceIfDone();
    return static_cast<ssize_t>(k);
  };
  c.write = [](int fd, const void* buf, size_t n) -> ssize_t {
    return fd == kLineFd ? static_cast<ssize_t>(n) : real.write(fd, buf, n);
  };
  c.poll = [](struct pollfd* fds, nfds_t n, int timeoutMs) -> int {
    if (n != 1 || fds[0].fd != kLineFd) return real.poll(fds, n, timeoutMs);
    FakeLine& l = Line();
    fds[0].revents = 0;
    if (l.gone()) {
      fds[0].revents = POLLHUP;
      return 1;
    }
    if (!l.visible() && timeoutMs != 0) {
      // The pause passes in real time, so that the reader's gap ends its read.
      auto until = l.visibleAt;
      if (timeoutMs > 0) until = std::min(until, FakeLine::Clock::now() + std::chrono::milliseconds(timeoutMs));
      std::this_thread::sleep_until(until);
    }
    if (!l.visible()) return 0;
    fds[0].revents = POLLIN;
    return 1;
  };
  c.ioctl = [](int fd, unsigned long request, void* arg) {
    if (fd != kLineFd) return real.ioctl(fd, request, arg);
    if (request == FIONREAD) *static_cast<int*>(arg) = static_cast<int>(Line().waiting());
    return 0;
  };
  c.tcgetattr = [](int fd, struct termios* t) {
    if (fd != kLineFd) return real.tcgetattr(fd, t);
    *t = Line().settings;
    return 0;
  };
  c.tcsetattr = [](int fd, int when, const struct termios* t) {
    if (fd != kLineFd) return real.tcsetattr(fd, when, t);
    Line().settings = *t;
    return 0;
  };
  c.tcflush = [](int fd, int queue) {
    if (fd != kLineFd) return real.tcflush(fd, queue);
    FakeLine& l = Line();
    if (queue != TCOFLUSH && l.visible()) {  // what has arrived is dropped
      l.offset = l.bursts[l.current].size();
      l.advanceIfDone();
    }
    return 0;
  };
  c.tcdrain = [](int fd) { return fd == kLineFd ? 0 : real.tcdrain(fd); };
  c.flock = [](int fd, int op) { return fd == kLineFd ? 0 : real.flock(fd, op); };
}

// The component's device object on the fake line, opened once.
inline CComImager& Imager() {
  static CComImager* imager = [] {
    InstallFakeLine();
    Line().reset({});
    auto* c = new CComImager;
    PortOpenRecord r{};
    std::strcpy(r.szName, "/dev/qmx-fuzz-line");
    r.dwBaudRate = 115200;
    r.bDataBits = 8;
    r.dwOpenParam = 500;
    if (!c->OpenDriver(reinterpret_cast<char*>(&r))) std::abort();
    _COMMTIMEOUTS t{kGapMs, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
    if (!c->SetCommPortTimeouts(&t)) std::abort();
    return c;
  }();
  return *imager;
}

inline size_t FirstReadCapacity(uint8_t selector) {
  static const size_t sizes[] = {1, 2, 3, 4, 8, 64, 4096, qmx::kReplyBufferSize};
  return sizes[selector & 7];
}

inline size_t PendingCapacity(uint8_t selector) {
  const size_t s = selector >> 3;  // 0 .. 31
  return s < 16 ? s + 1 : (s - 15) * 256;  // 1 .. 16, 256 .. 4096
}

// The completion rule, stated apart from the code under test: a last '.', or
// a status byte before a last byte that is no item separator.
inline bool Complete(const char* reply, size_t n) {
  if (n == 0) return false;
  const char last = reply[n - 1];
  if (last == '.') return true;
  if (n < 2 || last == ';' || last == ',') return false;
  const char status = reply[n - 2];
  return status == 0x06 || status == 0x15 || status == 0x05;
}

// Empty when every rule held; else what broke.
inline std::string RunReadsInput(const uint8_t* data, size_t size) {
  if (size < 2) return "";
  const size_t firstCapacity = FirstReadCapacity(data[0]);
  const size_t pendingCapacity = PendingCapacity(data[0]);
  const int pendingCalls = data[1] & 3;
  std::vector<std::string> bursts;
  size_t pos = 2;
  while (pos < size && bursts.size() < kMaxBursts) {
    const size_t n = bursts.size() + 1 == kMaxBursts ? size - pos - 1 : size_t(data[pos]) + 1;
    ++pos;
    const size_t take = std::min(n, size - pos);
    if (take == 0) break;
    bursts.emplace_back(reinterpret_cast<const char*>(data + pos), take);
    pos += take;
  }
  std::string line;
  for (const std::string& b : bursts) line += b;

  CComImager& imager = Imager();
  Line().reset({});
  imager.FlushInputBuffer();  // drops what an earlier input left behind
  Line().reset(bursts);
  imager.SetIoTimeOut(500);

  // Exactly the sizes the callers give, so that a write past them is caught.
  auto reply = std::make_unique<char[]>(qmx::kReplyBufferSize);
  g_pImager = &imager;
  g_pReplyBuffer = reply.get();
  struct Restore {
    ~Restore() {
      g_pImager = nullptr;
      g_pReplyBuffer = nullptr;
    }
  } restore;
  std::string handedOn;

  // The reader thread's polls: each piece within its buffer, notices alone.
  for (int i = 0; i < pendingCalls; ++i) {
    std::vector<unsigned char> buffer(pendingCapacity);
    uint32_t received = 0;
    DataType_t kind = DATA_TYPE_DATA;
    const int r = imager.DataPending(buffer.data(), static_cast<uint32_t>(buffer.size()), &received, &kind);
    if (received > buffer.size()) return "DataPending handed on more than its buffer holds";
    if ((r != 0) != (received > 0)) return "DataPending's result and count disagree";
    if (kind < DATA_TYPE_DATA || kind > DATA_TYPE_MORE_FOLLOWS) return "DataPending gave an unknown kind";
    if (kind == DATA_TYPE_IMAGE_NOTICE && received != portcore::kImageNoticeLength) return "image notice length";
    handedOn.append(reinterpret_cast<const char*>(buffer.data()), received);
  }

  // An action command's exchange and its completion.
  char body[] = "BEPEXE1";
  uint32_t got = 0;
  const uint32_t timeOut = imager.GetIoTimeOut();
  const int ok = imager.WriteReadBulkData(body, 7, g_pReplyBuffer, static_cast<uint32_t>(firstCapacity), &got);
  if (got > firstCapacity) return "the exchange read more than its capacity";
  if (!ok) {
    handedOn.append(g_pReplyBuffer, got);
  } else {
    const bool completeAtOnce = Complete(g_pReplyBuffer, got);
    const size_t startedBefore = Line().burstsStarted;
    const uint32_t total = qmx::CompleteReply(got);
    const size_t started = Line().burstsStarted - startedBefore;
    if (imager.GetIoTimeOut() != timeOut) return "CompleteReply left another I/O time-out";
    if (total > qmx::kReplyBufferSize) return "CompleteReply claims more than the reply buffer";
    if (completeAtOnce && total != got) return "CompleteReply read on after a complete reply";
    if (total > 0) {
      if (total < got) return "CompleteReply lost bytes of the first read";
      // Complete, full, or ten extra reads of at least one burst each (the
      // first may finish the burst the exchange began).
      if (!Complete(g_pReplyBuffer, total) && total != qmx::kReplyBufferSize && started < 9)
        return "CompleteReply stopped before the reply was complete";
      handedOn.append(g_pReplyBuffer, total);
    } else {
      // Cut by the hang-up: the rest of the line went into the reply buffer.
      if (!Line().gone()) return "CompleteReply gave 0 while the line was still there";
      const std::string rest = line.substr(std::min(line.size(), handedOn.size()));
      if (rest.size() > qmx::kReplyBufferSize || std::memcmp(g_pReplyBuffer, rest.data(), rest.size()) != 0)
        return "the cut reply is not the rest of the line";
      if (Complete(g_pReplyBuffer, rest.size()))
        return "a complete reply was taken as cut";
      handedOn += rest;
    }
  }

  // What is left, kept back or still on the line, comes out in order.
  for (int i = 0; i < 64 && handedOn.size() < line.size(); ++i) {
    char buffer[4096];
    uint32_t n = 0;
    const int r = imager.ReadBulkData(buffer, sizeof buffer, &n);
    if (n > sizeof buffer) return "ReadBulkData read more than its buffer";
    handedOn.append(buffer, n);
    if (!r && imager.GetLastError() == portcore::kErrorDeviceGone) break;
  }
  if (handedOn != line) return "the bytes handed on are not the line, in order, each once";
  return "";
}

}  // namespace portcore::fuzz
