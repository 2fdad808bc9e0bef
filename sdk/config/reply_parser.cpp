// The configuration reply parser: tokenising, the tag tables and the value
// readers. The tables below are the whole of what the parser knows about a
// tag: where its value goes, which mask bit says so and what the log shows.
#include "config/reply_parser.h"

#include <cstring>
#include <iterator>

#include "config/config_model.h"
#include "frame/sdk_state.h"
#include "support/debug_print.h"

namespace qmx {
namespace {

CDebugPrint& Log() { return SdkLog(); }

// ---------------------------------------------------------------------------
// Number tags: the value (through an optional mapping) goes to up to three
// places, each with its own mask bit.

struct Target {
  // Null marks an unused slot. Rows name only the targets they need; the rest are zero-initialised
  // and HandleNumberTag skips them.
  int32_t* field;
  uint32_t* mask;  // null: no mask bit
  uint32_t bit;
};

// Must agree with the row's log format: LedName passes a string and needs %s, Value passes an
// integer and needs %d. Rows that don't name it get Value, the zero enumerator.
enum class Shown { Value, LedName };

struct NumberTag {
  // Six characters and the terminator. Only the six are compared, and the value begins right after
  // them.
  char tag[7];
  const char* log;
  Target to[3];
  int32_t (*map)(int32_t);
  Shown shown;
};

// Any value other than 9 and 5 becomes 2, including the -1 that ReadNumber gives for a missing
// number.
int32_t CompressionFromDevice(int32_t v) { return v == 9 ? 1 : v == 5 ? 0 : 2; }
// Only 2 counts as flipped. Other rotations, and a missing value, are stored as 0.
int32_t FlipFromDevice(int32_t v) { return v == 2 ? 1 : 0; }
// Reduces a filter strength to on or off. A missing value arrives as -1 and so counts as off.
int32_t OnWhenPositive(int32_t v) { return v > 0 ? 1 : 0; }

// IN ties a field to the dwMask of the same cache record, so a row cannot mark the wrong record.
// AT stores without a mask bit, and SESSION does for the trigger session what IN does for the
// cache.
#define IN(item, field, bit) Target{&g_configCache.item.field, &g_configCache.item.dwMask, bit}
#define AT(rec, field) Target{&rec.field, nullptr, 0}
#define SESSION(field, bit) Target{&g_triggerSession.field, &g_triggerSession.dwMask, bit}

// One tag can feed several records: SCNAIM with value 2 stores 2 in decoder.aimersDuringDecode and
// in power.aimerMode, and sets mask bit 0x004 in the one and 0x0020 in the other. The four centre
// window edges share bit 0x040, so that bit alone does not tell which edge arrived.
const NumberTag kNumberTags[] = {
    // Beeper, trigger, power, decoder.
    {"BEPBIP", "Short Beep: %d", {IN(beeper, shortBeep, 0x02)}},
    {"BEPRPT", "Beep On Decode: %d", {IN(beeper, beepOnDecode, 0x01)}},
    {"BEPERR", "Beeps On Error: %d", {IN(beeper, beepsOnError, 0x20)}},
    {"BEPFQ1", "Good Read Beep Frequency: %d", {IN(beeper, goodReadFrequency, 0x10)}},
    {"BEPFQ2", "Error Beep Frequency: %d", {IN(beeper, errorFrequency, 0x40)}},
    {"BEPLVL", "Beeper Volume: %d", {IN(beeper, beeperVolume, 0x08)}},
    {"MNUBEP", "Beep On Menu Cmd: %d", {IN(beeper, beepOnMenuCommand, 0x04)}},
    {"TRGMOD", "Trigger Mode: %d",
     {IN(trigger, triggerMode, 0x1), IN(power, triggerMode, 0x1), SESSION(triggerMode, 0x1)}},
    {"TRGSTO", "Trigger Timeout: %d",
     {IN(trigger, triggerTimeout, 0x2), IN(power, triggerTimeout, 0x2), SESSION(triggerTimeout, 0x2)}},
    {"TRGLPT", "Trigger Low Power Timeout: %d", {IN(power, triggerLowPowerTimeout, 0x0004)}},
    {"PWRLDC", "LED Intensity Percent: %d%%", {IN(power, ledIntensity, 0x0008)}},
    {"PWRSPD", "SYS Speed: %d Mhz", {IN(power, systemSpeed, 0x0010)}},
    {"SCNAIM", "Aimers During Decode: %d", {IN(decoder, aimersDuringDecode, 0x004), IN(power, aimerMode, 0x0020)}},
    {"SCNADR", "Aimer Duration: %d", {IN(power, aimerDuration, 0x0040)}},
    {"SCNDLY", "Aimer Delay: %d", {IN(power, aimerDelay, 0x0080)}},
    {"SCNAAM", "Auto Aimer Timeout: %d", {IN(power, autoAimerTimeout, 0x1000)}},
    {"SDRTIM", "Trigger Low Power Timeout: %d", {IN(power, scanDriverTimeout, 0x0100)}},
    {"232LPT", "RS-232 Idle Timeout: %d", {AT(g_configCache.power, rs232LowPowerTimeout)}},
    {"MSG_MX", "Max Message Size: %d", {IN(decoder, maxMessageSize, 0x001)}},
    {"SHOTGN", "Decode Multiple: %d", {IN(decoder, decodeMultiple, 0x002)}},
    {"PRTWGT", "Print Weight: %d", {IN(decoder, printWeight, 0x008)}},
    {"DECMOD", "Decode Method: %d", {IN(decoder, decodeMethod, 0x010)}},
    {"DECWIN", "Center Decode: %d", {IN(decoder, centerDecode, 0x020)}},
    {"DECLFT", "Center Window LFT: %d", {IN(decoder, centerWindowLeft, 0x040)}},
    {"DECTOP", "Center Window TOP: %d", {IN(decoder, centerWindowTop, 0x040)}},
    {"DECRGT", "Center Window RGT: %d", {IN(decoder, centerWindowRight, 0x040)}},
    {"DECBOT", "Center Window BOT: %d", {IN(decoder, centerWindowBottom, 0x040)}},
    {"ENGILL", "Illumination LED: %s", {IN(decoder, illumination, 0x080)}, nullptr, Shown::LedName},
    {"DLYADD", "UPC Addenda Delay: %d", {IN(decoder, upcAddendaDelay, 0x100)}},
    {"DLYCOM", "Composite Code Delay: %d", {IN(decoder, compositeDelay, 0x200)}},
    {"DLYCCT", "Concatenate Code Delay: %d", {IN(decoder, concatenateDelay, 0x400)}},

    // Image acquisition: g_imgAcqu and item 7.
    {"SNPWHT", "g_imgAcqu.dwWhiteValue: %d", {AT(g_imgAcqu, dwWhiteValue)}},
    {"SNPDEL", "g_imgAcqu.dwWhiteWindow: %d", {AT(g_imgAcqu, dwWhiteWindow), IN(imageAcquisition, dwWhiteWindow, 0x0002)}},
    {"SNPTRY", "g_imgAcqu.dwMaxNumExposures: %d", {AT(g_imgAcqu, dwMaxNumExposures)}},
    {"SNPLED", "g_imgAcqu.illuminatCycle: %d", {AT(g_imgAcqu, illuminatCycle), IN(imageAcquisition, illuminatCycle, 0x0008)}},
    {"SNPAIM", "g_imgAcqu.aimerCycle: %d", {AT(g_imgAcqu, aimerCycle), IN(imageAcquisition, aimerCycle, 0x0010)}},
    {"SNPGAN", "g_imgAcqu.dwFixedGain: %d", {AT(g_imgAcqu, dwFixedGain), IN(imageAcquisition, dwFixedGain, 0x0020)}},
    {"SNPEXP", "g_imgAcqu.dwFixedExposure: %d", {AT(g_imgAcqu, dwFixedExposure), IN(imageAcquisition, dwFixedExposure, 0x0040)}},
    {"SNPFRM", "g_imgAcqu.frameRate: %d", {AT(g_imgAcqu, frameRate), IN(imageAcquisition, frameRate, 0x0080)}},
    {"SNPSTY", "g_imgAcqu.captureMode: %d", {AT(g_imgAcqu, captureMode), IN(imageAcquisition, captureMode, 0x0100)}},
    {"SNPPCT", "g_imgAcqu.dwTargetPercentile: %d", {AT(g_imgAcqu, dwTargetPercentile), IN(imageAcquisition, dwTargetPercentile, 0x1000)}},
    {"SNPBEP", "g_imgAcqu.bBeepOnCapture: %d", {AT(g_imgAcqu, bBeepOnCapture), IN(imageAcquisition, bBeepOnCapture, 0x2000)}},
    {"IMGVGA", "Force VGA 640x480 Max Image: %d", {AT(g_imgAcqu, forceVga), IN(imageAcquisition, forceVga, 0x0800)}},

    // Image transfer (g_imageTransfer and item 8) and capabilities.
    {"IMGMXX", "Imager Caps: Image Cols: %d", {AT(g_capabilities, imageColumns)}},
    {"IMGMXY", "Imager Caps: Image Rows: %d", {AT(g_capabilities, imageRows)}},
    {"IMGBPP", "Imager Caps: Bits Per Pixel: %d",
     {AT(g_capabilities, bitsPerPixel), AT(g_imageTransfer, bitsPerPixel), AT(g_configCache.imageTransfer, bitsPerPixel)}},
    {"IMGSUB", "Subsample Val: %d", {AT(g_imageTransfer, subsample), IN(imageTransfer, subsample, 0x0002)}},
    {"IMGWNL", "Image Window Left: %d", {AT(g_imageTransfer, windowLeft), IN(imageTransfer, windowLeft, 0x0004)}},
    {"IMGWNT", "Image Window Top: %d", {AT(g_imageTransfer, windowTop), IN(imageTransfer, windowTop, 0x0004)}},
    {"IMGWNR", "Image Window Right: %d", {AT(g_imageTransfer, windowRight), IN(imageTransfer, windowRight, 0x0004)}},
    {"IMGWNB", "Image Window Bottom: %d", {AT(g_imageTransfer, windowBottom), IN(imageTransfer, windowBottom, 0x0004)}},
    {"IMGHIS", "Histogram Stretch: %d", {AT(g_imageTransfer, histogramStretch), IN(imageTransfer, histogramStretch, 0x0010)}},
    {"IMGFMT", "Compression Mode: %d",
     {AT(g_imageTransfer, compressionMode), IN(imageTransfer, compressionMode, 0x0008)}, CompressionFromDevice},
    {"IMGJQF", "JPEG Qual Factor: %d", {AT(g_imageTransfer, jpegQuality), IN(imageTransfer, jpegQuality, 0x0020)}},
    {"IMGEDG", "Image Edge Enhancement: %d", {AT(g_imageTransfer, edgeEnhancement), IN(imageTransfer, edgeEnhancement, 0x0100)}},
    {"IMGGAM", "Image GAMA Correction: %d", {AT(g_imageTransfer, gammaCorrection), IN(imageTransfer, gammaCorrection, 0x0200)}},
    {"IMGUSH", "Ultra Text Filter: %d", {AT(g_imageTransfer, ultraTextFilter), IN(imageTransfer, ultraTextFilter, 0x0400)}},
    {"IMGINF", "Image Infinity Filter: %d", {AT(g_imageTransfer, infinityFilter), IN(imageTransfer, infinityFilter, 0x0800)}},
    {"IMGROT", "Flip Image: %d", {AT(g_imageTransfer, flipImage), IN(imageTransfer, flipImage, 0x1000)}, FlipFromDevice},
    {"IMGFSP", "Noise (Speckle) Filter: %d",
     {AT(g_imageTransfer, speckleFilter), IN(imageTransfer, speckleFilter, 0x2000)}, OnWhenPositive},
    {"IMGSNZ", "Unsharpen Brighten Filter: %d", {AT(g_imageTransfer, unsharpenFilter), IN(imageTransfer, unsharpenFilter, 0x4000)}},
    {"IMGAUT", "Adaptive Text Filter: %d", {AT(g_imageTransfer, adaptiveTextFilter), IN(imageTransfer, adaptiveTextFilter, 0x8000)}},

    // Sequence and OCR numbers.
    {"SEQ_EN", "SequenceMode Enable: %d", {IN(sequence, sequenceEnable, 0x1)}},
    {"OCRENA", "OCR Mode: %d", {IN(symbology.ocr, mode, 0x08)}},
    {"OCRDIR", "OCR Direction: %d", {IN(symbology.ocr, direction, 0x10)}},
};

#undef IN
#undef AT
#undef SESSION

// ---------------------------------------------------------------------------
// Symbology tags: the enable flag, the length limits and the option bits of
// one record of item 5.

enum class Part { Flags, Min, Max };

// How a tag's value turns into option bits.
enum class Rule {
  Bit,        // 1 or more sets the bits, less clears them
  CheckChar,  // clear both; 1 or more sets the first, 2 or more the second too
  AusInt,     // clear both; 1 sets the first, 2 the second
  PosLim,     // 1 sets the first, 2 or more the second, less clears both
};

// What the log line prints.
enum class Printed {
  TagBits,  // flags masked to the tag's bits
  Bit0,     // flags masked to bit 0
  Value,    // the tag's value
};

// The part decides which members count. Flags rows apply bits through rule and log through
// printed; Min and Max rows store the plain number in the symbology's range record and ignore the
// other three.
struct SymbologyTag {
  char tag[7];
  Symbology_t sym;
  Part part;
  uint32_t bits;  // Flags only
  // Null is allowed on Flags rows only: the length branch passes the format to DebugPrintf without
  // testing it.
  const char* log;  // null: no log line
  Rule rule = Rule::Bit;
  Printed printed = Printed::TagBits;
};

constexpr uint32_t B(int n) { return 1u << n; }
// Value 0x6. ApplyRule treats bit 1 as the first and bit 2 as the second of the pair.
constexpr uint32_t kCheckBits = B(1) | B(2);

// Each Flags row changes its own bits and keeps the others, so rows for one symbology can arrive
// in any order. TagBits logs the bits in place: C39SSX switched on prints 8, not 1. MSICHK has two
// bits under Rule::Bit, so they are set and cleared together.
const SymbologyTag kSymbologyTags[] = {
    // Enable flags: stem + "ENA", and the few that differ.
    {"128ENA", SYM_CODE128, Part::Flags, B(0), "Code128 Enable: %x"},
    {"16KENA", SYM_CODE16K, Part::Flags, B(0), "Code16K Enable: %x"},
    {"4CBENA", SYM_4CB, Part::Flags, B(0), "4CB Code Enable: %x"},
    {"A25ENA", SYM_IATA25, Part::Flags, B(0), "IATA25 Enable: %x"},
    {"AUSENA", SYM_AUSPOST, Part::Flags, B(0), "Austalian Postal Enable: %x"},
    {"AZTENA", SYM_AZTEC, Part::Flags, B(0), "Aztec Enable: %x"},
    {"BPOENA", SYM_BPO, Part::Flags, B(0), "British Postal Enable: %d"},
    {"C11ENA", SYM_CODE11, Part::Flags, B(0), "Code11 Enable: %x"},
    {"C39ENA", SYM_CODE39, Part::Flags, B(0), "Code39 Enable: %x"},
    {"C39B32", SYM_CODE32, Part::Flags, B(0), "Code32 Enable: %x"},
    {"C49ENA", SYM_CODE49, Part::Flags, B(0), "Code49 Enable: %x"},
    {"C93ENA", SYM_CODE93, Part::Flags, B(0), "Code93 Enable: %x"},
    {"CANENA", SYM_CANPOST, Part::Flags, B(0), "CanadaPost Enable: %x"},
    {"CBFENA", SYM_CODABLOCK, Part::Flags, B(0), "Codablock Enable: %x"},
    {"CBRENA", SYM_CODABAR, Part::Flags, B(0), "Codabar Enable: %x"},
    {"COMENA", SYM_COMPOSITE, Part::Flags, B(0), "Composite Enable: %x"},
    {"CPCENA", SYM_CHINAPOST, Part::Flags, B(0), "China Post Enable: %x"},
    {"CPNENA", SYM_COUPON, Part::Flags, B(0), "Coupon Code Enable: %x"},
    {"E13ENA", SYM_EAN13, Part::Flags, B(0), "EAN-13 Enable: %x"},
    {"EA8ENA", SYM_EAN8, Part::Flags, B(0), "EAN-8 Enable: %x"},
    {"I25ENA", SYM_INT25, Part::Flags, B(0), "Interleave 2 of 5 Enable: %x"},
    {"IDMENA", SYM_DATAMATRIX, Part::Flags, B(0), "Datamatrix Enable: %x"},
    {"ISBENA", SYM_ISBT, Part::Flags, B(0), "ISBT Code128 Enable: %x"},
    {"JAPENA", SYM_JAPOST, Part::Flags, B(0), "JapanPost Enable: %x"},
    {"KIXENA", SYM_DUTCHPOST, Part::Flags, B(0), "DutchPost Enable: %x"},
    {"KPCENA", SYM_KOREAPOST, Part::Flags, B(0), "KoreaPost Enable: %x"},
    {"MAXENA", SYM_MAXICODE, Part::Flags, B(0), "Maxicode Enable: %x"},
    {"MPDENA", SYM_MICROPDF, Part::Flags, B(0), "MicroPDF Enable: %x"},
    {"MSIENA", SYM_MSI, Part::Flags, B(0), "MSI Enable: %x"},
    {"NETENA", SYM_POSTNET, Part::Flags, B(0), "US Postnet Enable: %x"},
    {"PDFENA", SYM_PDF417, Part::Flags, B(0), "PDF417 Enable: %x"},
    {"PLNENA", SYM_PLANET, Part::Flags, B(0), "US Planet Enable: %x"},
    {"PLSENA", SYM_PLESSEY, Part::Flags, B(0), "Plessey Code Enable: %x"},
    {"POSENA", SYM_POSICODE, Part::Flags, B(0), "PosiCode Code Enable: %x"},
    {"QRCENA", SYM_QR, Part::Flags, B(0), "QR Enable: %x"},
    {"R25ENA", SYM_STRT25, Part::Flags, B(0), "Code2of5 Enable: %x"},
    {"RSEENA", SYM_RSS, Part::Flags, B(23), "RSE Enable: %x"},
    {"RSLENA", SYM_RSS, Part::Flags, B(24), "RSL Enable: %x"},
    {"RSSENA", SYM_RSS, Part::Flags, B(25), "RSS Enable: %x"},
    {"T39ENA", SYM_TLCODE39, Part::Flags, B(0), "TLCode39 Enable: %d"},
    {"TAGENA", SYM_UPUID, Part::Flags, B(0), "UPU Id Tag Enable: %x"},
    {"TELENA", SYM_TELEPEN, Part::Flags, B(0), "Telepen Enable: %x"},
    {"TRIENA", SYM_TRIOPTIC, Part::Flags, B(0), "Trioptic Code Enable: %d"},
    {"UPAENA", SYM_UPCA, Part::Flags, B(0), "UPC-A Enable: %x"},
    {"UPEEN0", SYM_UPCE0, Part::Flags, B(0), "UPC-E Enable: %x"},
    {"UPEEN1", SYM_UPCE1, Part::Flags, B(12), "UPC-E1 Enable: %x"},
    {"X25ENA", SYM_MATRIX25, Part::Flags, B(0), "Matrix 2 of 5 Enable: %x"},

    // Length limits.
    {"128MIN", SYM_CODE128, Part::Min, 0, "Code128 Min Len: %d"},
    {"128MAX", SYM_CODE128, Part::Max, 0, "Code128 Max Len: %d"},
    {"16KMIN", SYM_CODE16K, Part::Min, 0, "Code16K Min Len: %d"},
    {"16KMAX", SYM_CODE16K, Part::Max, 0, "Code16K Max Len: %d"},
    {"A25MIN", SYM_IATA25, Part::Min, 0, "IATA25 Min Len: %d"},
    {"A25MAX", SYM_IATA25, Part::Max, 0, "IATA25 Max Len: %d"},
    {"AZTMIN", SYM_AZTEC, Part::Min, 0, "Aztec Min Len: %d"},
    {"AZTMAX", SYM_AZTEC, Part::Max, 0, "Aztec Max Len: %d"},
    {"C11MIN", SYM_CODE11, Part::Min, 0, "Code11 Min Len: %d"},
    {"C11MAX", SYM_CODE11, Part::Max, 0, "Code11 Max Len: %d"},
    {"C39MIN", SYM_CODE39, Part::Min, 0, "Code39 Min Len: %d"},
    {"C39MAX", SYM_CODE39, Part::Max, 0, "Code39 Max Len: %d"},
    {"C49MIN", SYM_CODE49, Part::Min, 0, "Code49 Min Len: %d"},
    {"C49MAX", SYM_CODE49, Part::Max, 0, "Code49 Max Len: %d"},
    {"C93MIN", SYM_CODE93, Part::Min, 0, "Code93 Min Len: %d"},
    {"C93MAX", SYM_CODE93, Part::Max, 0, "Code93 Max Len: %d"},
    {"CBFMIN", SYM_CODABLOCK, Part::Min, 0, "Codablock Min Len: %d"},
    {"CBFMAX", SYM_CODABLOCK, Part::Max, 0, "Codablock Max Len: %d"},
    {"CBRMIN", SYM_CODABAR, Part::Min, 0, "Codabar Min Len: %d"},
    {"CBRMAX", SYM_CODABAR, Part::Max, 0, "Codabar Max Len: %d"},
    {"COMMIN", SYM_COMPOSITE, Part::Min, 0, "Composite Min Len: %d"},
    {"COMMAX", SYM_COMPOSITE, Part::Max, 0, "Composite Max Len: %d"},
    {"CPCMIN", SYM_CHINAPOST, Part::Min, 0, "China Post Min Len: %d"},
    {"CPCMAX", SYM_CHINAPOST, Part::Max, 0, "China Post Max Len: %d"},
    {"I25MIN", SYM_INT25, Part::Min, 0, "Interleave 2 of 5 Min Len: %d"},
    {"I25MAX", SYM_INT25, Part::Max, 0, "Interleave 2 of 5 Max Len: %d"},
    {"IDMMIN", SYM_DATAMATRIX, Part::Min, 0, "Datamatrix Min Len: %d"},
    {"IDMMAX", SYM_DATAMATRIX, Part::Max, 0, "Datamatrix Max Len: %d"},
    {"KPCMIN", SYM_KOREAPOST, Part::Min, 0, "KoreaPost Min Len: %d"},
    {"KPCMAX", SYM_KOREAPOST, Part::Max, 0, "KoreaPost Max Len: %d"},
    {"MAXMIN", SYM_MAXICODE, Part::Min, 0, "Maxicode Min Len: %d"},
    {"MAXMAX", SYM_MAXICODE, Part::Max, 0, "Maxicode Max Len: %d"},
    {"MPDMIN", SYM_MICROPDF, Part::Min, 0, "MicroPDF Min Len: %d"},
    {"MPDMAX", SYM_MICROPDF, Part::Max, 0, "MicroPDF Max Len: %d"},
    {"MSIMIN", SYM_MSI, Part::Min, 0, "MSI Min Len: %d"},
    {"MSIMAX", SYM_MSI, Part::Max, 0, "MSI Max Len: %d"},
    {"PDFMIN", SYM_PDF417, Part::Min, 0, "PDF417 Min Len: %d"},
    {"PDFMAX", SYM_PDF417, Part::Max, 0, "PDF417 Max Len: %d"},
    {"PLSMIN", SYM_PLESSEY, Part::Min, 0, "Plessey Code Min Len: %d"},
    {"PLSMAX", SYM_PLESSEY, Part::Max, 0, "Plessey Code Max Len: %d"},
    {"POSMIN", SYM_POSICODE, Part::Min, 0, "PosiCode Min Len: %d"},
    {"POSMAX", SYM_POSICODE, Part::Max, 0, "PosiCode Max Len: %d"},
    {"QRCMIN", SYM_QR, Part::Min, 0, "QR Min Len: %d"},
    {"QRCMAX", SYM_QR, Part::Max, 0, "QR Max Len: %d"},
    {"R25MIN", SYM_STRT25, Part::Min, 0, "Code2of5 Min Len: %d"},
    {"R25MAX", SYM_STRT25, Part::Max, 0, "Code2of5 Max Len: %d"},
    {"RSEMIN", SYM_RSS, Part::Min, 0, "RSE Min Len: %d"},
    {"RSEMAX", SYM_RSS, Part::Max, 0, "RSE Max Len: %d"},
    {"TELMIN", SYM_TELEPEN, Part::Min, 0, "Telepen Min Len: %d"},
    {"TELMAX", SYM_TELEPEN, Part::Max, 0, "Telepen Max Len: %d"},
    {"X25MIN", SYM_MATRIX25, Part::Min, 0, "Matrix 2 of 5 Min Len: %d"},
    {"X25MAX", SYM_MATRIX25, Part::Max, 0, "Matrix 2 of 5 Max Len: %d"},

    // Option bits.
    {"AZTRUN", SYM_AZTEC, Part::Flags, B(14), "Aztec Enable: %x", Rule::Bit, Printed::Bit0},
    {"CBRSSX", SYM_CODABAR, Part::Flags, B(3), "Codabar Transmit Start/Stop: %x"},
    {"CBRCK2", SYM_CODABAR, Part::Flags, kCheckBits, "Codabar CK2: %x", Rule::CheckChar},
    {"CBRCCT", SYM_CODABAR, Part::Flags, B(29), "Codabar Concatenate: %x"},
    {"C11CK2", SYM_CODE11, Part::Flags, B(1), "Code11 CK2: %x"},
    {"C39APP", SYM_CODE39, Part::Flags, B(4), "Code39 Append Mode Enable: %x"},
    {"C39SSX", SYM_CODE39, Part::Flags, B(3), "Code39 Transmit Start/Stop: %x"},
    {"C39ASC", SYM_CODE39, Part::Flags, B(5), "Code39 Full ASCII: %x"},
    {"C39CK2", SYM_CODE39, Part::Flags, kCheckBits, "Code39 CK2: %x", Rule::CheckChar},
    {"COMUPC", SYM_COMPOSITE, Part::Flags, B(13), "Composite UPC Enable: %x"},
    {"I25CK2", SYM_INT25, Part::Flags, kCheckBits, "Interleave 2 of 5 CK2: %x", Rule::CheckChar},
    {"MSICHK", SYM_MSI, Part::Flags, kCheckBits, "MSI CKX: %x"},
    {"NETCKX", SYM_POSTNET, Part::Flags, B(2), "US Postnet Check Transmit: %x"},
    {"PLNCKX", SYM_PLANET, Part::Flags, B(2), "US Planet Check Transmit: %x"},
    {"AUSBAR", SYM_AUSPOST, Part::Flags, B(16), "Austalian Postal Bar Width: %x"},
    {"AUSINT", SYM_AUSPOST, Part::Flags, B(17) | B(18), "Austalian Postal Customer Int: %d", Rule::AusInt,
     Printed::Value},
    {"TELOLD", SYM_TELEPEN, Part::Flags, B(26), "Telepen Old Style: %x", Rule::Bit, Printed::Value},
    {"POSLIM", SYM_POSICODE, Part::Flags, B(27) | B(28), "PosiCode Code Enable: %x", Rule::PosLim, Printed::Bit0},
    {"1MSENA", SYM_MESA, Part::Flags, B(18), nullptr},
    {"3MSENA", SYM_MESA, Part::Flags, B(19), "Aztec Mesa 3MS: %x"},
    {"9MSENA", SYM_MESA, Part::Flags, B(20), "Aztec Mesa 9MS: %x"},
    {"IMSENA", SYM_MESA, Part::Flags, B(17), "AztecMesa IMS Enable: %x"},
    {"EMSENA", SYM_MESA, Part::Flags, B(22), "AztecMesa EMS Enable: %x"},
    {"UMSENA", SYM_MESA, Part::Flags, B(21), "AztecMesa UMS Enable: %x"},
    {"EA8CKX", SYM_EAN8, Part::Flags, B(2), "EAN-8 Check Char Tranmit: %x"},
    {"EA8AD2", SYM_EAN8, Part::Flags, B(7), "EAN-8 2 Digit Addenda: %x"},
    {"EA8AD5", SYM_EAN8, Part::Flags, B(8), "EAN-8 5 Digit Addenda: %x"},
    {"EA8ARQ", SYM_EAN8, Part::Flags, B(9), "EAN-8 Addenda Required: %x"},
    {"EA8ADS", SYM_EAN8, Part::Flags, B(10), "EAN-8 Addenda Separator: %x"},
    {"E13CKX", SYM_EAN13, Part::Flags, B(2), "EAN-13 Check Char Tranmit: %x"},
    {"E13AD2", SYM_EAN13, Part::Flags, B(7), "EAN-13 2 Digit Addenda: %x"},
    {"E13AD5", SYM_EAN13, Part::Flags, B(8), "EAN-13 5 Digit Addenda: %x"},
    {"E13ARQ", SYM_EAN13, Part::Flags, B(9), "EAN-13 Addenda Required: %x"},
    {"E13ADS", SYM_EAN13, Part::Flags, B(10), "EAN-13 Addenda Separator: %x"},
    {"UPACKX", SYM_UPCA, Part::Flags, B(2), "UPC-A Check Char Tranmit: %x"},
    {"UPANSX", SYM_UPCA, Part::Flags, B(6), "UPC-A Number System Transmit: %x"},
    {"UPAAD2", SYM_UPCA, Part::Flags, B(7), "UPC-A 2 Digit Addenda: %x"},
    {"UPAAD5", SYM_UPCA, Part::Flags, B(8), "UPC-A 5 Digit Addenda: %x"},
    {"UPAARQ", SYM_UPCA, Part::Flags, B(9), "UPC-A Addenda Required: %x"},
    {"UPAADS", SYM_UPCA, Part::Flags, B(10), "UPC-A Addenda Separator: %x"},
    {"UPECKX", SYM_UPCE0, Part::Flags, B(2), "UPC-E Check Char Tranmit: %x"},
    {"UPENSX", SYM_UPCE0, Part::Flags, B(6), "UPC-E Number System Transmit: %x"},
    {"UPEAD2", SYM_UPCE0, Part::Flags, B(7), "UPC-E 2 Digit Addenda: %x"},
    {"UPEAD5", SYM_UPCE0, Part::Flags, B(8), "UPC-E 5 Digit Addenda: %x"},
    {"UPEARQ", SYM_UPCE0, Part::Flags, B(9), "UPC-E Addenda Required: %x"},
    {"UPEADS", SYM_UPCE0, Part::Flags, B(10), "UPC-E Addenda Separator: %x"},
    {"UPEEXP", SYM_UPCE0, Part::Flags, B(11), "UPC-E Expanded UPC-E: %x"},
};

// The two bits of a two-bit rule, low first.
uint32_t LowBit(uint32_t bits) { return bits & (~bits + 1); }

// Works out the new flags word without storing it. A missing number arrives as -1 and clears the
// row's bits under each of the rules.
uint32_t ApplyRule(uint32_t flags, uint32_t bits, Rule rule, int32_t v) {
  // Splits the row's bits into the lowest one and the rest: 0x6 gives 0x2 and 0x4, and bits 17 and
  // 18 give 0x20000 and 0x40000. A single-bit row has a zero second part.
  const uint32_t first = LowBit(bits);
  const uint32_t second = bits & ~first;
  switch (rule) {
    case Rule::Bit: return v >= 1 ? flags | bits : flags & ~bits;
    // Cumulative: with bits 0x6, value 1 gives 0x2 and value 2 gives 0x6.
    case Rule::CheckChar:
      flags &= ~bits;
      if (v >= 1) flags |= first;
      if (v >= 2) flags |= second;
      return flags;
    // The two bits exclude each other, and only the exact values count: 2 sets just the second
    // bit, while 3 leaves both clear.
    case Rule::AusInt:
      flags &= ~bits;
      if (v == 1) flags |= first;
      if (v == 2) flags |= second;
      return flags;
    // The bits exclude each other as in AusInt, but there is no upper bound: 2, 3 and higher
    // values all set the second bit.
    case Rule::PosLim:
      flags &= ~bits;
      if (v == 1) flags |= first;
      if (v >= 2) flags |= second;
      return flags;
  }
  return flags;
}

void HandleSymbologyTag(const SymbologyTag& t, const char* token, size_t length) {
  AllSymbologyConfig_t& all = g_configCache.symbology;
  // -1 when the tag carries no number. For a length limit that -1 is stored as it is, which is how
  // the capabilities read recognises a symbology that gave no maximum.
  const int32_t v = ReadNumber(token, length);
  uint32_t* mask = SymbologyMaskWord(all, t.sym);
  switch (t.part) {
    case Part::Min:
    case Part::Max: {
      SymbologyRangeConfig_t* r = SymbologyRangeRecord(all, t.sym);
      // A symbology without a range record has nowhere to keep a length. The tag is dropped
      // without touching a mask or the log.
      if (r == nullptr) return;
      if (t.part == Part::Min) {
        r->minLength = v;
        // The mask bits are the same in each range record: 0x2 for the minimum and 0x4 for the
        // maximum. The Flags branch uses 0x1.
        r->dwMask |= 0x2;
      } else {
        r->maxLength = v;
        r->dwMask |= 0x4;
      }
      Log().DebugPrintf(t.log, v);
      return;
    }
    case Part::Flags: {
      uint32_t* flags = SymbologyFlagsWord(all, t.sym);
      *flags = ApplyRule(*flags, t.bits, t.rule, v);
      *mask |= 0x1;
      // RSS counts as enabled whenever one of its three kinds is.
      uint32_t& rss = all.rss.flags;
      // Runs after the tag's own change, so a change to an RSS kind is already counted. RSEENA
      // with 1 sets bit 23 and therefore bit 0; RSEENA with 0 clears bit 0 again only if bits 24
      // and 25 are clear too. For tags of other symbologies it recomputes the same result.
      const uint32_t kinds = B(23) | B(24) | B(25);
      rss = (rss & kinds) ? (rss | B(0)) : (rss & ~B(0));
      if (t.log == nullptr) return;
      switch (t.printed) {
        case Printed::TagBits: Log().DebugPrintf(t.log, *flags & t.bits); break;
        case Printed::Bit0: Log().DebugPrintf(t.log, *flags & B(0)); break;
        case Printed::Value: Log().DebugPrintf(t.log, v); break;
      }
      return;
    }
  }
}

// ---------------------------------------------------------------------------
// Text, identity, serial-port and sequence tags.

struct TextTag {
  char tag[7];
  // The handler receives its own row, so one function can serve several tags. HandleRevision,
  // HandleSkipTwoText and HandleOcrText need field, fieldSize and mask filled in; the other
  // handlers choose their destinations themselves, and their rows leave these null.
  void (*handle)(const TextTag&, const char* token, size_t length);
  char* field;
  size_t fieldSize;
  uint32_t* mask;
  uint32_t bit;
  const char* log;
};

// Copies a zero-terminated text into a field, cut to the field.
void CopyCut(char* field, size_t size, const char* text) {
  // size must be at least 1, because size - 1 would wrap around for 0. One byte is kept for the
  // terminator.
  size_t n = strnlen(text, size - 1);
  std::memcpy(field, text, n);
  field[n] = '\0';
}

// The whole token is passed, tag included. It starts with a letter, so the text comes from the '$'
// form of ReadRevisionText. If that is absent the field ends up empty, and the mask bit is set all
// the same.
void HandleRevision(const TextTag& t, const char* token, size_t length) {
  ReadRevisionText(token, length, t.field, t.fieldSize);
  *t.mask |= t.bit;
  Log().DebugPrintf(t.log, t.field);
}

// "REV_WA": the first two value characters are not part of the revision.
void HandleSkipTwoText(const TextTag& t, const char* token, size_t length) {
  char text[128];
  // A value of fewer than two characters yields an empty text instead of a pointer past the
  // terminator. The value "AB1.2" is stored as "1.2".
  size_t n = ReadText(token, length, text, sizeof(text));
  CopyCut(t.field, t.fieldSize, n >= 2 ? text + 2 : "");
  *t.mask |= t.bit;
  Log().DebugPrintf(t.log, t.field);
}

void HandleOcrText(const TextTag& t, const char* token, size_t length) {
  // ReadText writes only up to the terminator. Clearing the whole field first keeps the tail of a
  // longer earlier text from remaining behind it.
  std::memset(t.field, 0, t.fieldSize);
  ReadText(token, length, t.field, t.fieldSize);
  *t.mask |= t.bit;
  Log().DebugPrintf(t.log, t.field);
}

void HandleDeviceName(const TextTag& t, const char* token, size_t length) {
  // Holds at most 15 characters. The engine id and the version record are both copied from this
  // text, each cut to its own field, and the legacy test uses it too.
  char name[16];
  ReadText(token, length, name, sizeof(name));
  CopyCut(g_szEngineId, sizeof(g_szEngineId), name);
  CopyCut(g_configCache.version.deviceName, sizeof(g_configCache.version.deviceName), name);
  // A device name whose third character is '7' is a legacy engine.
  g_bLegacyEngine = std::strlen(name) >= 3 && name[2] == '7';
  g_configCache.version.dwMask |= 0x10;
  Log().DebugPrintf(t.log, name);
}

void HandleDeviceToken(const TextTag& t, const char* token, size_t length) {
  char text[16];
  // An empty value, or one that starts with a zero byte, leaves the token that was stored before.
  if (ReadText(token, length, text, sizeof(text)) == 0 || text[0] == '\0') return;
  CopyCut(g_szDeviceToken, sizeof(g_szDeviceToken), text);
  Log().DebugPrintf(t.log, g_szDeviceToken);
}

void HandleTerminalId(const TextTag& t, const char* token, size_t length) {
  // Only the number 0 means serial. A missing number reads as -1 and counts as not serial. The
  // flag later decides whether 1 is added to the engine code.
  g_bSerialImager = ReadNumber(token, length) == 0;
  Log().DebugPrintf(t.log, g_bSerialImager ? "TRUE" : "FALSE");
}

void HandleEngineInfo(const TextTag&, const char* token, size_t length) {
  char text[kMaxTokenLength + 1];
  size_t n = ReadText(token, length, text, sizeof(text));
  // Without a value the present engine record stays as it is, since ParseEngineInfo would clear
  // it. The count n is passed on because the value may contain zero bytes, at which a string
  // length would stop.
  if (n == 0) return;
  ParseEngineInfo(text, n);
  LogEngineInfo();
}

void HandleBaudRate(const TextTag& t, const char* token, size_t length) {
  const int32_t index = ReadNumber(token, length);
  // Three cases: an index in the table gives its rate; 13 or more gives 0xFFFFFFFF, logged as -1;
  // a missing number, read as -1, matches neither branch and keeps the old rate.
  if (index >= 0 && index < kBaudTableSize)
    g_serialPort.dwBaudRate = kBaudTable[index];
  else if (index >= kBaudTableSize)
    g_serialPort.dwBaudRate = static_cast<uint32_t>(-1);
  Log().DebugPrintf(t.log, static_cast<int>(g_serialPort.dwBaudRate));
}

void HandleWordFormat(const TextTag& t, const char* token, size_t length) {
  const int32_t index = ReadNumber(token, length);
  // An index without a table entry leaves the settings as they were.
  if (index >= 0 && index < kWordFormatTableSize) {
    // The three settings are taken from one row, so they change together. The parity is a
    // character widened to an integer, so the log shows its character code, such as 78 for 'N'.
    const WordFormat& w = kWordFormatTable[index];
    g_serialPort.dwDataBits = w.dataBits;
    g_serialPort.dwParity = static_cast<uint32_t>(w.parity);
    g_serialPort.dwStopBits = w.stopBits;
  }
  Log().DebugPrintf(t.log, static_cast<int>(g_serialPort.dwDataBits), static_cast<int>(g_serialPort.dwParity),
                    static_cast<int>(g_serialPort.dwStopBits));
}

void HandleSequenceBlock(const TextTag&, const char* token, size_t length) {
  char text[kMaxTokenLength + 1];
  ReadText(token, length, text, sizeof(text));
  SequenceConfig_t& seq = g_configCache.sequence;
  // The result is not examined here: a malformed block leaves entryCount at 0, and the loop below
  // then logs no entries.
  ParseSequenceBlock(text, &seq);
  seq.dwMask |= 0x2;
  Log().DebugPrintf("Sequence Barcodes: %d\n", seq.entryCount);
  for (int i = 0; i < seq.entryCount && i < SEQUENCE_ENTRY_COUNT; ++i)
    Log().DebugPrintf("\tSym Id: %d  Length: %d  MatchString: %s\n", static_cast<int>(seq.entries[i].symbology),
                      seq.entries[i].length, seq.entries[i].matchString);
}

#define FIELD(rec, name) rec.name, sizeof(rec.name)
// The records the rows below write into.
VersionInfo_t& cacheVersion = g_configCache.version;
OcrConfig_t& cacheOcr = g_configCache.symbology.ocr;

// FIELD takes the size from the member itself, so the cut follows the declaration if a field is
// resized. This works only for array members; for a pointer it would give the pointer's size.
const TextTag kTextTags[] = {
    {"REV_SW", HandleRevision, FIELD(cacheVersion, firmwareRevision), &cacheVersion.dwMask, 0x02, "Firmware Revision %s"},
    {"REV_WA", HandleSkipTwoText, FIELD(cacheVersion, firmwareRevisionWa), &cacheVersion.dwMask, 0x04, "Firmware Revision %s"},
    {"REV_BT", HandleRevision, FIELD(cacheVersion, bootRevision), &cacheVersion.dwMask, 0x08, "Boot Code Revision %s"},
    {"REV_DR", HandleRevision, FIELD(cacheVersion, decoderRevision), &cacheVersion.dwMask, 0x40, "Decoder Revision %s"},
    {"REV_SD", HandleRevision, FIELD(cacheVersion, scanDriverRevision), &cacheVersion.dwMask, 0x80, "Scan Driver Revision %s"},
    {"P_NAME", HandleDeviceName, nullptr, 0, nullptr, 0, "Device Id Name: %s"},
    // The token is text; it is shown as such after the "0x".
    {"HDWTOK", HandleDeviceToken, nullptr, 0, nullptr, 0, "Device Token: 0x%s"},
    {"TERMID", HandleTerminalId, nullptr, 0, nullptr, 0, "Serial Imager: %s"},
    {"ENGFSL", HandleEngineInfo, nullptr, 0, nullptr, 0, nullptr},
    {"232BAD", HandleBaudRate, nullptr, 0, nullptr, 0, "Baud Rate: %d"},
    {"232WRD", HandleWordFormat, nullptr, 0, nullptr, 0, "Data Bits: %d  Parity: %d  StopBits: %d"},
    {"SEQBLK", HandleSequenceBlock, nullptr, 0, nullptr, 0, nullptr},
    {"OCRTMP", HandleOcrText, FIELD(cacheOcr, ocrTemplate), &cacheOcr.dwMask, 0x20, "OCR Template: %s"},
    {"OCRGPG", HandleOcrText, FIELD(cacheOcr, groupG), &cacheOcr.dwMask, 0x80, "OCR Group G: %s"},
    {"OCRGPH", HandleOcrText, FIELD(cacheOcr, groupH), &cacheOcr.dwMask, 0x40, "OCR Group H: %s"},
    {"OCRCHK", HandleOcrText, FIELD(cacheOcr, checkChars), &cacheOcr.dwMask, 0x100, "OCR Check Chars: %s"},
};
#undef FIELD

void HandleNumberTag(const NumberTag& t, const char* token, size_t length) {
  int32_t v = ReadNumber(token, length);
  // The mapping comes before storing and logging, so the targets and the log agree: IMGFMT with 9
  // stores 1 in g_imageTransfer and in the cache, and logs 1.
  if (t.map) v = t.map(v);
  for (const Target& to : t.to) {
    if (to.field == nullptr) continue;
    *to.field = v;
    if (to.mask) *to.mask |= to.bit;
  }
  if (t.shown == Shown::LedName)
    Log().DebugPrintf(t.log, v == 1 ? "Primary LEDs" : "Secondary LEDs");
  else
    Log().DebugPrintf(t.log, v);
}

// ---------------------------------------------------------------------------
// Tokenising and dispatch.

// The families whose continuations omit their three-letter stem.
constexpr const char* kStems[] = {
    "128", "16K", "232", "4CB", "A25", "AUS", "AZT", "BEP", "C11", "C39", "C49", "C93", "CBF",
    "CBR", "COM", "CPC", "CPN", "DEC", "DLY", "E13", "EA8", "I25", "IDM", "IMG", "KPC", "MAX",
    "MPD", "MSG", "MSI", "NET", "OCR", "PDF", "PLN", "PLS", "POS", "PWR", "QRC", "R25", "REV",
    "RSE", "SCN", "SDR", "SEQ", "SNP", "T39", "TEL", "TRG", "TRI", "UPA", "UPE", "X25",
};

// Families missing from the list must send complete tags. After JAPENA, for example, no stem is
// kept, and a following continuation is looked up just as it arrived.
bool HasStem(const char* token, size_t length) {
  if (length < 3) return false;
  for (const char* stem : kStems)
    if (std::memcmp(token, stem, 3) == 0) return true;
  return false;
}

// These bytes end a token and are not copied into it. Handlers therefore don't see which of them
// came; a tag followed directly by one simply has no value.
bool IsStatus(char c) { return c == kAck || c == kNak || c == kEnq; }

// Compares six bytes without checking that they exist, so the caller must ensure that length. The
// first match wins, and a second row with the same tag in one table would have no effect.
template <typename Row, size_t N>
const Row* Find(const Row (&table)[N], const char* token) {
  for (const Row& row : table)
    if (std::memcmp(token, row.tag, 6) == 0) return &row;
  return nullptr;
}

void Dispatch(const char* token, size_t length) {
  // Guards the six-byte comparisons below. The tables are tried in turn and the first hit ends the
  // search, so a tag belongs in one table only. Unknown tags are passed over without a log line.
  if (length < 6) return;
  if (const NumberTag* t = Find(kNumberTags, token)) return HandleNumberTag(*t, token, length);
  if (const SymbologyTag* t = Find(kSymbologyTags, token)) return HandleSymbologyTag(*t, token, length);
  if (const TextTag* t = Find(kTextTags, token)) return t->handle(*t, token, length);
}

// ---------------------------------------------------------------------------
// Engine information.

struct EngineField {
  const char* label;
  // Decides how a field is stored: non-null takes the text, cut to size; null sends the number to
  // the last member. The TEXT and NUMBER macros fill in one side and leave the other null.
  char* text;  // null: a number
  size_t size;
  int32_t* number;
};

#define TEXT(name) g_engineInfo.name, sizeof(g_engineInfo.name), nullptr
#define NUMBER(name) nullptr, 0, &g_engineInfo.name

// By field number.
const EngineField kEngineFields[] = {
    {"Engine Id", TEXT(engineId)},
    {"QLN Serial #", TEXT(serialNumber)},
    {"Custom Serial #", TEXT(customSerialNumber)},
    {"Aimer X", NUMBER(aimerX)},
    {"Aimer Y", NUMBER(aimerY)},
    {"Laser Power", NUMBER(laserPower)},
    {"Red LED Max mA", NUMBER(redLedMaxMa)},
    {"Green LED Max mA", NUMBER(greenLedMaxMa)},
    {"Aimer Max mA", NUMBER(aimerMaxMa)},
    {"Firmware CkSum", TEXT(firmwareChecksum)},
    {"Firmware Rev", TEXT(firmwareRevision)},
    {"LED Control Mode", NUMBER(ledControlMode)},
    {"LED Color", NUMBER(ledColor)},
    {"PWM Clock Freq", NUMBER(pwmClockFreq)},
    {"Red LED mA", NUMBER(redLedMa)},
    {"Green LED mA", NUMBER(greenLedMa)},
    {"Aimer mA", NUMBER(aimerMa)},
    {"Pixel Clock", NUMBER(pixelClock)},
    {"Register ChkSum", TEXT(registerChecksum)},
};
#undef TEXT
#undef NUMBER

// A plain comparison, because isdigit has undefined behaviour for a negative char. Bytes above
// 0x7F are just not digits here.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Accepts both letter cases. -1 for anything else, including the terminator, lets the callers stop
// at the end of a string without a separate test.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The readers hold their running value at INT32_MAX + 1 once it is too large; this turns that
// marker into INT32_MAX.
int32_t Saturate(uint64_t v) { return v > INT32_MAX ? INT32_MAX : static_cast<int32_t>(v); }

// As the C library's atoi, without its undefined overflow.
int32_t ParseSignedDecimal(const char* s) {
  while (*s == ' ' || *s == '\t' || *s == '\n' || *s == '\v' || *s == '\f' || *s == '\r') ++s;
  bool negative = false;
  // At most one sign is taken. Text with no digits after it gives 0, as atoi does.
  if (*s == '+' || *s == '-') negative = *s++ == '-';
  int64_t v = 0;
  for (; IsDigit(*s); ++s) {
    v = v * 10 + (*s - '0');
    // Held one above INT32_MAX so that both limits come out right: "-2147483648" gives exactly
    // INT32_MIN, while a longer positive number gives 2147483647. The hold also keeps the
    // multiplication within 64 bits however many digits follow.
    if (v > int64_t{INT32_MAX} + 1) v = int64_t{INT32_MAX} + 1;
  }
  if (negative) return static_cast<int32_t>(-v);
  return v > INT32_MAX ? INT32_MAX : static_cast<int32_t>(v);
}

}  // namespace

// ---------------------------------------------------------------------------

int ParseReply(const char* reply, size_t length) {
  // A rejected reply changes nothing. Otherwise the result is 1 as soon as one token has been
  // split off, whether or not a table knows it, so 1 does not prove that a value was stored.
  if (reply == nullptr || length == 0 || length > kMaxReplyLength) return 0;
  int result = 0;
  char stem[3] = {0, 0, 0};
  bool continues = false;
  char token[kMaxTokenLength + 1];
  size_t pos = 0;
  // With "IDMMIN1", kAck, ",MAX1500", kAck as the reply, the first token is "IDMMIN1" and leaves
  // the stem "IDM". The comma marks a continuation, so the second becomes "IDMMAX1500" and finds
  // the Data Matrix maximum row.
  while (pos < length) {
    size_t n = 0;
    // Both conditions are needed. A comma after a family without a stem starts a complete token,
    // and so does text after any other separator, even if a stem is known.
    if (continues && stem[0] != '\0') {
      std::memcpy(token, stem, 3);
      n = 3;
    }
    size_t i = pos;
    // Characters beyond the buffer are dropped, but the scan still runs to the status byte, so an
    // overlong value does not shift the start of the next token. A last token without a status
    // byte ends with the reply and is dispatched too.
    for (; i < length && !IsStatus(reply[i]); ++i)
      if (n < kMaxTokenLength) token[n++] = reply[i];
    token[n] = '\0';
    result = 1;
    // Looks one byte past the status byte, hence the bound.
    continues = i + 1 < length && reply[i + 1] == ',';
    // Steps over the status byte and the separator. At the end of the reply this may pass length,
    // which just ends the loop.
    pos = i + 2;

    stem[0] = '\0';
    // The stem comes from the completed token, so a run of continuations keeps it alive without
    // repeating it. It was cleared just before, so an unlisted family does not inherit the
    // previous one.
    if (HasStem(token, n)) std::memcpy(stem, token, 3);
    Dispatch(token, n);
  }
  return result;
}

int32_t ReadNumber(const char* token, size_t length) {
  // -1 means no number: the tag has no value, or its value does not start with a digit. A minus
  // sign falls under this too, so -1 cannot be confused with a number from the device.
  if (token == nullptr || length <= 6 || !IsDigit(token[6])) return -1;
  uint64_t v = 0;
  // Reads from just after the tag to the first non-digit or the digit limit: "TRGSTO500" gives
  // 500, and trailing text after the digits is ignored.
  for (size_t i = 6; i < length && i < 6 + kMaxNumberDigits && IsDigit(token[i]); ++i) {
    v = v * 10 + static_cast<uint64_t>(token[i] - '0');
    if (v > INT32_MAX) v = uint64_t{INT32_MAX} + 1;  // saturate, no wrap
  }
  return Saturate(v);
}

size_t ReadText(const char* token, size_t length, char* destination, size_t size) {
  if (destination == nullptr || size == 0) return 0;
  size_t n = 0;
  // The value starts after the six-character tag; a shorter token gives an empty text. One byte is
  // kept for the terminator. The returned count includes any zero bytes copied, so it can exceed
  // the string length.
  if (token != nullptr)
    for (size_t i = 6; i < length && n + 1 < size; ++i) destination[n++] = token[i];
  destination[n] = '\0';
  return n;
}

size_t ReadRevisionText(const char* text, size_t length, char* destination, size_t size) {
  if (destination == nullptr || size == 0) return 0;
  // Emptied at once, so each early return below leaves a valid empty string.
  destination[0] = '\0';
  if (text == nullptr || length == 0) return 0;
  const char* end = text + length;
  const char* from = nullptr;
  const char* to = nullptr;
  // For "$Revision: 1.2 $" the colon is searched from the first '$' on, one space is skipped after
  // it, and the text up to the closing '$' loses one trailing space: the result is "1.2". A colon
  // before the '$' does not matter.
  const char* dollar = static_cast<const char*>(std::memchr(text, '$', length));
  if (dollar != nullptr) {
    const char* colon = static_cast<const char*>(std::memchr(dollar, ':', static_cast<size_t>(end - dollar)));
    if (colon == nullptr) return 0;
    from = colon + 1;
    if (from < end && *from == ' ') ++from;
    const char* close = static_cast<const char*>(std::memchr(from, '$', static_cast<size_t>(end - from)));
    // Without a closing '$' the revision runs to the end of the text.
    to = close != nullptr ? close : end;
    // The test to > from protects the case of nothing between colon and closing '$', where to[-1]
    // would lie before the revision text.
    if (close != nullptr && to > from && to[-1] == ' ') --to;
  } else if (IsDigit(text[0])) {
    // Text that starts with a digit is the revision itself, up to the first byte outside the range
    // from space to '}'. Bytes above 0x7F end it whether char is signed or not.
    from = text;
    to = text;
    while (to < end && *to >= ' ' && *to <= '}') ++to;
  } else {
    return 0;
  }
  size_t n = static_cast<size_t>(to - from);
  if (n > size - 1) n = size - 1;
  std::memcpy(destination, from, n);
  destination[n] = '\0';
  return n;
}

// Strict where ReadNumber is lenient: each of the width characters must be a digit, or the result
// is -1. "0012" with width 4 gives 12, and hexadecimal "7A" with width 2 gives 122.
int32_t ReadFixedField(const char* text, int width, bool hexadecimal) {
  if (text == nullptr || width <= 0 || width > kMaxFixedFieldWidth) return -1;
  uint64_t v = 0;
  for (int i = 0; i < width; ++i) {
    // Stops at the terminator, which is no digit.
    int d = hexadecimal ? HexDigit(text[i]) : (IsDigit(text[i]) ? text[i] - '0' : -1);
    if (d < 0) return -1;
    v = v * (hexadecimal ? 16 : 10) + static_cast<uint64_t>(d);
    if (v > INT32_MAX) v = uint64_t{INT32_MAX} + 1;
  }
  return Saturate(v);
}

// The whole text must be hexadecimal, so one other character makes the result -1. Text with no
// characters gives 0.
int32_t ParseHexText(const char* text) {
  if (text == nullptr) return -1;
  uint64_t v = 0;
  for (; *text != '\0'; ++text) {
    int d = HexDigit(*text);
    if (d < 0) return -1;
    v = v * 16 + static_cast<uint64_t>(d);
    if (v > INT32_MAX) v = uint64_t{INT32_MAX} + 1;
  }
  return Saturate(v);
}

// The value is a run of fields, each with a two-digit hexadecimal number, its text and a ':'.
// "0512:0C1:" sets field 5, the laser power, to 12 and field 12, the LED colour, to 1.
void ParseEngineInfo(const char* value, size_t length) {
  // Fields that the reply leaves out read as zero or empty afterwards instead of keeping an
  // earlier engine's values. The legacy flag is cleared as well, even for a null value.
  g_engineInfo = EngineInfo_t{};
  g_engineInfo.dwStructSize = sizeof(EngineInfo_t);
  g_bLegacyEngine = false;
  if (value == nullptr) length = 0;

  size_t pos = 0;
  // A field needs both digits of its number, so a single byte left at the end is ignored.
  while (pos + 2 <= length) {
    // Exactly two hexadecimal digits: a zero byte would end the text early
    // and make a shorter number of it.
    const char number[3] = {value[pos], value[pos + 1], '\0'};
    pos += 2;
    const bool twoDigits = HexDigit(number[0]) >= 0 && HexDigit(number[1]) >= 0;
    const int32_t field = twoDigits ? ParseHexText(number) : -1;
    char text[kMaxEngineFieldLength + 1];
    size_t n = 0;
    // Text that is too long is cut, but pos still moves on to the ':' so that the next field
    // number is read from the right place.
    for (; pos < length && value[pos] != ':'; ++pos)
      if (n < kMaxEngineFieldLength) text[n++] = value[pos];
    text[n] = '\0';
    if (pos < length) ++pos;  // the ':'
    // Tested only after the text has been consumed: a bad or unknown field number costs that one
    // field, and the fields behind it are still read.
    if (field < 0 || field >= static_cast<int32_t>(std::size(kEngineFields))) continue;

    const EngineField& f = kEngineFields[field];
    if (f.text != nullptr)
      CopyCut(f.text, f.size, text);
    else
      *f.number = ParseSignedDecimal(text);
    // The serial number and the LED colour are mirrored into the cache records that also hold
    // them. No mask bit is set for these copies.
    if (field == 1) CopyCut(g_configCache.version.serialNumber, sizeof(g_configCache.version.serialNumber), text);
    if (field == 12) g_configCache.decoder.illumination = g_engineInfo.ledColor;
  }

  // Depends on the image width and the serial flag already being known, so the capabilities read
  // parses the IMG reply before it asks for engine information. A width still at 0 falls into the
  // first range: 110, or 111 when not serial.
  const int32_t columns = g_capabilities.imageColumns;
  const int32_t code = columns <= 752 ? 110 : columns == 1280 ? 260 : 130;
  g_capabilities.engineCode = code + (g_bSerialImager ? 0 : 1);
}

void LogEngineInfo() {
  // Prints the global record as it stands, so it has to follow ParseEngineInfo.
  const EngineInfo_t& e = g_engineInfo;
  CDebugPrint& log = Log();
  log.DebugPrintf("EngineInfo_t:");
  log.DebugPrintf("\tEngine Id:        %s", e.engineId);
  log.DebugPrintf("\tQLN Serial #:     %s", e.serialNumber);
  log.DebugPrintf("\tCustom Serial #:  %s", e.customSerialNumber);
  log.DebugPrintf("\tAimer X:          %d", e.aimerX);
  log.DebugPrintf("\tAimer Y:          %d", e.aimerY);
  log.DebugPrintf("\tLaser Power:      %d", e.laserPower);
  log.DebugPrintf("\tFirmware CkSum:   %s", e.firmwareChecksum);
  log.DebugPrintf("\tFirmware Rev:     %s", e.firmwareRevision);
  log.DebugPrintf("\tLED Control Mode: %d", e.ledControlMode);
  // Any colour value other than 1 shows as Green, including the 0 of a field that was not sent.
  log.DebugPrintf("\tLED Color:        %s", e.ledColor == 1 ? "Red" : "Green");
  log.DebugPrintf("\tPWM Clock Freq:   %d", e.pwmClockFreq);
  log.DebugPrintf("\tRed LED mA:       %d", e.redLedMa);
  log.DebugPrintf("\tRed LED Max mA:   %d", e.redLedMaxMa);
  log.DebugPrintf("\tGreen LED mA:     %d", e.greenLedMa);
  log.DebugPrintf("\tGreen LED Max mA: %d", e.greenLedMaxMa);
  log.DebugPrintf("\tAimer mA:         %d", e.aimerMa);
  log.DebugPrintf("\tAimer Max mA:     %d", e.aimerMaxMa);
  log.DebugPrintf("\tPixel Clock:      %d", e.pixelClock);
  log.DebugPrintf("\tRegister ChkSum:  %s", e.registerChecksum);
}

// In "6200124142FFFF", 62 is the code identifier 'b', 0012 the length 12, 41 and 42 the match
// string "AB", the first FF ends the entry and the second ends the block, giving one entry.
Result_t ParseSequenceBlock(const char* value, SequenceConfig_t* sequence) {
  if (value == nullptr || sequence == nullptr) return RESULT_INVALID_PARAMETER;
  constexpr size_t kMaxConsumed = 544;
  constexpr size_t kMaxMatch = 31;
  // The second character is read only if the first is an F, so a test at the terminator does not
  // look beyond the string.
  auto isEnd = [value](size_t p) {
    return (value[p] == 'F' || value[p] == 'f') && (value[p + 1] == 'F' || value[p + 1] == 'f');
  };
  // Entries already written stay in the record after a failure, so callers have to go by
  // entryCount, which becomes 0.
  auto fail = [sequence] {
    sequence->entryCount = 0;
    return RESULT_INVALID_PARAMETER;
  };

  sequence->entryCount = 0;
  // For a block without entries, "FFFF", this placeholder remains in the first slot, with
  // entryCount 0.
  sequence->entries[0] = SequenceEntry_t{kEmptySequenceSymbology, 9999, {}};
  size_t pos = 0;
  int count = 0;
  // The limits are tested before isEnd reads the text. A block with all its entries used stops by
  // the count, so the closing FF is not required then.
  while (pos < kMaxConsumed && count < SEQUENCE_ENTRY_COUNT && !isEnd(pos)) {
    const int32_t code = ReadFixedField(value + pos, 2, true);
    // A failed read must not reach the lookup as a code. Where several symbologies share an
    // identifier, as the two with 'z' do, the first one is taken.
    const int symbology = code < 0 ? -1 : SymbologyFromCodeId(code);
    if (symbology < 0) return fail();
    pos += 2;
    // Exactly four decimal digits, so an accepted length lies between 0 and 9999.
    const int32_t length = ReadFixedField(value + pos, 4, false);
    if (length < 0) return fail();
    pos += 4;

    SequenceEntry_t& e = sequence->entries[count];
    e.symbology = static_cast<Symbology_t>(symbology);
    e.length = length;
    size_t n = 0;
    for (;;) {
      if (pos >= kMaxConsumed) return fail();
      // Tested before the full-string case, so a match string of exactly 31 characters still ends
      // at its own FF. It also means that 0xFF cannot be a match character, which is why
      // BuildSequenceBlock refuses it.
      if (isEnd(pos)) {
        pos += 2;
        break;
      }
      if (n == kMaxMatch) {
        // The pair after the 31st character ends the string whatever it is.
        if (value[pos] == '\0' || value[pos + 1] == '\0') return fail();
        pos += 2;
        break;
      }
      const int32_t c = ReadFixedField(value + pos, 2, true);
      // Also catches a text that ends in the middle of a match string, since the terminator is not
      // a hexadecimal digit.
      if (c < 0) return fail();
      e.matchString[n++] = static_cast<char>(c);
      pos += 2;
    }
    // n is at most 31 here, so the terminator goes no further than index 31 of the field.
    e.matchString[n] = '\0';
    ++count;
  }
  // Set only once the whole block has parsed. Until then the record says 0 entries.
  sequence->entryCount = count;
  return RESULT_SUCCESS;
}

}  // namespace qmx
