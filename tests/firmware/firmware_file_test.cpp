// The firmware file format and its checksums, without a device; also the fuzz
// target's seeds and the findings kept in fuzz_regressions/.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "firmware_file_fuzz_input.h"
#include "firmware_fixture.h"
#include "support/fuzz_cases.h"

namespace {

using fwfile::Check;
using fwfile::Kind;
using fwtest::Bytes;

const unsigned char kCheckText[] = "123456789";

TEST(FirmwareCrc, KnownValuesAndContinuation) {
  // The nine digits are the usual check input for CRCs. Length 9 leaves out the literal's
  // terminating null, which would change both sums.
  EXPECT_EQ(fwfile::crc32(kCheckText, 9), 0xCBF43926u);
  EXPECT_EQ(fwfile::crc16Xmodem(kCheckText, 9), 0x31C3u);
  // The sum of the first four bytes goes in as the starting value for the other five, so data
  // taken in pieces must end with the same sum as data taken in one pass.
  EXPECT_EQ(fwfile::crc32(kCheckText + 4, 5, fwfile::crc32(kCheckText, 4)), 0xCBF43926u);
  EXPECT_EQ(fwfile::crc16Xmodem(kCheckText + 4, 5, fwfile::crc16Xmodem(kCheckText, 4)), 0x31C3u);
  const Bytes data = fwtest::payload(3000, 7);
  // The fixture works the CRC out bit by bit, so the two sides share no code.
  EXPECT_EQ(fwfile::crc16Xmodem(data.data(), data.size()), fwtest::crc16(data.data(), data.size()));
}

TEST(FirmwareFile, BuildAndCheckAgree) {
  const Bytes payload = fwtest::payload(10000);
  const Bytes f = fwfile::build(Kind::BootCode, "5X80", "BT 1.05", payload.data(), payload.size());
  // A 64-byte header comes before the payload, so the file is 10064 bytes long.
  ASSERT_EQ(f.size(), 64u + 10000);
  fwfile::Header h;
  std::string why;
  ASSERT_EQ(fwfile::checkBytes(f.data(), f.size(), Kind::BootCode, &h, &why), Check::Ok) << why;
  EXPECT_EQ(h.kind, Kind::BootCode);
  EXPECT_EQ(h.family, "5X80");
  EXPECT_EQ(h.version, "BT 1.05");
  EXPECT_EQ(h.payloadLength, 10000u);
  EXPECT_EQ(std::string(f.begin(), f.begin() + 4), std::string("QFW\x1A"));
  // Both fields are put together low byte first. The second equals the header's own length, 64.
  EXPECT_EQ(f[4] | f[5] << 8, 1);
  EXPECT_EQ(f[6] | f[7] << 8, 64);
  EXPECT_EQ(f[8], 2);
  // The bytes are still sound here; only the kind asked for differs, and that alone gives Format.
  EXPECT_EQ(fwfile::checkBytes(f.data(), f.size(), Kind::Application, nullptr, &why), Check::Format);
  // The header alone: sound, and the file size it announces.
  EXPECT_EQ(fwfile::checkHeader(f.data(), 64, Kind::BootCode, nullptr, nullptr), Check::Ok);
  // The last argument is the size the file is said to have: 10065 does not match the announced 64
  // + 10000.
  EXPECT_EQ(fwfile::checkHeader(f.data(), 64, Kind::BootCode, nullptr, nullptr, f.size() + 1), Check::Format);
}

TEST(FirmwareFile, TextAndSizeLimits) {
  const unsigned char one = 1;
  // 15 characters of family and 23 of version are the longest that fit. One more of either, an
  // empty family or an empty payload makes build return no bytes at all.
  EXPECT_FALSE(fwfile::build(Kind::Application, "ABCDEFGHIJKLMNO", std::string(23, 'v'), &one, 1).empty());
  EXPECT_TRUE(fwfile::build(Kind::Application, "ABCDEFGHIJKLMNOP", "1", &one, 1).empty());
  EXPECT_TRUE(fwfile::build(Kind::Application, "5X80", std::string(24, 'v'), &one, 1).empty());
  EXPECT_TRUE(fwfile::build(Kind::Application, "", "1", &one, 1).empty());
  EXPECT_TRUE(fwfile::build(Kind::Application, "5X80", "1", &one, 0).empty());
  // The payload limit is inclusive: exactly kMaxPayload bytes give a file of kMaxFileSize, and one
  // byte more gives nothing.
  const Bytes most(fwfile::kMaxPayload, 0x5A);
  EXPECT_EQ(fwfile::build(Kind::Application, "5X80", "1", most.data(), most.size()).size(), fwfile::kMaxFileSize);
  const Bytes tooMuch(fwfile::kMaxPayload + 1, 0x5A);
  EXPECT_TRUE(fwfile::build(Kind::Application, "5X80", "1", tooMuch.data(), tooMuch.size()).empty());
}

TEST(FirmwareFile, ReadingRefusesHugeFilesAndNonFilesUnread) {
  fwtest::TempDir dir;
  const std::string huge = dir.file("huge.qfw");
  { std::ofstream(huge, std::ios::binary) << "QFW"; }
  std::filesystem::resize_file(huge, fwfile::kMaxFileSize + 1);  // sparse: nothing to read in it
  fwfile::Image image;
  std::string why;
  // A size over the limit counts as a wrong format, while a path that is no regular file, or does
  // not exist, counts as unreadable.
  EXPECT_EQ(fwfile::readFile(huge, Kind::Application, image, &why), Check::Format);
  EXPECT_EQ(fwfile::readFile(dir.path(), Kind::Application, image, &why), Check::Unreadable);
  // This device never reaches an end, so a reader that first took in everything would not return.
  EXPECT_EQ(fwfile::readFile("/dev/zero", Kind::Application, image, &why), Check::Unreadable);
  EXPECT_EQ(fwfile::readFile(dir.file("none"), Kind::Application, image, &why), Check::Unreadable);
  const std::string good = dir.write("good.qfw", fwtest::firmware(Kind::Application, 2000));
  ASSERT_EQ(fwfile::readFile(good, Kind::Application, image, &why), Check::Ok) << why;
  EXPECT_EQ(image.bytes.size(), 2064u);
}

class FirmwareFileFuzzCases : public ::testing::TestWithParam<std::string> {};

TEST_P(FirmwareFileFuzzCases, InputIsHandled) {
  const std::string data = qmxtest::ReadFileBytes(GetParam());
  EXPECT_TRUE(fwfile::fuzz::RunInput(reinterpret_cast<const uint8_t*>(data.data()), data.size()));
}

INSTANTIATE_TEST_SUITE_P(Seeds, FirmwareFileFuzzCases, ::testing::ValuesIn(qmxtest::FuzzCaseFiles(QMX_FIRMWARE_CORPUS_DIR)),
                         qmxtest::FuzzCaseName);
INSTANTIATE_TEST_SUITE_P(Findings, FirmwareFileFuzzCases,
                         ::testing::ValuesIn(qmxtest::FuzzCaseFiles(QMX_FIRMWARE_REGRESSION_DIR)), qmxtest::FuzzCaseName);
// Without this, googletest reports a failure when neither folder yields a case.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(FirmwareFileFuzzCases);

}  // namespace
