"""The connection to the imager and what runs over it.

The SDK drives one imager per process: connect() opens the connection and
returns an Imager, which is also a context manager that disconnects at the end
of the with block. Calls on it come from one thread at a time (the SDK takes no
lock around its functions); barcodes() and the result callback are served by
the SDK's reader thread.
"""
import ctypes
import dataclasses
import enum
import os
import queue
import select
import struct
import threading

from . import _library
from .errors import QmxError, Result, check
from .records import ConfigItem, ConnectConfig, ITEM_RECORDS, Symbology, symbology_record

c_int32, c_uint32, c_void_p, c_char_p = ctypes.c_int32, ctypes.c_uint32, ctypes.c_void_p, ctypes.c_char_p

# Result types of the reader thread's notifications.
RESULT_BARCODE = 0
RESULT_IMAGE = 1
RESULT_RAW_DATA = 2
RESULT_INTELLIGENT_BARCODE = 3
RESULT_INTELLIGENT_IMAGE = 4
RESULT_TRIGGER = 5

# How much a menu reply may hold (the SDK's reply buffer).
REPLY_CAPACITY = 16384

# The progress message of a download and its phases.
DOWNLOAD_PROGRESS_MESSAGE = 15559
DOWNLOAD_STARTED, DOWNLOAD_RUNNING, DOWNLOAD_DONE, DOWNLOAD_FAILED = 0, 1, 2, 3
# A window message as the SDK writes it: message, reserved, wParam, lParam.
_WINDOW_MESSAGE = struct.Struct("<IIQq")


class BarcodeData_t(ctypes.Structure):
    _fields_ = [("dwSize", c_uint32), ("szData", ctypes.c_char * 4096), ("chId1", ctypes.c_char),
                ("chId0", ctypes.c_char), ("chId2", ctypes.c_char), ("reserved", ctypes.c_char),
                ("dwLength", c_uint32)]


assert ctypes.sizeof(BarcodeData_t) == 4108


class RawData_t(ctypes.Structure):
    _fields_ = [("dwSize", c_uint32), ("abData", ctypes.c_ubyte * 8192), ("dwLength", c_uint32)]


assert ctypes.sizeof(RawData_t) == 8200


class ImageData_t(ctypes.Structure):
    # The image record with the buffer's address at its true size on the
    # build (ctypes aligns as the C compiler does).
    _fields_ = [("dwSize", c_uint32), ("pBuffer", c_void_p), ("dwBufferSize", c_uint32), ("dwFormat", c_uint32),
                ("dwQuality", c_uint32), ("dwImageSize", c_uint32), ("dwWidth", c_uint32), ("dwHeight", c_uint32),
                ("dwReadInfo1", c_uint32), ("dwReadInfo2", c_uint32)]


class IntelligentImage_t(ctypes.Structure):
    _fields_ = [("dwSize", c_uint32), ("dwParamS", c_int32), ("dwBoxX", c_int32), ("dwBoxY", c_int32),
                ("dwBoxWidth", c_int32), ("dwBoxHeight", c_int32), ("dwImageWidth", c_int32),
                ("dwImageHeight", c_int32), ("bFormatF2", c_int32)]


assert ctypes.sizeof(IntelligentImage_t) == 36


class ImageFormat(enum.IntEnum):
    """The format an image is delivered in."""

    PACKED_1BIT = 0
    RAW_8BIT = 1
    TIFF_1BIT = 2
    TIFF_1BIT_PACKBITS = 3
    TIFF_8BIT = 4
    JPEG = 5
    BMP_8BIT = 6


@dataclasses.dataclass(frozen=True)
class Image:
    """An image: its bytes in the format asked for, and its dimensions."""

    data: bytes
    width: int
    height: int
    format: ImageFormat


_AsyncCallback = ctypes.CFUNCTYPE(None, c_int32, c_int32)


@dataclasses.dataclass(frozen=True)
class Barcode:
    """One bar code: its data and the three identifier bytes of its message
    (identifier 0 is the code identifier, b"\\x9c" for a no-read)."""

    data: bytes
    id0: bytes
    id1: bytes
    id2: bytes

    @property
    def text(self):
        return self.data.decode("latin-1")

    @property
    def identifier(self):
        """The identifier as the message carries it, for instance b"j]C"."""
        return self.id0 + self.id1 + self.id2

    @classmethod
    def from_c(cls, record):
        length = min(record.dwLength, len(record.szData))
        raw = ctypes.string_at(ctypes.addressof(record) + BarcodeData_t.szData.offset, length)
        return cls(raw, record.chId0, record.chId1, record.chId2)


