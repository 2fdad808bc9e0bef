// Bar code capture: the waiting and the notifying capture, and cancel.
#include <cstring>

#include "config/config_model.h"
#include "frame/frame.h"
#include "qmxImager.h"
#include "transport/capture.h"
#include "transport/connect.h"
#include "transport/menu_command.h"
#include "transport/reader_thread.h"

namespace qmx {

namespace {

constexpr uint32_t kUseCachedTimeout = 0xFFFFFFFFu;
constexpr uint32_t kMinTimeout = 1000;
constexpr uint64_t kRoundMs = 10;
constexpr uint64_t kUnlimitedRounds = 30000;
uint64_t g_unlimitedRounds = kUnlimitedRounds;

// The trigger time-out the imager runs with after a capture sent a temporary
// one; valid while the cached value it replaced is still the cached value.
bool g_bTemporaryTimeout = false;
// Both numbers count only while g_bTemporaryTimeout is set. The first is what was sent, the second
// the cached value at that moment.
int32_t g_nTemporaryTimeout = 0;
int32_t g_nTimeoutCachedAtSend = 0;

// With 6000 cached and 2000 sent, this gives 2000. Once the cached value becomes 8000 the match
// fails and 8000 counts again.
int32_t timeoutInEffect() {
  const int32_t cached = g_triggerSession.triggerTimeout;
  if (g_bTemporaryTimeout && g_nTimeoutCachedAtSend == cached) return g_nTemporaryTimeout;
  return cached;
}

// The three globals change only after the exchange succeeds, so a failed send leaves the earlier
// belief about the imager's time-out in place.
bool sendTemporaryTimeout(uint32_t ms) {
  LineLock line;
  if (!line.held() || !g_pImager) return false;
  char frame[40];
  uint32_t n = 0;
  frame[0] = 0;
  n = AppendNumber(frame, "TRGSTO", static_cast<int32_t>(ms), n, sizeof frame - 5);
  n = WrapTemporaryCommand(frame, n);
  if (!ExchangeDiscardingReply(frame, n)) return false;
  g_bTemporaryTimeout = true;
  g_nTemporaryTimeout = static_cast<int32_t>(ms);
  g_nTimeoutCachedAtSend = g_triggerSession.triggerTimeout;
  return true;
}

// Takes the oldest result for a waiting capture, passing over trigger events.
Result_t takeCaptureResult(BarcodeData_t* record) {
  if (g_hDecodeBufferMutex && g_hDecodeBufferMutex->lock(kRingLockMs)) {
    while (!RingEmpty() && g_aResultInfo[g_nReadPos].type == QMX_RESULT_TRIGGER) AdvanceReadPos();
    // Only the ring holds what a capture reads; an image left for the application is not it.
    const bool nothing = RingEmpty();
    g_hDecodeBufferMutex->unlock();
    if (nothing) return RESULT_NO_BAR_CODE;
  }
  int32_t type = 0;
  Result_t r = qmxGetAsyncResult(&type, record);
  if (r == RESULT_STRUCT_SIZE_MISMATCH) {
    r = type == QMX_RESULT_RAW_DATA ? RESULT_BARCODE_DATA_CORRUPT : RESULT_UNSPECIFIED_ERROR;
    if (g_hDecodeBufferMutex && g_hDecodeBufferMutex->lock(kRingLockMs)) {
      g_nReadPos = g_nWritePos.load();
      g_hDecodeBufferMutex->unlock();
    }
  }
  return r;
}

}  // namespace

// Clearing the flag is enough, because timeoutInEffect reads the two numbers only when it is set.
void ResetCaptureState() { g_bTemporaryTimeout = false; }

// Rounds are whole tens of milliseconds: 250 gives 25 rounds, while 1 to 9 give none, so such a
// capture ends at its first budget check.
void SetUnlimitedCaptureBudgetForTest(uint32_t ms) { g_unlimitedRounds = ms ? ms / kRoundMs : kUnlimitedRounds; }

Result_t Capture(BarcodeData_t* record, uint32_t timeOut, int32_t wait) {
  if (!g_bConnected || !g_pImager) return RESULT_NOT_CONNECTED;
  if (wait) {
    if (!IsReadable(record)) return RESULT_INVALID_PARAMETER;
    if (record->dwSize != kBarcodeRecordSize) return RESULT_STRUCT_SIZE_MISMATCH;
  }
  // The reader of a connection to the boot code files nothing: a code read
  // now would be lost.
  if (EngineSetUpPending()) return RESULT_BOOT_CODE_RUNNING;
  SetDataMode(0, false);

  // "Keep the imager's time-out" is the cached value, before any arithmetic.
  const bool cachedAsked = timeOut == kUseCachedTimeout;
  uint64_t ms = cachedAsked ? static_cast<uint32_t>(std::max<int32_t>(g_triggerSession.triggerTimeout, 0)) : timeOut;
  if (ms >= 1 && ms < kMinTimeout) ms = kMinTimeout;
  if (static_cast<int64_t>(ms) != timeoutInEffect()) {
    if (!sendTemporaryTimeout(static_cast<uint32_t>(ms))) return RESULT_COMMUNICATION_FAILED;
  }
  const uint64_t rounds = ms == 0 ? g_unlimitedRounds : (ms + 500) / kRoundMs;

  struct SyncFlag {
    ~SyncFlag() { g_bSyncCapture = false; }
  } clearOnReturn;
  g_bSyncCapture = wait != 0;
  if (g_hLocalThreadEvent) g_hLocalThreadEvent->reset();
  if (g_hCancelEvent) g_hCancelEvent->reset();
  if (!SetTrigger(true)) return RESULT_COMMUNICATION_FAILED;
  if (!wait) {
    g_bCapturePending = true;
    return RESULT_SUCCESS;
  }
  if (!g_hLocalThreadEvent || !g_hCancelEvent) return RESULT_COMMUNICATION_FAILED;

  const uint64_t budgetMs = rounds * kRoundMs;
  const uint32_t start = plat::tickCount();
  int which = -1;
  for (;;) {
    const uint64_t spent = static_cast<uint32_t>(plat::tickCount() - start);
    if (spent >= budgetMs) break;
    which = plat::Event::waitAny(*g_hLocalThreadEvent, *g_hCancelEvent,
                                 static_cast<uint32_t>(std::min<uint64_t>(kRoundMs, budgetMs - spent)));
    if (which >= 0) break;
  }
  g_hLocalThreadEvent->reset();
  if (g_pfnSetHardwareTrigger) SetTrigger(false);
  if (which == 1) {
    g_hCancelEvent->reset();
    SetTrigger(false);
    LineLock line;
    if (line.held()) g_pImager->FlushWriteBuffer();
    return RESULT_CANCELLED;
  }
  if (which < 0) {
    // A read without a time limit of its own ends with the budget.
    if (ms == 0) SetTrigger(false);
    return RESULT_NO_BAR_CODE;
  }
  return takeCaptureResult(record);
}

}  // namespace qmx

