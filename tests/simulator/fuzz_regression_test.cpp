// Inputs that once broke the simulated imager's receive path, replayed one
// test each, and the fuzz seeds, replayed once more under the test build.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "simulator_fuzz_input.h"
#include "table_fuzz_input.h"

#include "support/fuzz_cases.h"

namespace {

using qmxtest::FuzzCaseFiles;
using qmxtest::FuzzCaseName;
using qmxtest::ReadFileBytes;


// Loads the whole file before the call, so the pointer handed to RunLineInput stays valid while it
// runs. Its result is passed on, so a false from the fuzz entry point fails the test for that
// file.
bool replay(const std::string& path) {
  const std::string data = ReadFileBytes(path);
  return imgsim::fuzz::RunLineInput(reinterpret_cast<const uint8_t*>(data.data()), data.size());
}

class SimFuzzRegression : public ::testing::TestWithParam<std::string> {};

TEST_P(SimFuzzRegression, InputIsHandled) { EXPECT_TRUE(replay(GetParam())); }

INSTANTIATE_TEST_SUITE_P(Findings, SimFuzzRegression, ::testing::ValuesIn(FuzzCaseFiles(QMX_SIM_REGRESSION_DIR)), FuzzCaseName);
// GoogleTest fails a parameterized suite that ends up with no instances. An empty findings
// directory would do that, so the suite is exempted.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(SimFuzzRegression);

TEST(SimFuzzCorpus, EverySeedIsAGoodFrameAndIsHandled) {
  const std::vector<std::string> seeds = FuzzCaseFiles(QMX_SIM_CORPUS_DIR);
  // Without a floor an empty corpus directory would pass, because the loop would check nothing.
  EXPECT_GE(seeds.size(), 10u);
  for (const std::string& seed : seeds) {
    // All seeds share one test, so a failure needs the file's path to be traceable.
    SCOPED_TRACE(seed);
    EXPECT_TRUE(replay(seed));
  }
  // And no input at all.
  EXPECT_TRUE(imgsim::fuzz::RunLineInput(nullptr, 0));
}

bool replayTable(const std::string& path) {
  const std::string data = ReadFileBytes(path);
  return imgsim::fuzz::RunTableInput(reinterpret_cast<const uint8_t*>(data.data()), data.size());
}

class SimTableFuzzRegression : public ::testing::TestWithParam<std::string> {};

TEST_P(SimTableFuzzRegression, TableIsHandled) { EXPECT_TRUE(replayTable(GetParam())); }

INSTANTIATE_TEST_SUITE_P(TableFindings, SimTableFuzzRegression,
                         ::testing::ValuesIn(FuzzCaseFiles(QMX_SIM_TABLE_REGRESSION_DIR)), FuzzCaseName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(SimTableFuzzRegression);

TEST(SimTableFuzzCorpus, EverySeedIsHandled) {
  const std::vector<std::string> seeds = FuzzCaseFiles(QMX_SIM_TABLE_CORPUS_DIR);
  // As above, a lower bound keeps an empty corpus from passing unnoticed.
  EXPECT_GE(seeds.size(), 5u);
  for (const std::string& seed : seeds) {
    SCOPED_TRACE(seed);
    EXPECT_TRUE(replayTable(seed));
  }
  // A null pointer with length zero stands for an empty table.
  EXPECT_TRUE(imgsim::fuzz::RunTableInput(nullptr, 0));
}

}  // namespace
