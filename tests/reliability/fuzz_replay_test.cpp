// The seeds of fuzz/reliability and the findings kept in fuzz_regressions/
// (named <kind>_<target>_<hash> by scripts/fuzz), replayed under the test
// build: each finding through the target that found it, each seed through its
// own target.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "splitter_fuzz_input.h"
#include "stream_write_fuzz_input.h"
#include "support/fuzz_cases.h"

namespace {

using qmxtest::FuzzCaseFiles;
using qmxtest::FuzzCaseName;
using qmxtest::ReadFileBytes;

bool Replay(const std::string& target, const std::string& path) {
  const std::string d = ReadFileBytes(path);
  const auto* p = reinterpret_cast<const uint8_t*>(d.data());
  if (target == "fuzz_stream_write") return imgsim::fuzz::RunStreamWriteInput(p, d.size());
  return qmx::fuzz::RunSplitterInput(p, d.size());
}

class ReliabilityFuzzRegression : public ::testing::TestWithParam<std::string> {};

TEST_P(ReliabilityFuzzRegression, InputIsHandled) {
  const std::string& path = GetParam();
  const std::string target = path.find("fuzz_stream_write") != std::string::npos ? "fuzz_stream_write"
                                                                                 : "fuzz_reader_splitter";
  EXPECT_TRUE(Replay(target, path));
}

INSTANTIATE_TEST_SUITE_P(Findings, ReliabilityFuzzRegression,
                         ::testing::ValuesIn(FuzzCaseFiles(QMX_RELIABILITY_REGRESSION_DIR)), FuzzCaseName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(ReliabilityFuzzRegression);

TEST(ReliabilityFuzzCorpus, EverySeedIsHandled) {
  for (const char* target : {"fuzz_reader_splitter", "fuzz_stream_write"}) {
    const std::vector<std::string> seeds = FuzzCaseFiles((std::string(QMX_RELIABILITY_CORPUS_DIR) + "/" + target).c_str());
    EXPECT_GE(seeds.size(), 6u) << target;
    for (const std::string& seed : seeds) {
      SCOPED_TRACE(seed);
      EXPECT_TRUE(Replay(target, seed));
    }
  }
  EXPECT_TRUE(qmx::fuzz::RunSplitterInput(nullptr, 0));
  EXPECT_TRUE(imgsim::fuzz::RunStreamWriteInput(nullptr, 0));
}

// What the seeds mean, told plainly: whole messages come out whole.
TEST(ReliabilityFuzzCorpus, SeventeenMessagesComeOutAllInOrder) {
  std::string in = "\x02";
  for (int i = 0; i < 17; ++i) in += std::string("\x02j]C") + std::string(2, char('a' + i));
  EXPECT_TRUE(qmx::fuzz::RunSplitterInput(reinterpret_cast<const uint8_t*>(in.data()), in.size()));
}

}  // namespace