using namespace qmx;

QMX_EXTERN_C QMX_API Result_t qmxCaptureRawBarcode(BarcodeData_t* record, uint32_t timeOut, int32_t wait) {
  return Capture(record, timeOut, wait);
}

// Captures into a record of its own, so the caller's stays untouched unless the capture succeeds.
QMX_EXTERN_C QMX_API Result_t qmxCaptureBarcode(BarcodeData_t* record, uint32_t timeOut, int32_t wait) {
  if (!g_bConnected) return RESULT_NOT_CONNECTED;
  if (!wait) return Capture(nullptr, timeOut, 0);
  if (!IsReadable(record)) return RESULT_INVALID_PARAMETER;
  if (record->dwSize != kBarcodeRecordSize) return RESULT_STRUCT_SIZE_MISMATCH;
  BarcodeData_t own{};
  own.dwSize = kBarcodeRecordSize;
  const Result_t r = Capture(&own, timeOut, 1);
  if (r == RESULT_SUCCESS) std::memcpy(record, &own, sizeof own);
  return r;
}

QMX_EXTERN_C QMX_API Result_t qmxCancelIo(void) {
  if (!g_bConnected) return RESULT_NOT_CONNECTED;
  if (g_bDownloadActive) {
    if (g_pImager) g_pImager->CancelCurrentIo();
    return RESULT_SUCCESS;
  }
  if (g_hCancelEvent) g_hCancelEvent->set();
  WakeReader();  // it releases the trigger of a capture not waited for
  if (!g_bImagePending && g_configCache.decoder.decodeMultiple != 0) SetTrigger(false);
  return RESULT_SUCCESS;
}
