/* qmxImgrSdk: the imager SDK's flat interface. Compiles as C and C++.
 *
 * The library drives one imager at a time over a serial port. Every exported
 * function returns a Result_t (0 = success) and never throws; internal failures
 * of the communication component are mapped to these codes.
 *
 * Conventions shared by all functions:
 *  - Ownership: the application owns every buffer and record it passes in. The
 *    library never keeps a pointer to them after the call returns, unless the
 *    function says so. Records are filled in place.
 *  - Pointer check: a required pointer that is null, or whose first byte cannot
 *    be read, gives RESULT_INVALID_PARAMETER (15) and changes nothing.
 *  - Connection check: a function that needs the imager gives
 *    RESULT_NOT_CONNECTED (14) while no connection stands. As a rule this check
 *    comes first, then the pointers, then the size field of each record
 *    (RESULT_STRUCT_SIZE_MISMATCH, 260), then its mask (15 when 0).
 *  - Records begin with a 32-bit size field that the caller sets to the size of
 *    the record in bytes.
 *  - Texts are zero-terminated 8-bit strings; integers are little-endian; all
 *    fields and arguments marked 32-bit keep that width on 64-bit builds.
 *
 * Thread safety:
 *  The library takes no lock around its functions: an application calls them
 *  from one thread at a time. Once connected, the library runs a reader thread
 *  of its own that may notify the application (event, window message, callback)
 *  at any time. From within a notification callback, or on another thread while
 *  one is delivered, only these calls are safe: qmxGetErrorMessage,
 *  DotNetCharSize, qmxSetBarcodeDataCodePage, qmxGetAsyncResult and
 *  qmxSetAsyncMethods; qmxCancelIo may also be called from another thread
 *  while a capture waits. Every other function shares the serial port or the
 *  library's state with the application thread and must not run concurrently
 *  with another call of the application (qmxDisconnect from the callback
 *  closes the connection but reports RESULT_ASYNC_STOP_FAILED). The reader thread and the application's exchanges take turns
 *  on the line under one lock, so no reply is ever filed as a result.
 */
#ifndef QMX_IMGR_SDK_H
#define QMX_IMGR_SDK_H

#include <stdint.h>

#if defined(_WIN32)
#define QMX_API /* the export lists (.map) choose what the DLL exports */
#elif defined(QMX_SDK_BUILD)
#define QMX_API __attribute__((visibility("default")))
#else
#define QMX_API
#endif

#ifdef __cplusplus
#define QMX_EXTERN_C extern "C"
#define QMX_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define QMX_EXTERN_C
#define QMX_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

/* ------------------------------------------------------------------------ */
/* Result codes                                                              */
/* ------------------------------------------------------------------------ */

/* The result of every exported function. 0 is success; 18 and 20 are outcomes
 * the caller tells apart from a bar code; 267 is a success with a warning. */
typedef enum Result_t {
  RESULT_SUCCESS = 0,
  RESULT_BAD_FILE_NAME = 1,
  RESULT_CONNECTION_NOT_SUPPORTED = 2,
  RESULT_INVALID_IMAGE_REGION = 3,
  RESULT_COMMUNICATION_FAILED = 4,
  RESULT_FILE_ERROR = 6,
  RESULT_FILE_INCOMPATIBLE = 7,
  RESULT_FILE_INVALID = 8,
  RESULT_OUT_OF_MEMORY = 9,
  RESULT_NO_BAR_CODE = 10,
  RESULT_PORT_OPEN_FAILED = 11,
  RESULT_NO_IMAGE = 12,
  RESULT_NO_RESPONSE = 13,
  RESULT_NOT_CONNECTED = 14,
  RESULT_INVALID_PARAMETER = 15,
  RESULT_UNSUPPORTED_FUNCTION = 16,
  RESULT_FIRMWARE_UPGRADE_FAILED = 17,
  RESULT_MENU_SYMBOL_DECODED = 18,
  RESULT_FIRMWARE_CORRUPTED = 19,
  RESULT_TRIGGER_RELEASED = 20,
  RESULT_NO_VALID_INTELLIGENT_IMAGE = 21,
  RESULT_INTELLIGENT_IMAGE_TOO_LARGE = 22,
  RESULT_BUFFER_TOO_SMALL = 23,
  RESULT_PORT_IN_USE = 24,
  RESULT_ASYNC_START_FAILED = 257,
  RESULT_ASYNC_STOP_FAILED = 258,
  RESULT_ASYNC_NOT_INITIALIZED = 259,
  RESULT_STRUCT_SIZE_MISMATCH = 260,
  RESULT_CANCELLED = 261,
  RESULT_MENU_COMMAND_FAILED = 262,
  RESULT_COMPRESS_FAILED = 263,
  RESULT_DECOMPRESS_FAILED = 264,
  RESULT_CAPTURE_IMAGE_FAILED = 265,
  RESULT_RETRIEVE_IMAGE_FAILED = 266,
  RESULT_BOOT_CODE_RUNNING = 267,
  RESULT_BAUD_TOO_FAST = 268,
  RESULT_PORT_SETTINGS_UNSUPPORTED = 269,
  RESULT_UNICODE_UNSUPPORTED = 270,
  RESULT_UNSPECIFIED_ERROR = 271,
  RESULT_NO_INTELLIGENT_IMAGE_DECODE = 272,
  RESULT_INTELLIGENT_IMAGE_INVALID = 273,
  RESULT_INTELLIGENT_IMAGE_TRANSFER_FAILED = 274,
  RESULT_DLL_NOT_FOUND = 275,
  RESULT_NO_MAX_MIN = 279,
  RESULT_BARCODE_DATA_CORRUPT = 280,
  RESULT_FORCE_32_BIT = 0x7FFFFFFF /* keeps the enumeration 32-bit everywhere */
} Result_t;

QMX_STATIC_ASSERT(sizeof(Result_t) == 4, "Result_t is 32-bit");

/* ------------------------------------------------------------------------ */
/* Platform types                                                            */
/* ------------------------------------------------------------------------ */

#ifdef _WIN32
/* On Windows an HWND and an event HANDLE (pointer-sized; either converts to
 * these types without a cast). */
typedef void* QmxWindowHandle;
typedef void* QmxEventHandle;
QMX_STATIC_ASSERT(sizeof(QmxWindowHandle) == sizeof(void*), "window handle is an HWND");
QMX_STATIC_ASSERT(sizeof(QmxEventHandle) == sizeof(void*), "event handle is a HANDLE");
#else
/* A window of the application that receives posted messages: on this platform
 * a file descriptor (pipe or socket) into which each message is written as one
 * fixed-size record. */
typedef int32_t QmxWindowHandle;

/* An event of the application: on this platform an eventfd descriptor
 * (set = written, signalled = readable, reset = read). */
typedef int32_t QmxEventHandle;

QMX_STATIC_ASSERT(sizeof(QmxWindowHandle) == 4, "window handle is 32-bit");
QMX_STATIC_ASSERT(sizeof(QmxEventHandle) == 4, "event handle is 32-bit");
#endif

