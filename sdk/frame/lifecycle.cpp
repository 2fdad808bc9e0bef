// Library load and unload, the release of a connection, and the internal
// entry point that opens a device object for tests.
#include <cstdio>
#include <cstring>
#include <string>

#include "frame/frame.h"
#include "frame/sdk_state.h"
#include "qmxImager.h"

// The full disconnect lives with the connection code; when it is linked in,
// unload uses it.
QMX_EXTERN_C Result_t qmxDisconnect(void) __attribute__((weak));

namespace qmx {

namespace {

// Taking the pointer by reference lets the global itself become null, so destroying it twice does
// nothing the second time. ReleaseConnection relies on this when only part of a connection exists.
template <typename T>
void destroy(T*& p) {
  delete p;
  p = nullptr;
}

void releaseHardwareLines() {
  if (!g_hHardwareLineDll) return;
  LockHardwareLine();
  // The close hook and the two other function pointers lead into the loaded library, so the hook
  // runs and all three are cleared before the library object is deleted.
  if (g_pfnPostCloseConfigPort) g_pfnPostCloseConfigPort(g_nPortIndex);
  g_pfnSetHardwareTrigger = g_pfnPreOpenConfigPort = g_pfnPostCloseConfigPort = nullptr;
  destroy(g_hHardwareLineDll);
  UnlockHardwareLine();
}

}  // namespace

// The reader thread is stopped first because it uses the imager, events and buffers deleted below
// it. Each part is freed only if present, so calling this with no connection is allowed.
void ReleaseConnection() {
  g_bConnected = false;
  if (g_hReadThread) {
    if (g_hPollTriggerData) g_hPollTriggerData->reset();
    if (g_hReadThreadEvent) g_hReadThreadEvent->set();
    g_hReadThread->join(50000);
    destroy(g_hReadThread);
  }
  if (g_pImager) {
    g_pImager->CloseDriver();
    destroy(g_pImager);
  }
  destroy(g_hCancelEvent);
  destroy(g_hDecodeBufferMutex);
  destroy(g_hReadThreadEvent);
  destroy(g_hSetUserEventMutex);
  destroy(g_hLocalThreadEvent);
  destroy(g_hPollTriggerData);
  delete[] g_pImageBuffer;
  g_pImageBuffer = nullptr;
  g_dwImageBufferSize = 0;
  delete[] g_pReplyBuffer;
  g_pReplyBuffer = nullptr;
  releaseHardwareLines();
}

uint32_t OpenDeviceForTest(const char* portName, uint32_t baud) {
  ReleaseConnection();
  // The comparison with >= keeps one byte for the terminating zero. A rejected name still costs
  // the caller the old connection, which has been released by now.
  if (!portName || std::strlen(portName) >= sizeof(PortOpenRecord::szName)) return portcore::kErrorBadArgument;
  g_pImager = new CComImager;
  g_pImager->SetSendWakeupChar(1);
  PortOpenRecord r{};
  std::snprintf(r.szName, sizeof r.szName, "%s", portName);
  r.dwBaudRate = baud;
  r.bDataBits = 8;
  r.dwOpenParam = 500;
  if (!g_pImager->OpenDriver(reinterpret_cast<char*>(&r))) {
    const uint32_t e = g_pImager->GetLastError();
    destroy(g_pImager);
    return e;
  }
  // Allocated only after the port has opened, so the failure path above has just the imager to
  // delete.
  g_pReplyBuffer = new char[kReplyBufferSize];
  std::snprintf(g_szPortName, sizeof g_szPortName, "%s", portName);
  g_hPollTriggerData = new plat::Event(true, false);
  g_nDataMode = -1;
  g_bBootCode = false;
  g_bConnected = true;
  return 0;
}

}  // namespace qmx

void qmx::UnloadHandler() {
  if (!g_bConnected) return;
  // A weak function without a definition has a null address, so this tests whether the full
  // disconnect is present.
  if (qmxDisconnect)
    qmxDisconnect();
  else
    ReleaseConnection();
}
