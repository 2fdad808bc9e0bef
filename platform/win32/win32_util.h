// Helpers of the Windows backend: UTF-8 and UTF-16 names, device paths, the
// claim on a COM port.
#pragma once
#include <windows.h>

#include <string>

namespace plat::win32 {

inline std::wstring widen(const std::string& s) {
  if (s.empty()) return {};
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

inline std::string narrow(const std::wstring& w) {
  if (w.empty()) return {};
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

// The full form of path as the system resolves it (GetFullPathNameW): a DOS
// device name such as "COM7", "com7:" or "C:\x\COM7" becomes "\\.\COM7".
// Empty when the system cannot say.
std::wstring fullPath(const std::wstring& path);

// "COM7" when path names a COM port in any of its forms, else empty.
std::string comPortOf(const std::string& path);

// The path that the text of the link at link leads to (a symbolic link's or
// a junction's name, in the kernel's form or not); relative for a link that
// names its target from its own folder.
std::string linkDestination(const std::string& link, std::wstring text, bool relative);

}  // namespace plat::win32

namespace plat {

// Windows refuses a second open of a COM port; Wine does not. A machine-wide
// mutex per port ("COM7"), held while the port is open, refuses it everywhere
// alike: null with error ERROR_ACCESS_DENIED when another handle holds it.
HANDLE claimPort(const std::string& name, int& error);

}  // namespace plat