/* Configuration records and enumerations. */
#include "qmxImgrSdkConfig.h"

/* ------------------------------------------------------------------------ */
/* Frame                                                                     */
/* ------------------------------------------------------------------------ */

/**
 * Copies the text of a result code into a buffer.
 *
 * @param code      Any value; codes without a text of their own give
 *                  "Undefined Error".
 * @param text      Destination, owned by the caller. Must be readable.
 * @param size      Size of the destination in bytes, terminator included.
 * @return RESULT_SUCCESS with the text and its zero byte copied;
 *         RESULT_INVALID_PARAMETER when text is null or unreadable;
 *         RESULT_BUFFER_TOO_SMALL when the text's length is at least size
 *         (the destination is then left untouched).
 * Needs no connection. Safe on any thread.
 */
QMX_EXTERN_C QMX_API Result_t qmxGetErrorMessage(Result_t code, char* text, uint32_t size);

/**
 * The size in bytes of one character of the library's text arguments.
 * @return always 1: every text is 8-bit. Safe on any thread.
 */
QMX_EXTERN_C QMX_API int32_t DotNetCharSize(void);

/* ------------------------------------------------------------------------ */
/* Connection                                                                */
/* ------------------------------------------------------------------------ */

/**
 * Connects to the imager on COM port number port + 1 with the line settings
 * of config (or 115200 baud, 8 data bits, no parity, one stop bit and the
 * baud search on when config is null). The same as qmxNamedConnect with
 * "COMn:" for ports 0 to 8 and "\\.\COMn" for 9 to 254.
 * @return RESULT_INVALID_PARAMETER for a port outside 0 to 254; otherwise
 *         what qmxNamedConnect gives.
 */
QMX_EXTERN_C QMX_API Result_t qmxConnect(int32_t port, const ConnectConfig_t* config);

/**
 * Connects to the imager on a named port: "COM7", "COM7:", "\\.\COM12" or a
 * device path such as "/dev/ttyACM0" (resolved through the port list, which
 * gives it its COM number). A connection that stands is closed first.
 *
 * Finds the port in the port list, opens it, makes sure an imager answers
 * (with config->bAutoBaud set, by searching the port's baud table), puts the
 * imager into direct data mode, identifies it, sets the line settings of
 * config on the imager and the port, fills the configuration cache and starts
 * the library's reader thread. The hardware-line library is called as
 * qmxSetHardwareLineDllFileName describes.
 *
 * @param name    Port name, owned by the caller; copied.
 * @param config  Line settings (dwSize 24), or null for the defaults of
 *                qmxConnect. dwParity is a letter 'N', 'O', 'E', 'M' or 'S'
 *                (any other counts as none), dwStopBits 2 for two stop bits
 *                (any other means one).
 * @return RESULT_SUCCESS; RESULT_BOOT_CODE_RUNNING (connected, but the imager
 *         runs its boot code: only a download makes sense);
 *         RESULT_INVALID_PARAMETER for an unreadable name or config;
 *         RESULT_CONNECTION_NOT_SUPPORTED when the name has no COM number from
 *         1 to 256 or the port is not in the port list (nothing is opened);
 *         RESULT_STRUCT_SIZE_MISMATCH when config->dwSize is not 24;
 *         RESULT_BAUD_TOO_FAST for a rate above 115200 on a port whose family
 *         does not support it, or when the imager refuses such a rate;
 *         RESULT_PORT_IN_USE when another program holds the port;
 *         RESULT_NOT_CONNECTED when the port cannot be opened, no imager
 *         answers, or the imager refuses the line settings;
 *         RESULT_OUT_OF_MEMORY; RESULT_ASYNC_NOT_INITIALIZED;
 *         RESULT_ASYNC_START_FAILED. After any failure nothing of the attempt
 *         remains open.
 *
 * Before its first probe the connect ends what an earlier program may have
 * left running on the imager (a firmware download, an image transfer): it
 * sends the download cancel (CAN CAN) and the image abort (ESC ESC ESC) and
 * drains the line for the probe's 500 ms settle time and on until it has been
 * quiet for 50 ms, for at most 5 s (qmxConnectFoundLineBusy).
 *
 * Bounds: the probes (each at most 2.5 s for the port to settle, the 0.5 to
 * 5 s drain and up to 8 rounds of reads of 100 ms) at up to three rates and
 * the baud search, then about 15 exchanges, each within the bound given at
 * qmxReadConfigItem. An imager whose every reply trickles in without end
 * (one byte every 10 ms) is given up after about 15 s at 115200.
 */
QMX_EXTERN_C QMX_API Result_t qmxNamedConnect(const char* name, const ConnectConfig_t* config);

/**
 * @return 1 when the last connect found the imager still sending after the
 *         download cancel and the image abort, 5 s into its drain: a transfer
 *         that an earlier program started (and was killed during) may still
 *         be running; 0 otherwise.
 */
QMX_EXTERN_C QMX_API int32_t qmxConnectFoundLineBusy(void);

/**
 * Closes the connection: cancels an image transfer under way (nothing of it is
 * filed), stops the reader thread (bounded wait), closes the
 * port, frees the library's buffers, calls the hardware-line library's
 * "PostCloseConfigPort" and releases that library. Works, and releases a
 * loaded hardware-line library, when not connected too.
 * @return RESULT_SUCCESS; RESULT_ASYNC_STOP_FAILED when the reader thread did
 *         not stop in time (everything else is released; what the thread
 *         still uses is freed when it ends). Called from the notification
 *         callback it gives RESULT_ASYNC_STOP_FAILED at once: the reader
 *         thread cannot wait for itself and ends when the callback returns.
 */
QMX_EXTERN_C QMX_API Result_t qmxDisconnect(void);

/**
 * @return 0 without a device object, else 1 while the device reports the
 *         imager as connected (also after RESULT_BOOT_CODE_RUNNING).
 */
QMX_EXTERN_C QMX_API int32_t qmxEngineConnected(void);

/**
 * Names the hardware-line library, an optional shared library that drives
 * the trigger and the port lines. It may export three functions taking and
 * returning a 32-bit int: "PreOpenConfigPort"(zero-based port number), called
 * before each open of the port; "PostCloseConfigPort"(port number), called
 * when the connection closes; "SetHardwareTrigger"(1 pull, 0 release), which
 * replaces the trigger frames. Their results are ignored. The default is the
 * platform's name for TrigLines (libTrigLines.so), searched as dlopen does.
 *
 * @param name  File name (copied; used by the next connect), or null to
 *              release the library held. An empty name counts as null.
 * @return Not connected: RESULT_SUCCESS always (the library is kept only when
 *         it exports "PreOpenConfigPort"). Connected: RESULT_SUCCESS when the
 *         device or the library took it (the library exports
 *         "SetHardwareTrigger" or "PostCloseConfigPort"), RESULT_DLL_NOT_FOUND
 *         otherwise; RESULT_INVALID_PARAMETER for an unreadable name.
 * A library held before is released before another is loaded.
 */
