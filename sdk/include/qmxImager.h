// qmxImager.h: the imager class interfaces shared by the SDK and the
// communication component PortCore (C++ only; qmxImgrSdk.h does not need it).
//
// CComImager derives, in this order and without virtual inheritance, from
// CImager, HCOMM, HTRANSFER_STATUS and HCOMMAND_HANDLER. The order of the
// virtual operations below is the order of their table slots and must not
// change: the SDK and the component call each other through these tables.
// Everything written inline here is defined by whichever library uses it; the
// heavy operations of CComImager are the component's.
//
// No class has a virtual destructor: a CComImager is deleted as a CComImager.
//
// Thread safety: one CComImager serves the application thread and the SDK's
// reader thread; the SDK keeps them from using the port at the same time.
// CancelCurrentIo may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qmxImgrSdk.h"
#include "support/HString.h"
#include "support/debug_print.h"

#ifdef _WIN32
#include <windows.h>  // HWND and _COMMTIMEOUTS are the system's
#define QMX_CLASS_API
#else
#define QMX_CLASS_API __attribute__((visibility("default")))

typedef QmxWindowHandle HWND;
#endif

// Line settings as the component takes them.
struct _tagRS232_PORT_CONFIG {
  uint32_t dwBaudRate;
  uint32_t dwReserved;   // kept as read by GetCommPortConfig
  uint32_t dwStopBits;   // 0 one, 2 two (1 is taken as one and a half: two)
  uint32_t dwDataBits;   // 5 .. 8
  uint32_t dwParity;     // 0 none, 1 odd, 2 even, 3 mark, 4 space
  uint32_t dwHandshake;  // 0, 1 none (1: control lines held on); 2 RTS/CTS; 3 XON/XOFF
};
static_assert(sizeof(_tagRS232_PORT_CONFIG) == 24);

#ifndef _WIN32
// Read and write time-outs in ms; a field of all ones is left as the port has it.
struct _COMMTIMEOUTS {
  uint32_t ReadIntervalTimeout;
  uint32_t ReadTotalTimeoutMultiplier;
  uint32_t ReadTotalTimeoutConstant;
  uint32_t WriteTotalTimeoutMultiplier;
  uint32_t WriteTotalTimeoutConstant;
};
#endif
static_assert(sizeof(_COMMTIMEOUTS) == 20);

// What DataPending found waiting (docs/wire-protocol.md gives the wire form).
enum DataType_t : int32_t {
  DATA_TYPE_DATA = 0,            // bar code messages or other bytes
  DATA_TYPE_IMAGE_NOTICE = 1,    // 8 bytes announcing an image
  DATA_TYPE_TRIGGER_NOTICE = 2,  // the trigger was pulled or released
  DATA_TYPE_MORE_FOLLOWS = 3,    // data whose rest is still on the way
};

enum IMAGE_COMPRESS_MODES : int32_t {
  IMAGE_COMPRESS_NONE = 0,
  IMAGE_COMPRESS_DEFAULT = 8,  // what GetCompressionMode reports
};

// The image read request of ReadImageData.
struct _tagReadImageData_t {
  uint32_t dwTransferMode;  // 0 raw with an expected count, 1 the driver's protocol
  uint32_t dwFlag;
  unsigned char* pBuffer;
  uint32_t dwBufferSize;
  uint32_t dwLength;  // in: expected bytes of a raw transfer; out: bytes received
  uint32_t dwWidth;
  uint32_t dwHeight;
  uint32_t dwReserved;
  uint32_t dwValue1;
  uint32_t dwValue2;
};

