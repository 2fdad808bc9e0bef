// CDebugPrint: the SDK's diagnostic log writer. It appends printf-style lines
// to a text file and/or sends them to the debugger output. Any number of
// instances, in this process or others of any user, may share one file: a
// machine-wide named lock serialises their lines, the instance that starts a
// log run writes the opening banner and the one that ends it writes the
// closing line. A line waits at most 2,500 ms for the lock in all, then goes
// out without it.
//
// The file is opened for each line. A symbolic link at its path is followed
// only when this process's user owns it (so is each link of a chain); another
// user's link fails the line with EACCES, so that a link planted in a shared
// folder cannot make a privileged process append to a file of its choosing.
// A FIFO without a reader at the path fails the line instead of blocking it.
//
// An instance has no lock of its own: use it from one thread at a time.
#pragma once

#include <cstdint>
#include <cstdio>

#if defined(QMX_SDK_BUILD)
#define QMX_DEBUG_PRINT_API __attribute__((visibility("default")))
#else
#define QMX_DEBUG_PRINT_API
#endif

namespace plat {
class NamedMutex;
}

class QMX_DEBUG_PRINT_API CDebugPrint {
 public:
  static constexpr uint32_t kBufferSize = 260;  // text buffer: a message holds at most 259 bytes
  static constexpr uint32_t kBannerSize = 80;
  static constexpr uint32_t kErrorInvalidParameter = 87;
  static constexpr uint32_t kErrorBadPathName = 161;
  static constexpr uint32_t kLockWaitMs = 2500;

  CDebugPrint();
  ~CDebugPrint();
  CDebugPrint(const CDebugPrint&) = delete;
  CDebugPrint& operator=(const CDebugPrint&) = delete;

  // On: file output; without an earlier SetDebugFileName the file becomes
  // "QLNDebug.log" in the current directory. Off closes nothing.
  void SetWriteToLogFile(int on);
  // 1 on success; 0 with last error 87 (null or empty) or 161 (over 259 bytes).
  // A different name ends this instance's part in the old file's log run.
  int SetDebugFileName(const char* path);
  // Null or empty gives an empty banner; longer texts are cut to 79 bytes.
  void SetDebugBanner(const char* text);
  void DebugToScreen(int on);
  // Formats one message (cut to 259 bytes) and writes it to each output that
  // is on. With both off it returns 1 at once and touches nothing. Otherwise 1
  // on success and 0 on failure; with both on, the debugger output's result.
  int DebugPrintf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  uint32_t GetLastError() const { return m_dwLastError; }

  // For tests and diagnostics.
  const char* FileName() const { return m_szFileName; }
  const char* LockName() const { return m_szLockName; }
  const char* Banner() const { return m_szBanner; }

 private:
  int OpenDebugFile();
  int OpenDebugScreen();
  void CloseDebugFile();
  void AddDebugFileClosingSeparator();
  void AddDebugScreenClosingSeparator();
  // "DbgPrtMutex" and the file name's last 16 characters, with path separators
  // and full stops as underscores. Returns the length, or 0 (last error 87)
  // for a null destination or one with room for less than 11 characters.
  uint32_t CreateMutexName(char* destination, uint32_t size);
  // Writes the whole text buffer up to its terminator; false on failure.
  bool WriteText();
  int WriteFileBanner();
  void SendScreenBanner();

  friend struct CDebugPrintTestAccess;

  int m_bWriteToFile;
  int m_bWriteToScreen;
  int m_bFileNameSet;
  int m_bLockHeld;
  char m_szText[kBufferSize];
  char m_szLockName[kBufferSize];
  char m_szBanner[kBannerSize];
  uint32_t m_dwLastError;
  char m_szFileName[kBufferSize];
  plat::NamedMutex* m_hFileLock;
  plat::NamedMutex* m_hScreenMarker;
  std::FILE* m_hFile;
};

extern CDebugPrint g_sdkLog;

namespace qmx {
// The SDK's own log: constructed at load with both outputs off, so the
// parser's lines cost one test each unless something turns an output on.
CDebugPrint& SdkLog();
}  // namespace qmx
