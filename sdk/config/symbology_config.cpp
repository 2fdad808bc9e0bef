// The symbology functions: read and write one record or all, defaults, enable
// and disable, and the length range query.
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "config/config_exchange.h"
#include "config/config_model.h"
#include "config/config_ops.h"
#include "config/reply_parser.h"
#include "config/reply_walk.h"
#include "frame/frame.h"
#include "frame/sdk_state.h"
#include "qmxImager.h"
#include "transport/menu_command.h"

namespace qmx {
namespace {

// Turns a symbology number into menu command text and carries it over the line, driven by the kOps
// table instead of code per symbology. The five exported calls take the line lock and check the
// connection, then append items to a buffer through a running length and send them in an exchange.
// A read lets the parser fill g_configCache and copies from there to the caller; a write updates
// that cache only after the exchange has been accepted. g_szCommand is shared, so a call that uses
// it clears it first, and a length still at zero before sending means nothing applied.
constexpr uint32_t B(int n) { return 1u << n; }

// How an option's bits become the value sent.
enum class Send {
  Bit,     // 1 when the bit is set, else 0
  Check,   // 0 without bit 1, 1 with bit 1 alone, 2 with bits 1 and 2
  AusInt,  // 1 for bit 17, else 2 for bit 18, else 0
  PosLim,  // 1 for bit 27, else 2 for bit 28, else 0
};

// One item of a flags write. The bit counts only for Send::Bit; the other kinds test fixed bits in
// ValueOf, so their rows carry 0 here.
struct Option {
  const char* tag;
  uint32_t bit;
  Send send = Send::Bit;
};

// Selects the branch in qmxSetSymbologyDefaults. Tags and EnableBit add to a batch sent at the
// end, while ReadWrite and UpcE1 do their own exchanges inside the loop.
enum class Defaults {
  Tags,       // the symbology's "...DFT" commands
  ReadWrite,  // read the defaults, write them back
  EnableBit,  // the default enable bit, sent with the batch
  UpcE1,      // the current UPC-E record without UPC-E1
};

// One row of kOps. The arrays are sized for the fullest row, such as six Mesa enables or seven
// UPC-A options; slots a row leaves out are null, and the loops over them skip null tags.
struct Ops {
  const char* query[6];     // the flags query; a three-letter entry asks for a family
  Option write[7];          // the flags write
  const char* enables[6];   // what enabling and disabling sends
  // Must be exactly three letters: the buffers that join it with "MAX" or "MIN" hold six
  // characters and the zero, and a longer stem would be cut.
  const char* lengths;      // stem of the "MAX" and "MIN" tags, null without a range
  Defaults defaults;
  const char* defaultTags[3];
};

// The argument has to be a string literal, because the tags are made by joining adjacent literals:
// PLAIN("128") gives "128ENA", the length stem "128" and "128DFT".
#define PLAIN(s) \
  Ops { {s "ENA"}, {{s "ENA", B(0)}}, {s "ENA"}, s, Defaults::Tags, {s "DFT"} }
// Takes the whole tag, not a stem, since a row such as "C39B32" does not end in "ENA".
#define ENABLE_ONLY(t) \
  Ops { {t}, {{t, B(0)}}, {t}, nullptr, Defaults::EnableBit, {} }

// The UPC-E options, shared by UPC-E0 and UPC-E1 and sent once per call.
constexpr Option kUpcEOptions[] = {{"UPECKX", B(2)}, {"UPENSX", B(6)},  {"UPEEXP", B(11)}, {"UPEARQ", B(9)},
                                   {"UPEADS", B(10)}, {"UPEAD2", B(7)}, {"UPEAD5", B(8)}};

// Indexed directly by symbology number, so a row's position is its meaning: inserting or moving
// one shifts the commands of those after it. The order must also agree with kSymbologies, which
// gives the record kind for the same index.
const Ops kOps[kSymbologyCount] = {
    /* 0 Aztec */ {{"AZTENA", "AZTRUN"}, {{"AZTENA", B(0)}, {"AZTRUN", B(14)}}, {"AZTENA"}, "AZT", Defaults::Tags,
                   {"AZTDFT"}},
    /* 1 Mesa */
    {{"1MSENA", "3MSENA", "9MSENA", "IMSENA", "EMSENA", "UMSENA"},
     {{"1MSENA", B(18)}, {"3MSENA", B(19)}, {"9MSENA", B(20)}, {"IMSENA", B(17)}, {"EMSENA", B(22)},
      {"UMSENA", B(21)}},
     {"UMSENA", "EMSENA", "IMSENA", "9MSENA", "3MSENA", "1MSENA"},
     nullptr,
     Defaults::ReadWrite,
     {}},
    /* 2 Codabar */
    {{"CBRENA", "CBRSSX", "CBRCK2", "CBRCCT"},
     {{"CBRENA", B(0)}, {"CBRSSX", B(3)}, {"CBRCK2", 0, Send::Check}, {"CBRCCT", B(29)}},
     {"CBRENA"},
     "CBR",
     Defaults::Tags,
     {"CBRDFT"}},
    /* 3 Code 11 */ {{"C11ENA", "C11CK2"}, {{"C11ENA", B(0)}, {"C11CK2", B(1)}}, {"C11ENA"}, "C11", Defaults::Tags,
                     {"C11DFT"}},
    /* 4 */ PLAIN("128"),
    /* 5 Code 39 */
    {{"C39ENA", "C39APP", "C39SSX", "C39ASC", "C39CK2"},
     {{"C39ENA", B(0)}, {"C39APP", B(4)}, {"C39SSX", B(3)}, {"C39ASC", B(5)}, {"C39CK2", 0, Send::Check}},
     {"C39ENA"},
     "C39",
     Defaults::Tags,
     {"C39DFT"}},
    /* 6 */ PLAIN("C49"),
    /* 7 */ PLAIN("C93"),
    /* 8 Composite */ {{"COMENA", "COMUPC"}, {{"COMENA", B(0)}, {"COMUPC", B(13)}}, {"COMENA"}, "COM",
                       Defaults::ReadWrite, {}},
    /* 9 */ PLAIN("IDM"),
    /* 10 EAN-8 */
    {{"EA8"},
     {{"EA8ENA", B(0)}, {"EA8CKX", B(2)}, {"EA8ARQ", B(9)}, {"EA8ADS", B(10)}, {"EA8AD2", B(7)}, {"EA8AD5", B(8)}},
     {"EA8ENA"},
     nullptr,
     Defaults::Tags,
     {"EA8DFT"}},
    /* 11 EAN-13 */
    {{"E13"},
     {{"E13ENA", B(0)}, {"E13CKX", B(2)}, {"E13ARQ", B(9)}, {"E13ADS", B(10)}, {"E13AD2", B(7)}, {"E13AD5", B(8)}},
     {"E13ENA"},
     nullptr,
     Defaults::Tags,
     {"E13DFT"}},
    /* 12 Interleaved 2 of 5 */
    {{"I25ENA", "I25CK2"}, {{"I25ENA", B(0)}, {"I25CK2", 0, Send::Check}}, {"I25ENA"}, "I25", Defaults::Tags,
     {"I25DFT"}},
    /* 13 */ PLAIN("MAX"),
    /* 14 */ PLAIN("MPD"),
    /* 15 OCR: by its own bits below */ {{}, {}, {"OCRENA"}, nullptr, Defaults::Tags, {"OCRDFT"}},
    /* 16 */ PLAIN("PDF"),
    /* 17 Postnet */ {{"NET"}, {{"NETENA", B(0)}, {"NETCKX", B(2)}}, {"NETENA"}, nullptr, Defaults::ReadWrite, {}},
    /* 18 */ PLAIN("QRC"),
    /* 19 RSS */
    {{"RSEENA", "RSLENA", "RSSENA"},
     {{"RSEENA", B(23)}, {"RSLENA", B(24)}, {"RSSENA", B(25)}},
     {"RSSENA", "RSLENA", "RSEENA"},
     "RSE",
     Defaults::Tags,
     {"RSSDFT", "RSLDFT", "RSEDFT"}},
    /* 20 UPC-A */
    {{"UPA"},
     {{"UPAENA", B(0)}, {"UPACKX", B(2)}, {"UPANSX", B(6)}, {"UPAARQ", B(9)}, {"UPAADS", B(10)}, {"UPAAD2", B(7)},
      {"UPAAD5", B(8)}},
     {"UPAENA"},
     nullptr,
     Defaults::Tags,
     {"UPADFT"}},
    /* 21 UPC-E0, then the UPC-E options */
    {{"UE0"}, {{"UPEEN0", B(0)}}, {"UPEEN0"}, nullptr, Defaults::Tags, {"UPEDFT"}},
    /* 22 UPC-E1, then the options unless UPC-E0 had them */
    {{"UE1"}, {{"UPEEN1", B(12)}}, {"UPEEN1"}, nullptr, Defaults::UpcE1, {}},
    /* 23 */ ENABLE_ONLY("ISBENA"),
    /* 24 */ ENABLE_ONLY("BPOENA"),
    /* 25 */ ENABLE_ONLY("CANENA"),
    /* 26 Australian Post */
    {{"AUS"}, {{"AUSENA", B(0)}, {"AUSBAR", B(16)}, {"AUSINT", 0, Send::AusInt}}, {"AUSENA"}, nullptr,
     Defaults::ReadWrite, {}},
    /* 27 */ PLAIN("A25"),
    /* 28 */ PLAIN("CBF"),
    /* 29 */ ENABLE_ONLY("JAPENA"),
    /* 30 Planet */ {{"PLN"}, {{"PLNENA", B(0)}, {"PLNCKX", B(2)}}, {"PLNENA"}, nullptr, Defaults::ReadWrite, {}},
    /* 31 */ ENABLE_ONLY("KIXENA"),
    /* 32 MSI */ {{"MSIENA", "MSICHK"}, {{"MSIENA", B(0)}, {"MSICHK", B(2)}}, {"MSIENA"}, "MSI", Defaults::Tags,
                  {"MSIDFT"}},
    /* 33 */ ENABLE_ONLY("T39ENA"),
    /* 34 */ PLAIN("X25"),
    /* 35 */ PLAIN("KPC"),
    /* 36 */ ENABLE_ONLY("TRIENA"),
    /* 37 */ ENABLE_ONLY("C39B32"),
    /* 38 */ PLAIN("R25"),
    /* 39 */ PLAIN("PLS"),
    /* 40 */ PLAIN("CPC"),
    /* 41 Telepen */ {{"TELENA", "TELOLD"}, {{"TELENA", B(0)}, {"TELOLD", B(26)}}, {"TELENA"}, "TEL",
                      Defaults::Tags, {"TELDFT"}},
    /* 42 */ PLAIN("16K"),
    /* 43 PosiCode */
    {{"POSENA", "POSLIM"}, {{"POSENA", B(0)}, {"POSLIM", 0, Send::PosLim}}, {"POSENA"}, "POS", Defaults::Tags,
     {"POSDFT"}},
    /* 44 */ ENABLE_ONLY("CPNENA"),
    /* 45 */ ENABLE_ONLY("TAGENA"),
    /* 46 */ ENABLE_ONLY("4CBENA"),
};
#undef PLAIN
#undef ENABLE_ONLY

// The OCR settings by mask bit; direction is asked for too, so that a record
// read and written back keeps it.
struct OcrField {
  const char* tag;
  uint32_t bit;
  // Zero here does not mark a number; ComposeWrite tells numbers from texts by a size of 0.
  size_t offset;  // of the text field; 0 for the two numbers
  size_t size;
};
// Items go out in table order, not bit order, for both queries and writes. The bits are the OCR
// record's own and do not share the meaning of the 0x1, 0x2 and 0x4 used by the other records.
const OcrField kOcrFields[] = {
    {"OCRENA", 0x08, 0, 0},
    {"OCRDIR", 0x10, 0, 0},
    {"OCRTMP", 0x20, offsetof(OcrConfig_t, ocrTemplate), sizeof(OcrConfig_t::ocrTemplate)},
    {"OCRGPG", 0x80, offsetof(OcrConfig_t, groupG), sizeof(OcrConfig_t::groupG)},
    {"OCRGPH", 0x40, offsetof(OcrConfig_t, groupH), sizeof(OcrConfig_t::groupH)},
    {"OCRCHK", 0x100, offsetof(OcrConfig_t, checkChars), sizeof(OcrConfig_t::checkChars)},
};

// Two values mean every symbology, and neither may be used as an index. Callers therefore replace
// them with a loop from 0 to kSymbologyCount - 1 before touching kOps or the support table.
bool IsAll(int symbology) { return symbology == SYM_ALL || symbology == kSymbologyCount; }
bool InRange(int symbology) { return IsAll(symbology) || (symbology >= 0 && symbology < kSymbologyCount); }

// The size a caller must have put in the record's first word. The number has to pass InRange
// first, because it indexes kSymbologies.
uint32_t KindSize(int symbology) {
  if (IsAll(symbology)) return sizeof(AllSymbologyConfig_t);
  switch (kSymbologies[symbology].kind) {
    case SymbologyRecordKind::Range: return sizeof(SymbologyRangeConfig_t);
    case SymbologyRecordKind::Flags: return sizeof(SymbologyFlagsConfig_t);
    case SymbologyRecordKind::Ocr: return sizeof(OcrConfig_t);
  }
  return 0;
}

// Reads a 32-bit word of a record whose type is not yet known; copying avoids any alignment or
// aliasing assumption. Word 0 is the structure size, word 1 the mask and, outside OCR records,
// word 2 the flags. In an all-symbology block only word 0 is read this way.
uint32_t Word(const void* record, size_t index) {
  uint32_t w = 0;
  std::memcpy(&w, static_cast<const char*>(record) + index * sizeof w, sizeof w);
  return w;
}

int32_t ValueOf(const Option& o, uint32_t flags) {
  switch (o.send) {
    case Send::Bit: return (flags & o.bit) ? 1 : 0;
    // Bit 2 has no effect without bit 1: flags 0x2 give 1, 0x6 give 2, and 0x4 alone gives 0.
    case Send::Check: return !(flags & B(1)) ? 0 : (flags & B(2)) ? 2 : 1;
    // Bit 17 wins when both are set, so the two bits together still send 1.
    case Send::AusInt: return (flags & B(17)) ? 1 : (flags & B(18)) ? 2 : 0;
    case Send::PosLim: return (flags & B(27)) ? 1 : (flags & B(28)) ? 2 : 0;
  }
  return 0;
}

// Takes a plain index only; the values that mean all symbologies must have been resolved already.
bool Supported(int symbology) { return g_bSymbologySupported[symbology]; }

// The record of one symbology inside an all-symbology block.
void* RecordIn(AllSymbologyConfig_t& all, int symbology) { return SymbologySizeWord(all, symbology); }

// Appends a quoted text item when it can be sent safely; false otherwise.
// The item goes in whole: its closing quote is never cut off.
bool AppendQuoted(const char* tag, const char* field, size_t fieldSize, uint32_t& n) {
  // Room for 297 characters of text beside the two quotes and the zero; QuoteText refuses a longer
  // one.
  char quoted[300];
  if (!QuoteText(field, fieldSize, quoted, sizeof quoted)) return false;
  const size_t tagLength = std::strlen(tag);
  const size_t quotedLength = std::strlen(quoted);
  // Counts the separator only when something precedes the item, and leaves out the zero. With n at
  // 10, "OCRTMP" and a quoted text of 5 need 1 + 6 + 5 = 12, so n ends at 22.
  const size_t need = (n > 0 ? 1 : 0) + tagLength + quotedLength;
  // Checked before the first byte is written, so a refused item leaves both the command and n as
  // they were. The extra 1 is for the terminator.
  if (n + need + 1 > kCommandBufferSize) return false;
  char* at = g_szCommand + n;
  if (n > 0) *at++ = ';';
  std::memcpy(at, tag, tagLength);
  std::memcpy(at + tagLength, quoted, quotedLength + 1);
  n += static_cast<uint32_t>(need);
  return true;
}

// The progress of one composed command. The flag keeps the UPC-E options, which two symbologies
// share, from being asked for or sent twice when both are in the same call.
struct Batch {
  uint32_t n = 0;
  bool upcEOptionsDone = false;
};

// Appends the queries the mask asks for: 0x1 the flags, 0x4 the maximum and 0x2 the minimum
// length. For row 4 a mask of 0x7 adds 128ENA, 128MAX and 128MIN in that order. Length bits are
// ignored for a row without a stem, so b.n may come back unchanged, and the caller has to test for
// that.
void ComposeQuery(int sym, uint32_t mask, char q, Batch& b) {
  const Ops& ops = kOps[sym];
  if (sym == SYM_OCR) {
    for (const OcrField& f : kOcrFields)
      if (mask & f.bit) b.n = AppendQuery(g_szCommand, f.tag, q, b.n);
    return;
  }
  if (mask & 0x1) {
    for (const char* tag : ops.query)
      if (tag) b.n = AppendQuery(g_szCommand, tag, q, b.n);
    // The UE0 and UE1 queries do not cover the shared options, so the "UPE" family is asked for
    // once, by whichever of the two comes first.
    if ((sym == SYM_UPCE0 || sym == SYM_UPCE1) && !b.upcEOptionsDone) {
      b.n = AppendQuery(g_szCommand, "UPE", q, b.n);
      b.upcEOptionsDone = true;
    }
  }
  if (ops.lengths) {
    char tag[7];
    if (mask & 0x4) {
      std::snprintf(tag, sizeof tag, "%sMAX", ops.lengths);
      b.n = AppendQuery(g_szCommand, tag, q, b.n);
    }
    if (mask & 0x2) {
      std::snprintf(tag, sizeof tag, "%sMIN", ops.lengths);
      b.n = AppendQuery(g_szCommand, tag, q, b.n);
    }
  }
}

// false: an OCR text that cannot be sent.
bool ComposeWrite(int sym, const void* record, Batch& b) {
  const Ops& ops = kOps[sym];
  // Each record carries its own mask, so in a write of all symbologies one record can send its
  // flags while another sends only its lengths.
  const uint32_t mask = Word(record, 1);
  if (sym == SYM_OCR) {
    const auto* ocr = static_cast<const OcrConfig_t*>(record);
    for (const OcrField& f : kOcrFields) {
      if (!(mask & f.bit)) continue;
      if (f.size == 0) {
        // Any numeric entry other than 0x08 is taken as the direction; another number in
        // kOcrFields needs its own case here.
        b.n = AppendNumber(g_szCommand, f.tag, f.bit == 0x08 ? ocr->mode : ocr->direction, b.n);
      } else if (!AppendQuoted(f.tag, reinterpret_cast<const char*>(ocr) + f.offset, f.size, b.n)) {
        // Items appended earlier stay in g_szCommand, but the caller returns without sending and
        // the next user clears the buffer.
        return false;
      }
    }
    return true;
  }
  const uint32_t flags = Word(record, 2);
  if (mask & 0x1) {
    for (const Option& o : ops.write)
      if (o.tag) b.n = AppendNumber(g_szCommand, o.tag, ValueOf(o, flags), b.n);
    // The options take their values from the flags of the first UPC-E record that gets here. In a
    // write of all that is UPC-E0, unless it is unsupported or its mask lacks 0x1; then UPC-E1
    // supplies them.
    if ((sym == SYM_UPCE0 || sym == SYM_UPCE1) && !b.upcEOptionsDone) {
      for (const Option& o : kUpcEOptions) b.n = AppendNumber(g_szCommand, o.tag, ValueOf(o, flags), b.n);
      b.upcEOptionsDone = true;
    }
  }
  if (ops.lengths) {
    // Valid only because a length stem belongs to a range record. A stem on a row whose kind is
    // Flags would make this read past the end of the caller's structure.
    const auto* range = static_cast<const SymbologyRangeConfig_t*>(record);
    char tag[7];
    if (mask & 0x4) {
      std::snprintf(tag, sizeof tag, "%sMAX", ops.lengths);
      b.n = AppendNumber(g_szCommand, tag, range->maxLength, b.n);
    }
    if (mask & 0x2) {
      std::snprintf(tag, sizeof tag, "%sMIN", ops.lengths);
      b.n = AppendNumber(g_szCommand, tag, range->minLength, b.n);
    }
  }
  return true;
}

}  // namespace

// Copies up to the zero or fieldSize, whichever comes first, so a full field without a terminator
// is accepted. On false, out may hold a partial text and must not be used.
bool QuoteText(const char* text, size_t fieldSize, char* out, size_t outSize) {
  // Three bytes hold the shortest result, an empty pair of quotes and the zero.
  if (text == nullptr || out == nullptr || outSize < 3) return false;
  size_t n = 0;
  out[n++] = '"';
  for (size_t i = 0; i < fieldSize && text[i] != '\0'; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Only printable ASCII passes. The unsigned conversion matters: with a signed char, bytes from
    // 0x80 up would be negative.
    if (c < 0x20 || c > 0x7E) return false;
    // A quote inside the text would end the value early, so it is dropped and the rest kept: a"b
    // is sent as "ab".
    if (c == '"') continue;
    // Keeps two bytes back for the closing quote and the zero. With outSize 5 two characters fit;
    // the third finds n at 3 and fails.
    if (n + 2 >= outSize) return false;
    out[n++] = static_cast<char>(c);
  }
  out[n++] = '"';
  out[n] = '\0';
  return true;
}

// Caches the support decision for each index. It depends on the symbol dimension and the legacy
// flag, so it has to run again after either changes, or the loops below skip the wrong
// symbologies.
void RecomputeSupportedSymbologies() {
  for (int s = 0; s < kSymbologyCount; ++s)
    g_bSymbologySupported[s] = SymbologySupportedBy(s, g_capabilities.symbolDimension, g_bLegacyEngine);
}

}  // namespace qmx

