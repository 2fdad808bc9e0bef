// The default system-call table: the real calls.
#include "sys.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace plat::sys {
namespace {

// The entries are matched to the members of Calls by position, so both must keep the same order.
// open and ioctl are variadic in the C library, and the captureless lambdas give them the fixed
// signatures the table's pointers need.
const Calls kReal = {
    [](const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); },
    [](int fd) { return ::close(fd); },
    [](int fd, void* buf, size_t n) { return ::read(fd, buf, n); },
    [](int fd, const void* buf, size_t n) { return ::write(fd, buf, n); },
    [](struct pollfd* fds, nfds_t n, int timeoutMs) { return ::poll(fds, n, timeoutMs); },
    [](int fd, unsigned long request, void* arg) { return ::ioctl(fd, request, arg); },
    [](int fd, struct termios* t) { return ::tcgetattr(fd, t); },
    [](int fd, int when, const struct termios* t) { return ::tcsetattr(fd, when, t); },
    [](int fd, int queue) { return ::tcflush(fd, queue); },
    [](int fd) { return ::tcdrain(fd); },
    [](int fd, int op) { return ::flock(fd, op); },
};

// A writable copy, so that kReal stays intact as the source reset() restores from.
Calls g_calls = kReal;

}  // namespace

// Returns a reference, not a copy: an overwritten member takes effect for every later call made
// through the table.
Calls& calls() { return g_calls; }
// Assigns the whole table in place, so references obtained from calls() earlier stay valid and see
// the real calls again.
void reset() { g_calls = kReal; }

}  // namespace plat::sys
