// The SDK log's switch: QMX_DEBUG_LOG=FILE, else the text DebugLogFile under
// the SDK's key of the settings store, turns its file output on, into FILE.
// Read at each connect, as the SDK's other settings are; a log once on stays on.
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>

#include "platform/settings.h"
#include "support/debug_print.h"
#include "transport/debug_log_switch.h"

namespace qmx {

void ApplyDebugLogSwitch() {
  static std::mutex lock;
  static bool on = false;
  std::lock_guard<std::mutex> guard(lock);
  if (on) return;
  std::string file;
  if (const char* env = std::getenv("QMX_DEBUG_LOG"); env != nullptr && *env != '\0') {
    file = env;
  } else if (const auto store = plat::SettingsStore::loadDefault(nullptr)) {
    file = store->text({"SOFTWARE", "Quillon", "VistaDemos"}, "DebugLogFile").value_or("");
  }
  if (file.empty()) return;
  CDebugPrint& log = SdkLog();
  if (log.SetDebugFileName(file.c_str()) == 0) return;
  log.SetWriteToLogFile(1);
  on = true;
}

}  // namespace qmx
