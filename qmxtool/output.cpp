/*
 * Turns raw bytes into printable or JSON-ready text, writes results to standard output and draws
 * progress on standard error, so redirected results stay free of bars. A failed write of results
 * or of a file goes to Fail, which does not return. A PendingFile is prepared in its constructor
 * and written by Commit; Summary then asks it which stream is left for the report.
 */
#include "output.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "platform/error.h"
#include "platform/error_codes.h"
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
      // DEL (0x7F) takes this branch too. The unsigned loop variable keeps 0xE9 at two digits,
      // \xE9, which fits the buffer with its terminator.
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
      // A Latin-1 byte is its own code point, so two UTF-8 bytes suffice: 0xE9 becomes 0xC3 0xA9.
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

void Out(const std::string& text) {
  // stdio buffers the text, so a closed pipe may show only at the flush; both results are needed.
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
  // last_ starts at -1, so a first update with 0 percent is still drawn.
  if (static_cast<int>(percent) == last_) return;
  last_ = static_cast<int>(percent);
  constexpr unsigned kWidth = 40;
  // Division rounds down: 99 percent fills 39 cells, and only 100 fills all 40.
  const unsigned filled = percent * kWidth / 100;
  std::string bar = "\r" + label_ + " [" + std::string(filled, '#') + std::string(kWidth - filled, ' ') + "] ";
  bar += std::to_string(percent) + "%";
  std::fputs(bar.c_str(), stderr);
  std::fflush(stderr);
  drawn_ = true;
}

// Clearing drawn_ keeps the destructor from adding a second newline after an explicit call.
void ProgressBar::Finish() {
  if (drawn_) {
    std::fputs("\n", stderr);
    std::fflush(stderr);
  }
  drawn_ = false;
}

Spinner::Spinner(std::string label, bool enabled) : label_(std::move(label)) {
  if (!enabled || ::isatty(2) != 1) return;
  // The thread uses label_ and done_ through this, so it must be joined before the members go.
  thread_ = std::thread([this] {
    static const char kTurn[] = "|/-\\";
    const auto start = std::chrono::steady_clock::now();
    for (unsigned i = 0; !done_.load(); ++i) {
      const auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
      std::fprintf(stderr, "\r%s %c %llds, bytes unknown until the end ", label_.c_str(), kTurn[i % 4],
                   static_cast<long long>(s.count()));
      std::fflush(stderr);
      // A turn lasts about 100 ms, slept in short slices so that Finish waits for one slice and
      // not a whole turn.
      for (int t = 0; t < 10 && !done_.load(); ++t) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::fputs("\n", stderr);
    std::fflush(stderr);
  });
}

Spinner::~Spinner() { Finish(); }

void Spinner::Finish() {
  // The flag must be set before the join, or the loop would never end. A disabled or already
  // finished spinner has no thread to join.
  done_ = true;
  if (thread_.joinable()) thread_.join();
}

std::string WriteFailure(const std::string& path, int error) {
  std::string link, owner;
  if (error == plat::kErrAccess && plat::foreignLinkOn(path, &link, &owner))
    return path + ": " + (link == path ? std::string("it") : link) + " is a link of another user (" + owner +
           "), which is not followed";
  if (error == plat::kErrNoReader) return path + ": no program reads this FIFO (" + plat::errorText(error) + ")";
  return path + ": " + plat::errorText(error);
}

void Summary(const PendingFile& file, const std::string& text) {
  if (!file.toStandardOutput()) return Out(text);
  std::fputs(text.c_str(), stderr);
  std::fflush(stderr);
}

PendingFile::PendingFile(const std::string& path) : path_(path) {
  const int error = path == "-" ? file_.prepareStandardOutput() : file_.prepare(path);
  if (error != 0) Fail(kExitFile, WriteFailure(path, error), "Choose a file this user may write.");
  // A path other than "-" can also lead to standard output, so a target written in place is
  // compared with it.
  toStandardOutput_ = file_.mode() == plat::WriteMode::StandardOutput ||
                      (file_.mode() == plat::WriteMode::InPlace && plat::isStandardOutput(file_.target()));
}

void PendingFile::Commit(const void* data, size_t size) {
  if (const int error = file_.commit(data, size); error != 0) Fail(kExitFile, WriteFailure(path_, error));
}

}  // namespace qmxtool
