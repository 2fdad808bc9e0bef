// Files written whole on Windows: CreateFile, FlushFileBuffers, and a temporary
// file moved over the target with write-through, so that the new contents are on
// the disk before the name points at them. Devices (COM ports, NUL) and pipes
// are written in place; a reparse point at the path is refused. Windows keeps
// no owner or mode bits (the ACLs of the replaced file are the folder's defaults).
#include "platform/file.h"

#include <windows.h>

#include <string>

#include "platform/error_codes.h"
#include "platform/open_file.h"
#include "win32_util.h"

namespace plat {

namespace {

int err() { return static_cast<int>(::GetLastError()); }

std::string folderOf(const std::string& path) {
  const size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
}

}  // namespace

int fileStatus(const std::string& path, FileStatus& status) {
  status = FileStatus{};
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExW(win32::widen(path).c_str(), GetFileExInfoStandard, &data)) {
    const DWORD e = ::GetLastError();
    if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) return 0;
    return static_cast<int>(e);
  }
  status.exists = true;
  status.directory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  status.regular = !status.directory && (data.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) == 0;
  status.mode = (data.dwFileAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
  return 0;
}

bool isOwnFile(const FileStatus& status) { return status.exists; }

OutputFile::~OutputFile() {
  if (handle_ != nullptr) ::CloseHandle(static_cast<HANDLE>(handle_));
}

