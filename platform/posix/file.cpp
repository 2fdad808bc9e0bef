// Files written whole, on open/write/fsync/rename.
#include "platform/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace plat {

int fileStatus(const std::string& path, FileStatus& status) {
  status = FileStatus{};
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return errno == ENOENT ? 0 : errno;
  status.exists = true;
  status.regular = S_ISREG(st.st_mode);
  status.directory = S_ISDIR(st.st_mode);
  status.mode = static_cast<uint32_t>(st.st_mode & 07777);
  status.uid = st.st_uid;
  status.gid = st.st_gid;
  return 0;
}

OutputFile::~OutputFile() {
  if (fd_ >= 0) ::close(fd_);
}

int OutputFile::createNew(const std::string& path) {
  if (fd_ >= 0) return EBUSY;
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  return fd_ >= 0 ? 0 : errno;
}

int OutputFile::openExisting(const std::string& path) {
  if (fd_ >= 0) return EBUSY;
  // Non-blocking, so that a FIFO without a reader fails instead of hanging;
  // blocking again for the writes.
  fd_ = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) return errno;
  const int flags = ::fcntl(fd_, F_GETFL);
  if (flags < 0 || ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    const int err = errno;
    ::close(fd_);
    fd_ = -1;
    return err;
  }
  return 0;
}

int OutputFile::write(const void* data, std::size_t n) {
  if (fd_ < 0) return EBADF;
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    const ssize_t w = ::write(fd_, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (w == 0) return EIO;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return 0;
}

int OutputFile::setOwner(uint32_t uid, uint32_t gid) {
  if (fd_ < 0) return EBADF;
  return ::fchown(fd_, static_cast<uid_t>(uid), static_cast<gid_t>(gid)) == 0 ? 0 : errno;
}

int OutputFile::setMode(uint32_t mode) {
  if (fd_ < 0) return EBADF;
  return ::fchmod(fd_, static_cast<mode_t>(mode & 07777)) == 0 ? 0 : errno;
}

int OutputFile::sync() {
  if (fd_ < 0) return EBADF;
  while (::fsync(fd_) != 0) {
    // Devices and FIFOs written in place have nothing to flush.
    if (errno == EINVAL || errno == EROFS) return 0;
    if (errno != EINTR) return errno;
  }
  return 0;
}

int OutputFile::close() {
  if (fd_ < 0) return EBADF;
  const int fd = fd_;
  fd_ = -1;
  // The descriptor is gone after close whatever it reports; EINTR is no failure of the data.
  if (::close(fd) != 0 && errno != EINTR) return errno;
  return 0;
}

int renameFile(const std::string& from, const std::string& to) {
  return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int removeFile(const std::string& path) { return ::unlink(path.c_str()) == 0 ? 0 : errno; }

int syncFolder(const std::string& path) {
  const int fd = ::open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  int err = 0;
  while (::fsync(fd) != 0) {
    if (errno == EINTR) continue;
    if (errno != EINVAL) err = errno;
    break;
  }
  ::close(fd);
  return err;
}

}  // namespace plat
