"""The configuration records of qmxImgrSdkConfig.h as dataclasses.

Each record is a dataclass whose fields carry the header's names, in the
header's order; the size field (dwStructSize or dwSize) is left out and set by
the binding. Numbers are int, character arrays str (8-bit, Latin-1, up to the
first zero byte), nested records dataclasses and arrays lists. Each class has
to_c() (the ctypes structure the SDK reads) and from_c() (back), and SIZE, the
record's size in bytes.
"""
import ctypes
import dataclasses
import enum

I32 = ctypes.c_int32
U32 = ctypes.c_uint32


class ConfigItem(enum.IntEnum):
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


class Chars:
    """A fixed character array of n bytes."""

    def __init__(self, n):
        self.n = n


class Array:
    """A fixed array of n records."""

    def __init__(self, record, n):
        self.record, self.n = record, n


def _ints(ctype, names):
    return [(name, ctype) for name in names.split()]


def _ctype_of(kind):
    if isinstance(kind, Chars):
        return ctypes.c_char * kind.n
    if isinstance(kind, Array):
        return kind.record._ctype * kind.n
    if isinstance(kind, type) and dataclasses.is_dataclass(kind):
        return kind._ctype
    return kind


def _default_of(kind):
    if isinstance(kind, Chars):
        return dataclasses.field(default="")
    if isinstance(kind, Array):
        return dataclasses.field(default_factory=lambda: [kind.record() for _ in range(kind.n)])
    if isinstance(kind, type) and dataclasses.is_dataclass(kind):
        return dataclasses.field(default_factory=kind)
    return dataclasses.field(default=0)


def _record(name, size, fields, size_field="dwStructSize", mask=None):
    """A dataclass for a record of `size` bytes with the (name, kind) fields
    after the size field (size_field None: a record without one); mask is the
    mask with every field selected, the default of a new record."""
    layout = ([(size_field, U32)] if size_field else []) + [(n, _ctype_of(k)) for n, k in fields]
    ctype = type(name + "_t", (ctypes.Structure,), {"_fields_": layout})
    if ctypes.sizeof(ctype) != size:
        raise AssertionError("%s: %d bytes, not %d" % (name, ctypes.sizeof(ctype), size))
    kinds = [(n, object, dataclasses.field(default=mask) if n == "dwMask" else _default_of(k)) for n, k in fields]
    cls = dataclasses.make_dataclass(name, kinds, namespace={"__doc__": name + " (%d bytes)" % size})
    cls._ctype = ctype
    cls._kinds = fields
    cls._size_field = size_field
    cls.SIZE = size
    cls.FULL_MASK = mask

    def to_c(self):
        c = ctype()
        if size_field:
            setattr(c, size_field, size)
        for n, k in fields:
            value = getattr(self, n)
            if isinstance(k, Chars):
                data = value.encode("latin-1") if isinstance(value, str) else bytes(value)
                if len(data) > k.n:
                    raise ValueError("%s.%s: %d bytes do not fit %d" % (name, n, len(data), k.n))
                setattr(c, n, data)
            elif isinstance(k, Array):
                if len(value) != k.n:
                    raise ValueError("%s.%s: %d entries, not %d" % (name, n, len(value), k.n))
                array = getattr(c, n)
                for i, item in enumerate(value):
                    array[i] = item.to_c()
            elif isinstance(k, type) and dataclasses.is_dataclass(k):
                setattr(c, n, value.to_c())
            else:
                setattr(c, n, int(value))
        return c

    @classmethod
    def from_c(klass, c):
        values = {}
        for n, k in fields:
            raw = getattr(c, n)
            if isinstance(k, Chars):
                values[n] = bytes(raw).split(b"\0", 1)[0].decode("latin-1")
            elif isinstance(k, Array):
                values[n] = [k.record.from_c(item) for item in raw]
            elif isinstance(k, type) and dataclasses.is_dataclass(k):
                values[n] = k.from_c(raw)
            else:
                values[n] = int(raw)
        return klass(**values)

    cls.to_c = to_c
    cls.from_c = from_c
    cls.__module__ = __name__
    return cls


