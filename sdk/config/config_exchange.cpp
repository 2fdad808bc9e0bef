// The configuration exchange: one place where bodies meet the device object.
#include "config/config_exchange.h"

#include <algorithm>
#include <cstring>

#include "frame/reader_state.h"
#include "frame/sdk_state.h"
#include "qmxImager.h"
#include "transport/menu_command.h"

namespace qmx {

// Exchange tests this before it dereferences g_pImager, so the pointer tests must stay.
bool DeviceReady() { return g_bConnected && g_pImager != nullptr && g_pReplyBuffer != nullptr; }

Exchanged Exchange(const char* body, uint32_t length, int32_t writeOption, uint32_t capacity) {
  Exchanged e;
  e.reply = g_pReplyBuffer;
  if (!DeviceReady() || body == nullptr || length == 0) {
    e.error = portcore::kErrorBadArgument;
    return e;
  }
  capacity = std::min<uint32_t>(capacity, static_cast<uint32_t>(kReplyBufferSize));
  // qmxReadConfigItem and qmxWriteConfigItem already hold this lock when they get here, so it has
  // to allow nesting on one thread.
  LineLock line;  // the reader thread must not take the reply
  uint32_t got = 0;
  const int ok = g_pImager->WriteReadBulkData(const_cast<char*>(body), length, g_pReplyBuffer, capacity, &got, 0,
                                              writeOption);
  e.error = ok ? portcore::kErrorNone : g_pImager->GetLastError();
  // A refusal leaves ok false and sets refused. Writes that test ok alone therefore treat it as a
  // failure, while ReadOk accepts it.
  e.refused = !ok && e.error == portcore::kErrorItemsRefused;
  e.ok = ok != 0;
  e.length = std::min(got, capacity);
  if (e.ok || e.refused) {
    const uint32_t completed = CompleteReply(e.length);
    if (completed == 0) {
      // Cut by a device that went away: no reply.
      e.ok = e.refused = false;
      e.error = g_pImager->GetLastError();
    }
    // The completed length may exceed the area, so it is cut to capacity and callers can read
    // length bytes from reply.
    e.length = std::min(completed, capacity);
  }
  return e;
}

Result_t FailureFromError(uint32_t error) {
  if (error == portcore::kErrorIgnorable) return RESULT_MENU_COMMAND_FAILED;
  if (error == portcore::kErrorBootCode) return RESULT_UNSUPPORTED_FUNCTION;
  return RESULT_COMMUNICATION_FAILED;
}

// Clears the first byte alone; older characters stay behind the terminator.
void ClearCommand() { g_szCommand[0] = '\0'; }

}  // namespace qmx
