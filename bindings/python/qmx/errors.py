"""Result codes of the SDK and the exceptions that carry them, one class by kind of failure."""
from __future__ import annotations

import ctypes
import enum
from typing import Dict, Optional, Union

from . import _library


class Result(enum.IntEnum):
    """The SDK's Result_t, without the RESULT_ prefix."""

    SUCCESS = 0
    BAD_FILE_NAME = 1
    CONNECTION_NOT_SUPPORTED = 2
    INVALID_IMAGE_REGION = 3
    COMMUNICATION_FAILED = 4
    FILE_ERROR = 6
    FILE_INCOMPATIBLE = 7
    FILE_INVALID = 8
    OUT_OF_MEMORY = 9
    NO_BAR_CODE = 10
    PORT_OPEN_FAILED = 11
    NO_IMAGE = 12
    NO_RESPONSE = 13
    NOT_CONNECTED = 14
    INVALID_PARAMETER = 15
    UNSUPPORTED_FUNCTION = 16
    FIRMWARE_UPGRADE_FAILED = 17
    MENU_SYMBOL_DECODED = 18
    FIRMWARE_CORRUPTED = 19
    TRIGGER_RELEASED = 20
    NO_VALID_INTELLIGENT_IMAGE = 21
    INTELLIGENT_IMAGE_TOO_LARGE = 22
    BUFFER_TOO_SMALL = 23
    PORT_IN_USE = 24
    ASYNC_START_FAILED = 257
    ASYNC_STOP_FAILED = 258
    ASYNC_NOT_INITIALIZED = 259
    STRUCT_SIZE_MISMATCH = 260
    CANCELLED = 261
    MENU_COMMAND_FAILED = 262
    COMPRESS_FAILED = 263
    DECOMPRESS_FAILED = 264
    CAPTURE_IMAGE_FAILED = 265
    RETRIEVE_IMAGE_FAILED = 266
    BOOT_CODE_RUNNING = 267
    BAUD_TOO_FAST = 268
    PORT_SETTINGS_UNSUPPORTED = 269
    UNICODE_UNSUPPORTED = 270
    UNSPECIFIED_ERROR = 271
    NO_INTELLIGENT_IMAGE_DECODE = 272
    INTELLIGENT_IMAGE_INVALID = 273
    INTELLIGENT_IMAGE_TRANSFER_FAILED = 274
    DLL_NOT_FOUND = 275
    NO_MAX_MIN = 279
    BARCODE_DATA_CORRUPT = 280


def error_message(code: int) -> str:
    """The SDK's text for a result code (qmxGetErrorMessage)."""
    get = _library.require("qmxGetErrorMessage", ctypes.c_int32, ctypes.c_int32, ctypes.c_char_p, ctypes.c_uint32)
    size = 128
    while True:
        buffer = ctypes.create_string_buffer(size)
        result = get(int(code), buffer, size)
        if result != Result.BUFFER_TOO_SMALL or size >= 1 << 16:
            break
        size *= 4
    if result != Result.SUCCESS:
        return "result %d" % int(code)
    return buffer.value.decode("latin-1")


class QmxError(Exception):
    """A call of the SDK that did not succeed. The class says the kind of
    failure (QmxTimeout, QmxNotConnected, QmxPortBusy, QmxRefused, ...: every
    one derives from QmxError); QmxError(code) makes the subclass of the code.

    code:    the result code (a Result, or the plain number for one the binding
             does not know)
    message: the SDK's text for it
    call:    the SDK function that gave it
    """

    code: Union[Result, int]
    message: str
    call: str

    def __new__(cls, code: int = 0, call: str = "", *args: object, **kwargs: object) -> "QmxError":
        if cls is QmxError:
            cls = _KINDS.get(int(code), QmxError)
        return super().__new__(cls)

    def __init__(self, code: int, call: str = "") -> None:
        try:
            code = Result(code)
        except ValueError:
            pass
        self.code = code
        self.call = call
        self.message = error_message(code)
        name = code.name if isinstance(code, Result) else str(int(code))
        super().__init__("%s%s (%d, %s)" % (call + ": " if call else "", self.message, int(code), name))

    def __reduce__(self):  # type: ignore[override]
        return (type(self), (int(self.code), self.call))


class QmxTimeout(QmxError):
    """The imager did not answer in time (NO_RESPONSE)."""


class QmxNotConnected(QmxError):
    """No imager is connected, or the connection was closed (NOT_CONNECTED)."""


class QmxPortBusy(QmxError):
    """Another program holds the port (PORT_IN_USE)."""