BeeperConfig = _record("BeeperConfig", 36, _ints(U32, "dwMask") + _ints(
    I32, "shortBeep beepOnMenuCommand beeperVolume beepOnDecode goodReadFrequency beepsOnError errorFrequency"), mask=0x7F)
TriggerConfig = _record("TriggerConfig", 16, _ints(U32, "dwMask") + _ints(I32, "triggerMode triggerTimeout"), mask=0x3)
DecoderConfig = _record("DecoderConfig", 64, _ints(U32, "dwMask") + _ints(
    I32, "maxMessageSize decodeMultiple aimersDuringDecode printWeight decodeMethod centerDecode "
    "centerWindowLeft centerWindowTop centerWindowRight centerWindowBottom illumination upcAddendaDelay "
    "compositeDelay concatenateDelay"), mask=0x7FF)
PowerConfig = _record("PowerConfig", 60, _ints(U32, "dwMask") + _ints(
    I32, "triggerMode triggerTimeout triggerLowPowerTimeout ledIntensity systemSpeed aimerMode aimerDuration "
    "aimerDelay autoAimerTimeout scanDriverTimeout rs232LowPowerTimeout powerEvent powerWindow"), mask=0x1FFF)
VersionInfo = _record("VersionInfo", 856, _ints(U32, "dwMask") + [
    ("sdkRevision", Chars(128)), ("firmwareRevision", Chars(128)), ("firmwareRevisionWa", Chars(128)),
    ("bootRevision", Chars(128)), ("deviceName", Chars(64)), ("serialNumber", Chars(16)),
    ("decoderRevision", Chars(128)), ("scanDriverRevision", Chars(128))], mask=0xFF)
SymbologyFlagsConfig = _record("SymbologyFlagsConfig", 12, _ints(U32, "dwMask flags"), mask=0x1)
SymbologyRangeConfig = _record("SymbologyRangeConfig", 20, _ints(U32, "dwMask flags") + _ints(I32, "minLength maxLength"), mask=0x7)
OcrConfig = _record("OcrConfig", 848, _ints(U32, "dwMask") + _ints(I32, "mode direction") + [
    ("ocrTemplate", Chars(256)), ("groupG", Chars(256)), ("groupH", Chars(256)), ("checkChars", Chars(64))], mask=0x1F8)

_R, _F = SymbologyRangeConfig, SymbologyFlagsConfig
AllSymbologyConfig = _record("AllSymbologyConfig", 1600, [
    ("codabar", _R), ("code11", _R), ("code128", _R), ("code39", _R), ("code49", _R), ("code93", _R),
    ("composite", _R), ("dataMatrix", _R), ("ean8", _F), ("ean13", _F), ("iata25", _R), ("int25", _R),
    ("isbt", _F), ("msi", _R), ("upcA", _F), ("upcE", _F), ("ausPost", _F), ("britishPost", _F),
    ("canadaPost", _F), ("dutchPost", _F), ("japanPost", _F), ("planet", _F), ("postnet", _F), ("aztec", _R),
    ("mesa", _F), ("codablock", _R), ("maxiCode", _R), ("microPdf", _R), ("pdf417", _R), ("qr", _R),
    ("rss", _R), ("tlCode39", _F), ("ocr", OcrConfig), ("matrix25", _R), ("koreaPost", _R), ("trioptic", _F),
    ("code32", _F), ("straight25", _R), ("plessey", _R), ("chinaPost", _R), ("telepen", _R), ("code16k", _R),
    ("posiCode", _R), ("coupon", _F), ("upuId", _F), ("fourCb", _F)])
ConnectConfig = _record("ConnectConfig", 24, _ints(U32, "dwBaudRate dwDataBits dwParity dwStopBits") +
                        _ints(I32, "bAutoBaud"), size_field="dwSize")
ImageAcquisitionConfig = _record("ImageAcquisitionConfig", 64, _ints(U32, "dwMask") + _ints(
    I32, "dwWhiteValue dwWhiteWindow dwMaxNumExposures illuminatCycle aimerCycle dwFixedGain dwFixedExposure "
    "frameRate captureMode forceVga sdkSetting1 sdkSetting2 dwTargetPercentile bBeepOnCapture"), mask=0x3FFF)
