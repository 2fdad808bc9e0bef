// CDebugPrint: log runs in a shared file and on the debugger output.
#include "support/debug_print.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <memory>

#include "platform/error.h"
#include "platform/open_file.h"
#include "platform/sync.h"
#include "platform/system.h"
#include "platform/error_codes.h"

namespace {

constexpr char kFileLockName[] = "DbgPrtMutex";
constexpr char kScreenMarkerName[] = "DebugPrintFirstMutex";
constexpr char kDefaultFileName[] = "QLNDebug.log";
constexpr char kDefaultBanner[] = "QLN Verad Urav";
constexpr char kStars[] =
    "*******************************************************************************";
static_assert(sizeof(kStars) == 80, "79 asterisks");
constexpr uint32_t kMutexNameTail = 16;

// The error of a failed call; never 0, so a failure always shows.
uint32_t SystemError() {
  int e = plat::lastError();
  return e != 0 ? static_cast<uint32_t>(e) : static_cast<uint32_t>(plat::kErrIo);
}

// The result is always terminated: "abcdef" into 4 bytes gives "abc". size must not be 0, as size
// - 1 would wrap.
void CopyCut(char* dst, size_t size, const char* src) {
  size_t n = std::strlen(src);
  if (n >= size) n = size - 1;
  std::memcpy(dst, src, n);
  dst[n] = '\0';
}

}  // namespace

// Opens nothing: the file and the mutexes wait for the first print that needs them.
CDebugPrint::CDebugPrint()
    : m_bWriteToFile(0),
      m_bWriteToScreen(0),
      m_bFileNameSet(0),
      m_bLockHeld(0),
      m_szText{},
      m_szLockName{},
      m_szBanner{},
      m_dwLastError(0),
      m_szFileName{},
      m_hFileLock(nullptr),
      m_hScreenMarker(nullptr),
      m_hFile(nullptr) {
  CopyCut(m_szBanner, sizeof(m_szBanner), kDefaultBanner);
}

// m_bWriteToFile is cleared last because the closing line goes through OpenDebugFile, which
// returns at once when the flag is 0. The separator calls delete their mutexes and set them to
// null, so the deletes here then do nothing.
CDebugPrint::~CDebugPrint() {
  CloseDebugFile();
  AddDebugFileClosingSeparator();
  AddDebugScreenClosingSeparator();
  delete m_hFileLock;
  m_hFileLock = nullptr;
  delete m_hScreenMarker;
  m_hScreenMarker = nullptr;
  m_bWriteToFile = 0;
  m_szLockName[0] = '\0';
}

void CDebugPrint::SetWriteToLogFile(int on) {
  m_bWriteToFile = on;
  if (on && !m_bFileNameSet) CopyCut(m_szFileName, sizeof(m_szFileName), kDefaultFileName);
}

int CDebugPrint::SetDebugFileName(const char* path) {
  if (path == nullptr || path[0] == '\0') {
    m_dwLastError = kErrorInvalidParameter;
    return 0;
  }
  if (std::strlen(path) > kBufferSize - 1) {
    m_dwLastError = kErrorBadPathName;
    return 0;
  }
  // The closing line belongs to the old file, so it is written before m_szFileName changes. This
  // also lets go of the mutex; the next print to the file opens it again and can start a new run
  // there.
  if (m_hFileLock != nullptr && std::strcmp(path, m_szFileName) != 0) {
    AddDebugFileClosingSeparator();
    CloseDebugFile();
  }
  CopyCut(m_szFileName, sizeof(m_szFileName), path);
  m_bFileNameSet = 1;
  return 1;
}

void CDebugPrint::SetDebugBanner(const char* text) {
  if (text == nullptr || text[0] == '\0') {
    m_szBanner[0] = '\0';
    return;
  }
  CopyCut(m_szBanner, sizeof(m_szBanner), text);
}

void CDebugPrint::DebugToScreen(int on) { m_bWriteToScreen = on; }

