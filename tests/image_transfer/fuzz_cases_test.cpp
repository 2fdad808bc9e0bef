// The image readers' fuzz seeds and findings, replayed through the fuzz harness.
#include <gtest/gtest.h>

#include "image_transfer_fuzz_input.h"
#include "support/fuzz_cases.h"

namespace {

// Each file in the seed and findings directories becomes one test, which reads the file whole and
// passes if RunImageInput returns true for its bytes.
class ImageTransferFuzzCases : public ::testing::TestWithParam<std::string> {};

TEST_P(ImageTransferFuzzCases, InputIsHandled) {
  const std::string data = qmxtest::ReadFileBytes(GetParam());
  EXPECT_TRUE(qmxfuzz::RunImageInput(reinterpret_cast<const uint8_t*>(data.data()), data.size()));
}

INSTANTIATE_TEST_SUITE_P(Seeds, ImageTransferFuzzCases, ::testing::ValuesIn(qmxtest::FuzzCaseFiles(QMX_IMAGE_CORPUS_DIR)),
                         qmxtest::FuzzCaseName);
INSTANTIATE_TEST_SUITE_P(Findings, ImageTransferFuzzCases,
                         ::testing::ValuesIn(qmxtest::FuzzCaseFiles(QMX_IMAGE_REGRESSION_DIR)), qmxtest::FuzzCaseName);
// If neither directory yields a file, GoogleTest would fail the suite as uninstantiated; this line
// lets it run with no cases.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(ImageTransferFuzzCases);

}  // namespace