using namespace qmx;

// Composes the queries, sends them as one command, and copies the answer out of the cache, not
// straight from the reply. The caller must have filled in the structure size and, for a single
// symbology, a nonzero mask.
QMX_EXTERN_C QMX_API Result_t qmxReadSymbologyConfig(int32_t current, Symbology_t symbology, void* record) {
  // The reader thread shares the line: the whole call holds it.
  const qmx::LineLock lineLock;
  if (!g_bConnected) return RESULT_NOT_CONNECTED;
  if (!IsReadable(record)) return RESULT_INVALID_PARAMETER;
  if (!DeviceReady()) return RESULT_NOT_CONNECTED;
  const int sym = symbology;
  if (!InRange(sym)) return RESULT_INVALID_PARAMETER;
  // Has to follow InRange, since KindSize indexes a table, and has to precede the copies at the
  // end, which rely on the record being of this size.
  if (Word(record, 0) != KindSize(sym)) return RESULT_STRUCT_SIZE_MISMATCH;
  const bool all = IsAll(sym);
  if (all) ResetCacheItem(CONFIG_ITEM_SYMBOLOGY);
  // An all-symbology block has no mask of its own, so everything is asked for; all bits set covers
  // the OCR fields too.
  const uint32_t mask = all ? 0xFFFFFFFFu : Word(record, 1);
  if (mask == 0) return RESULT_INVALID_PARAMETER;

  const char q = QueryChar(current);
  AllSymbologyConfig_t& cache = g_configCache.symbology;
  ClearCommand();
  Batch b;
  for (int s = all ? 0 : sym; s < (all ? kSymbologyCount : sym + 1); ++s) {
    if (!Supported(s)) continue;
    ComposeQuery(s, mask, q, b);
    // Puts size and mask into the cached record. A read of all hands these words to the caller
    // with the block, and a later write of that block needs them, because it skips records whose
    // mask is zero.
    uint32_t* header = SymbologySizeWord(cache, s);
    header[0] = KindSize(s);
    header[1] = mask;
  }
  if (b.n == 0) return RESULT_UNSUPPORTED_FUNCTION;
  const Exchanged e = Exchange(g_szCommand, b.n, 0);
  if (!ReadOk(e)) return RESULT_COMMUNICATION_FAILED;
  // The status is the byte before the reply's last one, so this looks at the last item only; the
  // length test keeps the index from wrapping below zero.
  if (e.length >= 2 && (e.reply[e.length - 2] == kNak || e.reply[e.length - 2] == kEnq))
    return RESULT_UNSUPPORTED_FUNCTION;
  // Moves the values from the reply into the cache, so the copies below must come after it.
  if (!ParseReply(e.reply, e.length)) return RESULT_UNSUPPORTED_FUNCTION;

  if (all) {
    auto* out = static_cast<AllSymbologyConfig_t*>(record);
    // The assignment replaces the whole block, so the caller's own size word is saved and put
    // back.
    const uint32_t size = out->dwStructSize;
    *out = cache;
    out->dwStructSize = size;
  } else if (sym == SYM_OCR) {
    auto* out = static_cast<OcrConfig_t*>(record);
    // Skips the first 8 bytes, the size and mask words, which stay as the caller set them.
    std::memcpy(reinterpret_cast<char*>(out) + 8, reinterpret_cast<const char*>(&cache.ocr) + 8, sizeof(OcrConfig_t) - 8);
  } else if (SymbologyRangeConfig_t* r = SymbologyRangeRecord(cache, sym)) {
    // Copies all three values whatever the mask was: with mask 0x1 the lengths are those the cache
    // already held.
    auto* out = static_cast<SymbologyRangeConfig_t*>(record);
    out->flags = r->flags;
    out->maxLength = r->maxLength;
    out->minLength = r->minLength;
  } else {
    static_cast<SymbologyFlagsConfig_t*>(record)->flags = *SymbologyFlagsWord(cache, sym);
  }
  return RESULT_SUCCESS;
}

