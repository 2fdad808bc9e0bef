// Pseudo-terminals: the device side (master) of a simulated serial line.
#pragma once
#include <cstddef>
#include <string>

#include "platform/serial.h"

namespace plat {

class PtyMaster {
 public:
  PtyMaster() = default;
  ~PtyMaster();
  PtyMaster(const PtyMaster&) = delete;
  PtyMaster& operator=(const PtyMaster&) = delete;

  // Opens a master and its slave. The slave is made raw and its queues flushed
  // so that nothing the device side sends is echoed back. Returns 0 or errno.
  int open();
  void close();
  bool isOpen() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  const std::string& slavePath() const { return slavePath_; }

  // The line settings the host last applied to the slave (tcgetattr on the
  // master). Linux ptys force 8 data bits and clear the parity bits;
  // the rate, stop bits and flow control survive.
  int slaveSettings(LineSettings& out) const;

  // The master holds the slave open itself, so that the line keeps its settings
  // and is not "gone" before a host comes, and watches the slave's opens and
  // closes (inotify). When the last host closes, or dies, read() reports ENODEV
  // once, after it has delivered what the host sent: by then the exclusive flag
  // (TIOCEXCL) the host may have left on the line is cleared, so that the next
  // host, root or not, gets in, and what it left unread is dropped.
  // Where the slave cannot be watched, the master lets go of the slave at the
  // host's first bytes and sees the host's last close as end of file;
  // holdSlave() then takes the slave again (clearing the flag and the unread
  // bytes where it still may open it) to wait for the next host. holdSlave()
  // is 0 while the slave is held; releaseSlave() lets go at once. Return 0 or errno.
  int holdSlave();
  void releaseSlave();

  // Waits up to timeoutMs (-1: for ever) for bytes and reads what is there (at
  // most n). error ENODEV when the host has gone (no process has the slave open).
  // orWritable: the wait also ends, with nothing read, as soon as the line's
  // queue takes bytes again (for a device whose last write was short).
  IoResult read(void* buf, size_t n, int timeoutMs, bool orWritable = false);
  // Writes all n bytes, waiting up to 5 s whenever the line's queue is full (ETIMEDOUT).
  IoResult write(const void* buf, size_t n);
  // Writes what the line's queue takes now, without waiting (count may be short of n).
  IoResult writeSome(const void* buf, size_t n);

 private:
  void takeHostEvents();
  void finishHostLeaving();

  int fd_ = -1;
  int slaveKeepFd_ = -1;  // keeps the slave configured and lets the device side reach it
  int watchFd_ = -1;      // inotify on the slave, or -1
  int hostOpens_ = 0;     // open file descriptions of the slave other than ours
  bool hostLeaving_ = false;    // the last host has gone: ENODEV is due
  bool drainLeftover_ = false;  // ... after what it sent last has been read
  std::string slavePath_;
};

}  // namespace plat
