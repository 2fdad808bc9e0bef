/* qmxImgrSdkConfig.h: the configuration records and enumerations of the imager
 * SDK. Compiles as C and C++; included by qmxImgrSdk.h.
 *
 * Every record is a plain structure of consecutive 32-bit little-endian fields
 * and fixed character arrays. A configuration record starts with its size in
 * bytes (dwStructSize), which the SDK compares with the size given here, and,
 * where it has one, a field-selection mask (dwMask): on a read each set bit
 * asks for a field, on a write each set bit sends one. The sizes and offsets
 * are part of the binary interface and are checked at compile time below. */
#ifndef QMX_IMGR_SDK_CONFIG_H
#define QMX_IMGR_SDK_CONFIG_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define QMX_CFG_ENUM(name) enum name : int32_t
#define QMX_CFG_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define QMX_CFG_ENUM(name) enum name
#define QMX_CFG_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

/* Selects the record of qmxReadConfigItem, qmxWriteConfigItem and
 * qmxSetConfigItemToDefaults. */
typedef QMX_CFG_ENUM(ConfigItem_t){
    CONFIG_ITEM_BEEPER = 0,              /* BeeperConfig_t, 36 bytes */
    CONFIG_ITEM_TRIGGER = 1,             /* TriggerConfig_t, 16 bytes */
    CONFIG_ITEM_DECODER = 2,             /* DecoderConfig_t, 64 bytes */
    CONFIG_ITEM_POWER = 3,               /* PowerConfig_t, 60 bytes */
    CONFIG_ITEM_VERSION = 4,             /* VersionInfo_t, 856 bytes, read only */
    CONFIG_ITEM_SYMBOLOGY = 5,           /* AllSymbologyConfig_t, 1600 bytes */
    CONFIG_ITEM_SERIAL_PORT = 6,         /* ConnectConfig_t, 24 bytes */
    CONFIG_ITEM_IMAGE_ACQUISITION = 7,   /* ImageAcquisitionConfig_t, 64 bytes */
    CONFIG_ITEM_IMAGE_TRANSFER = 8,      /* ImageTransferConfig_t, 84 bytes (80 accepted) */
    CONFIG_ITEM_SEQUENCE = 9,            /* SequenceConfig_t, 544 bytes */
    CONFIG_ITEM_ALL = 10                 /* AllConfig_t, 3328 bytes */
} ConfigItem_t;

/* The symbologies. The value 47 is taken as SYM_ALL wherever a Symbology_t is
 * accepted; in a sequence entry it marks the entry empty. */
typedef QMX_CFG_ENUM(Symbology_t){
    SYM_AZTEC = 0,
    SYM_MESA = 1,
    SYM_CODABAR = 2,
    SYM_CODE11 = 3,
    SYM_CODE128 = 4,
    SYM_CODE39 = 5,
    SYM_CODE49 = 6,
    SYM_CODE93 = 7,
    SYM_COMPOSITE = 8,
    SYM_DATAMATRIX = 9,
    SYM_EAN8 = 10,
    SYM_EAN13 = 11,
    SYM_INT25 = 12,
    SYM_MAXICODE = 13,
    SYM_MICROPDF = 14,
    SYM_OCR = 15,
    SYM_PDF417 = 16,
    SYM_POSTNET = 17,
    SYM_QR = 18,
    SYM_RSS = 19,
    SYM_UPCA = 20,
    SYM_UPCE0 = 21,
    SYM_UPCE1 = 22,
    SYM_ISBT = 23,
    SYM_BPO = 24,
    SYM_CANPOST = 25,
    SYM_AUSPOST = 26,
    SYM_IATA25 = 27,
    SYM_CODABLOCK = 28,
    SYM_JAPOST = 29,
    SYM_PLANET = 30,
    SYM_DUTCHPOST = 31,
    SYM_MSI = 32,
    SYM_TLCODE39 = 33,
    SYM_MATRIX25 = 34,
    SYM_KOREAPOST = 35,
    SYM_TRIOPTIC = 36,
    SYM_CODE32 = 37,
    SYM_STRT25 = 38,
    SYM_PLESSEY = 39,
    SYM_CHINAPOST = 40,
    SYM_TELEPEN = 41,
    SYM_CODE16K = 42,
    SYM_POSICODE = 43,
    SYM_COUPON = 44,
    SYM_UPUID = 45,
    SYM_4CB = 46,
    SYMBOLOGY_COUNT = 47,
    SYM_ALL = 100
} Symbology_t;