// Composes every selected record into one command before anything is sent, so a record that cannot
// be sent stops the call with the device unchanged. The cache follows only after the exchange.
QMX_EXTERN_C QMX_API Result_t qmxWriteSymbologyConfig(Symbology_t symbology, void* record, int32_t writeOption) {
  // The reader thread shares the line: the whole call holds it.
  const qmx::LineLock lineLock;
  if (!g_bConnected) return RESULT_NOT_CONNECTED;
  if (!IsReadable(record)) return RESULT_INVALID_PARAMETER;
  if (!DeviceReady()) return RESULT_NOT_CONNECTED;
  const int sym = symbology;
  if (!InRange(sym)) return RESULT_INVALID_PARAMETER;
  if (Word(record, 0) != KindSize(sym)) return RESULT_STRUCT_SIZE_MISMATCH;
  const bool all = IsAll(sym);
  // For a block of all, the masks are tested record by record in the loop instead.
  if (!all && Word(record, 1) == 0) return RESULT_INVALID_PARAMETER;

  ClearCommand();
  Batch b;
  auto* block = static_cast<AllSymbologyConfig_t*>(record);
  for (int s = all ? 0 : sym; s < (all ? kSymbologyCount : sym + 1); ++s) {
    if (!Supported(s)) continue;
    const void* rec = all ? RecordIn(*block, s) : record;
    // A zero mask means leave this symbology alone; in a block of all it is a normal way to write
    // only some.
    if (Word(rec, 1) == 0) continue;
    if (!ComposeWrite(s, rec, b)) return RESULT_INVALID_PARAMETER;
  }
  if (b.n == 0) return RESULT_UNSUPPORTED_FUNCTION;
  const Exchanged e = Exchange(g_szCommand, b.n, writeOption);
  // Writing every symbology names options some engines lack: what they
  // refuse does not undo the rest.
  if (!e.ok && !(all && e.refused)) return RESULT_COMMUNICATION_FAILED;
  AllSymbologyConfig_t& cache = g_configCache.symbology;
  if (all) {
    // The cache keeps its own size word while the rest of the block is replaced, including records
    // that were skipped.
    const uint32_t size = cache.dwStructSize;
    cache = *block;
    cache.dwStructSize = size;
  } else {
    std::memcpy(RecordIn(cache, sym), record, KindSize(sym));
  }
  return RESULT_SUCCESS;
}

