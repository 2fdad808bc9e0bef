// A program run as a child process for end-to-end tests, its standard output and
// error together on one pipe.
//
//   #include "support/child_process.h"
//   qmxtest::ChildProcess sim({binDir + "/imager-sim", "--profile", "rv50"});
//   ASSERT_TRUE(sim.started());
//   const std::string slave = sim.ReadLine(5000);
//   ...
//   EXPECT_EQ(sim.Wait(), 0);
//
// A child still running when the object goes gets SIGTERM, then SIGKILL if it
// has not ended after a grace period, so a failed test never leaves it behind.
// On Windows (a Windows program; CreateProcess with the arguments quoted as
// the C runtime splits them) it is terminated at once.
#pragma once
#include <string>
#include <vector>

namespace qmxtest {

class ChildProcess {
 public:
  // argv[0] is the program's path; it is not looked up on PATH. A program
  // that cannot be run counts as started and ends with 127 and no output, as
  // from a shell, on either system.
  explicit ChildProcess(const std::vector<std::string>& argv);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const;
  int pid() const { return pid_; }  // the process id (0 for one that could not run on Windows)

  // Reads up to a newline (not returned, nor on Windows a carriage return
  // before it), the end of the output, or timeoutMs without data, whichever
  // comes first.
  std::string ReadLine(int timeoutMs);
  // Reads to the end of the output or until timeoutMs pass without data.
  std::string ReadAll(int timeoutMs);
  // Waits for the child to end: its exit code, or -1 when a signal ended it
  // (or it never started).
  int Wait();

 private:
  bool Ready(int timeoutMs);
  long ReadSome(char* buf, unsigned long size);  // bytes read; 0 at the end of the output
  int pid_ = -1;
  bool reaped_ = false;
  int status_ = 0;
#ifdef _WIN32
  void* process_ = nullptr;
  void* pipe_ = nullptr;
  bool notRun_ = false;
#else
  int fd_ = -1;
#endif
};

}  // namespace qmxtest
