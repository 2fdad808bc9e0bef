// Menu command framing and exchange: the body builders, reply completion and
// the data-mode switch.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frame/sdk_state.h"
#include "qmxImgrSdk.h"
#include "transport/reply_rule.h"

namespace qmx {

inline constexpr char kSyn = 0x16;
inline constexpr char kCr = 0x0D;
inline constexpr char kAck = 0x06;
inline constexpr char kEnq = 0x05;
inline constexpr char kNak = 0x15;
inline constexpr char kGs = 0x1D;

inline constexpr uint32_t kMaxTextItem = 256;  // characters AppendText takes from a text

// Each builder appends to the zero-terminated body in buffer at length, puts a
// ';' first when length is above 0 (except AppendModifier), and returns the new
// length. capacity is the size of buffer including the terminator; an item
// that would not fit leaves the buffer unchanged.
uint32_t AppendTag(char* buffer, const char* tag, uint32_t length, size_t capacity = kCommandBufferSize);
uint32_t AppendQuery(char* buffer, const char* tag, char query, uint32_t length,
                     size_t capacity = kCommandBufferSize);
uint32_t AppendRangeQuery(char* buffer, const char* tag, uint32_t length,
                          size_t capacity = kCommandBufferSize);
uint32_t AppendNumber(char* buffer, const char* tag, int32_t value, uint32_t length,
                      size_t capacity = kCommandBufferSize);
uint32_t AppendText(char* buffer, const char* tag, const char* text, uint32_t length,
                    size_t capacity = kCommandBufferSize);
uint32_t AppendModifier(char* buffer, const char* letters, int32_t value, uint32_t length,
                        size_t capacity = kCommandBufferSize);
// Turns the body into SYN 'M' CR, the body and '!' in place; returns length + 4.
// buffer must hold length + 5 bytes.
uint32_t WrapTemporaryCommand(char* buffer, uint32_t length);


// Completes a reply of which received bytes are in g_pReplyBuffer with at most
// 10 further reads of 100 ms, and puts the device's I/O time-out back; returns
// the total held. 0 when the device went away (or the line broke) before the
// reply was complete: a cut reply is a failed exchange, and the device's last
// error tells why.
uint32_t CompleteReply(uint32_t received);

// Sends a framed command whose reply is of no use to the caller and reads that
// reply whole (CompleteReply), so that no late part of it is taken for data.
// The caller holds the line. False when the exchange failed or the reply was
// cut by a lost device.
bool ExchangeDiscardingReply(char* frame, uint32_t length);

// Whether a failed read with this component error ends a reply for good
// (rather than being silence that a further read may end).
bool ReadFailureEndsReply(uint32_t error);

// The result of an action command: success when the imager replied, or when
// the exchange failed with a component error that counts as success (boot
// code, 0xE1030011); else RESULT_COMMUNICATION_FAILED.
Result_t ActionCommandResult(bool replied, uint32_t lastError);

// Puts the imager into buffered (1) or direct (0) data mode. unframed: the
// body goes as bare text for the component to frame. Returns false when the
// exchange failed.
bool SetDataMode(int32_t mode, bool unframed);

}  // namespace qmx