/* Option bits of the flags word of the per-symbology records. Each symbology
 * uses the bits of its own tags. */
#define SYMBOLOGY_ENABLE 0x00000001u              /* enabled (RSS: any of 23..25) */
#define SYMBOLOGY_CHECK_CHAR 0x00000002u          /* check character verified */
#define SYMBOLOGY_CHECK_CHAR_TRANSMIT 0x00000004u /* check character transmitted */
#define SYMBOLOGY_START_STOP_XMIT 0x00000008u     /* start/stop characters transmitted */
#define SYMBOLOGY_ENABLE_APPEND_MODE 0x00000010u  /* Code 39 append */
#define SYMBOLOGY_ENABLE_FULLASCII 0x00000020u    /* Code 39 full ASCII */
#define SYMBOLOGY_NUM_SYS_TRANSMIT 0x00000040u    /* UPC number system transmitted */
#define SYMBOLOGY_2_DIGIT_ADDENDA 0x00000080u
#define SYMBOLOGY_5_DIGIT_ADDENDA 0x00000100u
#define SYMBOLOGY_ADDENDA_REQUIRED 0x00000200u
#define SYMBOLOGY_ADDENDA_SEPARATOR 0x00000400u
#define SYMBOLOGY_EXPANDED_UPCE 0x00000800u
#define SYMBOLOGY_UPCE1_ENABLE 0x00001000u
#define SYMBOLOGY_COMPOSITE_UPC 0x00002000u
#define SYMBOLOGY_AZTEC_RUNE 0x00004000u
#define SYMBOLOGY_AUSTRALIAN_BAR_WIDTH 0x00010000u
#define SYMBOLOGY_AUS_POST_NUMERIC_N_TABLE 0x00020000u      /* "AUSINT" 1 */
#define SYMBOLOGY_AUS_POST_ALPHANUMERIC_C_TABLE 0x00040000u /* "AUSINT" 2 */
#define SYMBOLOGY_MESA_IMS 0x00020000u
#define SYMBOLOGY_MESA_1MS 0x00040000u
#define SYMBOLOGY_MESA_3MS 0x00080000u
#define SYMBOLOGY_MESA_9MS 0x00100000u
#define SYMBOLOGY_MESA_UMS 0x00200000u
#define SYMBOLOGY_MESA_EMS 0x00400000u
#define SYMBOLOGY_RSE_ENABLE 0x00800000u
#define SYMBOLOGY_RSL_ENABLE 0x01000000u
#define SYMBOLOGY_RSS_ENABLE 0x02000000u
#define SYMBOLOGY_TELEPEN_OLD_STYLE 0x04000000u
#define SYMBOLOGY_POSICODE_LIMITED_1 0x08000000u /* "POSLIM" 1 */
#define SYMBOLOGY_POSICODE_LIMITED_2 0x10000000u /* "POSLIM" 2 or more */
#define SYMBOLOGY_CODABAR_CONCATENATE 0x20000000u

/* Item 0 (36 bytes, full mask 0x7F). */
typedef struct BeeperConfig_t {
  uint32_t dwStructSize; /* sizeof the record */
  uint32_t dwMask; /* the fields to read or write, one bit each */
  int32_t shortBeep;          /* "BEPBIP" 0x02 */
  int32_t beepOnMenuCommand;  /* "MNUBEP" 0x04 */
  int32_t beeperVolume;       /* "BEPLVL" 0x08 */
  int32_t beepOnDecode;       /* "BEPRPT" 0x01 */
  int32_t goodReadFrequency;  /* "BEPFQ1" 0x10 */
  int32_t beepsOnError;       /* "BEPERR" 0x20 */
  int32_t errorFrequency;     /* "BEPFQ2" 0x40 */
} BeeperConfig_t;

