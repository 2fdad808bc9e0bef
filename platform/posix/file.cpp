// Files written whole: FileWrite on O_TMPFILE/linkat/rename, posix_fallocate for in-place writes.
#include "platform/file.h"
#include "platform/open_file.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

bool isOwnFile(const FileStatus& status) { return status.exists && status.uid == ::geteuid(); }

OutputFile::~OutputFile() {
  if (fd_ >= 0) ::close(fd_);
}

int OutputFile::createNew(const std::string& path) {
  if (fd_ >= 0) return EBUSY;
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  written_ = 0;
  return fd_ >= 0 ? 0 : errno;
}

int OutputFile::openExisting(const std::string& path) {
  if (fd_ >= 0) return EBUSY;
  // Non-blocking, so that a FIFO without a reader fails instead of hanging;
  // blocking again for the writes.
  fd_ = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_NONBLOCK | O_CLOEXEC);
  written_ = 0;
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
    written_ += static_cast<std::uint64_t>(w);
  }
  return 0;
}

int OutputFile::write(const void* first, std::size_t firstSize, const void* second, std::size_t secondSize) {
  if (fd_ < 0) return EBADF;
  iovec v[2] = {{const_cast<void*>(first), firstSize}, {const_cast<void*>(second), secondSize}};
  ssize_t w;
  do w = ::writev(fd_, v, 2);
  while (w < 0 && errno == EINTR);
  if (w < 0) return errno;
  written_ += static_cast<std::uint64_t>(w);
  // What a short write left goes out piece by piece.
  std::size_t done = static_cast<std::size_t>(w);
  if (done < firstSize) {
    const int err = write(static_cast<const char*>(first) + done, firstSize - done);
    return err != 0 ? err : write(second, secondSize);
  }
  done -= firstSize;
  return done < secondSize ? write(static_cast<const char*>(second) + done, secondSize - done) : 0;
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

int OutputFile::reserve(std::uint64_t size) {
  if (fd_ < 0) return EBADF;
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return errno;
  if (!S_ISREG(st.st_mode) || size == 0) return 0;
  int err;
  do {
    err = ::posix_fallocate(fd_, 0, static_cast<off_t>(size));
  } while (err == EINTR);
  return err;
}

int OutputFile::truncate(std::uint64_t size) {
  if (fd_ < 0) return EBADF;
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return errno;
  if (!S_ISREG(st.st_mode)) return 0;
  while (::ftruncate(fd_, static_cast<off_t>(size)) != 0)
    if (errno != EINTR) return errno;
  return 0;
}

namespace {

constexpr std::size_t kNameMax = 255;
constexpr int kMaxLinks = 40;
constexpr char kSuffixChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

std::string folderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// ".NAME." of the temporary names of a target, NAME cut so that the six
// letters after it still fit the longest name a folder takes.
std::string temporaryPrefix(const std::string& target) {
  std::string name = nameOf(target);
  if (name.size() > kNameMax - 8) name.resize(kNameMax - 8);
  return "." + name + ".";
}

std::string randomSuffix() {
  static std::atomic<unsigned> counter{0};
  unsigned long long x = static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
  x ^= (static_cast<unsigned long long>(::getpid()) << 32) ^ (counter.fetch_add(1) * 0x9E3779B97F4A7C15ull);
  std::string s(6, 'A');
  for (char& c : s) {
    x ^= x >> 33;
    x *= 0xFF51AFD7ED558CCDull;
    x ^= x >> 29;
    c = kSuffixChars[x % (sizeof kSuffixChars - 1)];
  }
  return s;
}

// The name an unnamed file takes first for its moment before the rename.
std::string firstTemporary(const std::string& target) { return folderOf(target) + "/" + temporaryPrefix(target) + "linked"; }

bool isTemporaryOf(const std::string& entry, const std::string& prefix) {
  if (entry.size() != prefix.size() + 6 || entry.compare(0, prefix.size(), prefix) != 0) return false;
  for (std::size_t i = prefix.size(); i < entry.size(); ++i)
    if (std::strchr(kSuffixChars, entry[i]) == nullptr) return false;
  return true;
}

// Removes the temporary files of target that a writer left when it was killed:
// ours (this user's), regular, and locked by no one (a writer holds a lock on
// its temporary file while it lives).
void removeStaleTemporaries(const std::string& target) {
  const std::string folder = folderOf(target), prefix = temporaryPrefix(target);
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return;
  while (const dirent* e = ::readdir(dir)) {
    if (!isTemporaryOf(e->d_name, prefix)) continue;
    const std::string path = folder + "/" + e->d_name;
    struct stat named {};
    if (::lstat(path.c_str(), &named) != 0 || !S_ISREG(named.st_mode) || named.st_uid != ::geteuid()) continue;
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && errno == EACCES) fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {}, now {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::lstat(path.c_str(), &now) == 0 && now.st_dev == st.st_dev &&
        now.st_ino == st.st_ino)
      ::unlink(path.c_str());
    ::close(fd);
  }
  ::closedir(dir);
}

// Gives a new name in target's folder to the open file fd (made with
// O_TMPFILE), under the temporary pattern; *name takes it.
int linkTemporary(int fd, const std::string& target, std::string* name) {
  const std::string proc = "/proc/self/fd/" + std::to_string(fd);
  for (int attempt = 0; attempt < 32; ++attempt) {
    const std::string candidate =
        attempt == 0 ? firstTemporary(target) : folderOf(target) + "/" + temporaryPrefix(target) + randomSuffix();
    if (::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      *name = candidate;
      return 0;
    }
    if (errno != EEXIST) return errno;
  }
  return EEXIST;
}

// A named temporary file, locked, so that removeStaleTemporaries of another
// writer leaves it alone.
int createTemporary(const std::string& target, uint32_t mode, int* fdOut, std::string* name) {
  for (int attempt = 0; attempt < 32; ++attempt) {
    const std::string candidate = folderOf(target) + "/" + temporaryPrefix(target) + randomSuffix();
    const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          static_cast<mode_t>(mode));
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return errno;
    }
    // Another writer's clean-up may have taken the name before the lock.
    struct stat mine {}, now {};
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &mine) == 0 && ::lstat(candidate.c_str(), &now) == 0 &&
        mine.st_ino == now.st_ino && mine.st_dev == now.st_dev) {
      *fdOut = fd;
      *name = candidate;
      return 0;
    }
    ::close(fd);
  }
  return EEXIST;
}

