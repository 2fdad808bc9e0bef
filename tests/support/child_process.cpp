/*
 * Starts a program with its output on a pipe, reads that pipe with a time limit and collects the
 * exit code, through POSIX calls or Win32 ones. ReadLine and ReadAll are shared by both systems
 * and call Ready before each ReadSome, because ReadSome alone would block. Wait and the destructor
 * share reaped_, so a child already waited for is not waited for again. Wait has no time limit and
 * does not empty the pipe: read a talkative child's output first, or it may block on a full pipe
 * and never end.
 */
#include "support/child_process.h"

#include <chrono>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace qmxtest {

#ifndef _WIN32

ChildProcess::ChildProcess(const std::vector<std::string>& argv) {
  if (argv.empty()) return;
  // Built before fork: the child of a threaded test may not allocate.
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  int fds[2];
  // O_CLOEXEC closes both ends at exec, while the copies dup2 makes on 1 and 2 stay open. Children
  // started by other threads do not keep the write end either, which would delay the end of the
  // output.
  if (::pipe2(fds, O_CLOEXEC) != 0) return;
  pid_ = ::fork();
  // execv returns only on failure; _exit then skips the exit handlers and stdio buffers copied
  // from the parent.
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
  // Only the read end is kept: a write end open here would keep read from ever reporting the end.
  fd_ = fds[0];
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // With WNOHANG, 0 means still running; the child's id or an error ends the loop.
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

bool ChildProcess::started() const { return pid_ > 0 && fd_ >= 0; }

bool ChildProcess::Ready(int timeoutMs) {
  if (fd_ < 0) return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    pollfd p{fd_, POLLIN, 0};
    // The time left is worked out again after each EINTR, and held at 0 because poll takes a
    // negative timeout as no limit.
    const int n = ::poll(&p, 1, left > 0 ? static_cast<int>(left) : 0);
    if (n > 0) return true;  // data, or the end of the output (read returns 0)
    if (n == 0 || errno != EINTR) return false;
  }
}

long ChildProcess::ReadSome(char* buf, unsigned long size) {
  for (;;) {
    const ssize_t n = ::read(fd_, buf, size);
    if (n < 0 && errno == EINTR) continue;
    return n > 0 ? static_cast<long>(n) : 0;
  }
}

int ChildProcess::Wait() {
  if (pid_ <= 0) return -1;
  // A second call returns the stored status, as the process can be reaped only once.
  if (!reaped_) {
    while (::waitpid(pid_, &status_, 0) < 0) {
      if (errno != EINTR) return -1;
    }
    reaped_ = true;
  }
  return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
}

#else  // _WIN32

namespace {

// One argument as the C runtime's command-line splitting reads it back:
// quoted when it holds a blank or a quote or is empty; backslashes doubled
// only where a quote follows them.
void appendQuoted(std::wstring& line, const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // One backslash before a quote becomes 1 * 2 + 1 = 3: two read back as the backslash, the
    // third escapes the quote. Before other characters the count is unchanged.
    if (c == L'"') line.append(backslashes * 2 + 1, L'\\');
    else line.append(backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  // Trailing backslashes stand before the closing quote, so they are doubled to keep it from being
  // escaped.
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

std::wstring widen(const std::string& s) {
  if (s.empty()) return {};
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv) {
  if (argv.empty()) return;
  std::wstring line;
  for (const std::string& a : argv) {
    // Only the first argument finds the line empty, since even an empty argument adds a pair of
    // quotes.
    if (!line.empty()) line += L' ';
    appendQuoted(line, widen(a));
  }
  // Both pipe ends start out inheritable; the read end is taken back below so that the child gets
  // only the write end.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  if (!::CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return;
  ::SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  HANDLE nul = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                             nullptr);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = nul;
  si.hStdOutput = writeEnd;
  si.hStdError = writeEnd;
  PROCESS_INFORMATION pi{};
  const std::wstring program = widen(argv[0]);
  // The buffer must be writable, as CreateProcessW may change it. Inheritance is on so that the
  // standard handles reach the child.
  const BOOL ok = ::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                                   nullptr, &si, &pi);
  ::CloseHandle(writeEnd);
  if (nul != INVALID_HANDLE_VALUE) ::CloseHandle(nul);
  // pipe_ and process_ stay null here, so reads return nothing at once and Wait gives 127.
  if (!ok) {
    ::CloseHandle(readEnd);
    pid_ = 0;
    notRun_ = true;
    reaped_ = true;
    status_ = 127;
    return;
  }
  ::CloseHandle(pi.hThread);
  process_ = pi.hProcess;
  pipe_ = readEnd;
  pid_ = static_cast<int>(pi.dwProcessId);
}

ChildProcess::~ChildProcess() {
  if (process_ != nullptr) {
    if (!reaped_ && ::WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) {
      ::TerminateProcess(process_, 1);
      ::WaitForSingleObject(process_, 5000);
    }
    ::CloseHandle(process_);
  }
  if (pipe_ != nullptr) ::CloseHandle(pipe_);
}

bool ChildProcess::started() const { return notRun_ || (process_ != nullptr && pipe_ != nullptr); }

bool ChildProcess::Ready(int timeoutMs) {
  if (pipe_ == nullptr) return false;
  // An anonymous pipe cannot be waited on: look at it until data or the end
  // (a broken pipe) shows, or the time is up.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    DWORD avail = 0;
    if (!::PeekNamedPipe(pipe_, nullptr, 0, nullptr, &avail, nullptr)) return true;  // the end: ReadSome gives 0
    if (avail > 0) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

long ChildProcess::ReadSome(char* buf, unsigned long size) {
  DWORD n = 0;
  if (!::ReadFile(pipe_, buf, size, &n, nullptr)) return 0;
  return static_cast<long>(n);
}

int ChildProcess::Wait() {
  if (notRun_) return status_;
  if (process_ == nullptr) return -1;
  if (!reaped_) {
    if (::WaitForSingleObject(process_, INFINITE) != WAIT_OBJECT_0) return -1;
    DWORD code = 0;
    if (!::GetExitCodeProcess(process_, &code)) return -1;
    status_ = static_cast<int>(code);
    reaped_ = true;
  }
  return status_;
}

#endif

std::string ChildProcess::ReadLine(int timeoutMs) {
  std::string line;
  char c;
  while (Ready(timeoutMs)) {
    // Reading single bytes leaves what follows the newline in the pipe for the next call. The time
    // limit starts afresh with each byte.
    if (ReadSome(&c, 1) != 1 || c == '\n') break;
    line += c;
  }
#ifdef _WIN32
  if (!line.empty() && line.back() == '\r') line.pop_back();  // a text-mode line end
#endif
  return line;
}

std::string ChildProcess::ReadAll(int timeoutMs) {
  std::string out;
  char buf[512];
  while (Ready(timeoutMs)) {
    const long n = ReadSome(buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

}  // namespace qmxtest
