// The page's 8-bit code page: UTF-8 in, Windows-1252 out, and what is refused.
#include <gtest/gtest.h>

#include <string>

#include "core/code_page.h"

namespace {

using trueline::CodePageRefusal;
using trueline::FromPageCodePage;
using trueline::ToPageCodePage;

TEST(CodePage, CharactersOfWindows1252AreConverted) {
  struct Case {
    std::string utf8, bytes;
  };
  const Case cases[] = {
      {"21098765AB", "21098765AB"},
      {"", ""},
      {"S\xC3\xA9rie", "S\xE9rie"},           // é, as in Latin-1
      {"\xC2\xA0\xC3\xBF", "\xA0\xFF"},       // the ends of the Latin-1 half
      {"\xE2\x82\xAC", "\x80"},               // €
      {"\xC5\xA0\xC5\xB8", "\x8A\x9F"},       // Š Ÿ
      {"\xE2\x84\xA2", "\x99"},               // ™
  };
  for (const Case& c : cases) {
    const auto out = ToPageCodePage(c.utf8);
    ASSERT_TRUE(out.has_value()) << c.utf8;
    EXPECT_EQ(*out, c.bytes);
    EXPECT_EQ(FromPageCodePage(*out), c.utf8);
  }
}

TEST(CodePage, WhatThePageCannotHoldIsRefusedWithItsName) {
  struct Case {
    std::string utf8;
    uint32_t codePoint;
    const char* says;
  };
  const Case cases[] = {
      {"AB\xCE\xA9" "C", 0x3A9, "\"\xCE\xA9\" (U+03A9) is not a character of the page's code page (Windows-1252)"},
      {"\xF0\x9F\x98\x80", 0x1F600, "(U+1F600) is not a character"},
      {"\xE2\x80\x8B", 0x200B, "(U+200B)"},  // a zero-width space: printed as nothing
      {"A\tB", 0x09, "U+0009 is a control character"},
      {"\xC2\x85", 0x85, "U+0085 is a control character"},
      {"\xFF", 0, "not UTF-8"},
      {"\xC0\xAF", 0, "not UTF-8"},      // an overlong '/'
      {"\xED\xA0\x80", 0, "not UTF-8"},  // a surrogate
      {"\xE2\x82", 0, "not UTF-8"},      // cut short
  };
  for (const Case& c : cases) {
    CodePageRefusal why;
    EXPECT_FALSE(ToPageCodePage(c.utf8, &why).has_value()) << c.utf8;
    EXPECT_EQ(why.codePoint, c.codePoint) << c.utf8;
    EXPECT_NE(why.Message().find(c.says), std::string::npos) << why.Message();
  }
}

}  // namespace
