// Replaying fuzz inputs as tests: the seeds of a fuzz target and the findings
// kept in a component's fuzz_regressions/ folder, one named test per file.
//
//   class MyRegression : public ::testing::TestWithParam<std::string> {};
//   TEST_P(MyRegression, InputIsHandled) { EXPECT_TRUE(Run(qmxtest::ReadFileBytes(GetParam()))); }
//   INSTANTIATE_TEST_SUITE_P(Findings, MyRegression,
//                            ::testing::ValuesIn(qmxtest::FuzzCaseFiles(DIR)), qmxtest::FuzzCaseName);
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qmxtest {

// The regular files of a folder, hidden ones left out, sorted; none when the folder is missing.
std::vector<std::string> FuzzCaseFiles(const char* dir);
// A file's bytes; empty when it cannot be read.
std::string ReadFileBytes(const std::string& path);
// A test name from a case file's name: every character but letters and digits becomes '_'.
std::string FuzzCaseName(const ::testing::TestParamInfo<std::string>& info);

}  // namespace qmxtest
