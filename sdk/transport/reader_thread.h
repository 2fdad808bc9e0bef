// The reader thread: polls the imager while g_hPollTriggerData is set, files
// bar codes, raw data, trigger events and images in the result ring, and
// notifies the application. Also the trigger and the ring positions, which
// capture, imaging and firmware share.
#pragma once

#include <cstdint>
#include <functional>

#include "frame/sdk_state.h"
#include "qmxImgrSdk.h"

class CComImager;

namespace qmx {

inline constexpr uint32_t kReaderStopMs = 50000;

// Starts the thread (stopping a running one first) with its stop event, the
// notification mutex and the local thread event. false: nothing of it stays.
bool StartReaderThread();
// Stops the thread within the stop bound. false when it did not end in time:
// it is then told to stop at its next look and the objects it uses stay
// alive until it ends (the globals no longer name them).
bool StopReaderThread();
bool ReaderThreadRunning();
// Releases an object of the connection now, or, when a reader thread did not
// stop in time and may still use it, when that thread has ended.
void ReleaseAfterReader(std::function<void()> release);
// Keeps a mutex that a reader which did not stop in time may still signal,
// for the rest of the process (a few bytes per such reader).
void KeepForGood(plat::TimedMutex* m);
void SetReaderStopTimeoutForTest(uint32_t ms);  // 0 restores kReaderStopMs

// Stops the reader's polling for a long exchange of the caller's own and waits
// until its cycle has ended (at most ms). false on time-out; polling stays
// stopped either way until ResumeReader.
bool PauseReader(uint32_t ms);
void ResumeReader();
// Ends the reader's idle wait at once: for every signal that asks it for work
// other than input on the line (a pause, a stop, a cancel of a pending capture).
void WakeReader();

// Pulls (on) or releases the trigger: the hardware-line library's
// "SetHardwareTrigger" when it is held, else the trigger frames.
bool SetTrigger(bool on);

// Tells the application: its event, window message and callback, under
// g_hSetUserEventMutex. With wait, a still-set event is first given up to 5 s
// to be reset.
void Notify(int32_t type, int32_t value, bool wait);

// Ring positions (callers hold g_hDecodeBufferMutex).
void AdvanceWritePos();
void AdvanceReadPos();
void ResetRingPositions();
bool RingEmpty();

// A filed record is a no-read.
bool IsNoRead(const BarcodeData_t& r);

// Reduces the 8-bit image of width x height at the start of buffer to fit
// targetWidth x targetHeight, keeping the aspect ratio, in place. Returns the
// output byte count and the new size; nothing changes when it fits already.
uint32_t ReduceIntelligentImage(unsigned char* buffer, uint32_t& width, uint32_t& height, uint32_t targetWidth,
                                uint32_t targetHeight);

// The intelligent-imaging target size (set by intelligent imaging).
extern uint32_t g_dwIntelligentTargetWidth;
extern uint32_t g_dwIntelligentTargetHeight;

// Hooks of image acquisition and intelligent imaging; when they are not
// linked in, image results report RESULT_UNSUPPORTED_FUNCTION.
Result_t FillImageResult(int32_t type, void* record) __attribute__((weak));
Result_t StartIntelligentImageRead() __attribute__((weak));
// After a failed image read: the abort, and the line drained.
void AbortImageTransfer(CComImager* imager) __attribute__((weak));
// Ends an image transfer the reader runs (imaging/acquire.h).
bool CancelImageTransfer(bool drain) __attribute__((weak));

}  // namespace qmx
