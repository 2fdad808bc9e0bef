// What the component makes of bytes that arrived from the imager on its own:
// the notices of DataPending and the data around them (docs/wire-protocol.md,
// sections 3 and 7). Works on a buffer alone, without a port.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qmxImager.h"

namespace portcore {

inline constexpr size_t kTriggerNoticeLength = 10;  // <SYN>TRGEVT: s <CR>
inline constexpr size_t kImageNoticeLength = 8;

struct PendingSplit {
  DataType_t kind = DATA_TYPE_DATA;
  size_t handOn = 0;  // bytes of the buffer that form this piece; the rest waits
};

// Takes the first piece of the n bytes in buf, read into a buffer of capacity
// bytes. A notice at the front is handed on alone; data is handed on up to a
// notice that follows whole bar code messages, so that neither hides the other.
// handOn is above 0 whenever n is.
PendingSplit ClassifyPending(const unsigned char* buf, size_t n, size_t capacity);

// True when the n bytes at buf end with something whole: a bar code message
// (its "MSGGET" ACK) or a trigger notice. A read of pending data stops there
// instead of waiting for the line to go quiet.
bool PendingComplete(const unsigned char* buf, size_t n);

// The line probe's answer: 1 when it shows the boot code, 0 when it shows the
// application, -1 when the bytes are no probe answer.
int ProbeAnswerBootCode(const unsigned char* reply, size_t n);

}  // namespace portcore
