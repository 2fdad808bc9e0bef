// Small services: readability check, window messages, application events,
// libraries, debugger output, clock.
#include "platform/system.h"

#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cmath>
#include <thread>

namespace {

using namespace plat;

TEST(IsReadable, TrueForMemoryFalseForNullAndProtectedOrUnmappedPages) {
  int onStack = 5;
  EXPECT_TRUE(isReadable(&onStack));
  EXPECT_TRUE(isReadable("text"));
  EXPECT_FALSE(isReadable(nullptr));
#ifdef _WIN32
  SYSTEM_INFO si{};
  ::GetSystemInfo(&si);
  const size_t page = si.dwPageSize;
  void* p = ::VirtualAlloc(nullptr, 2 * page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  ASSERT_NE(p, nullptr);
  auto* second = static_cast<char*>(p) + page;
  EXPECT_TRUE(isReadable(second));
  DWORD old = 0;
  ASSERT_TRUE(::VirtualProtect(second, page, PAGE_NOACCESS, &old));
  EXPECT_FALSE(isReadable(second));
  EXPECT_TRUE(isReadable(static_cast<char*>(p) + page - 1));
  ASSERT_TRUE(::VirtualFree(second, page, MEM_DECOMMIT));
  EXPECT_FALSE(isReadable(second));
  ::VirtualFree(p, 0, MEM_RELEASE);
#else
  const long page = ::sysconf(_SC_PAGESIZE);

  void* p = ::mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(p, MAP_FAILED);
  auto* second = static_cast<char*>(p) + page;
  EXPECT_TRUE(isReadable(second));
  ASSERT_EQ(::mprotect(second, page, PROT_NONE), 0);
  EXPECT_FALSE(isReadable(second));
  EXPECT_TRUE(isReadable(static_cast<char*>(p) + page - 1));
  ASSERT_EQ(::munmap(second, page), 0);
  EXPECT_FALSE(isReadable(second));
  ::munmap(p, page);
#endif
}

#ifdef _WIN32
// A window handle is an HWND: a message-only window of this thread stands for
// the application's, and a destroyed one for an application that has gone.
TEST(WindowMessage, PostedRecordIsReadBackWhole) {
  HWND window = ::CreateWindowExW(0, L"Message", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  WindowMessage m{};
  EXPECT_FALSE(readWindowMessage(window, m, 0));
  ASSERT_TRUE(postWindowMessage(window, 15558, 4, -7));
  ASSERT_TRUE(postWindowMessage(window, 15558, 1, 0x123456789LL));
  ASSERT_TRUE(readWindowMessage(window, m, 1000));
  EXPECT_EQ(m.message, 15558u);
  EXPECT_EQ(m.wParam, 4u);
  EXPECT_EQ(m.lParam, -7);
  ASSERT_TRUE(readWindowMessage(window, m, 1000));
  EXPECT_EQ(m.message, 15558u);
  EXPECT_EQ(m.wParam, 1u);
  EXPECT_EQ(m.lParam, 0x123456789LL);
  EXPECT_FALSE(readWindowMessage(window, m, 20));
  ASSERT_TRUE(::DestroyWindow(window));
  EXPECT_FALSE(postWindowMessage(window, 15558, 0, 1));
  EXPECT_FALSE(postWindowMessage(nullptr, 1, 0, 0));
}
#else
// Window messages on descriptors.

TEST(WindowMessage, PostedRecordIsReadBackWhole) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  WindowMessage m{};
  EXPECT_FALSE(readWindowMessage(fds[0], m, 0));
  ASSERT_TRUE(postWindowMessage(fds[1], 15558, 4, -7));
  ASSERT_TRUE(postWindowMessage(fds[1], 15558, 1, 0x123456789LL));
  ASSERT_TRUE(readWindowMessage(fds[0], m, 1000));
  EXPECT_EQ(m.message, 15558u);
  EXPECT_EQ(m.wParam, 4u);
  EXPECT_EQ(m.lParam, -7);
  ASSERT_TRUE(readWindowMessage(fds[0], m, 1000));
  EXPECT_EQ(m.lParam, 0x123456789LL);
  ::close(fds[0]);
  ::close(fds[1]);
  EXPECT_FALSE(postWindowMessage(-1, 1, 0, 0));
}

// Posting stands in for a window's message queue: it never blocks the poster
// and never ends the process, whatever the application did with its end.
TEST(WindowMessage, FullOrClosedReceiverFailsThePostWithoutBlockingOrSignal) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // Fill the pipe, then make it blocking again as an application would have it.
  ASSERT_EQ(::fcntl(fds[1], F_SETFL, O_NONBLOCK), 0);
  const char junk[4096] = {};
  while (::write(fds[1], junk, sizeof junk) > 0) {
  }
  ASSERT_EQ(::fcntl(fds[1], F_SETFL, 0), 0);
  EXPECT_FALSE(postWindowMessage(fds[1], 15558, 0, 1));
  // The reader has gone: no SIGPIPE (it would end the test program).
  ::close(fds[0]);
  EXPECT_FALSE(postWindowMessage(fds[1], 15558, 0, 1));
  ::close(fds[1]);

  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  ASSERT_TRUE(postWindowMessage(sv[0], 15558, 2, 40));
  WindowMessage m{};
  ASSERT_TRUE(readWindowMessage(sv[1], m, 1000));
  EXPECT_EQ(m.message, 15558u);
  EXPECT_EQ(m.wParam, 2u);
  EXPECT_EQ(m.lParam, 40);
  ::close(sv[1]);
  EXPECT_FALSE(postWindowMessage(sv[0], 15558, 0, 1));
  ::close(sv[0]);
}

#endif  // !_WIN32

TEST(AppEvent, SetIsSeenUntilReset) {
  const EventHandle h = createAppEvent();
  ASSERT_NE(h, kNoAppEvent);
  EXPECT_FALSE(isAppEventSet(h));
  EXPECT_FALSE(waitAppEvent(h, 10));
  ASSERT_TRUE(setAppEvent(h));
  ASSERT_TRUE(setAppEvent(h));
  EXPECT_TRUE(waitAppEvent(h, 0));
  EXPECT_TRUE(isAppEventSet(h));  // waiting does not reset it
  ASSERT_TRUE(resetAppEvent(h));
  EXPECT_FALSE(isAppEventSet(h));
  EXPECT_TRUE(resetAppEvent(h));  // resetting a clear event is fine
  std::thread t([h] { setAppEvent(h); });
  EXPECT_TRUE(waitAppEvent(h, 5000));
  t.join();
  closeAppEvent(h);
}

#ifndef _WIN32
// Descriptors as events (win32_platform_test waits on event handles).

// An application may hand in an eventfd of its own, made blocking: resetting
// it while clear must not wait for somebody to set it.
TEST(AppEvent, ResetOfAClearBlockingEventReturns) {
  const EventHandle h = ::eventfd(0, EFD_CLOEXEC);
  ASSERT_GE(h, 0);
  EXPECT_TRUE(resetAppEvent(h));
  ASSERT_TRUE(setAppEvent(h));
  EXPECT_TRUE(isAppEventSet(h));
  EXPECT_TRUE(resetAppEvent(h));
  EXPECT_FALSE(isAppEventSet(h));
  closeAppEvent(h);
  EXPECT_FALSE(resetAppEvent(-1));
}

// The reader's idle wait: an event or the port, whichever is readable first; a
// descriptor that has hung up drops out instead of ending the wait.
TEST(AppEvent, WaitForAnyOfSeveral) {
  const EventHandle a = createAppEvent(), b = createAppEvent();
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  int hungUp[2];
  ASSERT_EQ(::pipe(hungUp), 0);
  ::close(hungUp[1]);  // no writer: the read end reports a hang-up, no input
  const EventHandle handles[3] = {a, b, hungUp[0]};
  EXPECT_EQ(waitAppEvents(handles, 2, 10), -1);
  EXPECT_EQ(waitAppEvents(handles, 3, 20), -1);
  ASSERT_TRUE(setAppEvent(b));
  EXPECT_EQ(waitAppEvents(handles, 3, 1000), 1);
  EXPECT_TRUE(isAppEventSet(b));  // waiting does not reset it
  ASSERT_TRUE(setAppEvent(a));
  EXPECT_EQ(waitAppEvents(handles, 2, 1000), 0);
  resetAppEvent(a);
  resetAppEvent(b);
  // A set from another thread ends a wait on the hung-up pipe and the event.
  const EventHandle late[2] = {hungUp[0], a};
  std::thread t([a] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    setAppEvent(a);
  });
  EXPECT_EQ(waitAppEvents(late, 2, 5000), 1);
  t.join();
  // Negative entries are none; an empty list waits for nothing.
  const EventHandle none[2] = {-1, a};
  EXPECT_EQ(waitAppEvents(none, 2, 1000), 1);
  EXPECT_EQ(waitAppEvents(nullptr, 0, 10), -1);
  ::close(hungUp[0]);
  closeAppEvent(a);
  closeAppEvent(b);
}

