"""The configuration records of qmxImgrSdkConfig.h as dataclasses.

Each record is a dataclass with Python names (trigger_timeout, baud_rate,
mask); the header's names (triggerTimeout, dwBaudRate, dwMask) still work as
attributes and as keywords of the constructor. The size field (dwStructSize or
dwSize) is left out and set by the binding. Numbers are int, character arrays
str (8-bit, Latin-1, up to the first zero byte), nested records dataclasses and
arrays lists. Each class has to_c() (the ctypes structure the SDK reads) and
from_c() (back), and SIZE, the record's size in bytes. to_c() refuses a number
outside its field's range and a text too long for its field rather than cut
them.
"""
from __future__ import annotations

import ctypes
import dataclasses
import enum
import operator
from typing import Any, Dict, List, Optional

I32 = ctypes.c_int32
U32 = ctypes.c_uint32
_RANGES = {I32: (-(1 << 31), (1 << 31) - 1), U32: (0, (1 << 32) - 1)}


class ConfigItem(enum.IntEnum):
    """The configuration items of read_config() and write_config()."""

    BEEPER = 0
    TRIGGER = 1
    DECODER = 2
    POWER = 3
    VERSION = 4
    SYMBOLOGY = 5
    SERIAL_PORT = 6
    IMAGE_ACQUISITION = 7
    IMAGE_TRANSFER = 8
    SEQUENCE = 9
    ALL = 10


class Symbology(enum.IntEnum):
    """The symbologies; ALL (and COUNT, which the SDK takes as ALL) for every one."""

    AZTEC = 0
    MESA = 1
    CODABAR = 2
    CODE11 = 3
    CODE128 = 4
    CODE39 = 5
    CODE49 = 6
    CODE93 = 7
    COMPOSITE = 8
    DATAMATRIX = 9
    EAN8 = 10
    EAN13 = 11
    INT25 = 12
    MAXICODE = 13
    MICROPDF = 14
    OCR = 15
    PDF417 = 16
    POSTNET = 17
    QR = 18
    RSS = 19
    UPCA = 20
    UPCE0 = 21
    UPCE1 = 22
    ISBT = 23
    BPO = 24
    CANPOST = 25
    AUSPOST = 26
    IATA25 = 27
    CODABLOCK = 28
    JAPOST = 29
    PLANET = 30
    DUTCHPOST = 31
    MSI = 32
    TLCODE39 = 33
    MATRIX25 = 34
    KOREAPOST = 35
    TRIOPTIC = 36
    CODE32 = 37
    STRT25 = 38
    PLESSEY = 39
    CHINAPOST = 40
    TELEPEN = 41
    CODE16K = 42
    POSICODE = 43
    COUPON = 44
    UPUID = 45
    FOURCB = 46
    COUNT = 47
    ALL = 100


def _u32(c_name: str, tag: str = "", bit: int = 0) -> Any:
    return dataclasses.field(default=0, metadata={"c": c_name, "kind": U32, "tag": tag, "bit": bit})


def _i32(c_name: str, tag: str = "", bit: int = 0) -> Any:
    return dataclasses.field(default=0, metadata={"c": c_name, "kind": I32, "tag": tag, "bit": bit})


def _chars(c_name: str, n: int) -> Any:
    return dataclasses.field(default="", metadata={"c": c_name, "kind": "chars", "n": n})


def _nested(c_name: str, record: type) -> Any:
    return dataclasses.field(default_factory=record, metadata={"c": c_name, "kind": "record", "record": record})


def _array(c_name: str, record: type, n: int) -> Any:
    return dataclasses.field(default_factory=lambda: [record() for _ in range(n)],
                             metadata={"c": c_name, "kind": "array", "record": record, "n": n})


def _ctype_of(meta: Dict[str, Any]) -> Any:
    kind = meta["kind"]
    if kind == "chars":
        return ctypes.c_char * meta["n"]
    if kind == "record":
        return meta["record"]._ctype
    if kind == "array":
        return meta["record"]._ctype * meta["n"]
    return kind


def _c_name_property(name: str) -> property:
    return property(lambda self: getattr(self, name), lambda self, value: setattr(self, name, value),
                    doc="The header's name of %s." % name)