// Last-error codes of the component (docs/wire-protocol.md says when each is set).
namespace portcore {
inline constexpr uint32_t kErrorNone = 0;
inline constexpr uint32_t kErrorAccessDenied = 5;            // port held by another program
// Port codes. 0xE1020002, 0xE1020005 and 0xE1020006 are the upgrade's "file
// invalid" codes, so a missing or closed port must not use them.
inline constexpr uint32_t kErrorPortNotFound = 0xE1010002;   // name not in the port list
inline constexpr uint32_t kErrorOpenFailed = 0xE1010005;     // the device would not open
inline constexpr uint32_t kErrorNotOpen = 0xE1010006;        // operation on a closed port
// Download file checks, made before anything is sent.
inline constexpr uint32_t kErrorFileUnreadable = 0xE1020002;  // missing, unreadable, no regular file
inline constexpr uint32_t kErrorFileFormat = 0xE1020005;      // no firmware file of the kind asked for
inline constexpr uint32_t kErrorFileDamaged = 0xE1020006;     // the CRC-32 does not match
inline constexpr uint32_t kErrorItemsRefused = 0xE1020028;   // the reply refused some items (NAK, ENQ)
inline constexpr uint32_t kErrorWriteFailed = 0xE1030010;
// 0xE1030011 is one the SDK's action commands take as success; this component
// never sets it, so that a silent imager cannot read as one that answered.
inline constexpr uint32_t kErrorIgnorable = 0xE1030011;
inline constexpr uint32_t kErrorShortReply = 0xE1030012;     // fewer bytes than needed
inline constexpr uint32_t kErrorDeviceGone = 0xE1030013;     // the line went away
inline constexpr uint32_t kErrorCancelled = 0xE1030014;
inline constexpr uint32_t kErrorBadArgument = 0xE1030015;
inline constexpr uint32_t kErrorPortSettings = 0xE1030016;   // line settings refused
inline constexpr uint32_t kErrorNoReply = 0xE1030017;        // nothing came back in time
inline constexpr uint32_t kErrorBootCode = 0xE1030043;       // the imager runs boot code
inline constexpr uint32_t kErrorNotSupported = 0xE1030045;
// Downloads that failed on the line (the file was good).
inline constexpr uint32_t kErrorDownloadRetries = 0xE1030046;  // a block refused or unanswered too often
inline constexpr uint32_t kErrorDownloadRefused = 0xE1030047;  // the device cancelled the transfer
inline constexpr uint32_t kErrorDownloadVerify = 0xE1030048;   // the device found the image damaged
inline constexpr uint32_t kErrorImageTransfer = 0xE1030060;    // an image could not be received whole
inline constexpr uint32_t kErrorImageTooLarge = 0xE1030061;    // an image larger than the buffer given
inline constexpr uint32_t kErrorLibraryLoad = 0xE1030050;    // hardware-line library
// Not set by this component; the boot-code upgrade takes it as a bad file.
inline constexpr uint32_t kErrorBadDownloadFile = 0xE10400DB;
inline constexpr intptr_t kInvalidHandle = -1;
}  // namespace portcore

// The port-open record handed to OpenDriver(char*): 64 bytes.
struct PortOpenRecord {
  char szName[32];       // the port name as the caller gave it
  uint8_t bPortIndex;    // zero-based COM number
  uint8_t reserved1[3];
  uint32_t dwBaudRate;
  uint8_t bDataBits;
  uint8_t reserved2[3];
  uint32_t dwStopBits;   // 2 for two stop bits, else 0
  uint32_t dwParity;     // 0 none, 1 odd, 2 even, 3 mark, 4 space
  uint32_t dwHandshake;  // 0
  uint32_t dwOpenParam;  // 500: ms the open waits for the port to settle
  uint32_t bAutoBaud;
};
static_assert(sizeof(PortOpenRecord) == 64);
static_assert(offsetof(PortOpenRecord, bPortIndex) == 32);
static_assert(offsetof(PortOpenRecord, dwBaudRate) == 36);
static_assert(offsetof(PortOpenRecord, bDataBits) == 40);
static_assert(offsetof(PortOpenRecord, dwStopBits) == 44);
static_assert(offsetof(PortOpenRecord, dwParity) == 48);
static_assert(offsetof(PortOpenRecord, dwHandshake) == 52);
static_assert(offsetof(PortOpenRecord, dwOpenParam) == 56);
static_assert(offsetof(PortOpenRecord, bAutoBaud) == 60);

class QMX_CLASS_API CImager {
 public:
  CImager() = default;
  CImager(const CImager& other) { CopyMembers(other); }
  CImager& operator=(const CImager& other) {
    if (this != &other) CopyMembers(other);
    return *this;
  }