TEST(Library, LoadsARealLibraryAndReportsMissingOnes) {
  Library lib;
  ASSERT_TRUE(lib.open("libm.so.6")) << lib.error();
  auto* cosine = reinterpret_cast<double (*)(double)>(lib.symbol("cos"));
  ASSERT_NE(cosine, nullptr);
  EXPECT_DOUBLE_EQ(cosine(0.0), 1.0);
  EXPECT_EQ(lib.symbol("qmx_no_such_symbol"), nullptr);
  lib.close();
  EXPECT_FALSE(lib.isOpen());
  EXPECT_FALSE(lib.open(platformLibraryName("QmxNoSuchLibrary")));
  EXPECT_NE(lib.error().find("libQmxNoSuchLibrary.so"), std::string::npos) << lib.error();
  EXPECT_EQ(platformLibraryName("TrigLines"), "libTrigLines.so");
  // An empty name is no library (dlopen would give the program itself).
  EXPECT_FALSE(lib.open(""));
  EXPECT_FALSE(lib.isOpen());
  EXPECT_FALSE(lib.error().empty());
}

#endif  // !_WIN32

TEST(DebugOutput, GoesToTheReplacedSink) {
  std::vector<std::string> lines;
  setDebugSink([&](const char* t) { lines.emplace_back(t); });
  debugOutput("first line");
  debugOutput(nullptr);
  debugOutput("second");
  setDebugSink({});
  debugOutput("to syslog, not to the sink");
  EXPECT_EQ(lines, (std::vector<std::string>{"first line", "second"}));
}

TEST(Clock, TickCountAdvancesWithSleepAndLocalTimeIsSane) {
  const uint32_t t0 = tickCount();
  sleepMs(15);
  const uint32_t d = tickCount() - t0;
#ifdef _WIN32
  // GetTickCount moves in whole ticks of the system timer, and a sleep may
  // end within the millisecond before the count reaches its end.
  EXPECT_GE(d, 14u);
#else
  EXPECT_GE(d, 15u);
#endif
  EXPECT_LT(d, 5000u);
  const LocalTime lt = localTime();
  EXPECT_GE(lt.year, 2020);
  EXPECT_GE(lt.month, 1);
  EXPECT_LE(lt.month, 12);
  EXPECT_GE(lt.day, 1);
  EXPECT_LE(lt.day, 31);
  EXPECT_LE(lt.hour, 23);
  EXPECT_LE(lt.millisecond, 999);
  EXPECT_LE(lt.dayOfWeek, 6);
}

}  // namespace
