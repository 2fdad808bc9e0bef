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
  uint32_t dwBaudRate;  // bits per second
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
  // Longest pause between two bytes before a read returns; also the gap that ends
  // the component's own reads. 0: not used.
  uint32_t ReadIntervalTimeout;
  // ms added to a read's total time-out per byte asked for.
  uint32_t ReadTotalTimeoutMultiplier;
  // ms of a read's total time-out; nonzero also becomes the I/O time-out.
  uint32_t ReadTotalTimeoutConstant;
  // ms added to a write's total time-out per byte written.
  uint32_t WriteTotalTimeoutMultiplier;
  // ms of a write's total time-out.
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
  // Reserved; the component ignores it.
  uint32_t dwFlag;
  // Receives the image: descriptor and pixels as the imager sends them. Owned by
  // the caller.
  unsigned char* pBuffer;
  // Bytes pBuffer holds; a larger image fails with kErrorImageTooLarge.
  uint32_t dwBufferSize;
  uint32_t dwLength;  // in: expected bytes of a raw transfer; out: bytes received
  // out: image width in pixels, from the image's descriptor.
  uint32_t dwWidth;
  // out: image height in pixels, from the image's descriptor.
  uint32_t dwHeight;
  // Reserved; the component ignores it.
  uint32_t dwReserved;
  // out: bits per pixel, from the image's descriptor.
  uint32_t dwValue1;
  // out: the image format code, from the image's descriptor.
  uint32_t dwValue2;
};

// Last-error codes of the component (docs/wire-protocol.md says when each is set).
namespace portcore {
inline constexpr uint32_t kErrorNone = 0;                   // no error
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
inline constexpr uint32_t kErrorWriteFailed = 0xE1030010;    // the write to the line failed
// 0xE1030011 is one the SDK's action commands take as success; this component
// never sets it, so that a silent imager cannot read as one that answered.
inline constexpr uint32_t kErrorIgnorable = 0xE1030011;
inline constexpr uint32_t kErrorShortReply = 0xE1030012;     // fewer bytes than needed
inline constexpr uint32_t kErrorDeviceGone = 0xE1030013;     // the line went away
inline constexpr uint32_t kErrorCancelled = 0xE1030014;      // CancelCurrentIo ended the operation
inline constexpr uint32_t kErrorBadArgument = 0xE1030015;    // a null or out-of-range argument
inline constexpr uint32_t kErrorPortSettings = 0xE1030016;   // line settings refused
inline constexpr uint32_t kErrorNoReply = 0xE1030017;        // nothing came back in time
inline constexpr uint32_t kErrorBootCode = 0xE1030043;       // the imager runs boot code
inline constexpr uint32_t kErrorNotSupported = 0xE1030045;   // not offered by this component
// Downloads that failed on the line (the file was good).
inline constexpr uint32_t kErrorDownloadRetries = 0xE1030046;  // a block refused or unanswered too often
inline constexpr uint32_t kErrorDownloadRefused = 0xE1030047;  // the device cancelled the transfer
inline constexpr uint32_t kErrorDownloadVerify = 0xE1030048;   // the device found the image damaged
inline constexpr uint32_t kErrorImageTransfer = 0xE1030060;    // an image could not be received whole
inline constexpr uint32_t kErrorImageTooLarge = 0xE1030061;    // an image larger than the buffer given
inline constexpr uint32_t kErrorLibraryLoad = 0xE1030050;    // hardware-line library
// Not set by this component; the boot-code upgrade takes it as a bad file.
inline constexpr uint32_t kErrorBadDownloadFile = 0xE10400DB;
inline constexpr intptr_t kInvalidHandle = -1;  // the driver handle of a closed port
}  // namespace portcore

// The port-open record handed to OpenDriver(char*): 64 bytes.
struct PortOpenRecord {
  char szName[32];       // the port name as the caller gave it
  uint8_t bPortIndex;    // zero-based COM number
  // Padding; ignored.
  uint8_t reserved1[3];
  uint32_t dwBaudRate;  // bits per second
  // Data bits, 5 .. 8.
  uint8_t bDataBits;
  // Padding; ignored.
  uint8_t reserved2[3];
  uint32_t dwStopBits;   // 2 for two stop bits, else 0
  uint32_t dwParity;     // 0 none, 1 odd, 2 even, 3 mark, 4 space
  uint32_t dwHandshake;  // 0
  uint32_t dwOpenParam;  // 500: ms the open waits for the port to settle
  // Reserved for rate detection; the component ignores it.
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

// The imager driver interface the SDK calls: opening and configuring the port,
// byte and menu-command exchanges, image and firmware transfers. Its bodies are
// do-nothing defaults; CComImager is the implementation. Operations that return
// int give nonzero on success and 0 on failure, with the reason in GetLastError()
// (one of the portcore::kError* codes). The object never owns a buffer passed to
// it, except the progress cells and windows its setters name, which it keeps and
// writes until they are set again.
class QMX_CLASS_API CImager {
 public:
  CImager() = default;
  // Copies every member but the log: the copy keeps a log of its own.
  CImager(const CImager& other) { CopyMembers(other); }
  // Copies every member but the log; the object keeps its own table.
  CImager& operator=(const CImager& other) {
    if (this != &other) CopyMembers(other);
    return *this;
  }

