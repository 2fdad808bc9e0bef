/*
 * Appends the bytes of each exchange to a text file named by the QMX_TRACE environment variable,
 * one timed line per call. TraceSent and TraceReceived both go through one shared Trace, built on
 * the first call, which opens the file or leaves tracing off. Without the variable, calls return
 * at once and write nothing.
 */
#include "wire_trace.h"


#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <cstring>
#include <string>

#include "platform/error.h"
#include "platform/error_codes.h"
#include "platform/file.h"
#include "platform/open_file.h"
#include "platform/system.h"

namespace portcore {
namespace {

struct Trace {
  std::mutex lock;
  plat::OutputFile file;
  uint32_t start = 0;
  bool on = false;

  Trace() {
    const char* path = std::getenv("QMX_TRACE");
    if (path == nullptr || *path == '\0') return;
    // Only a plain file of this user is emptied for a new trace; a device, a
    // FIFO, another user's file or another user's link to anything is left as
    // it is. Links of this user are followed.
    std::string file;
    int rc = plat::resolveOwnLinks(path, &file);
    plat::FileStatus status;
    if (rc == 0) rc = plat::fileStatus(file, status);
    if (rc == 0 && status.exists) {
      if (!status.regular || !plat::isOwnFile(status))
        rc = plat::kErrPermission;
      else
        rc = this->file.openExisting(file);
    } else if (rc == 0) {
      rc = this->file.createNew(file);
    }
    // A failure is reported once on stderr and leaves on false, so the program carries on
    // untraced.
    if (rc != 0) {
      std::fprintf(stderr, "QMX_TRACE: %s: %s; no wire trace\n", path,
                   rc == plat::kErrPermission || rc == plat::kErrAccess ? "not a file of this user"
                                                                         : plat::errorText(rc).c_str());
      return;
    }
    start = plat::tickCount();
    on = true;
  }

  void line(const char* dir, const void* data, size_t n) {
    if (!on || n == 0) return;
    static const char* const kNames[32] = {"NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL", "BS",  "HT",  "LF",
                                           "VT",  "FF",  "CR",  "SO",  "SI",  "DLE", "DC1", "DC2", "DC3", "DC4", "NAK",
                                           "SYN", "ETB", "CAN", "EM",  "SUB", "ESC", "FS",  "GS",  "RS",  "US"};
    // Held from the time stamp to the write, so that lines from several threads stay whole and
    // their stamps follow file order.
    std::lock_guard<std::mutex> guard(lock);
    std::string text = std::to_string(plat::tickCount() - start) + " " + dir + " ";
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < n; ++i) {
      const unsigned char u = bytes[i];
      // Control bytes get names and a literal '<' becomes hex, so a '<' in the trace begins an
      // escape: 02 41 3C gives <STX>A<3C>.
      if (u < 32) {
        text += '<';
        text += kNames[u];
        text += '>';
      } else if (u >= 0x7F || u == '<') {
        char hex[8];
        std::snprintf(hex, sizeof hex, "<%02X>", u);
        text += hex;
      } else {
        text += static_cast<char>(u);
      }
    }
    text += '\n';
    if (file.write(text.data(), text.size()) != 0) on = false;  // a full disk ends the trace, not the exchange
  }
};

Trace& TheTrace() {
  // Built once, even when threads race to the first call; later changes to QMX_TRACE have no
  // effect.
  static Trace trace;
  return trace;
}

}  // namespace

void TraceSent(const void* data, size_t n) { TheTrace().line("TX ", data, n); }
void TraceReceived(const void* data, size_t n) { TheTrace().line("RX ", data, n); }

}  // namespace portcore