  // Slots 0 .. 48.
  virtual void SetInputDebugOutputFlag(int) {}
  virtual void SetDebugSleepFlag(int) {}
  virtual int ImagerIsConnected() { return 0; }
  virtual int OpenDriver() { return 0; }
  virtual int OpenDriver(char*) { return 0; }
  virtual int OpenDriver(uint32_t) { return 0; }
  virtual int StopThread() { return 0; }
  virtual void CancelCurrentIo() {}
  virtual int DownloadFirmware(char*, IMAGE_COMPRESS_MODES) { return 0; }
  virtual int DownloadBootCode(char*) { return 0; }
  virtual void SetDeviceNum(uint32_t) {}
  virtual int WriteBulkData(void*, uint32_t) { return 0; }
  virtual int WriteBulkData(void*, uint32_t, int) { return 0; }
  virtual int WriteBulkData(void*, uint32_t, int, int) { return 0; }
  virtual int ReadBulkData(void*, uint32_t, uint32_t*) { return 0; }
  virtual int ReadBulkData(void*, uint32_t, uint32_t*, int) { return 0; }
  virtual int WriteReadBulkData(void*, uint32_t, void*, uint32_t, uint32_t*) { return 0; }
  virtual int WriteReadBulkData(void*, uint32_t, void*, uint32_t, uint32_t*, int) { return 0; }
  virtual int DataPending(unsigned char*, uint32_t, uint32_t*, DataType_t*) { return 0; }
  virtual int DataPending(uint32_t*, uint32_t*, int*) { return 0; }
  virtual int SetCommPortConfig(_tagRS232_PORT_CONFIG*) { return 0; }
  virtual int GetCommPortConfig(_tagRS232_PORT_CONFIG*) { return 0; }
  virtual int SetDefaultPortConfig(_tagRS232_PORT_CONFIG*) { return 0; }
  virtual uint32_t StripReadBuffer(unsigned char*, uint32_t) { return 0; }
  virtual void SetCompressionMode(IMAGE_COMPRESS_MODES) {}
  virtual IMAGE_COMPRESS_MODES GetCompressionMode() { return IMAGE_COMPRESS_DEFAULT; }
  virtual int ReadImageData(_tagReadImageData_t*) { return 0; }
  virtual int WriteImageData(unsigned char*, uint32_t, IMAGE_COMPRESS_MODES) { return 0; }  // slot 27
  virtual int SuspendReadThread(int) { return 0; }
  virtual int ReadTaggedConfigObject(unsigned char*, uint32_t, uint32_t*) { return 0; }  // slot 29
  virtual int WriteDataXmodem(unsigned char*, uint32_t, unsigned char*, IMAGE_COMPRESS_MODES, int) {
    return 0;
  }
  virtual bool FlushInputBuffer() { return false; }  // does nothing here
  virtual bool FlushReadBuffer() { return true; }
  virtual bool FlushWriteBuffer() { return true; }
  virtual void SetSendWakeupChar(int) {}
  virtual void SetSendWakeupCharTimeout(uint32_t) {}
  virtual int VerifyConnection() { return 1; }
  virtual int EnableLowPower(int) { return 1; }
  virtual int SetHardwareTrigger(int) { return 1; }
  virtual int RecycleConnection() { return 1; }
  virtual void SetPowerHwnd(HWND) {}
  virtual HWND GetPowerHwnd() { return 0; }
  virtual void SetPowerEvent(void*) {}
  virtual void* GetPowerEvent() { return nullptr; }
  virtual int32_t GetImagerClassVersion(char*, int32_t) { return 0; }
  virtual void SetCtrlLineActiveLow(int) {}
  virtual int UseHardwareFlowControl(int) { return 0; }
  virtual int LoadHardwareLineFile(char*) { return 0; }
  virtual int SetCommPortTimeouts(_COMMTIMEOUTS*) { return 0; }