/* Item 1 (16 bytes, full mask 0x3). */
typedef struct TriggerConfig_t {
  uint32_t dwStructSize; /* sizeof the record */
  uint32_t dwMask; /* the fields to read or write, one bit each */
  int32_t triggerMode;     /* "TRGMOD" 0x1 */
  int32_t triggerTimeout;  /* "TRGSTO" 0x2 */
} TriggerConfig_t;

/* Item 2 (64 bytes, full mask 0x7FF). */
typedef struct DecoderConfig_t {
  uint32_t dwStructSize; /* sizeof the record */
  uint32_t dwMask; /* the fields to read or write, one bit each */
  int32_t maxMessageSize;      /* "MSG_MX" 0x001, read only */
  int32_t decodeMultiple;      /* "SHOTGN" 0x002 */
  int32_t aimersDuringDecode;  /* "SCNAIM" 0x004 */
  int32_t printWeight;         /* "PRTWGT" 0x008 */
  int32_t decodeMethod;        /* "DECMOD" 0x010 */
  int32_t centerDecode;        /* "DECWIN" 0x020 */
  int32_t centerWindowLeft;    /* "DECLFT" 0x040 (all four) */
  int32_t centerWindowTop;     /* "DECTOP" */
  int32_t centerWindowRight;   /* "DECRGT" */
  int32_t centerWindowBottom;  /* "DECBOT" */
  int32_t illumination;        /* "ENGILL" 0x080: 1 primary LEDs, else secondary */
  int32_t upcAddendaDelay;     /* "DLYADD" 0x100 */
  int32_t compositeDelay;      /* "DLYCOM" 0x200 */
  int32_t concatenateDelay;    /* "DLYCCT" 0x400 */
} DecoderConfig_t;

/* Item 3 (60 bytes, full mask 0x1FFF). */
typedef struct PowerConfig_t {
  uint32_t dwStructSize; /* sizeof the record */
  uint32_t dwMask; /* the fields to read or write, one bit each */
  int32_t triggerMode;             /* "TRGMOD" 0x0001 */
  int32_t triggerTimeout;          /* "TRGSTO" 0x0002 */
  int32_t triggerLowPowerTimeout;  /* "TRGLPT" 0x0004 */
  int32_t ledIntensity;            /* "PWRLDC" 0x0008, percent */
  int32_t systemSpeed;             /* "PWRSPD" 0x0010, MHz */
  int32_t aimerMode;               /* "SCNAIM" 0x0020 */
  int32_t aimerDuration;           /* "SCNADR" 0x0040 */
  int32_t aimerDelay;              /* "SCNDLY" 0x0080 */
  int32_t autoAimerTimeout;        /* "SCNAAM" 0x1000 */
  int32_t scanDriverTimeout;       /* "SDRTIM" 0x0100 */
  int32_t rs232LowPowerTimeout;    /* "232LPT" 0x0200 */
  int32_t powerEvent;              /* 0x0400: event the driver signals; kept by the driver */
  int32_t powerWindow;             /* 0x0800: window the driver notifies; kept by the driver */
} PowerConfig_t;

/* Item 4 (856 bytes, full mask 0xFF, read only). */
typedef struct VersionInfo_t {
  uint32_t dwStructSize; /* sizeof the record */
  uint32_t dwMask; /* the fields to read or write, one bit each */
  char sdkRevision[128];         /* 0x01 "SDK Rev: ...\r\nCom Rev: ..." */
  char firmwareRevision[128];    /* 0x02 "REV_SW" */
  char firmwareRevisionWa[128];  /* 0x04 "REV_WA" */
  char bootRevision[128];        /* 0x08 "REV_BT" */
  char deviceName[64];           /* 0x10 the device name */
  char serialNumber[16];         /* 0x20 from the engine information, or "Unavailable" */
  char decoderRevision[128];     /* 0x40 "REV_DR" */
  char scanDriverRevision[128];  /* 0x80 "REV_SD" */
} VersionInfo_t;

/* Per-symbology records. */
typedef struct SymbologyFlagsConfig_t {
  uint32_t dwStructSize; /* 12 */
  uint32_t dwMask;       /* 0x1 flags */
  uint32_t flags;        /* SYMBOLOGY_ option bits */
} SymbologyFlagsConfig_t;