  // @name Table slots 0 .. 48
  /** @{ */
  // Stores a debug flag for the received bytes; the component only keeps it.
  virtual void SetInputDebugOutputFlag(int) {}
  // Stores a debug flag; no operation of the component reads it.
  virtual void SetDebugSleepFlag(int) {}
  // Whether this object drives an imager: 1 for CComImager, 0 here. Says nothing
  // about the port or the line.
  virtual int ImagerIsConnected() { return 0; }
  // Opens the port of the device number set by SetDeviceNum (see OpenDriver(uint32_t)).
  virtual int OpenDriver() { return 0; }
  // Opens a port from a PortOpenRecord (64 bytes, read only during the call); see
  // CComImager::OpenDriver(char*).
  virtual int OpenDriver(char*) { return 0; }
  // Opens COM(n + 1) at 115200 8N1 with the current I/O time-out.
  virtual int OpenDriver(uint32_t) { return 0; }
  // Stops the driver's own thread, if it runs one.
  virtual int StopThread() { return 0; }
  // Ends the read or download under way with kErrorCancelled. Safe from any thread.
  virtual void CancelCurrentIo() {}
  // Checks and sends an application firmware file (zero-terminated path).
  virtual int DownloadFirmware(char*, IMAGE_COMPRESS_MODES) { return 0; }
  // Checks and sends a boot-code file (zero-terminated path).
  virtual int DownloadBootCode(char*) { return 0; }
  // Sets the zero-based COM number OpenDriver() opens.
  virtual void SetDeviceNum(uint32_t) {}
  // Sends length bytes as they are.
  virtual int WriteBulkData(void*, uint32_t) { return 0; }
  // Sends length bytes as they are; the third argument is the temporary flag.
  virtual int WriteBulkData(void*, uint32_t, int) { return 0; }
  // Sends length bytes; see CComImager::WriteBulkData(void*, uint32_t, int, int).
  virtual int WriteBulkData(void*, uint32_t, int, int) { return 0; }
  // Reads what arrives, up to the capacity, within the I/O time-out.
  virtual int ReadBulkData(void*, uint32_t, uint32_t*) { return 0; }
  // As the three-argument form; nonzero exact fails a read that did not fill the
  // capacity.
  virtual int ReadBulkData(void*, uint32_t, uint32_t*, int) { return 0; }
  // Sends a command and reads its reply (a permanent setting for bare text).
  virtual int WriteReadBulkData(void*, uint32_t, void*, uint32_t, uint32_t*) { return 0; }
  // As the five-argument form; nonzero temporary frames bare text with '!'.
  virtual int WriteReadBulkData(void*, uint32_t, void*, uint32_t, uint32_t*, int) { return 0; }
  // Takes one piece of unsolicited input and says what it is (DataType_t).
  virtual int DataPending(unsigned char*, uint32_t, uint32_t*, DataType_t*) { return 0; }
  // Not implemented by the component: returns 0 and leaves its arguments alone.
  virtual int DataPending(uint32_t*, uint32_t*, int*) { return 0; }
  // Applies line settings to the open port (read only during the call).
  virtual int SetCommPortConfig(_tagRS232_PORT_CONFIG*) { return 0; }
  // Fills a record with the open port's line settings.
  virtual int GetCommPortConfig(_tagRS232_PORT_CONFIG*) { return 0; }
  // Applies 115200 8N1 without handshake and copies it to the record if given.
  virtual int SetDefaultPortConfig(_tagRS232_PORT_CONFIG*) { return 0; }
  // Removes the zero bytes from a buffer in place; returns the length left.
  virtual uint32_t StripReadBuffer(unsigned char*, uint32_t) { return 0; }
  // Does nothing: the component has no compression mode to set.
  virtual void SetCompressionMode(IMAGE_COMPRESS_MODES) {}
  // Always IMAGE_COMPRESS_DEFAULT (8).
  virtual IMAGE_COMPRESS_MODES GetCompressionMode() { return IMAGE_COMPRESS_DEFAULT; }
  // Receives an image shipped by the imager into the request's buffer.
  virtual int ReadImageData(_tagReadImageData_t*) { return 0; }
  virtual int WriteImageData(unsigned char*, uint32_t, IMAGE_COMPRESS_MODES) { return 0; }  // slot 27
  // Stores whether the driver's reading is suspended (nonzero); the component
  // runs no reader of its own, so nothing changes on the line.
  virtual int SuspendReadThread(int) { return 0; }
  virtual int ReadTaggedConfigObject(unsigned char*, uint32_t, uint32_t*) { return 0; }  // slot 29
  // Not implemented by the component: returns 0.
  virtual int WriteDataXmodem(unsigned char*, uint32_t, unsigned char*, IMAGE_COMPRESS_MODES, int) {
    return 0;
  }
  virtual bool FlushInputBuffer() { return false; }  // does nothing here
  // Drops the input the port holds; true on success.
  virtual bool FlushReadBuffer() { return true; }
  // Waits until what was written has left the port; true on success.
  virtual bool FlushWriteBuffer() { return true; }
  // Nonzero: in low-power mode, each write is preceded by a zero byte and a pause
  // of the wake-up time-out, so that a sleeping imager hears the rest.
  virtual void SetSendWakeupChar(int) {}
  // ms to wait after the wake-up byte (50 by default).
  virtual void SetSendWakeupCharTimeout(uint32_t) {}
  // Whether the port is open and its device still there (1), else 0.
  virtual int VerifyConnection() { return 1; }
  // Tells the driver the imager may sleep (nonzero); see SetSendWakeupChar.
  virtual int EnableLowPower(int) { return 1; }
  // Not implemented by the component: returns 1. The SDK pulls the trigger through
  // the hardware-line library or trigger frames instead.
  virtual int SetHardwareTrigger(int) { return 1; }
  // Closes and reopens the open port, keeping its line settings and time-outs.
  virtual int RecycleConnection() { return 1; }
  // Stores a window for power notices; the component sends it none.
  virtual void SetPowerHwnd(HWND) {}
  // The window stored by SetPowerHwnd (0 here).
  virtual HWND GetPowerHwnd() { return 0; }
  // Stores an event for power notices; not owned, never signalled by the component.
  virtual void SetPowerEvent(void*) {}
  // The event stored by SetPowerEvent (null here).
  virtual void* GetPowerEvent() { return nullptr; }
  // Copies the driver's version text, zero-terminated, into a buffer of size bytes;
  // returns its length, 0 when it does not fit.
  virtual int32_t GetImagerClassVersion(char*, int32_t) { return 0; }
  // Stores whether the control lines are active low; the component only keeps it.
  virtual void SetCtrlLineActiveLow(int) {}
  // Turns RTS/CTS flow control on or off, now and for later opens and settings.
  virtual int UseHardwareFlowControl(int) { return 0; }
  // Loads the hardware-line library from a path (null: unloads it).
  virtual int LoadHardwareLineFile(char*) { return 0; }
  // Sets the port's time-outs; fields of all ones keep their value.
  virtual int SetCommPortTimeouts(_COMMTIMEOUTS*) { return 0; }

