// Output: control bytes made visible, texts of the imager for JSON, lines that
// notice a closed output, the progress bar.
#pragma once
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace qmxtool {

using Json = nlohmann::ordered_json;

// <ACK>, <NAK>, <ENQ>, <SYN>, <CR>, <LF>, <GS> ... for control bytes, \xNN
// above 0x7E; printable ASCII as it is.
std::string Visible(std::string_view bytes);
// The imager's 8-bit texts (ANSI code page, taken as Latin-1) as UTF-8, so
// that any byte can go into JSON.
std::string Utf8(std::string_view bytes);
// Writes text to standard output and flushes; a failed write (a closed pipe)
// ends the subcommand.
void Out(const std::string& text);
void OutJson(const Json& j);

// A progress bar on standard error while it is a terminal and no JSON is
// asked for; otherwise nothing.
class ProgressBar {
 public:
  ProgressBar(std::string label, bool enabled);
  ~ProgressBar();
  void Update(unsigned percent);
  void Finish();

 private:
  std::string label_;
  bool enabled_;
  int last_ = -1;
  bool drawn_ = false;
};

}  // namespace qmxtool
