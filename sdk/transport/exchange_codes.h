// Bar codes that arrive while an API exchange holds the line: a code read in
// front of a reply belongs in the result ring, not in the reply.
#pragma once

#include <cstdint>
#include <vector>

namespace qmx {

// Files every complete bar code message at the head of the count bytes at buf
// in the result ring, moves what follows them to the front and returns the
// bytes left: the reply. The caller holds the line.
uint32_t FileLeadingCodes(char* buf, uint32_t count);

// True when buf begins with a bar code message that has not come in whole.
bool PartialCodeAtHead(const char* buf, uint32_t count);

// A result filed by an exchange, for the reader thread to deliver as it
// delivers its own (notification, the waiting capture's event).
struct ExchangeFiled {
  int32_t type;
  int32_t value;
  int32_t result;
};
std::vector<ExchangeFiled> TakeExchangeFiled();

}  // namespace qmx
