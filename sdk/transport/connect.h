// Connection management: the port list and settings lookups, opening and
// probing the port, the baud search, engine identification, and the
// connect sequence with its roll-back.
#pragma once

#include <cstdint>

#include "qmxImager.h"
#include "qmxImgrSdk.h"

namespace qmx {

// Zero-based COM index of a port name: one trailing ':' dropped, every
// trailing digit read; a device path takes the COM number the port list gives
// it. -1 when there is no number from 1 to 256.
int32_t PortIndexOfName(const char* name);

// Looks "COM<index + 1>" up in the port list; sets g_bHighBaud when its driver
// entry is of a family that runs above 115200.
bool FindSerialPort(int32_t index);

// Reads the SDK's settings: hardware flow control and the port time-outs.
// With powerUserOnly, reads only "PowerUser" and returns whether it is 1.
bool ReadRegistrySettings(bool powerUserOnly);

bool OpenPort(PortOpenRecord& record);
// clearFirst: the first probe of a connect first ends what an earlier host may
// have left running (a firmware download, an image transfer) and drains the
// line until it is quiet, in place of the probe's settle time.
bool ProbeImager(const PortOpenRecord& record, bool clearFirst = false);
bool EstablishLink(PortOpenRecord& record);
bool IdentifyEngine();

// After a connect that gave RESULT_BOOT_CODE_RUNNING the engine is not set up
// (no identification, no image buffer, a reader without it) until
// FinishSetUpAfterDownload has run.
bool EngineSetUpPending();
// Once a firmware download has brought the application back: the rest of that
// connect, with its line settings, and a reader with the image buffer. The
// connection stands either way; on failure the set-up stays pending.
Result_t FinishSetUpAfterDownload();

// How often a probe repeats after an answer that is no probe answer.
inline constexpr int kMaxProbeRounds = 8;

// The longest the line is drained before the first probe; a device that still
// sends then is taken to run a transfer of an earlier host (g_bLineBusyAtConnect).
inline constexpr uint32_t kClearLineMs = 5000;
// Silence that counts as a quiet line there.
inline constexpr uint32_t kClearQuietMs = 50;

// Set by a connect whose line did not go quiet before its first probe.
extern bool g_bLineBusyAtConnect;

}  // namespace qmx