def _record(size: int, mask: Optional[int] = None, size_field: Optional[str] = "dwStructSize"):
    """Makes a class a record of `size` bytes: a dataclass, its ctypes
    structure (the size field first unless size_field is None), to_c() and
    from_c(), and the header's names as aliases; mask is the mask with every
    field selected, the default of a new record."""

    def make(cls: type) -> type:
        if mask is not None:
            cls.mask = dataclasses.field(default=mask, metadata=dict(cls.mask.metadata))  # type: ignore[attr-defined]
        cls = dataclasses.dataclass(cls)
        fields = dataclasses.fields(cls)
        layout = ([(size_field, U32)] if size_field else []) + [(f.metadata["c"], _ctype_of(f.metadata))
                                                                for f in fields]
        ctype = type(cls.__name__ + "_t", (ctypes.Structure,), {"_fields_": layout})
        if ctypes.sizeof(ctype) != size:
            raise AssertionError("%s: %d bytes, not %d" % (cls.__name__, ctypes.sizeof(ctype), size))
        c_names = {f.metadata["c"]: f.name for f in fields if f.metadata["c"] != f.name}
        init = cls.__init__

        def __init__(self, *args: Any, **kwargs: Any) -> None:
            for c_name, name in c_names.items():
                if c_name in kwargs:
                    if name in kwargs:
                        raise TypeError("%s(): %s given twice (as %s)" % (cls.__name__, name, c_name))
                    kwargs[name] = kwargs.pop(c_name)
            init(self, *args, **kwargs)

        __init__.__doc__ = init.__doc__
        cls.__init__ = __init__  # type: ignore[assignment]
        for c_name, name in c_names.items():
            setattr(cls, c_name, _c_name_property(name))

        def to_c(self: Any) -> Any:
            c = ctype()
            if size_field:
                setattr(c, size_field, size)
            for f in fields:
                meta, value, where = f.metadata, getattr(self, f.name), "%s.%s" % (cls.__name__, f.name)
                kind = meta["kind"]
                if kind == "chars":
                    if isinstance(value, str):
                        data = value.encode("latin-1")
                    elif isinstance(value, (bytes, bytearray)):
                        data = bytes(value)
                    else:
                        raise TypeError("%s: a str or bytes, not %s" % (where, type(value).__name__))
                    if b"\0" in data:
                        raise ValueError("%s: holds a zero byte, which would end the text there" % where)
                    if len(data) > meta["n"]:
                        raise ValueError("%s: %d bytes do not fit %d" % (where, len(data), meta["n"]))
                    setattr(c, meta["c"], data)
                elif kind == "array":
                    if len(value) != meta["n"]:
                        raise ValueError("%s: %d entries, not %d" % (where, len(value), meta["n"]))
                    array = getattr(c, meta["c"])
                    for i, item in enumerate(value):
                        array[i] = item.to_c()
                elif kind == "record":
                    setattr(c, meta["c"], value.to_c())
                else:
                    try:
                        number = operator.index(value)
                    except TypeError:
                        raise TypeError("%s: an int, not %s" % (where, type(value).__name__)) from None
                    low, high = _RANGES[kind]
                    if not low <= number <= high:
                        raise ValueError("%s: %d is outside %d..%d" % (where, number, low, high))
                    setattr(c, meta["c"], number)
            return c

        def from_c(klass: Any, c: Any) -> Any:
            values = {}
            for f in fields:
                meta, raw = f.metadata, getattr(c, f.metadata["c"])
                kind = meta["kind"]
                if kind == "chars":
                    values[f.name] = bytes(raw).split(b"\0", 1)[0].decode("latin-1")
                elif kind == "array":
                    values[f.name] = [meta["record"].from_c(item) for item in raw]
                elif kind == "record":
                    values[f.name] = meta["record"].from_c(raw)
                else:
                    values[f.name] = int(raw)
            return klass(**values)

        to_c.__doc__ = "The ctypes structure the SDK reads (%s_t, %d bytes)." % (cls.__name__, size)
        from_c.__doc__ = "The record read back from its ctypes structure."
        cls.to_c = to_c  # type: ignore[attr-defined]
        cls.from_c = classmethod(from_c)  # type: ignore[attr-defined]
        cls._ctype = ctype  # type: ignore[attr-defined]
        cls._size_field = size_field  # type: ignore[attr-defined]
        cls._field_types = {f.name: f.metadata.get("record") for f in fields}  # type: ignore[attr-defined]
        cls.SIZE = size  # type: ignore[attr-defined]
        cls.FULL_MASK = mask  # type: ignore[attr-defined]
        return cls

    return make


