// `trueline verify`: identity as `trueline read` reads it, then images through
// the SDK (loaded here, not at start-up), measured by trueline_measure.
#include "verify/verify_command.h"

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
#include "core/module_path.h"
#include "measure/alignment_measure.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/system.h"
#include "qmxImgrSdk.h"

namespace trueline {

namespace {

namespace ms = trueline::measure;

std::atomic<bool> g_interrupted{false};
extern "C" void OnInterrupt(int) { g_interrupted = true; }

// The SDK's functions this command uses, from the library loaded at run time.
struct Sdk {
  plat::Library lib;
  decltype(&qmxNamedConnect) connect = nullptr;
  decltype(&qmxDisconnect) disconnect = nullptr;
  decltype(&qmxAcquireImage) acquire = nullptr;
  decltype(&qmxGetErrorMessage) message = nullptr;

  bool load(std::string& why) {
    if (!lib.open(ModulePath(plat::platformLibraryName("qmxImgrSdk")))) {
      why = "the imager SDK cannot be loaded (" + lib.error() + ")";
      return false;
    }
    connect = reinterpret_cast<decltype(connect)>(lib.symbol("qmxNamedConnect"));
    disconnect = reinterpret_cast<decltype(disconnect)>(lib.symbol("qmxDisconnect"));
    acquire = reinterpret_cast<decltype(acquire)>(lib.symbol("qmxAcquireImage"));
    message = reinterpret_cast<decltype(message)>(lib.symbol("qmxGetErrorMessage"));
    if (!connect || !disconnect || !acquire || !message) {
      why = "the imager SDK lacks a function this command needs";
      return false;
    }
    return true;
  }
  std::string text(Result_t r) const {
    char buf[512] = {};
    if (message(r, buf, sizeof buf) != RESULT_SUCCESS) return "result " + std::to_string(static_cast<int>(r));
    return buf;
  }
};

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

std::string Json(const ms::Measurement& m, const ms::SymbolVerdict& sv, const ImagerIdentity& id, double tol) {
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
  o += ", \"device_serial\": " + JsonString(id.szDeviceSerial);
  o += ", \"engine_serial\": " + JsonString(id.szEngineSerial);
  o += ", \"page_of_this_imager\": " + std::string(sv.owner == ms::SymbolOwner::ThisImager ? "true" : "false");
  if (sv.owner == ms::SymbolOwner::OtherImager)
    o += ", \"page_device_serial\": " + JsonString(sv.deviceSerial) + ", \"page_engine_serial\": " + JsonString(sv.engineSerial);
  return o + "}";
}

// What the camera saw in grey, the found bars in green, the aimer centre in
// red and the move from the printed centre to the aimer in yellow.
std::vector<uint8_t> Overlay(const std::vector<uint8_t>& grey, int w, int h, const ms::Measurement& m, double ax, double ay) {
  std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
  for (size_t i = 0; i < grey.size() && i * 3 + 2 < rgb.size(); ++i) rgb[i * 3] = rgb[i * 3 + 1] = rgb[i * 3 + 2] = grey[i];
  auto dot = [&](double x, double y, uint8_t r, uint8_t g, uint8_t b) {
    const int ix = static_cast<int>(std::lround(x)), iy = static_cast<int>(std::lround(y));
    if (ix < 0 || iy < 0 || ix >= w || iy >= h) return;
    uint8_t* p = &rgb[(static_cast<size_t>(iy) * w + ix) * 3];
    p[0] = r, p[1] = g, p[2] = b;
  };
  auto line = [&](ms::PointF a, ms::PointF b, uint8_t r, uint8_t g, uint8_t bl) {
    const double n = std::max(1.0, std::ceil(std::hypot(b.x - a.x, b.y - a.y)));
    for (int i = 0; i <= static_cast<int>(n); ++i) {
      const double t = i / n;
      dot(a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, r, g, bl);
    }
  };
  if (m.ok()) {
    line(m.horizontal.ends[0], m.horizontal.ends[1], 0, 220, 0);
    line(m.vertical.ends[0], m.vertical.ends[1], 0, 220, 0);
    line(m.centrePx, {ax, ay}, 255, 220, 0);
  }
  line({ax - 25, ay}, {ax + 25, ay}, 255, 0, 0);
  line({ax, ay - 25}, {ax, ay + 25}, 255, 0, 0);
  return rgb;
}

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
  const int rc = plat::replaceFile(path, [&](plat::OutputFile& f) { return f.write(bytes.data(), size); });
  if (rc != 0) why = plat::errorText(rc);
  return rc;
}

}  // namespace

