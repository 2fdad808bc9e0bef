/*
 * Ties temporary folders and the lock folder setting to the lifetime of objects, and reads whole
 * files for the checks.
 */
#include "test_support.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/sync.h"
#include "support/env.h"

namespace qmx::test {

TempDir::TempDir() : path_(qmxtest::MakeTempDir("qmx-cfg")) {}

TempDir::~TempDir() {
  // The error code keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

PrivateLockFolder::PrivateLockFolder() { plat::NamedMutex::setLockFolder(dir_.path()); }

// The body runs before dir_ is destroyed, so the setting is dropped before its folder is removed.
PrivateLockFolder::~PrivateLockFolder() { plat::NamedMutex::setLockFolder(""); }

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool FileExists(const std::string& path) { return std::filesystem::exists(path); }

}  // namespace qmx::test
