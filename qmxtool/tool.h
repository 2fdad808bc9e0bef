// What the parts of qmxtool share: the options every subcommand takes, the
// failure that ends a subcommand, and the connection to the imager.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "qmxImgrSdk.h"

namespace qmxtool {

// Exit codes (README, "qmxtool"): a small set that scripts can rely on.
enum Exit : int {
  kExitOk = 0,
  kExitUsage = 1,       // bad arguments: unknown item, field or symbology, a malformed value
  kExitPort = 2,        // the port is not in the list, cannot be opened, is in use, permission denied
  kExitNoAnswer = 3,    // no imager answered, or it stopped answering
  kExitRefused = 4,     // the imager refused a value or a command, or lacks the feature
  kExitFile = 5,        // a file cannot be read or written, or is not what it must be
  kExitNothing = 6,     // nothing was read: no bar code, no image
  kExitFirmware = 7,    // a firmware download failed, or the imager runs its boot code and needs one
  kExitOther = 8,       // anything else the SDK reports
  kExitCancelled = 130  // Ctrl-C (or SIGTERM)
};

// The SDK's result code as an exit code.
int ExitFor(Result_t result);
// qmxGetErrorMessage's text of a code.
std::string SdkMessage(Result_t result);

// Ends a subcommand. result is the SDK's code, or -1 for a failure of the tool
// itself (exit then says which kind). hint is what to do next.
struct Failure {
  int exit;
  int result;
  std::string what;
  std::string hint;
  std::vector<std::string> refused;  // what the imager refused, where it says
};

[[noreturn]] void Fail(int exit, std::string what, std::string hint = {});
// A failed SDK call: the exit code comes from the result.
[[noreturn]] void FailSdk(Result_t result, std::string what, std::string hint = {});

struct CommonOptions {
  bool json = false;
  std::string port;
  uint32_t baud = 0;       // 0: the SDK's defaults (115200, searching the rates)
  bool temporary = false;  // writes change the running values only
};

// The connection, closed when it goes. Connecting explains every failure:
// which port, who holds it, which group may open it.
class Session {
 public:
  explicit Session(const CommonOptions& options, bool allowBootCode = false);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  bool bootCode() const { return bootCode_; }
  const std::string& devicePath() const { return devicePath_; }

 private:
  bool bootCode_ = false;
  std::string devicePath_;
};

// The explanation of a failed connect, for the port as the user named it.
Failure ConnectFailure(Result_t result, const std::string& port);

}  // namespace qmxtool
