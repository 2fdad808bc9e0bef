"""The connection to the imager and what runs over it.

The SDK drives one imager per process: connect() opens the connection and
returns an Imager, which is also a context manager that disconnects at the end
of the with block. Calls on it come from one thread at a time (the SDK takes no
lock around its functions); barcodes() and the result callback are served by
the SDK's reader thread.

A call that may block (a capture, an image, a download, connect) runs the SDK
on a worker thread while the calling thread waits in short slices, so that
Ctrl-C reaches Python at once: the binding then cancels the call with
qmxCancelIo and lets KeyboardInterrupt through; the connection stays usable
(the next call waits for the cancelled one to end).
"""
from __future__ import annotations

import ctypes
import dataclasses
import enum
import operator
import os
import queue
import select
import signal
import stat
import struct
import tempfile
import threading
import time
import zlib
from typing import Any, Callable, Dict, Iterator, List, Optional, Tuple, Union

from . import _library
from .errors import QmxError, QmxRefused, Result, check
from .records import (ConfigItem, ConnectConfig, ITEM_RECORDS, ImageAcquisitionConfig, ImageTransferConfig,
                      Symbology, symbology_record)

PathLike = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]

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


# The suffixes of Image.save and the format whose bytes each takes as they are.
_SUFFIX_FORMATS = {".bmp": ImageFormat.BMP_8BIT, ".tif": None, ".tiff": None, ".jpg": ImageFormat.JPEG,
                   ".jpeg": ImageFormat.JPEG, ".png": None, ".pgm": None}
_TIFF_FORMATS = (ImageFormat.TIFF_1BIT, ImageFormat.TIFF_1BIT_PACKBITS, ImageFormat.TIFF_8BIT)


@dataclasses.dataclass(frozen=True)
class Image:
    """An image: its bytes in the format asked for, and its dimensions."""

    data: bytes
    width: int
    height: int
    format: ImageFormat

    def grey_rows(self) -> List[bytes]:
        """The pixels as rows of 8-bit grey values (0 black, 255 white), for
        RAW_8BIT and PACKED_1BIT images."""
        if self.format == ImageFormat.RAW_8BIT:
            if len(self.data) < self.width * self.height:
                raise ValueError("the image holds %d bytes, not %d x %d" % (len(self.data), self.width, self.height))
            return [self.data[y * self.width:(y + 1) * self.width] for y in range(self.height)]
        if self.format == ImageFormat.PACKED_1BIT:
            stride = (self.width + 7) // 8
            if len(self.data) < stride * self.height:
                raise ValueError("the image holds %d bytes, not %d rows of %d" % (len(self.data), self.height, stride))
            rows = []
            for y in range(self.height):
                packed = self.data[y * stride:(y + 1) * stride]
                rows.append(bytes(255 if packed[x >> 3] & (0x80 >> (x & 7)) else 0 for x in range(self.width)))
            return rows
        raise ValueError("%s holds no plain pixels: take the image as RAW_8BIT" % self.format.name)

    def encode(self, suffix: str) -> bytes:
        """The image as a file of the format that suffix names (".png",
        ".pgm", ".bmp", ".tif", ".jpg"). PNG and PGM are made from RAW_8BIT
        and PACKED_1BIT images; BMP, TIFF and JPEG files are the image's own
        bytes, so take the image in that format (BMP is also made from
        RAW_8BIT)."""
        suffix = suffix.lower()
        if suffix not in _SUFFIX_FORMATS:
            raise ValueError("no image format for the suffix %r (.png, .pgm, .bmp, .tif, .tiff, .jpg, .jpeg)" % suffix)
        if suffix == ".png":
            return _png(self.width, self.height, self.grey_rows())
        if suffix == ".pgm":
            return b"P5\n%d %d\n255\n" % (self.width, self.height) + b"".join(self.grey_rows())
        if suffix in (".tif", ".tiff"):
            if self.format not in _TIFF_FORMATS:
                raise ValueError("a %s image is no TIFF file: take it as TIFF_8BIT or TIFF_1BIT" % self.format.name)
            return self.data
        wanted = _SUFFIX_FORMATS[suffix]
        if self.format == wanted:
            return self.data
        if wanted == ImageFormat.BMP_8BIT and self.format in (ImageFormat.RAW_8BIT, ImageFormat.PACKED_1BIT):
            return _bmp(self.width, self.height, self.grey_rows())
        raise ValueError("a %s image is no %s file: take it as %s" % (self.format.name, suffix, wanted.name))

    def save(self, path: PathLike) -> None:
        """Writes the image to path in the format its suffix names (see
        encode). A regular file is replaced whole (its mode kept), a device or
        a FIFO is written in place; a link that belongs to another user is not
        followed."""
        name = _checked_path(path, "path")
        _write_file(name, self.encode(os.path.splitext(os.fsdecode(name))[1]))


def _png(width: int, height: int, rows: List[bytes]) -> bytes:
    def chunk(kind: bytes, body: bytes) -> bytes:
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)
    header = struct.pack(">IIBBBBB", width, height, 8, 0, 0, 0, 0)  # 8-bit grey, no interlace
    pixels = zlib.compress(b"".join(b"\0" + row for row in rows), 6)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", pixels) + chunk(b"IEND", b"")


