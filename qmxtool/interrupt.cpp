#include "interrupt.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cerrno>
#include <mutex>
#include <thread>

#include "qmxImgrSdk.h"

namespace qmxtool {
namespace {

std::atomic<bool> g_connecting{false};  // an interrupt then ends the program at once

#ifdef _WIN32
std::atomic<int> g_signals{0};
std::atomic<bool> g_interrupted{false};
std::mutex g_connectionLock;
bool g_connected = false;  // under g_connectionLock

// Windows runs a console control handler on a thread of its own: it may cancel
// directly, and repeats the cancel until the connection closes, as the
// POSIX watcher does.
BOOL WINAPI OnControl(DWORD type) {
  if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT && type != CTRL_CLOSE_EVENT) return FALSE;
  if (g_signals.fetch_add(1) > 0) {
    static const char kText[] = "\nqmxtool: interrupted again, stopping at once\n";
    DWORD written = 0;
    ::WriteFile(::GetStdHandle(STD_ERROR_HANDLE), kText, sizeof kText - 1, &written, nullptr);
    ::ExitProcess(130);
  }
  if (g_connecting) {
    static const char kText[] = "\nqmxtool: cancelled\n";
    DWORD written = 0;
    ::WriteFile(::GetStdHandle(STD_ERROR_HANDLE), kText, sizeof kText - 1, &written, nullptr);
    ::ExitProcess(130);
  }
  g_interrupted = true;
  std::thread([] {
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(g_connectionLock);
        if (!g_connected) return;
        qmxCancelIo();
      }
      ::Sleep(200);
    }
  }).detach();
  return TRUE;
}
#else
int g_pipe[2] = {-1, -1};
std::atomic<int> g_signals{0};  // lock-free: safe in a handler
std::atomic<bool> g_interrupted{false};
std::mutex g_connectionLock;
bool g_connected = false;  // under g_connectionLock

extern "C" void OnSignal(int) {
  const int saved = errno;
  if (g_signals.fetch_add(1) > 0) {
    static const char kText[] = "\nqmxtool: interrupted again, stopping at once\n";
    (void)!::write(2, kText, sizeof kText - 1);
    ::_exit(130);
  }
  const char byte = 1;
  (void)!::write(g_pipe[1], &byte, 1);
  errno = saved;
}

// A cancel that lands between two calls (before a capture resets the SDK's
// cancel event) would be lost, so it is repeated until the connection closes.
void Watch() {
  for (;;) {
    struct pollfd p {
      g_pipe[0], POLLIN, 0
    };
    const int n = ::poll(&p, 1, g_interrupted ? 200 : -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    char byte;
    if (n > 0 && ::read(g_pipe[0], &byte, 1) == 1) g_interrupted = true;
    if (!g_interrupted) continue;
    if (g_connecting) {
      static const char kText[] = "\nqmxtool: cancelled\n";
      (void)!::write(2, kText, sizeof kText - 1);
      ::_exit(130);
    }
    std::lock_guard<std::mutex> lock(g_connectionLock);
    if (g_connected) qmxCancelIo();
  }
}

#endif

}  // namespace

#ifdef _WIN32
void InstallInterruptHandling() { ::SetConsoleCtrlHandler(OnControl, TRUE); }
#else
void InstallInterruptHandling() {
  if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  // The watcher blocks in poll; only the handler's end must never block.
  ::fcntl(g_pipe[0], F_SETFL, 0);
  std::thread(Watch).detach();
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &sa, nullptr);
  ::sigaction(SIGTERM, &sa, nullptr);
  // A closed output pipe (qmxtool capture COM7 | head -1) shows as a failed
  // write, which ends the subcommand cleanly.
  ::signal(SIGPIPE, SIG_IGN);
}
#endif

bool Interrupted() { return g_interrupted.load(); }

void SetConnected(bool connected) {
  std::lock_guard<std::mutex> lock(g_connectionLock);
  g_connected = connected;
}

void SetConnecting(bool connecting) { g_connecting = connecting; }

}  // namespace qmxtool
