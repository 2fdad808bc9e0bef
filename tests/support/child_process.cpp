/*
 * Starts a program with fork and execv, its output and error on one pipe, and lets a test read
 * that pipe under a time limit and collect the exit code. The constructor reports failure only by
 * leaving pid_ and fd_ at -1, which the reading and waiting code checks first. Both readers go
 * through Ready(), and reaped_ tells the destructor whether there is still a child to end.
 */
#include "support/child_process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace qmxtest {

ChildProcess::ChildProcess(const std::vector<std::string>& argv) {
  if (argv.empty()) return;
  // Built before fork: the child of a threaded test may not allocate.
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  int fds[2];
  // dup2 clears close-on-exec on descriptors 1 and 2, so the program keeps those while both
  // original pipe ends close at execv.
  if (::pipe2(fds, O_CLOEXEC) != 0) return;
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(fds[1], 1);
    ::dup2(fds[1], 2);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  if (pid_ < 0) {
    ::close(fds[0]);
    return;
  }
  fd_ = fds[0];
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (::waitpid(pid_, &status_, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() >= deadline) {
        ::kill(pid_, SIGKILL);
        while (::waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
        }
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  if (fd_ >= 0) ::close(fd_);
}

bool ChildProcess::Ready(int timeoutMs) {
  if (fd_ < 0) return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    pollfd p{fd_, POLLIN, 0};
    // The clamp matters: a negative timeout makes poll wait without end.
    const int n = ::poll(&p, 1, left > 0 ? static_cast<int>(left) : 0);
    if (n > 0) return true;  // data, or the end of the output (read returns 0)
    if (n == 0 || errno != EINTR) return false;
  }
}

std::string ChildProcess::ReadLine(int timeoutMs) {
  std::string line;
  char c;
  // One byte per read leaves whatever follows the newline in the pipe for the next call; the time
  // limit starts anew with each byte.
  while (Ready(timeoutMs)) {
    const ssize_t n = ::read(fd_, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n != 1 || c == '\n') break;
    line += c;
  }
  return line;
}

std::string ChildProcess::ReadAll(int timeoutMs) {
  std::string out;
  char buf[512];
  while (Ready(timeoutMs)) {
    const ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

int ChildProcess::Wait() {
  if (pid_ <= 0) return -1;
  if (!reaped_) {
    // Nothing here drains the pipe, so output larger than it holds must be read first.
    while (::waitpid(pid_, &status_, 0) < 0) {
      if (errno != EINTR) return -1;
    }
    reaped_ = true;
  }
  return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
}

}  // namespace qmxtest