/* A symbology with option bits and a length range (20 bytes). */
typedef struct SymbologyRangeConfig_t {
  uint32_t dwStructSize; /* 20 */
  uint32_t dwMask;       /* 0x1 flags, 0x2 minLength, 0x4 maxLength */
  uint32_t flags;        /* SYMBOLOGY_ option bits */
  int32_t minLength;     /* stem + "MIN" */
  int32_t maxLength;     /* stem + "MAX" */
} SymbologyRangeConfig_t;

/* OCR: the mode, the direction, the template and the character groups (848 bytes). */
typedef struct OcrConfig_t {
  uint32_t dwStructSize;  /* 848 */
  uint32_t dwMask; /* the fields to read or write, one bit each */
  int32_t mode;           /* "OCRENA" 0x08 */
  int32_t direction;      /* "OCRDIR" 0x10 */
  char ocrTemplate[256];  /* "OCRTMP" 0x20 (C++ reserves the word "template") */
  char groupG[256];       /* "OCRGPG" 0x80 */
  char groupH[256];       /* "OCRGPH" 0x40 */
  char checkChars[64];    /* "OCRCHK" 0x100 */
} OcrConfig_t;

/* Item 5 (1600 bytes, no mask: always all symbologies). The order of the
 * records is not the enumeration order; UPC-E0 and UPC-E1 share upcE. */
typedef struct AllSymbologyConfig_t {
  uint32_t dwStructSize; /* 1600 */
  SymbologyRangeConfig_t codabar; /* Codabar */
  SymbologyRangeConfig_t code11; /* Code 11 */
  SymbologyRangeConfig_t code128; /* Code 128 */
  SymbologyRangeConfig_t code39; /* Code 39 */
  SymbologyRangeConfig_t code49; /* Code 49 */
  SymbologyRangeConfig_t code93; /* Code 93 */
  SymbologyRangeConfig_t composite; /* composite codes */
  SymbologyRangeConfig_t dataMatrix; /* Data Matrix */
  SymbologyFlagsConfig_t ean8; /* EAN-8 */
  SymbologyFlagsConfig_t ean13; /* EAN-13 */
  SymbologyRangeConfig_t iata25; /* IATA 2 of 5 */
  SymbologyRangeConfig_t int25; /* Interleaved 2 of 5 */
  SymbologyFlagsConfig_t isbt; /* ISBT 128 */
  SymbologyRangeConfig_t msi; /* MSI */
  SymbologyFlagsConfig_t upcA; /* UPC-A */
  SymbologyFlagsConfig_t upcE; /* UPC-E0 and UPC-E1 */
  SymbologyFlagsConfig_t ausPost; /* Australian Post */
  SymbologyFlagsConfig_t britishPost; /* British Post */
  SymbologyFlagsConfig_t canadaPost; /* Canadian Post */
  SymbologyFlagsConfig_t dutchPost; /* Dutch Post (KIX) */
  SymbologyFlagsConfig_t japanPost; /* Japanese Post */
  SymbologyFlagsConfig_t planet; /* Planet */
  SymbologyFlagsConfig_t postnet; /* Postnet */
  SymbologyRangeConfig_t aztec; /* Aztec Code */
  SymbologyFlagsConfig_t mesa; /* Mesa */
  SymbologyRangeConfig_t codablock; /* Codablock */
  SymbologyRangeConfig_t maxiCode; /* MaxiCode */
  SymbologyRangeConfig_t microPdf; /* MicroPDF417 */
  SymbologyRangeConfig_t pdf417; /* PDF417 */
  SymbologyRangeConfig_t qr; /* QR Code */
  SymbologyRangeConfig_t rss; /* GS1 DataBar (RSS) */
  SymbologyFlagsConfig_t tlCode39; /* TCIF linked Code 39 */
  OcrConfig_t ocr; /* OCR */
  SymbologyRangeConfig_t matrix25; /* Matrix 2 of 5 */
  SymbologyRangeConfig_t koreaPost; /* Korean Post */
  SymbologyFlagsConfig_t trioptic; /* Trioptic Code 39 */
  SymbologyFlagsConfig_t code32; /* Code 32 (Italian Pharmacode) */
  SymbologyRangeConfig_t straight25; /* Straight 2 of 5 */
  SymbologyRangeConfig_t plessey; /* Plessey */
  SymbologyRangeConfig_t chinaPost; /* China Post */
  SymbologyRangeConfig_t telepen; /* Telepen */
  SymbologyRangeConfig_t code16k; /* Code 16K */
  SymbologyRangeConfig_t posiCode; /* PosiCode */
  SymbologyFlagsConfig_t coupon; /* coupon codes */
  SymbologyFlagsConfig_t upuId; /* UPU ID Tag */
  SymbologyFlagsConfig_t fourCb; /* 4-State Customer Barcode */
} AllSymbologyConfig_t;

