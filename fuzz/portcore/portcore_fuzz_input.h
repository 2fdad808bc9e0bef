// One fuzz input for PortCore's reading of unasked imager bytes. Byte 0 picks
// the caller's buffer size, byte 1 how many bytes arrive between two calls;
// the rest is the line. Shared by the fuzz target and the regression test
// that replays its findings.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "pending.h"

namespace portcore::fuzz {

inline size_t CapacityOf(uint8_t selector) {
  return selector < 32 ? size_t(selector) + 1 : size_t(selector - 31) * 18;  // 1 .. 4032
}

// True when every piece keeps the rules: each call hands on at least one
// byte and no more than it holds, notices have their lengths, and the pieces
// put together are the line, byte for byte.
inline bool RunPendingInput(const uint8_t* data, size_t size) {
  if (size < 2) return true;
  const size_t capacity = CapacityOf(data[0]);
  const size_t chunk = size_t(data[1]) + 1;
  const uint8_t* line = data + 2;
  const size_t length = size - 2;

  // Exactly the caller's size, so that a read past it is caught.
  std::vector<unsigned char> buffer(capacity);
  std::vector<unsigned char> joined;
  size_t arrived = 0, taken = 0;
  while (taken < length) {
    arrived = std::min(length, std::max(arrived, taken) + chunk);
    const size_t n = std::min(capacity, arrived - taken);
    std::memcpy(buffer.data(), line + taken, n);
    const PendingSplit s = ClassifyPending(buffer.data(), n, capacity);
    if (s.handOn == 0 || s.handOn > n) return false;
    switch (s.kind) {
      case DATA_TYPE_TRIGGER_NOTICE:
        if (s.handOn > kTriggerNoticeLength || buffer[0] != 0x16) return false;
        break;
      case DATA_TYPE_IMAGE_NOTICE:
        if (s.handOn != kImageNoticeLength) return false;
        break;
      case DATA_TYPE_MORE_FOLLOWS:
        if (s.handOn != capacity) return false;
        break;
      case DATA_TYPE_DATA:
        break;
      default:
        return false;
    }
    joined.insert(joined.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(s.handOn));
    taken += s.handOn;
  }
  if (joined.size() != length || !std::equal(joined.begin(), joined.end(), line)) return false;

  const int boot = ProbeAnswerBootCode(line, length);
  if (boot < -1 || boot > 1) return false;
  if (boot >= 0 && (length < 4 || line[0] != 0x06 || line[1] != 0x15)) return false;
  return ClassifyPending(nullptr, length, capacity).handOn == 0;
}

}  // namespace portcore::fuzz