@_record(36, mask=0x7F)
class BeeperConfig:
    """Item BEEPER: the beeper's volume, tones and when it beeps."""

    mask: int = _u32('dwMask')
    short_beep: int = _i32('shortBeep', tag='BEPBIP', bit=0x02)
    beep_on_menu_command: int = _i32('beepOnMenuCommand', tag='MNUBEP', bit=0x04)
    beeper_volume: int = _i32('beeperVolume', tag='BEPLVL', bit=0x08)
    beep_on_decode: int = _i32('beepOnDecode', tag='BEPRPT', bit=0x01)
    good_read_frequency: int = _i32('goodReadFrequency', tag='BEPFQ1', bit=0x10)
    beeps_on_error: int = _i32('beepsOnError', tag='BEPERR', bit=0x20)
    error_frequency: int = _i32('errorFrequency', tag='BEPFQ2', bit=0x40)


@_record(16, mask=0x3)
class TriggerConfig:
    """Item TRIGGER: the trigger mode and the time-out of a read (ms)."""

    mask: int = _u32('dwMask')
    trigger_mode: int = _i32('triggerMode', tag='TRGMOD', bit=0x1)
    trigger_timeout: int = _i32('triggerTimeout', tag='TRGSTO', bit=0x2)


@_record(64, mask=0x7FF)
class DecoderConfig:
    """Item DECODER: how the imager decodes (multiple codes, centre window, delays)."""

    mask: int = _u32('dwMask')
    max_message_size: int = _i32('maxMessageSize', tag='MSG_MX', bit=0x001)
    decode_multiple: int = _i32('decodeMultiple', tag='SHOTGN', bit=0x002)
    aimers_during_decode: int = _i32('aimersDuringDecode', tag='SCNAIM', bit=0x004)
    print_weight: int = _i32('printWeight', tag='PRTWGT', bit=0x008)
    decode_method: int = _i32('decodeMethod', tag='DECMOD', bit=0x010)
    center_decode: int = _i32('centerDecode', tag='DECWIN', bit=0x020)
    center_window_left: int = _i32('centerWindowLeft', tag='DECLFT', bit=0x040)
    center_window_top: int = _i32('centerWindowTop', tag='DECTOP', bit=0x040)
    center_window_right: int = _i32('centerWindowRight', tag='DECRGT', bit=0x040)
    center_window_bottom: int = _i32('centerWindowBottom', tag='DECBOT', bit=0x040)
    illumination: int = _i32('illumination', tag='ENGILL', bit=0x080)
    upc_addenda_delay: int = _i32('upcAddendaDelay', tag='DLYADD', bit=0x100)
    composite_delay: int = _i32('compositeDelay', tag='DLYCOM', bit=0x200)
    concatenate_delay: int = _i32('concatenateDelay', tag='DLYCCT', bit=0x400)


@_record(60, mask=0x1FFF)
class PowerConfig:
    """Item POWER: trigger, LED, aimer and low-power time-outs."""

    mask: int = _u32('dwMask')
    trigger_mode: int = _i32('triggerMode', tag='TRGMOD', bit=0x0001)
    trigger_timeout: int = _i32('triggerTimeout', tag='TRGSTO', bit=0x0002)
    trigger_low_power_timeout: int = _i32('triggerLowPowerTimeout', tag='TRGLPT', bit=0x0004)
    led_intensity: int = _i32('ledIntensity', tag='PWRLDC', bit=0x0008)
    system_speed: int = _i32('systemSpeed', tag='PWRSPD', bit=0x0010)
    aimer_mode: int = _i32('aimerMode', tag='SCNAIM', bit=0x0020)
    aimer_duration: int = _i32('aimerDuration', tag='SCNADR', bit=0x0040)
    aimer_delay: int = _i32('aimerDelay', tag='SCNDLY', bit=0x0080)
    auto_aimer_timeout: int = _i32('autoAimerTimeout', tag='SCNAAM', bit=0x1000)
    scan_driver_timeout: int = _i32('scanDriverTimeout', tag='SDRTIM', bit=0x0100)
    rs232_low_power_timeout: int = _i32('rs232LowPowerTimeout', tag='232LPT', bit=0x0200)
    power_event: int = _i32('powerEvent')
    power_window: int = _i32('powerWindow')