/* Item 6 (24 bytes, no mask), also the line settings of qmxConnect and
 * qmxNamedConnect. */
typedef struct ConnectConfig_t {
  uint32_t dwSize;      /* 24 */
  uint32_t dwBaudRate;  /* bit/s; as item 6 one of the 13 rates of the baud table */
  uint32_t dwDataBits;  /* 7 or 8 */
  uint32_t dwParity;    /* 'N', 'O', 'E', 'M', 'S'; anything else counts as none */
  uint32_t dwStopBits;  /* 2 for two stop bits, anything else one */
  int32_t bAutoBaud;    /* connect only: search the baud table when there is no answer */
} ConnectConfig_t;

/* Item 7 (64 bytes, full mask 0x3FFF). */
typedef struct ImageAcquisitionConfig_t {
  uint32_t dwStructSize; /* sizeof the record */
  uint32_t dwMask; /* the fields to read or write, one bit each */
  int32_t dwWhiteValue;        /* "SNPWHT" 0x0001 */
  int32_t dwWhiteWindow;       /* "SNPDEL" 0x0002 */
  int32_t dwMaxNumExposures;   /* "SNPTRY" 0x0004 */
  int32_t illuminatCycle;      /* "SNPLED" 0x0008 */
  int32_t aimerCycle;          /* "SNPAIM" 0x0010 */
  int32_t dwFixedGain;         /* "SNPGAN" 0x0020 */
  int32_t dwFixedExposure;     /* "SNPEXP" 0x0040 */
  int32_t frameRate;           /* "SNPFRM" 0x0080 */
  int32_t captureMode;         /* "SNPSTY" 0x0100 */
  int32_t forceVga;            /* "IMGVGA" 0x0800: images limited to 640x480 */
  int32_t sdkSetting1;         /* 0x0200, held by the SDK only */
  int32_t sdkSetting2;         /* 0x0400, held by the SDK only */
  int32_t dwTargetPercentile;  /* "SNPPCT" 0x1000 */
  int32_t bBeepOnCapture;      /* "SNPBEP" 0x2000 */
} ImageAcquisitionConfig_t;

/* Item 8 (84 bytes, full mask 0xFF3F; a size of 80 to 83 is accepted and has
 * no adaptiveTextFilter). */
typedef struct ImageTransferConfig_t {
  uint32_t dwStructSize; /* sizeof the record */
  uint32_t dwMask; /* the fields to read or write, one bit each */
  int32_t bitsPerPixel;        /* "IMGBPP" 0x0001, read only */
  int32_t subsample;           /* "IMGSUB" 0x0002 */
  int32_t windowLeft;          /* "IMGWNL" 0x0004 (all four) */
  int32_t windowTop;           /* "IMGWNT" */
  int32_t windowRight;         /* "IMGWNR" */
  int32_t windowBottom;        /* "IMGWNB" */
  int32_t histogramStretch;    /* "IMGHIS" 0x0010 */
  int32_t compressionMode;     /* "IMGFMT" 0x0008 */
  int32_t jpegQuality;         /* "IMGJQF" 0x0020 */
  int32_t edgeEnhancement;     /* "IMGEDG" 0x0100 */
  int32_t gammaCorrection;     /* "IMGGAM" 0x0200 */
  int32_t ultraTextFilter;     /* "IMGUSH" 0x0400 */
  int32_t infinityFilter;      /* "IMGINF" 0x0800 */
  int32_t flipImage;           /* "IMGROT" 0x1000, 0 or 1 */
  int32_t speckleFilter;       /* "IMGFSP" 0x2000, 0 or 1 */
  int32_t reserved1;          /* 0 */
  int32_t reserved2;          /* 0 */
  int32_t unsharpenFilter;     /* "IMGSNZ" 0x4000 */
  int32_t adaptiveTextFilter;  /* "IMGAUT" 0x8000 */
} ImageTransferConfig_t;

