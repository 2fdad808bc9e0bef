// Opening files without following other users' links.
#include "platform/open_file.h"

#include <fcntl.h>
#include <limits.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include "platform/file.h"

#include <cerrno>

namespace plat {
namespace {

constexpr int kMaxLinks = 40;  // as the kernel's own limit on a chain

std::string besideLink(const std::string& link, const std::string& to) {
  if (!to.empty() && to[0] == '/') return to;
  const size_t slash = link.find_last_of('/');
  return slash == std::string::npos ? to : link.substr(0, slash + 1) + to;
}

// A link this process follows: one of its own user's, or the administrator's
// (as /dev/stdout is), whom a link cannot fool anyway.
bool trustedOwner(uid_t owner) { return owner == ::geteuid() || owner == 0; }

// The target of the link at path when its owner is trusted. The link is opened
// itself (O_PATH), so that its owner and its text come from the same inode.
// EAGAIN when path is no link any more; *descriptor set (and to empty) for a
// descriptor's link in /proc, whose text is no path (pipe:[1234]) but which
// opening reaches. *owner takes the link's owner.
int ownLinkTarget(const std::string& path, std::string& to, bool* descriptor = nullptr, uid_t* owner = nullptr) {
  const int fd = ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno;
  struct stat st {};
  struct statfs fs {};
  int e = 0;
  if (descriptor) *descriptor = false;
  const bool known = ::fstat(fd, &st) == 0;
  if (known && owner != nullptr) *owner = st.st_uid;
  if (!known) {
    e = errno;
  } else if (!S_ISLNK(st.st_mode)) {
    e = EAGAIN;
  } else if (!trustedOwner(st.st_uid)) {
    e = EACCES;
  } else if (descriptor != nullptr && ::fstatfs(fd, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC) {
    *descriptor = true;
    to.clear();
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
  bool descriptor = false;
  for (int hops = 0; hops <= kMaxLinks; ++hops) {
    // O_NONBLOCK: a FIFO without a reader fails at once instead of blocking.
    // A descriptor's link is opened through: it reaches the open file.
    const int fd = ::open(current.c_str(),
                          descriptor ? O_WRONLY | O_APPEND | O_NONBLOCK | O_CLOEXEC
                                     : O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                          0666);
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
    if (errno != ELOOP || descriptor) break;
    std::string to;
    const int e = ownLinkTarget(current, to, &descriptor);
    if (e == EAGAIN) continue;  // replaced by a file meanwhile: open that
    if (e != 0) {
      errno = e;
      break;
    }
    if (!descriptor) current = to;
  }
  if (error) *error = errno != 0 ? errno : ELOOP;
  return nullptr;
}

int resolveOwnLinks(const std::string& path, std::string* target, bool* descriptor) {
  std::string current = path;
  if (descriptor) *descriptor = false;
  for (int hops = 0; hops <= kMaxLinks; ++hops) {
    struct stat st {};
    if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      if (target) *target = current;
      return 0;
    }
    std::string to;
    bool proc = false;
    const int e = ownLinkTarget(current, to, &proc);
    if (e == EAGAIN) continue;
    if (e != 0) return e;
    if (proc) {
      if (target) *target = current;
      if (descriptor) *descriptor = true;
      return 0;
    }
    current = to;
  }
  return ELOOP;
}

bool foreignLinkOn(const std::string& path, std::string* link, std::string* owner) {
  std::string current = path;
  for (int hops = 0; hops <= kMaxLinks; ++hops) {
    std::string to;
    bool proc = false;
    uid_t uid = 0;
    const int e = ownLinkTarget(current, to, &proc, &uid);
    if (e == EACCES) {
      if (link) *link = current;
      if (owner) *owner = "uid " + std::to_string(uid);
      return true;
    }
    if (e != 0 || proc) return false;
    current = to;
  }
  return false;
}

}  // namespace plat
