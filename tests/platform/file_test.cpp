// The file service every program writes its files through: what a path names
// decides whether it is replaced, written in place or refused; real files,
// FIFOs, ptys and links in temporary folders, other users' links planted with
// lchown, a full disk as a small tmpfs or the file size limit.
#include "platform/file.h"

#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <grp.h>
#include <pty.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/error_codes.h"
#include "test_files.h"

namespace {

using qmxtest::ReadAll;
using qmxtest::TempDir;
namespace fs = std::filesystem;

std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

int Write(const std::string& path, const std::string& text) { return plat::replaceFile(path, text.data(), text.size()); }

#ifndef _WIN32
// Modes, owners, devices, FIFOs, links and killed writers: POSIX's
// (win32_platform_test covers the Windows replace and in-place writes).
constexpr uid_t kNobody = 65534;

// Runs f in a child process as the user nobody (tests run as root, who may
// create files anywhere); the child's result, or -1 when it did not end normally.
int AsNobody(const std::function<int()>& f) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0))
      _exit(200);
    _exit(f() & 0xFF);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

struct stat Lstat(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st;
}

// A regular file is replaced: a new inode with the old one's permissions and
// owner, the contents whole, nothing left beside it; a missing name gets what
// a new file gets.
TEST(FileWrite, ARegularFileIsReplacedKeepingModeAndOwner) {
  TempDir dir;
  const std::string path = dir.write("page.bin", "old contents, longer than the new");
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(path.c_str(), 1234, 2345), 0);
  }
  const struct stat before = Lstat(path);
  ASSERT_EQ(Write(path, "new"), 0);
  const struct stat after = Lstat(path);
  EXPECT_NE(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode & 07777, 0640u);
  if (root) {
    EXPECT_EQ(after.st_uid, 1234u);
    EXPECT_EQ(after.st_gid, 2345u);
  }
  EXPECT_EQ(ReadAll(path), "new");

  const mode_t mask = ::umask(027);
  ASSERT_EQ(Write(dir.file("fresh.bin"), "x"), 0);
  ::umask(mask);
  EXPECT_EQ(Lstat(dir.file("fresh.bin")).st_mode & 07777, 0640u);
  EXPECT_EQ(Entries(dir.path()), (std::vector<std::string>{"fresh.bin", "page.bin"}));
}

// What is not a regular file is never renamed over: devices and FIFOs (and
// links to them) are written in place and stay what they were; a folder is refused.
TEST(FileWrite, DevicesFifosAndLinksToThemAreWrittenInPlace) {
  TempDir dir;
  int master = -1, slave = -1;
  char name[256] = {};
  ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
  termios raw{};
  ASSERT_EQ(::tcgetattr(slave, &raw), 0);
  ::cfmakeraw(&raw);
  ASSERT_EQ(::tcsetattr(slave, TCSANOW, &raw), 0);
  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(::symlink(name, dir.file("to-pty").c_str()), 0);
  ASSERT_EQ(::symlink("fifo", dir.file("to-fifo").c_str()), 0);

  struct Case {
    std::string path;
    std::function<std::string()> read;  // what arrived at the other end
  };
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  auto readFd = [](int fd) {
    return [fd] {
      char buf[64] = {};
      std::string got;
      for (int i = 0; i < 100 && got.size() < 5; ++i) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) got.append(buf, static_cast<size_t>(n));
        else std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      return got;
    };
  };
  const Case cases[] = {{name, readFd(master)},
                        {dir.file("to-pty"), readFd(master)},
                        {fifo, readFd(reader)},
                        {dir.file("to-fifo"), readFd(reader)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    plat::FileWrite w;
    ASSERT_EQ(w.prepare(c.path), 0);
    EXPECT_EQ(w.mode(), plat::WriteMode::InPlace);
    ASSERT_EQ(w.commit("12345", 5), 0);
    EXPECT_EQ(c.read(), "12345");
  }
  EXPECT_TRUE(S_ISFIFO(Lstat(fifo).st_mode));
  EXPECT_TRUE(S_ISCHR(Lstat(name).st_mode));
  EXPECT_TRUE(S_ISLNK(Lstat(dir.file("to-pty")).st_mode));
  EXPECT_TRUE(S_ISLNK(Lstat(dir.file("to-fifo")).st_mode));
  ::close(reader);
  ::close(master);
  ::close(slave);

  // Without a reader a FIFO fails at once; a folder is no file to write.
  EXPECT_EQ(Write(fifo, "x"), ENXIO);
  EXPECT_EQ(Write(dir.file("to-fifo"), "x"), ENXIO);
  fs::create_directory(dir.file("folder"));
  EXPECT_EQ(Write(dir.file("folder"), "x"), EISDIR);
  EXPECT_TRUE(fs::is_directory(dir.file("folder")));
  // The settings store takes regular files only.
  plat::FileWrite store;
  EXPECT_EQ(store.prepare(fifo, true), EINVAL);
  EXPECT_EQ(Entries(dir.path()), (std::vector<std::string>{"fifo", "folder", "to-fifo", "to-pty"}));
}