// Mixes two ways of working: default tags and enable bits collect in a batch sent once at the end,
// while the other symbologies are read and written on the spot. The nested calls take the line
// lock again on the same thread, so that lock must allow nesting.
QMX_EXTERN_C QMX_API Result_t qmxSetSymbologyDefaults(Symbology_t symbology, int32_t writeOption) {
  // The reader thread shares the line: the whole call holds it.
  const qmx::LineLock lineLock;
  if (!g_bConnected) return RESULT_NOT_CONNECTED;
  if (!DeviceReady()) return RESULT_NOT_CONNECTED;
  const int sym = symbology;
  if (!InRange(sym)) return RESULT_INVALID_PARAMETER;
  const bool all = IsAll(sym);

  // The separate reads and writes use g_szCommand too: the batch is kept apart.
  static char batch[4096];
  // The batch buffer is static and so shared between calls; the lock held above protects it, and
  // restarting the length and the first byte discards the last call's text.
  uint32_t n = 0;
  batch[0] = '\0';
  Result_t result = RESULT_UNSUPPORTED_FUNCTION;
  for (int s = all ? 0 : sym; s < (all ? kSymbologyCount : sym + 1); ++s) {
    // The support table filters only a call for all. A single symbology with default tags is sent
    // as asked, and one that needs a read is refused by the nested call.
    if (all && !Supported(s)) continue;
    const Ops& ops = kOps[s];
    switch (ops.defaults) {
      case Defaults::Tags:
        for (const char* tag : ops.defaultTags)
          if (tag) n = AppendTag(batch, tag, n, sizeof batch);
        break;
      case Defaults::ReadWrite:
      case Defaults::EnableBit: {
        SymbologyRangeConfig_t rec{};  // large enough for the flags kind too
        // The size must match the symbology's real kind, not this variable's type, or the nested
        // read returns a size mismatch.
        rec.dwStructSize = KindSize(s);
        rec.dwMask = 0xFFFFFFFFu;
        result = qmxReadSymbologyConfig(0, static_cast<Symbology_t>(s), &rec);
        // Leaves the switch only; the test after it decides whether the loop goes on.
        if (result != RESULT_SUCCESS) break;
        if (ops.defaults == Defaults::ReadWrite) {
          result = qmxWriteSymbologyConfig(static_cast<Symbology_t>(s), &rec, writeOption);
        } else {
          // Relies on the enable tag being the first write entry, as ENABLE_ONLY lays it out.
          n = AppendNumber(batch, ops.write[0].tag, (rec.flags & B(0)) ? 1 : 0, n, sizeof batch);
        }
        break;
      }
      case Defaults::UpcE1: {
        SymbologyFlagsConfig_t rec{sizeof(SymbologyFlagsConfig_t), 0x1, 0};
        result = qmxReadSymbologyConfig(1, SYM_UPCE0, &rec);
        if (result != RESULT_SUCCESS) break;
        // Bit 12 is what UPEEN1 is sent from, so clearing it turns UPC-E1 off while the shared
        // options keep their current values. Flags 0x1005 become 0x0005: UPEEN1 goes out as 0 and
        // UPECKX as 1.
        rec.flags &= ~B(12);
        result = qmxWriteSymbologyConfig(SYM_UPCE1, &rec, writeOption);
        break;
      }
    }
    // An unsupported symbology does not stop a call for all; any other failure ends the loop.
    if (result != RESULT_SUCCESS && result != RESULT_UNSUPPORTED_FUNCTION) break;
  }
  // With nothing batched, the last separate read or write gives the result, or "unsupported" when
  // there was none.
  if (n == 0) return result;
  const Exchanged e = Exchange(batch, n, writeOption);
  if (!e.ok || e.length == 0) return FailureFromError(e.error);
  return RESULT_SUCCESS;
}

