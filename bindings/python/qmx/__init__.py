"""qmx: the imager SDK (libqmxImgrSdk.so) from Python, through ctypes.

    import qmx

    with qmx.connect("COM7") as imager:
        print(imager.send("REVINF"))
        code = imager.capture(timeout=2)
        if code:
            print(code.identifier, code.text)

Every failure of the SDK raises qmx.QmxError, with .code (a qmx.Result) and
.message (the SDK's text). $QMX_SDK_LIBRARY names the library to load.
"""
import ctypes

from . import _library
from .errors import QmxError, Result, check, error_message
from .imager import (DOWNLOAD_DONE, DOWNLOAD_FAILED, DOWNLOAD_RUNNING, DOWNLOAD_STARTED, RESULT_BARCODE,
                     RESULT_IMAGE, RESULT_INTELLIGENT_BARCODE, RESULT_INTELLIGENT_IMAGE, RESULT_RAW_DATA,
                     RESULT_TRIGGER, Barcode, Image, ImageFormat, Imager, connect, set_hardware_line_library)
from .records import (AllConfig, AllSymbologyConfig, BeeperConfig, ConfigItem, ConnectConfig, DecoderConfig,
                      EngineInfo, ImageAcquisitionConfig, ImagerCapabilities, ImageTransferConfig, OcrConfig,
                      PowerConfig, SequenceConfig, SequenceEntry, Symbology, SymbologyFlagsConfig,
                      SymbologyRangeConfig, TriggerConfig, VersionInfo)


def char_size():
    """DotNetCharSize: bytes per character of the SDK's texts (1)."""
    return _library.require("DotNetCharSize", ctypes.c_int32)()


def action_command(action, parameter=0):
    """qmxSendActionCommand without an Imager (action 1 needs no connection)."""
    fn = _library.require("qmxSendActionCommand", ctypes.c_int32, ctypes.c_int32, ctypes.c_int32)
    check(fn(action, parameter), "qmxSendActionCommand")


__version__ = "1.0.0.4"
__all__ = ["QmxError", "Result", "error_message", "Barcode", "Image", "ImageFormat", "Imager", "connect", "set_hardware_line_library", "DOWNLOAD_DONE",
           "DOWNLOAD_FAILED", "DOWNLOAD_RUNNING", "DOWNLOAD_STARTED", "RESULT_BARCODE", "RESULT_IMAGE",
           "RESULT_INTELLIGENT_BARCODE", "RESULT_INTELLIGENT_IMAGE", "RESULT_RAW_DATA", "RESULT_TRIGGER", "char_size", "action_command",
           "AllConfig", "AllSymbologyConfig", "BeeperConfig", "ConfigItem", "ConnectConfig", "DecoderConfig",
           "EngineInfo", "ImageAcquisitionConfig", "ImagerCapabilities", "ImageTransferConfig", "OcrConfig",
           "PowerConfig", "SequenceConfig", "SequenceEntry", "Symbology", "SymbologyFlagsConfig",
           "SymbologyRangeConfig", "TriggerConfig", "VersionInfo"]