/* One entry of the decode sequence (44 bytes). */
typedef struct SequenceEntry_t {
  Symbology_t symbology;  /* 47 marks an empty entry */
  int32_t length;         /* 0 to 9999 */
  char matchString[36];   /* at most 31 characters are used */
} SequenceEntry_t;

#define SEQUENCE_ENTRY_COUNT 12

/* Item 9 (544 bytes, full mask 0x3). */
typedef struct SequenceConfig_t {
  uint32_t dwStructSize; /* sizeof the record */
  uint32_t dwMask; /* the fields to read or write, one bit each */
  int32_t sequenceEnable;  /* "SEQ_EN" 0x1 */
  int32_t entryCount;      /* 0x2 with entries ("SEQBLK"): used entries, 0 to 12 */
  SequenceEntry_t entries[SEQUENCE_ENTRY_COUNT]; /* 0x2: the first entryCount are used */
} SequenceConfig_t;

/* Item 10 (3328 bytes): every item but the line settings, each with its own
 * header. */
typedef struct AllConfig_t {
  uint32_t dwStructSize; /* sizeof the record */
  BeeperConfig_t beeper; /* item 0 */
  TriggerConfig_t trigger; /* item 1 */
  DecoderConfig_t decoder; /* item 2 */
  PowerConfig_t power; /* item 3 */
  VersionInfo_t version; /* item 4, read only */
  AllSymbologyConfig_t symbology; /* item 5 */
  ImageAcquisitionConfig_t imageAcquisition; /* item 7 */
  ImageTransferConfig_t imageTransfer; /* item 8 */
  SequenceConfig_t sequence; /* item 9 */
} AllConfig_t;

/* What the engine can do (24 bytes), from qmxReadImagerCapabilities. */
typedef struct ImagerCapabilities_t {
  uint32_t dwStructSize;    /* 24 */
  int32_t imageColumns;     /* "IMGMXX" */
  int32_t imageRows;        /* "IMGMXY" */
  int32_t bitsPerPixel;     /* "IMGBPP" */
  int32_t symbolDimension;  /* 2 Data Matrix, 1 PDF417, 0 linear only */
  int32_t engineCode;       /* 50 legacy, 110, 260 or 130; plus 1 when not serial */
} ImagerCapabilities_t;

/* The engine information (140 bytes), from qmxReadEngineInfo. */
typedef struct EngineInfo_t {
  uint32_t dwStructSize;  /* 140 */
  char engineId[4]; /* engine identifier (field 0 of "ENGFSL") */
  char serialNumber[16]; /* the engine's serial number (1) */
  char customSerialNumber[16]; /* the serial number given by the customer (2) */
  int32_t aimerX; /* aimer centre, column (3) */
  int32_t aimerY; /* aimer centre, row (4) */
  int32_t laserPower; /* laser power (5) */
  char firmwareChecksum[8]; /* firmware checksum (9) */
  char firmwareRevision[32]; /* firmware revision (10) */
  int32_t ledControlMode; /* LED control mode (11) */
  int32_t ledColor;  /* 1 red, anything else green */
  int32_t pwmClockFreq; /* PWM clock frequency (13) */
  int32_t redLedMa; /* red LED current in mA (14) */
  int32_t redLedMaxMa; /* red LED maximum current in mA (6) */
  int32_t greenLedMa; /* green LED current in mA (15) */
  int32_t greenLedMaxMa; /* green LED maximum current in mA (7) */
  int32_t aimerMa; /* aimer current in mA (16) */
  int32_t aimerMaxMa; /* aimer maximum current in mA (8) */
  int32_t pixelClock; /* pixel clock (17) */
  char registerChecksum[8]; /* register checksum (18) */
} EngineInfo_t;