  /** @} */

  // @name Non-virtual members
  /** @{ */
  // Whether a port is open (the driver handle is valid).
  bool IsPortOpen() const { return m_hDriver != portcore::kInvalidHandle; }
  // The portcore::kError* code of the last failure; kErrorNone after most successes.
  uint32_t GetLastError() const { return m_dwLastError; }
  // Sets how long a read waits for the first byte, in ms (500 by default).
  void SetIoTimeOut(uint32_t ms) { m_dwIoTimeOut = ms; }
  // The I/O time-out in ms.
  uint32_t GetIoTimeOut() const { return m_dwIoTimeOut; }
  // The overlapped-I/O event: always null on this platform (a Windows notion).
  void* GetOverlappedEventHandle() const { return m_hOverlappedEvent; }
  // The open port's file descriptor, or portcore::kInvalidHandle.
  intptr_t GetDriverHandle() const { return m_hDriver; }
  // The window that receives progress messages of downloads and image transfers;
  // 0 for none. Kept until set again.
  void SetMessageHwnd(HWND hwnd) { m_hMessageWnd = hwnd; }
  // A cell the transfers keep at their percentage done (0 .. 100); null for none.
  // The caller owns it and must keep it alive until it is set again.
  void SetPercentCompletePointer(uint32_t* p) { m_pdwPercentComplete = p; }
  // Cells a download keeps at the bytes sent (a) and the bytes in all (b); null
  // for none. The caller owns them and must keep them alive until set again.
  void SetTransferStatusPointers(uint32_t* a, uint32_t* b) {
    m_pdwTransferStatus1 = a;
    m_pdwTransferStatus2 = b;
  }
  // ms the last command-and-reply exchange took.
  uint32_t GetCommandTime() const { return m_dwCommandTime; }
  // Stores whether boot-code downloads are allowed; DownloadBootCode does not check it.
  void EnableBootCodeDownload(int on) { m_bBootCodeDownload = on; }
  // Names the log file (zero-terminated, copied). A null, empty or too long name
  // is refused without a word.
  void SetDebugFileName(char* name) { (void)m_debug.SetDebugFileName(name); }
  // Turns writing to the log file on or off.
  void SetDebugFileFlag(int on) { m_debug.SetWriteToLogFile(on); }
  // Same as SetDebugFileFlag.
  void SetCodeDebugFlag(int on) { m_debug.SetWriteToLogFile(on); }
  /** @} */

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

