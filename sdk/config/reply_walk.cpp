// Readers of a reply's items beyond the tag parser.
#include "config/reply_walk.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace qmx {
namespace {

bool IsStatus(char c) { return c == 0x06 || c == 0x15 || c == 0x05; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Entries that would change what the connection relies on if written back.
constexpr std::string_view kExcluded[] = {"232",    "DLX_XX", "HIBAUD", "REV_",   "IMGMXY",
                                          "IMGMXX", "IMGBPP", "BUFMOD", "SHWNRD", "DECHDR"};

bool Excluded(const char* entry, size_t length) {
  for (std::string_view prefix : kExcluded)
    if (length >= prefix.size() && std::memcmp(entry, prefix.data(), prefix.size()) == 0) return true;
  return false;
}

// Skips non-digits, reads up to 15 digits; -1 without one.
int32_t ReadRangeValue(const char* text, size_t& pos, size_t end) {
  while (pos < end && !IsDigit(text[pos])) ++pos;
  if (pos >= end) return -1;
  int64_t v = 0;
  for (size_t digits = 0; pos < end && digits < 15 && IsDigit(text[pos]); ++pos, ++digits)
    v = v * 10 + (text[pos] - '0');
  return v > INT32_MAX ? INT32_MAX : static_cast<int32_t>(v);
}

}  // namespace

char StatusOf(const char* reply, size_t length, const char* tag) {
  if (reply == nullptr || tag == nullptr) return 0;
  const size_t n = std::strlen(tag);
  for (size_t i = 0; i + n < length; ++i) {
    if (i > 0 && reply[i - 1] != ';') continue;
    if (std::memcmp(reply + i, tag, n) != 0) continue;
    for (size_t j = i + n; j < length; ++j)
      if (IsStatus(reply[j])) return reply[j];
    return 0;
  }
  return 0;
}

bool SequenceValue(const char* reply, size_t length, char* out, size_t size) {
  if (reply == nullptr || out == nullptr || size == 0) return false;
  for (size_t i = 0; i + 6 <= length; ++i) {
    if ((i > 0 && reply[i - 1] != ';') || std::memcmp(reply + i, "SEQBLK", 6) != 0) continue;
    size_t n = 0;
    for (size_t j = i + 6; j < length && !IsStatus(reply[j]); ++j)
      if (n + 1 < size) out[n++] = reply[j];
    out[n] = '\0';
    return true;
  }
  return false;
}

size_t FilterStream(const char* reply, size_t length, char* out, size_t size) {
  if (reply == nullptr || out == nullptr || size == 0) return 0;
  size_t n = 0;
  size_t pos = 0;
  while (pos < length) {
    size_t end = pos;
    bool quote = false;
    while (end < length && (quote || reply[end] != ';')) {
      if (reply[end] == '"') quote = !quote;
      ++end;
    }
    const size_t entry = end - pos;
    if (entry > 0 && !Excluded(reply + pos, entry)) {
      const size_t take = std::min(entry + (end < length ? 1 : 0), size - 1 - n);
      std::memcpy(out + n, reply + pos, take);
      n += take;
    }
    pos = end + 1;
  }
  if (n > 0 && out[n - 1] == ';') --n;
  return n;
}

bool WalkRanges(const char* reply, size_t length, const char* const* stems, int count, int32_t* lowest,
                int32_t* highest) {
  if (reply == nullptr || stems == nullptr || lowest == nullptr || highest == nullptr) return false;
  bool any = false;
  size_t start = 0;
  while (start < length) {
    size_t end = start;
    while (end < length && !IsStatus(reply[end])) ++end;
    if (end < length && reply[end] == 0x06 && end - start > 6 && std::memcmp(reply + start + 3, "MIN", 3) == 0) {
      for (int i = 0; i < count; ++i) {
        if (stems[i] == nullptr || std::strlen(stems[i]) != 3 || std::memcmp(reply + start, stems[i], 3) != 0)
          continue;
        size_t pos = start + 6;
        const int32_t lo = ReadRangeValue(reply, pos, end);
        if (lo == -1) break;
        lowest[i] = lo;
        const int32_t hi = ReadRangeValue(reply, pos, end);
        if (hi == -1) break;
        highest[i] = hi;
        any = true;
        break;
      }
    }
    start = end + 2;  // the status byte and the separator
  }
  return any;
}

}  // namespace qmx