  // Non-virtual members.
  bool IsPortOpen() const { return m_hDriver != portcore::kInvalidHandle; }
  uint32_t GetLastError() const { return m_dwLastError; }
  void SetIoTimeOut(uint32_t ms) { m_dwIoTimeOut = ms; }
  uint32_t GetIoTimeOut() const { return m_dwIoTimeOut; }
  void* GetOverlappedEventHandle() const { return m_hOverlappedEvent; }
  intptr_t GetDriverHandle() const { return m_hDriver; }
  void SetMessageHwnd(HWND hwnd) { m_hMessageWnd = hwnd; }
  void SetPercentCompletePointer(uint32_t* p) { m_pdwPercentComplete = p; }
  void SetTransferStatusPointers(uint32_t* a, uint32_t* b) {
    m_pdwTransferStatus1 = a;
    m_pdwTransferStatus2 = b;
  }
  uint32_t GetCommandTime() const { return m_dwCommandTime; }
  void EnableBootCodeDownload(int on) { m_bBootCodeDownload = on; }
  void SetDebugFileName(char* name) { (void)m_debug.SetDebugFileName(name); }
  void SetDebugFileFlag(int on) { m_debug.SetWriteToLogFile(on); }
  void SetCodeDebugFlag(int on) { m_debug.SetWriteToLogFile(on); }

 protected:
  // Every member but the log: a log owns file and lock handles that two
  // objects must not share.
  void CopyMembers(const CImager& o) {
    m_bBootCodeDownload = o.m_bBootCodeDownload;
    m_dwLastError = o.m_dwLastError;
    m_nPrivate0 = o.m_nPrivate0;
    m_dwCommandTime = o.m_dwCommandTime;
    m_pdwTransferStatus1 = o.m_pdwTransferStatus1;
    m_pdwTransferStatus2 = o.m_pdwTransferStatus2;
    m_pdwPercentComplete = o.m_pdwPercentComplete;
    m_nPrivate1 = o.m_nPrivate1;
    m_hDriver = o.m_hDriver;
    m_nPrivate2 = o.m_nPrivate2;
    m_hMessageWnd = o.m_hMessageWnd;
    m_hPowerWnd = o.m_hPowerWnd;
    m_hPowerEvent = o.m_hPowerEvent;
    for (int i = 0; i < 6; ++i) m_nPrivate3[i] = o.m_nPrivate3[i];
    m_hOverlappedEvent = o.m_hOverlappedEvent;
    m_dwIoTimeOut = o.m_dwIoTimeOut;
    m_nPrivate4 = o.m_nPrivate4;
  }

  int m_bBootCodeDownload = 0;
  uint32_t m_dwLastError = 0;
  int m_nPrivate0 = 0;
  uint32_t m_dwCommandTime = 0;  // ms the last exchange took
  uint32_t* m_pdwTransferStatus1 = nullptr;
  uint32_t* m_pdwTransferStatus2 = nullptr;
  uint32_t* m_pdwPercentComplete = nullptr;
  int m_nPrivate1 = 0;
  intptr_t m_hDriver = portcore::kInvalidHandle;
  int m_nPrivate2 = 0;
  HWND m_hMessageWnd = 0;
  HWND m_hPowerWnd = 0;
  void* m_hPowerEvent = nullptr;
  int m_nPrivate3[6] = {};
  void* m_hOverlappedEvent = nullptr;
  uint32_t m_dwIoTimeOut = 0;
  int m_nPrivate4 = 0;
  CDebugPrint m_debug;
};

class QMX_CLASS_API HCOMM {
 public:
  HCOMM() = default;
  HCOMM(const HCOMM& o) { CopyMembers(o); }
  HCOMM& operator=(const HCOMM& o) {
    CopyMembers(o);
    return *this;
  }

