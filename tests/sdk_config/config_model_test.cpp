// The configuration model: layout in both languages, the item and symbology
// tables, the cache's initial state and ResetCacheItem.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <set>
#include <string>

#include "config/config_model.h"

// Compares record layouts, look-up tables and cache resets with fixed numbers, without a device.
// This function, compiled as C, returns the size or offset with the given index, and the layout
// test holds it against what the C++ compiler sees. The look-up tests pass literal arguments,
// while the cache tests work on globals and go through a fixture that resets them before and
// after.
extern "C" size_t qmx_c_config_layout(int which);

namespace {

using namespace qmx;

TEST(ConfigLayout, CAndCxxAgreeOnSizesAndOffsets) {
  // The entries here, those in expected and the indexes of the C function share one order, so a
  // new entry has to be put in the same place in all three.
  const size_t cxx[] = {
      sizeof(BeeperConfig_t),           sizeof(TriggerConfig_t),       sizeof(DecoderConfig_t),
      sizeof(PowerConfig_t),            sizeof(VersionInfo_t),         sizeof(AllSymbologyConfig_t),
      sizeof(ConnectConfig_t),          sizeof(ImageAcquisitionConfig_t), sizeof(ImageTransferConfig_t),
      sizeof(SequenceConfig_t),         sizeof(AllConfig_t),           sizeof(ImagerCapabilities_t),
      sizeof(EngineInfo_t),             sizeof(Symbology_t),           offsetof(AllSymbologyConfig_t, upcE),
      offsetof(AllConfig_t, imageTransfer), offsetof(SequenceConfig_t, entries),
      offsetof(EngineInfo_t, firmwareRevision)};
  // The offset of upcE is added up from the records before it, 272 in all, and that of
  // imageTransfer is counted back from the end: 3328 - 544 - 84 = 2700.
  const size_t expected[] = {36, 16, 64, 60, 856, 1600, 24, 64, 84, 544, 3328, 24, 140, 4,
                             4 + 8 * 20 + 2 * 12 + 2 * 20 + 12 + 20 + 12, 3328 - 544 - 84, 16, 60};
  for (size_t i = 0; i < std::size(cxx); ++i) {
    // The first check catches the two languages drifting apart, the second a change that both of
    // them make together.
    EXPECT_EQ(qmx_c_config_layout(static_cast<int>(i)), cxx[i]) << "entry " << i;
    EXPECT_EQ(cxx[i], expected[i]) << "entry " << i;
  }
}

TEST(ConfigItems, SizesMasksAndWritability) {
  struct Row { int item; uint32_t size, mask; bool writable; };
  // Items 5, 6 and 10 have a full mask of 0. Item 4, the version, is the one that cannot be
  // written.
  const Row rows[] = {{0, 36, 0x7F, true},    {1, 16, 0x3, true},   {2, 64, 0x7FF, true},
                      {3, 60, 0x1FFF, true},  {4, 856, 0xFF, false}, {5, 1600, 0, true},
                      {6, 24, 0, true},       {7, 64, 0x3FFF, true}, {8, 84, 0xFF3F, true},
                      {9, 544, 0x3, true},    {10, 3328, 0, true}};
  for (const Row& r : rows) {
    const ConfigItemInfo* info = ConfigItemInfoFor(r.item);
    ASSERT_NE(info, nullptr) << r.item;
    EXPECT_EQ(info->size, r.size) << r.item;
    EXPECT_EQ(info->fullMask, r.mask) << r.item;
    EXPECT_EQ(info->writable, r.writable) << r.item;
  }
  // One past the last item and one before the first: both bounds of the look-up.
  EXPECT_EQ(ConfigItemInfoFor(11), nullptr);
  EXPECT_EQ(ConfigItemInfoFor(-1), nullptr);
}

TEST(Symbologies, TableMatchesTheEnumerationAndTheCodeLetters) {
  for (int i = 0; i < kSymbologyCount; ++i) {
    // The position in the table has to equal the symbology's number, so reordering or inserting a
    // row breaks this.
    EXPECT_EQ(kSymbologies[i].id, i);
    EXPECT_EQ(kSymbologies[i].codeId, kCodeIdTable[i]) << kSymbologies[i].logName;
    EXPECT_NE(SymbologySizeWord(g_configCache.symbology, i), nullptr);
  }
  EXPECT_EQ(SymbologyInfoFor(SYM_ALL), nullptr);
  EXPECT_EQ(SymbologyInfoFor(47), nullptr);
  EXPECT_STREQ(SymbologyInfoFor(SYM_AUSPOST)->logName, "Austalian Postal");
  EXPECT_STREQ(SymbologyInfoFor(SYM_STRT25)->logName, "Code2of5");
}

// Several symbologies can share a letter, and the search then returns the one that comes first in
// the table.
TEST(Symbologies, CodeLetterMapsBackToItsFirstSymbology) {
  EXPECT_EQ(SymbologyFromCodeId('c'), SYM_UPCA);
  EXPECT_EQ(SymbologyFromCodeId('z'), SYM_AZTEC);
  EXPECT_EQ(SymbologyFromCodeId('f'), SYM_IATA25);
  EXPECT_EQ(SymbologyFromCodeId('j'), SYM_CODE128);
  EXPECT_EQ(SymbologyFromCodeId('y'), SYM_COMPOSITE);
  EXPECT_EQ(SymbologyFromCodeId('b'), SYM_CODE39);
  EXPECT_EQ(SymbologyFromCodeId('M'), SYM_4CB);
  EXPECT_EQ(SymbologyFromCodeId('?'), SYM_KOREAPOST);
  EXPECT_EQ(SymbologyFromCodeId('u'), -1);
  // Zero stands for having no letter, as CodeIdOf(SYM_ALL) shows, and so must not match a
  // symbology.
  EXPECT_EQ(SymbologyFromCodeId(0), -1);
  EXPECT_EQ(CodeIdOf(SYM_CODE32), '<');
  EXPECT_EQ(CodeIdOf(SYM_ALL), 0);
}

TEST(Symbologies, UpcE0AndE1ShareOneRecord) {
  AllSymbologyConfig_t all{};
  // Addresses are compared and not values, which proves that both symbologies use the same word in
  // memory.
  EXPECT_EQ(SymbologyFlagsWord(all, SYM_UPCE0), &all.upcE.flags);
  EXPECT_EQ(SymbologyFlagsWord(all, SYM_UPCE1), &all.upcE.flags);
  EXPECT_EQ(SymbologyFlagsWord(all, SYM_UPCA), &all.upcA.flags);
  EXPECT_EQ(SymbologyFlagsWord(all, SYM_CODE32), &all.code32.flags);
  EXPECT_EQ(SymbologyRangeRecord(all, SYM_STRT25), &all.straight25);
  // EAN-8 has flags but no lengths, so there is no range record to return. OCR lacks even the
  // flags word and is reached through its mask.
  EXPECT_EQ(SymbologyRangeRecord(all, SYM_EAN8), nullptr);
  EXPECT_EQ(SymbologyFlagsWord(all, SYM_OCR), nullptr);
  EXPECT_EQ(SymbologyMaskWord(all, SYM_OCR), &all.ocr.dwMask);
}

TEST(Symbologies, SupportFollowsTheSymbolDimension) {
  // The second argument is the symbol dimension and the third tells a legacy engine. Code 39 works
  // from 0, PDF417 from 1 and Data Matrix from 2, while 4CB and UPU Id Tag are refused on a legacy
  // engine even at 2.
  EXPECT_TRUE(SymbologySupportedBy(SYM_CODE39, 0, true));
  EXPECT_FALSE(SymbologySupportedBy(SYM_PDF417, 0, false));
  EXPECT_TRUE(SymbologySupportedBy(SYM_PDF417, 1, false));
  EXPECT_TRUE(SymbologySupportedBy(SYM_COMPOSITE, 2, false));
  EXPECT_FALSE(SymbologySupportedBy(SYM_DATAMATRIX, 1, false));
  EXPECT_TRUE(SymbologySupportedBy(SYM_DATAMATRIX, 2, true));
  EXPECT_TRUE(SymbologySupportedBy(SYM_4CB, 2, false));
  EXPECT_FALSE(SymbologySupportedBy(SYM_4CB, 2, true));
  EXPECT_FALSE(SymbologySupportedBy(SYM_UPUID, 2, true));
  EXPECT_FALSE(SymbologySupportedBy(SYM_ALL, 2, false));
}

TEST(LineTables, BaudAndWordFormatLookUps) {
  // Index 9 is also the value that the simulated imager stores under 232BAD for 115200 baud.
  EXPECT_EQ(BaudTableIndex(115200), 9);
  EXPECT_EQ(BaudTableIndex(921600), 12);
  EXPECT_EQ(BaudTableIndex(14400), -1);
  EXPECT_EQ(WordFormatIndex(8, 'N', 1), 2);
  EXPECT_EQ(WordFormatIndex(7, 'N', 2), 1);
  EXPECT_EQ(WordFormatIndex(8, 'M', 1), 14);
  // 8N2 has no entry, and writing it as a line setting is refused for that reason in the tests
  // against the simulator.
  EXPECT_EQ(WordFormatIndex(8, 'N', 2), -1);
}

// The cache is global, so it is reset on both sides of each test, whatever order the tests run in.
class ConfigCache : public ::testing::Test {
 protected:
  void SetUp() override { ResetConfigStateForTest(); }
  void TearDown() override { ResetConfigStateForTest(); }
};

TEST_F(ConfigCache, InitialValuesOfTheSdkSideRecords) {
  EXPECT_EQ(g_configCache.dwStructSize, 3328u);
  EXPECT_EQ(g_configCache.beeper.dwStructSize, 36u);
  EXPECT_EQ(g_configCache.sequence.dwStructSize, 544u);
  EXPECT_EQ(g_configCache.symbology.dwStructSize, 1600u);
  EXPECT_EQ(g_configCache.symbology.codabar.dwStructSize, 20u);
  EXPECT_EQ(g_configCache.symbology.fourCb.dwStructSize, 12u);
  EXPECT_EQ(g_configCache.symbology.ocr.dwStructSize, 848u);
  // The sizes are filled in from the start, but the mask marks no field.
  EXPECT_EQ(g_configCache.beeper.dwMask, 0u);

  EXPECT_EQ(g_imgAcqu.dwStructSize, 64u);
  EXPECT_EQ(g_imgAcqu.dwWhiteValue, -1);
  EXPECT_EQ(g_imgAcqu.dwMaxNumExposures, -1);
  EXPECT_EQ(g_imgAcqu.dwFixedGain, 1);
  EXPECT_EQ(g_imgAcqu.dwFixedExposure, -1);
  EXPECT_EQ(g_imgAcqu.frameRate, 30);
  EXPECT_EQ(g_imgAcqu.forceVga, 1);

  EXPECT_EQ(g_imageTransfer.dwStructSize, 84u);
  EXPECT_EQ(g_imageTransfer.dwMask, 0xFF3Fu);
  EXPECT_EQ(g_imageTransfer.windowRight, 639);
  EXPECT_EQ(g_imageTransfer.windowBottom, 479);
  EXPECT_EQ(g_imageTransfer.compressionMode, 2);
  EXPECT_EQ(g_imageTransfer.jpegQuality, 50);
  EXPECT_EQ(g_imageTransfer.histogramStretch, 1);
  // The debug transfer settings differ from the normal ones in the stretch, 0 against 1, and the
  // JPEG quality, 35 against 50; the window's right edge is the same.
  EXPECT_EQ(g_imageTransferDebug.histogramStretch, 0);
  EXPECT_EQ(g_imageTransferDebug.jpegQuality, 35);
  EXPECT_EQ(g_imageTransferDebug.windowRight, 639);

  EXPECT_EQ(g_capabilities.dwStructSize, 24u);
  EXPECT_EQ(g_capabilities.engineCode, 0);
  EXPECT_EQ(g_triggerSession.dwStructSize, 0u);
  EXPECT_EQ(g_serialPort.dwSize, 0u);
  EXPECT_TRUE(g_bLegacyEngine);
}

TEST_F(ConfigCache, ResetOneItemLeavesTheOthers) {
  // Fills all bytes with a pattern, so a field the reset leaves alone still reads 0x5A5A5A5A, as
  // the trigger mask does below.
  std::memset(&g_configCache, 0x5A, sizeof(g_configCache));
  ResetCacheItem(CONFIG_ITEM_BEEPER);
  EXPECT_EQ(g_configCache.dwStructSize, 3328u);
  EXPECT_EQ(g_configCache.beeper.dwStructSize, 36u);
  EXPECT_EQ(g_configCache.beeper.dwMask, 0u);
  EXPECT_EQ(g_configCache.beeper.errorFrequency, 0);
  EXPECT_EQ(g_configCache.trigger.dwMask, 0x5A5A5A5Au);
}

TEST_F(ConfigCache, ResetSymbologiesRestoresEverySubRecordSize) {
  std::memset(&g_configCache.symbology, 0x33, sizeof(g_configCache.symbology));
  ResetCacheItem(CONFIG_ITEM_SYMBOLOGY);
  const AllSymbologyConfig_t& s = g_configCache.symbology;
  EXPECT_EQ(s.dwStructSize, 1600u);
  // Collects the addresses of the size words, so records used by more than one symbology are
  // counted once.
  std::set<const void*> seen;
  for (int i = 0; i < kSymbologyCount; ++i) {
    uint32_t* size = SymbologySizeWord(g_configCache.symbology, i);
    seen.insert(size);
    const uint32_t want = kSymbologies[i].kind == SymbologyRecordKind::Range   ? 20u
                          : kSymbologies[i].kind == SymbologyRecordKind::Flags ? 12u
                                                                               : 848u;
    EXPECT_EQ(*size, want) << kSymbologies[i].logName;
    // The word behind the size is the record's mask, which has to be back at 0.
    EXPECT_EQ(size[1], 0u) << kSymbologies[i].logName;
  }
  EXPECT_EQ(seen.size(), 46u);  // 47 symbologies, UPC-E0 and E1 sharing one record
}

TEST_F(ConfigCache, ResetAllSparesNothingButTheLineSettings) {
  std::memset(&g_configCache, 0x77, sizeof(g_configCache));
  g_serialPort.dwBaudRate = 9600;
  ResetCacheItem(CONFIG_ITEM_ALL);
  const AllConfig_t initial = InitialConfigCache();
  // Compares the raw bytes, so padding inside the record has to match as well.
  EXPECT_EQ(std::memcmp(&g_configCache, &initial, sizeof(AllConfig_t)), 0);
  EXPECT_EQ(g_serialPort.dwBaudRate, 9600u);
  // The line settings have no part of the cache; resetting them only fixes the outer size.
  g_configCache.dwStructSize = 0;
  ResetCacheItem(CONFIG_ITEM_SERIAL_PORT);
  EXPECT_EQ(g_configCache.dwStructSize, 3328u);
  // An unknown item changes nothing.
  ResetCacheItem(11);
  EXPECT_EQ(std::memcmp(&g_configCache, &initial, sizeof(AllConfig_t)), 0);
}

}  // namespace
