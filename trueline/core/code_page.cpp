// UTF-8 to Windows-1252 and back.
#include "core/code_page.h"

#include <cstdio>

namespace trueline {

namespace {

// Windows-1252 codes 0x80..0x9F; 0 where the code page has no character.
constexpr uint16_t kHigh[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// The code of a printable character, or -1.
int CodeOf(uint32_t cp) {
  // These two ranges have the same numbers in Unicode and Windows-1252. The control characters
  // 0x7F to 0x9F lie between them, match nothing in the table and end as -1.
  if (cp >= 0x20 && cp < 0x7F) return static_cast<int>(cp);
  if (cp >= 0xA0 && cp <= 0xFF) return static_cast<int>(cp);
  // The position gives the code: U+20AC is entry 0 and becomes 0x80. Zero entries are skipped so
  // that code point 0 cannot match an unassigned slot.
  for (int i = 0; i < 32; ++i)
    if (kHigh[i] != 0 && kHigh[i] == cp) return 0x80 + i;
  return -1;
}

// Decodes one UTF-8 sequence at s[i]; its length in n, 0 when it is not UTF-8.
uint32_t Decode(std::string_view s, size_t i, size_t& n) {
  const auto b = [&](size_t k) { return static_cast<uint8_t>(s[i + k]); };
  const uint8_t c = b(0);
  // Stays 0 until every check has passed; callers must test n, because a return value of 0 is also
  // what a NUL byte decodes to.
  n = 0;
  size_t len = 0;
  uint32_t cp = 0, min = 0;
  if (c < 0x80) {
    n = 1;
    return c;
  }
  // min is the smallest code point that needs this length. The bytes C0 80 would give 0, below
  // 0x80, and are refused as overlong.
  if ((c & 0xE0) == 0xC0) len = 2, cp = c & 0x1F, min = 0x80;
  else if ((c & 0xF0) == 0xE0) len = 3, cp = c & 0x0F, min = 0x800;
  else if ((c & 0xF8) == 0xF0) len = 4, cp = c & 0x07, min = 0x10000;
  else return 0;
  // Must come before the loop, which would otherwise read past the end of a truncated sequence.
  if (i + len > s.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    if ((b(k) & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    cp = cp << 6 | (b(k) & 0x3F);
  }
  // Overlong forms, surrogates and values past Unicode are no characters.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  n = len;
  return cp;
}

// Writes at most three bytes, enough for the code points up to 0xFFFF that FromPageCodePage
// passes.
void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | cp >> 6);
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | cp >> 12);
    out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

std::string CodePageRefusal::Message() const {
  if (codePoint == 0) return "the text is not UTF-8";
  char code[16];
  std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(codePoint));
  // A control character is named by its code only, not copied into the message.
  if (codePoint < 0x20 || codePoint == 0x7F || (codePoint >= 0x80 && codePoint < 0xA0))
    return std::string(code) + " is a control character, which the page cannot print";
  return "\"" + character + "\" (" + code + ") is not a character of the page's code page (Windows-1252)";
}

std::optional<std::string> ToPageCodePage(std::string_view utf8, CodePageRefusal* refusal) {
  std::string out;
  // Each sequence of one to four bytes becomes one byte, so the result never outgrows this.
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    size_t n = 0;
    const uint32_t cp = Decode(utf8, i, n);
    const int code = n == 0 ? -1 : CodeOf(cp);
    if (code < 0) {
      if (refusal != nullptr) {
        refusal->codePoint = n == 0 ? 0 : cp;
        // For malformed input n is 0, so one byte is kept to show where decoding stopped.
        refusal->character = std::string(utf8.substr(i, n == 0 ? 1 : n));
      }
      return std::nullopt;
    }
    out += static_cast<char>(code);
    i += n;
  }
  return out;
}

std::string FromPageCodePage(std::string_view bytes) {
  std::string out;
  for (const char ch : bytes) {
    const auto c = static_cast<uint8_t>(ch);
    // The five unassigned codes, such as 0x81, give 0 here and come out as the replacement
    // character U+FFFD, as does a NUL byte.
    const uint32_t cp = c >= 0x80 && c < 0xA0 ? kHigh[c - 0x80] : c;
    AppendUtf8(out, cp == 0 ? 0xFFFD : cp);
  }
  return out;
}

}  // namespace trueline