QMX_EXTERN_C QMX_API Result_t qmxSetHardwareLineDllFileName(const char* name);

/* ------------------------------------------------------------------------ */
/* Asynchronous results and bar code capture                                 */
/* ------------------------------------------------------------------------ */

/* Result types: what qmxGetAsyncResult stores through its first argument and
 * what every notification carries. */
#define QMX_RESULT_BARCODE 0             /* BarcodeData_t */
#define QMX_RESULT_IMAGE 1               /* the image record */
#define QMX_RESULT_RAW_DATA 2            /* RawData_t: bytes that are no bar code message */
#define QMX_RESULT_INTELLIGENT_BARCODE 3 /* BarcodeData_t, read during intelligent imaging */
#define QMX_RESULT_INTELLIGENT_IMAGE 4   /* the image record */
#define QMX_RESULT_TRIGGER 5             /* first 32-bit field: 1 pressed, 0 released */
#define QMX_RESULT_NONE (-1)             /* qmxGetAsyncResult: nothing is waiting */

/* The window message posted for every result: message 15558, the type in the
 * first parameter (wParam) and the value in the second (lParam). */
#define QMX_ASYNC_MESSAGE 15558

/* A window message as written to the application's window descriptor: one
 * 24-byte record per message, written atomically. */
typedef struct QmxWindowMessage {
  uint32_t message; /* QMX_ASYNC_MESSAGE */
  uint32_t reserved; /* 0 */
  uint64_t wParam;  /* result type */
  int64_t lParam;   /* value */
} QmxWindowMessage;
QMX_STATIC_ASSERT(sizeof(QmxWindowMessage) == 24, "window message record is 24 bytes");

/* One bar code (4108 bytes). */
typedef struct BarcodeData_t {
  uint32_t dwSize;      /* 4108 */
  char szData[4096];    /* the data, followed by a zero byte when shorter */
  char chId1;           /* identifier byte 1 of the message */
  char chId0;           /* identifier byte 0 (the code identifier); 0x9C for a no-read */
  char chId2;           /* identifier byte 2 */
  char reserved;        /* 0 */
  uint32_t dwLength;    /* number of data bytes */
} BarcodeData_t;
QMX_STATIC_ASSERT(sizeof(BarcodeData_t) == 4108, "BarcodeData_t is 4108 bytes");

/* Received bytes that are no bar code message (8200 bytes). */
typedef struct RawData_t {
  uint32_t dwSize;            /* 8200 */
  unsigned char abData[8192]; /* the bytes as they came */
  uint32_t dwLength;          /* number of bytes */
} RawData_t;
QMX_STATIC_ASSERT(sizeof(RawData_t) == 8200, "RawData_t is 8200 bytes");

/* The notification callback: the result type and a value (bytes received for
 * bar codes and raw data, the image length for images, 0 for trigger events
 * and failed intelligent images). It runs on the library's reader thread. */
typedef void (*QmxAsyncCallback)(int32_t type, int32_t value);

/**
 * Sets the three notification targets of the reader thread; each may be 0 or
 * null (a descriptor of 0 or below means none). For every result the thread
 * sets event (an eventfd; when it is still set from the last result, the
 * thread first waits up to 5 s for the application to reset it), posts
 * QMX_ASYNC_MESSAGE to window (a pipe or socket descriptor) and calls
 * callback. The library keeps the descriptors and the function pointer until
 * they are replaced; the application keeps them valid meanwhile.
 * @return always RESULT_SUCCESS. Needs no connection. May be called from the
 *         callback.
 */
QMX_EXTERN_C QMX_API Result_t qmxSetAsyncMethods(QmxEventHandle event, QmxWindowHandle window,
                                                 QmxAsyncCallback callback);

/**
 * Takes the oldest result that the reader thread filed. The library keeps the
 * 15 newest results; older ones are dropped.
 *
 * @param type    Optional; receives the result type (QMX_RESULT_...).
 * @param record  Optional; the record for that type: BarcodeData_t (dwSize
 *                4108) for types 0 and 3, RawData_t (dwSize 8200) for type 2,
 *                a 32-bit int for type 5. Without it the result stays.
 * @return the result's own code: RESULT_SUCCESS, or RESULT_NO_BAR_CODE for a
 *         no-read (type 0, the record is left alone); RESULT_NOT_CONNECTED;
 *         RESULT_STRUCT_SIZE_MISMATCH when the record does not fit the type
 *         (the result stays); RESULT_UNSPECIFIED_ERROR when the result lock
 *         was not obtained within 2 s.
 *         When the ring is empty, an image (type 1 or 4) the application was
 *         notified of and has not taken yet comes next: it is handed out once
 *         (offered again only after RESULT_STRUCT_SIZE_MISMATCH or
 *         RESULT_BUFFER_TOO_SMALL). When nothing at all is waiting the result
 *         is RESULT_NO_BAR_CODE with the type QMX_RESULT_NONE and the record
 *         left alone. (Earlier versions gave RESULT_SUCCESS with type 0 there,
 *         and the last image again and again.)
 * Safe from the callback.
 */
QMX_EXTERN_C QMX_API Result_t qmxGetAsyncResult(int32_t* type, void* record);

/**
 * Reads a bar code: switches the imager to direct data mode, sets the
 * trigger time-out, pulls the trigger (the hardware-line library's
 * "SetHardwareTrigger" when it has one, else the trigger frame) and either
 * waits for the result or returns at once (the result then comes through the
 * notifications and qmxGetAsyncResult).
 *
 * @param record   BarcodeData_t with dwSize 4108, filled only on success;
 *                 may be null when not waiting.
 * @param timeOut  ms the imager reads; 1 to 999 count as 1000; 0 reads
 *                 without limit (a waiting call gives up after 300 s);
 *                 0xFFFFFFFF keeps the imager's trigger time-out. A waiting
 *                 call waits up to timeOut + 500 ms.
 * @param wait     Nonzero: wait for the result.
 * @return RESULT_SUCCESS; RESULT_NO_BAR_CODE (no-read or time-out);
 *         RESULT_CANCELLED (qmxCancelIo; the trigger is released);
 *         RESULT_BARCODE_DATA_CORRUPT when bytes arrived that are no bar code
 *         message; RESULT_COMMUNICATION_FAILED when the time-out or trigger
 *         could not be sent; RESULT_NOT_CONNECTED; RESULT_INVALID_PARAMETER;
 *         RESULT_STRUCT_SIZE_MISMATCH; RESULT_BOOT_CODE_RUNNING after a connect
 *         that gave it, until a firmware upgrade has brought the application
 *         back (nothing is sent).
 */
QMX_EXTERN_C QMX_API Result_t qmxCaptureBarcode(BarcodeData_t* record, uint32_t timeOut, int32_t wait);

