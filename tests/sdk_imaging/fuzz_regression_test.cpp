// The converter fuzz target's seeds, and inputs that once broke a rule
// (fuzz_regressions/, one test each), replayed under the test build.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imaging_fuzz_input.h"
#include "support/fuzz_cases.h"

namespace {

using qmxtest::FuzzCaseFiles;
using qmxtest::FuzzCaseName;
using qmxtest::ReadFileBytes;

bool Replay(const std::string& path) {
  const std::string data = ReadFileBytes(path);
  return qmx::fuzz::RunImagingInput(reinterpret_cast<const uint8_t*>(data.data()), data.size());
}

class ImagingFuzzRegression : public ::testing::TestWithParam<std::string> {};

TEST_P(ImagingFuzzRegression, InputIsHandled) { EXPECT_TRUE(Replay(GetParam())); }

INSTANTIATE_TEST_SUITE_P(Findings, ImagingFuzzRegression,
                         ::testing::ValuesIn(FuzzCaseFiles(QMX_IMAGING_REGRESSION_DIR)), FuzzCaseName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(ImagingFuzzRegression);

TEST(ImagingFuzzCorpus, EverySeedKeepsTheRules) {
  const std::vector<std::string> seeds = FuzzCaseFiles(QMX_IMAGING_CORPUS_DIR);
  EXPECT_FALSE(seeds.empty());
  for (const std::string& seed : seeds) EXPECT_TRUE(Replay(seed)) << seed;
}

}  // namespace
