// Inputs that once broke a configuration reader, replayed one test each, and
// the fuzz seeds, replayed once more under the test build.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "config_fuzz_input.h"
#include "frame/sdk_state.h"

namespace {

std::vector<std::string> FilesIn(const char* dir) {
  std::vector<std::string> files;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec))
    if (e.is_regular_file() && e.path().filename().string()[0] != '.') files.push_back(e.path().string());
  std::sort(files.begin(), files.end());
  return files;
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void Replay(const std::string& path) {
  const std::string data = Slurp(path);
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

std::string CaseName(const ::testing::TestParamInfo<std::string>& info) {
  std::string name = std::filesystem::path(info.param).stem().string();
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Findings, FuzzRegression, ::testing::ValuesIn(FilesIn(QMX_CONFIG_REGRESSION_DIR)),
                         CaseName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(FuzzRegression);

TEST(FuzzCorpus, EverySeedIsHandled) {
  const std::vector<std::string> seeds = FilesIn(QMX_CONFIG_CORPUS_DIR);
  EXPECT_FALSE(seeds.empty());
  for (const std::string& seed : seeds) {
    SCOPED_TRACE(seed);
    Replay(seed);
  }
  qmx::ResetConfigStateForTest();
}

}  // namespace