/**
 * As qmxCaptureBarcode, but a waiting call fills record with whatever result
 * came, also when the result code is not RESULT_SUCCESS.
 */
QMX_EXTERN_C QMX_API Result_t qmxCaptureRawBarcode(BarcodeData_t* record, uint32_t timeOut, int32_t wait);

/**
 * Cancels a pending capture (a waiting one returns RESULT_CANCELLED, one that
 * does not wait has its trigger released by the reader thread), a waiting
 * image or intelligent image (RESULT_CANCELLED; the transfer is stopped and
 * aborted, the line drained, nothing filed) or a running firmware download.
 * May be called from another thread while a capture or an image waits.
 * @return RESULT_SUCCESS; RESULT_NOT_CONNECTED.
 */
QMX_EXTERN_C QMX_API Result_t qmxCancelIo(void);

/* ------------------------------------------------------------------------ */
/* Menu commands                                                             */
/* ------------------------------------------------------------------------ */

/**
 * Sends a menu command or raw bytes to the imager and optionally reads the reply.
 *
 * @param data        The bytes to send, owned by the caller; length bytes are read.
 * @param length      Number of bytes; must be above 0. Framed, at most 1019 bytes;
 *                    raw, at most 1023.
 * @param raw         0: data is a command body; the library sends SYN 'M' CR, the
 *                    body and '.' (no second '.' when the body ends in one).
 *                    Nonzero: data goes out unchanged.
 * @param reply       Optional buffer for the reply, owned by the caller.
 * @param replySize   Capacity of reply in bytes.
 * @param replyLength Optional; receives the number of reply bytes stored. Required
 *                    when reply is given with a positive replySize.
 * The reply is read only when reply, replyLength and a positive replySize are
 * all given; the library copies it into reply and keeps no pointer to it. A framed reply is completed (it ends in '.', or in a status
 * byte followed by anything but an item separator ';' or ',') and cut to replySize bytes; a raw reply is what arrived within the time-out.
 * The reply is not zero-terminated. A bar code message that the imager sent
 * in front of the reply is filed in the result ring and notified, as the
 * reader thread files it; it is not part of the reply.
 *
 * Bounds: with a reply wanted, the write, a first read of at most 500 ms and
 * ten completion reads of at most 100 ms: 1.5 s, however the imager trickles.
 *
 * @return RESULT_SUCCESS;
 *         RESULT_NOT_CONNECTED without a connection;
 *         RESULT_INVALID_PARAMETER for a missing or unreadable data, an unreadable
 *         reply or replyLength, length 0, a frame that is too long, or a reply
 *         wanted without replyLength;
 *         RESULT_COMMUNICATION_FAILED when the write fails or, with a reply
 *         wanted, when the exchange fails or the device goes away before the
 *         reply is complete (*replyLength is then 0).
 * Not safe while the reader thread notifies.
 */
QMX_EXTERN_C QMX_API Result_t qmxSendMessage(const char* data, int32_t length, int32_t raw,
                                             char* reply, int32_t replySize,
                                             uint32_t* replyLength);

/**
 * Sends one of the fixed action commands.
 *
 * | action | parameter    | sent                                       |
 * |   0    | 1            | "TSTAON" (aimer on)                        |
 * |   0    | other        | "TSTAOF"                                   |
 * |   1    | any          | nothing, gives RESULT_SUCCESS              |
 * |   2    | 0            | "BEPEXE1" (one beep)                       |
 * |   2    | 1            | "BEPEXE1;BEPEXE1"                          |
 * |   2    | 3            | "BEPEXE4"                                  |
 * |   2    | other        | SYN "N,ZF1" CR, raw, no reply read         |
 * | other  | any          | nothing, gives RESULT_INVALID_PARAMETER    |
 *
 * @param action     0 aimer test, 1 nothing, 2 beep; see the table.
 * @param parameter  Selects the variant as the table shows.
 * @return RESULT_SUCCESS when the imager answered, whatever its status bytes
 *         say (they are not examined), or when it runs its boot code and the
 *         command was not sent; always for action 1, connected or not;
 *         RESULT_INVALID_PARAMETER for an unknown action, connected or not;
 *         RESULT_NOT_CONNECTED when a command would be sent without a
 *         connection;
 *         RESULT_COMMUNICATION_FAILED when the exchange failed, including an
 *         imager that sent nothing back within the time-out. The raw short
 *         frame gives what qmxSendMessage gives for it.
 * Nothing is kept after the call. Not safe while the reader thread notifies.
 * Bounds: as qmxSendMessage with a reply, 1.5 s.
 */
QMX_EXTERN_C QMX_API Result_t qmxSendActionCommand(int32_t action, int32_t parameter);

/**
 * Sends a plug-and-play command and judges the imager's status byte.
 *
 * @param kind  0: "PAPOPP". Any other kind sends nothing.
 * @return RESULT_SUCCESS (ACK); RESULT_UNSUPPORTED_FUNCTION (ENQ: the imager
 *         does not know the command); RESULT_MENU_COMMAND_FAILED (NAK);
 *         RESULT_UNSPECIFIED_ERROR (any other reply);
 *         RESULT_NOT_CONNECTED without a device; RESULT_INVALID_PARAMETER for
 *         another kind; the result of qmxSendMessage when sending fails
 *         (RESULT_COMMUNICATION_FAILED also when the imager sent nothing).
 * Not safe while the reader thread notifies. Bounds: those of qmxSendMessage.
 */
QMX_EXTERN_C QMX_API Result_t qmxSendPlugAndPlayCommand(int32_t kind);

/* ------------------------------------------------------------------------ */
/* Configuration                                                             */
/* ------------------------------------------------------------------------ */

/* The records and their masks are in qmxImgrSdkConfig.h. Every function below
 * needs a connection (RESULT_NOT_CONNECTED, 14, first), checks its pointers
 * (15), then the record's size field (260) and mask (15 when 0, where the
 * record has one). The application owns every record; the library fills it in
 * place and keeps no pointer to it. None of them is safe while the reader
 * thread notifies.
 *
 * Write option (writeOption below): 0 makes a change permanent (the imager
 * keeps it over a power cycle); nonzero changes the running value only.
 *
 * A write that the imager refuses in part (a value out of range, a setting the
 * engine does not have) gives RESULT_COMMUNICATION_FAILED, except where a
 * function says otherwise.
 *
 * A reply is complete when its last byte is '.', or when the byte before the
 * last is ACK, NAK or ENQ and the last is no item separator (';' or ','). One
 * that never completes still counts when its last item was answered (a status
 * byte at its end or one byte before it).
 *
 * Bounds: every exchange of these functions returns within the 500 ms first
 * read, the line time of the 16384-byte reply area at the line's rate (14.2 ms
 * per KiB at 115200 8N1: 1.42 s; 0.18 s at 921600) and two seconds of quiet
 * reads and completion, however the imager trickles its reply: 3.9 s at
 * 115200. A function keeps to the sum of its exchanges' bounds: one
 * exchange, or two for qmxReadConfigItem of item 10 (the version is read as
 * well), for qmxWriteConfigStream and the defaults (the data mode is sent
 * again after them) and for qmxReadImagerCapabilities (the engine
 * information). */