/* The binary layout is fixed. */
QMX_CFG_ASSERT(sizeof(ConfigItem_t) == 4, "ConfigItem_t is 32-bit");
QMX_CFG_ASSERT(sizeof(Symbology_t) == 4, "Symbology_t is 32-bit");
QMX_CFG_ASSERT(sizeof(BeeperConfig_t) == 36, "BeeperConfig_t");
QMX_CFG_ASSERT(offsetof(BeeperConfig_t, errorFrequency) == 32, "BeeperConfig_t order");
QMX_CFG_ASSERT(sizeof(TriggerConfig_t) == 16, "TriggerConfig_t");
QMX_CFG_ASSERT(sizeof(DecoderConfig_t) == 64, "DecoderConfig_t");
QMX_CFG_ASSERT(offsetof(DecoderConfig_t, illumination) == 48, "DecoderConfig_t order");
QMX_CFG_ASSERT(sizeof(PowerConfig_t) == 60, "PowerConfig_t");
QMX_CFG_ASSERT(offsetof(PowerConfig_t, autoAimerTimeout) == 40, "PowerConfig_t order");
QMX_CFG_ASSERT(sizeof(VersionInfo_t) == 856, "VersionInfo_t");
QMX_CFG_ASSERT(offsetof(VersionInfo_t, deviceName) == 520, "VersionInfo_t order");
QMX_CFG_ASSERT(offsetof(VersionInfo_t, decoderRevision) == 600, "VersionInfo_t order");
QMX_CFG_ASSERT(sizeof(SymbologyFlagsConfig_t) == 12, "SymbologyFlagsConfig_t");
QMX_CFG_ASSERT(sizeof(SymbologyRangeConfig_t) == 20, "SymbologyRangeConfig_t");
QMX_CFG_ASSERT(sizeof(OcrConfig_t) == 848, "OcrConfig_t");
QMX_CFG_ASSERT(offsetof(OcrConfig_t, groupH) == 528, "OcrConfig_t order");
QMX_CFG_ASSERT(sizeof(AllSymbologyConfig_t) == 1600, "AllSymbologyConfig_t");
QMX_CFG_ASSERT(offsetof(AllSymbologyConfig_t, ocr) == 532, "AllSymbologyConfig_t order");
QMX_CFG_ASSERT(offsetof(AllSymbologyConfig_t, fourCb) == 1588, "AllSymbologyConfig_t order");
QMX_CFG_ASSERT(sizeof(ConnectConfig_t) == 24, "ConnectConfig_t");
QMX_CFG_ASSERT(sizeof(ImageAcquisitionConfig_t) == 64, "ImageAcquisitionConfig_t");
QMX_CFG_ASSERT(offsetof(ImageAcquisitionConfig_t, forceVga) == 44, "ImageAcquisitionConfig_t order");
QMX_CFG_ASSERT(sizeof(ImageTransferConfig_t) == 84, "ImageTransferConfig_t");
QMX_CFG_ASSERT(offsetof(ImageTransferConfig_t, compressionMode) == 36, "ImageTransferConfig_t order");
QMX_CFG_ASSERT(offsetof(ImageTransferConfig_t, adaptiveTextFilter) == 80, "ImageTransferConfig_t order");
QMX_CFG_ASSERT(sizeof(SequenceEntry_t) == 44, "SequenceEntry_t");
QMX_CFG_ASSERT(sizeof(SequenceConfig_t) == 544, "SequenceConfig_t");
QMX_CFG_ASSERT(sizeof(AllConfig_t) == 3328, "AllConfig_t");
QMX_CFG_ASSERT(offsetof(AllConfig_t, version) == 180, "AllConfig_t order");
QMX_CFG_ASSERT(offsetof(AllConfig_t, symbology) == 1036, "AllConfig_t order");
QMX_CFG_ASSERT(offsetof(AllConfig_t, sequence) == 2784, "AllConfig_t order");
QMX_CFG_ASSERT(sizeof(ImagerCapabilities_t) == 24, "ImagerCapabilities_t");
QMX_CFG_ASSERT(sizeof(EngineInfo_t) == 140, "EngineInfo_t");
QMX_CFG_ASSERT(offsetof(EngineInfo_t, aimerX) == 40, "EngineInfo_t order");
QMX_CFG_ASSERT(offsetof(EngineInfo_t, registerChecksum) == 132, "EngineInfo_t order");

#undef QMX_CFG_ENUM
#undef QMX_CFG_ASSERT

#endif /* QMX_IMGR_SDK_CONFIG_H */