// A descriptor's link, as /dev/stdout is (a link to /proc/self/fd/1), reaches
// what the descriptor has open: a pipe here, which is written, and the link
// stays. (A link of our own stands for /dev/stdout, which a fault would
// replace for the whole machine.)
TEST(FileWrite, ALinkToADescriptorWritesWhatItHasOpen) {
  TempDir dir;
  const std::string link = dir.file("stdout");
  ASSERT_EQ(::symlink("/proc/self/fd/1", link.c_str()), 0);
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    const std::string text = "through the descriptor\n";
    const bool same = plat::isStandardOutput(link) && plat::isStandardOutput("-");
    _exit(Write(link, text) != 0 ? 1 : same ? 0 : 2);
  }
  ::close(out[1]);
  std::string got;
  char buf[256];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
  ::close(out[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(got, "through the descriptor\n");
  EXPECT_TRUE(S_ISLNK(Lstat(link).st_mode));
  EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"stdout"});
  EXPECT_FALSE(plat::isStandardOutput(dir.path()));

  // Standard output appending to a file (a shell's >>): what was there stays.
  const std::string log = dir.write("log", "first\n");
  const pid_t appender = ::fork();
  if (appender == 0) {
    const int fd = ::open(log.c_str(), O_WRONLY | O_APPEND);
    ::dup2(fd, 1);
    _exit(Write(link, "second\n"));
  }
  ASSERT_EQ(::waitpid(appender, &status, 0), appender);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(ReadAll(log), "first\nsecond\n");
}

// A link is followed only when this process's user or the administrator owns
// it: one planted by another user fails with EACCES, anywhere on a chain, and
// the file it points at is left alone.
TEST(FileWrite, ALinkOfAnotherUserIsNotFollowed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a link to another user";
  TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 01777), 0);
  const std::string victim = dir.write("victim", "precious");
  const std::string planted = dir.file("planted"), chain = dir.file("chain");
  ASSERT_EQ(::symlink(victim.c_str(), planted.c_str()), 0);
  ASSERT_EQ(::lchown(planted.c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(::symlink("planted", chain.c_str()), 0);
  for (const std::string& path : {planted, chain}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(Write(path, "overwritten"), EACCES);
    std::string link;
    uint32_t owner = 0;
    ASSERT_TRUE(plat::foreignLinkOn(path, &link, &owner));
    EXPECT_EQ(link, planted);
    EXPECT_EQ(owner, kNobody);
  }
  EXPECT_EQ(ReadAll(victim), "precious");
  EXPECT_TRUE(S_ISLNK(Lstat(planted).st_mode));
  EXPECT_FALSE(plat::foreignLinkOn(victim, nullptr, nullptr));

  // Another user follows the administrator's link (as everyone follows
  // /dev/stdout's) and its own, not a third user's.
  const std::string shared = dir.write("shared", "before");
  ASSERT_EQ(::chown(shared.c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(::symlink("shared", dir.file("roots").c_str()), 0);
  ASSERT_EQ(::symlink("shared", dir.file("third").c_str()), 0);
  ASSERT_EQ(::lchown(dir.file("third").c_str(), 1234, 1234), 0);
  EXPECT_EQ(AsNobody([&] { return Write(dir.file("roots"), "by nobody"); }), 0);
  EXPECT_EQ(ReadAll(shared), "by nobody");
  EXPECT_EQ(AsNobody([&] { return Write(dir.file("third"), "again"); }), EACCES);
  EXPECT_EQ(ReadAll(shared), "by nobody");
}

// A writer that is killed half way leaves nothing under the target's name or
// beside it; a temporary file that a killed writer left (of our pattern, ours,
// locked by no one) is removed by the next write, while what another writer
// holds, what another user owns and other names stay.
TEST(FileWrite, AKilledWriterLeavesNoTemporaryFile) {
  TempDir dir;
  const std::string path = dir.write("image.tif", "old image");
  for (const std::string& target : {path, dir.file("new.tif")}) {
    SCOPED_TRACE(target);
    const pid_t pid = ::fork();
    if (pid == 0) {
      plat::FileWrite w;
      if (w.prepare(target) != 0) _exit(1);
      w.commit(1000, [](plat::OutputFile& f) {
        f.write("half of it", 10);
        ::kill(::getpid(), SIGKILL);
        return 0;
      });
      _exit(2);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"image.tif"});
    EXPECT_EQ(ReadAll(path), "old image");
  }

  // A writer killed between naming its unnamed file and the rename leaves the
  // pattern's first name; that sends the next writer through the folder, which
  // takes every stale name of the pattern (a named temporary's too).
  dir.write(".image.tif.linked", "left by a writer killed before its rename");
  const std::string stale = dir.write(".image.tif.Ab12Cd", "left by a killed writer");
  const std::string held = dir.write(".image.tif.Zz99Yy", "another writer's");
  const std::string others = dir.write(".image.tif.Qq11Ww", "another user's");
  dir.write(".image.tif.short", "not of the pattern");
  dir.write(".other.tif.Ab12Cd", "another target's");
  const int lock = ::open(held.c_str(), O_RDONLY);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(others.c_str(), kNobody, kNobody), 0);
  }
  ASSERT_EQ(Write(path, "new image"), 0);
  ::close(lock);
  std::vector<std::string> left{".image.tif.Zz99Yy", ".image.tif.short", ".other.tif.Ab12Cd", "image.tif"};
  if (root) left.insert(left.begin(), ".image.tif.Qq11Ww");
  EXPECT_EQ(Entries(dir.path()), left);
  EXPECT_EQ(ReadAll(path), "new image");
}