@_record(856, mask=0xFF)
class VersionInfo:
    """Item VERSION (read only): the revisions of the SDK, firmware, boot code, decoder and driver."""

    mask: int = _u32('dwMask')
    sdk_revision: str = _chars('sdkRevision', 128)
    firmware_revision: str = _chars('firmwareRevision', 128)
    firmware_revision_wa: str = _chars('firmwareRevisionWa', 128)
    boot_revision: str = _chars('bootRevision', 128)
    device_name: str = _chars('deviceName', 64)
    serial_number: str = _chars('serialNumber', 16)
    decoder_revision: str = _chars('decoderRevision', 128)
    scan_driver_revision: str = _chars('scanDriverRevision', 128)


@_record(12, mask=0x1)
class SymbologyFlagsConfig:
    """A symbology without lengths: its enable bit and option flags."""

    mask: int = _u32('dwMask')
    flags: int = _u32('flags')


@_record(20, mask=0x7)
class SymbologyRangeConfig:
    """A symbology with lengths: flags and the shortest and longest message it reads."""

    mask: int = _u32('dwMask')
    flags: int = _u32('flags')
    min_length: int = _i32('minLength')
    max_length: int = _i32('maxLength')


@_record(848, mask=0x1F8)
class OcrConfig:
    """The OCR symbology: mode, direction, template, groups and check characters."""

    mask: int = _u32('dwMask')
    mode: int = _i32('mode')
    direction: int = _i32('direction')
    ocr_template: str = _chars('ocrTemplate', 256)
    group_g: str = _chars('groupG', 256)
    group_h: str = _chars('groupH', 256)
    check_chars: str = _chars('checkChars', 64)


