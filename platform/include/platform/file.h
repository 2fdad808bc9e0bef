// Files written whole: the one service through which the programs write their
// files (FileWrite), and the pieces it is made of: creating, writing and
// flushing a file, its status, renaming it over another. A file is replaced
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
// Whether what status describes belongs to this process's (effective) user.
// Windows keeps no such owner here: true there for anything that exists.
bool isOwnFile(const FileStatus& status);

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
  // Writes the two pieces one after the other, in one call where the system has one.
  int write(const void* first, std::size_t firstSize, const void* second, std::size_t secondSize);
  // The bytes written through this object since it was opened.
  std::uint64_t written() const { return written_; }
  // Gives the file to uid and gid, then sets its permission bits (owner
  // first: a change of owner clears the set-id bits). EPERM when the process
  // may not give it away.
  int setOwner(uint32_t uid, uint32_t gid);
  int setMode(uint32_t mode);
  // Flushes the file's data and size to the disk (fsync).
  int sync();
  // Has the file system set aside size bytes from the start of a regular file,
  // so that writing them cannot run out of room (ENOSPC, EFBIG when it
  // cannot); the contents stay. 0 without doing anything for a device or FIFO.
  int reserve(std::uint64_t size);
  // Cuts or extends a regular file to size bytes; 0 for a device or FIFO.
  int truncate(std::uint64_t size);
  // Closes the file; the code of a failed close (a write the system could not
  // complete shows there on some file systems).
  int close();
#ifdef _WIN32
  bool isOpen() const { return handle_ != nullptr; }

 private:
  friend class FileWrite;
  void* handle_ = nullptr;
#else
  bool isOpen() const { return fd_ >= 0; }

 private:
  friend class FileWrite;
  int fd_ = -1;
#endif
  std::uint64_t written_ = 0;
};

// Renames from to to, replacing what to names (atomically on one file system).
int renameFile(const std::string& from, const std::string& to);
int removeFile(const std::string& path);
// Flushes a folder's entries to the disk, so that a rename in it survives a power cut.
int syncFolder(const std::string& path);

// Every file the programs write whole goes through FileWrite (or replaceFile
// on top of it), so that what a path names decides how it is written:
// - a regular file, or a name that holds nothing, is replaced: the contents go
//   to a new file in the same folder (invisible until complete where the file
//   system can, else under the name ".NAME.XXXXXX"), which takes the replaced
//   file's permission bits (and its owner where the process may give it
//   away), is flushed to the disk and renamed over the target; so a failure,
//   a Ctrl-C or a power cut leaves the earlier file as it was. A temporary
//   name left by a process that was killed is removed by the next write to
//   the same target;
// - a device or a FIFO is written in place, never replaced by a file (a FIFO
//   without a reader fails at once with ENXIO); so is an existing regular file
//   in a folder that refuses new files (EACCES, EPERM), and a descriptor's
//   link such as /dev/stdout;
// - a folder is refused (EISDIR), and so is anything else.
// A link at the path (and each link of a chain) is followed only when it
// belongs to this process's user or to the administrator; another user's
// link fails with EACCES, so that a link planted in a shared folder cannot
// make the process write a file it did not mean (foreignLinkOn names it).
// An in-place write of a regular file first reserves the space of the new
// contents; when the disk cannot give it the old file stays whole and the
// error (ENOSPC, EFBIG) is returned. Every call returns 0 or the system error
// code.
enum class WriteMode { None, Replace, InPlace, StandardOutput };

class FileWrite {
 public:
  FileWrite() = default;
  ~FileWrite();  // discards what was not committed
  FileWrite(const FileWrite&) = delete;
  FileWrite& operator=(const FileWrite&) = delete;

  // Looks at what path names and gets ready to write it: the new file is
  // made, or the device opened, now, so that a path that cannot be written
  // fails before the work that makes the contents. regularOnly refuses
  // anything but a regular file or a missing name (EINVAL) instead of
  // writing it in place.
  int prepare(const std::string& path, bool regularOnly = false);
  // The process's standard output, written as it is (a pipe, a terminal, a
  // file the shell opened).
  int prepareStandardOutput();
  // Writes the contents, size bytes, through write (which returns 0 or an
  // error code), and completes the file as prepared. A write that puts out
  // other than size bytes fails with EIO and, where the file is replaced,
  // leaves the earlier one.
  int commit(std::uint64_t size, const std::function<int(OutputFile&)>& write);
  int commit(const void* data, std::size_t size);
  // Gives up: a new file is removed, a device or file opened in place is
  // closed untouched.
  void discard();

  WriteMode mode() const { return mode_; }
  // The file written: path with its links followed.
  const std::string& target() const { return target_; }

 private:
  OutputFile file_;
  WriteMode mode_ = WriteMode::None;
  std::string target_, temporary_;
  bool anonymous_ = false;  // the new file has no name until it is complete
  bool regularInPlace_ = false;
  FileStatus old_;
#ifdef _WIN32
  void* portClaim_ = nullptr;  // a COM port's claim, held while it is written
#endif
};

// prepare and commit in one.
int replaceFile(const std::string& path, std::uint64_t size, const std::function<int(OutputFile&)>& write);
int replaceFile(const std::string& path, const void* data, std::size_t size);

// The first link on the way from path to the file it names that belongs to
// another user (the link in *link, its owner in *owner as the system names
// it: "uid 1001" here, "DOMAIN\user" on Windows); false when there is none.
// For the message of a write that failed with EACCES.
bool foreignLinkOn(const std::string& path, std::string* link, std::string* owner);

// Whether path names the file, device or pipe that is this process's standard
// output ("-" does too).
bool isStandardOutput(const std::string& path);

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