/**
 * Reads one configuration item from the imager into the application's record.
 *
 * @param current  Nonzero: the values in use; 0: the imager's defaults.
 * @param item     CONFIG_ITEM_BEEPER .. CONFIG_ITEM_ALL; the record type and
 *                 size of each are in qmxImgrSdkConfig.h.
 * @param record   The item's record with dwStructSize set and, where it has
 *                 one, dwMask selecting the fields to read. Item 8 also takes
 *                 a record of 80 bytes (without adaptiveTextFilter). Item 5
 *                 reads every supported symbology (see
 *                 qmxReadSymbologyConfig); item 10 every item but the line
 *                 settings; item 4 always reads the values in use.
 * Fields the mask does not select keep what the record held, except for items
 * 0, 1 and 4 and 10, whose whole record is rewritten (fields the imager did not
 * report are 0). Item 2 reports illumination as 1 on an engine without an
 * illumination select. Item 8 reports a filter the engine lacks as -1.
 *
 * @return RESULT_SUCCESS;
 *         RESULT_NOT_CONNECTED; RESULT_INVALID_PARAMETER for a null or
 *         unreadable record, an item outside 0 to 10 or a mask of 0 (items 7
 *         and 8 accept 0 and read nothing);
 *         RESULT_STRUCT_SIZE_MISMATCH for a wrong size;
 *         RESULT_COMMUNICATION_FAILED when the exchange fails or the reply
 *         cannot be read (no value of the imager's is then put in the record;
 *         item 3 has already taken the power event and window the driver
 *         holds);
 *         RESULT_NO_RESPONSE for item 7 when the imager does not answer;
 *         RESULT_UNSUPPORTED_FUNCTION for item 5 when no symbology can be read.
 */
QMX_EXTERN_C QMX_API Result_t qmxReadConfigItem(int32_t current, ConfigItem_t item, void* record);

/**
 * Writes the fields of a record that its mask selects to the imager.
 *
 * @param item        CONFIG_ITEM_BEEPER .. CONFIG_ITEM_ALL; item 4 is read only.
 * @param record      The item's record, read by the library. Item 2 sets
 *                    illumination to 1 in it on an engine without an
 *                    illumination select; item 7 takes back the values the
 *                    imager reported for the fields it sent. Item 6 has no
 *                    mask: it sends the rate and the word format and, when the
 *                    imager took both, switches the host port to them (the
 *                    line stays usable: the port is tried first, and a refused
 *                    setting changes neither end). Item 10 writes items 0, 1,
 *                    2, 3, 5, 7, 8 and 9 in that order, each with its own
 *                    header, and stops at the first failure.
 * @param writeOption See above.
 * @return RESULT_SUCCESS (also when the mask of item 7, 8 or 9 selects nothing
 *         to send);
 *         RESULT_NOT_CONNECTED; RESULT_INVALID_PARAMETER (record, item, mask;
 *         item 9: more than 12 entries, an entry outside the table, or a
 *         sequence block longer than 256 characters, which is never sent
 *         cut; item 6: a rate outside the rate table);
 *         RESULT_STRUCT_SIZE_MISMATCH; RESULT_UNSUPPORTED_FUNCTION for item 4;
 *         RESULT_PORT_SETTINGS_UNSUPPORTED for item 6 with a word format the
 *         imager does not offer or the host port refuses;
 *         RESULT_BAUD_TOO_FAST for item 6 with a rate the host port refuses;
 *         RESULT_COMMUNICATION_FAILED when the exchange fails or the imager
 *         refuses a value (nothing is then noted as written);
 *         RESULT_NO_RESPONSE for item 7 when the imager does not answer;
 *         RESULT_MENU_COMMAND_FAILED for item 8 as the component reports it.
 */
QMX_EXTERN_C QMX_API Result_t qmxWriteConfigItem(ConfigItem_t item, void* record, int32_t writeOption);

/**
 * Reads one symbology's record, or all of them.
 *
 * @param current    Nonzero: the values in use; 0: the imager's defaults.
 * @param symbology  A Symbology_t, or SYM_ALL (47 counts as SYM_ALL).
 * @param record     SymbologyRangeConfig_t (20 bytes), SymbologyFlagsConfig_t
 *                   (12) or OcrConfig_t (848, SYM_OCR) by the symbology's kind,
 *                   with dwMask selecting what to read; AllSymbologyConfig_t
 *                   (1600) for SYM_ALL. UPC-E0 and UPC-E1 share one record
 *                   (bit 0 and bit 12 of flags). Only symbologies that the
 *                   connected engine supports are read (qmxReadImagerCapabilities
 *                   decides, at connect). The record's header stays as given.
 * @return RESULT_SUCCESS; RESULT_NOT_CONNECTED; RESULT_INVALID_PARAMETER
 *         (record, symbology outside the enumeration, mask 0);
 *         RESULT_STRUCT_SIZE_MISMATCH for a size that is not that of the
 *         symbology's kind; RESULT_UNSUPPORTED_FUNCTION when the engine does
 *         not support the symbology or answers that it does not know it;
 *         RESULT_COMMUNICATION_FAILED when the exchange fails.
 */
QMX_EXTERN_C QMX_API Result_t qmxReadSymbologyConfig(int32_t current, Symbology_t symbology, void* record);

/**
 * Writes one symbology's record, or all of them (each with its own mask).
 *
 * @param symbology   A Symbology_t or SYM_ALL (47).
 * @param record      As for qmxReadSymbologyConfig; read by the library.
 *                    OCR texts are sent in double quotes with their own double
 *                    quotes removed; a text with a byte outside the printable
 *                    range (a control byte, CR, SYN, or above 0x7E) is refused.
 * @param writeOption See above.
 * @return RESULT_SUCCESS (for SYM_ALL also when the imager refused some of
 *         the settings, as an engine without a symbology's options does);
 *         RESULT_NOT_CONNECTED; RESULT_INVALID_PARAMETER (record, symbology,
 *         mask, OCR text); RESULT_STRUCT_SIZE_MISMATCH;
 *         RESULT_UNSUPPORTED_FUNCTION when nothing can be sent (not supported
 *         by the engine); RESULT_COMMUNICATION_FAILED when the exchange fails
 *         or the imager refuses a value.
 */
QMX_EXTERN_C QMX_API Result_t qmxWriteSymbologyConfig(Symbology_t symbology, void* record, int32_t writeOption);

/**
 * Brings one symbology (supported or not), or every supported one, back to
 * the imager's defaults.
 *
 * @param symbology   A Symbology_t, SYM_ALL or 47.
 * @param writeOption See above.
 * @return RESULT_SUCCESS; RESULT_NOT_CONNECTED; RESULT_INVALID_PARAMETER for
 *         a symbology outside the enumeration; RESULT_UNSUPPORTED_FUNCTION
 *         when there was nothing to restore; RESULT_COMMUNICATION_FAILED or
 *         RESULT_MENU_COMMAND_FAILED when an exchange fails.
 */
