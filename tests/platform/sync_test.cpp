// Events, timed mutexes, threads, and named mutexes across processes.
#include "platform/sync.h"

#include <gtest/gtest.h>
#ifdef _WIN32
#include <process.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cstdlib>
#include <filesystem>

#include "platform/error_codes.h"
#include "support/child_process.h"
#include "test_files.h"

namespace {

using namespace plat;
using Clock = std::chrono::steady_clock;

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

std::string uniqueName(const char* base) {
#ifdef _WIN32
  return std::string(base) + "-" + std::to_string(::_getpid());
#else
  return std::string(base) + "-" + std::to_string(::getpid());
#endif
}

// Whether another handle can take the mutex within ms. On Windows a mutex
// belongs to a thread and its owner's thread may take it again through any
// handle, so there the attempt is made from another thread (and let go there).
bool lockedByAnother(NamedMutex& m, uint32_t ms) {
#ifdef _WIN32
  bool got = false;
  std::thread t([&] {
    got = m.lock(ms);
    if (got) m.unlock();
  });
  t.join();
  return got;
#else
  return m.lock(ms);
#endif
}

// The named mutexes in a folder of the test's own, so that nothing is left
// in the machine's lock folder.
class NamedMutexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir.path().empty());
    NamedMutex::setLockFolder(dir.path());
  }
  void TearDown() override { NamedMutex::setLockFolder(""); }
  std::string lockFile(const std::string& name, const char* part) const {
    return dir.path() + "/qmx-" + name + "." + part;
  }
  qmxtest::TempDir dir;
};

