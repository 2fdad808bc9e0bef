// Process-wide state of the SDK. The library holds at most one connection and
// everything about it lives here. All of it is zero at load except where an
// initial value is given in sdk_state.cpp.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/sync.h"
#include "platform/system.h"

class CComImager;

namespace qmx {

inline constexpr size_t kReplyBufferSize = 16384;   // g_pReplyBuffer
inline constexpr size_t kCommandBufferSize = 16384; // g_szCommand
inline constexpr size_t kFrameBufferSize = 1024;    // one frame built by the SDK, with its zero
inline constexpr size_t kPathSize = 260;

// Entry points of the hardware-line library; each takes a port index or a flag.
using HardwareLineFn = int32_t (*)(int32_t);

}  // namespace qmx

// Connection.
extern bool g_bConnected;                 // set last by a successful connect
extern CComImager* g_pImager;             // the one device object, null when none
extern char* g_pReplyBuffer;              // kReplyBufferSize bytes while allocated
extern unsigned char* g_pImageBuffer;     // raw data and images
extern uint32_t g_dwImageBufferSize;
extern char g_szPortName[qmx::kPathSize];  // port name given to the last connect
extern int32_t g_nPortIndex;              // zero-based COM number of that name

// Hardware-line library.
extern char g_szHardwareLineDll[qmx::kPathSize];  // platform name of TrigLines from load on
extern plat::Library* g_hHardwareLineDll;         // null while not loaded
extern qmx::HardwareLineFn g_pfnSetHardwareTrigger;
extern qmx::HardwareLineFn g_pfnPreOpenConfigPort;
extern qmx::HardwareLineFn g_pfnPostCloseConfigPort;
// The hardware-line lock. Use LockHardwareLine/UnlockHardwareLine.
extern std::atomic<bool> g_bHardwareLineBusy;

// Imager and line state.
extern int32_t g_nDataMode;   // -1 not yet set (connect sets it), 0 direct, 1 buffered
extern bool g_bBootCode;      // the imager answered as running boot code
extern bool g_bHighBaud;      // port family supports rates above 115200
extern bool g_bWantHwFlowControl;
extern bool g_bHwFlowControl;
extern uint32_t g_dwLinkBaud;       // rate at which the imager answered
extern uint32_t g_dwLastOpenError;  // component error of the last failed open (5 = access denied)
extern bool g_bSkipProbeDrain;      // 1 at load; 1 while a baud search runs

// Port time-outs from the settings key "CommPortTimeouts", in ms, each used only
// when its flag says the store has it (0xFFFFFFFF is a value: "return at once").
// Order: ReadInterval, ReadMultiplier, ReadConstant, WriteMultiplier, WriteConstant.
extern uint32_t g_dwCommPortTimeouts[5];
extern bool g_bCommPortTimeoutSet[5];

// Engine identification.
extern char g_szEngineId[16];     // "70x0" at load and at each connect
extern char g_szDeviceToken[16];  // empty at load
extern bool g_bSerialImager;      // 1 at load; the parser clears it for non-serial interfaces
extern bool g_bHasSecondaryIllumination;
extern bool g_bHasSpeckleFilter;
extern bool g_bHasUnsharpenFilter;
extern bool g_bHasAdaptiveTextFilter;
extern bool g_bNoImagingCaps;

// Synchronisation objects of the connection and the reader thread; null when not created.
extern plat::Event* g_hPollTriggerData;    // set while the reader thread may poll
extern plat::Event* g_hCancelEvent;
extern plat::TimedMutex* g_hDecodeBufferMutex;
extern plat::Thread* g_hReadThread;
extern plat::Event* g_hReadThreadEvent;
extern plat::TimedMutex* g_hSetUserEventMutex;
extern plat::Event* g_hLocalThreadEvent;

// The SDK's buffer in which command bodies are composed.
extern char g_szCommand[qmx::kCommandBufferSize];

namespace qmx {

// Takes the hardware-line lock, polling every 1 ms until it is free.
void LockHardwareLine();
void UnlockHardwareLine();

// Brings every global above back to its load-time value. Frees nothing: for tests.
void ResetSdkStateForTest();

}  // namespace qmx

// Buffers above are allocated with new[] and freed with delete[]; the
// synchronisation objects and g_hHardwareLineDll with new and delete.

// The reader thread's state, the result ring and the line lock.
#include "frame/reader_state.h"
