// The program's serial port and its exception: opening "\\.\COMn" (resolved
// through the system port list to a device), line settings, synchronous writes
// and reads. Every failing call throws a new CSerialException carrying the
// system error code (an errno value).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "core/exception.h"
#include "platform/serial.h"

class CSerialException : public CException {
 public:
  explicit CSerialException(uint32_t errorCode, std::string detail = {})
      : m_errorCode(errorCode), m_detail(std::move(detail)) {}

  const CRuntimeClass* GetRuntimeClass() const override;
  static const CRuntimeClass classCSerialException;  // "CSerialException"

  // The system's text for m_errorCode, followed by the detail when there is
  // one, cut to nMaxError bytes with the zero.
  bool GetErrorMessage(char* szError, unsigned nMaxError, unsigned* pnHelpContext = nullptr) const override;

  uint32_t m_errorCode;
  std::string m_detail;  // why, when the system's text alone does not say (an unreadable port list)
};

// Read time-outs set by Open, in milliseconds: a read ends once the line has
// been quiet for kReadIntervalMs after a byte, and at the latest after
// kReadTotalMs when the device stays silent.
inline constexpr uint32_t kReadIntervalMs = 50;
inline constexpr uint32_t kReadTotalMs = 1000;

class CSerialPort {
 public:
  CSerialPort() = default;
  virtual ~CSerialPort();
  CSerialPort(const CSerialPort&) = delete;
  CSerialPort& operator=(const CSerialPort&) = delete;

  // Opens "\\.\COM<nPort>": closes an open port first, then sets 115200 baud
  // 8N1 without CTS/DSR/XON-XOFF flow control; other line settings stay as the
  // port had them. A port missing from the port list fails with ENOENT, whose
  // text names the settings file and line when the file cannot be read.
  void Open(int nPort);
  // The same for a port given by name: "COMn", "\\.\COMn" or a device path.
  void Open(const std::string& szPort);

  // Writes all bytes; a write that stops short throws (ETIMEDOUT when the
  // system reported no error).
  void Write(const void* pData, size_t nCount);
  // Reads up to nCapacity bytes; returns the number received, which is fewer
  // when the device stopped sending (see the read time-outs above).
  size_t Read(void* pBuffer, size_t nCapacity);
  void Close();
  bool IsOpen() const { return m_port.isOpen(); }
  // The device path of the open port, "" when closed.
  std::string DevicePath() const { return IsOpen() ? m_port.path() : std::string(); }

  // Throws a new CSerialException; 0 stands for the calling thread's last error.
  [[noreturn]] static void ThrowError(uint32_t dwError);
  [[noreturn]] static void ThrowError(uint32_t dwError, const std::string& detail);

 private:
  void OpenDevice(const std::string& devicePath);

  plat::SerialPort m_port;  // stands for the file handle; closed after construction
};
