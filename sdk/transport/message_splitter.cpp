// The reader thread's message splitter.
#include "transport/message_splitter.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace qmx {

namespace {

// Splits one block of received bytes into messages and turns them into bar code records. A call to
// split copies the block into a private work buffer and notes each message there as a start and a
// length; each call to next then decodes one of these spans, in order of arrival. The spans point
// into that buffer, so another split discards whatever next has not yet handed out.
constexpr unsigned char kMessageEnd[] = {'M', 'S', 'G', 'G', 'E', 'T', 0x06};
constexpr uint32_t kMessageEndLength = sizeof kMessageEnd;
constexpr uint32_t kHeaderLength = 7;  // length digits and identifiers
constexpr unsigned char kGs = 0x1D;
constexpr unsigned char kNoReadId = 0x9C;
constexpr uint32_t kDataCapacity = sizeof(BarcodeData_t::szData);
constexpr uint32_t kCutLength = 4094;  // what a message longer than the record keeps

}  // namespace

// Fewer than four bytes also give -1, so a result of 0 to 9999 means a real length field: "0012"
// gives 12.
int32_t MessageLengthField(const unsigned char* p, uint32_t n) {
  if (n < 4) return -1;
  int32_t v = 0;
  for (int i = 0; i < 4; ++i) {
    if (p[i] < '0' || p[i] > '9') return -1;
    v = v * 10 + (p[i] - '0');
  }
  return v;
}

bool EndsWithMessageEnd(const unsigned char* p, uint32_t n) {
  return n >= kMessageEndLength && std::memcmp(p + n - kMessageEndLength, kMessageEnd, kMessageEndLength) == 0;
}

int MessageSplitter::split(const unsigned char* data, uint32_t n) {
  if (work_.empty()) work_.resize(kWorkSize + 8);
  n = std::min(n, kWorkSize);
  count_ = nextIndex_ = 0;
  found_ = true;
  tailOffset_ = tailLength_ = 0;
  ended_ = false;
  if (!data || n == 0) {
    found_ = false;
    return 0;
  }
  std::memcpy(work_.data(), data, n);
  unsigned char* w = work_.data();

  // The ACK is not compared here. ended_ stays false on this path, so next adds no message end to
  // a span without a length field.
  if (mode_ == Mode::SingleReply && n >= 6 && std::memcmp(w, "MSGGET", 6) == 0) {
    // Buffered mode's answer: one message after the letters, its first GS dropped.
    uint32_t len = n - 6;
    std::memmove(w, w + 6, len);
    if (unsigned char* gs = static_cast<unsigned char*>(std::memchr(w, kGs, len))) {
      std::memmove(gs, gs + 1, len - static_cast<uint32_t>(gs - w) - 1);
      --len;
    }
    spans_[0] = {0, len};
    count_ = 1;
    return count_;
  }

  // Every message end closes a message; the next begins right after it.
  uint32_t start = 0;
  uint32_t pos = 0;
  // The search covers just the positions where all seven bytes of an end still fit: with n = 20
  // and pos = 0 these are 0 to 13. The loop condition keeps that count at 1 or more, so the
  // unsigned subtraction cannot wrap.
  while (pos + kMessageEndLength <= n && count_ < kMaxMessages) {
    // Only an 'M' can begin the end: jump to the next one.
    const void* m = std::memchr(w + pos, 'M', n - kMessageEndLength + 1 - pos);
    if (!m) break;
    pos = static_cast<uint32_t>(static_cast<const unsigned char*>(m) - w);
    if (std::memcmp(w + pos, kMessageEnd, kMessageEndLength) == 0) {
      spans_[count_++] = {start, pos - start};
      pos += kMessageEndLength;
      start = pos;
    } else {
      ++pos;
    }
  }
  if (count_ > 0) {
    ended_ = true;
    if (start < n) {
      tailOffset_ = start;
      tailLength_ = n - start;
    }
    return count_;
  }

  // No message end: the data as one message of its own, identifiers 0.
  found_ = false;
  // The data moves up before the header is written over its old place. "HELLO" becomes "0005",
  // three zero bytes and "HELLO", a span of 12, which next decodes like a received message.
  const uint32_t len = std::min(n, kWorkSize - kHeaderLength);
  std::memmove(w + kHeaderLength, w, len);
  char digits[8];
  std::snprintf(digits, sizeof digits, "%04u", len % 10000);
  std::memcpy(w, digits, 4);
  w[4] = w[5] = w[6] = 0;
  spans_[0] = {0, len + kHeaderLength};
  count_ = 1;
  return count_;
}

bool MessageSplitter::next(BarcodeData_t& r) {
  const uint32_t size = r.dwSize;
  std::memset(&r, 0, sizeof r);
  r.dwSize = size;
  if (nextIndex_ >= count_) return false;
  const Span s = spans_[nextIndex_++];
  const unsigned char* m = work_.data() + s.start;
  const int32_t announced = MessageLengthField(m, s.length);
  lastWellFormed_ = announced >= 0;
  if (!lastWellFormed_) {
    // The end lies right behind the span in the work buffer, so lengthening the span takes it in.
    const uint32_t length = std::min(s.length + (ended_ ? kMessageEndLength : 0), kCutLength);
    std::memcpy(r.szData, m, length);
    r.szData[length] = 0;
    r.dwLength = length;
    return true;
  }
  const uint32_t held = s.length > kHeaderLength ? s.length - kHeaderLength : 0;
  // A no-read keeps the length 4 although the text is cut to "NR"; IsNoRead recognises this form
  // by the identifier.
  if (announced == 4 && held >= 4 && std::memcmp(m + kHeaderLength, "NR\r\n", 4) == 0) {
    std::memcpy(r.szData, "NR", 3);
    r.chId0 = static_cast<char>(kNoReadId);
    r.dwLength = 4;
    return true;
  }
  if (s.length >= 7) {
    r.chId0 = static_cast<char>(m[4]);
    r.chId1 = static_cast<char>(m[5]);
    r.chId2 = static_cast<char>(m[6]);
  }
  // The record never claims bytes that did not arrive.
  uint32_t length = static_cast<uint32_t>(announced);
  if (length > kDataCapacity) length = kCutLength;
  // With 20 announced and 10 held the record gets 10; with 5 announced and 10 held, the last 5 are
  // dropped.
  length = std::min(length, held);
  std::memcpy(r.szData, m + kHeaderLength, length);
  // Data that fills szData exactly has no terminating zero, so readers must go by dwLength.
  if (length < kDataCapacity) r.szData[length] = 0;
  r.dwLength = length;
  return true;
}

}  // namespace qmx
