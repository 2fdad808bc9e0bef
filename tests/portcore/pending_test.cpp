// How unasked imager bytes are taken apart, without a port: the rules case by
// case, the fuzz seeds, and inputs that once broke them (fuzz_regressions/,
// one test each).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pending.h"
#include "portcore_fuzz_input.h"

#include "support/fuzz_cases.h"

namespace {

using qmxtest::FuzzCaseFiles;
using qmxtest::FuzzCaseName;
using qmxtest::ReadFileBytes;


using portcore::ClassifyPending;

// Feeds byte strings to ClassifyPending and checks the kind of the first piece and how many bytes
// of it to hand on, then checks how a probe's answer is read. Fuzz seeds and past findings are
// replayed from files through one shared function, so both are held to the same checks.
const std::string kTrigger = "\x16TRGEVT:1\r";
// The count 0004 covers ABCD alone. With the three characters before it and the seven-byte trailer
// the message is 18 bytes.
const std::string kMessage = std::string("0004j]CABCDMSGGET\x06");

// Data is cut ahead of a notice only where whole messages end. Two messages before an image notice
// hand on 36 bytes, but "junk" between message and trigger makes all 32 bytes one piece.
TEST(Pending, FirstPieceOfWhatArrived) {
  struct Case {
    std::string bytes;
    // The size of the caller's buffer. Input that fills it can be reported as
    // DATA_TYPE_MORE_FOLLOWS.
    size_t capacity;
    DataType_t kind;
    size_t handOn;
  } cases[] = {
      {kTrigger, 4096, DATA_TYPE_TRIGGER_NOTICE, 10},
      {kTrigger + kMessage, 4096, DATA_TYPE_TRIGGER_NOTICE, 10},
      {kTrigger.substr(0, 9), 4096, DATA_TYPE_TRIGGER_NOTICE, 9},  // state byte there, CR not yet
      {kTrigger.substr(0, 8), 4096, DATA_TYPE_DATA, 8},            // no state byte: not a notice
      {"\x16TRGXXX:1\r", 4096, DATA_TYPE_DATA, 10},
      {std::string("3P\0\0\0\0\0\0", 8), 4096, DATA_TYPE_IMAGE_NOTICE, 8},
      {std::string("2p\x10\x27\0\0\x41\x42", 8), 4096, DATA_TYPE_IMAGE_NOTICE, 8},  // eight bytes alone
      {std::string("3P\0\0\0\0\0\0", 8) + "\xFF\xD8", 4096, DATA_TYPE_IMAGE_NOTICE, 8},
      {std::string("XP\0\0\0\0\0\0", 8) + "\xFF\xD8", 4096, DATA_TYPE_DATA, 10},  // not the full form
      {kMessage + kTrigger, 4096, DATA_TYPE_DATA, kMessage.size()},
      {kMessage + kMessage + std::string("3P\0\0\0\0\0\0", 8), 4096, DATA_TYPE_DATA, 2 * kMessage.size()},
      {kMessage + "junk" + kTrigger, 4096, DATA_TYPE_DATA, kMessage.size() + 4 + 10},  // cut only after whole messages
      {"9999j]C" + kTrigger, 4096, DATA_TYPE_DATA, 17},
      {kMessage, kMessage.size(), DATA_TYPE_MORE_FOLLOWS, kMessage.size()},
      {"NR\r\n", 4, DATA_TYPE_DATA, 4},  // a full buffer shorter than a header
      {"", 4096, DATA_TYPE_DATA, 0},
  };
  for (const Case& c : cases) {
    const auto* p = reinterpret_cast<const unsigned char*>(c.bytes.data());
    const portcore::PendingSplit s = ClassifyPending(p, c.bytes.size(), c.capacity);
    EXPECT_EQ(s.kind, c.kind) << testing::PrintToString(c.bytes);
    EXPECT_EQ(s.handOn, c.handOn) << testing::PrintToString(c.bytes);
  }
}

TEST(Pending, ProbeAnswer) {
  // The fourth byte decides: '2' gives 0 and 'r' gives 1. A short answer or a wrong start gives
  // -1.
  auto boot = [](const std::string& b) {
    return portcore::ProbeAnswerBootCode(reinterpret_cast<const unsigned char*>(b.data()), b.size());
  };
  EXPECT_EQ(boot("\x06\x15N2"), 0);
  EXPECT_EQ(boot("\x06\x15Nr"), 1);
  EXPECT_EQ(boot("\x06\x15N"), -1);
  EXPECT_EQ(boot("\x15\x06N2"), -1);
}

bool Replay(const std::string& path) {
  const std::string data = ReadFileBytes(path);
  return portcore::fuzz::RunPendingInput(reinterpret_cast<const uint8_t*>(data.data()), data.size());
}

class PendingFuzzRegression : public ::testing::TestWithParam<std::string> {};

TEST_P(PendingFuzzRegression, InputIsHandled) { EXPECT_TRUE(Replay(GetParam())); }

INSTANTIATE_TEST_SUITE_P(Findings, PendingFuzzRegression,
                         ::testing::ValuesIn(FuzzCaseFiles(QMX_PORTCORE_REGRESSION_DIR)), FuzzCaseName);
// Without this, GoogleTest reports a failure when the regression directory holds no files.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(PendingFuzzRegression);

TEST(PendingFuzzCorpus, EverySeedIsHandled) {
  const std::vector<std::string> seeds = FuzzCaseFiles(QMX_PORTCORE_CORPUS_DIR);
  // With no seeds the loop would pass without having checked anything.
  EXPECT_FALSE(seeds.empty());
  for (const std::string& seed : seeds) EXPECT_TRUE(Replay(seed)) << seed;
}

}  // namespace
