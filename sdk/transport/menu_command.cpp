// Menu command exchange: builders, reply completion, data mode, and the three
// exported command functions.
#include "transport/menu_command.h"

#include <algorithm>
#include <cstring>

#include "frame/frame.h"
#include "qmxImager.h"
#include "transport/exchange_codes.h"

namespace qmx {

namespace {

constexpr uint32_t kCompletionReads = 10;
constexpr uint32_t kCompletionReadMs = 100;

// Appends raw bytes when they fit with the terminator; false leaves it alone.
bool put(char* buffer, uint32_t& length, size_t capacity, const char* bytes, size_t n) {
  if (size_t(length) + n + 1 > capacity) return false;
  std::memcpy(buffer + length, bytes, n);
  length += static_cast<uint32_t>(n);
  buffer[length] = 0;
  return true;
}

// Decimal form: "0", or an optional '-' and the digits without leading zeros.
size_t formatNumber(int32_t value, char* out) {
  int64_t v = value;
  size_t n = 0;
  if (v < 0) {
    out[n++] = '-';
    v = -v;
  }
  char digits[12];
  size_t d = 0;
  do {
    digits[d++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  while (d) out[n++] = digits[--d];
  return n;
}

// Separator, tag and a suffix as one item: all of it or nothing.
uint32_t appendItem(char* buffer, uint32_t length, size_t capacity, bool separator, const char* tag,
                    const char* suffix, size_t suffixLength) {
  if (!buffer) return length;
  char item[16 + kMaxTextItem + 16];
  size_t n = 0;
  if (separator && length > 0) item[n++] = ';';
  const size_t tagLength = tag ? std::min<size_t>(std::strlen(tag), 16) : 0;
  std::memcpy(item + n, tag, tagLength);
  n += tagLength;
  std::memcpy(item + n, suffix, suffixLength);
  n += suffixLength;
  uint32_t out = length;
  put(buffer, out, capacity, item, n);
  return out;
}

}  // namespace

uint32_t AppendTag(char* buffer, const char* tag, uint32_t length, size_t capacity) {
  return appendItem(buffer, length, capacity, true, tag, "", 0);
}

uint32_t AppendQuery(char* buffer, const char* tag, char query, uint32_t length, size_t capacity) {
  return appendItem(buffer, length, capacity, true, tag, &query, 1);
}

uint32_t AppendRangeQuery(char* buffer, const char* tag, uint32_t length, size_t capacity) {
  return appendItem(buffer, length, capacity, true, tag, "*", 1);
}

uint32_t AppendNumber(char* buffer, const char* tag, int32_t value, uint32_t length, size_t capacity) {
  char digits[16];
  const size_t n = formatNumber(value, digits);
  return appendItem(buffer, length, capacity, true, tag, digits, n);
}

uint32_t AppendText(char* buffer, const char* tag, const char* text, uint32_t length, size_t capacity) {
  size_t n = 0;
  if (text)
    while (n < kMaxTextItem && text[n] != 0) ++n;
  return appendItem(buffer, length, capacity, true, tag, text ? text : "", n);
}

uint32_t AppendModifier(char* buffer, const char* letters, int32_t value, uint32_t length, size_t capacity) {
  if (!buffer) return length;
  char item[32];
  size_t n = formatNumber(value, item);
  const size_t l = letters ? std::min<size_t>(std::strlen(letters), 16) : 0;
  std::memcpy(item + n, letters, l);
  n += l;
  uint32_t out = length;
  put(buffer, out, capacity, item, n);
  return out;
}

uint32_t WrapTemporaryCommand(char* buffer, uint32_t length) {
  std::memmove(buffer + 3, buffer, length);
  buffer[0] = kSyn;
  buffer[1] = 'M';
  buffer[2] = kCr;
  buffer[length + 3] = '!';
  buffer[length + 4] = 0;
  return length + 4;
}

uint32_t CompleteReply(uint32_t received) {
  if (!g_pImager || !g_pReplyBuffer) return received;
  // A bar code that came in front of the reply goes to the ring; the reply
  // is judged without it, and one still coming in is waited for.
  uint32_t count = FileLeadingCodes(g_pReplyBuffer, std::min<uint32_t>(received, kReplyBufferSize));
  auto done = [&] { return !PartialCodeAtHead(g_pReplyBuffer, count) && ReplyComplete(g_pReplyBuffer, count); };
  const uint32_t saved = g_pImager->GetIoTimeOut();
  bool lost = false;
  for (uint32_t reads = 0; reads < kCompletionReads && !done(); ++reads) {
    if (count >= kReplyBufferSize) break;  // full: nothing more can be held
    g_pImager->SetIoTimeOut(kCompletionReadMs);
    uint32_t got = 0;
    const int ok =
        g_pImager->ReadBulkData(g_pReplyBuffer + count, static_cast<uint32_t>(kReplyBufferSize - count), &got);
    count += std::min<uint32_t>(got, static_cast<uint32_t>(kReplyBufferSize - count));
    count = FileLeadingCodes(g_pReplyBuffer, count);
    // The read that brought the rest of the reply may also have seen the line
    // go: the reply is whole all the same.
    if (!ok && ReadFailureEndsReply(g_pImager->GetLastError()) && !done()) {
      lost = true;
      break;
    }
  }
  g_pImager->SetIoTimeOut(saved);
  // Half a reply from a device that went away is no reply: the caller sees 0
  // and the component's last error says why.
  return lost ? 0 : count;
}

bool ExchangeDiscardingReply(char* frame, uint32_t length) {
  if (!g_pImager || !g_pReplyBuffer) return false;
  uint32_t got = 0;
  if (!g_pImager->WriteReadBulkData(frame, length, g_pReplyBuffer, static_cast<uint32_t>(kReplyBufferSize), &got))
    return false;
  return CompleteReply(got) > 0;
}

bool ReadFailureEndsReply(uint32_t error) {
  // Silence is what the extra reads wait out; a cancelled read is asked for
  // again by the next round. Anything else means the line is gone or broken.
  return error != portcore::kErrorNoReply && error != portcore::kErrorCancelled &&
         error != portcore::kErrorNone;
}

Result_t ActionCommandResult(bool replied, uint32_t lastError) {
  if (replied) return RESULT_SUCCESS;
  // The component reports silence under a code of its own, so an imager that
  // never answered is not taken for one that did.
  if (lastError == portcore::kErrorBootCode || lastError == portcore::kErrorIgnorable) return RESULT_SUCCESS;
  return RESULT_COMMUNICATION_FAILED;
}

bool SetDataMode(int32_t mode, bool unframed) {
  if (g_nDataMode == mode || g_bBootCode) return true;
  if (!g_pImager) return false;
  LineLock line;
  if (!line.held()) return false;
  g_pImager->FlushInputBuffer();
  const int32_t complement = mode ? 0 : 1;
  char body[80];
  uint32_t n = 0;
  body[0] = 0;
  n = AppendNumber(body, "BUFMOD", mode, n, sizeof body);
  n = AppendNumber(body, "SHWNRD", complement, n, sizeof body);
  n = AppendNumber(body, "DECHDR", complement, n, sizeof body);
  n = AppendNumber(body, "IMGXFR", 2, n, sizeof body);
  n = AppendNumber(body, "HIBAUD", 1, n, sizeof body);
  char reply[64];
  uint32_t got = 0;
  int ok;
  if (unframed) {
    // The component frames bare text; the temporary flag gives it '!'.
    ok = g_pImager->WriteReadBulkData(body, n, reply, sizeof reply, &got, 1);
  } else {
    n = WrapTemporaryCommand(body, n);
    ok = g_pImager->WriteReadBulkData(body, n, reply, sizeof reply, &got);
  }
  if (ok) {
    g_nDataMode = mode;
  } else {
    plat::sleepMs(250);
    g_pImager->FlushInputBuffer();
  }
  if (g_hPollTriggerData) {
    // Buffered mode also stops the reader thread's polling.
    if (g_nDataMode == 1)
      g_hPollTriggerData->reset();
    else
      g_hPollTriggerData->set();
  }
  g_pImager->FlushInputBuffer();
  return ok != 0;
}

}  // namespace qmx

using namespace qmx;

QMX_EXTERN_C QMX_API Result_t qmxSendMessage(const char* data, int32_t length, int32_t raw, char* reply,
                                             int32_t replySize, uint32_t* replyLength) {
  if (!g_bConnected) return RESULT_NOT_CONNECTED;
  if (!IsReadable(data)) return RESULT_INVALID_PARAMETER;
  if (reply && !IsReadable(reply)) return RESULT_INVALID_PARAMETER;
  if (replyLength && !IsReadable(replyLength)) return RESULT_INVALID_PARAMETER;
  if (!g_pImager) return RESULT_NOT_CONNECTED;
  if (length <= 0) return RESULT_INVALID_PARAMETER;
  if (reply && replySize > 0 && !replyLength) return RESULT_INVALID_PARAMETER;
  const uint32_t len = static_cast<uint32_t>(length);
  if (raw ? len >= kFrameBufferSize : len + 4 >= kFrameBufferSize) return RESULT_INVALID_PARAMETER;

  LineLock line;
  if (!line.held()) return RESULT_COMMUNICATION_FAILED;
  g_pImager->FlushInputBuffer();

  char frame[kFrameBufferSize];
  uint32_t n = 0;
  if (raw) {
    std::memcpy(frame, data, len);
    n = len;
  } else {
    frame[0] = kSyn;
    frame[1] = 'M';
    frame[2] = kCr;
    std::memcpy(frame + 3, data, len);
    n = len + 3;
    if (data[len - 1] != '.') frame[n++] = '.';
  }
  frame[n] = 0;

  Result_t result = RESULT_SUCCESS;
  const bool wantReply = reply && replyLength && replySize > 0;
  if (!wantReply) {
    if (!g_pImager->WriteBulkData(frame, n)) {
      result = RESULT_COMMUNICATION_FAILED;
    } else if (!raw && g_pReplyBuffer && g_hReadThread) {
      // The imager answers every menu command. Its reply is taken here, so
      // that the reader thread never files it as data.
      uint32_t got = 0;
      if (g_pImager->ReadBulkData(g_pReplyBuffer, static_cast<uint32_t>(kReplyBufferSize), &got)) CompleteReply(got);
    }
  } else if (raw) {
    // Raw bytes go out as they are, so write and read apart: the component
    // would frame an exchange that does not begin with SYN.
    *replyLength = 0;
    uint32_t got = 0;
    if (g_pImager->WriteBulkData(frame, n) &&
        g_pImager->ReadBulkData(reply, static_cast<uint32_t>(replySize), &got)) {
      *replyLength = got;
    } else {
      result = RESULT_COMMUNICATION_FAILED;
    }
  } else {
    *replyLength = 0;
    uint32_t got = 0;
    const uint32_t capacity = std::min<uint32_t>(static_cast<uint32_t>(replySize), kReplyBufferSize);
    if (g_pReplyBuffer && g_pImager->WriteReadBulkData(frame, n, g_pReplyBuffer, capacity, &got)) {
      const uint32_t total = CompleteReply(got);
      const uint32_t copy = std::min<uint32_t>(total, static_cast<uint32_t>(replySize));
      std::memcpy(reply, g_pReplyBuffer, copy);
      *replyLength = copy;
      if (total == 0) result = RESULT_COMMUNICATION_FAILED;  // cut by a lost device
    } else {
      // A failed exchange is a failure, not an empty success.
      result = RESULT_COMMUNICATION_FAILED;
    }
  }
  g_pImager->FlushInputBuffer();
  return result;
}

QMX_EXTERN_C QMX_API Result_t qmxSendActionCommand(int32_t action, int32_t parameter) {
  // Action 1 and unknown actions send nothing, so they give their result
  // whether or not an imager is connected; the rest need the connection.
  char body[32];
  uint32_t n = 0;
  body[0] = 0;
  switch (action) {
    case 0:
      n = AppendTag(body, parameter == 1 ? "TSTAON" : "TSTAOF", n, sizeof body);
      break;
    case 1:
      return RESULT_SUCCESS;
    case 2:
      if (parameter == 0) {
        n = AppendNumber(body, "BEPEXE", 1, n, sizeof body);
      } else if (parameter == 1) {
        n = AppendNumber(body, "BEPEXE", 1, n, sizeof body);
        n = AppendNumber(body, "BEPEXE", 1, n, sizeof body);
      } else if (parameter == 3) {
        n = AppendNumber(body, "BEPEXE", 4, n, sizeof body);
      } else {
        static const char kRawBeep[] = {kSyn, 'N', ',', 'Z', 'F', '1', kCr};
        return qmxSendMessage(kRawBeep, sizeof kRawBeep, 1, nullptr, 0, nullptr);
      }
      break;
    default:
      return RESULT_INVALID_PARAMETER;
  }
  if (!g_bConnected || !g_pImager || !g_pReplyBuffer) return RESULT_NOT_CONNECTED;
  LineLock line;
  if (!line.held()) return RESULT_COMMUNICATION_FAILED;
  uint32_t got = 0;
  const bool replied = g_pImager->WriteReadBulkData(body, n, g_pReplyBuffer, 4, &got) && CompleteReply(got) > 0;
  return ActionCommandResult(replied, g_pImager->GetLastError());
}

QMX_EXTERN_C QMX_API Result_t qmxSendPlugAndPlayCommand(int32_t kind) {
  if (!g_pImager || !g_pImager->ImagerIsConnected()) return RESULT_NOT_CONNECTED;
  if (kind != 0) return RESULT_INVALID_PARAMETER;
  char reply[256];
  uint32_t length = 0;
  const Result_t r = qmxSendMessage("PAPOPP", 6, 0, reply, sizeof reply, &length);
  if (r != RESULT_SUCCESS) return r;
  if (length < 2) return RESULT_UNSPECIFIED_ERROR;
  switch (reply[length - 2]) {
    case kEnq:
      return RESULT_UNSUPPORTED_FUNCTION;
    case kAck:
      return RESULT_SUCCESS;
    case kNak:
      return RESULT_MENU_COMMAND_FAILED;
    default:
      return RESULT_UNSPECIFIED_ERROR;
  }
}
