"""Result codes of the SDK and the one exception that carries them."""
import ctypes
import enum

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


def error_message(code):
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
    """A call of the SDK that did not succeed.

    code:    the result code (a Result, or the plain number for one the binding
             does not know)
    message: the SDK's text for it
    call:    the SDK function that gave it
    """

    def __init__(self, code, call=""):
        try:
            code = Result(code)
        except ValueError:
            pass
        self.code = code
        self.call = call
        self.message = error_message(code)
        name = code.name if isinstance(code, Result) else str(int(code))
        super().__init__("%s%s (%d, %s)" % (call + ": " if call else "", self.message, int(code), name))


def check(result, call, *accepted):
    """Raises QmxError unless result is SUCCESS or one of accepted; returns the Result."""
    if result == Result.SUCCESS or result in accepted:
        try:
            return Result(result)
        except ValueError:
            return result
    raise QmxError(result, call)
