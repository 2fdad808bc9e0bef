// The component's private state behind a CComImager and the read loop that
// every operation shares. Not part of the component's interface.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/serial.h"
#include "platform/system.h"
#include "qmxImager.h"

namespace portcore {

inline constexpr uint32_t kDefaultGapMs = 20;  // a quiet line for this long ends a read
inline constexpr uint32_t kSliceMs = 50;       // longest wait between two looks at the cancel flag

struct PortState {
  plat::SerialPort port;
  std::string devicePath;
  plat::Library hardwareLines;
  std::atomic<bool> cancel{false};
  bool lowPower = false;
  bool bootCode = false;  // the last line probe was answered by the boot code
  // Bytes read from the line but not yet handed on (the rest of a DataPending
  // read after a notice). Every read takes them first; a flush drops them.
  std::vector<unsigned char> ahead;
  // Time-outs given before the port opened; all ones = leave as is.
  _COMMTIMEOUTS pending{0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
  uint32_t gapMs = kDefaultGapMs;
  bool gapConfigured = false;  // set by SetCommPortTimeouts
};

// The component's code for a failed system call on the port.
uint32_t errorOfIo(int err);

// Reads what the line delivers within timeoutMs: returns when the buffer is
// full, when the line has been quiet for gapMs after data, at the time-out, or
// when cancelled. Errors other than silence come back in err.
size_t readSome(PortState& p, unsigned char* buf, size_t cap, uint32_t timeoutMs, int& err, bool& cancelled);

}  // namespace portcore
