// Codes taken off the head of an exchange's reply.
#include "transport/exchange_codes.h"

#include <cstring>
#include <mutex>

#include "frame/reader_state.h"
#include "frame/sdk_state.h"
#include "transport/message_splitter.h"
#include "transport/reader_thread.h"

namespace qmx {

namespace {

constexpr uint32_t kHeaderLength = 7;     // four length digits, three identifier bytes
constexpr uint32_t kMessageEndLength = 7;  // "MSGGET" ACK

std::mutex& filedLock() {
  static auto* m = new std::mutex;
  return *m;
}
std::vector<ExchangeFiled>& filed() {
  static auto* v = new std::vector<ExchangeFiled>;
  return *v;
}

// Length of the whole message at the head of buf, 0 when none is there.
uint32_t codeAtHead(const char* buf, uint32_t count) {
  const auto* p = reinterpret_cast<const unsigned char*>(buf);
  const int32_t announced = MessageLengthField(p, count);
  if (announced < 0) return 0;
  const uint32_t total = kHeaderLength + static_cast<uint32_t>(announced) + kMessageEndLength;
  if (total > count || total > MessageSplitter::kWorkSize) return 0;
  return EndsWithMessageEnd(p, total) ? total : 0;
}

}  // namespace

bool PartialCodeAtHead(const char* buf, uint32_t count) {
  if (count == 0) return false;
  const auto* p = reinterpret_cast<const unsigned char*>(buf);
  if (count < 4) {
    // A reply begins with a tag, never with four digits.
    for (uint32_t i = 0; i < count; ++i)
      if (p[i] < '0' || p[i] > '9') return false;
    return true;
  }
  const int32_t announced = MessageLengthField(p, count);
  return announced >= 0 && count < kHeaderLength + static_cast<uint32_t>(announced) + kMessageEndLength;
}

uint32_t FileLeadingCodes(char* buf, uint32_t count) {
  uint32_t taken = 0;
  std::vector<ExchangeFiled> out;
  static MessageSplitter splitter;  // used under the line lock only
  for (uint32_t m; (m = codeAtHead(buf + taken, count - taken)) > 0; taken += m) {
    if (!g_hDecodeBufferMutex || !g_hDecodeBufferMutex->lock(kRingLockMs)) continue;  // dropped, as the reader drops it
    splitter.setMode(MessageSplitter::Mode::Stream);
    splitter.split(reinterpret_cast<const unsigned char*>(buf + taken), m);
    const int32_t type = g_bIntelligentCapture ? QMX_RESULT_INTELLIGENT_BARCODE : QMX_RESULT_BARCODE;
    for (;;) {
      BarcodeData_t& r = g_aResults[g_nWritePos];
      r.dwSize = kBarcodeRecordSize;
      if (!splitter.next(r)) break;
      const int32_t result = IsNoRead(r) ? RESULT_NO_BAR_CODE : RESULT_SUCCESS;
      const int32_t t = splitter.lastWellFormed() ? type : QMX_RESULT_RAW_DATA;
      g_aResultInfo[g_nWritePos] = {result, t};
      AdvanceWritePos();
      out.push_back({t, static_cast<int32_t>(r.dwLength), result});
    }
    g_hDecodeBufferMutex->unlock();
  }
  if (taken == 0) return count;
  std::memmove(buf, buf + taken, count - taken);
  {
    std::lock_guard<std::mutex> lk(filedLock());
    filed().insert(filed().end(), out.begin(), out.end());
  }
  return count - taken;
}

std::vector<ExchangeFiled> TakeExchangeFiled() {
  std::lock_guard<std::mutex> lk(filedLock());
  std::vector<ExchangeFiled> v;
  v.swap(filed());
  return v;
}

}  // namespace qmx