QMX_EXTERN_C QMX_API Result_t qmxSetSymbologyDefaults(Symbology_t symbology, int32_t writeOption);

/**
 * Switches one symbology (supported or not), or every supported one, on or off.
 *
 * @param symbology   A Symbology_t, SYM_ALL or 47.
 * @param enable      The value sent with each of the symbology's enable
 *                    settings (normally 1 or 0). Enabling all sends the
 *                    imager's own enable-all command.
 * @param writeOption See above.
 * @return RESULT_SUCCESS; RESULT_NOT_CONNECTED; RESULT_INVALID_PARAMETER for
 *         a symbology outside the enumeration; RESULT_UNSUPPORTED_FUNCTION
 *         when there is nothing to send (UPU Id Tag or 4CB on a legacy
 *         engine); RESULT_COMMUNICATION_FAILED (also when the imager refuses
 *         the value) or RESULT_MENU_COMMAND_FAILED when the exchange fails.
 */
QMX_EXTERN_C QMX_API Result_t qmxEnableDisableSymbology(Symbology_t symbology, int32_t enable, int32_t writeOption);

/**
 * Asks the imager for the allowed range of the minimum message length.
 *
 * @param symbology  A Symbology_t, or SYM_ALL (47) for all.
 * @param lowest     Receives the lowest allowed length: one value, or for all
 *                   an array of 47 (SYMBOLOGY_COUNT) in enumeration order.
 * @param highest    The highest allowed length, likewise.
 * A value the imager did not report is -1; so is every symbology without a
 * length range when all are asked for. Values are matched to their symbology
 * by the reply's tags.
 * @return RESULT_SUCCESS when at least one range was reported;
 *         RESULT_NOT_CONNECTED; RESULT_INVALID_PARAMETER for a symbology
 *         outside the enumeration or an unusable array;
 *         RESULT_NO_MAX_MIN when the symbology has no length range (nothing is
 *         sent), when the exchange fails or when the reply holds no range.
 */
QMX_EXTERN_C QMX_API Result_t qmxReadSymbologyRangeMaxMin(Symbology_t symbology, int32_t* lowest, int32_t* highest);

/**
 * Reads the imager's whole configuration as one text, "TAGvalue;TAGvalue...",
 * without the entries that belong to the line, the data mode, the revisions
 * and the image size (prefixes 232, DLX_XX, HIBAUD, REV_, IMGMXY, IMGMXX,
 * IMGBPP, BUFMOD, SHWNRD, DECHDR), so that it can be written back as it is.
 *
 * @param buffer  Receives the text, owned by the caller; zero-terminated.
 * @param size    Capacity of buffer in bytes.
 * @param length  Receives the length of the text (without its zero byte).
 * @return RESULT_SUCCESS; RESULT_NOT_CONNECTED; RESULT_INVALID_PARAMETER for a
 *         null or unreadable buffer or length;
 *         RESULT_BUFFER_TOO_SMALL when the unfiltered text is not shorter than
 *         size: *length then holds its length, buffer is untouched;
 *         RESULT_COMMUNICATION_FAILED when the exchange fails or the reply
 *         does not end as a stream does.
 */
QMX_EXTERN_C QMX_API Result_t qmxReadConfigStream(char* buffer, uint32_t size, int32_t* length);

/**
 * Writes a configuration text (as qmxReadConfigStream gives it) to the imager
 * as one menu command, then sends the library's data mode again.
 *
 * @param text        The text, owned by the caller; length bytes are read.
 * @param length      1 to 16384; printable characters only (a control byte
 *                    would end or start a frame).
 * @param writeOption See above.
 * @return RESULT_SUCCESS; RESULT_NOT_CONNECTED; RESULT_INVALID_PARAMETER for
 *         a null text, a length outside the range or a byte that is not
 *         printable; RESULT_COMMUNICATION_FAILED when the exchange fails or
 *         the imager refuses an entry.
 */
QMX_EXTERN_C QMX_API Result_t qmxWriteConfigStream(const char* text, int32_t length, int32_t writeOption);

/**
 * Brings one item, or the whole imager (CONFIG_ITEM_ALL), back to the
 * imager's defaults, then sends the library's data mode again.
 *
 * @param item        0 to 10; item 4 has no defaults. Item 6 changes the line
 *                    settings (of both ends) only when they differ from the
 *                    defaults. Item 10 keeps the line settings in use: both
 *                    ends move to the defaults, the imager is reset, both
 *                    return; when a step fails the imager is not reset.
 * @param writeOption See above.
 * @return RESULT_SUCCESS; RESULT_NOT_CONNECTED; RESULT_INVALID_PARAMETER for
 *         an item outside 0 to 10; RESULT_UNSUPPORTED_FUNCTION for item 4;
 *         otherwise the result of the failing read or write (see
 *         qmxReadConfigItem, qmxWriteConfigItem, qmxSetSymbologyDefaults).
 */
QMX_EXTERN_C QMX_API Result_t qmxSetConfigItemToDefaults(ConfigItem_t item, int32_t writeOption);

/**
 * Reads the image size and the kind of engine, and decides which symbologies
 * the library offers (connect calls it).
 *
 * @param capabilities  dwStructSize 24; filled in place.
 * @return RESULT_SUCCESS, also when the reply cannot be read (the record then
 *         stays as it was; the supported symbologies follow what the library
 *         already held); RESULT_NOT_CONNECTED; RESULT_INVALID_PARAMETER;
 *         RESULT_STRUCT_SIZE_MISMATCH; RESULT_UNSUPPORTED_FUNCTION when the
 *         imager runs its boot code; RESULT_COMMUNICATION_FAILED when the
 *         exchange fails.
 */
QMX_EXTERN_C QMX_API Result_t qmxReadImagerCapabilities(ImagerCapabilities_t* capabilities);

/**
 * Reads the engine's factory data.
 *
 * @param info  dwStructSize 140; filled in place.
 * @return RESULT_SUCCESS; RESULT_NOT_CONNECTED; RESULT_UNSUPPORTED_FUNCTION on
 *         a legacy engine (nothing is sent) or when the engine does not know
 *         the query; RESULT_INVALID_PARAMETER; RESULT_STRUCT_SIZE_MISMATCH;
 *         RESULT_COMMUNICATION_FAILED when the exchange fails.
 */
QMX_EXTERN_C QMX_API Result_t qmxReadEngineInfo(EngineInfo_t* info);

/* ------------------------------------------------------------------------ */
/* Images                                                                    */
/* ------------------------------------------------------------------------ */