  // Slots 0 .. 17.
  virtual void ZeroElapsedTime() {}
  virtual unsigned ElapsedTime() { return 0x7FFFFFFF; }
  virtual bool FlushReadBuffer() { return FlushReadBuffer(0); }
  virtual bool FlushReadBuffer(int) { return false; }
  // Receives up to count bytes into buffer and stores the number at *received.
  virtual bool Read(char* buffer, unsigned* received, unsigned count, unsigned timeoutMs) {
    HSTRING s(buffer, count, false, false, true);
    s.SetLength(0);
    bool ok = Read(&s, count, timeoutMs);
    if (received) *received = s.Length();
    return ok;
  }
  virtual bool Read(HSTRING*, unsigned, unsigned) { return false; }
  virtual bool Write(int byte) {
    char c = static_cast<char>(byte);
    return Write(&c, 1);
  }
  virtual bool Write(char* buffer, int count) {
    HSTRING s(buffer, count < 0 ? 0u : static_cast<uint32_t>(count), false, true, true);
    return Write(&s);
  }
  virtual bool Write(HSTRING* s) { return Write(s, 0, static_cast<int>(s->Length()), false); }
  virtual bool Write(HSTRING*, int, int, bool) { return false; }
  virtual bool IsPortAssigned() { return false; }
  virtual bool FlushWriteBuffer() { return false; }
  virtual uint32_t BaudRate() { return 0; }  // slot 12
  virtual void HCommSleep(unsigned) {}
  virtual bool SwitchTo8BitTransferMode() { return true; }    // slot 14
  virtual bool RevertFrom8BitTransferMode() { return true; }  // slot 15
  virtual bool ChangeBaudRate(int) { return false; }
  virtual uint32_t BytesInWriteBuffer() { return 0; }  // slot 17

 protected:
  void CopyMembers(const HCOMM& o) {
    for (int i = 0; i < 6; ++i) m_nPrivate[i] = o.m_nPrivate[i];
  }
  int m_nPrivate[6] = {};
};

class QMX_CLASS_API HTRANSFER_STATUS {
 public:
  HTRANSFER_STATUS() = default;
  HTRANSFER_STATUS(const HTRANSFER_STATUS& o) { CopyMembers(o); }
  HTRANSFER_STATUS& operator=(const HTRANSFER_STATUS& o) {
    CopyMembers(o);
    return *this;
  }

  // Slots 0 .. 16.
  virtual void PrepareDownloadStatus() {
    HWSTRING status(2, true);
    PrepareDownloadStatus(&status);
  }
  virtual void PrepareDownloadStatus(HWSTRING*) {}
  virtual void UpdateDownloadStatus(HWSTRING*) {}
  virtual void CloseDownloadStatus() {}
  virtual bool MayContinue(unsigned done, unsigned total) { return MayContinue(done, total, false); }
  virtual bool MayContinue(unsigned, unsigned, bool) { return true; }
  virtual void DeviceDetected() {}
  virtual void DownloadStartingHandler() {}
  virtual void DownloadStep(int) {}
  virtual void ReceivedProtocolCharacters(HSTRING*) {}
  virtual void RetryWarning(HSTRING*) {}
  virtual void DownloadFinishHandler() {}
  virtual void WaitingForResponse() {}
  virtual void SetProgressLevel(int level) { SetProgressLevel(level, -1); }
  virtual void SetProgressLevel(int, int) {}
  virtual void FinishedWaitingForResponse() {}
  virtual void ReceivedDataLockSemaphoreWasChanged() {}

 protected:
  void CopyMembers(const HTRANSFER_STATUS& o) {
    for (int i = 0; i < 3; ++i) m_nPrivate[i] = o.m_nPrivate[i];
  }
  int m_nPrivate[3] = {};
};

class QMX_CLASS_API HCOMMAND_HANDLER {
 public:
  HCOMMAND_HANDLER() = default;
  HCOMMAND_HANDLER(const HCOMMAND_HANDLER&) {}
  HCOMMAND_HANDLER& operator=(const HCOMMAND_HANDLER&) { return *this; }
  virtual bool WakeupDevice() { return true; }  // slot 0
};

namespace portcore {
struct PortState;  // the component's port, reader state and hardware-line library
}

