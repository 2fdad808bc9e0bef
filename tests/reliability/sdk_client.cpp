// An application on the SDK, run as a process of its own by the many-process
// test: connects to a port, writes to the shared debug log, and exchanges
// commands and configuration reads until a stop file appears.
//
//   qmx_reliability_client PORT LOGFILE STOPFILE
//
// Prints "connect <code>"; on success then "connected", and at the end
// "done <calls> failures <failed>". Exit code 0 when connected and no call
// failed, 1 when the connect failed, 2 when a call failed.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "qmxImager.h"
#include "qmxImgrSdk.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s PORT LOGFILE STOPFILE\n", argv[0]);
    return 64;
  }
  const std::string port = argv[1];
  CDebugPrint log;
  log.SetDebugFileName(argv[2]);
  log.SetWriteToLogFile(1);
  log.DebugPrintf("client %d: connecting to %s", static_cast<int>(::getpid()), port.c_str());

  const Result_t r = qmxNamedConnect(port.c_str(), nullptr);
  std::printf("connect %d\n", static_cast<int>(r));
  std::fflush(stdout);
  log.DebugPrintf("client %d: connect %d", static_cast<int>(::getpid()), static_cast<int>(r));
  if (r != RESULT_SUCCESS) return 1;
  std::printf("connected\n");
  std::fflush(stdout);

  long calls = 0, failed = 0;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  struct stat st;
  while (::stat(argv[3], &st) != 0 && std::chrono::steady_clock::now() < limit) {
    char reply[64];
    uint32_t length = 0;
    const char body[] = "BEPLVL?";
    Result_t a = qmxSendMessage(body, sizeof body - 1, 0, reply, sizeof reply, &length);
    if (a == RESULT_SUCCESS && (length < 8 || std::string(reply, 6) != "BEPLVL")) a = RESULT_COMMUNICATION_FAILED;
    TriggerConfig_t trigger{};
    trigger.dwStructSize = sizeof trigger;
    trigger.dwMask = 0x1;
    const Result_t b = qmxReadConfigItem(1, CONFIG_ITEM_TRIGGER, &trigger);
    calls += 2;
    failed += (a != RESULT_SUCCESS) + (b != RESULT_SUCCESS);
    if (calls % 50 == 0) log.DebugPrintf("client %d: %ld calls", static_cast<int>(::getpid()), calls);
  }
  log.DebugPrintf("client %d: %ld calls, %ld failed", static_cast<int>(::getpid()), calls, failed);
  qmxDisconnect();
  std::printf("done %ld failures %ld\n", calls, failed);
  return failed == 0 ? 0 : 2;
}
