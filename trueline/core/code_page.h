// The 8-bit code page of the page's texts: the caption font is drawn in
// Windows-1252 (Latin-1's printable characters and 27 more in 0x80-0x9F), and
// the symbol carries the same bytes. Texts typed or given on the command line
// are UTF-8 and are converted; a character the code page cannot hold is
// refused, never drawn as two wrong ones.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace trueline {

struct CodePageRefusal {
  std::string character;  // the refused character as it was given (UTF-8), or the bad bytes
  uint32_t codePoint = 0;  // its Unicode code point; 0 for bytes that are not UTF-8
  // "\"Ω\" (U+03A9) is not a character of the page's code page (Windows-1252)", and the like.
  std::string Message() const;
};

// The Windows-1252 bytes of a UTF-8 text. Refuses bytes that are not UTF-8,
// characters outside the code page and control characters (the page prints
// none of them).
std::optional<std::string> ToPageCodePage(std::string_view utf8, CodePageRefusal* refusal = nullptr);

// The UTF-8 text of Windows-1252 bytes (for showing a page's texts).
std::string FromPageCodePage(std::string_view bytes);

}  // namespace trueline
