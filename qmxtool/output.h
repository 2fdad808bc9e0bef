// Output: control bytes made visible, texts of the imager for JSON, lines that
// notice a closed output, the progress bar.
#pragma once
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <thread>
#include <atomic>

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

// A spinner for a transfer whose size is not known in advance: it turns and
// shows the seconds passed, on standard error while it is a terminal and no
// JSON is asked for; otherwise nothing.
class Spinner {
 public:
  Spinner(std::string label, bool enabled);
  ~Spinner();
  void Finish();

 private:
  std::string label_;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

// A file written beside its target and renamed into place once complete. The
// temporary file is made at once, so that a folder that cannot take it fails
// before the work; without Commit it is removed.
class PendingFile {
 public:
  explicit PendingFile(const std::string& path);
  ~PendingFile();
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;
  void Commit(const void* data, size_t size);

 private:
  std::string path_, target_, temporary_;
  int fd_ = -1;
};

}  // namespace qmxtool