def _bmp(width: int, height: int, rows: List[bytes]) -> bytes:
    stride = (width + 3) & ~3
    palette = b"".join(bytes((i, i, i, 0)) for i in range(256))
    offset = 14 + 40 + len(palette)
    pixels = b"".join(row + b"\0" * (stride - width) for row in reversed(rows))  # bottom row first
    return (b"BM" + struct.pack("<IHHI", offset + len(pixels), 0, 0, offset) +
            struct.pack("<IiiHHIIiiII", 40, width, height, 1, 8, 0, len(pixels), 2835, 2835, 256, 0) + palette + pixels)


def _write_file(name: bytes, data: bytes) -> None:
    """Writes data to name without replacing what is not a regular file of
    ours: a device or a FIFO is written in place, a missing or regular file is
    replaced atomically (mode kept), another user's link is refused."""
    try:
        link = os.lstat(name)
    except FileNotFoundError:
        link = None
    if link is not None and stat.S_ISLNK(link.st_mode):
        if link.st_uid not in (os.getuid(), 0):
            raise PermissionError("%s: a link of another user; not followed" % os.fsdecode(name))
        name = os.path.realpath(name)
    try:
        target = os.stat(name)
    except FileNotFoundError:
        target = None
    if target is not None and not stat.S_ISREG(target.st_mode):
        if stat.S_ISDIR(target.st_mode):
            raise IsADirectoryError("%s: a folder" % os.fsdecode(name))
        with open(name, "wb") as out:  # a device or a FIFO: written in place, never renamed over
            out.write(data)
        return
    folder = os.path.dirname(name) or b"."
    fd, temporary = tempfile.mkstemp(prefix=b"." + os.path.basename(name) + b".", dir=folder)
    try:
        with os.fdopen(fd, "wb") as out:
            out.write(data)
            if target is not None:
                os.fchmod(out.fileno(), stat.S_IMODE(target.st_mode))
            else:
                umask = os.umask(0o022)
                os.umask(umask)
                os.fchmod(out.fileno(), 0o666 & ~umask)
        os.replace(temporary, name)
    except BaseException:
        try:
            os.unlink(temporary)
        except OSError:
            pass
        raise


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
    def text(self) -> str:
        """The data as text (Latin-1, every byte a character)."""
        return self.data.decode("latin-1")

    @property
    def identifier(self) -> bytes:
        """The identifier as the message carries it, for instance b"j]C"."""
        return self.id0 + self.id1 + self.id2

    @classmethod
    def from_c(cls, record: BarcodeData_t) -> "Barcode":
        """The bar code of a BarcodeData_t record."""
        length = min(record.dwLength, len(record.szData))
        raw = ctypes.string_at(ctypes.addressof(record) + BarcodeData_t.szData.offset, length)
        return cls(raw, record.chId0, record.chId1, record.chId2)


def _new_barcode_record() -> BarcodeData_t:
    record = BarcodeData_t()
    record.dwSize = ctypes.sizeof(BarcodeData_t)
    return record


def _checked_path(path: Any, argument: str) -> bytes:
    """path as the SDK takes it; a NUL byte, which would end the name there, is refused."""
    try:
        name = os.fsencode(path)
    except TypeError:
        raise TypeError("%s: a path (str, bytes or os.PathLike), not %s" % (argument, type(path).__name__)) from None
    if b"\0" in name:
        raise ValueError("%s: holds a NUL byte, which would cut the name short" % argument)
    if not name:
        raise ValueError("%s: empty" % argument)
    return name


def _checked_bytes(data: Any, argument: str) -> bytes:
    """A str (Latin-1) or bytes-like argument as bytes; a number is refused (bytes(5) would be five NULs)."""
    if isinstance(data, str):
        try:
            return data.encode("latin-1")
        except UnicodeEncodeError:
            raise ValueError("%s: holds characters outside Latin-1" % argument) from None
    if isinstance(data, (bytes, bytearray, memoryview)):
        return bytes(data)
    raise TypeError("%s: a str or bytes, not %s" % (argument, type(data).__name__))


def _checked_int(value: Any, argument: str, low: int = -(1 << 31), high: int = (1 << 31) - 1) -> int:
    """An integer argument within the range of the C parameter it goes to (it would wrap there)."""
    if isinstance(value, float) and value.is_integer():
        value = int(value)
    try:
        number = operator.index(value)
    except TypeError:
        raise TypeError("%s: an int, not %s" % (argument, type(value).__name__)) from None
    if not low <= number <= high:
        raise ValueError("%s: %d is outside %d..%d" % (argument, number, low, high))
    return number


