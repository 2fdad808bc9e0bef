// A writer of the SDK's debug log in a process of its own, for the tests of
// several processes on one log where fork is not there (Windows):
//   debug_log_writer FILE LOCK-FOLDER WRITER ROUNDS LINES GO-FILE
//     waits until GO-FILE exists, then in each round opens a log instance,
//     writes LINES lines "w<writer> r<round> l<line>" and ends it;
//   debug_log_writer turn FILE LOCK-FOLDER FOLDER
//     opens an instance with the banner "child", waits for FOLDER/go1,
//     writes "child 1", makes FOLDER/done1, waits for FOLDER/go2 and ends.
// Every wait for a file ends after 20 s. Exits with 0, 2 when a file never
// came, 3 when a line was not written.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/sync.h"
#include "support/debug_print.h"

namespace {

bool awaitFile(const std::string& path) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!std::filesystem::exists(path)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

int rounds(const std::string& file, int writer, int rounds, int lines, const std::string& go) {
  if (!awaitFile(go)) return 2;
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

int turn(const std::string& file, const std::string& folder) {
  int code = 0;
  {
    CDebugPrint log;
    log.SetDebugBanner("child");
    log.SetDebugFileName(file.c_str());
    log.SetWriteToLogFile(1);
    if (!awaitFile(folder + "/go1")) return 2;
    if (log.DebugPrintf("child %d", 1) != 1) code = 3;
    if (std::FILE* f = std::fopen((folder + "/done1").c_str(), "wb")) std::fclose(f);
    if (!awaitFile(folder + "/go2")) return 2;  // the parent has written and let go
  }
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "turn") == 0) {
    plat::NamedMutex::setLockFolder(argv[3]);
    return turn(argv[2], argv[4]);
  }
  if (argc != 7) return 1;
  plat::NamedMutex::setLockFolder(argv[2]);
  return rounds(argv[1], std::stoi(argv[3]), std::stoi(argv[4]), std::stoi(argv[5]), argv[6]);
}