QMX_EXTERN_C QMX_API Result_t qmxEnableDisableSymbology(Symbology_t symbology, int32_t enable, int32_t writeOption) {
  // The reader thread shares the line: the whole call holds it.
  const qmx::LineLock lineLock;
  if (!g_bConnected) return RESULT_NOT_CONNECTED;
  if (!DeviceReady()) return RESULT_NOT_CONNECTED;
  const int sym = symbology;
  if (!InRange(sym)) return RESULT_INVALID_PARAMETER;
  const bool all = IsAll(sym);
  ClearCommand();
  uint32_t n = 0;
  // Enabling all is a single tag. Disabling all has no such shortcut here and names each supported
  // symbology's enable tags.
  if (enable != 0 && all) {
    n = AppendTag(g_szCommand, "ALLENA", n);
  } else {
    for (int s = all ? 0 : sym; s < (all ? kSymbologyCount : sym + 1); ++s) {
      if (all && !Supported(s)) continue;
      // Applies to a single symbology too: on a legacy engine nothing is appended for these two,
      // and the call ends as unsupported.
      if ((s == SYM_UPUID || s == SYM_4CB) && g_bLegacyEngine) continue;
      for (const char* tag : kOps[s].enables)
        if (tag) n = AppendNumber(g_szCommand, tag, enable, n);
    }
  }
  if (n == 0) return RESULT_UNSUPPORTED_FUNCTION;
  const Exchanged e = Exchange(g_szCommand, n, writeOption);
  if (!e.ok || e.length == 0) return FailureFromError(e.error);
  return RESULT_SUCCESS;
}