def _new_barcode_record():
    record = BarcodeData_t()
    record.dwSize = ctypes.sizeof(BarcodeData_t)
    return record


def set_hardware_line_library(name):
    """Names the hardware-line library for the next connect (None releases
    the one held); see qmxSetHardwareLineDllFileName."""
    fn = _library.require("qmxSetHardwareLineDllFileName", c_int32, c_char_p)
    check(fn(None if name is None else os.fsencode(name)), "qmxSetHardwareLineDllFileName")


def _record_pointer(record):
    """A configuration record for the SDK to read, or None (a null pointer)."""
    if record is None:
        return None
    return ctypes.byref(record.to_c())  # keeps the structure alive for the call


def _write_option(permanent):
    return 0 if permanent else 1


_connection_lock = threading.Lock()
_current = None
# Every callback handed to the SDK stays alive for the life of the process: the
# reader thread may still be inside one when it is replaced.
_callbacks_handed_out = []
# Tells barcodes() that the connection closed.
_CLOSED = object()


def connect(port, baud_rate=115200, data_bits=8, parity="N", stop_bits=1, auto_baud=True):
    """Connects to the imager on a port ("COM7", "\\\\.\\COM12", a device path
    from the port list, or a zero-based COM number: 6 for COM7) and returns
    the Imager. A connection of this process that stands is closed first.
    Raises QmxError on failure, with nothing of the attempt left open."""
    config = ConnectConfig(dwBaudRate=baud_rate, dwDataBits=data_bits, dwParity=ord(parity[:1] or "N"),
                           dwStopBits=2 if stop_bits == 2 else 1, bAutoBaud=1 if auto_baud else 0).to_c()
    if isinstance(port, int):
        fn = _library.require("qmxConnect", c_int32, c_int32, c_void_p)
        call, name = "qmxConnect", port
    else:
        fn = _library.require("qmxNamedConnect", c_int32, c_char_p, c_void_p)
        call, name = "qmxNamedConnect", os.fsencode(port)
    global _current
    with _connection_lock:
        if _current is not None:
            # The SDK closes the standing connection itself.
            _current._stop_notifications()
            _current._closed = True
            _current = None
        result = check(fn(name, ctypes.byref(config)), call, Result.BOOT_CODE_RUNNING)
        _current = Imager(port, result == Result.BOOT_CODE_RUNNING)
        return _current


