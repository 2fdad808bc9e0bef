// The read loop shared by the component's operations.
#include "port_state.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace portcore {

// Only ENODEV counts as a lost device; any other nonzero error becomes the write error.
uint32_t errorOfIo(int err) {
  if (err == 0) return kErrorNone;
  return err == ENODEV ? kErrorDeviceGone : kErrorWriteFailed;
}

// Bytes received before an error or a cancel are still returned, so callers must look at the count
// as well as at err and cancelled.
size_t readSome(PortState& p, unsigned char* buf, size_t cap, uint32_t timeoutMs, int& err,
                bool& cancelled) {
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
    err = r.error;
    return total + r.count;
  }
  const uint32_t start = plat::tickCount();
  uint32_t lastData = start;
  for (;;) {
    const uint32_t now = plat::tickCount();
    // Unsigned subtraction keeps the elapsed time right when the tick count wraps.
    const uint32_t spent = now - start;
    if (spent >= timeoutMs) break;
    uint32_t wait = std::min(timeoutMs - spent, kSliceMs);
    if (total > 0) {
      const uint32_t quiet = now - lastData;
      // With gapMs 20 and the last byte 15 ms ago, the next wait is at most 5 ms. Before the first
      // byte no gap is counted.
      if (quiet >= p.gapMs) break;
      wait = std::min(wait, p.gapMs - quiet);
    }
    if (wait == 0) wait = 1;
    plat::IoResult r = p.port.read(buf + total, cap - total, static_cast<int>(wait));
    total += r.count;
    if (r.count > 0) lastData = plat::tickCount();
    if (r.error != 0) {
      err = r.error;
      break;
    }
    if (total == cap) break;
    // Tested after the read, so a cancel takes effect within about one slice.
    if (p.cancel.load()) {
      cancelled = true;
      break;
    }
  }
  return total;
}

}  // namespace portcore
