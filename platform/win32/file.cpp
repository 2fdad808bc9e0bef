// Files written whole on Windows: CreateFile, FlushFileBuffers, and a temporary
// file moved over the target with write-through, so that the new contents are on
// the disk before the name points at them. Windows keeps no owner or mode bits
// (the ACLs of the replaced file are the folder's defaults).
#include "platform/file.h"

#include <windows.h>

#include <string>

#include "platform/error_codes.h"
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

OutputFile::~OutputFile() {
  if (handle_ != nullptr) ::CloseHandle(static_cast<HANDLE>(handle_));
}

int OutputFile::createNew(const std::string& path) {
  if (handle_ != nullptr) return kErrBusy;
  HANDLE h = ::CreateFileW(win32::widen(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return err();
  handle_ = h;
  return 0;
}

int OutputFile::openExisting(const std::string& path) {
  if (handle_ != nullptr) return kErrBusy;
  HANDLE h = ::CreateFileW(win32::widen(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, TRUNCATE_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return err();
  handle_ = h;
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
    p += done;
    n -= done;
  }
  return 0;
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

int replaceFile(const std::string& path, const std::function<int(OutputFile&)>& write) {
  if (path.empty()) return kErrNoEntry;
  FileStatus old;
  if (const int e = fileStatus(path, old); e != 0) return e;
  if (old.exists && old.directory) return kErrAccess;
  // A device is written as it is, never replaced by a file.
  if (old.exists && !old.regular) {
    OutputFile f;
    int e = f.openExisting(path);
    if (e == 0) e = write(f);
    const int c = f.close();
    return e != 0 ? e : c;
  }
  OutputFile file;
  std::string temp;
  int e = ERROR_FILE_EXISTS;
  for (unsigned attempt = 0; attempt < 16 && (e == ERROR_FILE_EXISTS || e == ERROR_ALREADY_EXISTS); ++attempt) {
    temp = path + ".tmp" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(attempt);
    e = file.createNew(temp);
  }
  if (e != 0) return e;
  auto discard = [&](int code) {
    file.close();
    removeFile(temp);
    return code != 0 ? code : kErrIo;
  };
  if ((e = write(file)) != 0) return discard(e);
  if ((e = file.sync()) != 0) return discard(e);
  if ((e = file.close()) != 0) return discard(e);
  if ((e = renameFile(temp, path)) != 0) {
    removeFile(temp);
    return e;
  }
  (void)folderOf;
  return 0;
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