ImageTransferConfig = _record("ImageTransferConfig", 84, _ints(U32, "dwMask") + _ints(
    I32, "bitsPerPixel subsample windowLeft windowTop windowRight windowBottom histogramStretch compressionMode "
    "jpegQuality edgeEnhancement gammaCorrection ultraTextFilter infinityFilter flipImage speckleFilter "
    "reserved1 reserved2 unsharpenFilter adaptiveTextFilter"), mask=0xFF3F)
SequenceEntry = _record("SequenceEntry", 44, _ints(I32, "symbology length") + [("matchString", Chars(36))],
                        size_field=None)
SEQUENCE_ENTRY_COUNT = 12
SequenceConfig = _record("SequenceConfig", 544, _ints(U32, "dwMask") + _ints(I32, "sequenceEnable entryCount") +
                         [("entries", Array(SequenceEntry, SEQUENCE_ENTRY_COUNT))], mask=0x3)
AllConfig = _record("AllConfig", 3328, [
    ("beeper", BeeperConfig), ("trigger", TriggerConfig), ("decoder", DecoderConfig), ("power", PowerConfig),
    ("version", VersionInfo), ("symbology", AllSymbologyConfig), ("imageAcquisition", ImageAcquisitionConfig),
    ("imageTransfer", ImageTransferConfig), ("sequence", SequenceConfig)])
ImagerCapabilities = _record("ImagerCapabilities", 24, _ints(
    I32, "imageColumns imageRows bitsPerPixel symbolDimension engineCode"))
EngineInfo = _record("EngineInfo", 140, [
    ("engineId", Chars(4)), ("serialNumber", Chars(16)), ("customSerialNumber", Chars(16))] +
    _ints(I32, "aimerX aimerY laserPower") + [("firmwareChecksum", Chars(8)), ("firmwareRevision", Chars(32))] +
    _ints(I32, "ledControlMode ledColor pwmClockFreq redLedMa redLedMaxMa greenLedMa greenLedMaxMa aimerMa "
          "aimerMaxMa pixelClock") + [("registerChecksum", Chars(8))])
del _R, _F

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
    Symbology.CODE93: "code93", Symbology.COMPOSITE: "composite", Symbology.DATAMATRIX: "dataMatrix",
    Symbology.EAN8: "ean8", Symbology.EAN13: "ean13", Symbology.INT25: "int25", Symbology.MAXICODE: "maxiCode",
    Symbology.MICROPDF: "microPdf", Symbology.OCR: "ocr", Symbology.PDF417: "pdf417",
    Symbology.POSTNET: "postnet", Symbology.QR: "qr", Symbology.RSS: "rss", Symbology.UPCA: "upcA",
    Symbology.UPCE0: "upcE", Symbology.UPCE1: "upcE", Symbology.ISBT: "isbt", Symbology.BPO: "britishPost",
    Symbology.CANPOST: "canadaPost", Symbology.AUSPOST: "ausPost", Symbology.IATA25: "iata25",
    Symbology.CODABLOCK: "codablock", Symbology.JAPOST: "japanPost", Symbology.PLANET: "planet",
    Symbology.DUTCHPOST: "dutchPost", Symbology.MSI: "msi", Symbology.TLCODE39: "tlCode39",
    Symbology.MATRIX25: "matrix25", Symbology.KOREAPOST: "koreaPost", Symbology.TRIOPTIC: "trioptic",
    Symbology.CODE32: "code32", Symbology.STRT25: "straight25", Symbology.PLESSEY: "plessey",
    Symbology.CHINAPOST: "chinaPost", Symbology.TELEPEN: "telepen", Symbology.CODE16K: "code16k",
    Symbology.POSICODE: "posiCode", Symbology.COUPON: "coupon", Symbology.UPUID: "upuId",
    Symbology.FOURCB: "fourCb",
}


def symbology_record(symbology):
    """The record class of one symbology (AllSymbologyConfig for ALL)."""
    symbology = Symbology(symbology)
    if symbology in (Symbology.ALL, Symbology.COUNT):
        return AllSymbologyConfig
    kinds = dict(AllSymbologyConfig._kinds)
    return kinds[SYMBOLOGY_FIELDS[symbology]]