int RunVerifyCommand(const VerifyOptions& o, std::ostream& out, std::ostream& err) {
  const int product = o.product == "RV10" ? 0 : o.product == "RV50" ? 1 : -1;
  const int paper = o.paper == "letter" ? 0 : o.paper == "a4" ? 1 : -1;
  if (product < 0 || paper < 0 || !(o.toleranceMm > 0) || o.toleranceMm > 100) {
    err << "trueline verify: --product RV10|RV50, --paper letter|a4, --tolerance above 0 mm\n";
    return kVerifyUsage;
  }
  ImagerIdentity id;
  if (!ReadIdentityForCommand(o.port, id, err, {})) return kVerifyPortFailure;

  Sdk sdk;
  std::string why;
  if (!sdk.load(why)) {
    err << "trueline: " << why << '\n';
    return kVerifyPortFailure;
  }
  ConnectConfig_t cfg{24, o.baud, 8, 'N', 1, 1};
  if (const Result_t r = sdk.connect(o.port.c_str(), &cfg); r != RESULT_SUCCESS) {
    err << "trueline: " << o.port << ": " << sdk.text(r) << '\n';
    return kVerifyPortFailure;
  }
  const bool terminal = &out == &std::cout && isatty(STDOUT_FILENO);
  if (o.watch) {
    g_interrupted = false;
    std::signal(SIGINT, OnInterrupt);
  }
  std::vector<uint8_t> buffer(static_cast<size_t>(8192) * 8192 + 4096);
  int code = kVerifyNotMeasured;
  auto next = std::chrono::steady_clock::now();
  while (true) {
    ImageData_t img{};
    img.dwSize = sizeof img;
    img.pBuffer = buffer.data();
    img.dwBufferSize = static_cast<uint32_t>(buffer.size());
    img.dwFormat = FORMAT_RAW_8BIT;
    const Result_t r = sdk.acquire(&img, nullptr, nullptr, 1);
    if (r != RESULT_SUCCESS || img.dwReadInfo1 != 8 || static_cast<uint64_t>(img.dwWidth) * img.dwHeight > img.dwImageSize) {
      if (terminal && o.watch) out << '\n';
      err << "trueline: " << o.port << ": "
          << (r != RESULT_SUCCESS ? sdk.text(r) : std::string("the imager sent no 8-bit image")) << '\n';
      code = kVerifyPortFailure;
      break;
    }
    const int w = static_cast<int>(img.dwWidth), h = static_cast<int>(img.dwHeight);
    const ms::Measurement m = ms::MeasureAlignment({buffer.data(), w, h, 0},
                                                   {static_cast<double>(id.nAimerX), static_cast<double>(id.nAimerY)},
                                                   product, paper);
    const ms::SymbolVerdict sv = ms::JudgeSymbol(m.symbol, id.szDeviceSerial, id.szEngineSerial);
    const bool aligned = ms::IsAligned(m, o.toleranceMm);
    code = !m.ok() ? kVerifyNotMeasured
           : sv.owner == ms::SymbolOwner::OtherImager ? kVerifyOtherImager
           : aligned ? kVerifyAligned
                     : kVerifyNotAligned;
    if (!o.image.empty()) {
      const std::vector<uint8_t> grey(buffer.begin(), buffer.begin() + static_cast<long>(w) * h);
      if (WritePng(o.image, Overlay(grey, w, h, m, id.nAimerX, id.nAimerY), w, h, why) != 0) {
        err << "trueline: " << o.image << ": " << why << '\n';
      }
    }
    const std::string verdict = ms::VerdictLine(m, o.toleranceMm);
    if (o.json) {
      out << Json(m, sv, id, o.toleranceMm) << std::endl;
    } else if (o.watch && terminal) {
      out << '\r' << verdict << "\x1b[K" << std::flush;
    } else {
      out << verdict << '\n';
      for (const std::string& n : m.notes) out << "note: " << n << '\n';
      if (m.ok() && !o.watch) out << ms::SymbolLine(sv, id.szDeviceSerial, id.szEngineSerial) << '\n';
      out << std::flush;
    }
    if (!o.watch || code == kVerifyAligned || code == kVerifyOtherImager || g_interrupted) break;
    next += std::chrono::milliseconds(500);
    while (!g_interrupted && std::chrono::steady_clock::now() < next) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (g_interrupted) break;
  }
  if (o.watch && terminal && !o.json) out << '\n' << std::flush;
  sdk.disconnect();
  if (o.watch) std::signal(SIGINT, SIG_DFL);
  return code;
}

}  // namespace trueline

extern "C" int TruelineVerifyMain(const trueline::VerifyOptions* options) {
  if (options == nullptr) return trueline::kVerifyUsage;
  return trueline::RunVerifyCommand(*options, std::cout, std::cerr);
}
