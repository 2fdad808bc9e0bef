// The configuration model: what stands behind each ConfigItem_t and
// Symbology_t, and the process-wide configuration cache with the SDK-side
// records that the reply parser fills and the item reads and writes use.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qmxImgrSdkConfig.h"

namespace qmx {

inline constexpr int kConfigItemCount = 11;  // CONFIG_ITEM_BEEPER .. CONFIG_ITEM_ALL
inline constexpr int kSymbologyCount = SYMBOLOGY_COUNT;
inline constexpr Symbology_t kEmptySequenceSymbology = static_cast<Symbology_t>(SYMBOLOGY_COUNT);

// One row per ConfigItem_t.
struct ConfigItemInfo {
  uint32_t size;      // the record's dwStructSize
  uint32_t fullMask;  // selects every field; 0 for records without a mask
  bool writable;
};
const ConfigItemInfo* ConfigItemInfoFor(int item);  // null outside 0 to 10

enum class SymbologyRecordKind { Range, Flags, Ocr };

// Which engines support a symbology, by the capabilities' symbolDimension.
enum class SymbologySupport {
  Always,
  StackedOrMatrix,     // symbolDimension 1 or 2
  Matrix,              // symbolDimension 2
  MatrixNotLegacy,     // symbolDimension 2 and not a legacy engine
};

struct SymbologyInfo {
  Symbology_t id;
  const char* logName;  // as the reply log writes it
  char codeId;          // one-letter code identifier
  const char* stem;     // three-letter stem of its tags (empty for Mesa)
  SymbologyRecordKind kind;
  SymbologySupport support;
  // Its record inside AllSymbologyConfig_t; exactly one is set, by kind.
  SymbologyRangeConfig_t AllSymbologyConfig_t::*range;
  SymbologyFlagsConfig_t AllSymbologyConfig_t::*flags;
};

// The table in enumeration order, kSymbologyCount rows.
extern const SymbologyInfo kSymbologies[kSymbologyCount];

// The code identifiers in enumeration order.
inline constexpr char kCodeIdTable[] = "zzahjbliywddexROrPsycccjBCAfqJLKgTm?=<fnQtoWcNM";
static_assert(sizeof(kCodeIdTable) == kSymbologyCount + 1);

// Null for SYM_ALL and values outside the table.
const SymbologyInfo* SymbologyInfoFor(int symbology);
// The first symbology whose code identifier is c, or -1.
int SymbologyFromCodeId(int c);
// The code identifier of a symbology, or 0.
char CodeIdOf(int symbology);
bool SymbologySupportedBy(int symbology, int32_t symbolDimension, bool legacyEngine);

// The header shared by all three per-symbology records: size, mask, flags.
// Null for values outside the table.
uint32_t* SymbologyFlagsWord(AllSymbologyConfig_t& all, int symbology);
uint32_t* SymbologyMaskWord(AllSymbologyConfig_t& all, int symbology);
uint32_t* SymbologySizeWord(AllSymbologyConfig_t& all, int symbology);
// Null unless the symbology has a range record.
SymbologyRangeConfig_t* SymbologyRangeRecord(AllSymbologyConfig_t& all, int symbology);

// The line-settings tables shared by the parser and the item 6 write.
inline constexpr int kBaudTableSize = 13;
extern const uint32_t kBaudTable[kBaudTableSize];
struct WordFormat {
  uint32_t dataBits;
  char parity;
  uint32_t stopBits;
};
inline constexpr int kWordFormatTableSize = 15;
extern const WordFormat kWordFormatTable[kWordFormatTableSize];
int BaudTableIndex(uint32_t rate);                                      // -1 when absent
int WordFormatIndex(uint32_t dataBits, uint32_t parity, uint32_t stopBits);  // -1 when absent

// Brings one item's part of g_configCache back to its initial state: zero
// bytes, the item's size (for item 5 every sub-record's size too) and the
// outer size 3328. Item 10 resets items 0 to 5 and 7 to 9; item 6 has no part.
void ResetCacheItem(int item);

// Initial values of the records below, for tests and for a fresh start.
AllConfig_t InitialConfigCache();
ImageAcquisitionConfig_t InitialImageAcquisition();
ImageTransferConfig_t InitialImageTransfer();
ImageTransferConfig_t InitialImageTransferDebug();
void ResetConfigStateForTest();  // every record and flag of this header to its load-time value

}  // namespace qmx

// The configuration cache and the SDK-side records. g_szEngineId,
// g_szDeviceToken and g_bSerialImager live with the rest of the process-wide
// state (frame/sdk_state.h).
extern AllConfig_t g_configCache;
extern ImageAcquisitionConfig_t g_imgAcqu;
extern ImageTransferConfig_t g_imageTransfer;
extern ImageTransferConfig_t g_imageTransferDebug;
extern TriggerConfig_t g_triggerSession;
extern ConnectConfig_t g_serialPort;
extern ImagerCapabilities_t g_capabilities;
extern EngineInfo_t g_engineInfo;
extern bool g_bLegacyEngine;                               // set at load and at each connect
extern bool g_bSymbologySupported[qmx::kSymbologyCount];  // filled by the capabilities read
