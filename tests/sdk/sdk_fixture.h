// Helpers of the SDK's end-to-end tests: a settings file the process uses
// while the object lives, the simulated imager registered in it as a COM port,
// and what a process holds (descriptors, threads, mapped libraries).
#pragma once

#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "frame/sdk_state.h"
#include "imager_sim/device.h"
#include "qmxImgrSdk.h"

namespace sdktest {

class TempSettings {
 public:
  TempSettings() {
    char tmpl[] = "/tmp/qmx-sdk-test-XXXXXX";
    dir_ = ::mkdtemp(tmpl) ? tmpl : "";
    path_ = dir_ + "/settings.toml";
    const char* old = ::getenv("QMX_SETTINGS");
    hadOld_ = old != nullptr;
    if (hadOld_) old_ = old;
    ::setenv("QMX_SETTINGS", path_.c_str(), 1);
    Write("");
  }
  ~TempSettings() {
    if (hadOld_)
      ::setenv("QMX_SETTINGS", old_.c_str(), 1);
    else
      ::unsetenv("QMX_SETTINGS");
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  TempSettings(const TempSettings&) = delete;
  TempSettings& operator=(const TempSettings&) = delete;
  void Write(const std::string& text) { std::ofstream(path_, std::ios::trunc) << text; }
  const std::string& path() const { return path_; }
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_, path_, old_;
  bool hadOld_ = false;
};

inline std::string PortToml(const std::string& driver, const std::string& name, const std::string& path) {
  return "[[ports]]\ndriver = '" + driver + "'\nname = '" + name + "'\npath = '" + path + "'\n\n";
}

inline size_t CountEntries(const char* folder) {
  size_t n = 0;
  if (DIR* d = ::opendir(folder)) {
    while (const dirent* e = ::readdir(d))
      if (e->d_name[0] != '.') ++n;
    ::closedir(d);
  }
  return n;
}
// Descriptors of the process, leaving out those on the simulator's pty (the
// simulated device holds its slave open between hosts).
inline size_t OpenDescriptors(const std::string& except = "") {
  size_t n = 0;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (const dirent* e = ::readdir(d)) {
      if (e->d_name[0] == '.') continue;
      char target[512] = {};
      const std::string link = std::string("/proc/self/fd/") + e->d_name;
      const ssize_t len = ::readlink(link.c_str(), target, sizeof target - 1);
      if (!except.empty() && len > 0 && std::string(target, size_t(len)) == except) continue;
      ++n;
    }
    ::closedir(d);
  }
  return n;
}
inline size_t Threads() { return CountEntries("/proc/self/task"); }
inline bool LibraryMapped(const std::string& name) {
  std::ifstream maps("/proc/self/maps");
  std::stringstream s;
  s << maps.rdbuf();
  return s.str().find(name) != std::string::npos;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Waits for a condition with a generous bound.
template <typename Pred>
bool WaitFor(Pred pred, int ms = 5000) {
  for (int i = 0; i < ms; i += 2) {
    if (pred()) return true;
    ::usleep(2000);
  }
  return pred();
}

inline ConnectConfig_t Config(uint32_t baud = 115200, int32_t autoBaud = 0, uint32_t dataBits = 8,
                              uint32_t parity = 'N', uint32_t stopBits = 1) {
  return ConnectConfig_t{sizeof(ConnectConfig_t), baud, dataBits, parity, stopBits, autoBaud};
}

// The simulated imager registered in a settings file of its own as COM<com>.
class SimPort {
 public:
  explicit SimPort(int com = 7, imgsim::Device::Options o = {}, const std::string& driver = "")
      : com_(com), dev(std::make_unique<imgsim::Device>(std::move(o))) {
    ok_ = dev->start() == 0;
    const std::string d = driver.empty() ? "\\Device\\RORADU" + std::to_string(com - 1) : driver;
    settings.Write(PortToml(d, name(), dev->slavePath()));
  }
  std::string name() const { return "COM" + std::to_string(com_); }
  bool ok() const { return ok_; }

  TempSettings settings;

 private:
  int com_;
  bool ok_ = false;

 public:
  std::unique_ptr<imgsim::Device> dev;
};

}  // namespace sdktest