#endif  // !_WIN32

// A write that puts out other bytes than it announced, or fails, changes nothing.
TEST(FileWrite, AShortOrFailedWriteKeepsTheEarlierFile) {
  TempDir dir;
  const std::string path = dir.write("cfg", "earlier");
  EXPECT_EQ(plat::replaceFile(path, 10, [](plat::OutputFile& f) { return f.write("short", 5); }), plat::kErrIo);
  EXPECT_EQ(plat::replaceFile(path, 5, [](plat::OutputFile& f) { return f.write("12", 2) ? 0 : ENOSPC; }), ENOSPC);
  EXPECT_EQ(ReadAll(path), "earlier");
  EXPECT_EQ(Entries(dir.path()), std::vector<std::string>{"cfg"});
#ifdef _WIN32
  EXPECT_EQ(Write(dir.file("missing/cfg"), "x"), ERROR_PATH_NOT_FOUND);
#else
  EXPECT_EQ(Write(dir.file("missing/cfg"), "x"), ENOENT);
#endif
}

#ifndef _WIN32

// Sets the file size limit for the life of the object (SIGXFSZ ignored, so
// that a write past it fails with EFBIG instead of ending the process).
class SizeLimit {
 public:
  explicit SizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &old_);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &previous_);
    rlimit small = old_;
    small.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &small);
  }
  ~SizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    sigaction(SIGXFSZ, &previous_, nullptr);
  }

 private:
  rlimit old_{};
  struct sigaction previous_ {};
};

// In a folder that refuses new files the file is written in place; the room
// for the new contents is reserved before the old ones are touched, so a disk
// that cannot give it (the size limit, or a full tmpfs) leaves the old file
// whole and says why.
TEST(FileWrite, AnInPlaceWriteWithoutRoomKeepsTheOldFileWhole) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to write as another user in a folder it may not change";
  TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  const std::string old(100000, 'o'), bigger(400000, 'n');
  auto plant = [&](const std::string& folder) {
    const std::string path = folder + "/page.bmp";
    EXPECT_EQ(Write(path, old), 0);
    EXPECT_EQ(::chown(path.c_str(), kNobody, kNobody), 0);
    EXPECT_EQ(::chmod(folder.c_str(), 0755), 0);
    return path;
  };

  const std::string limited = dir.file("limited");
  ASSERT_EQ(::mkdir(limited.c_str(), 0755), 0);
  const std::string path = plant(limited);
  const ino_t inode = Lstat(path).st_ino;
  EXPECT_EQ(AsNobody([&] {
              SizeLimit limit(200000);
              return Write(path, bigger);
            }),
            EFBIG);
  EXPECT_EQ(ReadAll(path), old);
  // With room it is written in place, the same file.
  EXPECT_EQ(AsNobody([&] { return Write(path, "short"); }), 0);
  EXPECT_EQ(ReadAll(path), "short");
  EXPECT_EQ(Lstat(path).st_ino, inode);
  EXPECT_EQ(Entries(limited), std::vector<std::string>{"page.bmp"});

  const std::string full = dir.file("full");
  ASSERT_EQ(::mkdir(full.c_str(), 0755), 0);
  if (::mount("tmpfs", full.c_str(), "tmpfs", 0, "size=256k,mode=0755") != 0)
    GTEST_SKIP() << "no tmpfs mount here: " << std::strerror(errno);
  const std::string page = plant(full);
  {
    // Fill the rest of the disk.
    const std::string filler = full + "/filler";
    const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT, 0600);
    const std::string block(4096, 'f');
    while (fd >= 0 && ::write(fd, block.data(), block.size()) > 0) {
    }
    if (fd >= 0) ::close(fd);
  }
  const int err = AsNobody([&] { return Write(page, bigger); });
  const std::string after = ReadAll(page);
  ::umount2(full.c_str(), MNT_DETACH);
  EXPECT_EQ(err, ENOSPC);
  EXPECT_EQ(after, old);
}

#endif  // !_WIN32

}  // namespace
