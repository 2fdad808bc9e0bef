// Events, timed mutexes, threads, and named mutexes across processes.
#include "platform/sync.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>

namespace {

using namespace plat;

TEST(Event, ManualResetStaysSetAutoResetIsTakenByOneWait) {
  Event manual(true, false);
  EXPECT_FALSE(manual.wait(0));
  manual.set();
  EXPECT_TRUE(manual.wait(0));
  EXPECT_TRUE(manual.wait(0));
  manual.reset();
  EXPECT_FALSE(manual.isSet());

  Event autoReset(false, true);
  EXPECT_TRUE(autoReset.wait(0));
  EXPECT_FALSE(autoReset.wait(10));
}

TEST(Event, WaitEndsWhenAnotherThreadSets) {
  Event e;
  std::thread t([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    e.set();
  });
  EXPECT_TRUE(e.wait(kInfinite));
  t.join();
}

TEST(Event, WaitAnyTellsWhichAndTimesOut) {
  Event a, b(false);
  EXPECT_EQ(Event::waitAny(a, b, 10), -1);
  std::thread t([&] { b.set(); });
  EXPECT_EQ(Event::waitAny(a, b, 5000), 1);
  t.join();
  EXPECT_FALSE(b.isSet());  // auto-reset, taken by the wait
  a.set();
  b.set();
  EXPECT_EQ(Event::waitAny(a, b, 0), 0);
  EXPECT_TRUE(b.isSet());
}

TEST(TimedMutex, AcquisitionTimesOutWhileAnotherThreadHoldsIt) {
  TimedMutex m;
  ASSERT_TRUE(m.lock(kInfinite));
  std::atomic<int> got{-1};
  std::thread t([&] { got = m.lock(20) ? 1 : 0; });
  t.join();
  EXPECT_EQ(got, 0);
  m.unlock();
  std::thread t2([&] {
    got = m.lock(1000) ? 1 : 0;
    if (got) m.unlock();
  });
  t2.join();
  EXPECT_EQ(got, 1);
}

// As with the system's mutexes, the owner may take it again (a callback that
// runs while it is held) and must let go as often before others get it.
TEST(TimedMutex, TheOwnerLocksAgainAndOthersWaitForTheLastUnlock) {
  TimedMutex m;
  ASSERT_TRUE(m.lock(kInfinite));
  ASSERT_TRUE(m.lock(0));
  auto tryFromAnotherThread = [&] {
    bool got = false;
    std::thread t([&] {
      got = m.lock(10);
      if (got) m.unlock();
    });
    t.join();
    return got;
  };
  EXPECT_FALSE(tryFromAnotherThread());
  m.unlock();
  EXPECT_FALSE(tryFromAnotherThread());  // still held once
  m.unlock();
  EXPECT_TRUE(tryFromAnotherThread());
  m.unlock();  // not held: nothing happens
  EXPECT_TRUE(tryFromAnotherThread());
}

TEST(Thread, JoinWithATimeLimit) {
  Event release;
  Thread t;
  ASSERT_TRUE(t.start([&] { release.wait(kInfinite); }));
  EXPECT_TRUE(t.running());
  EXPECT_FALSE(t.start([] {}));  // still busy
  EXPECT_FALSE(t.join(20));
  release.set();
  EXPECT_TRUE(t.join(kInfinite));
  EXPECT_FALSE(t.running());
  ASSERT_TRUE(t.start([] { throw 1; }));  // a throwing body ends only its thread
  EXPECT_TRUE(t.join(5000));
}

std::string uniqueName(const char* base) { return std::string(base) + "-" + std::to_string(::getpid()); }

TEST(NamedMutex, CreatedExistedAndVanishedInOneProcess) {
  const std::string name = uniqueName("QmxTestMutex");
  EXPECT_FALSE(NamedMutex::exists(name));
  bool existed = true;
  auto first = NamedMutex::create(name, true, &existed);
  ASSERT_TRUE(first);
  EXPECT_FALSE(existed);
  EXPECT_TRUE(NamedMutex::exists(name));

  auto second = NamedMutex::create(name, true, &existed);
  ASSERT_TRUE(second);
  EXPECT_TRUE(existed);
  // The first owns it; the second was not given ownership and must wait.
  EXPECT_FALSE(second->lock(20));
  first->unlock();
  EXPECT_TRUE(second->lock(1000));
  second->unlock();

  first.reset();
  EXPECT_TRUE(NamedMutex::exists(name));
  second.reset();
  EXPECT_FALSE(NamedMutex::exists(name));
  auto again = NamedMutex::create(name, false, &existed);
  ASSERT_TRUE(again);
  EXPECT_FALSE(existed);
}

// A child process creates and owns the mutex and is then killed: the mutex
// existed for us while it lived and vanishes with it, ownership included.
TEST(NamedMutex, ExistsAcrossProcessesAndVanishesWithAKilledHolder) {
  const std::string name = uniqueName("QmxTestKilled");
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ready[0]);
    bool existed = true;
    auto m = NamedMutex::create(name, true, &existed);
    const char ok = (m && !existed) ? 'y' : 'n';
    if (::write(ready[1], &ok, 1) != 1) ::_exit(2);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char ok = 0;
  ASSERT_EQ(::read(ready[0], &ok, 1), 1);
  ::close(ready[0]);
  EXPECT_EQ(ok, 'y');

  EXPECT_TRUE(NamedMutex::exists(name));
  bool existed = false;
  auto ours = NamedMutex::create(name, true, &existed);
  ASSERT_TRUE(ours);
  EXPECT_TRUE(existed);
  EXPECT_FALSE(ours->lock(20));  // the child owns it
  ours.reset();

  ::kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_FALSE(NamedMutex::exists(name));
  ours = NamedMutex::create(name, true, &existed);
  ASSERT_TRUE(ours);
  EXPECT_FALSE(existed);
  ASSERT_TRUE(ours->lock(0));  // owned from creation
}

TEST(NamedMutex, NamesCannotLeaveTheLockFolder) {
  bool existed = true;
  auto m = NamedMutex::create("../../etc/qmx-escape", false, &existed);
  ASSERT_TRUE(m);
  EXPECT_FALSE(existed);
  EXPECT_TRUE(NamedMutex::exists("../../etc/qmx-escape"));
  EXPECT_NE(::access("/etc/qmx-escape.presence", F_OK), 0);
}

}  // namespace