class Imager:
    """The connected imager. Use connect() to make one."""

    def __init__(self, port, boot_code):
        self.port = port
        self.boot_code = boot_code  # the imager runs its boot code: only a download makes sense
        self._closed = False
        self._callback = None
        self._listeners = []
        self._listeners_lock = threading.Lock()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def __repr__(self):
        return "<qmx.Imager %s%s>" % (self.port, " closed" if self._closed else "")

    def close(self):
        """Disconnects (also when the connection was lost). A second close does nothing."""
        global _current
        with _connection_lock:
            if self._closed:
                return
            self._closed = True
            if _current is self:
                _current = None
            self._stop_notifications()
            check(_library.require("qmxDisconnect", c_int32)(), "qmxDisconnect")

    @property
    def connected(self):
        """True while the SDK reports the imager connected."""
        fn = _library.function("qmxEngineConnected", c_int32)
        return not self._closed and fn is not None and fn() == 1

    def _open(self, call):
        if self._closed:
            raise QmxError(Result.NOT_CONNECTED, call)

    # Menu commands ------------------------------------------------------

    def send(self, command, reply=True, raw=False):
        """Sends a menu command body (b"REVINF", the frame is added) or, with
        raw, bytes as they are; returns the reply's bytes (None with reply
        False)."""
        self._open("qmxSendMessage")
        data = command.encode("latin-1") if isinstance(command, str) else bytes(command)
        fn = _library.require("qmxSendMessage", c_int32, c_char_p, c_int32, c_int32, c_void_p, c_int32,
                              ctypes.POINTER(c_uint32))
        if not reply:
            check(fn(data, len(data), 1 if raw else 0, None, 0, None), "qmxSendMessage")
            return None
        buffer = ctypes.create_string_buffer(REPLY_CAPACITY)
        length = c_uint32(0)
        check(fn(data, len(data), 1 if raw else 0, buffer, REPLY_CAPACITY, ctypes.byref(length)), "qmxSendMessage")
        return buffer.raw[:length.value]

    def action(self, action, parameter=0):
        """qmxSendActionCommand: 0 the aimer test (parameter 1 on), 2 a beep."""
        self._open("qmxSendActionCommand")
        check(_library.require("qmxSendActionCommand", c_int32, c_int32, c_int32)(action, parameter),
              "qmxSendActionCommand")

    def plug_and_play(self, kind=0):
        """qmxSendPlugAndPlayCommand ("PAPOPP" for kind 0)."""
        self._open("qmxSendPlugAndPlayCommand")
        check(_library.require("qmxSendPlugAndPlayCommand", c_int32, c_int32)(kind), "qmxSendPlugAndPlayCommand")

    # Configuration ------------------------------------------------------

    def read_config(self, item, current=True, mask=None):
        """Reads a configuration item (ConfigItem) into its dataclass; the
        current values, or with current False the defaults. mask picks
        fields (default: all)."""
        item = ConfigItem(item)
        record_class = ITEM_RECORDS[item]
        record = record_class()
        if mask is not None:
            record.dwMask = mask
        c = record.to_c()
        self._open("qmxReadConfigItem")
        fn = _library.require("qmxReadConfigItem", c_int32, c_int32, c_int32, c_void_p)
        check(fn(1 if current else 0, int(item), ctypes.byref(c)), "qmxReadConfigItem")
        return record_class.from_c(c)

    def write_config(self, record, permanent=True, item=None):
        """Writes the fields of a configuration record that its dwMask
        selects; permanent: the imager keeps them over a power cycle, else
        only the running values change. The item is the record's unless
        given."""
        if item is None:
            item = next(i for i, r in ITEM_RECORDS.items() if isinstance(record, r))
        c = record.to_c()
        self._open("qmxWriteConfigItem")
        fn = _library.require("qmxWriteConfigItem", c_int32, c_int32, c_void_p, c_int32)
        check(fn(int(item), ctypes.byref(c), _write_option(permanent)), "qmxWriteConfigItem")

    def set_defaults(self, item, permanent=True):
        """Puts a configuration item back to the imager's defaults."""
        self._open("qmxSetConfigItemToDefaults")
        fn = _library.require("qmxSetConfigItemToDefaults", c_int32, c_int32, c_int32)
        check(fn(int(ConfigItem(item)), _write_option(permanent)), "qmxSetConfigItemToDefaults")

    def read_symbology(self, symbology, current=True):
        """One symbology's record (SymbologyRangeConfig, SymbologyFlagsConfig
        or OcrConfig by its kind), or AllSymbologyConfig for Symbology.ALL."""
        record = symbology_record(symbology)()
        c = record.to_c()
        self._open("qmxReadSymbologyConfig")
        fn = _library.require("qmxReadSymbologyConfig", c_int32, c_int32, c_int32, c_void_p)
        check(fn(1 if current else 0, int(Symbology(symbology)), ctypes.byref(c)), "qmxReadSymbologyConfig")
        return type(record).from_c(c)

    def write_symbology(self, symbology, record, permanent=True):
        c = record.to_c()
        self._open("qmxWriteSymbologyConfig")
        fn = _library.require("qmxWriteSymbologyConfig", c_int32, c_int32, c_void_p, c_int32)
        check(fn(int(Symbology(symbology)), ctypes.byref(c), _write_option(permanent)), "qmxWriteSymbologyConfig")

    def set_symbology_defaults(self, symbology, permanent=True):
        self._open("qmxSetSymbologyDefaults")
        fn = _library.require("qmxSetSymbologyDefaults", c_int32, c_int32, c_int32)
        check(fn(int(Symbology(symbology)), _write_option(permanent)), "qmxSetSymbologyDefaults")

    def enable_symbology(self, symbology, enable=True, permanent=True):
        self._open("qmxEnableDisableSymbology")
        fn = _library.require("qmxEnableDisableSymbology", c_int32, c_int32, c_int32, c_int32)
        check(fn(int(Symbology(symbology)), 1 if enable else 0, _write_option(permanent)),
              "qmxEnableDisableSymbology")

    def symbology_length_range(self, symbology):
        """(lowest, highest): the lengths the imager accepts for a symbology."""
        self._open("qmxReadSymbologyRangeMaxMin")
        fn = _library.require("qmxReadSymbologyRangeMaxMin", c_int32, c_int32, ctypes.POINTER(c_int32),
                              ctypes.POINTER(c_int32))
        lowest, highest = c_int32(0), c_int32(0)
        check(fn(int(Symbology(symbology)), ctypes.byref(lowest), ctypes.byref(highest)),
              "qmxReadSymbologyRangeMaxMin")
        return lowest.value, highest.value

    def write_config_stream(self, text, permanent=True):
        """Sends a configuration text as read_config_stream() gives it."""
        data = text.encode("latin-1") if isinstance(text, str) else bytes(text)
        self._open("qmxWriteConfigStream")
        fn = _library.require("qmxWriteConfigStream", c_int32, c_char_p, c_int32, c_int32)
        check(fn(data, len(data), _write_option(permanent)), "qmxWriteConfigStream")

    def read_config_stream(self):
        """The imager's whole configuration as the text it sends."""
        self._open("qmxReadConfigStream")
        fn = _library.require("qmxReadConfigStream", c_int32, c_void_p, c_uint32, ctypes.POINTER(c_int32))
        buffer = ctypes.create_string_buffer(1 << 20)
        length = c_int32(0)
        check(fn(buffer, len(buffer), ctypes.byref(length)), "qmxReadConfigStream")
        return buffer.raw[:max(0, length.value)].decode("latin-1")

    def _read_record(self, name, record_class):
        self._open(name)
        c = record_class().to_c()
        check(_library.require(name, c_int32, c_void_p)(ctypes.byref(c)), name)
        return record_class.from_c(c)

    def capabilities(self):
        from .records import ImagerCapabilities
        return self._read_record("qmxReadImagerCapabilities", ImagerCapabilities)

    def engine_info(self):
        from .records import EngineInfo
        return self._read_record("qmxReadEngineInfo", EngineInfo)

    # Bar codes ----------------------------------------------------------

    def capture(self, timeout=5.0, raw=False):
        """Pulls the trigger and waits for a bar code: the Barcode, or None
        when the imager read nothing within timeout seconds (None: without
        limit; the SDK still gives up after 300 s). raw: also the record of a
        result that is no success (qmxCaptureRawBarcode)."""
        self._open("qmxCaptureBarcode")
        name = "qmxCaptureRawBarcode" if raw else "qmxCaptureBarcode"
        fn = _library.require(name, c_int32, ctypes.POINTER(BarcodeData_t), c_uint32, c_int32)
        record = _new_barcode_record()
        ms = 0 if timeout is None else max(1, int(timeout * 1000))
        result = fn(ctypes.byref(record), ms, 1)
        if result == Result.NO_BAR_CODE and not raw:
            return None
        check(result, name, *((Result.NO_BAR_CODE,) if raw else ()))
        return Barcode.from_c(record)

    def trigger(self, timeout=5.0):
        """Pulls the trigger and returns at once; the code comes to barcodes()
        and the callbacks."""
        self._open("qmxCaptureBarcode")
        fn = _library.require("qmxCaptureBarcode", c_int32, c_void_p, c_uint32, c_int32)
        check(fn(None, 0 if timeout is None else max(1, int(timeout * 1000)), 0), "qmxCaptureBarcode")

    def cancel(self):
        """Cancels a capture or a download in progress (any thread)."""
        check(_library.require("qmxCancelIo", c_int32)(), "qmxCancelIo")

    def on_result(self, callback):
        """Calls callback(result) on the SDK's reader thread for each result
        it files: a Barcode; (RESULT_RAW_DATA, bytes) for bytes that are no
        bar code message; (RESULT_TRIGGER, pressed); (type, value) for the
        others, and (type, code) for a result that is no success. It runs while
        the reader waits, so it should return soon, and must not call the SDK
        (but for qmx.error_message). Returns a function that removes it."""
        return self._listen(callback, False)

    def _listen(self, callback, told_of_close):
        self._start_notifications()
        entry = (callback, told_of_close)
        with self._listeners_lock:
            self._listeners.append(entry)

        def remove():
            with self._listeners_lock:
                if entry in self._listeners:
                    self._listeners.remove(entry)
        return remove

    def barcodes(self, timeout=None):
        """Iterates over the bar codes as they arrive (operator scans and
        trigger() calls); ends when none came within timeout seconds (None:
        never). The reader thread's callback feeds it."""
        arrived = queue.Queue()
        remove = self._listen(
            lambda result: arrived.put(result) if isinstance(result, Barcode) or result is _CLOSED else None, True)
        try:
            while not self._closed:
                try:
                    code = arrived.get(timeout=timeout)
                except queue.Empty:
                    return
                if code is _CLOSED:
                    return
                yield code
        finally:
            remove()

    # Images ---------------------------------------------------------------

    def acquire_image(self, format=ImageFormat.RAW_8BIT, quality=90, transfer=None, acquisition=None,
                      auto_crop=False, buffer_size=16 << 20):
        """Takes a picture and ships it: an Image in the format asked for
        (quality: of JPEG). transfer (ImageTransferConfig) and acquisition
        (ImageAcquisitionConfig) replace the SDK's default records; auto_crop
        lets the imager crop the picture. An image larger than buffer_size
        bytes raises QmxError(BUFFER_TOO_SMALL)."""
        name = "qmxAcquireImageAutoCrop" if auto_crop else "qmxAcquireImage"
        self._open(name)
        fn = _library.require(name, c_int32, ctypes.POINTER(ImageData_t), c_void_p, c_void_p, c_int32)
        return self._image(name, format, quality, buffer_size,
                           lambda record, t: fn(record, t, _record_pointer(acquisition), 1), transfer)

    def last_image(self, format=ImageFormat.RAW_8BIT, quality=90, transfer=None, auto_crop=False,
                   buffer_size=16 << 20):
        """Ships the picture the imager took last, as acquire_image does."""
        name = "qmxGetLastImageAutoCrop" if auto_crop else "qmxGetLastImage"
        self._open(name)
        fn = _library.require(name, c_int32, ctypes.POINTER(ImageData_t), c_void_p, c_int32)
        return self._image(name, format, quality, buffer_size, lambda record, t: fn(record, t, 1), transfer)

    def intelligent_image(self, box, max_size=(0, 0), timeout=2.0, format=ImageFormat.RAW_8BIT, quality=90,
                          one_bit=False, param_s=1, buffer_size=16 << 20):
        """Reads a bar code and ships the image of a box placed relative to
        it: box is (x, y, width, height) in the imager's terms, max_size the
        largest (width, height) wanted (0: the imager's full size), one_bit
        asks for 1-bit data. Returns (Barcode, Image); raises QmxError, with
        NO_BAR_CODE when nothing was read within timeout seconds."""
        name = "qmxAcquireIntelligentImage"
        self._open(name)
        fn = _library.require(name, c_int32, ctypes.POINTER(IntelligentImage_t), ctypes.POINTER(BarcodeData_t),
                              c_uint32, ctypes.POINTER(ImageData_t), c_int32)
        x, y, width, height = box
        request = IntelligentImage_t(ctypes.sizeof(IntelligentImage_t), param_s, x, y, width, height, max_size[0],
                                     max_size[1], 1 if one_bit else 0)
        code = _new_barcode_record()
        ms = max(1, int(timeout * 1000))
        image = self._image(name, format, quality, buffer_size,
                            lambda record, _: fn(ctypes.byref(request), ctypes.byref(code), ms, record, 1), None)
        return Barcode.from_c(code), image

    def _image(self, name, format, quality, buffer_size, call, transfer):
        buffer = ctypes.create_string_buffer(buffer_size)
        record = ImageData_t(dwSize=ctypes.sizeof(ImageData_t), pBuffer=ctypes.cast(buffer, c_void_p),
                             dwBufferSize=buffer_size, dwFormat=int(ImageFormat(format)), dwQuality=quality)
        check(call(ctypes.byref(record), _record_pointer(transfer)), name)
        size = min(record.dwImageSize, buffer_size)
        return Image(buffer.raw[:size], record.dwWidth, record.dwHeight, ImageFormat(format))

    # Firmware ------------------------------------------------------------

    def upgrade_firmware(self, path, progress=None, boot_code=False):
        """Loads a firmware file (made by mkfirmware or delivered as one) into
        the imager; with boot_code a boot-code file (allowed only where the
        settings store holds PowerUser = 1). progress(percent, phase) is
        called on a thread of the binding as the SDK reports the download
        (phase DOWNLOAD_STARTED, _RUNNING, _DONE or _FAILED); it has
        returned for every report when this returns. cancel() from another
        thread ends an application download. Raises QmxError: FILE_INVALID
        (nothing was sent), FIRMWARE_CORRUPTED (the transfer failed; the
        imager runs its boot code and takes a new download), ..."""
        name = "qmxUpgradeBootCode" if boot_code else "qmxUpgradeFirmware"
        self._open(name)
        fn = _library.require(name, c_int32, c_char_p, ctypes.POINTER(c_uint32), c_int32)
        percent = c_uint32(0)
        if progress is None:
            check(fn(os.fsencode(path), ctypes.byref(percent), 0), name)
            return
        read_end, write_end = os.pipe()
        finished = threading.Event()
        reporter = threading.Thread(target=_report_progress, args=(read_end, finished, progress),
                                    name="qmx download progress", daemon=True)
        reporter.start()
        try:
            result = fn(os.fsencode(path), ctypes.byref(percent), write_end)
        finally:
            # The window stays the device's until the notifications are set
            # again: take it back before the pipe closes.
            set_methods = _library.function("qmxSetAsyncMethods", c_int32, c_int32, c_int32, _AsyncCallback)
            if set_methods is not None:
                set_methods(0, 0, self._callback if self._callback is not None else _AsyncCallback())
            os.close(write_end)
            finished.set()
            reporter.join()
            os.close(read_end)
        check(result, name)

    def _start_notifications(self):
        if self._callback is not None:
            return
        get = _library.require("qmxGetAsyncResult", c_int32, ctypes.POINTER(c_int32), c_void_p)

        def deliver(kind, value):
            # On the reader thread: take the result (safe here), each type with
            # its own record so that none stays behind to block the next, and
            # hand it on.
            got = c_int32(-1)
            if kind in (RESULT_BARCODE, RESULT_INTELLIGENT_BARCODE):
                record = _new_barcode_record()
                code = get(ctypes.byref(got), ctypes.byref(record))
                result = Barcode.from_c(record) if code == Result.SUCCESS else (kind, code)
            elif kind == RESULT_RAW_DATA:
                raw = RawData_t()
                raw.dwSize = ctypes.sizeof(RawData_t)
                code = get(ctypes.byref(got), ctypes.byref(raw))
                result = (kind, bytes(raw.abData[:min(raw.dwLength, len(raw.abData))]) if code == Result.SUCCESS
                          else code)
            elif kind == RESULT_TRIGGER:
                pressed = c_int32(0)
                code = get(ctypes.byref(got), ctypes.byref(pressed))
                result = (kind, bool(pressed.value) if code == Result.SUCCESS else code)
            else:
                result = (kind, value)
            self._deliver(result)

        self._callback = _AsyncCallback(deliver)
        _callbacks_handed_out.append(self._callback)
        check(_library.require("qmxSetAsyncMethods", c_int32, c_int32, c_int32, _AsyncCallback)(0, 0, self._callback),
              "qmxSetAsyncMethods")

    def _deliver(self, result):
        with self._listeners_lock:
            listeners = list(self._listeners)
        for listener, told_of_close in listeners:
            if result is _CLOSED and not told_of_close:
                continue
            try:
                listener(result)
            except Exception:  # a listener's fault must not reach the SDK's thread
                import traceback
                traceback.print_exc()

    def _stop_notifications(self):
        if self._callback is None:
            return
        fn = _library.function("qmxSetAsyncMethods", c_int32, c_int32, c_int32, _AsyncCallback)
        if fn is not None:
            fn(0, 0, _AsyncCallback())
        self._callback = None
        self._deliver(_CLOSED)


def _report_progress(read_end, finished, progress):
    """Reads the download's window messages from the pipe and calls progress
    for each, until the download has finished and nothing is left to read."""
    pending = b""
    while True:
        ready, _, _ = select.select([read_end], [], [], 0.1)
        if not ready:
            if finished.is_set():
                return
            continue
        chunk = os.read(read_end, 4096)
        if not chunk:
            return
        pending += chunk
        while len(pending) >= _WINDOW_MESSAGE.size:
            message, _, percent, phase = _WINDOW_MESSAGE.unpack_from(pending)
            pending = pending[_WINDOW_MESSAGE.size:]
            if message == DOWNLOAD_PROGRESS_MESSAGE:
                try:
                    progress(int(percent), int(phase))
                except Exception:  # the application's fault must not end the download's reports
                    import traceback
                    traceback.print_exc()
