// `trueline verify`: identity as `trueline read` reads it, then images through
// the SDK (loaded here, not at start-up), measured by trueline_measure.
#include "verify/verify_command.h"
#include "verify/verify_session.h"

#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <thread>
#include <vector>

#include "core/cli_commands.h"
#include "core/identity_query.h"
#include "measure/alignment_measure.h"
#include "platform/error.h"
#include "platform/file.h"

namespace trueline {

namespace {

namespace ms = trueline::measure;

// Set by the SIGINT handler and polled by the watch loop. The handler does nothing else, so the
// port is closed by ordinary code after the loop and not inside a signal.
std::atomic<bool> g_interrupted{false};
extern "C" void OnInterrupt(int) { g_interrupted = true; }

// A value that would round to zero is printed as plain 0.0, so no "-0.000" appears: with 3
// decimals the limit is 0.0005, and -0.0004 gives "0.000".
std::string Number(double v, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, std::abs(v) < 0.5 * std::pow(10.0, -decimals) ? 0.0 : v);
  return buf;
}

std::string JsonString(const std::string& s) {
  std::string o = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') o += '\\', o += static_cast<char>(c);
    else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      o += buf;
    } else o += static_cast<char>(c);
  }
  return o + "\"";
}

std::string JsonPoint(const ms::PointF& p, int decimals) {
  return "{\"x\": " + Number(p.x, decimals) + ", \"y\": " + Number(p.y, decimals) + "}";
}

// Builds one object on a single line. The figures appear only when the measurement succeeded,
// otherwise "error" takes their place; the keys from "aimer_px" on don't depend on that, as they
// come from the identity, the options and the symbol.
std::string Json(const ms::Measurement& m, const ms::SymbolVerdict& sv, bool fromImager, const ImagerIdentity& id,
                 double tol) {
  std::string o = "{";
  o += "\"aligned\": " + std::string(ms::IsAligned(m, tol) ? "true" : "false");
  o += ", \"measured\": " + std::string(m.ok() ? "true" : "false");
  if (!m.ok()) o += ", \"error\": " + JsonString(m.message);
  if (m.ok()) {
    o += ", \"offset_mm\": " + JsonPoint(m.offsetMm, 3);
    o += ", \"offset_px\": " + JsonPoint(m.offsetPx, 2);
    o += ", \"offset_length_mm\": " + Number(m.offsetLengthMm(), 3);
    o += ", \"rotation_deg\": " + Number(m.rotationDeg, 3);
    o += ", \"centre_px\": " + JsonPoint(m.centrePx, 2);
    o += ", \"scale_px_per_mm\": " + Number(m.scalePxPerMm, 4);
    o += ", \"bar_length_px\": {\"horizontal\": " + Number(m.horizontal.lengthPx, 2) +
         ", \"vertical\": " + Number(m.vertical.lengthPx, 2) + "}";
    o += ", \"notes\": [";
    for (size_t i = 0; i < m.notes.size(); ++i) o += (i ? ", " : "") + JsonString(m.notes[i]);
    o += "]";
  }
  o += ", \"aimer_px\": " + JsonPoint(ms::PointF{static_cast<double>(id.nAimerX), static_cast<double>(id.nAimerY)}, 0);
  o += ", \"tolerance_mm\": " + Number(tol, 3);
  o += ", \"symbol\": " + (m.symbol ? JsonString(*m.symbol) : std::string("null"));
  if (m.symbol) o += ", \"symbol_read_by\": " + std::string(fromImager ? "\"imager\"" : "\"image\"");
  o += ", \"device_serial\": " + JsonString(id.szDeviceSerial);
  o += ", \"engine_serial\": " + JsonString(id.szEngineSerial);
  // False also when no symbol was read; only a verdict of OtherImager adds the serials found on
  // the page.
  o += ", \"page_of_this_imager\": " + std::string(sv.owner == ms::SymbolOwner::ThisImager ? "true" : "false");
  if (sv.owner == ms::SymbolOwner::OtherImager)
    o += ", \"page_device_serial\": " + JsonString(sv.deviceSerial) + ", \"page_engine_serial\": " + JsonString(sv.engineSerial);
  return o + "}";
}

// Returns 0, or non-zero with the reason in why. rgb must hold w * h * 3 bytes, since a row stride
// of 0 tells libpng the rows are packed. The first call, without a buffer, only yields the size
// needed.
int WritePng(const std::string& path, const std::vector<uint8_t>& rgb, int w, int h, std::string& why) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(w);
  png.height = static_cast<png_uint_32>(h);
  png.format = PNG_FORMAT_RGB;
  png_alloc_size_t size = 0;
  if (!png_image_write_to_memory(&png, nullptr, &size, 0, rgb.data(), 0, nullptr)) {
    why = png.message;
    return -1;
  }
  std::vector<uint8_t> bytes(size);
  if (!png_image_write_to_memory(&png, bytes.data(), &size, 0, rgb.data(), 0, nullptr)) {
    why = png.message;
    return -1;
  }
  // The file is replaced only once the whole picture is encoded, so an encoding error leaves an
  // earlier image as it was. size now holds the bytes really written.
  const int rc = plat::replaceFile(path, bytes.data(), size);
  if (rc != 0) why = plat::errorText(rc);
  return rc;
}

}  // namespace

