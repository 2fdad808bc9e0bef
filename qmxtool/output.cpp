#include "output.h"

#include <unistd.h>

#include <cstdio>

#include "tool.h"

namespace qmxtool {

std::string Visible(std::string_view bytes) {
  static const char* const kNames[32] = {"NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL", "BS",  "HT",  "LF",
                                         "VT",  "FF",  "CR",  "SO",  "SI",  "DLE", "DC1", "DC2", "DC3", "DC4", "NAK",
                                         "SYN", "ETB", "CAN", "EM",  "SUB", "ESC", "FS",  "GS",  "RS",  "US"};
  std::string out;
  for (unsigned char c : bytes) {
    if (c < 32) {
      out += '<';
      out += kNames[c];
      out += '>';
    } else if (c >= 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string Utf8(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

void Out(const std::string& text) {
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0)
    Fail(kExitOther, "standard output", "The output was closed before the subcommand ended.");
}

void OutJson(const Json& j) { Out(j.dump() + "\n"); }

ProgressBar::ProgressBar(std::string label, bool enabled)
    : label_(std::move(label)), enabled_(enabled && ::isatty(2) == 1) {}

ProgressBar::~ProgressBar() { Finish(); }

void ProgressBar::Update(unsigned percent) {
  if (!enabled_) return;
  if (percent > 100) percent = 100;
  if (static_cast<int>(percent) == last_) return;
  last_ = static_cast<int>(percent);
  constexpr unsigned kWidth = 40;
  const unsigned filled = percent * kWidth / 100;
  std::string bar = "\r" + label_ + " [" + std::string(filled, '#') + std::string(kWidth - filled, ' ') + "] ";
  bar += std::to_string(percent) + "%";
  std::fputs(bar.c_str(), stderr);
  std::fflush(stderr);
  drawn_ = true;
}

void ProgressBar::Finish() {
  if (drawn_) {
    std::fputs("\n", stderr);
    std::fflush(stderr);
  }
  drawn_ = false;
}

}  // namespace qmxtool