class QMX_CLASS_API CComImager final : public CImager,
                                       public HCOMM,
                                       public HTRANSFER_STATUS,
                                       public HCOMMAND_HANDLER {
 public:
  CComImager();
  ~CComImager();
  // A copy takes every setting of the original but not its open port: two
  // objects closing one port would close it twice.
  CComImager(const CComImager& other);
  CComImager& operator=(const CComImager& other);

  // CImager: stored settings.
  void SetDebugSleepFlag(int on) override { m_bDebugSleep = on; }
  void SetDeviceNum(uint32_t n) override { m_dwDeviceNum = n; }
  void SetSendWakeupChar(int on) override { m_bSendWakeupChar = on; }
  void SetSendWakeupCharTimeout(uint32_t ms) override { m_dwWakeupCharTimeout = ms; }
  void SetCtrlLineActiveLow(int on) override { m_bCtrlLineActiveLow = on; }
  int UseHardwareFlowControl(int on) override;
  int ImagerIsConnected() override { return 1; }
  int OpenDriver() override { return OpenDriver(m_dwDeviceNum); }
  bool FlushInputBuffer() override { return LocalFlushReadBuffer(1); }
  // Also the HCOMM operations of the same names.
  bool FlushReadBuffer() override {
    LocalFlushReadBuffer(0);
    return true;
  }
  bool FlushWriteBuffer() override;
  HWND GetPowerHwnd() override { return m_hPowerWnd; }
  void* GetPowerEvent() override { return m_hPowerEvent; }

  // CImager: the component's operations.
  void SetInputDebugOutputFlag(int on) override;
  int OpenDriver(char* portOpenRecord) override;
  int OpenDriver(uint32_t deviceNum) override;
  int StopThread() override;
  void CancelCurrentIo() override;
  int DownloadFirmware(char* file, IMAGE_COMPRESS_MODES mode) override;
  int DownloadBootCode(char* file) override;
  int WriteBulkData(void* data, uint32_t length) override;
  int WriteBulkData(void* data, uint32_t length, int flags) override;
  int WriteBulkData(void* data, uint32_t length, int flags, int temporary) override;
  int ReadBulkData(void* buffer, uint32_t capacity, uint32_t* received) override;
  int ReadBulkData(void* buffer, uint32_t capacity, uint32_t* received, int exact) override;
  int WriteReadBulkData(void* command, uint32_t length, void* reply, uint32_t capacity,
                        uint32_t* received) override;
  int WriteReadBulkData(void* command, uint32_t length, void* reply, uint32_t capacity,
                        uint32_t* received, int temporary) override;
  // One piece per call: a notice alone, or data up to the notice after it;
  // what follows stays for the next read (docs/wire-protocol.md, section 7).
  int DataPending(unsigned char* buffer, uint32_t capacity, uint32_t* received,
                  DataType_t* kind) override;
  int SetCommPortConfig(_tagRS232_PORT_CONFIG* config) override;
  int GetCommPortConfig(_tagRS232_PORT_CONFIG* config) override;
  int SetDefaultPortConfig(_tagRS232_PORT_CONFIG* config) override;
  uint32_t StripReadBuffer(unsigned char* buffer, uint32_t length) override;
  int ReadImageData(_tagReadImageData_t* request) override;
  int SuspendReadThread(int suspend) override;
  int VerifyConnection() override;
  int EnableLowPower(int on) override;
  int RecycleConnection() override;
  void SetPowerHwnd(HWND hwnd) override;
  void SetPowerEvent(void* event) override;
  int32_t GetImagerClassVersion(char* text, int32_t size) override;
  int LoadHardwareLineFile(char* file) override;
  int SetCommPortTimeouts(_COMMTIMEOUTS* timeouts) override;

  // HCOMM.
  void ZeroElapsedTime() override;
  unsigned ElapsedTime() override;
  bool Read(HSTRING* s, unsigned count, unsigned timeoutMs) override;
  bool Write(HSTRING* s) override;
  using HCOMM::Read;
  using HCOMM::Write;

  // HTRANSFER_STATUS.
  bool MayContinue(unsigned done, unsigned total) override;

  // The component's own non-virtual operations.

  // The configuration writes' exchange. flags is reserved (the SDK passes 0;
  // nonzero is refused). writeOption is the SDK's write option: nonzero frames
  // bare text with '!' (running value only), 0 with '.' (stored as well). The
  // reply is read until it ends with a status byte and the frame's
  // terminator, at most 10 further reads of 100 ms. A reply in which the
  // imager refused or did not know an item (NAK or ENQ) fails with
  // kErrorItemsRefused; its bytes and count are kept. Not virtual: the
  // interfaces' tables stay as they are (docs/wire-protocol.md, section 10).
  int WriteReadBulkData(void* command, uint32_t length, void* reply, uint32_t capacity, uint32_t* received,
                        int flags, int writeOption);

  int CloseDriver();
  int GetLastError(uint32_t* error);
  uint32_t GetLastError() const { return m_dwLastError; }
  int SetIoTimeOut(uint32_t ms);

  void SetXmodemWaitForSecondAck(int on) { m_bXmodemWaitForSecondAck = on; }
  void SetXmodemCompressImage(int on) { m_bXmodemCompressImage = on; }
  void FlushImageDebugData(int on) { m_bFlushImageDebugData = on; }

  // Settings, for tests and diagnostics.
  uint32_t DeviceNum() const { return m_dwDeviceNum; }
  int SendWakeupChar() const { return m_bSendWakeupChar; }
  int HardwareFlowControl() const { return m_bHwFlowControl; }

 private:
  bool LocalFlushReadBuffer(int inputOnly);
  bool Fail(uint32_t error);
  bool EnsureOpen();
  void AdaptGap(uint32_t baud);
  int Exchange(const void* command, uint32_t length, void* reply, uint32_t capacity,
               uint32_t* received, bool temporary);
  void CopyOwnMembers(const CComImager& o);
  // Both downloads: checks the file, then sends it (portcore/download.cpp).
  int RunDownload(const char* file, uint32_t kind);

  CDebugPrint m_debug2;
  uint32_t m_dwDeviceNum = 0;
  unsigned char m_block[32] = {};
  int m_bCtrlLineActiveLow = 0;
  int m_bSendWakeupChar = 0;
  int m_bHwFlowControl = 0;
  uint32_t m_dwWakeupCharTimeout = 0;
  int m_bXmodemWaitForSecondAck = 0;
  int m_bXmodemCompressImage = 0;
  int m_bDebugSleep = 0;
  int m_bFlushImageDebugData = 0;
  uint32_t m_dwStartTime = 0;  // tick count of ZeroElapsedTime
  int m_bInputDebugOutput = 0;
  int m_bSuspended = 0;
  portcore::PortState* m_pPort = nullptr;
};

