// Files written whole on Windows: CreateFile, FlushFileBuffers, and a temporary
// file beside the target that takes its place with ReplaceFileW (or MoveFileExW
// with write-through for a new name), so that the new contents are on the disk
// before the name points at them. Devices (COM ports, NUL) and pipes are
// written in place; links are followed as open_file.cpp allows. Windows keeps
// no mode bits: the temporary takes the replaced file's DACL instead.
#include "platform/file.h"

#include <windows.h>

#include <aclapi.h>

#include <atomic>
#include <string>

#include "file_security.h"
#include "platform/error_codes.h"
#include "platform/open_file.h"
#include "platform/system.h"
#include "win32_util.h"

namespace plat {

namespace {

int err() { return static_cast<int>(::GetLastError()); }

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

namespace {

std::string nameOf(const std::string& path) {
  const size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The temporary names of a target are ".NAME.<pid>-<n>" beside it: the
// writer's process id, then a number.
std::string temporaryPrefix(const std::string& target) {
  const size_t slash = target.find_last_of("\\/");
  return (slash == std::string::npos ? std::string() : target.substr(0, slash + 1)) + "." + temporaryStem(nameOf(target)) + ".";
}

// The writer's process id when entry is a temporary name of prefix (a name
// alone), else 0.
int temporaryWriter(const std::string& entry, const std::string& prefix) {
  if (entry.size() <= prefix.size() || entry.compare(0, prefix.size(), prefix) != 0) return 0;
  const std::string rest = entry.substr(prefix.size());
  const size_t dash = rest.find('-');
  if (dash == 0 || dash == std::string::npos || dash > 10 || dash + 1 == rest.size() ||
      rest.find_first_not_of("0123456789-") != std::string::npos || rest.find('-', dash + 1) != std::string::npos)
    return 0;
  const unsigned long long pid = std::stoull(rest.substr(0, dash));
  return pid == 0 || pid > 0x7FFFFFFF ? 0 : static_cast<int>(pid);
}

bool isNameSurrogate(HANDLE h) {
  FILE_ATTRIBUTE_TAG_INFO tag{};
  return ::GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag) &&
         (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && IsReparseTagNameSurrogate(tag.ReparseTag);
}

// Whether the reparse point at path is a link (a name surrogate), from its
// folder's entry: for a file that cannot be opened.
bool leadsElsewhere(const std::wstring& path) {
  WIN32_FIND_DATAW found{};
  HANDLE find = ::FindFirstFileW(path.c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return false;
  ::FindClose(find);
  return (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && IsReparseTagNameSurrogate(found.dwReserved0);
}

// Removes the temporaries of target that killed writers left: names of the
// pattern, this user's regular files, whose writer no longer runs and which
// nobody has open. A writer holds its temporary open without sharing it for
// deletion, and its process id in the name covers the moment between the
// close and the replace. The file is deleted through the handle it was looked
// at with, so nothing that took the name meanwhile goes.
void removeStaleTemporaries(const std::string& target) {
  const std::string prefix = temporaryPrefix(target);
  const std::string folder = prefix.substr(0, prefix.size() - nameOf(prefix).size());
  const std::string namePrefix = nameOf(prefix);
  WIN32_FIND_DATAW found{};
  HANDLE find = ::FindFirstFileW(win32::widen(prefix + "*").c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    const std::string entry = win32::narrow(found.cFileName);
    const int writer = temporaryWriter(entry, namePrefix);
    if (writer == 0 || (found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0 ||
        processRunning(writer))
      continue;
    HANDLE h = ::CreateFileW(win32::widen(folder + entry).c_str(), DELETE | READ_CONTROL | FILE_READ_ATTRIBUTES, 0,
                             nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) continue;  // its writer still has it open, or it is not ours to remove
    BY_HANDLE_FILE_INFORMATION info{};
    win32::SidBytes owner;
    if (isDisk(h) && ::GetFileInformationByHandle(h, &info) &&
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0 &&
        win32::ownerOf(h, owner) && win32::isOwnSid(owner.data())) {
      FILE_DISPOSITION_INFO gone{};
      gone.DeleteFile = TRUE;
      ::SetFileInformationByHandle(h, FileDispositionInfo, &gone, sizeof gone);
    }
    ::CloseHandle(h);
  } while (::FindNextFileW(find, &found));
  ::FindClose(find);
}

// A new temporary name of target (nothing there yet, as far as a name can tell).
std::string newTemporary(const std::string& target) {
  static std::atomic<unsigned> counter{0};
  return temporaryPrefix(target) + std::to_string(::GetCurrentProcessId()) + "-" +
         std::to_string(::GetTickCount() + counter.fetch_add(1));
}

// Gives the file h the permissions (DACL) of the file at path before its first
// byte, as the replaced file's mode goes to the new one on POSIX; ReplaceFileW
// keeps the replaced file's list as well, but only once the contents are complete.
int copyPermissions(const std::string& path, HANDLE h) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (::GetNamedSecurityInfoW(win32::widen(path).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, &dacl, nullptr, &sd) != ERROR_SUCCESS)
    return 0;  // not ours to read: the folder's defaults, and ReplaceFileW's copy at the end
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ::GetSecurityDescriptorControl(sd, &control, &revision);
  const SECURITY_INFORMATION what = DACL_SECURITY_INFORMATION | ((control & SE_DACL_PROTECTED)
                                                                    ? PROTECTED_DACL_SECURITY_INFORMATION
                                                                    : UNPROTECTED_DACL_SECURITY_INFORMATION);
  const DWORD e = ::SetSecurityInfo(h, SE_FILE_OBJECT, what, nullptr, nullptr, dacl, nullptr);
  ::LocalFree(sd);
  return static_cast<int>(e);
}

// Moves the complete temporary over the target. An existing target is
// replaced with ReplaceFileW, which keeps its permissions and attributes; the
// old file goes to a backup name first, so that none of ReplaceFileW's
// half-done failures loses it. A missing name takes the file with MoveFileExW
// and write-through, and a file that came there meanwhile is replaced in turn.
int moveIntoPlace(const std::string& temporary, const std::string& target) {
  const std::wstring from = win32::widen(temporary), to = win32::widen(target);
  for (int round = 0; round < 3; ++round) {
    const DWORD a = ::GetFileAttributesW(to.c_str());
    if (a == INVALID_FILE_ATTRIBUTES) {
      if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) return 0;
      const DWORD e = ::GetLastError();
      if (e != ERROR_ALREADY_EXISTS && e != ERROR_FILE_EXISTS) return static_cast<int>(e);
      continue;
    }
    // A device or a link put there since is left alone.
    if (a & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE))
      return ERROR_ALREADY_EXISTS;
    const std::string backup = newTemporary(target);
    const std::wstring old = win32::widen(backup);
    if (::ReplaceFileW(to.c_str(), from.c_str(), old.c_str(), REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)) {
      ::DeleteFileW(old.c_str());
      return 0;
    }
    const DWORD e = ::GetLastError();
    switch (e) {
      case ERROR_FILE_NOT_FOUND:
        // The target went meanwhile: the new file takes the free name.
        if (::GetFileAttributesW(from.c_str()) == INVALID_FILE_ATTRIBUTES) return static_cast<int>(e);
        continue;
      case ERROR_UNABLE_TO_MOVE_REPLACEMENT_2:
        // The old file is at the backup name, the new one at its own: the old
        // one goes back; should that fail, the new one takes the name.
        if (::MoveFileExW(old.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) return static_cast<int>(e);
        if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) {
          ::DeleteFileW(old.c_str());
          return 0;
        }
        return static_cast<int>(e);
      default:
        // ERROR_UNABLE_TO_MOVE_REPLACEMENT and ERROR_UNABLE_TO_REMOVE_REPLACED
        // with a backup name leave both files under their own names.
        return static_cast<int>(e);
    }
  }
  return ERROR_ALREADY_EXISTS;
}

}  // namespace

FileWrite::~FileWrite() { discard(); }

void FileWrite::discard() {
  // Closed first: Windows removes no file that is open.
  if (file_.isOpen()) file_.close();
  if (mode_ == WriteMode::Replace && !temporary_.empty()) removeFile(temporary_);
  if (portClaim_ != nullptr) ::CloseHandle(static_cast<HANDLE>(portClaim_));
  portClaim_ = nullptr;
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
  for (int round = 0; round < 8; ++round) {
    if (portClaim_ != nullptr) ::CloseHandle(static_cast<HANDLE>(portClaim_));
    portClaim_ = nullptr;
    if (const int e = resolveOwnLinks(path, &target_); e != 0) return e;
    const std::wstring wide = win32::widen(target_);
    // A COM port is claimed as the serial port's open claims it, so that the
    // SDK and this write do not share the line (Wine does not refuse the
    // second open that Windows refuses).
    if (const std::string port = win32::comPortOf(target_); !port.empty()) {
      if (regularOnly) return kErrInvalid;
      int claimError = 0;
      HANDLE claim = claimPort(port, claimError);
      if (claim == nullptr) return claimError;
      portClaim_ = claim;
    }
    // Opened as it is to learn what it is: a device or a pipe is written
    // through this handle, a disk file is replaced. The reparse point itself
    // is opened, never what it leads to: a link put there since resolveOwnLinks
    // looked is looked at again. Share mode 0, which Windows requires of a COM
    // port; a file that another program has open fails here and is told apart
    // by its attributes below.
    HANDLE h = ::CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT,
                             nullptr);
    bool exists = true;
    if (h == INVALID_HANDLE_VALUE) {
      const DWORD e = ::GetLastError();
      if (e == ERROR_FILE_NOT_FOUND && portClaim_ == nullptr) {
        exists = false;
      } else if (e == ERROR_PATH_NOT_FOUND || portClaim_ != nullptr) {
        discard();
        return static_cast<int>(e);
      } else {
        // A folder, a read-only or a locked file: the attributes tell.
        const DWORD a = ::GetFileAttributesW(wide.c_str());
        if (a == INVALID_FILE_ATTRIBUTES) return static_cast<int>(e);
        if (a & FILE_ATTRIBUTE_DIRECTORY) return kErrAccess;
        if ((a & FILE_ATTRIBUTE_REPARSE_POINT) && leadsElsewhere(wide)) continue;
      }
    } else {
      const bool disk = isDisk(h);
      if (disk && isNameSurrogate(h)) {
        ::CloseHandle(h);
        continue;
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
    removeStaleTemporaries(target_);
    // The new file beside the target, so that the move stays on its volume;
    // not shared for deletion while it is written, which tells the next
    // writer's clean-up that this one lives. WRITE_DAC to give it the old
    // file's permissions; in a folder whose inherited list keeps that from
    // the owner it is made without, and ReplaceFileW copies the list at the end.
    DWORD e = ERROR_FILE_EXISTS, access = GENERIC_WRITE | WRITE_DAC;
    HANDLE t = INVALID_HANDLE_VALUE;
    for (unsigned attempt = 0; attempt < 64 && (e == ERROR_FILE_EXISTS || e == ERROR_ALREADY_EXISTS ||
                                                (e == ERROR_ACCESS_DENIED && access != GENERIC_WRITE));
         ++attempt) {
      if (e == ERROR_ACCESS_DENIED) access = GENERIC_WRITE;
      temporary_ = newTemporary(target_);
      t = ::CreateFileW(win32::widen(temporary_).c_str(), access, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                        nullptr);
      e = t == INVALID_HANDLE_VALUE ? ::GetLastError() : 0;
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
      return static_cast<int>(e);
    }
    file_.handle_ = t;
    file_.written_ = 0;
    mode_ = WriteMode::Replace;
    if (exists && (access & WRITE_DAC) != 0) {
      if (const int denied = copyPermissions(target_, t); denied != 0) {
        discard();
        return denied;
      }
    }
    return 0;
  }
  return kErrAccess;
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
  // The temporary is on the disk before any name points at it.
  if ((mode_ == WriteMode::Replace || regularInPlace_) && (e = file_.sync()) != 0) return fail(e);
  if (mode_ != WriteMode::Replace) {
    e = file_.close();
    discard();
    return e;
  }
  if ((e = file_.close()) != 0) return fail(e);
  if ((e = moveIntoPlace(temporary_, target_)) != 0) return fail(e);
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
