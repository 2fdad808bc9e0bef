// The settings store's file on Windows: read whole, saved through replaceFile
// (a temporary file moved over it with write-through), updated under a lock
// file held with LockFileEx.
#include "platform/settings.h"

#include <windows.h>

#include <filesystem>
#include <thread>

#include "platform/error.h"
#include "platform/error_codes.h"
#include "platform/file.h"
#include "platform/open_file.h"
#include "win32_util.h"

namespace plat {

namespace {
constexpr size_t kMaxFileBytes = size_t{16} << 20;
}  // namespace

std::optional<SettingsStore> SettingsStore::load(const std::string& path, std::string* error) {
  SettingsStore store(path);
  auto fail = [&](const std::string& why) -> std::optional<SettingsStore> {
    if (error) *error = path + ": " + why;
    return std::nullopt;
  };
  HANDLE h = ::CreateFileW(win32::widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD e = ::GetLastError();
    if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) return store;  // no file yet: an empty store
    return fail(errorText(static_cast<int>(e)));
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileType(h) != FILE_TYPE_DISK || !::GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    ::CloseHandle(h);
    return fail("not a regular file");
  }
  std::string text;
  char chunk[65536];
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(h, chunk, sizeof chunk, &n, nullptr)) {
      const int e = static_cast<int>(::GetLastError());
      ::CloseHandle(h);
      return fail(errorText(e));
    }
    if (n == 0) break;
    text.append(chunk, n);
    if (text.size() > kMaxFileBytes) {
      ::CloseHandle(h);
      return fail("larger than " + std::to_string(kMaxFileBytes >> 20) + " MiB, not a settings file");
    }
  }
  ::CloseHandle(h);
  return parse(text, path, error);
}

int SettingsStore::save(std::string* error) const {
  const std::optional<std::string> written = saveText(error);
  if (!written) return kErrInvalid;
  std::string target;
  if (int e = resolveOwnLinks(path_, &target)) {
    if (error) *error = path_ + ": " + errorText(e);
    return e;
  }
  FileStatus old;
  if (fileStatus(target, old) == 0 && old.exists && !old.regular) {
    if (error) *error = path_ + ": not a regular file";
    return kErrInvalid;
  }
  std::error_code ec;
  const std::filesystem::path where(win32::widen(target));
  if (where.has_parent_path()) std::filesystem::create_directories(where.parent_path(), ec);
  FileWrite file;
  int e = file.prepare(target, true);
  if (e == 0) e = file.commit(written->data(), written->size());
  if (e != 0 && error) *error = path_ + ": " + errorText(e);
  return e;
}

int SettingsStore::update(const std::string& path, const std::function<int(SettingsStore&, std::string*)>& change,
                          std::string* error, uint32_t waitMs) {
  auto fail = [&](int e, const std::string& why) {
    if (error) *error = why;
    return e;
  };
  std::string target;
  if (int e = resolveOwnLinks(path, &target)) return fail(e, path + ": " + errorText(e));
  {
    std::error_code ec;
    const std::filesystem::path where(win32::widen(target));
    if (where.has_parent_path()) std::filesystem::create_directories(where.parent_path(), ec);
  }
  const std::string lockPath = target + ".lock";
  HANDLE h = ::CreateFileW(win32::widen(lockPath).c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const int e = static_cast<int>(::GetLastError());
    return fail(e, lockPath + ": " + errorText(e));
  }
  const DWORD start = ::GetTickCount();
  DWORD pause = 1;
  for (;;) {
    OVERLAPPED ov{};
    if (::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &ov)) break;
    if (::GetTickCount() - start >= waitMs) {
      ::CloseHandle(h);
      return fail(kErrTimedOut, lockPath + ": held by another process for " + std::to_string(waitMs) + " ms");
    }
    ::Sleep(pause);
    pause = pause < 5 ? pause + 1 : 5;
  }
  const int result = changeUnderLock(path, change, error);
  ::CloseHandle(h);  // lets go of the lock
  return result;
}

}  // namespace plat