@_record(1600)
class AllSymbologyConfig:
    """Item SYMBOLOGY: one record per symbology."""

    codabar: SymbologyRangeConfig = _nested('codabar', SymbologyRangeConfig)
    code11: SymbologyRangeConfig = _nested('code11', SymbologyRangeConfig)
    code128: SymbologyRangeConfig = _nested('code128', SymbologyRangeConfig)
    code39: SymbologyRangeConfig = _nested('code39', SymbologyRangeConfig)
    code49: SymbologyRangeConfig = _nested('code49', SymbologyRangeConfig)
    code93: SymbologyRangeConfig = _nested('code93', SymbologyRangeConfig)
    composite: SymbologyRangeConfig = _nested('composite', SymbologyRangeConfig)
    data_matrix: SymbologyRangeConfig = _nested('dataMatrix', SymbologyRangeConfig)
    ean8: SymbologyFlagsConfig = _nested('ean8', SymbologyFlagsConfig)
    ean13: SymbologyFlagsConfig = _nested('ean13', SymbologyFlagsConfig)
    iata25: SymbologyRangeConfig = _nested('iata25', SymbologyRangeConfig)
    int25: SymbologyRangeConfig = _nested('int25', SymbologyRangeConfig)
    isbt: SymbologyFlagsConfig = _nested('isbt', SymbologyFlagsConfig)
    msi: SymbologyRangeConfig = _nested('msi', SymbologyRangeConfig)
    upc_a: SymbologyFlagsConfig = _nested('upcA', SymbologyFlagsConfig)
    upc_e: SymbologyFlagsConfig = _nested('upcE', SymbologyFlagsConfig)
    aus_post: SymbologyFlagsConfig = _nested('ausPost', SymbologyFlagsConfig)
    british_post: SymbologyFlagsConfig = _nested('britishPost', SymbologyFlagsConfig)
    canada_post: SymbologyFlagsConfig = _nested('canadaPost', SymbologyFlagsConfig)
    dutch_post: SymbologyFlagsConfig = _nested('dutchPost', SymbologyFlagsConfig)
    japan_post: SymbologyFlagsConfig = _nested('japanPost', SymbologyFlagsConfig)
    planet: SymbologyFlagsConfig = _nested('planet', SymbologyFlagsConfig)
    postnet: SymbologyFlagsConfig = _nested('postnet', SymbologyFlagsConfig)
    aztec: SymbologyRangeConfig = _nested('aztec', SymbologyRangeConfig)
    mesa: SymbologyFlagsConfig = _nested('mesa', SymbologyFlagsConfig)
    codablock: SymbologyRangeConfig = _nested('codablock', SymbologyRangeConfig)
    maxi_code: SymbologyRangeConfig = _nested('maxiCode', SymbologyRangeConfig)
    micro_pdf: SymbologyRangeConfig = _nested('microPdf', SymbologyRangeConfig)
    pdf417: SymbologyRangeConfig = _nested('pdf417', SymbologyRangeConfig)
    qr: SymbologyRangeConfig = _nested('qr', SymbologyRangeConfig)
    rss: SymbologyRangeConfig = _nested('rss', SymbologyRangeConfig)
    tl_code39: SymbologyFlagsConfig = _nested('tlCode39', SymbologyFlagsConfig)
    ocr: OcrConfig = _nested('ocr', OcrConfig)
    matrix25: SymbologyRangeConfig = _nested('matrix25', SymbologyRangeConfig)
    korea_post: SymbologyRangeConfig = _nested('koreaPost', SymbologyRangeConfig)
    trioptic: SymbologyFlagsConfig = _nested('trioptic', SymbologyFlagsConfig)
    code32: SymbologyFlagsConfig = _nested('code32', SymbologyFlagsConfig)
    straight25: SymbologyRangeConfig = _nested('straight25', SymbologyRangeConfig)
    plessey: SymbologyRangeConfig = _nested('plessey', SymbologyRangeConfig)
    china_post: SymbologyRangeConfig = _nested('chinaPost', SymbologyRangeConfig)
    telepen: SymbologyRangeConfig = _nested('telepen', SymbologyRangeConfig)
    code16k: SymbologyRangeConfig = _nested('code16k', SymbologyRangeConfig)
    posi_code: SymbologyRangeConfig = _nested('posiCode', SymbologyRangeConfig)
    coupon: SymbologyFlagsConfig = _nested('coupon', SymbologyFlagsConfig)
    upu_id: SymbologyFlagsConfig = _nested('upuId', SymbologyFlagsConfig)
    four_cb: SymbologyFlagsConfig = _nested('fourCb', SymbologyFlagsConfig)


@_record(24, size_field='dwSize')
class ConnectConfig:
    """Item SERIAL_PORT and the connect record: the line settings."""

    baud_rate: int = _u32('dwBaudRate')
    data_bits: int = _u32('dwDataBits')
    parity: int = _u32('dwParity')
    stop_bits: int = _u32('dwStopBits')
    auto_baud: int = _i32('bAutoBaud')


@_record(64, mask=0x3FFF)
class ImageAcquisitionConfig:
    """Item IMAGE_ACQUISITION: how the imager takes a picture (exposure, gain, illumination)."""

    mask: int = _u32('dwMask')
    white_value: int = _i32('dwWhiteValue', tag='SNPWHT', bit=0x0001)
    white_window: int = _i32('dwWhiteWindow', tag='SNPDEL', bit=0x0002)
    max_num_exposures: int = _i32('dwMaxNumExposures', tag='SNPTRY', bit=0x0004)
    illuminat_cycle: int = _i32('illuminatCycle', tag='SNPLED', bit=0x0008)
    aimer_cycle: int = _i32('aimerCycle', tag='SNPAIM', bit=0x0010)
    fixed_gain: int = _i32('dwFixedGain', tag='SNPGAN', bit=0x0020)
    fixed_exposure: int = _i32('dwFixedExposure', tag='SNPEXP', bit=0x0040)
    frame_rate: int = _i32('frameRate', tag='SNPFRM', bit=0x0080)
    capture_mode: int = _i32('captureMode', tag='SNPSTY', bit=0x0100)
    force_vga: int = _i32('forceVga', tag='IMGVGA', bit=0x0800)
    sdk_setting1: int = _i32('sdkSetting1')
    sdk_setting2: int = _i32('sdkSetting2')
    target_percentile: int = _i32('dwTargetPercentile', tag='SNPPCT', bit=0x1000)
    beep_on_capture: int = _i32('bBeepOnCapture', tag='SNPBEP', bit=0x2000)