  // Set by EnableBootCodeDownload.
  int m_bBootCodeDownload = 0;
  // Last failure, a portcore::kError* code.
  uint32_t m_dwLastError = 0;
  // Private to the component.
  int m_nPrivate0 = 0;
  uint32_t m_dwCommandTime = 0;  // ms the last exchange took
  // Bytes sent by a download (SetTransferStatusPointers); not owned.
  uint32_t* m_pdwTransferStatus1 = nullptr;
  // Bytes in all of a download; not owned.
  uint32_t* m_pdwTransferStatus2 = nullptr;
  // Percentage cell (SetPercentCompletePointer); not owned.
  uint32_t* m_pdwPercentComplete = nullptr;
  // Private to the component.
  int m_nPrivate1 = 0;
  // The open port's file descriptor, or kInvalidHandle.
  intptr_t m_hDriver = portcore::kInvalidHandle;
  // Private to the component.
  int m_nPrivate2 = 0;
  // Progress window (SetMessageHwnd); 0 for none.
  HWND m_hMessageWnd = 0;
  // Set by SetPowerHwnd.
  HWND m_hPowerWnd = 0;
  // Set by SetPowerEvent; not owned.
  void* m_hPowerEvent = nullptr;
  // Private to the component.
  int m_nPrivate3[6] = {};
  // Overlapped-I/O event of Windows; unused, null.
  void* m_hOverlappedEvent = nullptr;
  // I/O time-out in ms.
  uint32_t m_dwIoTimeOut = 0;
  // Private to the component.
  int m_nPrivate4 = 0;
  // The object's log; never shared by copies.
  CDebugPrint m_debug;
};

// The byte-stream interface of a port: reads and writes of HSTRING buffers with
// time-outs, flushes and elapsed time. Its bodies are defaults (most fail);
// CComImager implements the reads, the first Write(HSTRING*) form, the flushes
// and the elapsed time. The bool results are true on success.
class QMX_CLASS_API HCOMM {
 public:
  HCOMM() = default;
  // Copies the members; the copy keeps its own table.
  HCOMM(const HCOMM& o) { CopyMembers(o); }
  // Copies the members; the object keeps its own table.
  HCOMM& operator=(const HCOMM& o) {
    CopyMembers(o);
    return *this;
  }

  // @name Table slots 0 .. 17
  /** @{ */
  // Starts the clock that ElapsedTime reads.
  virtual void ZeroElapsedTime() {}
  // Whole seconds since ZeroElapsedTime; 0x7FFFFFFF when no clock is kept.
  virtual unsigned ElapsedTime() { return 0x7FFFFFFF; }
  // Same as FlushReadBuffer(0).
  virtual bool FlushReadBuffer() { return FlushReadBuffer(0); }
  // Drops pending input; the argument is reserved. Not implemented by the
  // component: false.
  virtual bool FlushReadBuffer(int) { return false; }
  // Receives up to count bytes into buffer and stores the number at *received.
  virtual bool Read(char* buffer, unsigned* received, unsigned count, unsigned timeoutMs) {
    HSTRING s(buffer, count, false, false, true);
    s.SetLength(0);
    bool ok = Read(&s, count, timeoutMs);
    if (received) *received = s.Length();
    return ok;
  }
  // Appends up to count bytes to the string, as far as its capacity allows, waiting
  // up to timeoutMs; a pause of a few characters' time after data ends the read.
  // False when nothing came, on a closed port, a lost line or a cancel.
  virtual bool Read(HSTRING*, unsigned, unsigned) { return false; }
  // Sends one byte.
  virtual bool Write(int byte) {
    char c = static_cast<char>(byte);
    return Write(&c, 1);
  }
  // Sends count bytes of buffer (a negative count sends none).
  virtual bool Write(char* buffer, int count) {
    HSTRING s(buffer, count < 0 ? 0u : static_cast<uint32_t>(count), false, true, true);
    return Write(&s);
  }
  // Sends the whole string.
  virtual bool Write(HSTRING* s) { return Write(s, 0, static_cast<int>(s->Length()), false); }
  // Sends count bytes of the string from an offset. Not implemented by the
  // component: false.
  virtual bool Write(HSTRING*, int, int, bool) { return false; }
  // Whether a port is assigned; false here and in the component.
  virtual bool IsPortAssigned() { return false; }
  // Waits until written data has left; true on success.
  virtual bool FlushWriteBuffer() { return false; }
  virtual uint32_t BaudRate() { return 0; }  // slot 12
  // Sleeps for that many ms; does nothing here and in the component.
  virtual void HCommSleep(unsigned) {}
  virtual bool SwitchTo8BitTransferMode() { return true; }    // slot 14
  virtual bool RevertFrom8BitTransferMode() { return true; }  // slot 15
  // Changes the line rate; not implemented (false).
  virtual bool ChangeBaudRate(int) { return false; }
  virtual uint32_t BytesInWriteBuffer() { return 0; }  // slot 17
  /** @} */