// N when path is the link of this process's descriptor N (/proc/self/fd/N,
// /dev/fd/N), else -1.
int ownDescriptor(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos || slash + 1 == path.size()) return -1;
  const std::string number = path.substr(slash + 1);
  if (number.size() > 9 || number.find_first_not_of("0123456789") != std::string::npos) return -1;
  std::error_code ec;
  const std::filesystem::path folder = std::filesystem::canonical(path.substr(0, slash), ec);
  if (ec || folder != std::filesystem::path("/proc/" + std::to_string(::getpid()) + "/fd")) return -1;
  const int fd = std::stoi(number);
  return ::fcntl(fd, F_GETFD) >= 0 ? fd : -1;
}

bool procAvailable() {
  static const bool available = ::access("/proc/self/fd", X_OK) == 0;
  return available;
}

}  // namespace

FileWrite::~FileWrite() { discard(); }

void FileWrite::discard() {
  if (mode_ == WriteMode::Replace && !temporary_.empty()) ::unlink(temporary_.c_str());
  if (file_.isOpen()) file_.close();
  file_.written_ = 0;
  mode_ = WriteMode::None;
  temporary_.clear();
  anonymous_ = regularInPlace_ = false;
}

int FileWrite::prepareStandardOutput() {
  discard();
  const int fd = ::fcntl(1, F_DUPFD_CLOEXEC, 3);
  if (fd < 0) return errno;
  file_.fd_ = fd;
  target_ = "-";
  mode_ = WriteMode::StandardOutput;
  return 0;
}

