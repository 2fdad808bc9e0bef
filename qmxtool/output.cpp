#include "output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef _WIN32
#include <io.h>
#include <windows.h>
#endif

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>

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

Spinner::Spinner(std::string label, bool enabled) : label_(std::move(label)) {
  if (!enabled || ::isatty(2) != 1) return;
  thread_ = std::thread([this] {
    static const char kTurn[] = "|/-\\";
    const auto start = std::chrono::steady_clock::now();
    for (unsigned i = 0; !done_.load(); ++i) {
      const auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
      std::fprintf(stderr, "\r%s %c %llds, bytes unknown until the end ", label_.c_str(), kTurn[i % 4],
                   static_cast<long long>(s.count()));
      std::fflush(stderr);
      for (int t = 0; t < 10 && !done_.load(); ++t) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::fputs("\n", stderr);
    std::fflush(stderr);
  });
}

Spinner::~Spinner() { Finish(); }

void Spinner::Finish() {
  done_ = true;
  if (thread_.joinable()) thread_.join();
}

PendingFile::PendingFile(const std::string& path) : path_(path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // A link at the path is followed: the file it names is replaced, the link stays.
  fs::path target = fs::weakly_canonical(fs::path(path), ec);
  if (ec) target = path;
  target_ = target.string();
  const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
  temporary_ = (dir / ("." + target.filename().string() + ".XXXXXX")).string();
  fd_ = ::mkstemp(temporary_.data());
  if (fd_ < 0) Fail(kExitFile, path + ": " + std::strerror(errno), "Choose a folder this user may write to.");
#ifndef _WIN32
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd_, 0666 & ~mask);
#else
  ::_setmode(fd_, _O_BINARY);
#endif
}

PendingFile::~PendingFile() {
  if (fd_ >= 0) {
    ::close(fd_);
    ::unlink(temporary_.c_str());
  }
}

void PendingFile::Commit(const void* data, size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  size_t done = 0;
  int error = 0;
  while (done < size) {
    const ssize_t n = ::write(fd_, bytes + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = n < 0 ? errno : EIO;
      break;
    }
    done += static_cast<size_t>(n);
  }
#ifdef _WIN32
  if (error == 0 && ::_commit(fd_) != 0) error = errno;
  if (::close(fd_) != 0 && error == 0) error = errno;
  fd_ = -1;
  // Windows' rename does not replace: the move does, with the name on the disk too.
  if (error == 0 && !::MoveFileExA(temporary_.c_str(), target_.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    error = EACCES;
#else
  if (error == 0 && ::fsync(fd_) != 0) error = errno;
  if (::close(fd_) != 0 && error == 0) error = errno;
  fd_ = -1;
  if (error == 0 && ::rename(temporary_.c_str(), target_.c_str()) != 0) error = errno;
#endif
  if (error != 0) {
    ::unlink(temporary_.c_str());
    Fail(kExitFile, path_ + ": " + std::strerror(error));
  }
}

}  // namespace qmxtool
