/*
 * Lists a folder's case files, loads one as raw bytes and turns its path into a test name, the
 * three parts of a file-driven gtest suite.
 */
#include "support/fuzz_cases.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace qmxtest {

std::vector<std::string> FuzzCaseFiles(const char* dir) {
  std::vector<std::string> files;
  // With ec a missing folder gives an empty loop, not an exception.
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec))
    if (e.is_regular_file() && e.path().filename().string()[0] != '.') files.push_back(e.path().string());
  // directory_iterator promises no order.
  std::sort(files.begin(), files.end());
  return files;
}

std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string FuzzCaseName(const ::testing::TestParamInfo<std::string>& info) {
  std::string name = std::filesystem::path(info.param).filename().string();
  // For example, crash-1.bin becomes crash_1_bin.
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

}  // namespace qmxtest
