// Small services: tick count, sleep, local time, run-time library loading,
// debugger output, the guarded readability check, window messages and
// application events on file descriptors.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace plat {

uint32_t tickCount();  // milliseconds since an arbitrary start, wraps at 2^32

// Whether a process of that id runs (one of another user's counts).
bool processRunning(int pid);
void sleepMs(uint32_t ms);

struct LocalTime {
  int year, month, day, hour, minute, second, millisecond, dayOfWeek;
};
LocalTime localTime();

// Run-time library loading.
class Library {
 public:
  Library() = default;
  ~Library();
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
  bool open(const std::string& file);  // as dlopen: a bare name is searched the usual way
  void* symbol(const char* name) const;
  void close();
  bool isOpen() const { return handle_ != nullptr; }
  const std::string& error() const { return error_; }

 private:
  void* handle_ = nullptr;
  std::string error_;
};
// "TrigLines" -> "libTrigLines.so"
std::string platformLibraryName(const std::string& base);

// Debugger output: syslog at debug priority unless a test replaced the sink.
void debugOutput(const char* text);
using DebugSink = std::function<void(const char*)>;
void setDebugSink(DebugSink sink);  // empty restores syslog

// True when the first byte at p can be read; false for null and unmapped or
// PROT_NONE memory. Raises no signal.
bool isReadable(const void* p);

// A window handle is a file descriptor of the application (pipe or socket); a
// posted message is one WindowMessage written atomically. On Windows it is an
// HWND and a message is posted to it.
#ifdef _WIN32
using WindowHandle = void*;
#else
using WindowHandle = int;
#endif
struct WindowMessage {
  uint32_t message;
  uint32_t reserved;
  uint64_t wParam;
  int64_t lParam;
};
static_assert(sizeof(WindowMessage) == 24);
bool postWindowMessage(WindowHandle fd, uint32_t message, uint64_t wParam, int64_t lParam);
bool readWindowMessage(WindowHandle fd, WindowMessage& out, int timeoutMs);  // for applications and tests

// An application event is an eventfd: set = write, signalled = readable, reset = read.
// On Windows it is a manual-reset event HANDLE.
#ifdef _WIN32
using EventHandle = void*;
inline const EventHandle kNoAppEvent = nullptr;
#else
using EventHandle = int;
inline constexpr EventHandle kNoAppEvent = -1;
#endif
EventHandle createAppEvent();  // kNoAppEvent on failure

// Whether an application gave a window or an event (0: none; on POSIX a
// descriptor, so negative values are none too), and a window handle kept in a
// 32-bit record field (an HWND's value fits 32 bits on either Windows build).
#ifdef _WIN32
inline bool isHandleGiven(const void* h) { return h != nullptr; }
inline WindowHandle windowFromField(int32_t v) { return reinterpret_cast<WindowHandle>(static_cast<intptr_t>(v)); }
#else
inline bool isHandleGiven(int h) { return h > 0; }
inline WindowHandle windowFromField(int32_t v) { return v; }
#endif
bool setAppEvent(EventHandle h);
bool resetAppEvent(EventHandle h);
bool isAppEventSet(EventHandle h);
bool waitAppEvent(EventHandle h, int timeoutMs);
// Waits at most timeoutMs until one of count descriptors (events, or a serial
// port's descriptor, which is readable when input waits) is readable: its
// index, -1 on time-out. One that reports a hang-up or an error without input
// drops out of the wait, which goes on for the others.
int waitAppEvents(const EventHandle* handles, int count, int timeoutMs);
void closeAppEvent(EventHandle h);

}  // namespace plat
