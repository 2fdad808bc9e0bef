// Definitions and load-time values of the reader thread's state.
#include "frame/reader_state.h"

#include <cstddef>

#include "platform/system.h"

// The window message of the interface is the platform's record.
static_assert(sizeof(QmxWindowMessage) == sizeof(plat::WindowMessage));
static_assert(offsetof(QmxWindowMessage, wParam) == offsetof(plat::WindowMessage, wParam));
static_assert(offsetof(QmxWindowMessage, lParam) == offsetof(plat::WindowMessage, lParam));

BarcodeData_t g_aResults[qmx::kRingSize] = {};
qmx::ResultInfo g_aResultInfo[qmx::kRingSize + 1] = {};
std::atomic<int32_t> g_nWritePos{0};
std::atomic<int32_t> g_nReadPos{0};
RawData_t g_RawData = {sizeof(RawData_t), {}, 0};
qmx::ImageResult g_imageResult = {};

std::atomic<bool> g_bPolling{false};
std::atomic<bool> g_bSyncCapture{false};
std::atomic<bool> g_bCapturePending{false};
std::atomic<bool> g_bImagePending{false};
std::atomic<bool> g_bIntelligentImagePending{false};
std::atomic<bool> g_bImageLengthKnown{false};
std::atomic<uint32_t> g_dwAnnouncedImageLength{0};
std::atomic<bool> g_bIntelligentCapture{false};
std::atomic<bool> g_bExposureOwed{false};
std::atomic<bool> g_bDownloadActive{false};
std::atomic<bool> g_bImageCancelled{false};

std::atomic<QmxEventHandle> g_hUserEvent{0};
std::atomic<QmxWindowHandle> g_hUserWnd{0};
std::atomic<QmxAsyncCallback> g_pfnUserCallback{nullptr};

namespace qmx {

plat::TimedMutex& LineMutex() {
  // Never destroyed: a reader thread abandoned by a disconnect may still use it.
  static plat::TimedMutex* m = new plat::TimedMutex;
  return *m;
}

}  // namespace qmx
