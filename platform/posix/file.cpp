// Files written whole, on open/write/fsync/rename.
#include "platform/file.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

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

namespace {

// A name in the folder of path that no other file has; created exclusively by
// the caller. Short and independent of the target's own name, so that a target
// whose name is near the longest a folder allows still gets one.
std::string temporaryName(const std::string& path, unsigned attempt) {
  static std::atomic<unsigned> counter{0};
  const auto t = static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
  char name[48];
  std::snprintf(name, sizeof name, ".tlb-%llx-%x-%x.tmp", t & 0xFFFFFFFFFFull, counter.fetch_add(1), attempt);
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string(name) : path.substr(0, slash + 1) + name;
}

// The file that opening path would write: a link is followed (a chain of them
// as well, a dangling one to the file it names).
std::string resolveLinks(const std::string& path) {
  namespace fs = std::filesystem;
  fs::path p(path);
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(p, ec))) break;
    const fs::path to = fs::read_symlink(p, ec);
    if (ec) break;
    p = to.is_absolute() ? to : p.parent_path() / to;
  }
  return p.string();
}

std::string folderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

// As a plain save does: the target emptied and written, flushed and closed.
int writeInPlace(const std::string& target, const std::function<int(OutputFile&)>& write) {
  OutputFile file;
  int err = file.openExisting(target);
  if (err == 0) err = write(file);
  if (err == 0) err = file.sync();
  const int closed = file.isOpen() ? file.close() : 0;
  return err != 0 ? err : closed;
}

}  // namespace

int replaceFile(const std::string& path, const std::function<int(OutputFile&)>& write) {
  if (path.empty()) return ENOENT;
  const std::string target = resolveLinks(path);
  FileStatus old;
  if (const int err = fileStatus(target, old); err != 0) return err;
  // A device or FIFO is written as it is, never replaced by a file.
  if (old.exists && !old.regular && !old.directory) return writeInPlace(target, write);

  OutputFile file;
  std::string temp;
  int err = EEXIST;
  for (unsigned attempt = 0; attempt < 16 && err == EEXIST; ++attempt) {
    temp = temporaryName(target, attempt);
    err = file.createNew(temp);
  }
  if (err != 0) {
    // A folder that lets us write the file but not create one beside it.
    if ((err == EACCES || err == EPERM) && old.regular) return writeInPlace(target, write);
    return err;
  }
  auto discard = [&](int code) {
    file.close();
    removeFile(temp);
    return code != 0 ? code : EIO;
  };
  if ((err = write(file)) != 0) return discard(err);
  if (old.exists) {
    if ((err = file.setOwner(old.uid, old.gid)) != 0 && err != EPERM) return discard(err);
    if ((err = file.setMode(old.mode)) != 0) return discard(err);
  }
  if ((err = file.sync()) != 0) return discard(err);
  if ((err = file.close()) != 0) return discard(err);
  if ((err = renameFile(temp, target)) != 0) {
    removeFile(temp);
    return err;
  }
  // The new name on the disk too; the contents are already there, so a folder
  // that cannot be flushed is no failure of the save.
  syncFolder(folderOf(target));
  return 0;
}

std::vector<FileHolder> processesHolding(const std::string& path) {
  std::vector<FileHolder> holders;
  struct stat want {};
  if (path.empty() || ::stat(path.c_str(), &want) != 0) return holders;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return holders;
  const int self = static_cast<int>(::getpid());
  while (const dirent* e = ::readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(e->d_name, &end, 10);
    if (end == e->d_name || *end != '\0' || pid <= 0 || pid == self) continue;
    const std::string fdDir = std::string("/proc/") + e->d_name + "/fd";
    DIR* fds = ::opendir(fdDir.c_str());
    if (fds == nullptr) continue;  // gone, or not ours to see
    bool holds = false;
    while (const dirent* f = ::readdir(fds)) {
      if (f->d_name[0] == '.') continue;
      struct stat st {};
      if (::stat((fdDir + "/" + f->d_name).c_str(), &st) == 0 && st.st_dev == want.st_dev &&
          st.st_ino == want.st_ino) {
        holds = true;
        break;
      }
    }
    ::closedir(fds);
    if (!holds) continue;
    FileHolder h;
    h.pid = static_cast<int>(pid);
    std::ifstream comm(std::string("/proc/") + e->d_name + "/comm");
    std::getline(comm, h.program);
    holders.push_back(std::move(h));
  }
  ::closedir(proc);
  return holders;
}

std::string loadedFileOf(const void* address) {
  Dl_info info{};
  if (address == nullptr || ::dladdr(address, &info) == 0 || info.dli_fname == nullptr) return {};
  std::error_code ec;
  // The program itself may be named without its folder; the system knows its file.
  const std::filesystem::path named = info.dli_fname;
  const std::filesystem::path file =
      named.has_parent_path() ? std::filesystem::canonical(named, ec) : std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : file.string();
}

}  // namespace plat
