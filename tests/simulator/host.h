// The host side of a simulated line: a serial port on the pty slave and exact
// byte exchanges with the simulated imager.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "imager_sim/model.h"
#include "platform/serial.h"

namespace simtest {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

inline std::string menu(const std::string& body, char cls = 'M') { return std::string("\x16") + cls + "\r" + body; }

class Host {
 public:
  explicit Host(const std::string& path, uint32_t baud = 115200) { EXPECT_EQ(open(path, baud), 0); }
  int open(const std::string& path, uint32_t baud = 115200) {
    int rc = port.open(path);
    if (rc) return rc;
    plat::LineSettings s;
    s.baud = baud;
    return port.setSettings(s);
  }
  int setBaud(uint32_t baud) {
    plat::LineSettings s;
    port.getSettings(s);
    s.baud = baud;
    return port.setSettings(s);
  }
  void send(const std::string& bytes) { ASSERT_EQ(port.write(bytes.data(), bytes.size()).error, 0); }

  // Reads until done(received) or the time is up; returns what came.
  std::string readUntil(const std::function<bool(const std::string&)>& done, std::chrono::milliseconds limit,
                        int* error = nullptr) {
    std::string got;
    auto end = Clock::now() + limit;
    char buf[4096];
    while (!done(got)) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
      if (left <= 0) break;
      plat::IoResult r = port.read(buf, sizeof buf, static_cast<int>(std::min<long long>(left, 20)));
      got.append(buf, r.count);
      if (r.error) {
        if (error) *error = r.error;
        break;
      }
    }
    return got;
  }
  std::string readCount(size_t n, std::chrono::milliseconds limit = 2000ms) {
    return readUntil([n](const std::string& s) { return s.size() >= n; }, limit);
  }
  // Everything that arrives within the time (for "nothing comes" checks).
  std::string readFor(std::chrono::milliseconds limit) {
    return readUntil([](const std::string&) { return false; }, limit);
  }
  // A menu reply ends with its terminator right after a status byte.
  static bool replyDone(const std::string& s, char term) {
    return s.size() >= 2 && s.back() == term &&
           (s[s.size() - 2] == imgsim::kAck || s[s.size() - 2] == imgsim::kNak || s[s.size() - 2] == imgsim::kEnq);
  }
  std::string exchange(const std::string& frame, std::chrono::milliseconds limit = 2000ms) {
    send(frame);
    const char term = frame.back();
    return readUntil([term](const std::string& s) { return replyDone(s, term); }, limit);
  }

  plat::SerialPort port;
};

}  // namespace simtest
