// System error codes on Windows: GetLastError and FormatMessage's texts.
#include "platform/error.h"

#include <windows.h>

namespace plat {

int lastError() { return static_cast<int>(::GetLastError()); }
void setLastError(int code) { ::SetLastError(static_cast<DWORD>(code)); }

std::string errorText(int code) {
  char buf[512] = {};
  const DWORD n = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                   static_cast<DWORD>(code), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), buf,
                                   sizeof buf, nullptr);
  std::string text(buf, n);
  // The system's texts end in a full stop and a line break; callers add their own.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  if (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

}  // namespace plat
