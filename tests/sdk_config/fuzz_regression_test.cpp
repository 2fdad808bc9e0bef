// Inputs that once broke a configuration reader, replayed one test each, and
// the fuzz seeds, replayed once more under the test build.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "config_fuzz_input.h"
#include "frame/sdk_state.h"

#include "support/fuzz_cases.h"

namespace {

using qmxtest::FuzzCaseFiles;
using qmxtest::FuzzCaseName;
using qmxtest::ReadFileBytes;


void Replay(const std::string& path) {
  const std::string data = ReadFileBytes(path);
  qmx::fuzz::RunConfigInput(reinterpret_cast<const uint8_t*>(data.data()), data.size());
  // Whatever the input, the records stay within their limits.
  EXPECT_GE(g_configCache.sequence.entryCount, 0);
  EXPECT_LE(g_configCache.sequence.entryCount, SEQUENCE_ENTRY_COUNT);
  EXPECT_LT(std::strlen(g_szEngineId), sizeof(g_szEngineId));
  EXPECT_EQ(g_configCache.dwStructSize, 3328u);
}

class FuzzRegression : public ::testing::TestWithParam<std::string> {
 protected:
  void TearDown() override { qmx::ResetConfigStateForTest(); }
};

TEST_P(FuzzRegression, InputIsHandled) { Replay(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Findings, FuzzRegression, ::testing::ValuesIn(FuzzCaseFiles(QMX_CONFIG_REGRESSION_DIR)),
                         FuzzCaseName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(FuzzRegression);

TEST(FuzzCorpus, EverySeedIsHandled) {
  const std::vector<std::string> seeds = FuzzCaseFiles(QMX_CONFIG_CORPUS_DIR);
  EXPECT_FALSE(seeds.empty());
  for (const std::string& seed : seeds) {
    SCOPED_TRACE(seed);
    Replay(seed);
  }
  qmx::ResetConfigStateForTest();
}

}  // namespace
