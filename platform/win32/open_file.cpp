// Opening files for appending on Windows: a reparse point (a symbolic link or a
// junction) at the path is refused, as another user's link is on POSIX, so that
// a link planted in a shared folder cannot redirect what this process appends.
#include "platform/open_file.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "platform/error_codes.h"
#include "platform/file.h"
#include "win32_util.h"

namespace plat {

namespace {

bool isReparsePoint(const std::string& path) {
  const DWORD a = ::GetFileAttributesW(win32::widen(path).c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

}  // namespace

std::FILE* openForAppend(const std::string& path, int* error) {
  auto fail = [&](int e) -> std::FILE* {
    if (error) *error = e;
    return nullptr;
  };
  if (path.empty()) return fail(kErrNoEntry);
  if (isReparsePoint(path)) return fail(kErrAccess);
  HANDLE h = ::CreateFileW(win32::widen(path).c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail(static_cast<int>(::GetLastError()));
  if (::GetFileType(h) != FILE_TYPE_DISK) {
    ::CloseHandle(h);
    return fail(kErrAccess);
  }
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_APPEND | _O_BINARY);
  if (fd < 0) {
    ::CloseHandle(h);
    return fail(kErrIo);
  }
  std::FILE* f = ::_fdopen(fd, "ab");
  if (f == nullptr) {
    ::_close(fd);
    return fail(kErrIo);
  }
  if (error) *error = 0;
  return f;
}

int resolveOwnLinks(const std::string& path, std::string* target, bool* descriptor) {
  if (descriptor) *descriptor = false;
  if (isReparsePoint(path)) return kErrAccess;
  if (target) *target = path;
  return 0;
}

// Every reparse point is refused on Windows, whoever made it: there is no
// other user's link to name.
bool foreignLinkOn(const std::string&, std::string*, std::uint32_t*) { return false; }

}  // namespace plat
