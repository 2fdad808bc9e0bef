// Firmware and boot-code upgrade: the reader thread is quieted, the progress
// targets handed to the device, the download run and its outcome mapped.
#include "transport/firmware_upgrade.h"

#include <atomic>

#include "frame/frame.h"
#include "frame/sdk_state.h"
#include "platform/system.h"
#include "qmxImager.h"
#include "transport/connect.h"
#include "transport/reader_thread.h"

namespace qmx {

namespace {

std::atomic<uint32_t> g_readerPauseMs{kUpgradeReaderPauseMs};

// The component's codes that a download gives for a file it refused before
// sending anything. The boot-code upgrade takes two more as a bad file.
bool fileRefused(uint32_t error, bool bootCode) {
  switch (error) {
    case portcore::kErrorFileUnreadable:
    case portcore::kErrorFileFormat:
    case portcore::kErrorFileDamaged:
      return true;
    case portcore::kErrorNotSupported:
    case portcore::kErrorBadDownloadFile:
      return bootCode;
    default:
      return false;
  }
}

// Whether the imager is still on the line after a failed transfer. The
// device object always reports a connected imager; a line that went away, or a
// port that is no longer open, tells otherwise.
bool imagerStillThere(uint32_t error) {
  if (error == portcore::kErrorDeviceGone || error == portcore::kErrorNotOpen) return false;
  return g_pImager->ImagerIsConnected() != 0;
}

Result_t upgrade(const char* file, uint32_t* percent, QmxWindowHandle window, bool bootCode) {
  if (!g_pImager || !g_pImager->ImagerIsConnected()) return RESULT_NOT_CONNECTED;
  if (!IsReadable(file)) return RESULT_INVALID_PARAMETER;
  if (percent && !IsReadable(percent)) return RESULT_INVALID_PARAMETER;
  if (bootCode && !ReadRegistrySettings(true)) return RESULT_UNSUPPORTED_FUNCTION;

  // The reader gets a bounded time to end its cycle: one busy for longer
  // (a long image read) fails the upgrade before anything is sent.
  const uint32_t pauseMs = g_readerPauseMs;
  const uint32_t start = plat::tickCount();
  if (!PauseReader(pauseMs)) {
    if (g_hPollTriggerData) g_hPollTriggerData->set();
    return RESULT_ASYNC_STOP_FAILED;
  }
  Result_t result;
  {
    // The line for the whole download, within what is left of the bound.
    const uint32_t spent = plat::tickCount() - start;
    LineLock line(spent < pauseMs ? pauseMs - spent : 1);
    if (!line.held()) {
      if (g_hPollTriggerData) g_hPollTriggerData->set();
      return RESULT_ASYNC_STOP_FAILED;
    }
    g_pImager->SetPercentCompletePointer(percent);
    g_pImager->SetMessageHwnd(static_cast<HWND>(window));
    // Only a firmware download may be cancelled (qmxCancelIo).
    if (!bootCode) g_bDownloadActive = true;
    char* name = const_cast<char*>(file);
    const int ok = bootCode ? g_pImager->DownloadBootCode(name) : g_pImager->DownloadFirmware(name, IMAGE_COMPRESS_NONE);
    g_bDownloadActive = false;
    // The cell is the caller's: nothing writes it once the upgrade has returned.
    g_pImager->SetPercentCompletePointer(nullptr);
    if (ok) {
      g_bBootCode = false;
      result = RESULT_SUCCESS;
    } else {
      const uint32_t error = g_pImager->GetLastError();
      if (fileRefused(error, bootCode))
        result = RESULT_FILE_INVALID;
      else
        result = imagerStillThere(error) ? RESULT_FIRMWARE_CORRUPTED : RESULT_COMMUNICATION_FAILED;
    }
  }
  // The application is back after a connect that found the boot code: the
  // connect's set-up follows, so that capture and imaging work without a new
  // connect. The download itself has succeeded; an imager that then does not
  // answer the set-up is a communication failure.
  if (result == RESULT_SUCCESS && !bootCode && EngineSetUpPending()) {
    result = FinishSetUpAfterDownload();
    if (result == RESULT_NOT_CONNECTED) result = RESULT_COMMUNICATION_FAILED;
  }
  // The reader polls again, whatever the data mode was.
  if (g_hPollTriggerData) g_hPollTriggerData->set();
  return result;
}

}  // namespace

void SetUpgradeReaderPauseForTest(uint32_t ms) { g_readerPauseMs = ms ? ms : kUpgradeReaderPauseMs; }

}  // namespace qmx

QMX_EXTERN_C QMX_API Result_t qmxUpgradeFirmware(const char* file, uint32_t* percent, QmxWindowHandle window) {
  return qmx::upgrade(file, percent, window, false);
}

QMX_EXTERN_C QMX_API Result_t qmxUpgradeBootCode(const char* file, uint32_t* percent, QmxWindowHandle window) {
  return qmx::upgrade(file, percent, window, true);
}
