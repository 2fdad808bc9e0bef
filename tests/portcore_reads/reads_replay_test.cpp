// The fuzz target's seeds and findings for PortCore's read buffering under
// the reply completion, replayed one test each: every byte of the line is
// handed on once and in order, and CompleteReply ends where its rule says.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "reads_fuzz_input.h"
#include "support/fuzz_cases.h"

namespace {

using qmxtest::FuzzCaseFiles;
using qmxtest::FuzzCaseName;
using qmxtest::ReadFileBytes;

std::string Replay(const std::string& input) {
  return portcore::fuzz::RunReadsInput(reinterpret_cast<const uint8_t*>(input.data()), input.size());
}

class ReadsFuzzCase : public ::testing::TestWithParam<std::string> {};

TEST_P(ReadsFuzzCase, EveryRuleHolds) { EXPECT_EQ(Replay(ReadFileBytes(GetParam())), ""); }

INSTANTIATE_TEST_SUITE_P(Seeds, ReadsFuzzCase, ::testing::ValuesIn(FuzzCaseFiles(QMX_READS_CORPUS_DIR)),
                         FuzzCaseName);
INSTANTIATE_TEST_SUITE_P(Findings, ReadsFuzzCase, ::testing::ValuesIn(FuzzCaseFiles(QMX_READS_REGRESSION_DIR)),
                         FuzzCaseName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(ReadsFuzzCase);

TEST(ReadsFuzzCorpus, SeedsArePresent) { EXPECT_FALSE(FuzzCaseFiles(QMX_READS_CORPUS_DIR).empty()); }

}  // namespace