TEST_F(NamedMutexTest, CreatedExistedAndVanishedInOneProcess) {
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
  EXPECT_FALSE(lockedByAnother(*second, 20));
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

#ifdef _WIN32
// A child process (a helper program) creates and owns the mutex and is then
// ended from outside: the mutex existed for us while it lived and vanishes
// with it, its ownership abandoned.
TEST_F(NamedMutexTest, ExistsAcrossProcessesAndVanishesWithAKilledHolder) {
  const std::string name = uniqueName("QmxTestKilled");
  {
    qmxtest::ChildProcess child({QMX_PLATFORM_HELPER, "hold-mutex", dir.path(), name});
    ASSERT_TRUE(child.started());
    ASSERT_EQ(child.ReadLine(10000), "ready");
    EXPECT_TRUE(NamedMutex::exists(name));
    bool existed = false;
    auto ours = NamedMutex::create(name, true, &existed);
    ASSERT_TRUE(ours);
    EXPECT_TRUE(existed);
    EXPECT_FALSE(ours->lock(20));  // the child owns it
  }  // the child is terminated
  EXPECT_FALSE(NamedMutex::exists(name));
  bool existed = true;
  auto ours = NamedMutex::create(name, true, &existed);
  ASSERT_TRUE(ours);
  EXPECT_FALSE(existed);
  ASSERT_TRUE(ours->lock(0));  // owned from creation
}

// The guard held from outside (by another thread: a Windows mutex belongs to
// a thread): every wait on it ends after its time, and closing gives up
// without running the last holder's work.
TEST_F(NamedMutexTest, EveryWaitOnTheGuardIsBounded) {
  const std::string name = "QmxTestGuard";
  auto m = NamedMutex::create(name, true, nullptr);
  ASSERT_TRUE(m);
  std::string guardName = "Global\\qmx-";  // as the backend names it
  for (char c : dir.path()) guardName += (c == '\\' || c == '/' || c == ':') ? '_' : c;
  guardName += "-" + name + ".guard";
  Event held, release;
  bool got = false;
  std::thread holder([&] {
    HANDLE h = ::CreateMutexA(nullptr, FALSE, guardName.c_str());
    got = h != nullptr && ::WaitForSingleObject(h, 5000) == WAIT_OBJECT_0;
    held.set();
    release.wait(20000);
    if (got) ::ReleaseMutex(h);
    if (h != nullptr) ::CloseHandle(h);
  });
  ASSERT_TRUE(held.wait(10000));
  EXPECT_TRUE(got);

  const auto t0 = Clock::now();
  int error = 0;
  EXPECT_EQ(NamedMutex::create(name, false, nullptr, &error, 100), nullptr);
  EXPECT_EQ(error, plat::kErrTimedOut);
  EXPECT_FALSE(NamedMutex::exists(name, 100));
  bool ran = false;
  EXPECT_FALSE(m->close(100, [&] { ran = true; }));
  EXPECT_FALSE(ran);
  EXPECT_LT(Clock::now() - t0, std::chrono::seconds(10));
  release.set();
  holder.join();
}
#else
// Another process (fork) and the lock files: POSIX's.

// A child process creates and owns the mutex and is then killed: the mutex
// existed for us while it lived and vanishes with it, ownership included.
TEST_F(NamedMutexTest, ExistsAcrossProcessesAndVanishesWithAKilledHolder) {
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

TEST_F(NamedMutexTest, NamesCannotLeaveTheLockFolder) {
  bool existed = true;
  auto m = NamedMutex::create("../../etc/qmx-escape", false, &existed);
  ASSERT_TRUE(m);
  EXPECT_FALSE(existed);
  EXPECT_TRUE(NamedMutex::exists("../../etc/qmx-escape"));
  EXPECT_NE(::access("/etc/qmx-escape.presence", F_OK), 0);
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    EXPECT_EQ(e.path().parent_path().string(), dir.path());
}

#endif  // !_WIN32
// Closing and learning that it was the last handle are one step: while the
// last holder's closing work runs, nobody can create the mutex anew and so
// start a second life of it beside the ending one.
TEST_F(NamedMutexTest, CloseTellsTheLastHolderAndKeepsNewcomersOutMeanwhile) {
  const std::string name = "QmxTestClose";
  bool existed = false;
  auto a = NamedMutex::create(name, true, &existed);
  auto b = NamedMutex::create(name, false, &existed);
  ASSERT_TRUE(a && b);
  int calls = 0;
  EXPECT_FALSE(a->close(1000, [&] { ++calls; }));
  EXPECT_EQ(calls, 0);
  EXPECT_FALSE(a->lock(0)) << "a closed handle owns nothing";
  EXPECT_TRUE(b->lock(1000)) << "closing let go of the ownership";

  int newcomerError = 0;
  bool newcomerGot = true;
  const auto lastHolder = [&] {
    ++calls;
#ifndef _WIN32
    // (A Windows guard belongs to this thread, which may take it again.)
    EXPECT_TRUE(NamedMutex::create(name, false, nullptr, &newcomerError, 0) == nullptr);
#endif
    std::thread other([&] { newcomerGot = NamedMutex::create(name, false, nullptr, &newcomerError, 50) != nullptr; });
    other.join();
  };
  EXPECT_TRUE(b->close(1000, lastHolder));
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(newcomerGot);
  EXPECT_EQ(newcomerError, plat::kErrTimedOut);
  EXPECT_FALSE(NamedMutex::exists(name));
  auto again = NamedMutex::create(name, true, &existed);
  ASSERT_TRUE(again);
  EXPECT_FALSE(existed);
}

#ifndef _WIN32
// A child holds a lock file from outside until told to let go (or for 20 s).
struct OutsideHolder {
  pid_t pid = -1;
  int release[2] = {-1, -1};
  bool start(const std::string& path) {
    int ready[2];
    if (::pipe(ready) != 0 || ::pipe(release) != 0) return false;
    pid = ::fork();
    if (pid == 0) {
      ::close(release[1]);
      const int fd = ::open(path.c_str(), O_RDONLY | O_CREAT, 0644);
      const char ok = (fd >= 0 && ::flock(fd, LOCK_EX) == 0) ? 'y' : 'n';
      if (::write(ready[1], &ok, 1) != 1) ::_exit(2);
      struct pollfd p {release[0], POLLIN, 0};
      ::poll(&p, 1, 20000);
      ::_exit(0);
    }
    char ok = 0;
    const bool got = ::read(ready[0], &ok, 1) == 1 && ok == 'y';
    ::close(ready[0]);
    ::close(ready[1]);
    return got;
  }
  ~OutsideHolder() {
    if (pid <= 0) return;
    ::close(release[1]);
    ::waitpid(pid, nullptr, 0);
    ::close(release[0]);
  }
};

TEST_F(NamedMutexTest, EveryWaitOnTheGuardIsBounded) {
  const std::string name = "QmxTestGuard";
  auto m = NamedMutex::create(name, true, nullptr);
  ASSERT_TRUE(m);
  OutsideHolder holder;
  ASSERT_TRUE(holder.start(lockFile(name, "guard")));

  const auto t0 = Clock::now();
  int error = 0;
  EXPECT_EQ(NamedMutex::create(name, false, nullptr, &error, 100), nullptr);
  EXPECT_EQ(error, ETIMEDOUT);
  EXPECT_FALSE(NamedMutex::exists(name, 100));
  bool ran = false;
  EXPECT_FALSE(m->close(100, [&] { ran = true; }));
  EXPECT_FALSE(ran);
  EXPECT_LT(Clock::now() - t0, std::chrono::seconds(10));
}

TEST_F(NamedMutexTest, PlantedLockFilesAndUnsafeFoldersAreRefused) {
  // A link or a FIFO in place of a lock file: refused, and without blocking.
  ASSERT_EQ(::symlink("/etc/passwd", lockFile("QmxTestLink", "presence").c_str()), 0);
  ASSERT_EQ(::mkfifo(lockFile("QmxTestFifo", "guard").c_str(), 0644), 0);
  int error = 0;
  EXPECT_EQ(NamedMutex::create("QmxTestLink", true, nullptr, &error), nullptr);
  EXPECT_EQ(error, ELOOP);
  EXPECT_EQ(NamedMutex::create("QmxTestFifo", true, nullptr, &error), nullptr);
  EXPECT_EQ(error, EACCES);

  // Folders in which another user could replace the files.
  const std::string open = dir.file("open");
  ASSERT_EQ(::mkdir(open.c_str(), 0777), 0);
  ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
  const std::string sticky = dir.file("sticky");
  ASSERT_EQ(::mkdir(sticky.c_str(), 0777), 0);
  ASSERT_EQ(::chmod(sticky.c_str(), 01777), 0);
  const std::string link = dir.file("link");
  ASSERT_EQ(::symlink(sticky.c_str(), link.c_str()), 0);
  struct Case {
    std::string folder;
    int error;
  } cases[] = {{open, EACCES}, {link, ENOTDIR}, {dir.file("missing"), ENOENT}, {sticky, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    NamedMutex::setLockFolder(c.folder);
    auto m = NamedMutex::create("QmxTestFolder", true, nullptr, &error);
    EXPECT_EQ(m != nullptr, c.error == 0);
    EXPECT_EQ(error, c.error);
  }
}

// One folder for the machine, whatever a process's environment says, shared
// by every user: a process that is not root sees and joins root's mutex.
TEST(NamedMutexMachine, OneFolderForEveryUserAndEveryEnvironment) {
  const std::string folder = NamedMutex::lockFolder();
  ASSERT_FALSE(folder.empty());
  struct stat st {};
  ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_TRUE((st.st_mode & S_ISVTX) != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) == 0);
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  const std::string savedText = saved ? saved : "";
  ::setenv("XDG_RUNTIME_DIR", "/tmp", 1);
  EXPECT_EQ(NamedMutex::lockFolder(), folder);
  if (saved)
    ::setenv("XDG_RUNTIME_DIR", savedText.c_str(), 1);
  else
    ::unsetenv("XDG_RUNTIME_DIR");

  const struct passwd* nobody = ::getpwnam("nobody");
  if (::geteuid() != 0 || nobody == nullptr) GTEST_SKIP() << "needs root and the user nobody";
  const std::string name = uniqueName("QmxTestShared");
  bool existed = true;
  auto ours = NamedMutex::create(name, true, &existed);
  ASSERT_TRUE(ours);
  EXPECT_FALSE(existed);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0) ::_exit(10);
    ::setenv("XDG_RUNTIME_DIR", "/nonexistent", 1);
    if (!NamedMutex::exists(name)) ::_exit(11);
    bool childExisted = false;
    int e = 0;
    auto theirs = NamedMutex::create(name, true, &childExisted, &e);
    if (!theirs) ::_exit(20 + (e & 0x3F));
    if (!childExisted) ::_exit(12);
    if (theirs->lock(20)) ::_exit(13);  // root's handle owns it
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  ours.reset();
  for (const char* part : {"guard", "presence", "owner"})
    ::unlink((folder + "/qmx-" + name + "." + part).c_str());
}

#endif  // !_WIN32

}  // namespace
