// A writer of the SDK's debug log in a process of its own, for the tests of
// several processes on one log where fork is not there (Windows):
//   debug_log_writer FILE LOCK-FOLDER WRITER ROUNDS LINES GO-FILE
// waits (at most 20 s) until GO-FILE exists, then in each round opens a log
// instance, writes LINES lines "w<writer> r<round> l<line>" and ends it.
// Exits with 0, 2 when GO-FILE never came, 3 when a line was not written.
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/sync.h"
#include "support/debug_print.h"

int main(int argc, char** argv) {
  if (argc != 7) return 1;
  const std::string file = argv[1];
  plat::NamedMutex::setLockFolder(argv[2]);
  const int writer = std::stoi(argv[3]), rounds = std::stoi(argv[4]), lines = std::stoi(argv[5]);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!std::filesystem::exists(argv[6])) {
    if (std::chrono::steady_clock::now() >= deadline) return 2;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  int code = 0;
  for (int r = 0; r < rounds; ++r) {
    CDebugPrint log;
    log.SetDebugFileName(file.c_str());
    log.SetWriteToLogFile(1);
    for (int l = 0; l < lines; ++l)
      if (log.DebugPrintf("w%d r%d l%d", writer, r, l) != 1) code = 3;
  }
  return code;
}