@_record(84, mask=0xFF3F)
class ImageTransferConfig:
    """Item IMAGE_TRANSFER: how a picture is shipped (subsampling, window, compression, filters)."""

    mask: int = _u32('dwMask')
    bits_per_pixel: int = _i32('bitsPerPixel', tag='IMGBPP', bit=0x0001)
    subsample: int = _i32('subsample', tag='IMGSUB', bit=0x0002)
    window_left: int = _i32('windowLeft', tag='IMGWNL', bit=0x0004)
    window_top: int = _i32('windowTop', tag='IMGWNT', bit=0x0004)
    window_right: int = _i32('windowRight', tag='IMGWNR', bit=0x0004)
    window_bottom: int = _i32('windowBottom', tag='IMGWNB', bit=0x0004)
    histogram_stretch: int = _i32('histogramStretch', tag='IMGHIS', bit=0x0010)
    compression_mode: int = _i32('compressionMode', tag='IMGFMT', bit=0x0008)
    jpeg_quality: int = _i32('jpegQuality', tag='IMGJQF', bit=0x0020)
    edge_enhancement: int = _i32('edgeEnhancement', tag='IMGEDG', bit=0x0100)
    gamma_correction: int = _i32('gammaCorrection', tag='IMGGAM', bit=0x0200)
    ultra_text_filter: int = _i32('ultraTextFilter', tag='IMGUSH', bit=0x0400)
    infinity_filter: int = _i32('infinityFilter', tag='IMGINF', bit=0x0800)
    flip_image: int = _i32('flipImage', tag='IMGROT', bit=0x1000)
    speckle_filter: int = _i32('speckleFilter', tag='IMGFSP', bit=0x2000)
    reserved1: int = _i32('reserved1')
    reserved2: int = _i32('reserved2')
    unsharpen_filter: int = _i32('unsharpenFilter', tag='IMGSNZ', bit=0x4000)
    adaptive_text_filter: int = _i32('adaptiveTextFilter', tag='IMGAUT', bit=0x8000)


@_record(44, size_field=None)
class SequenceEntry:
    """One entry of the sequence block: symbology (47: empty), length and match text."""

    symbology: int = _i32('symbology')
    length: int = _i32('length')
    match_string: str = _chars('matchString', 36)


@_record(544, mask=0x3)
class SequenceConfig:
    """Item SEQUENCE: the order in which codes must be read."""

    mask: int = _u32('dwMask')
    sequence_enable: int = _i32('sequenceEnable')
    entry_count: int = _i32('entryCount')
    entries: List[SequenceEntry] = _array('entries', SequenceEntry, 12)


@_record(3328)
class AllConfig:
    """Item ALL: every item's record at once."""

    beeper: BeeperConfig = _nested('beeper', BeeperConfig)
    trigger: TriggerConfig = _nested('trigger', TriggerConfig)
    decoder: DecoderConfig = _nested('decoder', DecoderConfig)
    power: PowerConfig = _nested('power', PowerConfig)
    version: VersionInfo = _nested('version', VersionInfo)
    symbology: AllSymbologyConfig = _nested('symbology', AllSymbologyConfig)
    image_acquisition: ImageAcquisitionConfig = _nested('imageAcquisition', ImageAcquisitionConfig)
    image_transfer: ImageTransferConfig = _nested('imageTransfer', ImageTransferConfig)
    sequence: SequenceConfig = _nested('sequence', SequenceConfig)


@_record(24)
class ImagerCapabilities:
    """What the engine can do: image size, bits per pixel, symbol dimension, engine code."""

    image_columns: int = _i32('imageColumns')
    image_rows: int = _i32('imageRows')
    bits_per_pixel: int = _i32('bitsPerPixel')
    symbol_dimension: int = _i32('symbolDimension')
    engine_code: int = _i32('engineCode')


