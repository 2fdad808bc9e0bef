// Output: control bytes made visible, texts of the imager for JSON, lines that
// notice a closed output, the progress bar.
#pragma once
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <thread>
#include <atomic>

#include "platform/file.h"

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

// A file the subcommand writes, through the platform's file service: a
// regular file (or a new name) is replaced once complete, a device or FIFO is
// written in place, "-" is standard output. It is prepared at once, so that a
// path that cannot be written fails before the work; without Commit nothing
// changes.
class PendingFile {
 public:
  explicit PendingFile(const std::string& path);
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;
  void Commit(const void* data, size_t size);
  // The contents go to standard output ("-", /dev/stdout, or the file the
  // shell opened there): the subcommand's report then goes to standard error.
  bool toStandardOutput() const { return toStandardOutput_; }

 private:
  std::string path_;
  plat::FileWrite file_;
  bool toStandardOutput_ = false;
};

// The subcommand's report: on standard output, or on standard error when the
// file went there.
void Summary(const PendingFile& file, const std::string& text);

// The explanation of a failed write of path with the system's code.
std::string WriteFailure(const std::string& path, int error);

}  // namespace qmxtool