def _milliseconds(timeout: Optional[float], argument: str = "timeout", none: int = 0) -> int:
    """A time-out in seconds as the SDK's milliseconds (None: `none`)."""
    if timeout is None:
        return none
    if isinstance(timeout, bool) or not isinstance(timeout, (int, float)):
        raise TypeError("%s: seconds as a number, not %s" % (argument, type(timeout).__name__))
    if not 0 < timeout <= 0xFFFFFFFE / 1000:
        raise ValueError("%s: %r s is outside 0.001..%d s (None: no limit)" % (argument, timeout, 0xFFFFFFFE // 1000))
    return max(1, int(round(timeout * 1000)))


# The SDK call that Ctrl-C left running on its worker; the next call waits for it.
_abandoned: Optional[threading.Thread] = None
_abandoned_lock = threading.Lock()
_SLICE = 0.05


def _wait_for_abandoned() -> None:
    global _abandoned
    with _abandoned_lock:
        worker = _abandoned
    while worker is not None and worker.is_alive():
        worker.join(_SLICE)
    with _abandoned_lock:
        if _abandoned is worker:
            _abandoned = None


def _call(fn: Callable[..., Any], *args: Any, cleanup: Optional[Callable[[Any], None]] = None) -> Any:
    """fn(*args) with Ctrl-C live: on the main thread the call runs on a
    worker while this thread waits in short slices. On KeyboardInterrupt the
    call is cancelled (qmxCancelIo), given a moment to end, and the interrupt
    goes on; cleanup(result) runs on the worker when a call that was given up
    returns after all (a connect that came through is closed again)."""
    _wait_for_abandoned()
    if threading.current_thread() is not threading.main_thread():
        return fn(*args)
    outcome: List[Any] = []
    given_up = threading.Event()
    guard = threading.Lock()

    def run() -> None:
        # SIGINT goes to the waiting thread, not into the SDK's system calls
        # here or in the threads the SDK starts from here (its reader), where
        # it would only cut a wait short.
        signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGINT})
        try:
            result = fn(*args)
        except BaseException as e:  # handed to the waiting thread
            result = e
        with guard:
            outcome.append(result)
            late = given_up.is_set()
        if late and cleanup is not None and not isinstance(result, BaseException):
            cleanup(result)

    worker = threading.Thread(target=run, name="qmx call", daemon=True)
    worker.start()
    try:
        while worker.is_alive():
            worker.join(_SLICE)
    except KeyboardInterrupt:
        cancel = _library.function("qmxCancelIo", c_int32)
        if cancel is not None:
            cancel()
        try:
            worker.join(0.5)  # a capture ends at the cancel: its trigger is released before the interrupt goes on
        finally:
            with guard:
                if not outcome:
                    given_up.set()
            if worker.is_alive():
                global _abandoned
                with _abandoned_lock:
                    _abandoned = worker
        if outcome and cleanup is not None and not isinstance(outcome[0], BaseException):
            cleanup(outcome[0])
        raise
    if isinstance(outcome[0], BaseException):
        raise outcome[0]
    return outcome[0]


def set_hardware_line_library(name: Optional[PathLike]) -> None:
    """Names the hardware-line library for the next connect (None releases
    the one held); see qmxSetHardwareLineDllFileName."""
    fn = _library.require("qmxSetHardwareLineDllFileName", c_int32, c_char_p)
    check(fn(None if name is None else _checked_path(name, "name")), "qmxSetHardwareLineDllFileName")


def _record_pointer(record: Any, argument: str, kind: type) -> Any:
    """A configuration record for the SDK to read, or None (a null pointer)."""
    if record is None:
        return None
    if not isinstance(record, kind):
        raise TypeError("%s: a qmx.%s, not %s" % (argument, kind.__name__, type(record).__name__))
    return ctypes.byref(record.to_c())  # keeps the structure alive for the call


def _write_option(permanent: bool) -> int:
    """The SDK's write option: 0 writes the stored setting ("!"), 1 only the running one (".")."""
    return 0 if permanent else 1


_connection_lock = threading.Lock()
_current: Optional["Imager"] = None
# Every callback handed to the SDK stays alive for the life of the process: the
# reader thread may still be inside one when it is replaced.
_callbacks_handed_out: List[Any] = []
# Tells barcodes() that the connection closed.
_CLOSED = object()


def connect(port: Union[str, int, "os.PathLike[str]"], baud_rate: int = 115200, data_bits: int = 8,
            parity: str = "N", stop_bits: int = 1, auto_baud: bool = True) -> "Imager":
    """Connects to the imager on a port ("COM7", "\\\\.\\COM12", a device path
    from the port list, or a zero-based COM number: 6 for COM7) and returns
    the Imager. A connection of this process that stands is closed first.
    Raises QmxError on failure, with nothing of the attempt left open."""
    if not isinstance(parity, str) or parity.upper() not in ("N", "E", "O", "M", "S"):
        raise ValueError("parity: one of N, E, O, M, S, not %r" % (parity,))
    if stop_bits not in (1, 2):
        raise ValueError("stop_bits: 1 or 2, not %r" % (stop_bits,))
    config = ConnectConfig(baud_rate=_checked_int(baud_rate, "baud_rate", 1, 0xFFFFFFFF),
                           data_bits=_checked_int(data_bits, "data_bits", 5, 8), parity=ord(parity.upper()),
                           stop_bits=stop_bits, auto_baud=1 if auto_baud else 0).to_c()
    if isinstance(port, bool):
        raise TypeError("port: a name, a device path or a COM number, not bool")
    if isinstance(port, int):
        fn = _library.require("qmxConnect", c_int32, c_int32, c_void_p)
        call, name = "qmxConnect", _checked_int(port, "port")
    else:
        fn = _library.require("qmxNamedConnect", c_int32, c_char_p, c_void_p)
        call, name = "qmxNamedConnect", _checked_path(port, "port")
    disconnect = _library.require("qmxDisconnect", c_int32)
    global _current
    with _connection_lock:
        if _current is not None:
            # The SDK closes the standing connection itself.
            _current._stop_notifications()
            _current._closed = True
            _current = None
        result = check(_call(fn, name, ctypes.byref(config),
                             cleanup=lambda r: disconnect() if r in (Result.SUCCESS, Result.BOOT_CODE_RUNNING) else None),
                       call, Result.BOOT_CODE_RUNNING)
        _current = Imager(port, result == Result.BOOT_CODE_RUNNING)
        return _current