class QmxPortError(QmxError):
    """The port cannot be had: not in the port list, cannot be opened, or its
    settings are not supported (CONNECTION_NOT_SUPPORTED, PORT_OPEN_FAILED,
    BAUD_TOO_FAST, PORT_SETTINGS_UNSUPPORTED)."""


class QmxCommunicationError(QmxError):
    """An exchange with the imager failed, or what came back was not a bar
    code message (COMMUNICATION_FAILED, BARCODE_DATA_CORRUPT)."""


class QmxRefused(QmxCommunicationError):
    """The imager refused a write that it was able to hear (it answers
    reads). allowed maps each field written to the values the imager allows,
    as it states them ("0-3"); fields whose range it does not state are left
    out."""

    allowed: Dict[str, str]

    def __init__(self, code: int, call: str = "", allowed: Optional[Dict[str, str]] = None) -> None:
        super().__init__(code, call)
        self.allowed = dict(allowed or {})
        if self.allowed:
            self.args = ("%s; it allows %s" % (self.args[0], ", ".join("%s %s" % kv for kv in self.allowed.items())),)


class QmxCancelled(QmxError):
    """cancel() (or Ctrl-C) ended the call (CANCELLED)."""


class QmxInvalidArgument(QmxError):
    """The SDK refused an argument or a record (INVALID_PARAMETER,
    STRUCT_SIZE_MISMATCH, BUFFER_TOO_SMALL, NO_MAX_MIN)."""


class QmxUnsupported(QmxError):
    """The imager or the SDK does not do that (UNSUPPORTED_FUNCTION,
    UNICODE_UNSUPPORTED, DLL_NOT_FOUND)."""


class QmxFileError(QmxError):
    """A file could not be used (BAD_FILE_NAME, FILE_ERROR, FILE_INCOMPATIBLE,
    FILE_INVALID)."""


class QmxFirmwareError(QmxError):
    """A firmware download failed, or the imager runs its boot code
    (FIRMWARE_UPGRADE_FAILED, FIRMWARE_CORRUPTED, BOOT_CODE_RUNNING)."""


class QmxImageError(QmxError):
    """Taking, shipping or converting an image failed."""


_KINDS: Dict[int, type] = {}
for _kind, _codes in [
        (QmxTimeout, [Result.NO_RESPONSE]),
        (QmxNotConnected, [Result.NOT_CONNECTED]),
        (QmxPortBusy, [Result.PORT_IN_USE]),
        (QmxPortError, [Result.CONNECTION_NOT_SUPPORTED, Result.PORT_OPEN_FAILED, Result.BAUD_TOO_FAST,
                        Result.PORT_SETTINGS_UNSUPPORTED]),
        (QmxCommunicationError, [Result.COMMUNICATION_FAILED, Result.BARCODE_DATA_CORRUPT]),
        (QmxCancelled, [Result.CANCELLED]),
        (QmxInvalidArgument, [Result.INVALID_PARAMETER, Result.STRUCT_SIZE_MISMATCH, Result.BUFFER_TOO_SMALL,
                              Result.NO_MAX_MIN]),
        (QmxUnsupported, [Result.UNSUPPORTED_FUNCTION, Result.UNICODE_UNSUPPORTED, Result.DLL_NOT_FOUND]),
        (QmxFileError, [Result.BAD_FILE_NAME, Result.FILE_ERROR, Result.FILE_INCOMPATIBLE, Result.FILE_INVALID]),
        (QmxFirmwareError, [Result.FIRMWARE_UPGRADE_FAILED, Result.FIRMWARE_CORRUPTED, Result.BOOT_CODE_RUNNING]),
        (QmxImageError, [Result.INVALID_IMAGE_REGION, Result.NO_IMAGE, Result.NO_VALID_INTELLIGENT_IMAGE,
                         Result.INTELLIGENT_IMAGE_TOO_LARGE, Result.COMPRESS_FAILED, Result.DECOMPRESS_FAILED,
                         Result.CAPTURE_IMAGE_FAILED, Result.RETRIEVE_IMAGE_FAILED,
                         Result.NO_INTELLIGENT_IMAGE_DECODE, Result.INTELLIGENT_IMAGE_INVALID,
                         Result.INTELLIGENT_IMAGE_TRANSFER_FAILED]),
]:
    for _code in _codes:
        _KINDS[int(_code)] = _kind
del _kind, _codes, _code


def check(result: int, call: str, *accepted: int) -> Union[Result, int]:
    """Raises the QmxError of result unless it is SUCCESS or one of accepted;
    returns the Result."""
    if result == Result.SUCCESS or result in accepted:
        try:
            return Result(result)
        except ValueError:
            return result
    raise QmxError(result, call)
