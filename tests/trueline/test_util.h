// Small helpers of the trueline tests: a temporary settings file that the
// process uses as its settings store while the object lives.
#pragma once
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/env.h"

namespace trueline_test {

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
