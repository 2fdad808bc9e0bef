// System error codes: errno values and their texts.
#pragma once
#include <string>

namespace plat {

// The calling thread's last system error code (errno).
int lastError();
void setLastError(int code);

// strerror text of a code, "" when the system has none.
std::string errorText(int code);

}  // namespace plat
