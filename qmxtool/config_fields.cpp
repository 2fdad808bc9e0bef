/*
 * Describes device configuration records as data, and converts single record fields to and from
 * text. Static tables give each configuration item or symbology its id, and each field its byte
 * offset, type and mask bit, so one pair of functions can serve every record type. A caller looks
 * up an item or symbology, picks a Field from its list, then passes it with the raw record bytes
 * to FieldText or ParseField. Field offsets count from the start of the record, so a Field is
 * valid only with the record type it was built from. The tables are built on first use and never
 * change afterwards.
 */
#include "config_fields.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace qmxtool {
namespace {

// These macros fill Field by position, so the argument order has to follow the member order of the
// struct. Numbers are fixed at 4 bytes because ReadInt and WriteInt copy exactly that many.
#define QT_INT(rec, member, name, mask, tag) \
  Field { name, offsetof(rec, member), FieldType::Int, 4, mask, tag, false }
// Same layout as QT_INT, but with the last member true, which makes ParseField refuse the field
// before it looks at the value.
#define QT_RO(rec, member, name, mask, tag) \
  Field { name, offsetof(rec, member), FieldType::Int, 4, mask, tag, true }
// Takes the size from the array itself, so the limit follows the record's declaration. It marks
// the field read only; text that can be set, such as the OCR template, is therefore written out as
// a full Field instead.
#define QT_TEXT(rec, member, name, mask, tag) \
  Field { name, offsetof(rec, member), FieldType::Text, sizeof(rec::member), mask, tag, true }

// The cast to unsigned char is needed because tolower is undefined for negative values, which a
// plain char can hold for bytes above 127.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Copies the bytes instead of casting the pointer, since a record arrives as plain bytes and an
// int32_t access through it could break alignment or aliasing rules.
int32_t ReadInt(const unsigned char* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// Counterpart of ReadInt; it writes 4 bytes in the machine's own byte order.
void WriteInt(unsigned char* p, int32_t v) { std::memcpy(p, &v, 4); }

}  // namespace

// Returns a reference to one static table, so pointers to its items and fields, as FindItem and
// FindField give them out, stay valid while the program runs normally.
const std::vector<Item>& Items() {
  using B = BeeperConfig_t;
  using T = TriggerConfig_t;
  using D = DecoderConfig_t;
  using P = PowerConfig_t;
  using V = VersionInfo_t;
  using L = ConnectConfig_t;
  using A = ImageAcquisitionConfig_t;
  using X = ImageTransferConfig_t;
  using S = SequenceConfig_t;
  // Each row gives name, id, record size, full mask and fields. Fields may share a mask bit: the
  // four centerWindow bounds all use 0x040, so that bit stands for the four values together and
  // not for one of them. A full mask may also hold bits that no field here names, as in
  // image-acquisition, where 0x3FFF includes 0x0200 and 0x0400. The line record has no mask, so
  // its full mask and its fields' masks are 0. Item names must be lower case, or FindItem cannot
  // match them.
  static const std::vector<Item> kItems = {
      {"beeper",
       CONFIG_ITEM_BEEPER,
       sizeof(B),
       0x7F,
       {QT_INT(B, beepOnDecode, "beepOnDecode", 0x01, "BEPRPT"), QT_INT(B, shortBeep, "shortBeep", 0x02, "BEPBIP"),
        QT_INT(B, beepOnMenuCommand, "beepOnMenuCommand", 0x04, "MNUBEP"),
        QT_INT(B, beeperVolume, "beeperVolume", 0x08, "BEPLVL"),
        QT_INT(B, goodReadFrequency, "goodReadFrequency", 0x10, "BEPFQ1"),
        QT_INT(B, beepsOnError, "beepsOnError", 0x20, "BEPERR"),
        QT_INT(B, errorFrequency, "errorFrequency", 0x40, "BEPFQ2")}},
      {"trigger",
       CONFIG_ITEM_TRIGGER,
       sizeof(T),
       0x3,
       {QT_INT(T, triggerMode, "triggerMode", 0x1, "TRGMOD"),
        QT_INT(T, triggerTimeout, "triggerTimeout", 0x2, "TRGSTO")}},
      {"decoder",
       CONFIG_ITEM_DECODER,
       sizeof(D),
       0x7FF,
       {QT_RO(D, maxMessageSize, "maxMessageSize", 0x001, "MSG_MX"),
        QT_INT(D, decodeMultiple, "decodeMultiple", 0x002, "SHOTGN"),
        QT_INT(D, aimersDuringDecode, "aimersDuringDecode", 0x004, "SCNAIM"),
        QT_INT(D, printWeight, "printWeight", 0x008, "PRTWGT"),
        QT_INT(D, decodeMethod, "decodeMethod", 0x010, "DECMOD"),
        QT_INT(D, centerDecode, "centerDecode", 0x020, "DECWIN"),
        QT_INT(D, centerWindowLeft, "centerWindowLeft", 0x040, "DECLFT"),
        QT_INT(D, centerWindowTop, "centerWindowTop", 0x040, "DECTOP"),
        QT_INT(D, centerWindowRight, "centerWindowRight", 0x040, "DECRGT"),
        QT_INT(D, centerWindowBottom, "centerWindowBottom", 0x040, "DECBOT"),
        QT_INT(D, illumination, "illumination", 0x080, "ENGILL"),
        QT_INT(D, upcAddendaDelay, "upcAddendaDelay", 0x100, "DLYADD"),
        QT_INT(D, compositeDelay, "compositeDelay", 0x200, "DLYCOM"),
        QT_INT(D, concatenateDelay, "concatenateDelay", 0x400, "DLYCCT")}},
      // The power record's event and window (0x400, 0x800) are handles of an
      // application, nothing a command line can hold.
      {"power",
       CONFIG_ITEM_POWER,
       sizeof(P),
       0x13FF,
       {QT_INT(P, triggerMode, "triggerMode", 0x0001, "TRGMOD"),
        QT_INT(P, triggerTimeout, "triggerTimeout", 0x0002, "TRGSTO"),
        QT_INT(P, triggerLowPowerTimeout, "triggerLowPowerTimeout", 0x0004, "TRGLPT"),
        QT_INT(P, ledIntensity, "ledIntensity", 0x0008, "PWRLDC"),
        QT_INT(P, systemSpeed, "systemSpeed", 0x0010, "PWRSPD"), QT_INT(P, aimerMode, "aimerMode", 0x0020, "SCNAIM"),
        QT_INT(P, aimerDuration, "aimerDuration", 0x0040, "SCNADR"),
        QT_INT(P, aimerDelay, "aimerDelay", 0x0080, "SCNDLY"),
        QT_INT(P, autoAimerTimeout, "autoAimerTimeout", 0x1000, "SCNAAM"),
        QT_INT(P, scanDriverTimeout, "scanDriverTimeout", 0x0100, "SDRTIM"),
        QT_INT(P, rs232LowPowerTimeout, "rs232LowPowerTimeout", 0x0200, "232LPT")}},
      {"version",
       CONFIG_ITEM_VERSION,
       sizeof(V),
       0xFF,
       {QT_TEXT(V, sdkRevision, "sdkRevision", 0x01, ""),
        QT_TEXT(V, firmwareRevision, "firmwareRevision", 0x02, "REV_SW"),
        QT_TEXT(V, firmwareRevisionWa, "firmwareRevisionWa", 0x04, "REV_WA"),
        QT_TEXT(V, bootRevision, "bootRevision", 0x08, "REV_BT"), QT_TEXT(V, deviceName, "deviceName", 0x10, ""),
        QT_TEXT(V, serialNumber, "serialNumber", 0x20, ""),
        QT_TEXT(V, decoderRevision, "decoderRevision", 0x40, "REV_DR"),
        QT_TEXT(V, scanDriverRevision, "scanDriverRevision", 0x80, "REV_SD")}},
      {"line",
       CONFIG_ITEM_SERIAL_PORT,
       sizeof(L),
       0,
       {QT_INT(L, dwBaudRate, "baud", 0, "232BAD"), QT_INT(L, dwDataBits, "dataBits", 0, ""),
        Field{"parity", offsetof(L, dwParity), FieldType::Parity, 4, 0, "", false},
        QT_INT(L, dwStopBits, "stopBits", 0, "")}},
      {"image-acquisition",
       CONFIG_ITEM_IMAGE_ACQUISITION,
       sizeof(A),
       0x3FFF,
       {QT_INT(A, dwWhiteValue, "whiteValue", 0x0001, "SNPWHT"),
        QT_INT(A, dwWhiteWindow, "whiteWindow", 0x0002, "SNPDEL"),
        QT_INT(A, dwMaxNumExposures, "maxNumExposures", 0x0004, "SNPTRY"),
        QT_INT(A, illuminatCycle, "illuminationCycle", 0x0008, "SNPLED"),
        QT_INT(A, aimerCycle, "aimerCycle", 0x0010, "SNPAIM"), QT_INT(A, dwFixedGain, "fixedGain", 0x0020, "SNPGAN"),
        QT_INT(A, dwFixedExposure, "fixedExposure", 0x0040, "SNPEXP"),
        QT_INT(A, frameRate, "frameRate", 0x0080, "SNPFRM"), QT_INT(A, captureMode, "captureMode", 0x0100, "SNPSTY"),
        QT_INT(A, forceVga, "forceVga", 0x0800, "IMGVGA"),
        QT_INT(A, dwTargetPercentile, "targetPercentile", 0x1000, "SNPPCT"),
        QT_INT(A, bBeepOnCapture, "beepOnCapture", 0x2000, "SNPBEP")}},
      {"image-transfer",
       CONFIG_ITEM_IMAGE_TRANSFER,
       sizeof(X),
       0xFF3F,
       {QT_RO(X, bitsPerPixel, "bitsPerPixel", 0x0001, "IMGBPP"), QT_INT(X, subsample, "subsample", 0x0002, "IMGSUB"),
        QT_INT(X, windowLeft, "windowLeft", 0x0004, "IMGWNL"), QT_INT(X, windowTop, "windowTop", 0x0004, "IMGWNT"),
        QT_INT(X, windowRight, "windowRight", 0x0004, "IMGWNR"),
        QT_INT(X, windowBottom, "windowBottom", 0x0004, "IMGWNB"),
        QT_INT(X, compressionMode, "compressionMode", 0x0008, "IMGFMT"),
        QT_INT(X, histogramStretch, "histogramStretch", 0x0010, "IMGHIS"),
        QT_INT(X, jpegQuality, "jpegQuality", 0x0020, "IMGJQF"),
        QT_INT(X, edgeEnhancement, "edgeEnhancement", 0x0100, "IMGEDG"),
        QT_INT(X, gammaCorrection, "gammaCorrection", 0x0200, "IMGGAM"),
        QT_INT(X, ultraTextFilter, "ultraTextFilter", 0x0400, "IMGUSH"),
        QT_INT(X, infinityFilter, "infinityFilter", 0x0800, "IMGINF"),
        QT_INT(X, flipImage, "flipImage", 0x1000, "IMGROT"),
        QT_INT(X, speckleFilter, "speckleFilter", 0x2000, "IMGFSP"),
        QT_INT(X, unsharpenFilter, "unsharpenFilter", 0x4000, "IMGSNZ"),
        QT_INT(X, adaptiveTextFilter, "adaptiveTextFilter", 0x8000, "IMGAUT")}},
      {"sequence",
       CONFIG_ITEM_SEQUENCE,
       sizeof(S),
       0x3,
       {QT_INT(S, sequenceEnable, "sequenceEnable", 0x1, "SEQ_EN"),
        Field{"entries", offsetof(S, entryCount), FieldType::Sequence, 4 + sizeof(S::entries), 0x2, "SEQBLK", false}}},
  };
  // Tags are unique only within an item: TRGMOD appears under both trigger and power, which is why
  // a tag is looked up in a given item and not across the table.
  return kItems;
}

// Only the caller's text is lowered, so this relies on the table's names being lower case already.
// An unknown name gives null, which the caller has to check.
const Item* FindItem(const std::string& name) {
  // Items() returns a reference to the static table, so the address of the loop's element outlives
  // the loop.
  for (const Item& i : Items())
    if (Lower(name) == i.name) return &i;
  return nullptr;
}

// Lowers both sides, since field names such as beepOnDecode have capitals and tags are in upper
// case. The first match in table order wins, and the pointer belongs to the item passed in.
const Field* FindField(const Item& item, const std::string& name) {
  // The test for a non-empty tag keeps an empty name from matching a field that has no tag, such
  // as dataBits in the line item.
  for (const Field& f : item.fields)
    if (Lower(name) == Lower(f.name) || (*f.tag && Lower(name) == Lower(f.tag))) return &f;
  return nullptr;
}

// The kind decides which record layout a symbology uses, and through it the result of both
// SymbologyFields and SymbologyRecordSize. A wrong kind in a row would make field offsets and
// record size disagree with the symbology's real record.
const std::vector<Symbology>& Symbologies() {
  using K = SymbologyKind;
  static const std::vector<Symbology> kSymbologies = {
      {"aztec", SYM_AZTEC, K::Range},
      {"mesa", SYM_MESA, K::Flags},
      {"codabar", SYM_CODABAR, K::Range},
      {"code11", SYM_CODE11, K::Range},
      {"code128", SYM_CODE128, K::Range},
      {"code39", SYM_CODE39, K::Range},
      {"code49", SYM_CODE49, K::Range},
      {"code93", SYM_CODE93, K::Range},
      {"composite", SYM_COMPOSITE, K::Range},
      {"datamatrix", SYM_DATAMATRIX, K::Range},
      {"ean8", SYM_EAN8, K::Flags},
      {"ean13", SYM_EAN13, K::Flags},
      {"int25", SYM_INT25, K::Range},
      {"maxicode", SYM_MAXICODE, K::Range},
      {"micropdf", SYM_MICROPDF, K::Range},
      {"ocr", SYM_OCR, K::Ocr},
      {"pdf417", SYM_PDF417, K::Range},
      {"postnet", SYM_POSTNET, K::Flags},
      {"qr", SYM_QR, K::Range},
      {"rss", SYM_RSS, K::Range},
      {"upca", SYM_UPCA, K::Flags},
      {"upce0", SYM_UPCE0, K::Flags},
      {"upce1", SYM_UPCE1, K::Flags},
      {"isbt", SYM_ISBT, K::Flags},
      {"bpo", SYM_BPO, K::Flags},
      {"canpost", SYM_CANPOST, K::Flags},
      {"auspost", SYM_AUSPOST, K::Flags},
      {"iata25", SYM_IATA25, K::Range},
      {"codablock", SYM_CODABLOCK, K::Range},
      {"japost", SYM_JAPOST, K::Flags},
      {"planet", SYM_PLANET, K::Flags},
      {"dutchpost", SYM_DUTCHPOST, K::Flags},
      {"msi", SYM_MSI, K::Range},
      {"tlcode39", SYM_TLCODE39, K::Flags},
      {"matrix25", SYM_MATRIX25, K::Range},
      {"koreapost", SYM_KOREAPOST, K::Range},
      {"trioptic", SYM_TRIOPTIC, K::Flags},
      {"code32", SYM_CODE32, K::Flags},
      {"strt25", SYM_STRT25, K::Range},
      {"plessey", SYM_PLESSEY, K::Range},
      {"chinapost", SYM_CHINAPOST, K::Range},
      {"telepen", SYM_TELEPEN, K::Range},
      {"code16k", SYM_CODE16K, K::Range},
      {"posicode", SYM_POSICODE, K::Range},
      {"coupon", SYM_COUPON, K::Flags},
      {"upuid", SYM_UPUID, K::Flags},
      {"4cb", SYM_4CB, K::Flags},
  };
  return kSymbologies;
}

// Works like FindItem: names in the table must be lower case, and null means that no symbology has
// this name. ParseField relies on the null to reject a bad sequence entry.
const Symbology* FindSymbology(const std::string& name) {
  for (const Symbology& s : Symbologies())
    if (Lower(name) == s.name) return &s;
  return nullptr;
}

// Picks the field list by record layout, not by single symbology. It must stay in step with
// SymbologyRecordSize, because a field's offset has to lie inside a record of the size given
// there.
const std::vector<Field>& SymbologyFields(SymbologyKind kind) {
  using R = SymbologyRangeConfig_t;
  using O = OcrConfig_t;
  // The offset is taken from the range record although it is used on the flags record, so flags
  // has to sit at the same place in both structures.
  static const std::vector<Field> kFlags = {QT_INT(R, flags, "flags", 0x1, "")};
  static const std::vector<Field> kRange = {QT_INT(R, flags, "flags", 0x1, ""),
                                            QT_INT(R, minLength, "minLength", 0x2, ""),
                                            QT_INT(R, maxLength, "maxLength", 0x4, "")};
  // These text fields are spelled out because QT_TEXT would make them read only.
  static const std::vector<Field> kOcr = {
      QT_INT(O, mode, "mode", 0x08, "OCRENA"),
      QT_INT(O, direction, "direction", 0x10, "OCRDIR"),
      Field{"template", offsetof(O, ocrTemplate), FieldType::Text, sizeof(O::ocrTemplate), 0x20, "OCRTMP", false},
      Field{"groupG", offsetof(O, groupG), FieldType::Text, sizeof(O::groupG), 0x80, "OCRGPG", false},
      Field{"groupH", offsetof(O, groupH), FieldType::Text, sizeof(O::groupH), 0x40, "OCRGPH", false},
      Field{"checkChars", offsetof(O, checkChars), FieldType::Text, sizeof(O::checkChars), 0x100, "OCRCHK", false}};
  switch (kind) {
    case SymbologyKind::Flags:
      return kFlags;
    case SymbologyKind::Range:
      return kRange;
    // Ocr is the one remaining kind. A new kind would land here too and get the OCR fields, so it
    // needs its own case both here and in SymbologyRecordSize.
    default:
      return kOcr;
  }
}

// Uses the same split by kind as SymbologyFields, with the OCR record as the default.
uint32_t SymbologyRecordSize(SymbologyKind kind) {
  switch (kind) {
    case SymbologyKind::Flags:
      return sizeof(SymbologyFlagsConfig_t);
    case SymbologyKind::Range:
      return sizeof(SymbologyRangeConfig_t);
    default:
      return sizeof(OcrConfig_t);
  }
}

// One list serves all symbologies and does not say which of them take a given bit. The two entries
// named by bit number stand for bits whose meaning depends on the symbology: 0x00020000 is 1 << 17
// and 0x00040000 is 1 << 18.
const std::vector<FlagBit>& FlagBits() {
  static const std::vector<FlagBit> kBits = {
      {"enable", SYMBOLOGY_ENABLE},
      {"check-char", SYMBOLOGY_CHECK_CHAR},
      {"check-char-transmit", SYMBOLOGY_CHECK_CHAR_TRANSMIT},
      {"start-stop-transmit", SYMBOLOGY_START_STOP_XMIT},
      {"append-mode", SYMBOLOGY_ENABLE_APPEND_MODE},
      {"full-ascii", SYMBOLOGY_ENABLE_FULLASCII},
      {"num-sys-transmit", SYMBOLOGY_NUM_SYS_TRANSMIT},
      {"2-digit-addenda", SYMBOLOGY_2_DIGIT_ADDENDA},
      {"5-digit-addenda", SYMBOLOGY_5_DIGIT_ADDENDA},
      {"addenda-required", SYMBOLOGY_ADDENDA_REQUIRED},
      {"addenda-separator", SYMBOLOGY_ADDENDA_SEPARATOR},
      {"expanded-upce", SYMBOLOGY_EXPANDED_UPCE},
      {"upce1-enable", SYMBOLOGY_UPCE1_ENABLE},
      {"composite-upc", SYMBOLOGY_COMPOSITE_UPC},
      {"aztec-rune", SYMBOLOGY_AZTEC_RUNE},
      {"australian-bar-width", SYMBOLOGY_AUSTRALIAN_BAR_WIDTH},
      {"bit17", 0x00020000u},  // AUS numeric N table, or Mesa IMS
      {"bit18", 0x00040000u},  // AUS alphanumeric C table, or Mesa 1MS
      {"mesa-3ms", SYMBOLOGY_MESA_3MS},
      {"mesa-9ms", SYMBOLOGY_MESA_9MS},
      {"mesa-ums", SYMBOLOGY_MESA_UMS},
      {"mesa-ems", SYMBOLOGY_MESA_EMS},
      {"rse-enable", SYMBOLOGY_RSE_ENABLE},
      {"rsl-enable", SYMBOLOGY_RSL_ENABLE},
      {"rss-enable", SYMBOLOGY_RSS_ENABLE},
      {"telepen-old-style", SYMBOLOGY_TELEPEN_OLD_STYLE},
      {"posicode-limited-1", SYMBOLOGY_POSICODE_LIMITED_1},
      {"posicode-limited-2", SYMBOLOGY_POSICODE_LIMITED_2},
      {"codabar-concatenate", SYMBOLOGY_CODABAR_CONCATENATE},
  };
  return kBits;
}

// Accepts the signed and the unsigned 32-bit range at once, from -2147483648 to 4294967295, which
// is why the result is 64 bits wide. On failure out is left as it was.
bool ParseInt(const std::string& text, int64_t& out) {
  if (text.empty()) return false;
  // strtoll sets errno on overflow but does not clear it on success, so an old error would
  // otherwise make a good number fail.
  errno = 0;
  char* end = nullptr;
  // The base is chosen here and not left to strtoll's base 0, which would read a leading zero as
  // octal: 010 gives 10, not 8. A bare 0x is too short to count as hex; it is read as decimal,
  // stops at the x and is refused. So is -0x10, as the prefix must come first.
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const long long v = std::strtoll(text.c_str(), &end, hex ? 16 : 10);
  // Refuses overflow, text without digits, and anything left after the number, such as 12ab.
  if (errno != 0 || end == text.c_str() || *end != '\0') return false;
  if (v < INT32_MIN || v > int64_t{UINT32_MAX}) return false;
  out = v;
  return true;
}

// The record must be at least as long as the field's offset plus its size, since nothing here
// knows the record's length.
std::string FieldText(const Field& f, const unsigned char* record) {
  const unsigned char* p = record + f.offset;
  switch (f.type) {
    case FieldType::Int:
      // Prints the signed value, so a field set to 0xFFFFFFFF reads back as -1.
      return std::to_string(ReadInt(p));
    case FieldType::Parity: {
      const int32_t v = ReadInt(p);
      // A printable code is shown as its character, so 78 gives N. Anything else, such as 0, is
      // shown as a number to keep control characters out of the output.
      return v >= 32 && v < 127 ? std::string(1, static_cast<char>(v)) : std::to_string(v);
    }
    case FieldType::Text: {
      const char* s = reinterpret_cast<const char*>(p);
      // The length is bounded by the array size because a completely filled array may hold no zero
      // byte.
      return std::string(s, strnlen(s, f.size));
    }
    case FieldType::Sequence: {
      // The field starts at the record's entry count, and the entries are taken to follow directly
      // after these 4 bytes.
      const int32_t count = ReadInt(p);
      std::string out;
      const auto* entries = reinterpret_cast<const SequenceEntry_t*>(p + 4);
      // The count comes from the record, so it is also held to the array's capacity; a negative
      // count gives empty text.
      for (int32_t i = 0; i < count && i < SEQUENCE_ENTRY_COUNT; ++i) {
        SequenceEntry_t e;
        std::memcpy(&e, &entries[i], sizeof e);
        // The number stays as the text when no symbology in the table has this id.
        std::string sym = std::to_string(static_cast<int>(e.symbology));
        for (const Symbology& s : Symbologies())
          if (s.id == e.symbology) sym = s.name;
        if (!out.empty()) out += ',';
        // The second colon is written even without match text, as in code39:5: with nothing after
        // it. ParseField reads that form back as an empty match.
        out += sym + ":" + std::to_string(e.length) + ":" + std::string(e.matchString, strnlen(e.matchString, 32));
      }
      return out;
    }
  }
  return {};
}

// Each check comes before the first write, so a refused value leaves the record unchanged. On
// failure *why is assigned without a test, so the pointer must not be null. The function changes
// only the field's own bytes; setting the mask bit in the record is not done here.
bool ParseField(const Field& f, const std::string& value, unsigned char* record, std::string* why) {
  unsigned char* p = record + f.offset;
  if (f.readOnly) {
    *why = std::string(f.name) + " is read only";
    return false;
  }
  switch (f.type) {
    case FieldType::Int: {
      int64_t v = 0;
      if (!ParseInt(value, v)) {
        *why = "'" + value + "' is not a whole number of 32 bits (decimal or 0x hex)";
        return false;
      }
      // The step through uint32_t keeps the low 32 bits, so 4294967295 is stored as the same bits
      // as -1.
      WriteInt(p, static_cast<int32_t>(static_cast<uint32_t>(v)));
      return true;
    }
    case FieldType::Parity: {
      static const std::string kLetters = "NOEMS";
      if (value.size() != 1 || kLetters.find(static_cast<char>(std::toupper(value[0]))) == std::string::npos) {
        *why = "parity is one of N, O, E, M, S";
        return false;
      }
      // Stored in upper case whichever case was typed, so both e and E give 69.
      WriteInt(p, std::toupper(static_cast<unsigned char>(value[0])));
      return true;
    }
    case FieldType::Text: {
      // A value as long as the array is refused too, which leaves room for the ending zero: a
      // 32-byte array takes 31 characters.
      if (value.size() >= f.size) {
        *why = std::string(f.name) + " takes at most " + std::to_string(f.size - 1) + " characters";
        return false;
      }
      // Clearing the whole array first supplies the ending zero and removes the tail of a longer
      // old text.
      std::memset(p, 0, f.size);
      std::memcpy(p, value.data(), value.size());
      return true;
    }
    // All entries are parsed into a list first and copied only after the last one has passed, so
    // an error in a late entry does not leave half a sequence in the record.
    case FieldType::Sequence: {
      // NAME:LENGTH:MATCH,NAME:LENGTH:MATCH,... (an empty value clears the sequence)
      std::vector<SequenceEntry_t> entries;
      size_t at = 0;
      while (at < value.size()) {
        size_t end = value.find(',', at);
        if (end == std::string::npos) end = value.size();
        const std::string part = value.substr(at, end - at);
        // Steps over the comma. For the last part this goes past the end and stops the loop, and a
        // comma at the very end adds no entry. An empty part between two commas is refused, since
        // no symbology has an empty name.
        at = end + 1;
        const size_t c1 = part.find(':');
        // Only the first two colons separate, so match text may contain colons but not commas. In
        // code39:5:AB, c1 is 6 and c2 is 8, so the length is the one character at 7 and the match
        // text is AB.
        const size_t c2 = c1 == std::string::npos ? c1 : part.find(':', c1 + 1);
        const Symbology* sym = FindSymbology(part.substr(0, c1));
        int64_t length = 0;
        // The test of c1 has to come first: without a colon, c1 + 1 would wrap to 0 and the whole
        // part would be read as a length.
        if (c1 == std::string::npos || !sym ||
            !ParseInt(part.substr(c1 + 1, c2 == std::string::npos ? std::string::npos : c2 - c1 - 1), length) ||
            length < 0 || length > 9999) {
          *why = "a sequence entry is SYMBOLOGY:LENGTH[:MATCH] with a length from 0 to 9999, not '" + part + "'";
          return false;
        }
        const std::string match = c2 == std::string::npos ? "" : part.substr(c2 + 1);
        // FieldText reads up to 32 bytes of matchString, so 31 characters leave one for the ending
        // zero. The copy below has no bound of its own and depends on this check.
        if (match.size() > 31) {
          *why = "a sequence entry's match text has at most 31 characters";
          return false;
        }
        // Starts zeroed, so the match text is followed by zeros without further work.
        SequenceEntry_t e{};
        e.symbology = sym->id;
        e.length = static_cast<int32_t>(length);
        std::memcpy(e.matchString, match.data(), match.size());
        entries.push_back(e);
      }
      // Guards the copy loop, which would otherwise drop the surplus entries while the stored
      // count still included them.
      if (entries.size() > SEQUENCE_ENTRY_COUNT) {
        *why = "the sequence has at most 12 entries";
        return false;
      }
      WriteInt(p, static_cast<int32_t>(entries.size()));
      // The field's size covers the 4-byte count and the entries, so the entries take up the size
      // less 4.
      std::memset(p + 4, 0, f.size - 4);
      // Writes each slot, used or not. Slots past the list get SYMBOLOGY_COUNT as their symbology
      // instead of the zero that clearing alone would leave there.
      for (size_t i = 0; i < SEQUENCE_ENTRY_COUNT; ++i) {
        SequenceEntry_t e{};
        if (i < entries.size())
          e = entries[i];
        else
          e.symbology = static_cast<Symbology_t>(SYMBOLOGY_COUNT);
        std::memcpy(p + 4 + i * sizeof e, &e, sizeof e);
      }
      return true;
    }
  }
  // Reached only if type holds a value outside the enumeration; *why is not set in that case.
  return false;
}

}  // namespace qmxtool
