"""qmx: the imager SDK (libqmxImgrSdk.so) from Python, through ctypes.

    import qmx

    with qmx.connect("COM7") as imager:
        print(imager.send("REVINF"))
        code = imager.capture(timeout=2)
        if code:
            print(code.identifier, code.text)

Every failure of the SDK raises a qmx.QmxError of its kind (QmxTimeout,
QmxNotConnected, QmxPortBusy, QmxRefused, ...), with .code (a qmx.Result) and
.message (the SDK's text). qmx.list_ports() gives the port list;
`python3 -m qmx` prints it and the connected imager's identity. The SDK is
loaded from $QMX_SDK_LIBRARY, else the prefix this package is installed in,
else the loader's search path.
"""
from __future__ import annotations

import ctypes

from . import _library
from ._version import VERSION as _SOURCE_VERSION
from .errors import (QmxCancelled, QmxCommunicationError, QmxError, QmxFileError, QmxFirmwareError, QmxImageError,
                     QmxInvalidArgument, QmxNotConnected, QmxPortBusy, QmxPortError, QmxRefused, QmxTimeout,
                     QmxUnsupported, Result, check, error_message)
from .imager import (DOWNLOAD_DONE, DOWNLOAD_FAILED, DOWNLOAD_RUNNING, DOWNLOAD_STARTED, RESULT_BARCODE,
                     RESULT_IMAGE, RESULT_INTELLIGENT_BARCODE, RESULT_INTELLIGENT_IMAGE, RESULT_RAW_DATA,
                     RESULT_TRIGGER, Barcode, Image, ImageFormat, Imager, connect, set_hardware_line_library)
from .ports import PortInfo, SettingsError, list_ports
from .records import (AllConfig, AllSymbologyConfig, BeeperConfig, ConfigItem, ConnectConfig, DecoderConfig,
                      EngineInfo, ImageAcquisitionConfig, ImagerCapabilities, ImageTransferConfig, OcrConfig,
                      PowerConfig, SequenceConfig, SequenceEntry, Symbology, SymbologyFlagsConfig,
                      SymbologyRangeConfig, TriggerConfig, VersionInfo)


def _package_version() -> str:
    """The version of the distribution that installed this very package
    (pip's metadata), else the source's own."""
    try:
        from importlib import metadata
        import os
        distribution = metadata.distribution("qmx")
        here = os.path.dirname(os.path.abspath(__file__))
        located = os.path.join(str(distribution.locate_file("")), "qmx")
        if os.path.realpath(located) == os.path.realpath(here):
            return distribution.version
    except Exception:  # no metadata, or that of another copy
        pass
    return _SOURCE_VERSION


__version__: str = _package_version()


def char_size() -> int:
    """DotNetCharSize: bytes per character of the SDK's texts (1)."""
    return _library.require("DotNetCharSize", ctypes.c_int32)()


def action_command(action: int, parameter: int = 0) -> None:
    """qmxSendActionCommand without an Imager (action 1 needs no connection)."""
    from .imager import _checked_int
    fn = _library.require("qmxSendActionCommand", ctypes.c_int32, ctypes.c_int32, ctypes.c_int32)
    check(fn(_checked_int(action, "action"), _checked_int(parameter, "parameter")), "qmxSendActionCommand")


__all__ = ["QmxError", "QmxTimeout", "QmxNotConnected", "QmxPortBusy", "QmxPortError", "QmxCommunicationError",
           "QmxRefused", "QmxCancelled", "QmxInvalidArgument", "QmxUnsupported", "QmxFileError", "QmxFirmwareError",
           "QmxImageError", "Result", "error_message", "Barcode", "Image", "ImageFormat", "Imager", "connect",
           "set_hardware_line_library", "PortInfo", "SettingsError", "list_ports", "DOWNLOAD_DONE",
           "DOWNLOAD_FAILED", "DOWNLOAD_RUNNING", "DOWNLOAD_STARTED", "RESULT_BARCODE", "RESULT_IMAGE",
           "RESULT_INTELLIGENT_BARCODE", "RESULT_INTELLIGENT_IMAGE", "RESULT_RAW_DATA", "RESULT_TRIGGER",
           "char_size", "action_command", "AllConfig", "AllSymbologyConfig", "BeeperConfig", "ConfigItem",
           "ConnectConfig", "DecoderConfig", "EngineInfo", "ImageAcquisitionConfig", "ImagerCapabilities",
           "ImageTransferConfig", "OcrConfig", "PowerConfig", "SequenceConfig", "SequenceEntry", "Symbology",
           "SymbologyFlagsConfig", "SymbologyRangeConfig", "TriggerConfig", "VersionInfo", "__version__"]