 protected:
  // Copies the data members, not the table.
  void CopyMembers(const HCOMM& o) {
    for (int i = 0; i < 6; ++i) m_nPrivate[i] = o.m_nPrivate[i];
  }
  // Private to the component.
  int m_nPrivate[6] = {};
};

// Notifications of a download's progress, and its permission to go on. All do
// nothing by default; CComImager replaces only MayContinue(unsigned, unsigned),
// which a download asks between blocks. Called on the thread that runs the
// download.
class QMX_CLASS_API HTRANSFER_STATUS {
 public:
  HTRANSFER_STATUS() = default;
  // Copies the members; the copy keeps its own table.
  HTRANSFER_STATUS(const HTRANSFER_STATUS& o) { CopyMembers(o); }
  // Copies the members; the object keeps its own table.
  HTRANSFER_STATUS& operator=(const HTRANSFER_STATUS& o) {
    CopyMembers(o);
    return *this;
  }

  // @name Table slots 0 .. 16
  /** @{ */
  // Same as PrepareDownloadStatus(HWSTRING*) with an empty status text.
  virtual void PrepareDownloadStatus() {
    HWSTRING status(2, true);
    PrepareDownloadStatus(&status);
  }
  // A download is about to start (after the file was checked).
  virtual void PrepareDownloadStatus(HWSTRING*) {}
  // A new status text for the download.
  virtual void UpdateDownloadStatus(HWSTRING*) {}
  // The download has ended, successfully or not; always the last notification.
  virtual void CloseDownloadStatus() {}
  // Whether the transfer may go on after done of total bytes; false ends it.
  // Same as the three-argument form with false.
  virtual bool MayContinue(unsigned done, unsigned total) { return MayContinue(done, total, false); }
  // As the two-argument form; true by default.
  virtual bool MayContinue(unsigned, unsigned, bool) { return true; }
  // The device asked for the first block.
  virtual void DeviceDetected() {}
  // The transfer starts: the progress cells are set to 0 and the total.
  virtual void DownloadStartingHandler() {}
  // The percentage done rose to this value (0 .. 99).
  virtual void DownloadStep(int) {}
  // Protocol bytes received during the transfer; the component does not call it.
  virtual void ReceivedProtocolCharacters(HSTRING*) {}
  // A block is sent again; the text (valid during the call only) says why.
  virtual void RetryWarning(HSTRING*) {}
  // The device accepted the whole image.
  virtual void DownloadFinishHandler() {}
  // The image is sent; the wait for the device's verdict begins.
  virtual void WaitingForResponse() {}
  // The percentage done rose to level; same as SetProgressLevel(level, -1).
  virtual void SetProgressLevel(int level) { SetProgressLevel(level, -1); }
  // Progress of the transfer: a level and a range (-1: none given).
  virtual void SetProgressLevel(int, int) {}
  // The verdict came, or its wait ended.
  virtual void FinishedWaitingForResponse() {}
  // The lock over received data changed hands; the component does not call it.
  virtual void ReceivedDataLockSemaphoreWasChanged() {}
  /** @} */

