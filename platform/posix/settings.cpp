// The settings store on POSIX: loading, atomic saving and the locked update of its file.
#include "platform/settings.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <thread>
#include <toml++/toml.h>

#include "platform/error.h"
#include "platform/file.h"
#include "platform/open_file.h"

namespace plat {

namespace {
constexpr size_t kMaxFileBytes = size_t{16} << 20;
}  // namespace

std::optional<SettingsStore> SettingsStore::load(const std::string& path, std::string* error) {
  SettingsStore store(path);
  auto fail = [&](const std::string& why) -> std::optional<SettingsStore> {
    if (error) *error = path + ": " + why;
    return std::nullopt;
  };
  // O_NONBLOCK: a FIFO (or a device) at the path must not block the open; it
  // is refused below like everything that is not a regular file.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int e = errno;
    if (e == ENOENT) return store;  // no file yet: an empty store
    return fail(errorText(e));
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int e = errno;
    ::close(fd);
    return fail(errorText(e));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail(S_ISDIR(st.st_mode) ? errorText(EISDIR) : std::string("not a regular file"));
  }
  // A settings file has a few kilobytes; a file that grows while it is read
  // must not be read until memory runs out either.
  std::string text;
  char chunk[65536];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int e = errno;
      ::close(fd);
      return fail(errorText(e));
    }
    if (n == 0) break;
    text.append(chunk, static_cast<size_t>(n));
    if (text.size() > kMaxFileBytes) {
      ::close(fd);
      return fail("larger than " + std::to_string(kMaxFileBytes >> 20) + " MiB, not a settings file");
    }
  }
  ::close(fd);
  return parse(text, path, error);
}

int SettingsStore::save(std::string* error) const {
  namespace fs = std::filesystem;
  auto fail = [&](int e, const std::string& at) {
    if (error) *error = at + ": " + errorText(e);
    return e;
  };
  const std::optional<std::string> written = saveText(error);
  if (!written) return EINVAL;
  const std::string& text = *written;

  // Through the file service, regular files only: a link of this process's
  // user (or the administrator's) is written through, so that the file it
  // names changes and the link stays.
  std::string target;
  if (int e = resolveOwnLinks(path_, &target)) return fail(e, path_);
  const fs::path where(target);
  std::error_code ec;
  if (where.has_parent_path()) fs::create_directories(where.parent_path(), ec);
  FileWrite file;
  if (int e = file.prepare(path_, true)) {
    if (e == EINVAL) {
      if (error) *error = path_ + ": not a regular file";
      return e;
    }
    return fail(e, path_);
  }
  if (int e = file.commit(text.data(), text.size())) return fail(e, path_);
  return 0;
}

namespace {

// An exclusive flock within ms; false with errno (ETIMEDOUT when the time passed).
bool lockWithin(int fd, uint32_t ms) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point end = Clock::now() + std::chrono::milliseconds(ms);
  auto pause = std::chrono::microseconds(200);
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) return false;
    const Clock::time_point now = Clock::now();
    if (now >= end) {
      errno = ETIMEDOUT;
      return false;
    }
    std::this_thread::sleep_for(std::min<Clock::duration>(pause, end - now));
    pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(5));
  }
}

}  // namespace

int SettingsStore::update(const std::string& path, const std::function<int(SettingsStore&, std::string*)>& change,
                          std::string* error, uint32_t waitMs) {
  auto fail = [&](int e, const std::string& why) {
    if (error) *error = why;
    return e;
  };
  // The lock lives beside the file that is written, so that every link to it
  // shares one lock; it is never removed (a removed lock file would let two
  // processes lock two files).
  std::string target;
  if (int e = resolveOwnLinks(path, &target)) return fail(e, path + ": " + errorText(e));
  {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path where(target);
    if (where.has_parent_path()) fs::create_directories(where.parent_path(), ec);
  }
  const std::string lockPath = target + ".lock";
  // Read-only is enough for flock; no link is followed and a FIFO does not block.
  const int fd = ::open(lockPath.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  if (fd < 0) return fail(errno, lockPath + ": " + errorText(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail(EINVAL, lockPath + ": not a regular file");
  }
  if (!lockWithin(fd, waitMs)) {
    const int e = errno;
    ::close(fd);
    return fail(e, lockPath + ": " +
                       (e == ETIMEDOUT ? "held by another process for " + std::to_string(waitMs) + " ms"
                                       : errorText(e)));
  }
  const int result = changeUnderLock(path, change, error);
  ::close(fd);  // lets go of the lock
  return result;
}

}  // namespace plat
