// Settings files that once broke the reader or the writer, replayed one test
// each, and the fuzz seeds, replayed once more under the test build.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "settings_fuzz_input.h"

#include "support/fuzz_cases.h"

namespace {

using qmxtest::FuzzCaseFiles;
using qmxtest::FuzzCaseName;
using qmxtest::ReadFileBytes;


bool Replay(const std::string& path) {
  const std::string data = ReadFileBytes(path);
  return plat::fuzz::RunSettingsInput(reinterpret_cast<const uint8_t*>(data.data()), data.size());
}

class SettingsFuzzRegression : public ::testing::TestWithParam<std::string> {};

// The harness aborts on a broken promise; reaching the end is the test.
TEST_P(SettingsFuzzRegression, InputIsHandled) { Replay(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Findings, SettingsFuzzRegression,
                         ::testing::ValuesIn(FuzzCaseFiles(QMX_PLATFORM_REGRESSION_DIR)), FuzzCaseName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(SettingsFuzzRegression);

TEST(SettingsFuzzCorpus, EverySeedIsHandledAndTheGoodOnesAreTaken) {
  const std::vector<std::string> seeds = FuzzCaseFiles(QMX_PLATFORM_CORPUS_DIR);
  ASSERT_FALSE(seeds.empty());
  int taken = 0;
  for (const std::string& seed : seeds) {
    SCOPED_TRACE(seed);
    taken += Replay(seed) ? 1 : 0;
  }
  // The seeds hold good files and bad ones; a reader that refused them all
  // would pass the harness too.
  EXPECT_GE(taken, 4);
  EXPECT_LT(taken, static_cast<int>(seeds.size()));
}

}  // namespace
