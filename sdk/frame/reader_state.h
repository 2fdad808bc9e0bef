// Process-wide state of the reader thread, the result ring, the notification
// targets and the line lock. Flags that the reader thread and the API share
// are atomic; the ring and g_RawData are guarded by g_hDecodeBufferMutex.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/sync.h"
#include "qmxImgrSdk.h"

namespace qmx {

inline constexpr int kRingSize = 16;       // g_aResults
inline constexpr int kImageEntry = 16;     // g_aResultInfo's entry of the image path
inline constexpr uint32_t kBarcodeRecordSize = sizeof(BarcodeData_t);
inline constexpr uint32_t kRawRecordSize = sizeof(RawData_t);
inline constexpr uint32_t kPendingCapacity = 4096;   // one DataPending read
inline constexpr uint32_t kStreamWindow = 8192;      // a stream of messages read in one cycle
inline constexpr uint32_t kRingLockMs = 2000;        // waits on g_hDecodeBufferMutex
inline constexpr uint32_t kUserLockMs = 500;         // qmxSetAsyncMethods on g_hSetUserEventMutex
inline constexpr uint32_t kLineLockMs = 10000;       // an API exchange waiting for the reader's cycle

struct ResultInfo {
  int32_t result;  // Result_t of the entry
  int32_t type;    // QMX_RESULT_...
};

// What the last image read delivered (the image path's entry 16).
struct ImageResult {
  uint32_t length;
  uint32_t width;
  uint32_t height;
  uint32_t reserved;
  uint32_t value1;
  uint32_t value2;
};

// The one line lock: the reader holds it for each cycle's I/O and every API
// exchange (its reply completion included) holds it, so that the two never
// use the port at the same time and no reply is taken for a bar code.
// Recursive: an exchange may call another. Lock order: line lock before the
// hardware-line lock and before g_hDecodeBufferMutex.
plat::TimedMutex& LineMutex();

class LineLock {
 public:
  explicit LineLock(uint32_t ms = kLineLockMs) : held_(LineMutex().lock(ms)) {}
  ~LineLock() {
    if (held_) LineMutex().unlock();
  }
  LineLock(const LineLock&) = delete;
  LineLock& operator=(const LineLock&) = delete;
  bool held() const { return held_; }

 private:
  bool held_;
};

}  // namespace qmx

// The result ring: 16 records, 17 {result, type} pairs (16 is the image path's).
extern BarcodeData_t g_aResults[qmx::kRingSize];
extern qmx::ResultInfo g_aResultInfo[qmx::kRingSize + 1];
extern std::atomic<int32_t> g_nWritePos;  // 0 .. 15; the ring is empty when both are equal
extern std::atomic<int32_t> g_nReadPos;
extern RawData_t g_RawData;  // long raw data (4096 bytes and more)
extern qmx::ImageResult g_imageResult;

// Flags shared by the reader thread, the API and the imaging and firmware code.
extern std::atomic<bool> g_bPolling;           // the reader is inside a poll cycle
extern std::atomic<bool> g_bSyncCapture;       // a waiting capture runs
extern std::atomic<bool> g_bCapturePending;    // a capture that does not wait pulled the trigger
extern std::atomic<bool> g_bImagePending;
extern std::atomic<bool> g_bIntelligentImagePending;
extern std::atomic<bool> g_bImageLengthKnown;
extern std::atomic<uint32_t> g_dwAnnouncedImageLength;
extern std::atomic<bool> g_bIntelligentCapture;
extern std::atomic<bool> g_bExposureOwed;      // an intelligent image's exposure is still to be put back
extern std::atomic<bool> g_bDownloadActive;
extern std::atomic<bool> g_bImageCancelled;    // the image under way is cancelled: the reader files nothing of it

// Notification targets; a descriptor of 0 or below means none.
extern std::atomic<QmxEventHandle> g_hUserEvent;
extern std::atomic<QmxWindowHandle> g_hUserWnd;
extern std::atomic<QmxAsyncCallback> g_pfnUserCallback;