// ---------------------------------------------------------------------------
// JPEG compression of the communication component (libjpeg-turbo).

// How JpegCompressData codes the image. The SDK always passes
// JPEG_METHOD_BASELINE; docs/imaging.md lists what each value does.
enum _tagJPEG_METHOD : int32_t {
  JPEG_METHOD_BASELINE = 0,     // baseline sequential, standard Huffman tables
  JPEG_METHOD_OPTIMIZED = 1,    // baseline, Huffman tables fitted to the image (smaller, slower)
  JPEG_METHOD_PROGRESSIVE = 2,  // progressive (fitted tables)
};

// Results of JpegCompressData other than 0 (success).
namespace portcore {
inline constexpr int kJpegBadArgument = 1;     // null pointer, a dimension 0 or above 65500, image past the capacity
inline constexpr int kJpegBadMethod = 2;       // not one of _tagJPEG_METHOD
inline constexpr int kJpegOutOfMemory = 3;     // no room for the stream being made
inline constexpr int kJpegTooLarge = 4;        // the stream would not fit the capacity
inline constexpr int kJpegEncoderFailed = 5;   // the JPEG library gave up
inline constexpr uint32_t kJpegDefaultQuality = 50;
}  // namespace portcore

class QMX_CLASS_API CJpegInterface {
 public:
  CJpegInterface() = default;
  CJpegInterface(const CJpegInterface&) {}
  CJpegInterface& operator=(const CJpegInterface&) { return *this; }

  // Compresses the 8-bit grey image of width x height bytes at the start of
  // buffer (rows top to bottom, no padding) into a JPEG stream (JFIF, one
  // grey component) that replaces it in the same buffer; *length receives
  // the stream's length. The stream is made in memory of its own and copied
  // over the image only when it fits the capacity, so on any failure the
  // buffer and *length are as they were.
  //
  // quality: 1 .. 100 as the libjpeg quality scale (higher: larger, closer to
  // the image); 0 means the default, 50 (the imager's own JPEG quality
  // default); above 100 is taken as 100.
  //
  // Returns 0 on success, else one of portcore::kJpeg*. Keeps no state: any
  // number of threads may compress at once.
  int JpegCompressData(unsigned char* buffer, uint32_t capacity, uint32_t* length, uint32_t width,
                       uint32_t height, uint32_t quality, _tagJPEG_METHOD method);
};