int FileWrite::prepare(const std::string& path, bool regularOnly) {
  discard();
  if (path.empty()) return ENOENT;
  for (int round = 0; round < kMaxLinks; ++round) {
    bool descriptor = false;
    if (const int err = resolveOwnLinks(path, &target_, &descriptor); err != 0) return err;
    struct stat st {};
    const bool exists = ::lstat(target_.c_str(), &st) == 0;
    if (!exists && errno != ENOENT) return errno;
    if (descriptor || (exists && !S_ISREG(st.st_mode))) {
      if (exists && S_ISDIR(st.st_mode)) return EISDIR;
      if (regularOnly) return EINVAL;
      // One of this process's own descriptors (/dev/stdout): written through
      // it, where it stands and as it was opened (a shell's >> appends).
      if (const int own = ownDescriptor(target_); descriptor && own >= 0) {
        const int fd = ::fcntl(own, F_DUPFD_CLOEXEC, 3);
        if (fd < 0) return errno;
        file_.fd_ = fd;
        mode_ = WriteMode::InPlace;
        return 0;
      }
      // Written as it is. The last step is no link (a descriptor's link
      // excepted); one put there since is looked at again.
      const int fd = ::open(target_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | (descriptor ? 0 : O_NOFOLLOW));
      if (fd < 0) {
        if (errno == ELOOP && !descriptor) continue;
        return errno;
      }
      struct stat opened {};
      const int flags = ::fcntl(fd, F_GETFL);
      if (::fstat(fd, &opened) != 0 || S_ISDIR(opened.st_mode) || flags < 0 ||
          ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        const int err = errno != 0 ? errno : EISDIR;
        ::close(fd);
        return err;
      }
      file_.fd_ = fd;
      regularInPlace_ = S_ISREG(opened.st_mode);
      mode_ = WriteMode::InPlace;
      return 0;
    }

    if (exists) {
      old_.exists = old_.regular = true;
      old_.mode = static_cast<uint32_t>(st.st_mode & 07777);
      old_.uid = st.st_uid;
      old_.gid = st.st_gid;
    } else {
      old_ = FileStatus{};
    }
    int fd = -1, err = EOPNOTSUPP;
    if (procAvailable()) {
      fd = ::open(folderOf(target_).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, exists ? 0600 : 0666);
      err = fd >= 0 ? 0 : errno;
    }
    anonymous_ = fd >= 0;
    if (anonymous_) {
      // Locked as a named temporary is, for the moment it has a name before
      // the rename; a writer killed in that moment leaves the first name of
      // the pattern, and only that sends the next writer through the folder.
      ::flock(fd, LOCK_EX | LOCK_NB);
      struct stat left {};
      if (::lstat(firstTemporary(target_).c_str(), &left) == 0) removeStaleTemporaries(target_);
    } else {
      removeStaleTemporaries(target_);
    }
    // Folders whose file system has no unnamed files take a named one.
    if (fd < 0 && (err == EOPNOTSUPP || err == EISDIR || err == EINVAL))
      err = createTemporary(target_, exists ? 0600 : 0666, &fd, &temporary_);
    if (err != 0) {
      // A folder that lets us write the file but not create one beside it.
      if ((err == EACCES || err == EPERM || err == EROFS) && exists) {
        const int inPlace = ::open(target_.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (inPlace < 0) return errno == ELOOP ? err : errno;
        file_.fd_ = inPlace;
        regularInPlace_ = true;
        mode_ = WriteMode::InPlace;
        return 0;
      }
      return err;
    }
    file_.fd_ = fd;
    mode_ = WriteMode::Replace;
    // The contents are the old file's to see: its owner and permissions
    // before the first byte.
    if (exists) {
      if ((err = file_.setOwner(old_.uid, old_.gid)) != 0 && err != EPERM) {
        discard();
        return err;
      }
      if ((err = file_.setMode(old_.mode)) != 0) {
        discard();
        return err;
      }
    }
    return 0;
  }
  return ELOOP;
}

int FileWrite::commit(std::uint64_t size, const std::function<int(OutputFile&)>& write) {
  if (mode_ == WriteMode::None || !file_.isOpen()) return EBADF;
  auto fail = [&](int err) {
    discard();
    return err;
  };
  int err = 0;
  if (mode_ == WriteMode::InPlace && regularInPlace_) {
    // The room first: a disk that cannot give it leaves the old file whole.
    if ((err = file_.reserve(size)) != 0) return fail(err);
    if ((err = file_.truncate(size)) != 0) return fail(err);
  }
  if ((err = write(file_)) != 0) return fail(err);
  // What was written from the start must be the whole of it.
  if ((mode_ == WriteMode::Replace || regularInPlace_) && file_.written() != size) return fail(EIO);
  // A write by a user other than root clears set-id bits: they go back on.
  if (mode_ == WriteMode::Replace && old_.exists && (old_.mode & 06000) != 0 && (err = file_.setMode(old_.mode)) != 0)
    return fail(err);
  if ((err = file_.sync()) != 0) return fail(err);

  if (mode_ != WriteMode::Replace) {
    err = file_.close();
    discard();
    return err;
  }
  if (anonymous_) {
    const std::string proc = "/proc/self/fd/" + std::to_string(file_.fd_);
    if (!old_.exists) {
      // A new name: linked straight to it, and nothing that came there
      // meanwhile is replaced.
      if (::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, target_.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        syncFolder(folderOf(target_));
        err = file_.close();
        discard();
        return err;
      }
      err = errno;
      struct stat now {};
      if (err != EEXIST || ::lstat(target_.c_str(), &now) != 0 || !S_ISREG(now.st_mode)) return fail(err);
    }
    if ((err = linkTemporary(file_.fd_, target_, &temporary_)) != 0) return fail(err);
  }
  // Renamed over a regular file only: what took its place since is left alone.
  struct stat now {};
  if (::lstat(target_.c_str(), &now) == 0 && !S_ISREG(now.st_mode)) return fail(EEXIST);
  if (::rename(temporary_.c_str(), target_.c_str()) != 0) return fail(errno);
  temporary_.clear();
  // The new name on the disk too; the contents are already there, so a folder
  // that cannot be flushed is no failure of the write.
  syncFolder(folderOf(target_));
  err = file_.close();
  discard();
  return err;
}

bool isStandardOutput(const std::string& path) {
  if (path == "-") return true;
  struct stat out {}, named {};
  return ::fstat(1, &out) == 0 && ::stat(path.c_str(), &named) == 0 && out.st_dev == named.st_dev &&
         out.st_ino == named.st_ino;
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
