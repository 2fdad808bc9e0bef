// System error codes: errno and strerror.
#include "platform/error.h"

#include <cerrno>
#include <cstring>

namespace plat {

int lastError() { return errno; }
void setLastError(int code) { errno = code; }

std::string errorText(int code) {
  char buf[256];
  // GNU strerror_r returns a pointer that may or may not be buf.
  const char* text = ::strerror_r(code, buf, sizeof buf);
  if (text == nullptr) return {};
  // glibc answers unknown codes with "Unknown error N": the system has no text for them.
  if (std::strncmp(text, "Unknown error", 13) == 0) return {};
  return text;
}

}  // namespace plat
