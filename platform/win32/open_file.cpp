// Opening files without following other users' links, on Windows: a symbolic
// link or a junction (a name-surrogate reparse point) is followed only when
// this process's user or the administrator owns it, as on POSIX; another
// user's link fails with ERROR_ACCESS_DENIED, so that a link planted in a
// shared folder cannot redirect what this process writes.
#include "platform/open_file.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <winioctl.h>

#include <cstring>
#include <vector>

#include "file_security.h"
#include "platform/error_codes.h"
#include "platform/file.h"
#include "win32_util.h"

namespace plat {

namespace win32 {

std::wstring fullPath(const std::wstring& path) {
  std::wstring full(MAX_PATH, L'\0');
  for (int round = 0; round < 3; ++round) {
    const DWORD n = ::GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (n == 0) return {};
    if (n < full.size()) {
      full.resize(n);
      return full;
    }
    full.resize(n + 1);
  }
  return {};
}

std::string comPortOf(const std::string& path) {
  if (path.empty()) return {};
  const std::wstring full = fullPath(widen(path));
  if (full.size() < 8 || full.compare(0, 4, L"\\\\.\\") != 0) return {};
  std::string name = narrow(full.substr(4));
  if (!name.empty() && name.back() == ':') name.pop_back();
  if (name.size() < 4 || name.size() > 6 || (name[0] | 0x20) != 'c' || (name[1] | 0x20) != 'o' ||
      (name[2] | 0x20) != 'm' || name.find_first_not_of("0123456789", 3) != std::string::npos)
    return {};
  for (char& c : name)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return name;
}

// The folder of path with its closing separator; empty for a name alone.
static std::string folderOf(const std::string& path) {
  const size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The path a link's text leads to: a relative one beside the link, "\??\C:\x"
// as C:\x, "\??\UNC\server\share" as \\server\share, any other object of that
// namespace (a volume by its GUID) as \\?\ and the rest.
std::string linkDestination(const std::string& link, std::wstring text, bool relative) {
  if (text.compare(0, 8, L"\\??\\UNC\\") == 0) {
    text = L"\\\\" + text.substr(8);
  } else if (text.compare(0, 4, L"\\??\\") == 0) {
    const bool drive = text.size() >= 6 && text[5] == L':' && ((text[4] | 0x20) >= L'a' && (text[4] | 0x20) <= L'z');
    text = drive ? text.substr(4) : L"\\\\?\\" + text.substr(4);
  }
  const std::string to = win32::narrow(text);
  return relative ? folderOf(link) + to : to;
}

}  // namespace win32

namespace {

constexpr int kMaxLinks = 40;  // as POSIX's chains

// What FSCTL_GET_REPARSE_POINT gives (REPARSE_DATA_BUFFER, a kernel header's
// record): tag, length, then the names' offsets and lengths in bytes.
constexpr size_t kReparseHeader = 8;

// A device of the \\.\ namespace (a COM port, NUL) is no link and is not
// opened here: an open reaches its driver.
bool isDeviceName(const std::wstring& path) {
  const std::wstring full = win32::fullPath(path);
  return full.compare(0, 4, L"\\\\.\\") == 0;
}

// Reads the link that h is open on; false when it is no link this process can read.
bool readLink(HANDLE h, const std::string& path, std::string& to) {
  std::vector<unsigned char> buf(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
  DWORD got = 0;
  if (!::DeviceIoControl(h, FSCTL_GET_REPARSE_POINT, nullptr, 0, buf.data(), static_cast<DWORD>(buf.size()), &got,
                         nullptr) ||
      got < kReparseHeader + 8)
    return false;
  ULONG tag = 0;
  USHORT field[4] = {};
  std::memcpy(&tag, buf.data(), sizeof tag);
  std::memcpy(field, buf.data() + kReparseHeader, sizeof field);
  size_t names = kReparseHeader + 8;
  ULONG flags = 0;
  if (tag == IO_REPARSE_TAG_SYMLINK) {
    if (got < names + 4) return false;
    std::memcpy(&flags, buf.data() + names, sizeof flags);
    names += 4;
  } else if (tag != IO_REPARSE_TAG_MOUNT_POINT) {
    return false;
  }
  // The print name where there is one, else the substitute name.
  const bool print = field[3] != 0;
  const size_t offset = names + (print ? field[2] : field[0]), length = print ? field[3] : field[1];
  if (length == 0 || offset + length > got) return false;
  std::wstring text(length / 2, L'\0');
  std::memcpy(text.data(), buf.data() + offset, length / 2 * 2);
  to = win32::linkDestination(path, text, (flags & SYMLINK_FLAG_RELATIVE) != 0);
  return true;
}

enum class Found { NotLink, Link, Untrusted };

// Looks at what path names, links not followed: no link (or nothing there),
// a link of a trusted owner (its destination in to), or another user's
// (its owner in owner). A link whose owner cannot be read is not trusted.
Found inspect(const std::string& path, std::string& to, win32::SidBytes& owner, int& error) {
  error = 0;
  const std::wstring wide = win32::widen(path);
  if (wide.empty() || isDeviceName(wide)) return Found::NotLink;
  const DWORD a = ::GetFileAttributesW(wide.c_str());
  if (a == INVALID_FILE_ATTRIBUTES || (a & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return Found::NotLink;
  HANDLE h = ::CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES | READ_CONTROL,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    error = kErrAccess;
    return Found::Untrusted;
  }
  FILE_ATTRIBUTE_TAG_INFO tag{};
  Found found = Found::NotLink;
  if (!::GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag)) {
    error = static_cast<int>(::GetLastError());
    found = Found::Untrusted;
  } else if ((tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 || !IsReparseTagNameSurrogate(tag.ReparseTag)) {
    // A file that is a reparse point without leading elsewhere (a cloud
    // placeholder, a deduplicated file) is the file itself.
    found = Found::NotLink;
  } else if (!win32::ownerOf(h, owner) || !win32::isTrustedLinkOwner(owner.data())) {
    error = kErrAccess;
    found = Found::Untrusted;
  } else if (!readLink(h, path, to)) {
    // A link of a kind that names no path here (an app execution alias).
    error = kErrAccess;
    found = Found::Untrusted;
  } else {
    found = Found::Link;
  }
  ::CloseHandle(h);
  return found;
}

}  // namespace

int resolveOwnLinks(const std::string& path, std::string* target, bool* descriptor) {
  if (descriptor) *descriptor = false;
  std::string current = path;
  for (int hops = 0; hops <= kMaxLinks; ++hops) {
    std::string to;
    win32::SidBytes owner;
    int error = 0;
    switch (inspect(current, to, owner, error)) {
      case Found::NotLink:
        if (target) *target = current;
        return 0;
      case Found::Untrusted:
        return error;
      case Found::Link:
        current = to;
        break;
    }
  }
  return ERROR_CANT_RESOLVE_FILENAME;
}

bool foreignLinkOn(const std::string& path, std::string* link, std::string* owner) {
  std::string current = path;
  for (int hops = 0; hops <= kMaxLinks; ++hops) {
    std::string to;
    win32::SidBytes sid;
    int error = 0;
    const Found found = inspect(current, to, sid, error);
    if (found == Found::Untrusted && !sid.empty()) {
      if (link) *link = current;
      if (owner) *owner = win32::accountName(sid.data());
      return true;
    }
    if (found != Found::Link) return false;
    current = to;
  }
  return false;
}

// The file is opened as it is, its own reparse point included, after the
// links were followed: one put there since is refused, not followed.
std::FILE* openForAppend(const std::string& path, int* error) {
  auto fail = [&](int e) -> std::FILE* {
    if (error) *error = e;
    return nullptr;
  };
  if (path.empty()) return fail(kErrNoEntry);
  std::string target;
  if (const int e = resolveOwnLinks(path, &target); e != 0) return fail(e);
  HANDLE h = ::CreateFileW(win32::widen(target).c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail(static_cast<int>(::GetLastError()));
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (::GetFileType(h) != FILE_TYPE_DISK ||
      (::GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag) &&
       (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && IsReparseTagNameSurrogate(tag.ReparseTag))) {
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

}  // namespace plat
