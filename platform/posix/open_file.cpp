// Opening files without following other users' links.
#include "platform/open_file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace plat {
namespace {

constexpr int kMaxLinks = 40;  // as the kernel's own limit on a chain

std::string besideLink(const std::string& link, const std::string& to) {
  if (!to.empty() && to[0] == '/') return to;
  const size_t slash = link.find_last_of('/');
  return slash == std::string::npos ? to : link.substr(0, slash + 1) + to;
}

// The target of the link at path when this user owns it. The link is opened
// itself (O_PATH), so that its owner and its text come from the same inode.
// EAGAIN when path is no link any more.
int ownLinkTarget(const std::string& path, std::string& to) {
  const int fd = ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno;
  struct stat st {};
  int e = 0;
  if (::fstat(fd, &st) != 0) {
    e = errno;
  } else if (!S_ISLNK(st.st_mode)) {
    e = EAGAIN;
  } else if (st.st_uid != ::geteuid()) {
    e = EACCES;
  } else {
    char buf[PATH_MAX];
    const ssize_t n = ::readlinkat(fd, "", buf, sizeof buf);
    if (n < 0)
      e = errno;
    else if (static_cast<size_t>(n) >= sizeof buf)
      e = ENAMETOOLONG;
    else
      to = besideLink(path, std::string(buf, static_cast<size_t>(n)));
  }
  ::close(fd);
  return e;
}

}  // namespace

std::FILE* openForAppend(const std::string& path, int* error) {
  std::string current = path;
  for (int hops = 0; hops <= kMaxLinks; ++hops) {
    // O_NONBLOCK: a FIFO without a reader fails at once instead of blocking.
    const int fd = ::open(current.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd >= 0) {
      const int flags = ::fcntl(fd, F_GETFL);
      if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
      std::FILE* f = ::fdopen(fd, "ab");
      if (f == nullptr) {
        if (error) *error = errno;
        ::close(fd);
      }
      return f;
    }
    if (errno != ELOOP) break;
    std::string to;
    const int e = ownLinkTarget(current, to);
    if (e == EAGAIN) continue;  // replaced by a file meanwhile: open that
    if (e != 0) {
      errno = e;
      break;
    }
    current = to;
  }
  if (error) *error = errno != 0 ? errno : ELOOP;
  return nullptr;
}

int resolveOwnLinks(const std::string& path, std::string* target) {
  std::string current = path;
  for (int hops = 0; hops <= kMaxLinks; ++hops) {
    struct stat st {};
    if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      if (target) *target = current;
      return 0;
    }
    std::string to;
    const int e = ownLinkTarget(current, to);
    if (e == EAGAIN) continue;
    if (e != 0) return e;
    current = to;
  }
  return ELOOP;
}

}  // namespace plat
