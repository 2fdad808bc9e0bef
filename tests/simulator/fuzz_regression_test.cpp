// Inputs that once broke the simulated imager's receive path, replayed one
// test each, and the fuzz seeds, replayed once more under the test build.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "simulator_fuzz_input.h"

namespace {

std::vector<std::string> filesIn(const char* dir) {
  std::vector<std::string> files;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec))
    if (e.is_regular_file() && e.path().filename().string()[0] != '.') files.push_back(e.path().string());
  std::sort(files.begin(), files.end());
  return files;
}

bool replay(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string data{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  return imgsim::fuzz::RunLineInput(reinterpret_cast<const uint8_t*>(data.data()), data.size());
}

class SimFuzzRegression : public ::testing::TestWithParam<std::string> {};

TEST_P(SimFuzzRegression, InputIsHandled) { EXPECT_TRUE(replay(GetParam())); }

std::string caseName(const ::testing::TestParamInfo<std::string>& info) {
  std::string name = std::filesystem::path(info.param).filename().string();
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Findings, SimFuzzRegression, ::testing::ValuesIn(filesIn(QMX_SIM_REGRESSION_DIR)), caseName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(SimFuzzRegression);

TEST(SimFuzzCorpus, EverySeedIsAGoodFrameAndIsHandled) {
  const std::vector<std::string> seeds = filesIn(QMX_SIM_CORPUS_DIR);
  EXPECT_GE(seeds.size(), 10u);
  for (const std::string& seed : seeds) {
    SCOPED_TRACE(seed);
    EXPECT_TRUE(replay(seed));
  }
  // And no input at all.
  EXPECT_TRUE(imgsim::fuzz::RunLineInput(nullptr, 0));
}

}  // namespace
