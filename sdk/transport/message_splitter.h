// Splits what the reader thread received into bar code messages: each message
// is four length digits, three identifier bytes and the data, ended by
// "MSGGET" ACK. Data without any such end becomes one made-up message.
#pragma once

#include <cstdint>
#include <vector>

#include "qmxImgrSdk.h"

namespace qmx {

class MessageSplitter {
 public:
  enum class Mode { Stream = 0, SingleReply = 1 };
  static constexpr uint32_t kWorkSize = 8194;
  static constexpr int kMaxMessages = 16;

  void setMode(Mode m) { mode_ = m; }
  Mode mode() const { return mode_; }

  // Splits n bytes (at most kWorkSize; more are not looked at). Returns the
  // number of messages to hand out. In single-reply mode data that begins
  // with "MSGGET" is the one message after those letters (buffered mode's
  // answer), its first GS removed.
  int split(const unsigned char* data, uint32_t n);
  // True when the messages were found in the data, false when the data was
  // made into one message because it held no message end.
  bool found() const { return found_; }
  // Bytes of the data after the last message taken: the start of the next
  // message (or of further messages beyond kMaxMessages), for the caller to
  // keep. 0 when nothing follows or no message was found.
  uint32_t tailOffset() const { return tailOffset_; }
  uint32_t tailLength() const { return tailLength_; }

  // Fills record (dwSize set by the caller) with the next message; false when
  // none is left. The record is reset first.
  bool next(BarcodeData_t& record);
  // False when the message last handed out had no length field: bytes that
  // happen to end with a message end (the rest of an over-long one, say). The
  // record then holds them as they came, its end included, identifiers 0.
  bool lastWellFormed() const { return lastWellFormed_; }

 private:
  struct Span {
    uint32_t start;
    uint32_t length;
  };
  std::vector<unsigned char> work_;  // allocated on first use
  Mode mode_ = Mode::SingleReply;
  Span spans_[kMaxMessages] = {};
  int count_ = 0;
  int nextIndex_ = 0;
  bool found_ = false;
  bool lastWellFormed_ = true;
  bool ended_ = false;  // each span is followed by its message end
  uint32_t tailOffset_ = 0;
  uint32_t tailLength_ = 0;
};

// The four ASCII digits at p as a number, or -1 when any is not a digit.
int32_t MessageLengthField(const unsigned char* p, uint32_t n);

// True when the n bytes at p end with the message end "MSGGET" ACK.
bool EndsWithMessageEnd(const unsigned char* p, uint32_t n);

}  // namespace qmx
