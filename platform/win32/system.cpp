// Small services on Windows: GetTickCount, Sleep, GetLocalTime, LoadLibrary,
// OutputDebugString, VirtualQuery, PostMessage and event objects.
#include "platform/system.h"

#include <windows.h>

#include <mutex>

#include "win32_util.h"

namespace plat {

uint32_t tickCount() { return ::GetTickCount(); }

void sleepMs(uint32_t ms) { ::Sleep(ms); }

// A process that has exited keeps its object (and id) while handles to it are
// open: it runs while its exit code is STILL_ACTIVE. One that cannot be opened
// for lack of rights exists all the same.
bool processRunning(int pid) {
  if (pid <= 0) return false;
  HANDLE h = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (h == nullptr) return ::GetLastError() == ERROR_ACCESS_DENIED;
  DWORD code = 0;
  const bool running = ::GetExitCodeProcess(h, &code) && code == STILL_ACTIVE;
  ::CloseHandle(h);
  return running;
}

LocalTime localTime() {
  SYSTEMTIME st{};
  ::GetLocalTime(&st);
  return LocalTime{st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond, st.wMilliseconds, st.wDayOfWeek};
}

Library::~Library() { close(); }

bool Library::open(const std::string& file) {
  close();
  error_.clear();
  if (file.empty()) {
    error_ = "no library file name";
    return false;
  }
  const std::wstring w = win32::widen(file);
  // No error box for a missing or broken library: the caller reports it.
  const UINT before = ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  HMODULE h = ::LoadLibraryW(w.c_str());
  const DWORD e = ::GetLastError();
  ::SetErrorMode(before);
  if (h == nullptr) {
    char buf[512] = {};
    ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, e, 0, buf, sizeof buf,
                     nullptr);
    std::string text = buf;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    error_ = file + ": " + (text.empty() ? "cannot load (error " + std::to_string(e) + ")" : text);
    return false;
  }
  handle_ = h;
  return true;
}

void* Library::symbol(const char* name) const {
  if (handle_ == nullptr || name == nullptr) return nullptr;
  return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(handle_), name));
}

void Library::close() {
  if (handle_ != nullptr) ::FreeLibrary(static_cast<HMODULE>(handle_));
  handle_ = nullptr;
}

std::string platformLibraryName(const std::string& base) { return base + ".dll"; }

namespace {
std::mutex& sinkLock() {
  static std::mutex m;
  return m;
}
DebugSink& sink() {
  static DebugSink s;
  return s;
}
}  // namespace

void debugOutput(const char* text) {
  if (text == nullptr) return;
  std::lock_guard<std::mutex> lk(sinkLock());
  if (sink()) {
    sink()(text);
    return;
  }
  ::OutputDebugStringA(text);
}

void setDebugSink(DebugSink s) {
  std::lock_guard<std::mutex> lk(sinkLock());
  sink() = std::move(s);
}

bool isReadable(const void* p) {
  if (p == nullptr) return false;
  MEMORY_BASIC_INFORMATION mi{};
  if (::VirtualQuery(p, &mi, sizeof mi) == 0) return false;
  if (mi.State != MEM_COMMIT) return false;
  return (mi.Protect & (PAGE_NOACCESS | PAGE_GUARD)) == 0;
}

// The message's wParam and lParam are pointer-sized on Windows, as the values.
bool postWindowMessage(WindowHandle hwnd, uint32_t message, uint64_t wParam, int64_t lParam) {
  if (hwnd == nullptr) return false;
  return ::PostMessageW(static_cast<HWND>(hwnd), message, static_cast<WPARAM>(wParam), static_cast<LPARAM>(lParam)) !=
         FALSE;
}

// Takes the next message for hwnd from this thread's queue (the window must
// belong to the calling thread), waiting up to timeoutMs (-1: for ever).
bool readWindowMessage(WindowHandle hwnd, WindowMessage& out, int timeoutMs) {
  if (hwnd == nullptr) return false;
  const DWORD start = ::GetTickCount();
  for (;;) {
    MSG msg{};
    if (::PeekMessageW(&msg, static_cast<HWND>(hwnd), 0, 0, PM_REMOVE)) {
      out = WindowMessage{msg.message, 0, static_cast<uint64_t>(msg.wParam), static_cast<int64_t>(msg.lParam)};
      return true;
    }
    DWORD wait = INFINITE;
    if (timeoutMs >= 0) {
      const DWORD spent = ::GetTickCount() - start;
      if (spent >= static_cast<DWORD>(timeoutMs)) return false;
      wait = static_cast<DWORD>(timeoutMs) - spent;
    }
    ::MsgWaitForMultipleObjects(0, nullptr, FALSE, wait, QS_POSTMESSAGE);
  }
}

EventHandle createAppEvent() { return ::CreateEventW(nullptr, TRUE, FALSE, nullptr); }
bool setAppEvent(EventHandle h) { return h != nullptr && ::SetEvent(static_cast<HANDLE>(h)); }
bool resetAppEvent(EventHandle h) { return h != nullptr && ::ResetEvent(static_cast<HANDLE>(h)); }

bool waitAppEvent(EventHandle h, int timeoutMs) {
  if (h == nullptr) return false;
  return ::WaitForSingleObject(static_cast<HANDLE>(h), timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs)) ==
         WAIT_OBJECT_0;
}

bool isAppEventSet(EventHandle h) { return waitAppEvent(h, 0); }

// Events only: a COM port's handle is signalled by finished transfers, not by
// waiting input (waitForInputOrEvent looks at the port).
int waitAppEvents(const EventHandle* handles, int count, int timeoutMs) {
  constexpr int kMaxHandles = 8;
  if (!handles || count <= 0 || count > kMaxHandles) return -1;
  HANDLE live[kMaxHandles];
  int index[kMaxHandles];
  DWORD n = 0;
  for (int i = 0; i < count; ++i)
    if (handles[i] != kNoAppEvent) {
      live[n] = static_cast<HANDLE>(handles[i]);
      index[n++] = i;
    }
  const DWORD wait = timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs);
  if (n == 0) {
    // Nothing to wait on: the time passes all the same.
    ::Sleep(wait);
    return -1;
  }
  const DWORD r = ::WaitForMultipleObjects(n, live, FALSE, wait);
  if (r >= WAIT_OBJECT_0 && r < WAIT_OBJECT_0 + n) return index[r - WAIT_OBJECT_0];
  return -1;
}

void closeAppEvent(EventHandle h) {
  if (h != nullptr) ::CloseHandle(static_cast<HANDLE>(h));
}

}  // namespace plat