 protected:
  // Copies the data members, not the table.
  void CopyMembers(const HTRANSFER_STATUS& o) {
    for (int i = 0; i < 3; ++i) m_nPrivate[i] = o.m_nPrivate[i];
  }
  // Private to the component.
  int m_nPrivate[3] = {};
};

// Wakes the device before a command. Only the default is used: the component
// wakes a sleeping imager in its writes instead (SetSendWakeupChar).
class QMX_CLASS_API HCOMMAND_HANDLER {
 public:
  HCOMMAND_HANDLER() = default;
  // Nothing to copy.
  HCOMMAND_HANDLER(const HCOMMAND_HANDLER&) {}
  // Nothing to copy; returns the object unchanged.
  HCOMMAND_HANDLER& operator=(const HCOMMAND_HANDLER&) { return *this; }
  virtual bool WakeupDevice() { return true; }  // slot 0
};

namespace portcore {
struct PortState;  // the component's port, reader state and hardware-line library
}

// The communication component's driver of one imager on a serial port. Results
// and error codes as CImager says; the last error is kErrorNone after a
// success of the exchanges and reads. The object owns its port and closes it
// when deleted. It keeps no thread: every operation runs on the caller's
// thread, and only CancelCurrentIo may overlap another call.
class QMX_CLASS_API CComImager final : public CImager,
                                       public HCOMM,
                                       public HTRANSFER_STATUS,
                                       public HCOMMAND_HANDLER {
 public:
  // A closed driver: device 0, I/O time-out 500 ms, wake-up pause 50 ms.
  CComImager();
  // Closes the port.
  ~CComImager();
  // A copy takes every setting of the original but not its open port: two
  // objects closing one port would close it twice.
  CComImager(const CComImager& other);
  // Takes every setting of other but keeps its own port, open or not.
  CComImager& operator=(const CComImager& other);

  // @name CImager: stored settings
  /** @{ */
  // Stores the flag; nothing reads it.
  void SetDebugSleepFlag(int on) override { m_bDebugSleep = on; }
  // Zero-based COM number for OpenDriver(); an open also sets it.
  void SetDeviceNum(uint32_t n) override { m_dwDeviceNum = n; }
  // Nonzero: while low power is on, every write first sends a zero byte and
  // waits the wake-up time-out.
  void SetSendWakeupChar(int on) override { m_bSendWakeupChar = on; }
  // ms to wait after the wake-up byte.
  void SetSendWakeupCharTimeout(uint32_t ms) override { m_dwWakeupCharTimeout = ms; }
  // Stores the flag; the component does not use it.
  void SetCtrlLineActiveLow(int on) override { m_bCtrlLineActiveLow = on; }
  // Stores the choice and applies it to the open port. Returns 1, or 0 with
  // kErrorPortSettings when the port refuses.
  int UseHardwareFlowControl(int on) override;
  // Always 1: this class drives an imager.
  int ImagerIsConnected() override { return 1; }
  // OpenDriver(uint32_t) with the stored device number.
  int OpenDriver() override { return OpenDriver(m_dwDeviceNum); }
  // Drops the input the port and the component hold; false on a closed port or a
  // failure (GetLastError says which).
  bool FlushInputBuffer() override { return LocalFlushReadBuffer(1); }
  // Drops the input the port and the component hold; always true. Also the
  // HCOMM operation of the same name.
  bool FlushReadBuffer() override {
    LocalFlushReadBuffer(0);
    return true;
  }
  // Waits until written data has left; false on a closed port or a lost line.
  // Also the HCOMM operation of the same name.
  bool FlushWriteBuffer() override;
  // The window stored by SetPowerHwnd.
  HWND GetPowerHwnd() override { return m_hPowerWnd; }
  // The event stored by SetPowerEvent.
  void* GetPowerEvent() override { return m_hPowerEvent; }

  /** @} */

  // @name CImager: the component's operations
  /** @{ */
  // Stores the flag; nothing reads it.
  void SetInputDebugOutputFlag(int on) override;
  // Opens the port a PortOpenRecord names (read during the call only), closing
  // any port open before. The name is looked up in the port list (COM1 is the
  // first port); a nonzero dwOpenParam becomes the I/O time-out. A rate above
  // 115200 that the port refuses falls back to 115200; any other refused setting
  // closes the port again. Pending input is dropped. Returns 1, or 0 with
  // kErrorBadArgument, kErrorPortNotFound, kErrorAccessDenied (held by another
  // program), kErrorOpenFailed or kErrorPortSettings.
  int OpenDriver(char* portOpenRecord) override;
  // Opens COM(deviceNum + 1) at 115200 8N1 with the current I/O time-out.
  int OpenDriver(uint32_t deviceNum) override;
  // Returns 1: the component runs no thread of its own.
  int StopThread() override;
  // Asks the running read, exchange, image transfer or download to end; it fails
  // with kErrorCancelled. Callable from any thread. Reads and exchanges clear the
  // request when they start, so a cancel made before one begins is lost; a
  // download uses up a cancel made before it or during it.
  void CancelCurrentIo() override;
  // Checks an application firmware file and sends it to the imager, blocking until
  // the imager's verdict. mode must be IMAGE_COMPRESS_NONE or _DEFAULT (the file
  // goes as it is). Keeps the progress cells, the window and the HTRANSFER_STATUS
  // notifications current. Returns 1, or 0 with kErrorBadArgument, a file error
  // (kErrorFileUnreadable, kErrorFileFormat, kErrorFileDamaged, before anything is
  // sent), kErrorNotOpen, kErrorCancelled, kErrorNoReply, kErrorDownload* or a
  // line error (kErrorWriteFailed, kErrorDeviceGone).
  int DownloadFirmware(char* file, IMAGE_COMPRESS_MODES mode) override;
  // As DownloadFirmware, for a boot-code file.
  int DownloadBootCode(char* file) override;
  // Sends the bytes as they are (see the four-argument form).
  int WriteBulkData(void* data, uint32_t length) override;
  // Sends the bytes as they are; flags is passed as the third argument of the
  // four-argument form.
  int WriteBulkData(void* data, uint32_t length, int flags) override;
  // Sends length bytes. The implementation takes the third argument as the
  // temporary flag and the fourth as raw: raw 0 frames text that does not start
  // with SYN as a menu command (SYN 'M' CR, the text, and '!' when temporary,
  // else '.', unless it ends in one); raw nonzero sends the bytes as they are.
  // Menu commands are refused while the imager runs boot code (kErrorBootCode).
  // Returns 1, or 0 with kErrorNotOpen, kErrorBadArgument, kErrorWriteFailed or
  // kErrorDeviceGone.
  int WriteBulkData(void* data, uint32_t length, int flags, int temporary) override;
  // ReadBulkData with exact 0.
  int ReadBulkData(void* buffer, uint32_t capacity, uint32_t* received) override;
  // Reads up to capacity bytes: waits up to the I/O time-out, and ends when the
  // buffer is full or the line has been quiet for a few characters' time after
  // data. *received always gets the count. Returns 1, or 0 with kErrorNoReply
  // (nothing came), kErrorShortReply (exact and not full), kErrorCancelled,
  // kErrorNotOpen, kErrorBadArgument or a line error.
  int ReadBulkData(void* buffer, uint32_t capacity, uint32_t* received, int exact) override;
  // Sends a command and reads one reply into reply; bare text is framed as a menu
  // command stored as well ('.'). A menu command's reply ends at its status byte
  // and terminator. Sets GetCommandTime, and notes from the reply to the line probe
  // (SYN 'C' CR) whether the imager runs boot code. Returns 1, or 0 as
  // ReadBulkData does (and as WriteBulkData does for the command).
  int WriteReadBulkData(void* command, uint32_t length, void* reply, uint32_t capacity,
                        uint32_t* received) override;
  // As the five-argument form; nonzero temporary frames bare text with '!' (the
  // running value only).
  int WriteReadBulkData(void* command, uint32_t length, void* reply, uint32_t capacity,
                        uint32_t* received, int temporary) override;
  // Takes what the imager sent unasked, one piece per call: a notice alone, or
  // data up to the notice after it;
  // what follows stays for the next read (docs/wire-protocol.md, section 7).
  // Returns 1 with a piece; 0 when nothing waits, or on failure with
  // kErrorNotOpen, kErrorBadArgument, kErrorDeviceGone or a line error.
  int DataPending(unsigned char* buffer, uint32_t capacity, uint32_t* received,
                  DataType_t* kind) override;
  // Applies line settings to the open port (hardware flow control if chosen).
  // Returns 1, or 0 with kErrorNotOpen, kErrorBadArgument or kErrorPortSettings.
  int SetCommPortConfig(_tagRS232_PORT_CONFIG* config) override;
  // Fills the record from the open port, leaving dwReserved alone. Returns 1, or
  // 0 with kErrorNotOpen, kErrorBadArgument or kErrorPortSettings.
  int GetCommPortConfig(_tagRS232_PORT_CONFIG* config) override;
  // Applies 115200 8N1 without handshake, copying it to config when not null.
  int SetDefaultPortConfig(_tagRS232_PORT_CONFIG* config) override;
  // Removes the zero bytes a waking imager may put before its answer; returns the
  // length left (0 for a null buffer).
  uint32_t StripReadBuffer(unsigned char* buffer, uint32_t length) override;
  // Receives an image: raw when dwLength gives the expected count, else in the
  // block transfer. Fills dwLength, dwWidth, dwHeight, dwValue1 and dwValue2 and
  // keeps the percentage cell and the window's progress messages current (100
  // only for a whole image). Returns 1, or 0 with kErrorNotOpen, kErrorBadArgument,
  // kErrorNoReply, kErrorImageTooLarge, kErrorImageTransfer, kErrorCancelled or a
  // line error.
  int ReadImageData(_tagReadImageData_t* request) override;
  // Stores the flag and returns 1; nothing on the line changes.
  int SuspendReadThread(int suspend) override;
  // 1 while the port is open and its device answers the system; else 0 with
  // kErrorNotOpen or kErrorDeviceGone.
  int VerifyConnection() override;
  // Stores whether the imager may sleep (see SetSendWakeupChar); returns 1.
  int EnableLowPower(int on) override;
  // Closes and reopens the port with its line settings and time-outs. Returns 1,
  // or 0 with kErrorNotOpen, kErrorAccessDenied or kErrorOpenFailed (the port is
  // then closed).
  int RecycleConnection() override;
  // Stores the window; the component posts nothing to it.
  void SetPowerHwnd(HWND hwnd) override;
  // Stores the event (not owned); the component never signals it.
  void SetPowerEvent(void* event) override;
  // Copies the component's version text, zero-terminated; returns its length, or
  // 0 with kErrorBadArgument when text is null or size too small.
  int32_t GetImagerClassVersion(char* text, int32_t size) override;
  // Unloads the hardware-line library held and loads file (null: only unloads).
  // Returns 1, or 0 with kErrorLibraryLoad.
  int LoadHardwareLineFile(char* file) override;
  // Merges the time-outs (all-ones fields are kept) into those applied at every
  // open, and applies them to an open port. A read interval other than 0 becomes
  // the quiet gap that ends reads, a read total constant other than 0 the I/O
  // time-out. Returns 1, or 0 with kErrorBadArgument or kErrorPortSettings.
  int SetCommPortTimeouts(_COMMTIMEOUTS* timeouts) override;

  /** @} */

  // @name HCOMM
  /** @{ */
  // Starts the elapsed-time clock now.
  void ZeroElapsedTime() override;
  // Whole seconds since ZeroElapsedTime.
  unsigned ElapsedTime() override;
  // Appends up to count bytes to s, within its capacity, waiting up to timeoutMs.
  // False with kErrorNotOpen, kErrorBadArgument (null, or no room), kErrorNoReply,
  // kErrorCancelled or a line error; bytes that came are kept in s.
  bool Read(HSTRING* s, unsigned count, unsigned timeoutMs) override;
  // Sends the string's bytes as they are (WriteBulkData).
  bool Write(HSTRING* s) override;
  // The buffer form of Read, through the HSTRING form above.
  using HCOMM::Read;
  // The byte and buffer forms of Write, through Write(HSTRING*).
  using HCOMM::Write;

  /** @} */

  // @name HTRANSFER_STATUS
  /** @{ */
  // False once CancelCurrentIo was called.
  bool MayContinue(unsigned done, unsigned total) override;

  /** @} */

  // @name The component's own non-virtual operations
  /** @{ */

  // The configuration writes' exchange. flags is reserved (the SDK passes 0;
  // nonzero is refused). writeOption is the SDK's write option: nonzero frames
  // bare text with '!' (running value only), 0 with '.' (stored as well). The
  // reply is read while it keeps coming until it is complete by the SDK's
  // rule (a last '.', or a status byte and one more byte that is no item
  // separator); ten reads of 100 ms in a row that bring nothing end it with
  // what came, for the SDK's completion to judge. The whole exchange keeps to
  // ExchangeBoundMs(capacity). A reply that did not complete fails with
  // kErrorShortReply unless its last item was answered (a status byte at its
  // end, or one byte before it). A reply in which the imager refused or did not
  // know an item (NAK or ENQ) fails with kErrorItemsRefused; its bytes and
  // count are kept. Not virtual: the interfaces' tables stay as they are
  // (docs/wire-protocol.md, section 10).
  int WriteReadBulkData(void* command, uint32_t length, void* reply, uint32_t capacity, uint32_t* received,
                        int flags, int writeOption);
  // The longest the exchange above takes for a reply area of capacity bytes:
  // the I/O time-out, the line time of capacity bytes at the line's rate and
  // frame, and the second of quiet reads.
  uint32_t ExchangeBoundMs(uint32_t capacity) const;

  // The longest a transfer of `bytes` (descriptor and pixels; blocks: in the
  // block transfer) may take at the line's rate: ReadImageData gives a transfer
  // up after this.
  uint32_t ImageTransferTimeMs(uint64_t bytes, int blocks);

  // Closes the port if open and drops input held; returns 1.
  int CloseDriver();
  // Stores the last error at *error; returns 1, or 0 for a null pointer.
  int GetLastError(uint32_t* error);
  // The last error, as CImager::GetLastError().
  uint32_t GetLastError() const { return m_dwLastError; }
  // Sets the I/O time-out in ms; returns 1.
  int SetIoTimeOut(uint32_t ms);

  // Stores the flag; downloads wait for the device's verdict whatever it says.
  void SetXmodemWaitForSecondAck(int on) { m_bXmodemWaitForSecondAck = on; }
  // Stores the flag; downloads send the file as it is.
  void SetXmodemCompressImage(int on) { m_bXmodemCompressImage = on; }
  // Stores the SDK's image debug setting; the component does not use it.
  void FlushImageDebugData(int on) { m_bFlushImageDebugData = on; }

  /** @} */
  // Settings, for tests and diagnostics.
  uint32_t DeviceNum() const { return m_dwDeviceNum; }
  // The SetSendWakeupChar setting.
  int SendWakeupChar() const { return m_bSendWakeupChar; }
  // The UseHardwareFlowControl setting.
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
inline constexpr uint32_t kJpegDefaultQuality = 50;  // the quality when none is given
}  // namespace portcore

class QMX_CLASS_API CJpegInterface {
 public:
  CJpegInterface() = default;
  // Nothing to copy.
  CJpegInterface(const CJpegInterface&) {}
  // Nothing to copy; returns the object unchanged.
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
