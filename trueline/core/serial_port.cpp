// CSerialPort on the platform serial layer; errors are errno values.
#include "core/serial_port.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "platform/error.h"
#include "platform/port_list.h"
#include "platform/error_codes.h"

const CRuntimeClass CSerialException::classCSerialException{"CSerialException", &CException::classCException};

const CRuntimeClass* CSerialException::GetRuntimeClass() const { return &classCSerialException; }

bool CSerialException::GetErrorMessage(char* szError, unsigned nMaxError, unsigned* pnHelpContext) const {
  if (pnHelpContext != nullptr) *pnHelpContext = 0;
  std::string text = plat::errorText(static_cast<int>(m_errorCode));
  if (!m_detail.empty()) text += text.empty() ? m_detail : " (" + m_detail + ")";
  if (text.empty()) {
    if (szError != nullptr && nMaxError > 0) szError[0] = '\0';
    return false;
  }
  if (szError != nullptr && nMaxError > 0) {
    const size_t n = std::min<size_t>(text.size(), nMaxError - 1);
    std::memcpy(szError, text.data(), n);
    szError[n] = '\0';
  }
  return true;
}

CSerialPort::~CSerialPort() { Close(); }

void CSerialPort::ThrowError(uint32_t dwError) { ThrowError(dwError, std::string()); }

void CSerialPort::ThrowError(uint32_t dwError, const std::string& detail) {
  if (dwError == 0) dwError = static_cast<uint32_t>(plat::lastError());
  throw new CSerialException(dwError, detail);
}

void CSerialPort::Open(int nPort) {
  char name[32];
  std::snprintf(name, sizeof name, "\\\\.\\COM%d", nPort);
  Open(std::string(name));
}

void CSerialPort::Open(const std::string& szPort) {
  Close();
  std::string storeError;
  const std::optional<plat::PortEntry> entry = plat::resolvePort(szPort, &storeError);
  // A COM name the port list does not know is a device that does not exist;
  // when the settings file could not be read, that may be why.
  if (!entry || entry->devicePath.empty())
    ThrowError(plat::kErrNoEntry, storeError.empty() ? std::string() : "port list incomplete: " + storeError);
  OpenDevice(entry->devicePath);
}

void CSerialPort::OpenDevice(const std::string& devicePath) {
  // A port held by another program is plat::kErrBusy, "Device or resource busy": the
  // system's own answer, which does not send the user after permissions.
  int err = m_port.open(devicePath);
  if (err != 0) ThrowError(static_cast<uint32_t>(err));

  plat::LineSettings settings;
  err = m_port.getSettings(settings);
  if (err == 0) {
    settings.baud = 115200;
    settings.dataBits = 8;
    settings.parity = plat::Parity::None;
    settings.stopBits = 1;
    // CTS output flow control off; termios ties RTS handshaking to it.
    settings.rtsCts = false;
    settings.xonXoff = false;
    err = m_port.setSettings(settings);
  }
  if (err == 0) {
    plat::CommTimeouts timeouts;
    timeouts.readInterval = kReadIntervalMs;
    timeouts.readTotalMultiplier = 0;
    timeouts.readTotalConstant = kReadTotalMs;
    timeouts.writeTotalMultiplier = plat::kLeaveAsIs;
    timeouts.writeTotalConstant = plat::kLeaveAsIs;
    err = m_port.setTimeouts(timeouts);
  }
  if (err != 0) {
    m_port.close();  // a failed Open leaves the port closed
    ThrowError(static_cast<uint32_t>(err));
  }
}

void CSerialPort::Write(const void* pData, size_t nCount) {
  if (!m_port.isOpen()) ThrowError(plat::kErrBadHandle);
  const plat::IoResult r = m_port.write(pData, nCount);
  if (r.error != 0) ThrowError(static_cast<uint32_t>(r.error));
  if (r.count != nCount) ThrowError(plat::kErrTimedOut);
}

size_t CSerialPort::Read(void* pBuffer, size_t nCapacity) {
  if (!m_port.isOpen()) ThrowError(plat::kErrBadHandle);
  const plat::IoResult r = m_port.read(pBuffer, nCapacity, plat::kUseTimeouts);
  if (r.error != 0) ThrowError(static_cast<uint32_t>(r.error));
  return r.count;
}

void CSerialPort::Close() {
  if (m_port.isOpen()) m_port.close();
}
