// imager-sim's control channel: what tests in another process (a Windows
// program under Wine) do to a running simulator, as tests in the same process
// do through the Device's control interface. A TCP listener on 127.0.0.1 only,
// one text command per line, one reply line each (docs/wire-protocol.md).
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "imager_sim/device.h"

namespace imgsim {

// One command line (without its line break); the reply line, also without.
// `identity` is the profile the simulator started with: `profile NAME` keeps
// its serial numbers and aimer centre.
std::string controlCommand(Device& device, const Profile& identity, const std::string& line);

class ControlServer {
 public:
  // Longest command line taken; a client sending more is answered and dropped.
  static constexpr size_t kLineLimit = 4096;
  // Clients served at once; one more is closed at once.
  static constexpr size_t kClientLimit = 8;

  ControlServer(Device& device, Profile identity) : device_(device), identity_(std::move(identity)) {}
  ~ControlServer() { stop(); }
  ControlServer(const ControlServer&) = delete;
  ControlServer& operator=(const ControlServer&) = delete;

  // Listens on 127.0.0.1:port (0: a port the system chooses). 0 or an errno value.
  int start(uint16_t port);
  uint16_t port() const { return port_; }
  void stop();

 private:
  void run();

  Device& device_;
  Profile identity_;
  int listener_ = -1;
  int wake_[2] = {-1, -1};  // a pipe whose write end stop() closes
  uint16_t port_ = 0;
  std::thread thread_;
};

}  // namespace imgsim
