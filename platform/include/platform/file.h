// Files written whole: creating, writing and flushing a file to the disk, its
// status, and renaming it over another, so that a program can replace a file
// without a moment in which a crash or a power cut leaves it empty or half
// written. Every call returns 0 or the system error code (an errno value).
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace plat {

struct FileStatus {
  bool exists = false;
  bool regular = false;    // a plain file
  bool directory = false;
  uint32_t mode = 0;       // permission bits, set-id and sticky bits included (07777)
  uint32_t uid = 0, gid = 0;
};

// The status of what path names, links followed. A path that names nothing
// gives exists false and 0; other failures (a folder on the way that cannot be
// searched) their code.
int fileStatus(const std::string& path, FileStatus& status);

// A file open for writing; closed, without reporting, when the object goes.
class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Creates path as a new file (permissions 0666 less the umask); EEXIST when
  // anything is there already, a link included.
  int createNew(const std::string& path);
  // Opens what path names for writing and empties it; never creates. Does not
  // wait for a reader of a FIFO (ENXIO instead).
  int openExisting(const std::string& path);

  // Writes all n bytes, going on after interrupted and short writes.
  int write(const void* data, std::size_t n);
  // Gives the file to uid and gid, then sets its permission bits (owner
  // first: a change of owner clears the set-id bits). EPERM when the process
  // may not give it away.
  int setOwner(uint32_t uid, uint32_t gid);
  int setMode(uint32_t mode);
  // Flushes the file's data and size to the disk (fsync).
  int sync();
  // Closes the file; the code of a failed close (a write the system could not
  // complete shows there on some file systems).
  int close();
#ifdef _WIN32
  bool isOpen() const { return handle_ != nullptr; }

 private:
  void* handle_ = nullptr;
#else
  bool isOpen() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
#endif
};

// Renames from to to, replacing what to names (atomically on one file system).
int renameFile(const std::string& from, const std::string& to);
int removeFile(const std::string& path);
// Flushes a folder's entries to the disk, so that a rename in it survives a power cut.
int syncFolder(const std::string& path);

// Replaces the file at path with what write puts into an OutputFile (write
// returns 0 or an error code). The contents go to a new file beside the
// target, which takes the replaced file's permission bits (and its owner
// where the process may give it away), is flushed to the disk and renamed
// over the target; so a failure or a power cut leaves the earlier file as it
// was. A link at path is followed: the file it names is replaced and the link
// stays. Written in place instead, as a plain save would: an existing file in
// a folder that refuses new files (EACCES, EPERM), and a device or FIFO (one
// without a reader fails with ENXIO). Returns 0 or the code of the failing call.
int replaceFile(const std::string& path, const std::function<int(OutputFile&)>& write);

// A process that has a file open.
struct FileHolder {
  int pid = 0;
  std::string program;  // its name as the system keeps it (up to 15 characters here)
};
// The other processes that have path (a device, for instance) open, as far as
// the system lets this process see them; none when it cannot tell.
std::vector<FileHolder> processesHolding(const std::string& path);

// The file of the program or library that holds the code or data at address
// (the running program itself for one of its own functions); "" when unknown.
std::string loadedFileOf(const void* address);

}  // namespace plat
