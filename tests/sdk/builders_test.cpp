// Command body builders and the reply completion rule.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "transport/menu_command.h"

namespace {

using namespace qmx;

// Checks the functions that build command text in a caller's buffer and the rule that decides when
// a reply has ended. Each append takes the current length and returns the new one, so calls chain
// by passing n along. A separator goes in front of an item only when the length is above zero. The
// later tests cover the capacity limit, the wrapping of a finished body and the end of a reply.
TEST(Builders, ItemsAndSeparators) {
  char b[256] = {};
  uint32_t n = 0;
  n = AppendTag(b, "REVINF", n);
  EXPECT_STREQ(b, "REVINF");  // no separator at length 0
  n = AppendQuery(b, "TRGSTO", '?', n);
  n = AppendQuery(b, "BEPLVL", '^', n);
  n = AppendRangeQuery(b, "IMGMXX", n);
  n = AppendNumber(b, "BEPEXE", 1, n);
  EXPECT_STREQ(b, "REVINF;TRGSTO?;BEPLVL^;IMGMXX*;BEPEXE1");
  EXPECT_EQ(n, std::strlen(b));
}

// Starting at length 0 keeps the separator out, so the text is the tag and the digits alone.
// INT_MIN is in the table because its magnitude, 2147483648, does not fit in int32_t: negating the
// value before printing it would overflow.
TEST(Builders, Numbers) {
  struct Case {
    int32_t value;
    const char* text;
  } cases[] = {{0, "T0"}, {-5, "T-5"}, {5, "T5"}, {10, "T10"}, {6000, "T6000"}, {99999999, "T99999999"},
               {-99999999, "T-99999999"}, {123456789, "T123456789"}, {INT_MAX, "T2147483647"},
               {INT_MIN, "T-2147483648"}};
  for (const Case& c : cases) {
    char b[32] = {};
    const uint32_t n = AppendNumber(b, "T", c.value, 0);
    EXPECT_STREQ(b, c.text) << c.value;
    EXPECT_EQ(n, std::strlen(c.text));
  }
}

// Only the text is limited to 256 characters, the tag is not counted: 6 + 256 = 262 from an input
// of 300. The 600-byte buffer rules out capacity as the cause of the cut.
TEST(Builders, TextIsCutAt256) {
  std::string longText(300, 'x');
  std::vector<char> b(600, 0);
  const uint32_t n = AppendText(b.data(), "DIALOG", longText.c_str(), 0, b.size());
  EXPECT_EQ(n, 6u + 256u);
  EXPECT_EQ(std::string(b.data()), "DIALOG" + std::string(256, 'x'));
  char s[32] = {};
  uint32_t m = AppendTag(s, "A", 0, sizeof s);
  m = AppendText(s, "B", "hi", m, sizeof s);
  EXPECT_STREQ(s, "A;Bhi");
}

// A modifier extends the item before it, value first and letter second: 6 + 2 for "1P" + 4 for
// "640W" = 12.
TEST(Builders, ModifierHasNoSeparator) {
  char b[32] = "IMGSNP";
  uint32_t n = 6;
  n = AppendModifier(b, "P", 1, n);
  n = AppendModifier(b, "W", 640, n);
  EXPECT_STREQ(b, "IMGSNP1P640W");
  EXPECT_EQ(n, 12u);
}

// A refused item leaves both length and text as they were, so a caller detects it by comparing the
// returned length with the one passed in. Here 7 + 8 characters and the terminator need 16 bytes
// of 12.
TEST(Builders, ItemThatDoesNotFitChangesNothing) {
  char b[12] = {};
  uint32_t n = AppendNumber(b, "BUFMOD", 0, 0, sizeof b);
  EXPECT_EQ(n, 7u);
  const uint32_t m = AppendNumber(b, "SHWNRD", 1, n, sizeof b);  // ";SHWNRD1" needs 8 more
  EXPECT_EQ(m, n);
  EXPECT_STREQ(b, "BUFMOD0");
}

TEST(Builders, ItemThatExactlyFillsTheCapacity) {
  // capacity counts the terminator: an item that leaves room for it is taken,
  // one that would put it past the end is refused, and nothing is written
  // behind the capacity either way.
  using Build = uint32_t (*)(char*, uint32_t, size_t);
  struct Case {
    const char* name;
    Build build;
    // Includes the leading ';' for all but the modifier: ";BEPEXE-12" is 10, "640P" is 4.
    uint32_t itemLength;  // what the builder appends after "ABC" at length 3
  } cases[] = {
      {"tag", [](char* b, uint32_t n, size_t c) { return AppendTag(b, "BEPEXE", n, c); }, 7},
      {"query", [](char* b, uint32_t n, size_t c) { return AppendQuery(b, "BEPEXE", '?', n, c); }, 8},
      {"range", [](char* b, uint32_t n, size_t c) { return AppendRangeQuery(b, "BEPEXE", n, c); }, 8},
      {"number", [](char* b, uint32_t n, size_t c) { return AppendNumber(b, "BEPEXE", -12, n, c); }, 10},
      {"text", [](char* b, uint32_t n, size_t c) { return AppendText(b, "DIALOG", "hi", n, c); }, 9},
      {"modifier", [](char* b, uint32_t n, size_t c) { return AppendModifier(b, "P", 640, n, c); }, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The first capacity is the exact fit, the second is one byte short. For the tag these are 11
    // and 10: "ABC;BEPEXE" has 10 characters and needs an eleventh byte for the terminator.
    for (const size_t capacity : {size_t(3) + c.itemLength + 1, size_t(3) + c.itemLength}) {
      char b[64];
      // The fill makes a stray write visible, and a missing terminator too, since no byte is zero
      // beforehand.
      std::memset(b, '#', sizeof b);
      // Four bytes, so that the terminator is copied along with "ABC".
      std::memcpy(b, "ABC", 4);
      const uint32_t n = c.build(b, 3, capacity);
      const bool fits = capacity == 3 + c.itemLength + 1;
      EXPECT_EQ(n, fits ? 3 + c.itemLength : 3u) << "capacity " << capacity;
      EXPECT_EQ(b[n], 0);
      if (!fits) {
        EXPECT_STREQ(b, "ABC");
      }
      EXPECT_EQ(std::string(b + capacity, sizeof b - capacity), std::string(sizeof b - capacity, '#'))
          << "written behind the capacity";
    }
  }
}

// The wrapping is done in place: three bytes go in front, '!' behind, so 15 becomes 19 and the
// buffer must hold 20 with the terminator.
TEST(Builders, WrapTemporaryCommand) {
  char b[32] = "BUFMOD0;HIBAUD1";
  const uint32_t n = WrapTemporaryCommand(b, 15);
  EXPECT_EQ(n, 19u);
  EXPECT_EQ(std::string(b, n), "\x16M\rBUFMOD0;HIBAUD1!");
  EXPECT_EQ(b[n], 0);
}

// A '.' at the end completes a reply by itself. Otherwise a status byte (0x05, 0x06 or 0x15) must
// be followed by one more byte that is not ';' or ','.
TEST(Builders, ReplyCompleteRule) {
  struct Case {
    std::string reply;
    bool complete;
  } cases[] = {
      {"", false},           {".", true},          {"x", false},          {"\x06", false},
      {"TRGSTO6000\x06.", true}, {"TRGSTO6000\x06!", true}, {"TRGSTO6000\x05!", true},
      {"TRGSTO6000\x15x", true}, {"TRGSTO6000", false}, {"TRGSTO6000\x06", false}, {"ab.", true},
      // An item separator after a status byte: more items follow.
      {"BEPBIP0\x06;", false}, {"BEPBIP0\x15;", false}, {"BEPBIP0\x06,", false}, {"BEPBIP0\x05,", false},
      {";", false}, {",", false},
      // The configuration stream has no status bytes: only its '.' ends it.
      {"BEPBIP0;BEPLVL2.", true}, {"BEPBIP0;BEPLVL2;", false}, {"BEPBIP0;BEPLVL2", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ReplyComplete(c.reply.data(), static_cast<uint32_t>(c.reply.size())), c.complete)
        << "'" << c.reply << "'";
}

}  // namespace