// Asks for the limits of the length range, not the current setting. For one symbology the results
// go to element 0; for all, both arrays need kSymbologyCount elements, indexed by symbology
// number.
QMX_EXTERN_C QMX_API Result_t qmxReadSymbologyRangeMaxMin(Symbology_t symbology, int32_t* lowest, int32_t* highest) {
  // The reader thread shares the line: the whole call holds it.
  const qmx::LineLock lineLock;
  if (!g_bConnected) return RESULT_NOT_CONNECTED;
  if (!DeviceReady()) return RESULT_NOT_CONNECTED;
  const int sym = symbology;
  if (!InRange(sym) || !IsReadable(lowest) || !IsReadable(highest)) return RESULT_INVALID_PARAMETER;
  const bool all = IsAll(sym);
  // IsReadable looks at one address, so the last element is probed as well before the arrays are
  // filled.
  if (all && (!IsReadable(lowest + kSymbologyCount - 1) || !IsReadable(highest + kSymbologyCount - 1)))
    return RESULT_INVALID_PARAMETER;
  // -1 marks a symbology without an answer and is set before anything is sent, so it also stands
  // when the exchange fails.
  lowest[0] = highest[0] = -1;
  if (all)
    for (int s = 0; s < kSymbologyCount; ++s) lowest[s] = highest[s] = -1;

  ClearCommand();
  uint32_t n = 0;
  for (int s = all ? 0 : sym; s < (all ? kSymbologyCount : sym + 1); ++s) {
    // Support is not tested here: a stem alone decides, and an engine's refusal simply leaves -1.
    if (!kOps[s].lengths) continue;
    char tag[7];
    std::snprintf(tag, sizeof tag, "%sMIN", kOps[s].lengths);
    n = AppendRangeQuery(g_szCommand, tag, n);
  }
  if (n == 0) return RESULT_NO_MAX_MIN;
  const Exchanged e = Exchange(g_szCommand, n, 0);
  if (!ReadOk(e)) return RESULT_NO_MAX_MIN;

  // Each answer is matched to its symbology by its tag, so a refused item
  // anywhere leaves the others where they belong.
  const char* stems[kSymbologyCount] = {};
  const int first = all ? 0 : sym;
  const int count = all ? kSymbologyCount : 1;
  // Keeps stems in step with the output arrays: for all, index 5 holds "C39" and fills lowest[5];
  // for symbology 5 alone, "C39" sits at index 0. Rows without a range stay null.
  for (int i = 0; i < count; ++i) stems[i] = kOps[first + i].lengths;
  return WalkRanges(e.reply, e.length, stems, count, lowest, highest) ? RESULT_SUCCESS : RESULT_NO_MAX_MIN;
}