/* Output formats of an image (ImageData_t.dwFormat). */
typedef enum ImageFormat_t {
  FORMAT_PACKED_1BIT = 0,         /* 1 bit a pixel, ceil(width / 8) bytes a row, no header */
  FORMAT_RAW_8BIT = 1,            /* the pixels as the imager sent them */
  FORMAT_TIFF_1BIT = 2,           /* TIFF, 1 bit a pixel, uncompressed */
  FORMAT_TIFF_1BIT_PACKBITS = 3,  /* TIFF, 1 bit a pixel, PackBits */
  FORMAT_TIFF_8BIT = 4,           /* TIFF, 8 bits a pixel, grey palette */
  FORMAT_JPEG = 5,                /* JPEG, quality dwQuality (0: 50) */
  FORMAT_BMP_8BIT = 6             /* BMP, 8 bits a pixel, grey palette */
} ImageFormat_t;

/* An image result. The record holds a pointer, so its size is that of the
 * build: 40 bytes on a 32-bit build, 48 on a 64-bit one (4 bytes of padding
 * after dwSize). dwSize must be sizeof(ImageData_t). */
typedef struct ImageData_t {
  uint32_t dwSize;             /* sizeof(ImageData_t) */
  unsigned char* pBuffer;      /* the application's buffer; receives the image, converted */
  uint32_t dwBufferSize;       /* its size in bytes */
  uint32_t dwFormat;           /* ImageFormat_t; any other number leaves the data as received */
  uint32_t dwQuality;          /* FORMAT_JPEG: 1 to 100, 0 for 50 */
  uint32_t dwImageSize;        /* out: bytes in the buffer */
  uint32_t dwWidth;            /* out: pixels a row */
  uint32_t dwHeight;           /* out: rows */
  uint32_t dwReadInfo1;        /* out: bits per pixel of the data as received (8 or 1) */
  uint32_t dwReadInfo2;        /* out: the format value ("F") the imager shipped it with */
} ImageData_t;
#if UINTPTR_MAX > 0xFFFFFFFFu
QMX_STATIC_ASSERT(sizeof(ImageData_t) == 48, "ImageData_t is 48 bytes on a 64-bit build");
#else
QMX_STATIC_ASSERT(sizeof(ImageData_t) == 40, "ImageData_t is 40 bytes on a 32-bit build");
#endif

/* An intelligent-image request (36 bytes; a 32-byte record without bFormatF2
 * is accepted and always asks for 8-bit data). The box is placed relative to
 * the bar code the imager decodes first. */
typedef struct IntelligentImage_t {
  uint32_t dwSize;        /* 36 or 32 */
  int32_t dwParamS;       /* sent with "S" */
  int32_t dwBoxX;         /* the box's place, relative to the bar code ("X", "Y") */
  int32_t dwBoxY;         /* with dwBoxX: the box's place */
  int32_t dwBoxWidth;     /* the box's size ("W", "H"); both above 0 */
  int32_t dwBoxHeight;    /* with dwBoxWidth: the box's size */
  int32_t dwImageWidth;   /* largest image wanted; 0 or above the imager's: its full size */
  int32_t dwImageHeight;  /* with dwImageWidth: the largest image wanted */
  int32_t bFormatF2;      /* 36-byte records: non-zero asks for 1-bit data */
} IntelligentImage_t;
QMX_STATIC_ASSERT(sizeof(IntelligentImage_t) == 36, "IntelligentImage_t is 36 bytes");

/**
 * Has the imager take a picture ("IMGSNP" with the fields that the
 * acquisition record's mask selects) and ships it as qmxGetLastImage does.
 *
 * @param image        With wait: the record that receives the image (dwSize
 *                     sizeof(ImageData_t), pBuffer and dwBufferSize set). Without
 *                     wait it is not used and may be null.
 * @param transfer     ImageTransferConfig_t (dwStructSize 84 or 80) or null for
 *                     the current settings. reserved1 (mask 0x0040) is a window
 *                     descriptor that receives progress messages, the records a
 *                     firmware download posts (QMX_DOWNLOAD_PROGRESS_MESSAGE:
 *                     0 started, each rise of the percentage, 100 done, or
 *                     failed with the percentage reached); reserved2
 *                     (mask 0x0080), the address of a percentage counter, is
 *                     used on 32-bit builds only and ignored on 64-bit builds,
 *                     where an address does not fit the field.
 * @param acquisition  ImageAcquisitionConfig_t (dwStructSize 64 or 60) or null.
 * @param wait         Non-zero: return when the image is in the record. Zero:
 *                     return once the reader thread has taken the transfer over;
 *                     the image arrives as result type QMX_RESULT_IMAGE, taken
 *                     with qmxGetAsyncResult and an ImageData_t.
 * @return RESULT_SUCCESS; RESULT_NOT_CONNECTED; RESULT_INVALID_PARAMETER;
 *         RESULT_STRUCT_SIZE_MISMATCH; RESULT_CAPTURE_IMAGE_FAILED when the
 *         command cannot be sent or is not acknowledged within 25 s (the abort
 *         sequence is sent); RESULT_RETRIEVE_IMAGE_FAILED when the ship command
 *         fails or its header is missing, malformed, refused (at once) or, for
 *         a raw transfer, announces more than the image buffer holds (the
 *         abort is sent and the line drained); RESULT_CANCELLED (qmxCancelIo:
 *         the transfer stops, the abort is sent, what the imager still sends
 *         is drained until the line is quiet, and the image is never filed);
 *         RESULT_COMMUNICATION_FAILED when the image does not arrive within
 *         50 s, or within its size at the line rate when that is longer;
 *         RESULT_NO_IMAGE when its transfer failed or took longer than its size
 *         at the line rate allows (11 bits a byte, a quarter more, and 3 s);
 *         RESULT_BUFFER_TOO_SMALL when pBuffer is unusable or
 *         smaller than the image; RESULT_COMPRESS_FAILED when the conversion
 *         does not fit (the raw image stays in the buffer).
 * Not to be called from the callback.
 */
QMX_EXTERN_C QMX_API Result_t qmxAcquireImage(ImageData_t* image, ImageTransferConfig_t* transfer,
                                              ImageAcquisitionConfig_t* acquisition, int32_t wait);
/**
 * As qmxAcquireImage, shipped cropped by the imager to what it sees ("IMGACP").
 * @return as qmxAcquireImage, and RESULT_UNSUPPORTED_FUNCTION when the imager
 *         does not crop (nothing is captured); RESULT_NO_RESPONSE when it does
 *         not answer the question.
 */
QMX_EXTERN_C QMX_API Result_t qmxAcquireImageAutoCrop(ImageData_t* image, ImageTransferConfig_t* transfer,
                                                      ImageAcquisitionConfig_t* acquisition, int32_t wait);
/**
 * Ships the picture the imager took last ("IMGSHP" with the fields that the
 * transfer record's mask selects). Arguments and results as qmxAcquireImage.
 */
QMX_EXTERN_C QMX_API Result_t qmxGetLastImage(ImageData_t* image, ImageTransferConfig_t* transfer, int32_t wait);
/** As qmxGetLastImage, cropped by the imager ("IMGACP"). */
QMX_EXTERN_C QMX_API Result_t qmxGetLastImageAutoCrop(ImageData_t* image, ImageTransferConfig_t* transfer,
                                                      int32_t wait);

