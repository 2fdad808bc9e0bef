#include "test_support.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace qmx::test {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "qmx-cfg-XXXXXX").string();
  char* made = ::mkdtemp(pattern.data());
  path_ = made ? made : "";
}

TempDir::~TempDir() {
  std::error_code ec;
  if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

PrivateLockFolder::PrivateLockFolder() {
  const char* old = std::getenv("XDG_RUNTIME_DIR");
  hadSaved_ = old != nullptr;
  if (old) saved_ = old;
  ::setenv("XDG_RUNTIME_DIR", dir_.path().c_str(), 1);
}

PrivateLockFolder::~PrivateLockFolder() {
  if (hadSaved_)
    ::setenv("XDG_RUNTIME_DIR", saved_.c_str(), 1);
  else
    ::unsetenv("XDG_RUNTIME_DIR");
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool FileExists(const std::string& path) { return std::filesystem::exists(path); }

}  // namespace qmx::test
