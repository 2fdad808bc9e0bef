// The one rule by which a menu command's reply is whole, shared by the SDK's
// reply completion and the component's exchanges (which stop reading there).
#pragma once

#include <cstdint>

namespace qmx {

// True when the count bytes at buf form a complete reply: its last byte is
// '.', or the byte before the last is ACK, NAK or ENQ. A last item separator
// (';' or ',') never completes: more items follow, status byte or not, so a
// reply that pauses between items is not cut there.
inline bool ReplyComplete(const char* buf, uint32_t count) {
  if (!buf || count == 0) return false;
  const char last = buf[count - 1];
  if (last == '.') return true;
  if (last == ';' || last == ',') return false;
  if (count < 2) return false;
  const char c = buf[count - 2];
  return c == 0x06 || c == 0x15 || c == 0x05;
}

}  // namespace qmx