/**
 * Reads a bar code (as qmxCaptureRawBarcode, with timeout) and then ships an
 * image of the box that the request places relative to it ("IMGBOX"), reduced
 * to the largest size the request allows.
 *
 * @param request  IntelligentImage_t, dwSize 36 or 32.
 * @param barcode  With wait: BarcodeData_t (dwSize 4108) that receives the
 *                 bar code. Without wait: not used; the bar code arrives as
 *                 result type QMX_RESULT_INTELLIGENT_BARCODE and the image as
 *                 QMX_RESULT_INTELLIGENT_IMAGE.
 * @param image    With wait: the image record, as for qmxAcquireImage.
 * @return RESULT_SUCCESS; RESULT_NOT_CONNECTED; RESULT_INVALID_PARAMETER;
 *         RESULT_STRUCT_SIZE_MISMATCH; the capture's results (RESULT_NO_BAR_CODE,
 *         RESULT_CANCELLED, ...); RESULT_INTELLIGENT_IMAGE_TOO_LARGE when the
 *         box is empty or does not fit the image buffer; RESULT_RETRIEVE_IMAGE_FAILED
 *         when "IMGBOX" cannot be sent; RESULT_INTELLIGENT_IMAGE_INVALID when no
 *         valid image header follows; RESULT_INTELLIGENT_IMAGE_TRANSFER_FAILED;
 *         the image results of qmxAcquireImage. Decode-multiple mode is put back
 *         on every way out.
 */
QMX_EXTERN_C QMX_API Result_t qmxRawAcquireIntelligentImage(IntelligentImage_t* request, BarcodeData_t* barcode,
                                                            uint32_t timeout, ImageData_t* image, int32_t wait);
/**
 * As qmxRawAcquireIntelligentImage; with wait the bar code record is filled
 * only when the whole call succeeds.
 */
QMX_EXTERN_C QMX_API Result_t qmxAcquireIntelligentImage(IntelligentImage_t* request, BarcodeData_t* barcode,
                                                         uint32_t timeout, ImageData_t* image, int32_t wait);

#ifdef __cplusplus
/**
 * Selects the code page of bar code data. Unicode code pages are not supported
 * and nothing changes.
 * @return always RESULT_UNICODE_UNSUPPORTED, connected or not. Safe on any thread.
 * Exported under its C++ name (decorated with its argument type), so it is
 * available to C++ callers only.
 */
QMX_API Result_t qmxSetBarcodeDataCodePage(uint32_t codePage);
#endif

/* ------------------------------------------------------------------------ */
/* Firmware and boot-code upgrade                                            */
/* ------------------------------------------------------------------------ */

/* The progress message of a download, posted to the window given to an
 * upgrade: the first parameter is the percentage done (0 to 100), the second
 * the phase. Messages of one download come in order; the percentage never
 * falls, and 100 comes only with QMX_DOWNLOAD_DONE. A message that finds the
 * window's queue full is dropped, never waited for. */
#define QMX_DOWNLOAD_PROGRESS_MESSAGE 15559
#define QMX_DOWNLOAD_STARTED 0  /* the file was accepted; nothing acknowledged yet */
#define QMX_DOWNLOAD_RUNNING 1  /* the percentage went up */
#define QMX_DOWNLOAD_DONE 2     /* the imager took the image (percentage 100) */
#define QMX_DOWNLOAD_FAILED 3   /* the download ended without success */

/**
 * Loads an application firmware file into the imager (a file made by
 * mkfirmware or delivered as such: see docs/wire-protocol.md, section 11).
 *
 * @param file     Path of the file. It is read and checked completely (format,
 *                 kind, length, CRC-32) before anything is sent.
 * @param percent  Optional cell, owned by the caller, that receives the
 *                 percentage done (0 to 100; 100 once the imager took the
 *                 image) while the call runs. Written from the calling thread
 *                 as one aligned 32-bit store; never written after the call
 *                 has returned.
 * @param window   Optional window (0 or below: none) that receives
 *                 QMX_DOWNLOAD_PROGRESS_MESSAGE records during the call. It stays
 *                 the device's window until qmxGetAsyncResult or
 *                 qmxSetAsyncMethods sets the application's notification window.
 * The reader thread is paused during the download and polls again afterwards.
 * qmxCancelIo from another thread ends the download; a cancel that comes after
 * the call has begun is never lost.
 * A successful download clears the boot-code state of a connect that gave
 * RESULT_BOOT_CODE_RUNNING and finishes what that connect left out (engine
 * identification, the connect's line settings, trigger time-out, capabilities,
 * image buffer, the cached image and decoder settings, a reader with the
 * buffer): capture and imaging then work without a new connect. (Earlier
 * versions left the imager without that set-up: a capture dropped its code.)
 *
 * @return RESULT_SUCCESS;
 *         RESULT_NOT_CONNECTED without a connection;
 *         RESULT_INVALID_PARAMETER for a null or unreadable file name;
 *         RESULT_ASYNC_STOP_FAILED when the reader thread did not pause within
 *         5 s (nothing was sent);
 *         RESULT_FILE_INVALID when the file is missing, unreadable, no firmware
 *         file, a boot-code file, or damaged (nothing was sent);
 *         RESULT_FIRMWARE_CORRUPTED when the transfer failed or was cancelled
 *         and the imager is still there: it then runs its boot code and takes a
 *         new download;
 *         RESULT_COMMUNICATION_FAILED when the imager was lost during the
 *         transfer, or, after a connect that gave RESULT_BOOT_CODE_RUNNING, did
 *         not answer the set-up that follows the download (RESULT_BAUD_TOO_FAST
 *         when it refused the line settings above 115200, RESULT_OUT_OF_MEMORY
 *         without room for the image buffer); the connection stands as that
 *         connect left it, and a new upgrade or connect tries again.
 * Blocks for the transfer (about 1.2 s per 100 KiB at 921600 baud).
 */
QMX_EXTERN_C QMX_API Result_t qmxUpgradeFirmware(const char* file, uint32_t* percent, QmxWindowHandle window);

/**
 * Loads a boot-code file into the imager; after it the imager restarts into
 * its boot code and waits for an application download.
 *
 * Allowed only on machines whose settings store holds "PowerUser" = 1 in
 * SOFTWARE\Quillon\VistaDemos. Arguments and results as qmxUpgradeFirmware,
 * and further: RESULT_UNSUPPORTED_FUNCTION without "PowerUser" = 1 (checked
 * after the file name, before the reader thread is touched). qmxCancelIo does
 * not interrupt a boot-code download.
 */
QMX_EXTERN_C QMX_API Result_t qmxUpgradeBootCode(const char* file, uint32_t* percent, QmxWindowHandle window);

#endif /* QMX_IMGR_SDK_H */
