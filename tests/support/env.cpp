/*
 * Sets and removes environment variables, undoes such a change when a ScopedEnv goes, and creates
 * temporary folders under random names.
 */
#include "support/env.h"

#include <cstdlib>
#include <filesystem>
#include <random>

#ifndef _WIN32
#include <stdlib.h>
#endif

namespace qmxtest {

void SetEnv(const std::string& name, const std::string& value) {
#ifdef _WIN32
  ::_putenv_s(name.c_str(), value.c_str());
#else
  ::setenv(name.c_str(), value.c_str(), 1);
#endif
}

void UnsetEnv(const std::string& name) {
#ifdef _WIN32
  ::_putenv_s(name.c_str(), "");
#else
  ::unsetenv(name.c_str());
#endif
}

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
  // Copied before the change below, which may invalidate getenv's pointer. A variable that was not
  // set leaves saved_ without a value, and the destructor then removes it.
  if (const char* old = std::getenv(name_.c_str())) saved_ = old;
  if (value) {
    SetEnv(name_, *value);
  } else {
    UnsetEnv(name_);
  }
}

ScopedEnv::~ScopedEnv() {
  if (saved_) {
    SetEnv(name_, *saved_);
  } else {
    UnsetEnv(name_);
  }
}

std::string MakeTempDir(const std::string& prefix) {
#ifndef _WIN32
  std::string t = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
  // mkdtemp writes the chosen name over the X's in t itself.
  return ::mkdtemp(t.data()) != nullptr ? t : std::string();
#else
  // create_directory fails on a name that exists: retry with another one.
  static const char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::error_code ec;
  const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec) return {};
  std::random_device seed;
  std::mt19937 rng(seed());
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = prefix + "-";
    // sizeof counts the terminating null: 37 - 1 leaves the 36 letters and digits.
    for (int i = 0; i < 6; ++i) name += kChars[rng() % (sizeof kChars - 1)];
    const std::filesystem::path p = base / name;
    if (std::filesystem::create_directory(p, ec)) return p.string();
  }
  return {};
#endif
}

}  // namespace qmxtest
