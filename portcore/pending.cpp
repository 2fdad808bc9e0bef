// Notices and data in what the imager sent unasked.
#include "pending.h"

#include <algorithm>
#include <cstring>

namespace portcore {

namespace {

constexpr unsigned char kAck = 0x06;
constexpr unsigned char kNak = 0x15;
constexpr char kTriggerPrefix[] = "\x16TRGEVT:";
constexpr size_t kTriggerPrefixLength = sizeof kTriggerPrefix - 1;
constexpr char kMessageEnd[] = "MSGGET\x06";
constexpr size_t kMessageEndLength = sizeof kMessageEnd - 1;
constexpr size_t kMessageHeaderLength = 7;  // four length digits, three identifier bytes

bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// A trigger notice whose state byte has arrived.
bool triggerNoticeAt(const unsigned char* p, size_t left) {
  return left > kTriggerPrefixLength && std::memcmp(p, kTriggerPrefix, kTriggerPrefixLength) == 0;
}

// The full image notice form: protocol digit, 'P', four length bytes, two zeros.
bool imageNoticeAt(const unsigned char* p, size_t left) {
  return left >= kImageNoticeLength && isDigit(p[0]) && (p[1] == 'P' || p[1] == 'p') && p[6] == 0 &&
         p[7] == 0;
}

// Length of the whole bar code message at p, or 0 when there is none.
size_t messageAt(const unsigned char* p, size_t left) {
  if (left < kMessageHeaderLength + kMessageEndLength) return 0;
  size_t length = 0;
  for (size_t i = 0; i < 4; ++i) {
    if (!isDigit(p[i])) return 0;
    length = length * 10 + (p[i] - '0');
  }
  const size_t total = kMessageHeaderLength + length + kMessageEndLength;
  if (total > left) return 0;
  if (std::memcmp(p + kMessageHeaderLength + length, kMessageEnd, kMessageEndLength) != 0) return 0;
  return total;
}

}  // namespace

PendingSplit ClassifyPending(const unsigned char* buf, size_t n, size_t capacity) {
  PendingSplit s;
  if (!buf || n == 0) return s;
  if (triggerNoticeAt(buf, n)) {
    s.kind = DATA_TYPE_TRIGGER_NOTICE;
    s.handOn = std::min(n, kTriggerNoticeLength);
    return s;
  }
  // Exactly eight bytes with the 'P' stand alone as a notice; in a longer read
  // only the full form is split off.
  if ((n == kImageNoticeLength && (buf[1] == 'P' || buf[1] == 'p')) || imageNoticeAt(buf, n)) {
    s.kind = DATA_TYPE_IMAGE_NOTICE;
    s.handOn = kImageNoticeLength;
    return s;
  }
  // Whole messages followed by a notice: the messages first.
  size_t pos = 0;
  while (pos < n) {
    const size_t m = messageAt(buf + pos, n - pos);
    if (m == 0) break;
    pos += m;
    if (pos < n && (triggerNoticeAt(buf + pos, n - pos) || imageNoticeAt(buf + pos, n - pos))) {
      s.handOn = pos;
      return s;
    }
  }
  s.handOn = n;
  if (n >= kMessageHeaderLength && n == capacity) s.kind = DATA_TYPE_MORE_FOLLOWS;
  return s;
}

bool PendingComplete(const unsigned char* buf, size_t n) {
  if (!buf) return false;
  if (n >= kMessageEndLength && std::memcmp(buf + n - kMessageEndLength, kMessageEnd, kMessageEndLength) == 0)
    return true;
  return n >= kTriggerNoticeLength && buf[n - 1] == 0x0D &&
         std::memcmp(buf + n - kTriggerNoticeLength, kTriggerPrefix, kTriggerPrefixLength) == 0;
}

int ProbeAnswerBootCode(const unsigned char* reply, size_t n) {
  if (!reply || n < 4 || reply[0] != kAck || reply[1] != kNak) return -1;
  // The fourth byte carries 0x40 while the boot code runs.
  return (reply[3] & 0x40) != 0 ? 1 : 0;
}

}  // namespace portcore
