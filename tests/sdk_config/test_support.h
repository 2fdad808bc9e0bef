// Helpers of the configuration and log tests: private folders and files.
#pragma once

#include <string>

namespace qmx::test {

// A fresh folder below the system's temporary folder, removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Points the machine-wide named mutexes at a private folder for the life of
// the object (forked children share it), so that no other test shares the
// log's lock.
class PrivateLockFolder {
 public:
  PrivateLockFolder();
  ~PrivateLockFolder();
  const std::string& path() const { return dir_.path(); }

 private:
  TempDir dir_;
};

std::string ReadFile(const std::string& path);  // "" when missing
bool FileExists(const std::string& path);

}  // namespace qmx::test
