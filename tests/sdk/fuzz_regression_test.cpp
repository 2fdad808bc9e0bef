// Inputs that once broke the reader's input handling, replayed one test each,
// and the fuzz seeds, replayed once more under the test build.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "reader_fuzz_input.h"
#include "support/fuzz_cases.h"

namespace {

using qmxtest::FuzzCaseFiles;
using qmxtest::FuzzCaseName;
using qmxtest::ReadFileBytes;

void Replay(const std::string& path) {
  const std::string data = ReadFileBytes(path);
  qmx::fuzz::RunReaderInput(reinterpret_cast<const uint8_t*>(data.data()), data.size());
}

class ReaderFuzzRegression : public ::testing::TestWithParam<std::string> {};
TEST_P(ReaderFuzzRegression, InputIsHandled) { Replay(GetParam()); }
INSTANTIATE_TEST_SUITE_P(Findings, ReaderFuzzRegression,
                         ::testing::ValuesIn(FuzzCaseFiles(QMX_READER_REGRESSION_DIR)), FuzzCaseName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(ReaderFuzzRegression);

TEST(ReaderFuzzCorpus, EverySeedIsHandled) {
  const std::vector<std::string> seeds = FuzzCaseFiles(QMX_READER_CORPUS_DIR);
  EXPECT_FALSE(seeds.empty());
  for (const std::string& seed : seeds) {
    SCOPED_TRACE(seed);
    Replay(seed);
  }
}

}  // namespace
