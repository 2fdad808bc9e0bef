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

  // The master holds the slave open itself until the host's first bytes arrive,
  // so that the line keeps its settings and is not "gone" before the host
  // comes. After that the host's last close shows as ENODEV in read().
  // holdSlave() takes the slave again (to wait for the next host after one
  // has left); releaseSlave() lets go at once. Return 0 or errno.
  int holdSlave();
  void releaseSlave();

  // Waits up to timeoutMs (-1: for ever) for bytes and reads what is there (at
  // most n). error ENODEV when the slave side has gone (no process has it open).
  IoResult read(void* buf, size_t n, int timeoutMs);
  IoResult write(const void* buf, size_t n);

 private:
  int fd_ = -1;
  int slaveKeepFd_ = -1;  // keeps the slave configured until the host opens it
  std::string slavePath_;
};

}  // namespace plat