// With both outputs off nothing is checked, not even a null format. With both on, the screen's
// result is returned, and a file failure shows in m_dwLastError unless the screen fails as well.
int CDebugPrint::DebugPrintf(const char* format, ...) {
  m_dwLastError = 0;
  if (!m_bWriteToFile && !m_bWriteToScreen) return 1;
  if (format == nullptr) {
    m_dwLastError = kErrorInvalidParameter;
    return 0;
  }
  int result = m_bWriteToFile ? 0 : 1;

  if (m_bWriteToFile) {
    // Opening comes before formatting because it may write the banner, which is built in the same
    // m_szText and would overwrite the message.
    result = OpenDebugFile();
    if (result) {
      va_list args;
      va_start(args, format);
      // vsnprintf cuts a longer message to the buffer less its terminator.
      std::vsnprintf(m_szText, sizeof(m_szText), format, args);
      va_end(args);
      // Flushing here brings a failed write to light; CloseDebugFile does not look at the result
      // of fclose.
      if (!WriteText() || std::fwrite("\r\n", 1, 2, m_hFile) != 2 || std::fflush(m_hFile) != 0) {
        m_dwLastError = SystemError();
        result = 0;
      }
    }
    CloseDebugFile();
  }

  if (m_bWriteToScreen) {
    result = OpenDebugScreen();
    if (result) {
      va_list args;
      // The arguments are walked afresh, as a va_list is used up by one vsnprintf, and m_szText
      // may hold the screen banner by now.
      va_start(args, format);
      std::vsnprintf(m_szText, sizeof(m_szText), format, args);
      va_end(args);
      plat::debugOutput(m_szText);
    }
  }
  return result;
}

bool CDebugPrint::WriteText() {
  size_t n = std::strlen(m_szText);
  return std::fwrite(m_szText, 1, n, m_hFile) == n;
}

int CDebugPrint::OpenDebugFile() {
  if (!m_bWriteToFile) return 0;
  // The lock, its guard included, is waited for at most kLockWaitMs in all.
  const uint32_t started = plat::tickCount();
  if (m_hFile == nullptr) {
    // Append mode creates a missing file, keeps an existing one and puts every
    // write at its end, whoever else wrote in between. Another user's link at
    // the path is not followed.
    int error = 0;
    m_hFile = plat::openForAppend(m_szFileName, &error);
    if (m_hFile == nullptr) {
      m_dwLastError = error != 0 ? static_cast<uint32_t>(error) : SystemError();
      return 0;
    }
  }

  char name[kBufferSize];
  if (CreateMutexName(name, sizeof(name)) == 0) return 0;

  if (m_szLockName[0] != '\0' && std::strcmp(m_szLockName, name) != 0 && m_hFileLock != nullptr) {
    if (m_bLockHeld) {
      m_hFileLock->unlock();
      m_bLockHeld = 0;
    }
    delete m_hFileLock;
    m_hFileLock = nullptr;
  }
  CopyCut(m_szLockName, sizeof(m_szLockName), name);

  bool startsRun = false;
  if (m_hFileLock == nullptr) {
    bool existed = false;
    int error = 0;
    std::unique_ptr<plat::NamedMutex> lock =
        plat::NamedMutex::create(kFileLockName, true, &existed, &error, kLockWaitMs);
    if (lock) {
      m_hFileLock = lock.release();
      // Ownership comes with the handle only to the one that created the mutex.
      startsRun = !existed;
      m_bLockHeld = startsRun ? 1 : 0;
    } else if (error != plat::kErrTimedOut) {
      m_dwLastError = error != 0 ? static_cast<uint32_t>(error) : SystemError();
      CloseDebugFile();
      return 0;
    }
    // Its guard held elsewhere past the wait: the line goes out without the
    // lock, and the next one tries again.
  }

  if (m_hFileLock != nullptr && !m_bLockHeld) {
    const uint32_t spent = plat::tickCount() - started;
    if (m_hFileLock->lock(spent < kLockWaitMs ? kLockWaitMs - spent : 0)) m_bLockHeld = 1;
  }

  if (std::fseek(m_hFile, 0, SEEK_END) != 0) {
    m_dwLastError = SystemError();
    CloseDebugFile();
    return 0;
  }
  if (startsRun && !WriteFileBanner()) {
    m_dwLastError = SystemError();
    CloseDebugFile();
    return 0;
  }
  return 1;
}

int CDebugPrint::WriteFileBanner() {
  const plat::LocalTime t = plat::localTime();
  std::snprintf(m_szText, sizeof(m_szText), "\r\n%s\r\n", kStars);
  if (!WriteText()) return 0;
  std::snprintf(m_szText, sizeof(m_szText), "  %s - %02u/%02u/%04u  %02u:%02u:%02u\r\n", m_szBanner,
                static_cast<unsigned>(t.month), static_cast<unsigned>(t.day), static_cast<unsigned>(t.year),
                static_cast<unsigned>(t.hour), static_cast<unsigned>(t.minute),
                static_cast<unsigned>(t.second));
  if (!WriteText()) return 0;
  std::snprintf(m_szText, sizeof(m_szText), "%s\r\n", kStars);
  if (!WriteText()) return 0;
  return std::fflush(m_hFile) == 0;
}

// fclose writes out what is still buffered, so it comes before the unlock. The mutex handle stays
// open between messages, since its existence marks the run as still going on. With nothing open
// the call does nothing.
void CDebugPrint::CloseDebugFile() {
  if (m_hFile != nullptr) {
    std::fclose(m_hFile);
    m_hFile = nullptr;
  }
  if (m_hFileLock != nullptr && m_bLockHeld) {
    m_hFileLock->unlock();
    m_bLockHeld = 0;
  }
}

