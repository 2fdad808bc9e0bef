// Settings files that once broke the reader or the writer, replayed one test
// each, and the fuzz seeds, replayed once more under the test build.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "settings_fuzz_input.h"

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

bool Replay(const std::string& path) {
  const std::string data = Slurp(path);
  return plat::fuzz::RunSettingsInput(reinterpret_cast<const uint8_t*>(data.data()), data.size());
}

class SettingsFuzzRegression : public ::testing::TestWithParam<std::string> {};

// The harness aborts on a broken promise; reaching the end is the test.
TEST_P(SettingsFuzzRegression, InputIsHandled) { Replay(GetParam()); }

std::string CaseName(const ::testing::TestParamInfo<std::string>& info) {
  std::string name = std::filesystem::path(info.param).filename().string();
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Findings, SettingsFuzzRegression,
                         ::testing::ValuesIn(FilesIn(QMX_PLATFORM_REGRESSION_DIR)), CaseName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(SettingsFuzzRegression);

TEST(SettingsFuzzCorpus, EverySeedIsHandledAndTheGoodOnesAreTaken) {
  const std::vector<std::string> seeds = FilesIn(QMX_PLATFORM_CORPUS_DIR);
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
