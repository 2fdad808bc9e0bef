// The configuration model: item and symbology tables, the cache and the
// SDK-side records with their initial values.
#include "config/config_model.h"

#include <cstring>
#include <iterator>

namespace qmx {
namespace {

using A = AllSymbologyConfig_t;
using K = SymbologyRecordKind;
using S = SymbologySupport;

// ConfigItemInfoFor indexes this table directly with the item number, so the row order has to
// follow the CONFIG_ITEM_ values; a row inserted in the middle shifts the answer for all later
// items. The symbology, connect and all-items rows carry a zero mask, and the version row is the
// only one whose last field is false.
constexpr ConfigItemInfo kItems[kConfigItemCount] = {
    {sizeof(BeeperConfig_t), 0x7F, true},
    {sizeof(TriggerConfig_t), 0x3, true},
    {sizeof(DecoderConfig_t), 0x7FF, true},
    {sizeof(PowerConfig_t), 0x1FFF, true},
    {sizeof(VersionInfo_t), 0xFF, false},
    {sizeof(AllSymbologyConfig_t), 0, true},
    {sizeof(ConnectConfig_t), 0, true},
    {sizeof(ImageAcquisitionConfig_t), 0x3FFF, true},
    {sizeof(ImageTransferConfig_t), 0xFF3F, true},
    {sizeof(SequenceConfig_t), 0x3, true},
    {sizeof(AllConfig_t), 0, true},
};

// R and F keep kind and record pointer in agreement: R sets the range pointer and leaves the flags
// pointer null, F does the reverse. Code that reads a row must therefore check kind before it
// follows either pointer.
constexpr SymbologyInfo R(Symbology_t id, const char* log, char code, const char* stem, S support,
                          SymbologyRangeConfig_t A::*rec) {
  return {id, log, code, stem, K::Range, support, rec, nullptr};
}
constexpr SymbologyInfo F(Symbology_t id, const char* log, char code, const char* stem, S support,
                          SymbologyFlagsConfig_t A::*rec) {
  return {id, log, code, stem, K::Flags, support, nullptr, rec};
}

// The range records and the flags records of AllSymbologyConfig_t, for the
// size fields; the OCR record is the one other.
constexpr SymbologyRangeConfig_t A::*kRangeRecords[] = {
    &A::codabar,  &A::code11,    &A::code128,  &A::code39,   &A::code49,     &A::code93,
    &A::composite, &A::dataMatrix, &A::iata25, &A::int25,    &A::msi,        &A::aztec,
    &A::codablock, &A::maxiCode, &A::microPdf, &A::pdf417,   &A::qr,         &A::rss,
    &A::matrix25, &A::koreaPost, &A::straight25, &A::plessey, &A::chinaPost, &A::telepen,
    &A::code16k,  &A::posiCode,
};
// upcE stands here once although two symbologies use it, so the two lists plus OCR name 46 records
// while kSymbologies has 47 rows.
constexpr SymbologyFlagsConfig_t A::*kFlagsRecords[] = {
    &A::ean8,      &A::ean13,    &A::isbt,     &A::upcA,   &A::upcE,     &A::ausPost, &A::britishPost,
    &A::canadaPost, &A::dutchPost, &A::japanPost, &A::planet, &A::postnet, &A::mesa,   &A::tlCode39,
    &A::trioptic,  &A::code32,   &A::coupon,   &A::upuId,  &A::fourCb,
};
// Adds up the leading size word, both lists and the OCR record, and compares the sum with the
// whole struct. A record added to AllSymbologyConfig_t but to neither list breaks the build here
// instead of starting with a zero dwStructSize.
static_assert(sizeof(uint32_t) + std::size(kRangeRecords) * sizeof(SymbologyRangeConfig_t) +
                      std::size(kFlagsRecords) * sizeof(SymbologyFlagsConfig_t) + sizeof(OcrConfig_t) ==
                  sizeof(AllSymbologyConfig_t),
              "every sub-record is listed once");

// Builds the block from zero, then stamps each sub-record with its own size through the member
// pointers; masks and options stay as the empty initialiser leaves them.
constexpr AllSymbologyConfig_t InitialSymbologies() {
  AllSymbologyConfig_t all{};
  all.dwStructSize = sizeof(AllSymbologyConfig_t);
  for (auto rec : kRangeRecords) (all.*rec).dwStructSize = sizeof(SymbologyRangeConfig_t);
  for (auto rec : kFlagsRecords) (all.*rec).dwStructSize = sizeof(SymbologyFlagsConfig_t);
  all.ocr.dwStructSize = sizeof(OcrConfig_t);
  return all;
}

// Works for any record with a dwStructSize member. The empty initialiser gives each field a value
// before the size is written, which also lets the result be a compile-time constant.
template <typename T>
constexpr T Sized() {
  T rec{};
  rec.dwStructSize = sizeof(T);
  return rec;
}

// There is no line for the connect record, in step with ResetCacheItem, which skips that item.
// Symbology needs its own builder because Sized would fill in only the outer size and leave the
// nested ones unset.
constexpr AllConfig_t InitialCache() {
  AllConfig_t c{};
  c.dwStructSize = sizeof(AllConfig_t);
  c.beeper = Sized<BeeperConfig_t>();
  c.trigger = Sized<TriggerConfig_t>();
  c.decoder = Sized<DecoderConfig_t>();
  c.power = Sized<PowerConfig_t>();
  c.version = Sized<VersionInfo_t>();
  c.symbology = InitialSymbologies();
  c.imageAcquisition = Sized<ImageAcquisitionConfig_t>();
  c.imageTransfer = Sized<ImageTransferConfig_t>();
  c.sequence = Sized<SequenceConfig_t>();
  return c;
}

// These values go to g_imgAcqu, not to the cache: the imageAcquisition record inside g_configCache
// comes from Sized and has only its size filled in.
constexpr ImageAcquisitionConfig_t InitialAcquisition() {
  ImageAcquisitionConfig_t a{};
  a.dwStructSize = sizeof(ImageAcquisitionConfig_t);
  a.dwMask = 0;
  a.dwWhiteValue = -1;
  a.dwWhiteWindow = -1;
  a.dwMaxNumExposures = -1;
  a.illuminatCycle = 0;
  a.aimerCycle = 0;
  a.dwFixedGain = 1;
  a.dwFixedExposure = -1;
  a.frameRate = 30;
  a.captureMode = 0;
  a.forceVga = 1;
  return a;
}

constexpr ImageTransferConfig_t InitialTransfer() {
  ImageTransferConfig_t t{};
  t.dwStructSize = sizeof(ImageTransferConfig_t);
  // Same mask as the image transfer row of kItems: bits 0 to 5 and 8 to 15 set, bits 6 and 7
  // clear.
  t.dwMask = 0xFF3F;
  t.bitsPerPixel = 8;
  t.subsample = 1;
  t.windowLeft = 0;
  t.windowTop = 0;
  // Right and bottom are the last column and row, so with both edges counted the window covers 640
  // by 480 pixels from the origin.
  t.windowRight = 639;
  t.windowBottom = 479;
  t.histogramStretch = 1;
  t.compressionMode = 2;
  t.jpegQuality = 50;
  return t;
}

// Starts from the normal transfer settings, so a change there carries over; only the histogram
// stretch (1 to 0) and the JPEG quality (50 to 35) differ.
constexpr ImageTransferConfig_t InitialTransferDebug() {
  ImageTransferConfig_t t = InitialTransfer();
  t.histogramStretch = 0;
  t.jpegQuality = 35;
  return t;
}

constexpr ImagerCapabilities_t InitialCapabilities() { return Sized<ImagerCapabilities_t>(); }

}  // namespace

// Indexed by symbology number through SymbologyInfoFor, so rows must stay in the order of the SYM_
// values. Neither code letters nor stems are unique: 'c' serves UPC-A, both UPC-E rows and Coupon,
// and "C39" serves Code39 and Code32. UPC-E and UPC-E1 also share the upcE record, so a write made
// through one is seen through the other.
const SymbologyInfo kSymbologies[kSymbologyCount] = {
    R(SYM_AZTEC, "Aztec", 'z', "AZT", S::Matrix, &A::aztec),
    F(SYM_MESA, "Aztec Mesa", 'z', "", S::Matrix, &A::mesa),
    R(SYM_CODABAR, "Codabar", 'a', "CBR", S::Always, &A::codabar),
    R(SYM_CODE11, "Code11", 'h', "C11", S::Always, &A::code11),
    R(SYM_CODE128, "Code128", 'j', "128", S::Always, &A::code128),
    R(SYM_CODE39, "Code39", 'b', "C39", S::Always, &A::code39),
    R(SYM_CODE49, "Code49", 'l', "C49", S::Always, &A::code49),
    R(SYM_CODE93, "Code93", 'i', "C93", S::Always, &A::code93),
    R(SYM_COMPOSITE, "Composite", 'y', "COM", S::StackedOrMatrix, &A::composite),
    R(SYM_DATAMATRIX, "Datamatrix", 'w', "IDM", S::Matrix, &A::dataMatrix),
    F(SYM_EAN8, "EAN-8", 'd', "EA8", S::Always, &A::ean8),
    F(SYM_EAN13, "EAN-13", 'd', "E13", S::Always, &A::ean13),
    R(SYM_INT25, "Interleave 2 of 5", 'e', "I25", S::Always, &A::int25),
    R(SYM_MAXICODE, "Maxicode", 'x', "MAX", S::Matrix, &A::maxiCode),
    R(SYM_MICROPDF, "MicroPDF", 'R', "MPD", S::StackedOrMatrix, &A::microPdf),
    {SYM_OCR, "OCR", 'O', "OCR", K::Ocr, S::Always, nullptr, nullptr},
    R(SYM_PDF417, "PDF417", 'r', "PDF", S::StackedOrMatrix, &A::pdf417),
    F(SYM_POSTNET, "US Postnet", 'P', "NET", S::Matrix, &A::postnet),
    R(SYM_QR, "QR", 's', "QRC", S::Matrix, &A::qr),
    R(SYM_RSS, "RSS", 'y', "RSS", S::Always, &A::rss),
    F(SYM_UPCA, "UPC-A", 'c', "UPA", S::Always, &A::upcA),
    F(SYM_UPCE0, "UPC-E", 'c', "UPE", S::Always, &A::upcE),
    F(SYM_UPCE1, "UPC-E1", 'c', "UPE", S::Always, &A::upcE),
    F(SYM_ISBT, "ISBT Code128", 'j', "ISB", S::Always, &A::isbt),
    F(SYM_BPO, "British Postal", 'B', "BPO", S::Matrix, &A::britishPost),
    F(SYM_CANPOST, "CanadaPost", 'C', "CAN", S::Matrix, &A::canadaPost),
    F(SYM_AUSPOST, "Austalian Postal", 'A', "AUS", S::Matrix, &A::ausPost),
    R(SYM_IATA25, "IATA25", 'f', "A25", S::Always, &A::iata25),
    R(SYM_CODABLOCK, "Codablock", 'q', "CBF", S::Matrix, &A::codablock),
    F(SYM_JAPOST, "JapanPost", 'J', "JAP", S::Matrix, &A::japanPost),
    F(SYM_PLANET, "US Planet", 'L', "PLN", S::Matrix, &A::planet),
    F(SYM_DUTCHPOST, "DutchPost", 'K', "KIX", S::Matrix, &A::dutchPost),
    R(SYM_MSI, "MSI", 'g', "MSI", S::Always, &A::msi),
    F(SYM_TLCODE39, "TLCode39", 'T', "T39", S::Always, &A::tlCode39),
    R(SYM_MATRIX25, "Matrix 2 of 5", 'm', "X25", S::Always, &A::matrix25),
    R(SYM_KOREAPOST, "KoreaPost", '?', "KPC", S::Always, &A::koreaPost),
    F(SYM_TRIOPTIC, "Trioptic Code", '=', "TRI", S::Always, &A::trioptic),
    F(SYM_CODE32, "Code32", '<', "C39", S::Always, &A::code32),
    R(SYM_STRT25, "Code2of5", 'f', "R25", S::Always, &A::straight25),
    R(SYM_PLESSEY, "Plessey Code", 'n', "PLS", S::Always, &A::plessey),
    R(SYM_CHINAPOST, "China Post", 'Q', "CPC", S::Always, &A::chinaPost),
    R(SYM_TELEPEN, "Telepen", 't', "TEL", S::Always, &A::telepen),
    R(SYM_CODE16K, "Code16K", 'o', "16K", S::Matrix, &A::code16k),
    R(SYM_POSICODE, "PosiCode", 'W', "POS", S::Always, &A::posiCode),
    F(SYM_COUPON, "Coupon Code", 'c', "CPN", S::Always, &A::coupon),
    F(SYM_UPUID, "UPU Id Tag", 'N', "TAG", S::MatrixNotLegacy, &A::upuId),
    F(SYM_4CB, "4CB Code", 'M', "4CB", S::MatrixNotLegacy, &A::fourCb),
};

// BaudTableIndex returns positions in this table, for example 5 for 9600 and 9 for 115200, so
// inserting or reordering rates changes the indexes callers get.
const uint32_t kBaudTable[kBaudTableSize] = {300,   600,    1200,   2400,   4800,   9600,  19200,
                                             38400, 57600, 115200, 230400, 460800, 921600};

// Each parity letter, in the order N, E, O, S, M, has three rows: 7 data bits with 1 stop bit, 7
// with 2, and 8 with 1. Eight data bits with two stop bits has no row and so no index.
const WordFormat kWordFormatTable[kWordFormatTableSize] = {
    {7, 'N', 1}, {7, 'N', 2}, {8, 'N', 1}, {7, 'E', 1}, {7, 'E', 2}, {8, 'E', 1}, {7, 'O', 1}, {7, 'O', 2},
    {8, 'O', 1}, {7, 'S', 1}, {7, 'S', 2}, {8, 'S', 1}, {7, 'M', 1}, {7, 'M', 2}, {8, 'M', 1},
};

// Returns a pointer into the constant table, or null when the number is negative or past the end,
// so callers must test the result before using it.
const ConfigItemInfo* ConfigItemInfoFor(int item) {
  if (item < 0 || item >= kConfigItemCount) return nullptr;
  return &kItems[item];
}

// The range check for the symbology lookups below: they call this first and turn its null into
// their own failure value.
const SymbologyInfo* SymbologyInfoFor(int symbology) {
  if (symbology < 0 || symbology >= kSymbologyCount) return nullptr;
  return &kSymbologies[symbology];
}

// Searches kCodeIdTable rather than the codeId column above, where several symbologies share a
// letter. The first match wins.
int SymbologyFromCodeId(int c) {
  // Turns away zero and negative input before the search, so a zero entry in the table can never
  // count as a match.
  if (c <= 0) return -1;
  // The cast to unsigned char makes entries of 0x80 and above compare as 128 to 255 even where
  // char is signed; without it they would be negative and never equal c.
  for (int i = 0; i < kSymbologyCount; ++i)
    if (static_cast<unsigned char>(kCodeIdTable[i]) == c) return i;
  return -1;
}

// An unknown symbology gives 0, which SymbologyFromCodeId in turn answers with -1.
char CodeIdOf(int symbology) {
  const SymbologyInfo* s = SymbologyInfoFor(symbology);
  return s ? s->codeId : 0;
}

// Compares the row's support class with the engine's symbol dimension. With dimension 1, PDF417
// (StackedOrMatrix) passes and QR (Matrix) does not; with dimension 2 both pass, while UPU Id Tag
// also needs legacyEngine to be false. Always rows ignore both arguments, but an out-of-range
// symbology is still refused.
bool SymbologySupportedBy(int symbology, int32_t symbolDimension, bool legacyEngine) {
  const SymbologyInfo* s = SymbologyInfoFor(symbology);
  if (!s) return false;
  switch (s->support) {
    case S::Always: return true;
    case S::StackedOrMatrix: return symbolDimension == 1 || symbolDimension == 2;
    case S::Matrix: return symbolDimension == 2;
    case S::MatrixNotLegacy: return symbolDimension == 2 && !legacyEngine;
  }
  return false;
}

// Returns a pointer into the caller's struct, so writes through it change that struct and it is
// valid only as long as the struct is. Null means the symbology number is out of range.
uint32_t* SymbologySizeWord(AllSymbologyConfig_t& all, int symbology) {
  const SymbologyInfo* s = SymbologyInfoFor(symbology);
  if (!s) return nullptr;
  switch (s->kind) {
    case K::Range: return &(all.*(s->range)).dwStructSize;
    case K::Flags: return &(all.*(s->flags)).dwStructSize;
    case K::Ocr: return &all.ocr.dwStructSize;
  }
  return nullptr;
}

// Steps one 32-bit word past the size, which relies on the mask being the second word of the
// range, flags and OCR records alike. A field placed between the two in any of them would make
// this point at the wrong data.
uint32_t* SymbologyMaskWord(AllSymbologyConfig_t& all, int symbology) {
  uint32_t* size = SymbologySizeWord(all, symbology);
  return size ? size + 1 : nullptr;
}

// Null has two causes here, an out-of-range number or the OCR symbology, so a null result alone
// does not prove that the symbology is unknown.
uint32_t* SymbologyFlagsWord(AllSymbologyConfig_t& all, int symbology) {
  const SymbologyInfo* s = SymbologyInfoFor(symbology);
  if (!s) return nullptr;
  switch (s->kind) {
    case K::Range: return &(all.*(s->range)).flags;
    case K::Flags: return &(all.*(s->flags)).flags;
    // The OCR record's third word is its mode; it has no option bits.
    case K::Ocr: return nullptr;
  }
  return nullptr;
}

// The kind test comes before the member pointer is used, because flags rows and the OCR row hold
// null there; they return null just as unknown numbers do.
SymbologyRangeConfig_t* SymbologyRangeRecord(AllSymbologyConfig_t& all, int symbology) {
  const SymbologyInfo* s = SymbologyInfoFor(symbology);
  if (!s || s->kind != K::Range) return nullptr;
  return &(all.*(s->range));
}

// Exact match only: a rate between two entries, such as 14400, gives -1 and is not rounded.
int BaudTableIndex(uint32_t rate) {
  for (int i = 0; i < kBaudTableSize; ++i)
    if (kBaudTable[i] == rate) return i;
  return -1;
}

// Parity is compared as a character code, so no parity is 'N' (78), not 0. For example 8, 'N', 1
// gives 2, and 8, 'N', 2 gives -1.
int WordFormatIndex(uint32_t dataBits, uint32_t parity, uint32_t stopBits) {
  for (int i = 0; i < kWordFormatTableSize; ++i) {
    const WordFormat& w = kWordFormatTable[i];
    if (w.dataBits == dataBits && static_cast<uint32_t>(w.parity) == parity && w.stopBits == stopBits)
      return i;
  }
  return -1;
}

// Copies just the chosen record from a compile-time initial cache and leaves the others as they
// are. The serial port item and unknown numbers reach the default branch, so no record changes for
// them.
void ResetCacheItem(int item) {
  constexpr AllConfig_t kInitial = InitialCache();
  AllConfig_t& c = g_configCache;
  switch (item) {
    case CONFIG_ITEM_BEEPER: c.beeper = kInitial.beeper; break;
    case CONFIG_ITEM_TRIGGER: c.trigger = kInitial.trigger; break;
    case CONFIG_ITEM_DECODER: c.decoder = kInitial.decoder; break;
    case CONFIG_ITEM_POWER: c.power = kInitial.power; break;
    case CONFIG_ITEM_VERSION: c.version = kInitial.version; break;
    case CONFIG_ITEM_SYMBOLOGY: c.symbology = kInitial.symbology; break;
    case CONFIG_ITEM_IMAGE_ACQUISITION: c.imageAcquisition = kInitial.imageAcquisition; break;
    case CONFIG_ITEM_IMAGE_TRANSFER: c.imageTransfer = kInitial.imageTransfer; break;
    case CONFIG_ITEM_SEQUENCE: c.sequence = kInitial.sequence; break;
    // Calls itself once per item; the loop stops at the sequence item, before the all-items
    // number, so the recursion is one level deep.
    case CONFIG_ITEM_ALL: {
      // Everything but the line settings, which are not part of the cache.
      for (int i = CONFIG_ITEM_BEEPER; i <= CONFIG_ITEM_SEQUENCE; ++i)
        if (i != CONFIG_ITEM_SERIAL_PORT) ResetCacheItem(i);
      break;
    }
    default: break;
  }
  // Runs whatever the item was, so the outer size word is correct again after each call.
  c.dwStructSize = sizeof(AllConfig_t);
}

// These four hand out copies of the initial values by value; changing a result does not touch the
// globals.
AllConfig_t InitialConfigCache() { return InitialCache(); }
ImageAcquisitionConfig_t InitialImageAcquisition() { return InitialAcquisition(); }
ImageTransferConfig_t InitialImageTransfer() { return InitialTransfer(); }
ImageTransferConfig_t InitialImageTransferDebug() { return InitialTransferDebug(); }

// Repeats the start values of the global definitions at the end of the file. A global added or
// given a new start value there needs the same change here, or state from one test reaches the
// next.
void ResetConfigStateForTest() {
  g_configCache = InitialCache();
  g_imgAcqu = InitialAcquisition();
  g_imageTransfer = InitialTransfer();
  g_imageTransferDebug = InitialTransferDebug();
  // The trigger session and the serial port settings start from a plain empty initialiser, with no
  // size stamped, unlike the trigger record in the cache, which goes through Sized.
  g_triggerSession = TriggerConfig_t{};
  g_serialPort = ConnectConfig_t{};
  g_capabilities = InitialCapabilities();
  g_engineInfo = EngineInfo_t{};
  g_bLegacyEngine = true;
  for (bool& b : g_bSymbologySupported) b = false;
}

}  // namespace qmx

// Constant-initialised, so they hold their values before any other static
// initialiser of the library runs.
constinit AllConfig_t g_configCache = qmx::InitialCache();
constinit ImageAcquisitionConfig_t g_imgAcqu = qmx::InitialAcquisition();
constinit ImageTransferConfig_t g_imageTransfer = qmx::InitialTransfer();
// Separate from g_imageTransfer, so later changes to one set of transfer settings do not show in
// the other.
constinit ImageTransferConfig_t g_imageTransferDebug = qmx::InitialTransferDebug();
constinit TriggerConfig_t g_triggerSession{};
constinit ConnectConfig_t g_serialPort{};
constinit ImagerCapabilities_t g_capabilities = qmx::InitialCapabilities();
constinit EngineInfo_t g_engineInfo{};
// Starts as true; passed to SymbologySupportedBy, that value rules out the MatrixNotLegacy rows,
// UPU Id Tag and 4CB, whatever the symbol dimension.
constinit bool g_bLegacyEngine = true;
// One entry per row of kSymbologies, all false at the start, including those whose support class
// is Always.
constinit bool g_bSymbologySupported[qmx::kSymbologyCount] = {};
