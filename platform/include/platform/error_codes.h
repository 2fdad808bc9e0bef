// The system error codes that portable code names. The platform layer returns the
// system's own codes (errno values on POSIX, Windows error codes on Windows), so
// each constant here is the system's code for that condition.
#pragma once

namespace plat {

#ifdef _WIN32
inline constexpr int kErrNoEntry = 2;       // ERROR_FILE_NOT_FOUND
inline constexpr int kErrBadHandle = 6;     // ERROR_INVALID_HANDLE
inline constexpr int kErrNoMemory = 8;      // ERROR_NOT_ENOUGH_MEMORY
inline constexpr int kErrAccess = 5;        // ERROR_ACCESS_DENIED
inline constexpr int kErrPermission = 1314; // ERROR_PRIVILEGE_NOT_HELD
inline constexpr int kErrInvalid = 87;      // ERROR_INVALID_PARAMETER
inline constexpr int kErrLibrary = 126;     // ERROR_MOD_NOT_FOUND
inline constexpr int kErrBusy = 170;        // ERROR_BUSY
inline constexpr int kErrNoReader = 233;    // ERROR_PIPE_NOT_CONNECTED
inline constexpr int kErrIo = 1117;         // ERROR_IO_DEVICE
inline constexpr int kErrNoDevice = 1167;   // ERROR_DEVICE_NOT_CONNECTED
inline constexpr int kErrTimedOut = 1460;   // ERROR_TIMEOUT
#else
inline constexpr int kErrNoEntry = 2;       // ENOENT
inline constexpr int kErrPermission = 1;    // EPERM
inline constexpr int kErrIo = 5;            // EIO
inline constexpr int kErrNoReader = 6;      // ENXIO
inline constexpr int kErrBadHandle = 9;     // EBADF
inline constexpr int kErrNoMemory = 12;     // ENOMEM
inline constexpr int kErrAccess = 13;       // EACCES
inline constexpr int kErrBusy = 16;         // EBUSY
inline constexpr int kErrNoDevice = 19;     // ENODEV
inline constexpr int kErrInvalid = 22;      // EINVAL
inline constexpr int kErrLibrary = 79;      // ELIBACC
inline constexpr int kErrTimedOut = 110;    // ETIMEDOUT
#endif

}  // namespace plat
