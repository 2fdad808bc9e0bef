// Definitions and load-time values of the SDK's process-wide state.
#include "frame/sdk_state.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "frame/frame.h"

// The interface's handle types stand for the platform's.
static_assert(sizeof(QmxWindowHandle) == sizeof(plat::WindowHandle));
static_assert(sizeof(QmxEventHandle) == sizeof(plat::EventHandle));

bool g_bConnected = false;
CComImager* g_pImager = nullptr;
char* g_pReplyBuffer = nullptr;
unsigned char* g_pImageBuffer = nullptr;
uint32_t g_dwImageBufferSize = 0;
char g_szPortName[qmx::kPathSize] = {};
int32_t g_nPortIndex = 0;

char g_szHardwareLineDll[qmx::kPathSize] = {};  // filled by the load handler
plat::Library* g_hHardwareLineDll = nullptr;
qmx::HardwareLineFn g_pfnSetHardwareTrigger = nullptr;
qmx::HardwareLineFn g_pfnPreOpenConfigPort = nullptr;
qmx::HardwareLineFn g_pfnPostCloseConfigPort = nullptr;
std::atomic<bool> g_bHardwareLineBusy{false};

int32_t g_nDataMode = 0;
bool g_bBootCode = false;
bool g_bHighBaud = false;
bool g_bWantHwFlowControl = false;
bool g_bHwFlowControl = false;
uint32_t g_dwLinkBaud = 0;
uint32_t g_dwLastOpenError = 0;
bool g_bSkipProbeDrain = true;

uint32_t g_dwCommPortTimeouts[5] = {};
bool g_bCommPortTimeoutSet[5] = {};

char g_szEngineId[16] = "70x0";
char g_szDeviceToken[16] = {};
bool g_bSerialImager = true;
bool g_bHasSecondaryIllumination = false;
bool g_bHasSpeckleFilter = false;
bool g_bHasUnsharpenFilter = false;
bool g_bHasAdaptiveTextFilter = false;
bool g_bNoImagingCaps = false;

// These seven objects are owned through plain pointers, and ReleaseConnection deletes them and
// sets them back to null. Code that may run without a connection has to test for null first.
plat::Event* g_hPollTriggerData = nullptr;
plat::Event* g_hCancelEvent = nullptr;
plat::TimedMutex* g_hDecodeBufferMutex = nullptr;
plat::Thread* g_hReadThread = nullptr;
plat::Event* g_hReadThreadEvent = nullptr;
plat::TimedMutex* g_hSetUserEventMutex = nullptr;
plat::Event* g_hLocalThreadEvent = nullptr;

char g_szCommand[qmx::kCommandBufferSize] = {};

namespace qmx {

// The lock has no owner and no time limit: a thread that takes it twice waits on itself forever.
// The acquire order pairs with the release store in UnlockHardwareLine, so the new holder sees
// what the previous one wrote.
void LockHardwareLine() {
  // A compare-and-set, so that two threads that both see the lock free cannot
  // both take it.
  bool expected = false;
  while (!g_bHardwareLineBusy.compare_exchange_weak(expected, true, std::memory_order_acquire)) {
    // A failed exchange stores the value it found, true, in expected. Without this reset the next
    // round would compare true with true and succeed while another thread still holds the lock.
    expected = false;
    plat::sleepMs(1);
  }
}

// Nothing checks who calls, so only the thread that holds the lock may do so.
void UnlockHardwareLine() { g_bHardwareLineBusy.store(false, std::memory_order_release); }

// Pointers are overwritten, not deleted, so a test that made real objects has to release them
// first. The library name in g_szHardwareLineDll is kept, because only the load handler fills it,
// and the reader thread's own state is not touched.
void ResetSdkStateForTest() {
  g_bConnected = false;
  g_pImager = nullptr;
  g_pReplyBuffer = nullptr;
  g_pImageBuffer = nullptr;
  g_dwImageBufferSize = 0;
  std::memset(g_szPortName, 0, sizeof g_szPortName);
  g_nPortIndex = 0;
  g_hHardwareLineDll = nullptr;
  g_pfnSetHardwareTrigger = g_pfnPreOpenConfigPort = g_pfnPostCloseConfigPort = nullptr;
  // Opens the lock whoever holds it, so no other thread may be using the hardware lines at this
  // point.
  g_bHardwareLineBusy = false;
  g_nDataMode = 0;
  g_bBootCode = g_bHighBaud = g_bWantHwFlowControl = g_bHwFlowControl = false;
  g_dwLinkBaud = g_dwLastOpenError = 0;
  g_bSkipProbeDrain = true;
  for (int i = 0; i < 5; ++i) {
    g_dwCommPortTimeouts[i] = 0;
    g_bCommPortTimeoutSet[i] = false;
  }
  std::strcpy(g_szEngineId, "70x0");
  std::memset(g_szDeviceToken, 0, sizeof g_szDeviceToken);
  g_bSerialImager = true;
  g_bHasSecondaryIllumination = g_bHasSpeckleFilter = g_bHasUnsharpenFilter = false;
  g_bHasAdaptiveTextFilter = g_bNoImagingCaps = false;
  g_hPollTriggerData = g_hCancelEvent = g_hReadThreadEvent = g_hLocalThreadEvent = nullptr;
  g_hDecodeBufferMutex = g_hSetUserEventMutex = nullptr;
  g_hReadThread = nullptr;
}

}  // namespace qmx

namespace {

// Load: only the hardware-line library's name is set; nothing is opened.
__attribute__((constructor)) void onLibraryLoad() {
  // The target array is zero-initialised before any code runs, so no later initialisation of this
  // file can wipe the name written here.
  const std::string name = plat::platformLibraryName("TrigLines");
  // A name longer than 259 characters is cut, and the result is always terminated.
  std::snprintf(g_szHardwareLineDll, sizeof g_szHardwareLineDll, "%s", name.c_str());
}

// Unload: a connection still standing is taken down.
__attribute__((destructor)) void onLibraryUnload() { qmx::UnloadHandler(); }

}  // namespace