int OutputFile::createNew(const std::string& path) {
  if (handle_ != nullptr) return kErrBusy;
  HANDLE h = ::CreateFileW(win32::widen(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return err();
  handle_ = h;
  written_ = 0;
  return 0;
}

int OutputFile::openExisting(const std::string& path) {
  if (handle_ != nullptr) return kErrBusy;
  HANDLE h = ::CreateFileW(win32::widen(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, TRUNCATE_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return err();
  handle_ = h;
  written_ = 0;
  return 0;
}

int OutputFile::write(const void* data, std::size_t n) {
  if (handle_ == nullptr) return kErrBadHandle;
  auto* p = static_cast<const char*>(data);
  while (n > 0) {
    const DWORD piece = static_cast<DWORD>(n > (1u << 30) ? (1u << 30) : n);
    DWORD done = 0;
    if (!::WriteFile(static_cast<HANDLE>(handle_), p, piece, &done, nullptr)) return err();
    if (done == 0) return kErrIo;
    written_ += done;
    p += done;
    n -= done;
  }
  return 0;
}

// Windows has no gathering write for a file opened without buffering rules: one after the other.
int OutputFile::write(const void* first, std::size_t firstSize, const void* second, std::size_t secondSize) {
  if (const int e = write(first, firstSize); e != 0) return e;
  return write(second, secondSize);
}

namespace {

bool isDisk(HANDLE h) { return ::GetFileType(h) == FILE_TYPE_DISK; }

// The target's name in its temporary names ".NAME.<pid>-<count>", cut so that
// they still fit the longest name a folder takes (255 UTF-16 units), never
// inside a surrogate pair.
std::string temporaryStem(const std::string& name) {
  constexpr size_t kNameMax = 255;
  constexpr size_t kAround = 2 + 10 + 1 + 10;  // the dots, the process id, '-', the count
  std::wstring w = win32::widen(name);
  if (w.size() <= kNameMax - kAround) return name;
  w.resize(kNameMax - kAround);
  if (w.back() >= 0xD800 && w.back() <= 0xDBFF) w.pop_back();
  return win32::narrow(w);
}

int setEnd(HANDLE h, std::uint64_t size) {
  LARGE_INTEGER at{};
  at.QuadPart = static_cast<LONGLONG>(size);
  if (!::SetFilePointerEx(h, at, nullptr, FILE_BEGIN) || !::SetEndOfFile(h)) return err();
  at.QuadPart = 0;
  return ::SetFilePointerEx(h, at, nullptr, FILE_BEGIN) ? 0 : err();
}

}  // namespace

// Extending the file makes the file system allocate it (ERROR_DISK_FULL when
// it cannot); a larger file keeps its size until truncate.
int OutputFile::reserve(std::uint64_t size) {
  if (handle_ == nullptr) return kErrBadHandle;
  HANDLE h = static_cast<HANDLE>(handle_);
  if (!isDisk(h)) return 0;
  LARGE_INTEGER now{};
  if (!::GetFileSizeEx(h, &now)) return err();
  if (static_cast<std::uint64_t>(now.QuadPart) >= size) return 0;
  return setEnd(h, size);
}

int OutputFile::truncate(std::uint64_t size) {
  if (handle_ == nullptr) return kErrBadHandle;
  HANDLE h = static_cast<HANDLE>(handle_);
  if (!isDisk(h)) return 0;
  return setEnd(h, size);
}

int OutputFile::setOwner(uint32_t, uint32_t) { return handle_ == nullptr ? kErrBadHandle : 0; }
int OutputFile::setMode(uint32_t) { return handle_ == nullptr ? kErrBadHandle : 0; }

int OutputFile::sync() {
  if (handle_ == nullptr) return kErrBadHandle;
  return ::FlushFileBuffers(static_cast<HANDLE>(handle_)) ? 0 : err();
}

int OutputFile::close() {
  if (handle_ == nullptr) return 0;
  const BOOL ok = ::CloseHandle(static_cast<HANDLE>(handle_));
  handle_ = nullptr;
  return ok ? 0 : err();
}


int renameFile(const std::string& from, const std::string& to) {
  return ::MoveFileExW(win32::widen(from).c_str(), win32::widen(to).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
             ? 0
             : err();
}

int removeFile(const std::string& path) { return ::DeleteFileW(win32::widen(path).c_str()) ? 0 : err(); }

// MoveFileEx's write-through already put the name on the disk.
int syncFolder(const std::string&) { return 0; }

FileWrite::~FileWrite() { discard(); }

void FileWrite::discard() {
  // Closed first: Windows removes no file that is open.
  if (file_.isOpen()) file_.close();
  if (mode_ == WriteMode::Replace && !temporary_.empty()) removeFile(temporary_);
  file_.written_ = 0;
  mode_ = WriteMode::None;
  temporary_.clear();
  anonymous_ = regularInPlace_ = false;
}

int FileWrite::prepareStandardOutput() {
  discard();
  HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  if (out == nullptr || out == INVALID_HANDLE_VALUE) return kErrBadHandle;
  HANDLE own = nullptr;
  if (!::DuplicateHandle(::GetCurrentProcess(), out, ::GetCurrentProcess(), &own, 0, FALSE, DUPLICATE_SAME_ACCESS))
    return err();
  file_.handle_ = own;
  target_ = "-";
  mode_ = WriteMode::StandardOutput;
  return 0;
}

int FileWrite::prepare(const std::string& path, bool regularOnly) {
  discard();
  if (path.empty()) return kErrNoEntry;
  if (const int e = resolveOwnLinks(path, &target_); e != 0) return e;
  const std::wstring wide = win32::widen(target_);
  // Opened as it is to learn what it is: a device or a pipe is written
  // through this handle, a disk file is replaced. The reparse point itself is
  // opened, never what it leads to (one put there since resolveOwnLinks looked).
  // Share mode 0, which Windows requires of a COM port; a file that another
  // program has open fails here and is told apart by its attributes below.
  HANDLE h = ::CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT,
                           nullptr);
  bool exists = true;
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD e = ::GetLastError();
    if (e == ERROR_FILE_NOT_FOUND) {
      exists = false;
    } else if (e == ERROR_PATH_NOT_FOUND) {
      return static_cast<int>(e);
    } else {
      // A folder, a read-only or a locked file: the attributes tell.
      const DWORD a = ::GetFileAttributesW(wide.c_str());
      if (a == INVALID_FILE_ATTRIBUTES) return static_cast<int>(e);
      if (a & FILE_ATTRIBUTE_DIRECTORY) return kErrAccess;
      if (a & FILE_ATTRIBUTE_REPARSE_POINT) return kErrAccess;
    }
  } else {
    BY_HANDLE_FILE_INFORMATION info{};
    const bool disk = isDisk(h);
    if (disk && ::GetFileInformationByHandle(h, &info) &&
        (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      ::CloseHandle(h);
      return kErrAccess;
    }
    if (!disk) {
      if (regularOnly) {
        ::CloseHandle(h);
        return kErrInvalid;
      }
      file_.handle_ = h;
      mode_ = WriteMode::InPlace;
      return 0;
    }
    ::CloseHandle(h);
  }

  old_ = FileStatus{};
  old_.exists = old_.regular = exists;
  // The new file beside the target, so that the move stays on its volume.
  const std::string folder = folderOf(target_);
  const size_t slash = target_.find_last_of("\\/");
  const std::string name = slash == std::string::npos ? target_ : target_.substr(slash + 1);
  const std::string prefix =
      (slash == std::string::npos ? std::string() : folder + "\\") + "." + temporaryStem(name) + ".";
  int e = ERROR_FILE_EXISTS;
  for (unsigned attempt = 0; attempt < 64 && (e == ERROR_FILE_EXISTS || e == ERROR_ALREADY_EXISTS); ++attempt) {
    temporary_ = prefix + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(::GetTickCount() + attempt);
    e = file_.createNew(temporary_);
  }
  if (e != 0) {
    temporary_.clear();
    // A folder that lets us write the file but not create one beside it.
    if (e == ERROR_ACCESS_DENIED && exists) {
      HANDLE in = ::CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
      if (in == INVALID_HANDLE_VALUE) return err();
      file_.handle_ = in;
      regularInPlace_ = true;
      mode_ = WriteMode::InPlace;
      return 0;
    }
    return e;
  }
  mode_ = WriteMode::Replace;
  return 0;
}

int FileWrite::commit(std::uint64_t size, const std::function<int(OutputFile&)>& write) {
  if (mode_ == WriteMode::None || !file_.isOpen()) return kErrBadHandle;
  auto fail = [&](int e) {
    discard();
    return e;
  };
  int e = 0;
  if (mode_ == WriteMode::InPlace && regularInPlace_) {
    // The room first: a disk that cannot give it leaves the old file whole.
    if ((e = file_.reserve(size)) != 0) return fail(e);
    if ((e = file_.truncate(size)) != 0) return fail(e);
  }
  if ((e = write(file_)) != 0) return fail(e);
  if ((mode_ == WriteMode::Replace || regularInPlace_) && file_.written() != size) return fail(kErrIo);
  // A console or a pipe cannot be flushed; what was written has gone to it.
  if ((mode_ == WriteMode::Replace || regularInPlace_) && (e = file_.sync()) != 0) return fail(e);
  if (mode_ != WriteMode::Replace) {
    e = file_.close();
    discard();
    return e;
  }
  if ((e = file_.close()) != 0) return fail(e);
  // Moved over a regular file only: a device or a link put there since is left alone.
  const DWORD a = ::GetFileAttributesW(win32::widen(target_).c_str());
  if (a != INVALID_FILE_ATTRIBUTES && (a & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE)))
    return fail(ERROR_ALREADY_EXISTS);
  if ((e = renameFile(temporary_, target_)) != 0) return fail(e);
  temporary_.clear();
  discard();
  return 0;
}

// The same file as the standard output: its volume and file index, or both consoles.
bool isStandardOutput(const std::string& path) {
  if (path == "-") return true;
  HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  if (out == nullptr || out == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION a{}, b{};
  if (!::GetFileInformationByHandle(out, &a)) return false;
  HANDLE h = ::CreateFileW(win32::widen(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const bool ok = ::GetFileInformationByHandle(h, &b) != 0;
  ::CloseHandle(h);
  return ok && a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

// Windows names no holder of a COM port (the Restart Manager knows files only).
std::vector<FileHolder> processesHolding(const std::string&) { return {}; }

std::string loadedFileOf(const void* address) {
  HMODULE module = nullptr;
  if (!::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCWSTR>(address), &module))
    return {};
  std::wstring name(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(module, name.data(), static_cast<DWORD>(name.size()));
    if (n == 0) return {};
    if (n < name.size()) {
      name.resize(n);
      return win32::narrow(name);
    }
    name.resize(name.size() * 2);
  }
}

}  // namespace plat
