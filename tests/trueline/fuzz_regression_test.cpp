// The seeds of the trueline fuzz targets and the findings kept for them,
// replayed under the test build: the identity query's reply rules
// (fuzz/trueline) and decode-page's reader (fuzz/decode_page).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decode_page_fuzz_input.h"
#include "identity_fuzz_input.h"
#include "support/fuzz_cases.h"

namespace {

using qmxtest::FuzzCaseFiles;
using qmxtest::FuzzCaseName;
using qmxtest::ReadFileBytes;

// The whole file, byte for byte, is one fuzz input. The result is the target's own verdict, so the
// replay tests below need nothing more than EXPECT_TRUE.
bool Identity(const std::string& path) {
  const std::string data = ReadFileBytes(path);
  return trueline::fuzz::RunIdentityInput(reinterpret_cast<const uint8_t*>(data.data()), data.size());
}

bool Page(const std::string& path) {
  const std::string data = ReadFileBytes(path);
  return trueline::fuzz::RunPageInput(reinterpret_cast<const uint8_t*>(data.data()), data.size());
}

// One test per file found in the directory, so a new finding is covered by adding its file,
// without touching this code.
class IdentityFinding : public ::testing::TestWithParam<std::string> {};
TEST_P(IdentityFinding, InputIsHandled) { EXPECT_TRUE(Identity(GetParam())); }
INSTANTIATE_TEST_SUITE_P(Findings, IdentityFinding, ::testing::ValuesIn(FuzzCaseFiles(TRUELINE_REGRESSION_DIR)),
                         FuzzCaseName);
// With no finding files the parameter list is empty, and googletest would then report the suite
// itself as a failure; this line permits the empty state.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(IdentityFinding);

class PageFinding : public ::testing::TestWithParam<std::string> {};
TEST_P(PageFinding, InputIsHandled) { EXPECT_TRUE(Page(GetParam())); }
INSTANTIATE_TEST_SUITE_P(Findings, PageFinding, ::testing::ValuesIn(FuzzCaseFiles(DECODE_PAGE_REGRESSION_DIR)),
                         FuzzCaseName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(PageFinding);

TEST(FuzzCorpus, EveryIdentitySeedIsHandled) {
  const std::vector<std::string> seeds = FuzzCaseFiles(TRUELINE_CORPUS_DIR);
  // The loop below passes without checking a single seed when the list is empty, so a wrong or
  // empty directory has to fail here.
  EXPECT_FALSE(seeds.empty());
  for (const std::string& seed : seeds) EXPECT_TRUE(Identity(seed)) << seed;
}

TEST(FuzzCorpus, EveryPageSeedIsHandled) {
  const std::vector<std::string> seeds = FuzzCaseFiles(DECODE_PAGE_CORPUS_DIR);
  EXPECT_FALSE(seeds.empty());
  for (const std::string& seed : seeds) EXPECT_TRUE(Page(seed)) << seed;
  // The seed cut from a page still holds its symbol.
  const std::string data = ReadFileBytes(std::string(DECODE_PAGE_CORPUS_DIR) + "/symbol_crop");
  trueline::PageImage page;
  // Both this and the check of the symbol are ASSERTs: decoding needs a page that was read, and
  // dereferencing an empty optional is undefined.
  ASSERT_TRUE(trueline::ReadPageBmpBytes(std::vector<uint8_t>(data.begin(), data.end()), page, nullptr));
  const auto symbol = trueline::DecodePageSymbol(page);
  ASSERT_TRUE(symbol.has_value());
  EXPECT_EQ(symbol->text, "DIAALN12345678 ABCDEFGH.");
}

}  // namespace
