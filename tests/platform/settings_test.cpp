// The settings store and its registry view.
#include "platform/settings.h"

#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "platform/error.h"
#include "platform/error_codes.h"
#include "platform/port_list.h"

#include "platform/registry.h"
#include "support/child_process.h"
#include "support/env.h"
#include "test_files.h"

namespace {

using namespace plat;
using qmxtest::TempDir;

// The first key is the parent of the second, so a listing of its values also shows whether subkeys
// are kept out.
const KeyPath kSdkKey{"SOFTWARE", "Quillon", "VistaDemos"};
const KeyPath kTimeoutsKey{"SOFTWARE", "Quillon", "VistaDemos", "CommPortTimeouts"};

// An absent file still gives a store, so callers tell "no settings yet" from "unreadable" by the
// null result of load, not by an empty one. Lookups in it find nothing and do not fail.
TEST(Settings, MissingFileIsAnEmptyStoreAndMissingKeysHaveNoValues) {
  TempDir dir;
  std::string error;
  auto store = SettingsStore::load(dir.file("none.toml"), &error);
  ASSERT_TRUE(store) << error;
  EXPECT_FALSE(store->keyExists(kSdkKey));
  EXPECT_TRUE(store->values(kSdkKey).empty());
  EXPECT_FALSE(store->dword(kSdkKey, "PowerUser"));
}

// Lookups ignore case in both the key parts and the value names, while listings return the
// spelling of the file. Integers and booleans are read as 32-bit values, quoted text as strings.
TEST(Settings, ReadsNestedTablesCaseInsensitively) {
  TempDir dir;
  const std::string path = dir.write("s.toml", R"(
[SOFTWARE.Quillon.VistaDemos]
PowerUser = 1
UseHardwareFlowControl = true
Label = "bench 3"
Ratio = 429e49

[SOFTWARE.Quillon.VistaDemos.CommPortTimeouts]
ReadTimeoutConstant = 300
ReadIntervalTimeout = -1
)");
  std::string error;
  auto store = SettingsStore::load(path, &error);
  ASSERT_TRUE(store) << error;
  EXPECT_TRUE(store->keyExists({"software", "QUILLON", "vistademos"}));
  EXPECT_EQ(store->dword(kSdkKey, "poweruser"), 1u);
  EXPECT_EQ(store->dword(kSdkKey, "UseHardwareFlowControl"), 1u);
  EXPECT_EQ(store->text(kSdkKey, "Label"), "bench 3");
  // A value of the wrong type is answered like a missing one: no conversion of text to a number is
  // tried.
  EXPECT_FALSE(store->dword(kSdkKey, "Label"));
  EXPECT_FALSE(store->dword(kSdkKey, "Ratio"));  // a float is no 32-bit value
  // A negative number is kept as its 32-bit two's complement pattern: -1 reads back as 4294967295.
  EXPECT_EQ(store->dword(kTimeoutsKey, "ReadIntervalTimeout"), 0xFFFFFFFFu);

  // The values of a key, without its subkeys, ordered by name.
  const auto values = store->values(kSdkKey);
  // Three, not four or five: the float Ratio has no type the store can give out, and the subkey
  // CommPortTimeouts is no value.
  ASSERT_EQ(values.size(), 3u);
  EXPECT_EQ(values[0].name, "Label");
  EXPECT_EQ(values[0].type, SettingsValue::Type::String);
  EXPECT_EQ(values[1].name, "PowerUser");
  EXPECT_EQ(values[2].name, "UseHardwareFlowControl");
  EXPECT_EQ(values[2].dword, 1u);
}

// The line number is the point here: each text puts its mistake on a known line, and the error has
// to start from the file's name and that line.
TEST(Settings, MalformedFileIsReportedWithNameAndLine) {
  TempDir dir;
  struct Case {
    const char* text;
    const char* line;
  } cases[] = {
      {"[SOFTWARE]\nA = 1\nB = \n", ":3"},
      {"[SOFTWARE]\nA = 1\n\n\nBig = 4294967296\n", ":5"},
      {"Small = -2147483649\n", ":1"},
      {"[[ports]]\ndriver = 'x'\nname = \"COM1\"\npath = \"/dev/a\"\n[[ports]]\nname = \"COM2\"\n", ":6"},
      {"[a\n", ":1"},
  };
  // Deeper key paths than any of the store's (65 parts); toml++ would recurse
  // on such paths until the stack overflows.
  std::string parts = "a";
  // Starting from "a", 61 rounds make 62 parts. The header adds SOFTWARE, "x.y" and 'z' for 65,
  // the quoted dot not splitting its part; the inline key adds a, b and c for 65 as well.
  for (int i = 1; i < 62; ++i) parts += ".a";
  const std::string header = "# a\n\n[SOFTWARE.\"x.y\".'z'." + parts + "]\n";
  const std::string inlineKey = "x = \"\"\"\n\n\"\"\"\nv = { k = 1, a.b.c." + parts + " = 2 }\n";
  // These entries point into header and inlineKey, so both strings must stay alive and unchanged
  // until the loop below is done.
  const Case deep[] = {{header.c_str(), ":3"}, {inlineKey.c_str(), ":4"}};
  for (const Case& c : deep) {
    const std::string path = dir.write("bad.toml", c.text);
    std::string error;
    EXPECT_FALSE(SettingsStore::load(path, &error)) << c.text;
    // The whole message is compared, as its wording is fixed for this limit; the other cases below
    // check just the file name and line.
    EXPECT_EQ(error, path + c.line + ": a key path of more than 64 parts");
  }
  for (const Case& c : cases) {
    const std::string path = dir.write("bad.toml", c.text);
    std::string error;
    EXPECT_FALSE(SettingsStore::load(path, &error)) << c.text;
    EXPECT_NE(error.find(path + c.line), std::string::npos) << error;
  }
}

// With 60001 parts, a parser that recursed once per part could crash the whole test program, so
// the limit has to be applied before the text reaches it. The text goes in through parse, where
// "deep.toml" is a name for messages and no file is needed.
TEST(Settings, DeepKeyPathsAreRefusedWithoutOverflowingTheStack) {
  std::string deep = "[a";
  for (int i = 0; i < 60000; ++i) deep += ".a";
  deep += "]\nx = 1\n";
  std::string error;
  EXPECT_FALSE(SettingsStore::parse(deep, "deep.toml", &error));
  EXPECT_EQ(error, "deep.toml:1: a key path of more than 64 parts");

  // Dots elsewhere do not count: in texts, comments, floats, times, and
  // 64 parts are still a key path.
  std::string fine = "[SOFTWARE";
  // SOFTWARE and k1 to k63 make exactly 64 parts, the longest path still accepted.
  for (int i = 1; i < 64; ++i) fine += ".k" + std::to_string(i);
  fine += "]\nf = [";
  // Together with the closing 2.25 this puts 101 dots on one line, more than the limit, so a count
  // that took floats for key parts would refuse the text.
  for (int i = 0; i < 100; ++i) fine += "1.5, ";
  fine += "2.25]\nt = 07:32:00.999\ns = \"" + std::string(100, '.') + "\" # " + std::string(100, '.') + "\n";
  // The text q holds an escaped quote followed by a dot. A scan that ended the string at the
  // escaped quote would see that dot, and the closing quote after it, as something outside a
  // string.
  fine += "m = '''\n" + std::string(100, '.') + "\n'''\nq = \"\\\".\" \n";
  auto store = SettingsStore::parse(fine, "fine.toml", &error);
  ASSERT_TRUE(store) << error;
  KeyPath key{"SOFTWARE"};
  for (int i = 1; i < 64; ++i) key.push_back("k" + std::to_string(i));
  // Reading the texts back through the full 64-part key shows that the table was really built, not
  // just let through by the check.
  EXPECT_EQ(store->text(key, "s"), std::string(100, '.'));
  EXPECT_EQ(store->text(key, "q"), "\".");
}

// A path that exists but can't be read as a settings file must not pass for an absent one, since
// an empty store saved later could replace what is there.
TEST(Settings, UnreadableFileIsAnErrorNotAnEmptyStore) {
  TempDir dir;
  std::string error;
#ifdef _WIN32
  // A folder and a device are no regular files.
  for (const std::string& path : {dir.path(), std::string("NUL")}) {
    EXPECT_FALSE(SettingsStore::load(path, &error)) << path;
    EXPECT_EQ(error, path + ": not a regular file");
  }
  // The default path is taken from this variable, which belongs to the whole process; it is unset
  // again so that later tests don't inherit it.
  qmxtest::SetEnv(kSettingsEnv, dir.path());
  EXPECT_FALSE(SettingsStore::loadDefault(&error));
  qmxtest::UnsetEnv(kSettingsEnv);
#else
  EXPECT_FALSE(SettingsStore::load(dir.path(), &error));
  // On this side a folder is reported with the system's text for EISDIR, unlike the other special
  // files below, which get the store's own wording.
  EXPECT_EQ(error, dir.path() + ": " + errorText(EISDIR));
  // Anything but a regular file is refused, and a FIFO without a writer (which
  // an open would wait for) at once.
  const std::string fifo = dir.file("fifo.toml");
  // If load opened the FIFO in the ordinary blocking way, this test would hang rather than fail,
  // as nobody opens the writing end.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {fifo, std::string("/dev/zero"), std::string("/dev/null")}) {
    EXPECT_FALSE(SettingsStore::load(path, &error)) << path;
    EXPECT_EQ(error, path + ": not a regular file");
  }
  qmxtest::SetEnv(kSettingsEnv, fifo);
  EXPECT_FALSE(SettingsStore::loadDefault(&error));
  // A view made without a path reads the default store, so it must be constructed while the
  // variable still names the FIFO. The failure is kept in error() for the caller to ask for.
  RegistryView view;
  EXPECT_EQ(view.error(), fifo + ": not a regular file");
  qmxtest::UnsetEnv(kSettingsEnv);
#endif
  // A regular file that is too large is refused unread.
  {
    // Seeking past the end and writing one byte gives a file of 16777218 bytes, two above 16 MiB,
    // without writing the rest. The inner block closes the stream, so the full size is in place
    // before load looks at it.
    std::ofstream big(dir.file("big.toml"), std::ios::binary);
    big.seekp((std::streamoff{16} << 20) + 1);
    big << '\n';
  }
  EXPECT_FALSE(SettingsStore::load(dir.file("big.toml"), &error));
  EXPECT_EQ(error, dir.file("big.toml") + ": larger than 16 MiB, not a settings file");
}