// The marker is kept after the first success, so later calls return at once, and the banner is
// sent only by the one that created the mutex.
int CDebugPrint::OpenDebugScreen() {
  if (m_hScreenMarker != nullptr) return 1;
  bool existed = false;
  int error = 0;
  std::unique_ptr<plat::NamedMutex> marker = plat::NamedMutex::create(kScreenMarkerName, true, &existed, &error);
  if (!marker) {
    m_dwLastError = error != 0 ? static_cast<uint32_t>(error) : SystemError();
    return 0;
  }
  m_hScreenMarker = marker.release();
  if (!existed) SendScreenBanner();
  return 1;
}

void CDebugPrint::SendScreenBanner() {
  const plat::LocalTime t = plat::localTime();
  std::snprintf(m_szText, sizeof(m_szText), "\n%s\n", kStars);
  plat::debugOutput(m_szText);
  std::snprintf(m_szText, sizeof(m_szText), "  %s - %02u/%02u/%04u  %02u:%02u:%02u\n", m_szBanner,
                static_cast<unsigned>(t.month), static_cast<unsigned>(t.day), static_cast<unsigned>(t.year),
                static_cast<unsigned>(t.hour), static_cast<unsigned>(t.minute),
                static_cast<unsigned>(t.second));
  plat::debugOutput(m_szText);
  std::snprintf(m_szText, sizeof(m_szText), "%s\n", kStars);
  plat::debugOutput(m_szText);
}

// The lock is released first because OpenDebugFile, called from the callback, takes it again.
// m_hFileLock is still set then, so no new mutex is created and no second banner is written. With
// file logging off the callback writes nothing.
void CDebugPrint::AddDebugFileClosingSeparator() {
  if (m_hFileLock == nullptr) return;
  if (m_bLockHeld) {
    m_hFileLock->unlock();
    m_bLockHeld = 0;
  }
  // Letting go of the handle and learning that it was the last are one step:
  // no other writer can start a new run before the closing line is written.
  m_hFileLock->close(kLockWaitMs, [this] {
    if (OpenDebugFile()) {
      std::snprintf(m_szText, sizeof(m_szText), "%s\r\n", kStars);
      if (!WriteText() || std::fflush(m_hFile) != 0) m_dwLastError = SystemError();
    }
    CloseDebugFile();
  });
  delete m_hFileLock;
  m_hFileLock = nullptr;
}

void CDebugPrint::AddDebugScreenClosingSeparator() {
  if (m_hScreenMarker == nullptr) return;
  m_hScreenMarker->close(kLockWaitMs, [] {
    plat::debugOutput(kStars);
    plat::debugOutput("\n");
  });
  delete m_hScreenMarker;
  m_hScreenMarker = nullptr;
}

// Joins kFileLockName and at most the last 16 characters of the file name, with path separators,
// colons and dots turned into underscores: "/var/log/app/QLNDebug.log" gives
// "DbgPrtMutexapp_QLNDebug_log" and the result 27.
uint32_t CDebugPrint::CreateMutexName(char* destination, uint32_t size) {
  const uint32_t prefix = sizeof(kFileLockName) - 1;
  if (destination == nullptr || size == 0 || size - 1 < prefix) {
    m_dwLastError = kErrorInvalidParameter;
    return 0;
  }
  const uint32_t usable = size - 1;
  std::memcpy(destination, kFileLockName, prefix);

  size_t nameLength = strnlen(m_szFileName, sizeof(m_szFileName));
  size_t tail = nameLength < kMutexNameTail ? nameLength : kMutexNameTail;
  // A short buffer drops the front of the tail: with size 16 only 4 characters fit, and
  // "QLNDebug.log" gives "DbgPrtMutex_log".
  if (prefix + tail > usable) tail = usable - prefix;
  const char* from = m_szFileName + nameLength - tail;
  for (size_t i = 0; i < tail; ++i) {
    char c = from[i];
    // '/' separates this system's paths, '\' those of Windows.
    if (c == '\\' || c == '/' || c == ':' || c == '.') c = '_';
    destination[prefix + i] = c;
  }
  destination[prefix + tail] = '\0';
  return static_cast<uint32_t>(prefix + tail);
}

// The SDK log, constructed at load and destroyed at unload.
CDebugPrint g_sdkLog;

namespace qmx {

// The log is a global object, so constructors of static objects in other source files must not
// rely on it being constructed yet.
CDebugPrint& SdkLog() { return g_sdkLog; }

}  // namespace qmx
