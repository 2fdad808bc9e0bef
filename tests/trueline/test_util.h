// Small helpers of the trueline tests: a temporary settings file that the
// process uses as its settings store while the object lives.
#pragma once
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/env.h"

namespace trueline_test {

// Programs are built into <build>/bin, tests into <build>/tests.
inline std::string BinDir() {
  if (const char* dir = std::getenv("QMX_BUILD_DIR"); dir && *dir) return std::string(dir) + "/bin";
  std::error_code ec;
  return (std::filesystem::read_symlink("/proc/self/exe", ec).parent_path().parent_path() / "bin").string();
}

// The trueline program of this build.
inline std::string Trueline() {
#ifdef _WIN32
  return BinDir() + "/trueline.exe";
#else
  return BinDir() + "/trueline";
#endif
}

class TempSettings {
 public:
  explicit TempSettings(const std::string& text = "") {
    dir_ = qmxtest::MakeTempDir("trueline-test");
    path_ = dir_ + "/settings.toml";
    Write(text);
    const char* old = std::getenv("QMX_SETTINGS");
    hadOld_ = old != nullptr;
    if (hadOld_) old_ = old;
    qmxtest::SetEnv("QMX_SETTINGS", path_);
  }
  ~TempSettings() {
    if (hadOld_)
      qmxtest::SetEnv("QMX_SETTINGS", old_);
    else
      qmxtest::UnsetEnv("QMX_SETTINGS");
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  TempSettings(const TempSettings&) = delete;
  TempSettings& operator=(const TempSettings&) = delete;

  void Write(const std::string& text) {
    std::ofstream(path_, std::ios::trunc) << text;
  }
  const std::string& path() const { return path_; }
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
  std::string path_;
  std::string old_;
  bool hadOld_ = false;
};

// A [[ports]] entry of the settings file.
inline std::string PortToml(const std::string& driver, const std::string& name, const std::string& path) {
  return "[[ports]]\ndriver = '" + driver + "'\nname = '" + name + "'\npath = '" + path + "'\n\n";
}

}  // namespace trueline_test