#ifndef _WIN32
// Links, FIFOs, other users and other processes (fork): POSIX only.

// Saving through a link writes the file it names and keeps the link; a link
// of another user is not followed, and a FIFO at the path is not replaced.
TEST(Settings, SaveWritesThroughALinkToItsTarget) {
  TempDir dir;
  const std::string real = dir.write("real.toml", "[SOFTWARE.Quillon.VistaDemos]\nPowerUser = 1\n");
  // The mode is set explicitly so that the check after the save can tell a kept mode from one
  // given to a newly created file.
  ASSERT_EQ(::chmod(real.c_str(), 0640), 0);
  const std::string link = dir.file("link.toml");
  const std::string chain = dir.file("chain.toml");
  // One link is relative and the other absolute, and the second leads through the first. The
  // relative target has to be resolved against the link's own folder, not the working directory of
  // the process.
  ASSERT_EQ(::symlink("real.toml", link.c_str()), 0);
  ASSERT_EQ(::symlink(link.c_str(), chain.c_str()), 0);
  std::string error;
  auto store = SettingsStore::load(chain, &error);
  ASSERT_TRUE(store) << error;
  store->setDword(kSdkKey, "UseHardwareFlowControl", 1);
  ASSERT_EQ(store->save(&error), 0) << error;
  struct stat st {};
  // lstat looks at the link itself where stat would follow it. A save that renamed a new file onto
  // the given path would leave a regular file here.
  ASSERT_EQ(::lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(::lstat(chain.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(::stat(real.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  auto back = SettingsStore::load(real, &error);
  ASSERT_TRUE(back) << error;
  EXPECT_EQ(back->dword(kSdkKey, "UseHardwareFlowControl"), 1u);
  EXPECT_EQ(back->dword(kSdkKey, "PowerUser"), 1u);

  // A dangling link: the file it names is created.
  const std::string dangling = dir.file("dangling.toml");
  // The target is relative to the folder of the link, so the new file is expected below the
  // temporary folder.
  ASSERT_EQ(::symlink("sub/new.toml", dangling.c_str()), 0);
  ASSERT_EQ(SettingsStore(dangling).save(&error), 0) << error;
  EXPECT_TRUE(std::filesystem::is_regular_file(dir.file("sub/new.toml")));

  const std::string fifo = dir.file("fifo.toml");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // save returns the error code and fills in the message, and the FIFO must still be there
  // afterwards.
  EXPECT_EQ(SettingsStore(fifo).save(&error), EINVAL);
  EXPECT_EQ(error, fifo + ": not a regular file");
  ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));

  const struct passwd* nobody = ::getpwnam("nobody");
  // Giving a link to another user takes root. Without it the test is reported as skipped, though
  // the checks above have already run.
  if (::geteuid() != 0 || nobody == nullptr) GTEST_SKIP() << "needs root and the user nobody to plant a link";
  const std::string planted = dir.file("planted.toml");
  ASSERT_EQ(::symlink(real.c_str(), planted.c_str()), 0);
  // lchown changes the owner of the link itself; chown would follow it and give away the real
  // file, and the refusal would not be tested.
  ASSERT_EQ(::lchown(planted.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  const std::string before = qmxtest::ReadAll(real);
  EXPECT_EQ(SettingsStore(planted).save(&error), EACCES);
  EXPECT_EQ(qmxtest::ReadAll(real), before);
}

// Twelve processes add their entries to one file at the same moment: under
// the store's lock every entry is kept.
TEST(Settings, UpdatesFromManyProcessesAtOnceKeepEveryChange) {
  TempDir dir;
  const std::string path = dir.write("s.toml", "[SOFTWARE.Quillon.VistaDemos]\nPowerUser = 1\n");
  constexpr int kProcesses = 12;
  // This pipe is the starting signal: no byte is ever sent, and the children wait for its end of
  // file.
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  std::vector<pid_t> children;
  for (int i = 0; i < kProcesses; ++i) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit on each path, so it does not unwind into the test framework
    // or run the destructor of its copy of dir, which belongs to the parent.
    if (child == 0) {
      ::close(go[1]);
      char c;
      // read returns 0 once no process holds the writing end open. Each child therefore closes its
      // inherited copy first; one left open would keep all of them waiting. Exit code 2 means the
      // start failed, 3 that the update did.
      if (::read(go[0], &c, 1) != 0) ::_exit(2);  // all start when the pipe closes
      std::string error;
      const int r = SettingsStore::update(path, [&](SettingsStore& s, std::string*) {
        // Each child adds a different driver and name, COM10 to COM21, so no entry replaces
        // another and a lost update shows as a count below twelve.
        addPort(s, {"\\Device\\RORADU" + std::to_string(i), "COM" + std::to_string(10 + i), "/dev/pts/" + std::to_string(i)});
        return 0;
      }, &error);
      ::_exit(r == 0 ? 0 : 3);
    }
    children.push_back(child);
  }
  ::close(go[0]);
  ::close(go[1]);
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::string error;
  auto store = SettingsStore::load(path, &error);
  ASSERT_TRUE(store) << error;
  // Twelve entries prove that each update read the file again under the lock; one working from an
  // earlier copy would have dropped its neighbours' entries.
  EXPECT_EQ(store->ports().size(), size_t{kProcesses});
  EXPECT_EQ(store->dword(kSdkKey, "PowerUser"), 1u);
}

#else  // _WIN32

// Twelve processes (helper programs) add their entries to one file at
// the same moment: under the store's lock every entry is kept.
TEST(Settings, UpdatesFromManyProcessesAtOnceKeepEveryChange) {
  TempDir dir;
  const std::string path = dir.write("s.toml", "[SOFTWARE.Quillon.VistaDemos]\nPowerUser = 1\n");
  // The path is passed to the helpers before the file exists; creating it later is the signal that
  // the pipe gives on POSIX.
  const std::string go = dir.file("go");
  constexpr int kProcesses = 12;
  std::vector<std::unique_ptr<qmxtest::ChildProcess>> children;
  for (int i = 0; i < kProcesses; ++i) {
    children.push_back(std::make_unique<qmxtest::ChildProcess>(
        std::vector<std::string>{QMX_PLATFORM_HELPER, "update", path, std::to_string(i), go}));
    ASSERT_TRUE(children.back()->started());
  }
  dir.write("go", "");  // all start when it is there
  // Waiting for each helper before the load makes sure that all updates are finished; the output
  // of a failing one is added to the report.
  for (auto& child : children) EXPECT_EQ(child->Wait(), 0) << child->ReadAll(0);
  std::string error;
  auto store = SettingsStore::load(path, &error);
  ASSERT_TRUE(store) << error;
  EXPECT_EQ(store->ports().size(), size_t{kProcesses});
  EXPECT_EQ(store->dword(kSdkKey, "PowerUser"), 1u);
}

#endif  // _WIN32

// The change runs on a store in memory, and a result other than 0 stops the update before anything
// is written. That code and the message set by the change reach the caller as they are.
TEST(Settings, UpdateRefusedByTheChangeOrTheLockLeavesTheFile) {
  TempDir dir;
  const std::string path = dir.write("s.toml", "[SOFTWARE]\nA = 1\n");
  std::string error;
  EXPECT_EQ(SettingsStore::update(path, [](SettingsStore& s, std::string* why) {
              s.setDword({"SOFTWARE"}, "A", 2);
              *why = "not today";
              return kErrBusy;
            }, &error), kErrBusy);
  EXPECT_EQ(error, "not today");
  // The 2 set by the refused change must not be found in the file.
  EXPECT_EQ(SettingsStore::load(path, nullptr)->dword({"SOFTWARE"}, "A"), 1u);

  // The lock held elsewhere: the update gives up after its wait.
#ifdef _WIN32
  // A byte-range lock belongs to its handle: one of this process holds it.
  HANDLE held = ::CreateFileA((path + ".lock").c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS, 0, nullptr);
  // The handle shares reading, writing and deleting, so the update can open the same lock file and
  // is stopped by the lock, not by a sharing violation.
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  OVERLAPPED ov{};
  ASSERT_TRUE(::LockFileEx(held, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &ov));
  EXPECT_EQ(SettingsStore::update(path, [](SettingsStore&, std::string*) { return 0; }, &error, 50), kErrTimedOut);
  EXPECT_EQ(error, path + ".lock: held by another process for 50 ms");
  ::CloseHandle(held);
#else
  // The file is created before the fork, so the child can open it without O_CREAT.
  const int fd = ::open((path + ".lock").c_str(), O_RDONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // flock belongs to the open file description, which a fork shares. With the inherited
    // descriptor, the parent would share the child's lock and its probe below would go on
    // succeeding, so the child opens the file for itself.
    const int own = ::open((path + ".lock").c_str(), O_RDONLY);
    ::flock(own, LOCK_EX);
    ::pause();
    ::_exit(0);
  }
  // Getting the lock means that the child does not hold it yet, so it is released at once and
  // tried again. Without this wait the update could run first and succeed.
  while (::flock(fd, LOCK_EX | LOCK_NB) == 0) {  // until the child has it
    ::flock(fd, LOCK_UN);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The last argument is the longest wait in milliseconds, and the message repeats it. The child
  // sleeps in pause holding the lock until it is killed, which releases it.
  EXPECT_EQ(SettingsStore::update(path, [](SettingsStore&, std::string*) { return 0; }, &error, 50), ETIMEDOUT);
  EXPECT_EQ(error, path + ".lock: held by another process for 50 ms");
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ::close(fd);
#endif
  // A malformed file is not overwritten by an update.
  const std::string bad = dir.write("bad.toml", "[SOFTWARE\n");
  // The change returns 0 and would allow a save, so it is the failed load that has to end the
  // update here.
  EXPECT_EQ(SettingsStore::update(bad, [](SettingsStore&, std::string*) { return 0; }, &error), kErrInvalid);
  EXPECT_NE(error.find(bad + ":1"), std::string::npos) << error;
  EXPECT_EQ(qmxtest::ReadAll(bad), "[SOFTWARE\n");
}

// A change of the port list alone keeps the file's text and rewrites only the
// lines of the entries that changed; any other change (or entries that are no
// tables of their own lines) writes the whole file anew, with the same store.
TEST(Settings, APortListChangeKeepsTheRestOfTheText) {
  TempDir dir;
  // The comments and the unsorted keys z and a are there to be lost: a file written anew from the
  // store can't reproduce them, so an exact match proves that the text was kept.
  const std::string head = "# bench\n[B]\nz = 2 # why\na = 1\n\n";
  // The comment inside this entry belongs to its lines: it stays while other entries change and
  // goes when this one is removed or replaced.
  const std::string com5 = "[[ports]]\n# left\ndriver = 'd5'\nname = \"COM5\"\npath = \"/dev/a\"\n";
  const std::string com6 = "[[ports]]\ndriver = 'd6'\nname = 'COM6'\npath = '/dev/b'\n";
  const std::string tail = "\n[C]\nq = 3\n";
  const std::string text = head + com5 + "\n" + com6 + tail;
  struct Case {
    const char* what;
    std::function<void(SettingsStore&)> change;
    std::string expected;  // empty: written anew
  };
  // A new entry goes after the last one and before the table C, with a blank line ahead of it. A
  // pid line is written when one is given, as with 42, and left out otherwise. Removing an entry
  // takes one blank line along, and a replaced entry keeps its place in the list.
  const Case cases[] = {
      {"add", [](SettingsStore& s) { addPort(s, {"d7", "COM7", "/dev/c", 42}); },
       head + com5 + "\n" + com6 + "\n[[ports]]\ndriver = 'd7'\nname = 'COM7'\npath = '/dev/c'\npid = 42\n" + tail},
      {"remove the first", [](SettingsStore& s) { removePort(s, "COM5"); }, head + com6 + tail},
      {"remove the last", [](SettingsStore& s) { removePort(s, "COM6"); }, head + com5 + tail},
      {"replace", [](SettingsStore& s) { addPort(s, {"d5", "COM5", "/dev/z"}); },
       head + "[[ports]]\ndriver = 'd5'\nname = 'COM5'\npath = '/dev/z'\n\n" + com6 + tail},
      {"another value", [](SettingsStore& s) { s.setDword({"B"}, "a", 9); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir.write("s.toml", text);
    std::string error;
    ASSERT_EQ(SettingsStore::update(path, [&](SettingsStore& s, std::string*) { c.change(s); return 0; }, &error), 0)
        << error;
    const std::string after = qmxtest::ReadAll(path);
    if (!c.expected.empty()) {
      EXPECT_EQ(after, c.expected);
    } else {
      // The missing comment shows that the file was written anew; the checks after it show that
      // both ports and the new value came through.
      EXPECT_EQ(after.find("# why"), std::string::npos) << after;
      auto store = SettingsStore::load(path, &error);
      ASSERT_TRUE(store) << error;
      EXPECT_EQ(store->dword({"B"}, "a"), 9u);
      EXPECT_EQ(store->ports().size(), 2u);
    }
  }
  // Entries written inline are no lines of their own: the file is written anew.
  const std::string path = dir.write("inline.toml", "# keep?\nports = [{driver = 'd', name = 'COM5', path = '/a'}]\n");
  std::string error;
  ASSERT_EQ(SettingsStore::update(path, [](SettingsStore& s, std::string*) { addPort(s, {"e", "COM6", "/b"}); return 0; },
                                  &error),
            0)
      << error;
  auto store = SettingsStore::load(path, &error);
  ASSERT_TRUE(store) << error;
  ASSERT_EQ(store->ports().size(), 2u);
  // The added entry comes second, so the inline one was carried over in its place.
  EXPECT_EQ(store->ports()[1].path, "/b");
}

TEST(Settings, SavesAndReadsBackValuesAndPorts) {
  TempDir dir;
  const std::string path = dir.file("sub/settings.toml");
  // This constructor is given a path and the store is filled by hand; the file comes into being
  // with the save.
  SettingsStore store(path);
  store.setDword(kSdkKey, "PowerUser", 1);
  store.setDword(kTimeoutsKey, "ReadTimeoutConstant", 0xFFFFFFFFu);
  store.setText(kSdkKey, "Label", "a \"quoted\" text");
  // COM9 is put before COM1 on purpose: a list sorted by name would come back in the other order.
  store.setPorts({{"\\Device\\RORADU0", "COM9", "/dev/pts/7"}, {"\\Device\\Serial0", "COM1", "/dev/ttyS0"}});
  std::string error;
  ASSERT_EQ(store.save(&error), 0) << error;

  // Same spelling reused; value replaced, not duplicated.
  auto back = SettingsStore::load(path, &error);
  ASSERT_TRUE(back) << error;
  // The spelling differs from the file's in every part. If it were taken as a new key or value,
  // the old PowerUser would still read 1 or the count below would be 3.
  back->setDword({"software", "quillon", "vistademos"}, "poweruser", 0);
  ASSERT_EQ(back->save(&error), 0) << error;
  back = SettingsStore::load(path, &error);
  ASSERT_TRUE(back) << error;
  EXPECT_EQ(back->dword(kSdkKey, "PowerUser"), 0u);
  EXPECT_EQ(back->values(kSdkKey).size(), 2u);
  EXPECT_EQ(back->dword(kTimeoutsKey, "ReadTimeoutConstant"), 0xFFFFFFFFu);
  EXPECT_EQ(back->text(kSdkKey, "Label"), "a \"quoted\" text");
  const auto ports = back->ports();
  ASSERT_EQ(ports.size(), 2u);  // in file order
  EXPECT_EQ(ports[0].name, "COM9");
  EXPECT_EQ(ports[0].driver, "\\Device\\RORADU0");
  EXPECT_EQ(ports[1].path, "/dev/ttyS0");

  EXPECT_TRUE(back->removeValue(kSdkKey, "label"));
  // The second removal finds nothing and says so, which shows that the result tells whether a
  // value was there.
  EXPECT_FALSE(back->removeValue(kSdkKey, "label"));
  EXPECT_FALSE(back->text(kSdkKey, "Label"));
}

// The TOML writer leaves a key holding a tab, a line break or a single quote
// unquoted. Writing that would make the whole file unreadable, or rename the
// key (two single quotes read back as the empty key), so the save is refused
// and the file keeps what it had.
TEST(Settings, KeyTheWriterCannotQuoteFailsTheSaveAndKeepsTheFile) {
  TempDir dir;
  const std::string path = dir.write("s.toml", "[SOFTWARE.Quillon.VistaDemos]\nPowerUser = 1\n");
  for (const char* name : {"Operator's", "a\tb", "two\nlines", "trail\t", "''"}) {
    SCOPED_TRACE(name);
    std::string error;
    // The store is loaded afresh for each name, so a name refused in one round can't make the next
    // one fail.
    auto store = SettingsStore::load(path, &error);
    ASSERT_TRUE(store) << error;
    store->setDword(kSdkKey, name, 5);
    // Turning the store into text already fails, so save can stop before it touches the file.
    EXPECT_FALSE(store->toText(&error));
    EXPECT_EQ(store->save(&error), kErrInvalid);
    EXPECT_NE(error.find(path + ": "), std::string::npos) << error;
    auto back = SettingsStore::load(path, &error);
    ASSERT_TRUE(back) << error;
    EXPECT_EQ(back->dword(kSdkKey, "PowerUser"), 1u);
    EXPECT_EQ(back->values(kSdkKey).size(), 1u);
  }
  // Keys it does quote are written and read back.
  auto store = SettingsStore::load(path, nullptr);
  ASSERT_TRUE(store);
  // The dot is part of the value's name and must not split it into a subkey when it is read back.
  store->setDword(kSdkKey, "with space.and dot", 6);
  store->setText({"HARDWARE", "DEVICEMAP", "SERIALCOMM"}, "\\Device\\Serial0", "COM1");
  std::string error;
  ASSERT_EQ(store->save(&error), 0) << error;
  auto back = SettingsStore::load(path, &error);
  ASSERT_TRUE(back) << error;
  EXPECT_EQ(back->dword(kSdkKey, "with space.and dot"), 6u);
  EXPECT_EQ(back->text({"HARDWARE", "DEVICEMAP", "SERIALCOMM"}, "\\Device\\Serial0"), "COM1");
}

TEST(Settings, PathComesFromTheEnvironment) {
  qmxtest::SetEnv(kSettingsEnv, "/tmp/qmx-elsewhere.toml");
  EXPECT_EQ(settingsPath(), "/tmp/qmx-elsewhere.toml");
  // An empty variable counts as an unset one and gives the default path.
  qmxtest::SetEnv(kSettingsEnv, "");
  EXPECT_EQ(settingsPath(), kDefaultSettingsPath);
  qmxtest::UnsetEnv(kSettingsEnv);
  EXPECT_EQ(settingsPath(), kDefaultSettingsPath);
}

TEST(Registry, PortListKeyListsDriverEntriesWithTheirComNames) {
  TempDir dir;
  const std::string path = dir.write("s.toml", R"(
[SOFTWARE.Quillon.VistaDemos]
PowerUser = 1

[[ports]]
driver = '\Device\Serial0'
name = "COM1"
path = "/dev/qmx-test-a"

[[ports]]
driver = '\Device\RORADU0'
name = "COM7"
path = "/dev/qmx-test-b"
)");
  // The drivers stand in single quotes in the TOML text, where backslashes are literal; the C++
  // strings compared below need them doubled.
  RegistryView reg(path);
  ASSERT_EQ(reg.error(), "");
  const KeyPath serialComm{"HARDWARE", "DEVICEMAP", "SERIALCOMM"};
  EXPECT_TRUE(RegistryView::isPortListKey({"hardware", "devicemap", "serialcomm"}));
  EXPECT_TRUE(reg.keyExists(serialComm));
  // The file has no HARDWARE table. The view supplies the port list key and its parents from the
  // [[ports]] entries.
  EXPECT_TRUE(reg.keyExists({"HARDWARE"}));
  const auto values = reg.values(serialComm);
  // At least two, since the view may list more than the file's entries; those of the file come
  // first and in file order.
  ASSERT_GE(values.size(), 2u);
  EXPECT_EQ(values[0].name, "\\Device\\Serial0");
  EXPECT_EQ(values[0].text, "COM1");
  EXPECT_EQ(values[1].name, "\\Device\\RORADU0");
  EXPECT_EQ(values[1].text, "COM7");
  EXPECT_EQ(reg.dword(kSdkKey, "PowerUser"), 1u);
  EXPECT_FALSE(reg.keyExists({"SOFTWARE", "Other"}));
  EXPECT_TRUE(reg.values({"SOFTWARE", "Other"}).empty());
}

// Construction succeeds even for a malformed file, so a caller has to look at error() to tell this
// from a store without entries. The port list key, present with a readable store, is then missing
// too.
TEST(Registry, UnreadableStoreLeavesTheViewEmptyWithTheReason) {
  TempDir dir;
  const std::string path = dir.write("s.toml", "[SOFTWARE\n");
  RegistryView reg(path);
  EXPECT_NE(reg.error().find(path + ":1"), std::string::npos) << reg.error();
  EXPECT_FALSE(reg.keyExists({"HARDWARE", "DEVICEMAP", "SERIALCOMM"}));
  EXPECT_TRUE(reg.values({"HARDWARE", "DEVICEMAP", "SERIALCOMM"}).empty());
}

}  // namespace
