// The wire trace: with QMX_TRACE=FILE every piece of bytes the component
// writes to or reads from the port goes to FILE as one line, "MS TX  BYTES" or
// "MS RX  BYTES", the simulated imager's log format (TX sent by this process), MS counted from the trace's start.
#pragma once
#include <cstddef>

namespace portcore {

void TraceSent(const void* data, size_t n);
void TraceReceived(const void* data, size_t n);

}  // namespace portcore