class Imager:
    """The connected imager. Use connect() to make one."""

    port: Union[str, int, "os.PathLike[str]"]
    boot_code: bool

    def __init__(self, port: Union[str, int, "os.PathLike[str]"], boot_code: bool) -> None:
        self.port = port
        self.boot_code = boot_code  # the imager runs its boot code: only a download makes sense
        self._closed = False
        self._callback: Any = None
        self._listeners: List[Tuple[Callable[[Any], None], bool]] = []
        self._listeners_lock = threading.Lock()
        # The format and buffer size of images asked for without waiting, by result type.
        self._async_images: Dict[int, Tuple[ImageFormat, int, int]] = {}

    def __enter__(self) -> "Imager":
        return self

    def __exit__(self, *exc: Any) -> bool:
        self.close()
        return False

    def __repr__(self) -> str:
        return "<qmx.Imager %s%s>" % (self.port, " closed" if self._closed else "")

    def close(self) -> None:
        """Disconnects (also when the connection was lost). A second close does nothing."""
        global _current
        with _connection_lock:
            if self._closed:
                return
            self._closed = True
            if _current is self:
                _current = None
            self._stop_notifications()
            check(_call(_library.require("qmxDisconnect", c_int32)), "qmxDisconnect")

    @property
    def connected(self) -> bool:
        """True while the SDK reports the imager connected."""
        fn = _library.function("qmxEngineConnected", c_int32)
        return not self._closed and fn is not None and fn() == 1

    def _open(self, call: str) -> None:
        if self._closed:
            raise QmxError(Result.NOT_CONNECTED, call)

    # Menu commands ------------------------------------------------------

    def send(self, command: Union[str, bytes], reply: bool = True, raw: bool = False) -> Optional[bytes]:
        """Sends a menu command body (b"REVINF", the frame is added) or, with
        raw, bytes as they are; returns the reply's bytes (None with reply
        False)."""
        data = _checked_bytes(command, "command")
        self._open("qmxSendMessage")
        fn = _library.require("qmxSendMessage", c_int32, c_char_p, c_int32, c_int32, c_void_p, c_int32,
                              ctypes.POINTER(c_uint32))
        if not reply:
            check(_call(fn, data, len(data), 1 if raw else 0, None, 0, None), "qmxSendMessage")
            return None
        buffer = ctypes.create_string_buffer(REPLY_CAPACITY)
        length = c_uint32(0)
        check(_call(fn, data, len(data), 1 if raw else 0, buffer, REPLY_CAPACITY, ctypes.byref(length)),
              "qmxSendMessage")
        return buffer.raw[:length.value]

    def action(self, action: int, parameter: int = 0) -> None:
        """qmxSendActionCommand: 0 the aimer test (parameter 1 on), 2 a beep."""
        action, parameter = _checked_int(action, "action"), _checked_int(parameter, "parameter")
        self._open("qmxSendActionCommand")
        check(_call(_library.require("qmxSendActionCommand", c_int32, c_int32, c_int32), action, parameter),
              "qmxSendActionCommand")

    def plug_and_play(self, kind: int = 0) -> None:
        """qmxSendPlugAndPlayCommand ("PAPOPP" for kind 0)."""
        kind = _checked_int(kind, "kind")
        self._open("qmxSendPlugAndPlayCommand")
        check(_call(_library.require("qmxSendPlugAndPlayCommand", c_int32, c_int32), kind),
              "qmxSendPlugAndPlayCommand")

    # Configuration ------------------------------------------------------

    def read_config(self, item: int, current: bool = True, mask: Optional[int] = None) -> Any:
        """Reads a configuration item (ConfigItem) into its dataclass; the
        current values, or with current False the defaults. mask picks
        fields (default: all)."""
        item = ConfigItem(item)
        record_class = ITEM_RECORDS[item]
        record = record_class()
        if mask is not None:
            record.mask = _checked_int(mask, "mask", 0, 0xFFFFFFFF)
        c = record.to_c()
        self._open("qmxReadConfigItem")
        fn = _library.require("qmxReadConfigItem", c_int32, c_int32, c_int32, c_void_p)
        check(_call(fn, 1 if current else 0, int(item), ctypes.byref(c)), "qmxReadConfigItem")
        return record_class.from_c(c)

    def write_config(self, record: Any, permanent: bool = True, item: Optional[int] = None) -> None:
        """Writes the fields of a configuration record that its mask selects;
        permanent: the imager keeps them over a power cycle, else only the
        running values change. The item is the record's unless given. A value
        the imager refuses raises QmxRefused with the ranges it allows."""
        if item is None:
            item = next((i for i, r in ITEM_RECORDS.items() if isinstance(record, r)), None)
            if item is None:
                raise TypeError("record: a configuration record (qmx.TriggerConfig, ...), not %s"
                                % type(record).__name__)
        else:
            item = ConfigItem(item)
            if not isinstance(record, ITEM_RECORDS[item]):
                raise TypeError("record: a qmx.%s for %s, not %s" % (ITEM_RECORDS[item].__name__, item.name,
                                                                     type(record).__name__))
        c = record.to_c()
        self._open("qmxWriteConfigItem")
        fn = _library.require("qmxWriteConfigItem", c_int32, c_int32, c_void_p, c_int32)
        result = _call(fn, int(item), ctypes.byref(c), _write_option(permanent))
        if result == Result.COMMUNICATION_FAILED:
            allowed = self._refused_ranges(item, record)
            if allowed is not None:
                raise QmxRefused(result, "qmxWriteConfigItem", allowed)
        check(result, "qmxWriteConfigItem")

    def _refused_ranges(self, item: ConfigItem, record: Any) -> Optional[Dict[str, str]]:
        """After a write that failed: None when the imager no longer answers
        (the line failed, not the value), else the ranges it states for the
        fields written, from its range query ("BEPLVL0-3")."""
        try:
            self.read_config(item, mask=type(record).FULL_MASK)
        except QmxError:
            return None
        allowed = {}
        for f in dataclasses.fields(record):
            tag, bit = f.metadata.get("tag"), f.metadata.get("bit", 0)
            if not tag or not (getattr(record, "mask", 0) & bit):
                continue
            try:
                reply = self.send(tag + "*")
            except QmxError:
                continue
            if reply and reply.startswith(tag.encode()) and b"\x06" in reply[6:]:
                text = reply[6:reply.index(b"\x06", 6)].decode("latin-1")
                if text:
                    allowed[f.name] = text
        return allowed

    def set_defaults(self, item: int, permanent: bool = True) -> None:
        """Puts a configuration item back to the imager's defaults."""
        item = ConfigItem(item)
        self._open("qmxSetConfigItemToDefaults")
        fn = _library.require("qmxSetConfigItemToDefaults", c_int32, c_int32, c_int32)
        check(_call(fn, int(item), _write_option(permanent)), "qmxSetConfigItemToDefaults")

    def read_symbology(self, symbology: int, current: bool = True) -> Any:
        """One symbology's record (SymbologyRangeConfig, SymbologyFlagsConfig
        or OcrConfig by its kind), or AllSymbologyConfig for Symbology.ALL."""
        symbology = Symbology(symbology)
        record = symbology_record(symbology)()
        c = record.to_c()
        self._open("qmxReadSymbologyConfig")
        fn = _library.require("qmxReadSymbologyConfig", c_int32, c_int32, c_int32, c_void_p)
        check(_call(fn, 1 if current else 0, int(symbology), ctypes.byref(c)), "qmxReadSymbologyConfig")
        return type(record).from_c(c)

    def write_symbology(self, symbology: int, record: Any, permanent: bool = True) -> None:
        """Writes one symbology's record (of the kind read_symbology gives),
        or AllSymbologyConfig for Symbology.ALL."""
        symbology = Symbology(symbology)
        kind = symbology_record(symbology)
        if not isinstance(record, kind):
            raise TypeError("record: a qmx.%s for %s, not %s" % (kind.__name__, symbology.name, type(record).__name__))
        c = record.to_c()
        self._open("qmxWriteSymbologyConfig")
        fn = _library.require("qmxWriteSymbologyConfig", c_int32, c_int32, c_void_p, c_int32)
        check(_call(fn, int(symbology), ctypes.byref(c), _write_option(permanent)), "qmxWriteSymbologyConfig")

    def set_symbology_defaults(self, symbology: int, permanent: bool = True) -> None:
        """Puts one symbology (or Symbology.ALL) back to the imager's defaults."""
        symbology = Symbology(symbology)
        self._open("qmxSetSymbologyDefaults")
        fn = _library.require("qmxSetSymbologyDefaults", c_int32, c_int32, c_int32)
        check(_call(fn, int(symbology), _write_option(permanent)), "qmxSetSymbologyDefaults")

    def enable_symbology(self, symbology: int, enable: bool = True, permanent: bool = True) -> None:
        """Switches one symbology (or Symbology.ALL) on or off."""
        symbology = Symbology(symbology)
        self._open("qmxEnableDisableSymbology")
        fn = _library.require("qmxEnableDisableSymbology", c_int32, c_int32, c_int32, c_int32)
        check(_call(fn, int(symbology), 1 if enable else 0, _write_option(permanent)), "qmxEnableDisableSymbology")

    def symbology_length_range(self, symbology: int) -> Union[Tuple[int, int], Dict[Symbology, Tuple[int, int]]]:
        """(lowest, highest): the lengths the imager accepts for a symbology;
        for Symbology.ALL (or COUNT) a dict of them by symbology."""
        symbology = Symbology(symbology)
        self._open("qmxReadSymbologyRangeMaxMin")
        fn = _library.require("qmxReadSymbologyRangeMaxMin", c_int32, c_int32, ctypes.POINTER(c_int32),
                              ctypes.POINTER(c_int32))
        every = symbology in (Symbology.ALL, Symbology.COUNT)
        # For all symbologies the SDK fills one entry per symbology through each pointer.
        count = int(Symbology.COUNT) if every else 1
        lowest, highest = (c_int32 * count)(), (c_int32 * count)()
        check(_call(fn, int(symbology), lowest, highest), "qmxReadSymbologyRangeMaxMin")
        if every:
            return {Symbology(i): (lowest[i], highest[i]) for i in range(count)}
        return lowest[0], highest[0]

    def write_config_stream(self, text: Union[str, bytes], permanent: bool = True) -> None:
        """Sends a configuration text as read_config_stream() gives it."""
        data = _checked_bytes(text, "text")
        self._open("qmxWriteConfigStream")
        fn = _library.require("qmxWriteConfigStream", c_int32, c_char_p, c_int32, c_int32)
        check(_call(fn, data, len(data), _write_option(permanent)), "qmxWriteConfigStream")

    def read_config_stream(self) -> str:
        """The imager's whole configuration as the text it sends."""
        self._open("qmxReadConfigStream")
        fn = _library.require("qmxReadConfigStream", c_int32, c_void_p, c_uint32, ctypes.POINTER(c_int32))
        buffer = ctypes.create_string_buffer(1 << 20)
        length = c_int32(0)
        check(_call(fn, buffer, len(buffer), ctypes.byref(length)), "qmxReadConfigStream")
        return buffer.raw[:max(0, length.value)].decode("latin-1")

    def _read_record(self, name: str, record_class: Any) -> Any:
        self._open(name)
        c = record_class().to_c()
        check(_call(_library.require(name, c_int32, c_void_p), ctypes.byref(c)), name)
        return record_class.from_c(c)

    def capabilities(self) -> Any:
        """What the engine can do (qmx.ImagerCapabilities)."""
        from .records import ImagerCapabilities
        return self._read_record("qmxReadImagerCapabilities", ImagerCapabilities)

    def engine_info(self) -> Any:
        """The engine's identity (qmx.EngineInfo)."""
        from .records import EngineInfo
        return self._read_record("qmxReadEngineInfo", EngineInfo)

    # Bar codes ----------------------------------------------------------

    def capture(self, timeout: Optional[float] = 5.0, raw: bool = False) -> Optional[Barcode]:
        """Pulls the trigger and waits for a bar code: the Barcode, or None
        when the imager read nothing within timeout seconds (None: without
        limit; the SDK still gives up after 300 s). raw: also the record of a
        result that is no success (qmxCaptureRawBarcode). Ctrl-C cancels it."""
        ms = _milliseconds(timeout)
        self._open("qmxCaptureBarcode")
        name = "qmxCaptureRawBarcode" if raw else "qmxCaptureBarcode"
        fn = _library.require(name, c_int32, ctypes.POINTER(BarcodeData_t), c_uint32, c_int32)
        record = _new_barcode_record()
        result = _call(fn, ctypes.byref(record), ms, 1)
        if result == Result.NO_BAR_CODE and not raw:
            return None
        check(result, name, *((Result.NO_BAR_CODE,) if raw else ()))
        return Barcode.from_c(record)

    def trigger(self, timeout: Optional[float] = 5.0) -> None:
        """Pulls the trigger and returns at once; the code comes to barcodes()
        and the callbacks."""
        ms = _milliseconds(timeout)
        self._open("qmxCaptureBarcode")
        fn = _library.require("qmxCaptureBarcode", c_int32, c_void_p, c_uint32, c_int32)
        check(_call(fn, None, ms, 0), "qmxCaptureBarcode")

    def cancel(self) -> None:
        """Cancels a capture or a download in progress (any thread)."""
        check(_library.require("qmxCancelIo", c_int32)(), "qmxCancelIo")

    def on_result(self, callback: Callable[[Any], None]) -> Callable[[], None]:
        """Calls callback(result) on the SDK's reader thread for each result
        it files: a Barcode; an Image asked for without waiting;
        (RESULT_RAW_DATA, bytes) for bytes that are no bar code message;
        (RESULT_TRIGGER, pressed); (type, code) for a result that is no
        success. It runs while the reader waits, so it should return soon, and
        must not call the SDK (but for qmx.error_message). Returns a function
        that removes it."""
        return self._listen(callback, False)

    def _listen(self, callback: Callable[[Any], None], told_of_close: bool) -> Callable[[], None]:
        self._start_notifications()
        entry = (callback, told_of_close)
        with self._listeners_lock:
            self._listeners.append(entry)

        def remove() -> None:
            with self._listeners_lock:
                if entry in self._listeners:
                    self._listeners.remove(entry)
        return remove

    def barcodes(self, timeout: Optional[float] = None) -> Iterator[Union[Barcode, Image]]:
        """Iterates over the bar codes as they arrive (operator scans and
        trigger() calls) and the images asked for without waiting
        (acquire_image(wait=False), ...); ends when nothing came within
        timeout seconds (None: never). The reader thread's callback feeds it.
        Ctrl-C ends the wait at once."""
        arrived: "queue.Queue[Any]" = queue.Queue()
        remove = self._listen(
            lambda result: arrived.put(result) if isinstance(result, (Barcode, Image)) or result is _CLOSED else None,
            True)
        try:
            while not self._closed:
                try:
                    code = _get(arrived, timeout)
                except queue.Empty:
                    return
                if code is _CLOSED:
                    return
                yield code
        finally:
            remove()

    # Images ---------------------------------------------------------------

    def acquire_image(self, format: ImageFormat = ImageFormat.RAW_8BIT, quality: int = 90,
                      transfer: Optional[ImageTransferConfig] = None,
                      acquisition: Optional[ImageAcquisitionConfig] = None, auto_crop: bool = False,
                      buffer_size: int = 16 << 20, wait: bool = True) -> Optional[Image]:
        """Takes a picture and ships it: an Image in the format asked for
        (quality: of JPEG). transfer (ImageTransferConfig) and acquisition
        (ImageAcquisitionConfig) replace the SDK's default records; auto_crop
        lets the imager crop the picture. An image larger than buffer_size
        bytes raises QmxError(BUFFER_TOO_SMALL). wait False returns None at
        once; the Image then comes through barcodes() and on_result()."""
        name = "qmxAcquireImageAutoCrop" if auto_crop else "qmxAcquireImage"
        acquisition_pointer = _record_pointer(acquisition, "acquisition", ImageAcquisitionConfig)
        self._open(name)
        fn = _library.require(name, c_int32, ctypes.POINTER(ImageData_t), c_void_p, c_void_p, c_int32)
        return self._image(name, format, quality, buffer_size, transfer, wait,
                           lambda record, t, w: fn(record, t, acquisition_pointer, w))

    def last_image(self, format: ImageFormat = ImageFormat.RAW_8BIT, quality: int = 90,
                   transfer: Optional[ImageTransferConfig] = None, auto_crop: bool = False,
                   buffer_size: int = 16 << 20, wait: bool = True) -> Optional[Image]:
        """Ships the picture the imager took last, as acquire_image does."""
        name = "qmxGetLastImageAutoCrop" if auto_crop else "qmxGetLastImage"
        self._open(name)
        fn = _library.require(name, c_int32, ctypes.POINTER(ImageData_t), c_void_p, c_int32)
        return self._image(name, format, quality, buffer_size, transfer, wait, fn)

    def intelligent_image(self, box: Tuple[int, int, int, int], max_size: Tuple[int, int] = (0, 0),
                          timeout: float = 2.0, format: ImageFormat = ImageFormat.RAW_8BIT, quality: int = 90,
                          one_bit: bool = False, param_s: int = 1,
                          buffer_size: int = 16 << 20) -> Tuple[Barcode, Image]:
        """Reads a bar code and ships the image of a box placed relative to
        it: box is (x, y, width, height) in the imager's terms, max_size the
        largest (width, height) wanted (0: the imager's full size), one_bit
        asks for 1-bit data. Returns (Barcode, Image); raises QmxError, with
        NO_BAR_CODE when nothing was read within timeout seconds."""
        name = "qmxAcquireIntelligentImage"
        x, y, width, height = (_checked_int(v, "box[%d]" % i) for i, v in enumerate(box))
        max_width, max_height = (_checked_int(v, "max_size[%d]" % i) for i, v in enumerate(max_size))
        ms = _milliseconds(timeout)
        self._open(name)
        fn = _library.require(name, c_int32, ctypes.POINTER(IntelligentImage_t), ctypes.POINTER(BarcodeData_t),
                              c_uint32, ctypes.POINTER(ImageData_t), c_int32)
        request = IntelligentImage_t(ctypes.sizeof(IntelligentImage_t), _checked_int(param_s, "param_s"), x, y,
                                     width, height, max_width, max_height, 1 if one_bit else 0)
        code = _new_barcode_record()
        image = self._image(name, format, quality, buffer_size, None, True,
                            lambda record, _, w: fn(ctypes.byref(request), ctypes.byref(code), ms, record, w))
        assert image is not None
        return Barcode.from_c(code), image

    def _image(self, name: str, format: ImageFormat, quality: int, buffer_size: int, transfer: Any, wait: bool,
               call: Callable[..., int]) -> Optional[Image]:
        format = ImageFormat(format)
        quality = _checked_int(quality, "quality", 0, 100)
        buffer_size = _checked_int(buffer_size, "buffer_size", 1, 0xFFFFFFFF)
        transfer_pointer = _record_pointer(transfer, "transfer", ImageTransferConfig)
        if not wait:
            self._start_notifications()
            kind = RESULT_INTELLIGENT_IMAGE if name == "qmxAcquireIntelligentImage" else RESULT_IMAGE
            self._async_images[kind] = (format, quality, buffer_size)
            check(_call(call, None, transfer_pointer, 0), name)
            return None
        buffer = ctypes.create_string_buffer(buffer_size)
        record = ImageData_t(dwSize=ctypes.sizeof(ImageData_t), pBuffer=ctypes.cast(buffer, c_void_p),
                             dwBufferSize=buffer_size, dwFormat=int(format), dwQuality=quality)
        check(_call(call, ctypes.byref(record), transfer_pointer, 1), name)
        size = min(record.dwImageSize, buffer_size)
        return Image(buffer.raw[:size], record.dwWidth, record.dwHeight, format)

    # Firmware ------------------------------------------------------------

    def upgrade_firmware(self, path: PathLike, progress: Optional[Callable[[int, int], None]] = None,
                         boot_code: bool = False) -> None:
        """Loads a firmware file (made by mkfirmware or delivered as one) into
        the imager; with boot_code a boot-code file (allowed only where the
        settings store holds PowerUser = 1). progress(percent, phase) is
        called on a thread of the binding as the SDK reports the download
        (phase DOWNLOAD_STARTED, _RUNNING, _DONE or _FAILED); it has
        returned for every report when this returns. cancel() from another
        thread, or Ctrl-C, ends an application download. Raises QmxError:
        FILE_INVALID (nothing was sent), FIRMWARE_CORRUPTED (the transfer
        failed; the imager runs its boot code and takes a new download), ..."""
        name = "qmxUpgradeBootCode" if boot_code else "qmxUpgradeFirmware"
        file_name = _checked_path(path, "path")
        self._open(name)
        fn = _library.require(name, c_int32, c_char_p, ctypes.POINTER(c_uint32), c_int32)
        percent = c_uint32(0)
        if progress is None:
            check(_call(fn, file_name, ctypes.byref(percent), 0), name)
            return
        read_end, write_end = os.pipe()
        finished = threading.Event()
        reporter = threading.Thread(target=_report_progress, args=(read_end, finished, progress),
                                    name="qmx download progress", daemon=True)
        reporter.start()
        try:
            result = _call(fn, file_name, ctypes.byref(percent), write_end)
        finally:
            # The window stays the device's until the notifications are set
            # again: take it back before the pipe closes (after a Ctrl-C, once
            # the download has ended: a second Ctrl-C must not close the pipe
            # while the SDK may still write to it).
            again = None
            while True:
                try:
                    _wait_for_abandoned()
                    break
                except KeyboardInterrupt as e:
                    again = e
            set_methods = _library.function("qmxSetAsyncMethods", c_int32, c_int32, c_int32, _AsyncCallback)
            if set_methods is not None:
                set_methods(0, 0, self._callback if self._callback is not None else _AsyncCallback())
            os.close(write_end)
            finished.set()
            reporter.join()
            os.close(read_end)
            if again is not None:
                raise again
        check(result, name)

    def _start_notifications(self) -> None:
        if self._callback is not None:
            return
        get = _library.require("qmxGetAsyncResult", c_int32, ctypes.POINTER(c_int32), c_void_p)

        def deliver(kind: int, value: int) -> None:
            # On the reader thread: take the result (safe here), each type with
            # its own record so that none stays behind to block the next, and
            # hand it on.
            got = c_int32(-1)
            result: Any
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
            elif kind in (RESULT_IMAGE, RESULT_INTELLIGENT_IMAGE) and kind in self._async_images:
                result = self._take_image(get, kind, value)
            else:
                result = (kind, value)
            self._deliver(result)

        self._callback = _AsyncCallback(deliver)
        _callbacks_handed_out.append(self._callback)
        check(_library.require("qmxSetAsyncMethods", c_int32, c_int32, c_int32, _AsyncCallback)(0, 0, self._callback),
              "qmxSetAsyncMethods")

    def _take_image(self, get: Any, kind: int, value: int) -> Any:
        """An image filed for a call that did not wait, converted to the
        format that call asked for; (kind, code) when it failed."""
        format, quality, buffer_size = self._async_images[kind]
        if value <= 0:
            return (kind, value)
        buffer = ctypes.create_string_buffer(buffer_size)
        record = ImageData_t(dwSize=ctypes.sizeof(ImageData_t), pBuffer=ctypes.cast(buffer, c_void_p),
                             dwBufferSize=buffer_size, dwFormat=int(format), dwQuality=quality)
        got = c_int32(-1)
        code = get(ctypes.byref(got), ctypes.byref(record))
        if code != Result.SUCCESS:
            return (kind, code)
        return Image(buffer.raw[:min(record.dwImageSize, buffer_size)], record.dwWidth, record.dwHeight, format)

    def _deliver(self, result: Any) -> None:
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

    def _stop_notifications(self) -> None:
        if self._callback is None:
            return
        fn = _library.function("qmxSetAsyncMethods", c_int32, c_int32, c_int32, _AsyncCallback)
        if fn is not None:
            fn(0, 0, _AsyncCallback())
        self._callback = None
        self._deliver(_CLOSED)


def _get(arrived: "queue.Queue[Any]", timeout: Optional[float]) -> Any:
    """queue.get in short slices, so that Ctrl-C is seen at once."""
    deadline = None if timeout is None else time.monotonic() + timeout
    while True:
        left = _SLICE if deadline is None else min(_SLICE, deadline - time.monotonic())
        if left <= 0:
            raise queue.Empty
        try:
            return arrived.get(timeout=left)
        except queue.Empty:
            continue


def _report_progress(read_end: int, finished: threading.Event, progress: Callable[[int, int], None]) -> None:
    """Reads the download's window messages from the pipe and calls progress
    for each, until the download has finished and nothing is left to read."""
    signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGINT})  # Ctrl-C is the waiting thread's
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