@_record(140)
class EngineInfo:
    """The engine's identity: serial numbers, aimer centre, LED and firmware data."""

    engine_id: str = _chars('engineId', 4)
    serial_number: str = _chars('serialNumber', 16)
    custom_serial_number: str = _chars('customSerialNumber', 16)
    aimer_x: int = _i32('aimerX')
    aimer_y: int = _i32('aimerY')
    laser_power: int = _i32('laserPower')
    firmware_checksum: str = _chars('firmwareChecksum', 8)
    firmware_revision: str = _chars('firmwareRevision', 32)
    led_control_mode: int = _i32('ledControlMode')
    led_color: int = _i32('ledColor')
    pwm_clock_freq: int = _i32('pwmClockFreq')
    red_led_ma: int = _i32('redLedMa')
    red_led_max_ma: int = _i32('redLedMaxMa')
    green_led_ma: int = _i32('greenLedMa')
    green_led_max_ma: int = _i32('greenLedMaxMa')
    aimer_ma: int = _i32('aimerMa')
    aimer_max_ma: int = _i32('aimerMaxMa')
    pixel_clock: int = _i32('pixelClock')
    register_checksum: str = _chars('registerChecksum', 8)


SEQUENCE_ENTRY_COUNT = 12

# The record of each configuration item.
ITEM_RECORDS = {
    ConfigItem.BEEPER: BeeperConfig,
    ConfigItem.TRIGGER: TriggerConfig,
    ConfigItem.DECODER: DecoderConfig,
    ConfigItem.POWER: PowerConfig,
    ConfigItem.VERSION: VersionInfo,
    ConfigItem.SYMBOLOGY: AllSymbologyConfig,
    ConfigItem.SERIAL_PORT: ConnectConfig,
    ConfigItem.IMAGE_ACQUISITION: ImageAcquisitionConfig,
    ConfigItem.IMAGE_TRANSFER: ImageTransferConfig,
    ConfigItem.SEQUENCE: SequenceConfig,
    ConfigItem.ALL: AllConfig,
}


# Each symbology's field of AllSymbologyConfig, whose type is the record of
# qmxReadSymbologyConfig for it. UPC-E0 and UPC-E1 share one.
SYMBOLOGY_FIELDS = {
    Symbology.AZTEC: "aztec", Symbology.MESA: "mesa", Symbology.CODABAR: "codabar", Symbology.CODE11: "code11",
    Symbology.CODE128: "code128", Symbology.CODE39: "code39", Symbology.CODE49: "code49",
    Symbology.CODE93: "code93", Symbology.COMPOSITE: "composite", Symbology.DATAMATRIX: "data_matrix",
    Symbology.EAN8: "ean8", Symbology.EAN13: "ean13", Symbology.INT25: "int25", Symbology.MAXICODE: "maxi_code",
    Symbology.MICROPDF: "micro_pdf", Symbology.OCR: "ocr", Symbology.PDF417: "pdf417",
    Symbology.POSTNET: "postnet", Symbology.QR: "qr", Symbology.RSS: "rss", Symbology.UPCA: "upc_a",
    Symbology.UPCE0: "upc_e", Symbology.UPCE1: "upc_e", Symbology.ISBT: "isbt", Symbology.BPO: "british_post",
    Symbology.CANPOST: "canada_post", Symbology.AUSPOST: "aus_post", Symbology.IATA25: "iata25",
    Symbology.CODABLOCK: "codablock", Symbology.JAPOST: "japan_post", Symbology.PLANET: "planet",
    Symbology.DUTCHPOST: "dutch_post", Symbology.MSI: "msi", Symbology.TLCODE39: "tl_code39",
    Symbology.MATRIX25: "matrix25", Symbology.KOREAPOST: "korea_post", Symbology.TRIOPTIC: "trioptic",
    Symbology.CODE32: "code32", Symbology.STRT25: "straight25", Symbology.PLESSEY: "plessey",
    Symbology.CHINAPOST: "china_post", Symbology.TELEPEN: "telepen", Symbology.CODE16K: "code16k",
    Symbology.POSICODE: "posi_code", Symbology.COUPON: "coupon", Symbology.UPUID: "upu_id",
    Symbology.FOURCB: "four_cb",
}


def symbology_record(symbology: int) -> type:
    """The record class of one symbology (AllSymbologyConfig for ALL)."""
    symbology = Symbology(symbology)
    if symbology in (Symbology.ALL, Symbology.COUNT):
        return AllSymbologyConfig
    return AllSymbologyConfig._field_types[SYMBOLOGY_FIELDS[symbology]]