int RunVerifyCommand(const VerifyOptions& o, std::ostream& out, std::ostream& err) {
  const int product = o.product == "RV10" ? 0 : o.product == "RV50" ? 1 : -1;
  const int paper = o.paper == "letter" ? 0 : o.paper == "a4" ? 1 : -1;
  // Written as !(x > 0) so that NaN is refused too; x <= 0 would let it through.
  if (product < 0 || paper < 0 || !(o.toleranceMm > 0) || o.toleranceMm > 100) {
    err << "trueline verify: --product RV10|RV50, --paper letter|a4, --tolerance above 0 mm\n";
    return kVerifyUsage;
  }
  VerifySession session;
  std::string why;
  if (!session.Open(o.port, o.baud, why)) {
    err << "trueline: " << why << '\n';
    return kVerifyPortFailure;
  }
  const ImagerIdentity& id = session.Identity();
  // isatty tells about standard output only, so it counts just when out is that very stream; any
  // other stream gets plain lines.
  const bool terminal = &out == &std::cout && isatty(STDOUT_FILENO);
  if (o.watch) {
    // Cleared before the handler is installed, or an interrupt left from an earlier run would end
    // this one after its first frame.
    g_interrupted = false;
    std::signal(SIGINT, OnInterrupt);
  }
  int code = kVerifyNotMeasured;
  auto next = std::chrono::steady_clock::now();
  VerifyFrame frame;
  while (true) {
    // Watching, the imager reads the symbol once the tray is aligned: a read
    // between pictures would only slow the figures down.
    if (!session.Capture(product, paper, frame, why, !o.watch)) {
      if (terminal && o.watch) out << '\n';
      err << "trueline: " << why << '\n';
      code = kVerifyPortFailure;
      break;
    }
    // Must come before the exit code is chosen: the imager's own reading can turn the verdict into
    // OtherImager.
    if (o.watch && ms::IsAligned(frame.measurement, o.toleranceMm)) session.ConfirmSymbol(frame);
    const ms::Measurement& m = frame.measurement;
    const ms::SymbolVerdict& sv = frame.symbol;
    const bool aligned = ms::IsAligned(m, o.toleranceMm);
    // The order matters: another imager's page outranks alignment, so a perfectly centred foreign
    // page still gives kVerifyOtherImager.
    code = !m.ok() ? kVerifyNotMeasured
           : sv.owner == ms::SymbolOwner::OtherImager ? kVerifyOtherImager
           : aligned ? kVerifyAligned
                     : kVerifyNotAligned;
    // A failed image write is reported but leaves the exit code alone. While watching, each frame
    // replaces the picture.
    if (!o.image.empty() && WritePng(o.image, OverlayRgb(frame, id.nAimerX, id.nAimerY), frame.width, frame.height, why) != 0)
      err << "trueline: " << o.image << ": " << why << '\n';
    const std::string verdict = ms::VerdictLine(m, o.toleranceMm);
    if (o.json) {
      out << Json(m, sv, frame.symbolFromImager, id, o.toleranceMm) << std::endl;
    } else if (o.watch && terminal) {
      // The verdict rewrites its own line; the escape sequence erases what a longer earlier
      // verdict left behind.
      out << '\r' << verdict << "\x1b[K" << std::flush;
    } else {
      out << verdict << '\n';
      for (const std::string& n : m.notes) out << "note: " << n << '\n';
      if (m.ok() && !o.watch) out << ms::SymbolLine(sv, id.szDeviceSerial, id.szEngineSerial) << '\n';
      out << std::flush;
    }
    // Watching goes on through unmeasured and misaligned frames; without it one frame is enough.
    if (!o.watch || code == kVerifyAligned || code == kVerifyOtherImager || g_interrupted) break;
    // The deadline advances from the previous one, not from now: a capture of 300 ms is followed
    // by a wait of about 200 ms, one of 800 ms by none. Sleeping in 20 ms steps keeps an interrupt
    // prompt.
    next += std::chrono::milliseconds(500);
    while (!g_interrupted && std::chrono::steady_clock::now() < next) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (g_interrupted) break;
  }
  if (o.watch && terminal && !o.json) out << '\n' << std::flush;
  // Watching ends with whose page it is.
  if (o.watch && !o.json && code != kVerifyPortFailure && frame.measurement.ok())
    out << ms::SymbolLine(frame.symbol, id.szDeviceSerial, id.szEngineSerial) << '\n' << std::flush;
  // Closed before the default SIGINT action returns, so a second interrupt cannot kill the process
  // in the middle of disconnecting.
  session.Close();
  if (o.watch) std::signal(SIGINT, SIG_DFL);
  return code;
}

}  // namespace trueline

// C linkage keeps the symbol's name equal to kVerifyEntryName, by which it can be looked up in the
// module.
extern "C" int TruelineVerifyMain(const trueline::VerifyOptions* options) {
  if (options == nullptr) return trueline::kVerifyUsage;
  return trueline::RunVerifyCommand(*options, std::cout, std::cerr);
}
