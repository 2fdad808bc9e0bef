// Small services: readability check, window messages, application events,
// libraries, debugger output, clock.
#include "platform/system.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <thread>

namespace {

using namespace plat;

TEST(IsReadable, TrueForMemoryFalseForNullAndProtectedOrUnmappedPages) {
  const long page = ::sysconf(_SC_PAGESIZE);
  int onStack = 5;
  EXPECT_TRUE(isReadable(&onStack));
  EXPECT_TRUE(isReadable("text"));
  EXPECT_FALSE(isReadable(nullptr));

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
}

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

TEST(AppEvent, SetIsSeenUntilReset) {
  const EventHandle h = createAppEvent();
  ASSERT_GE(h, 0);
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
}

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
  EXPECT_GE(d, 15u);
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
