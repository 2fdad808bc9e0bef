// The exchange that every configuration read and write goes through: a body
// composed in g_szCommand (bare text, framed by the component), the reply in
// g_pReplyBuffer, completed before it is looked at.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qmxImgrSdk.h"

namespace qmx {

// '?' asks for current values, '^' for the imager's defaults.
inline char QueryChar(int32_t current) { return current ? '?' : '^'; }

// A device object, its reply buffer and a standing connection: what every
// function that reaches the imager needs before it touches anything.
bool DeviceReady();

// The outcome of one exchange.
struct Exchanged {
  bool ok = false;        // the exchange succeeded (see Refused)
  bool refused = false;   // ok, but the imager answered some item NAK or ENQ
  uint32_t length = 0;    // reply bytes held in g_pReplyBuffer (or the given area)
  uint32_t error = 0;     // the component's last error after a failure
  const char* reply = nullptr;
};

// Sends a body with the seven-argument form and the write option, completes
// the reply. A read passes 0 as its write option unless its item says
// otherwise. capacity bounds the reply area, which is g_pReplyBuffer.
Exchanged Exchange(const char* body, uint32_t length, int32_t writeOption, uint32_t capacity = 16384);

// Reads take what came even when some items were refused.
inline bool ReadOk(const Exchanged& e) { return e.ok || e.refused; }

// The result of a failed defaults or enable exchange, from the component's error:
// 262 for its ignorable code, 16 for the boot code, else 4.
Result_t FailureFromError(uint32_t error);

// Body composition into g_szCommand: a fresh body, then the builders of
// transport/menu_command.h with its length.
void ClearCommand();

}  // namespace qmx
