// The component's private state behind a CComImager, shared by its source
// files. Not part of the component's interface.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/serial.h"
#include "platform/system.h"
#include "qmxImager.h"

namespace portcore {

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
  uint32_t gapMs = 20;         // a quiet line for this long ends a read
  bool gapConfigured = false;  // set by SetCommPortTimeouts
  uint32_t baud = 115200;      // the line's rate, for the bounds of exchanges
};

}  // namespace portcore
