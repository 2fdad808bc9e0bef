// The system calls of the device-facing services, through one replaceable
// table, so that tests can inject short reads, EINTR, EIO and vanished devices
// without hardware. Internal to the platform layer and its tests.
#pragma once
#include <poll.h>
#include <sys/types.h>
#include <termios.h>

#include <cstddef>

namespace plat::sys {

struct Calls {
  int (*open)(const char* path, int flags, mode_t mode);
  int (*close)(int fd);
  ssize_t (*read)(int fd, void* buf, size_t n);
  ssize_t (*write)(int fd, const void* buf, size_t n);
  int (*poll)(struct pollfd* fds, nfds_t n, int timeoutMs);
  int (*ioctl)(int fd, unsigned long request, void* arg);
  int (*tcgetattr)(int fd, struct termios* t);
  int (*tcsetattr)(int fd, int when, const struct termios* t);
  int (*tcflush)(int fd, int queue);
  int (*tcdrain)(int fd);
  int (*flock)(int fd, int op);
};

// The table in use. Tests overwrite members and call reset() when done; the
// table is not guarded, so replace entries only while no port is in use on
// another thread.
Calls& calls();
void reset();

}  // namespace plat::sys
