// The verification session: identity, the SDK loaded at run time, frames.
#include "verify/verify_session.h"

#include <algorithm>
#include <cmath>

#include "core/cli_commands.h"
#include "core/code_page.h"
#include "core/module_path.h"
#include "platform/system.h"
#include "qmxImgrSdk.h"

#include <sstream>

namespace trueline {

namespace ms = trueline::measure;

// The SDK's functions this command uses, from the library loaded at run time.
struct VerifySession::Sdk {
  // The SDK is one per process and stays loaded until the process ends: its
  // threads and globals must not lose their code under them (nor what they
  // hold become unreachable).
  static plat::Library& Lib() {
    static plat::Library* lib = new plat::Library;
    return *lib;
  }
  plat::Library& lib = Lib();
  decltype(&qmxNamedConnect) connect = nullptr;
  decltype(&qmxDisconnect) disconnect = nullptr;
  decltype(&qmxAcquireImage) acquire = nullptr;
  decltype(&qmxGetLastImage) ship = nullptr;
  decltype(&qmxGetErrorMessage) message = nullptr;
  decltype(&qmxCaptureBarcode) read = nullptr;
  decltype(&qmxCancelIo) cancel = nullptr;

  bool load(std::string& why) {
    if (!lib.open(ModulePath(plat::platformLibraryName("qmxImgrSdk")))) {
      why = "the imager SDK cannot be loaded (" + lib.error() + ")";
      return false;
    }
    connect = reinterpret_cast<decltype(connect)>(lib.symbol("qmxNamedConnect"));
    disconnect = reinterpret_cast<decltype(disconnect)>(lib.symbol("qmxDisconnect"));
    acquire = reinterpret_cast<decltype(acquire)>(lib.symbol("qmxAcquireImage"));
    ship = reinterpret_cast<decltype(ship)>(lib.symbol("qmxGetLastImage"));
    message = reinterpret_cast<decltype(message)>(lib.symbol("qmxGetErrorMessage"));
    read = reinterpret_cast<decltype(read)>(lib.symbol("qmxCaptureBarcode"));
    cancel = reinterpret_cast<decltype(cancel)>(lib.symbol("qmxCancelIo"));
    if (!connect || !disconnect || !acquire || !ship || !message || !read || !cancel) {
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

VerifySession::VerifySession() : sdk_(std::make_unique<Sdk>()) {}

VerifySession::~VerifySession() { Close(); }

bool VerifySession::Open(const std::string& port, unsigned baud, std::string& error) {
  Close();
  std::ostringstream err;
  if (!ReadIdentityForCommand(port, id_, err, {})) {
    error = err.str();
    // "trueline: " and the line end belong to the command line's form of the text.
    if (error.rfind("trueline: ", 0) == 0) error.erase(0, 10);
    while (!error.empty() && error.back() == '\n') error.pop_back();
    return false;
  }
  if (!sdk_->lib.isOpen() && !sdk_->load(error)) return false;
  ConnectConfig_t cfg{24, baud, 8, 'N', 1, 1};
  if (const Result_t r = sdk_->connect(port.c_str(), &cfg); r != RESULT_SUCCESS) {
    error = port + ": " + sdk_->text(r);
    return false;
  }
  port_ = port;
  baud_ = baud;
  connected_ = true;
  imagerSymbol_.reset();
  imagerRead_ = false;
  window_ = baud < kFullImageBaud;
  // The largest image the SDK ships: 8192 pixels a side.
  buffer_.assign(static_cast<size_t>(8192) * 8192 + 4096, 0);
  return true;
}

void VerifySession::Cancel() {
  cancelled_ = true;
  if (connected_) sdk_->cancel();
}

void VerifySession::Close() {
  if (connected_) sdk_->disconnect();
  connected_ = false;
}

void VerifySession::ConfirmSymbol(VerifyFrame& frame) {
  frame.symbolFromImager = false;
  if (!connected_ || !frame.measurement.ok() || frame.measurement.symbol) return;
  // Once a session: the page stays on the tray while the operator moves it.
  if (!imagerRead_ && !cancelled_) {
    imagerRead_ = true;
    BarcodeData_t code{};
    code.dwSize = sizeof code;
    const Result_t r = sdk_->read(&code, kReadMs, 1);
    if (r == RESULT_SUCCESS && code.chId0 == 'z' && code.dwLength < sizeof code.szData)
      imagerSymbol_ = FromPageCodePage(std::string_view(code.szData, code.dwLength));
    // A cancelled read said nothing about the page: the next frame asks again.
    if (r == RESULT_CANCELLED) imagerRead_ = false;
  }
  if (imagerSymbol_) {
    frame.measurement.symbol = imagerSymbol_;
    frame.symbol = ms::JudgeSymbol(frame.measurement.symbol, id_.szDeviceSerial, id_.szEngineSerial);
    frame.symbolFromImager = true;
  }
}

bool VerifySession::Capture(int productType, int paperSize, VerifyFrame& frame, std::string& error, bool askImager) {
  if (!connected_) {
    error = "not connected";
    return false;
  }
  // A cancel from before this capture is not meant for it.
  cancelled_ = false;
  auto cancelledText = [&] {
    error = port_ + ": " + sdk_->text(RESULT_CANCELLED);
    return false;
  };
  // The imager clips a window that reaches past its image.
  int left = 0, top = 0, right = 8191, bottom = 8191;
  if (window_) {
    left = std::max(0, id_.nAimerX - kWindowSide / 2);
    top = std::max(0, id_.nAimerY - kWindowSide / 2);
    right = left + kWindowSide - 1;
    bottom = top + kWindowSide - 1;
  }
  ImageData_t img{};
  ImageTransferConfig_t transfer{};
  auto ship = [&](int l, int t, int r, int b, bool snapshot) {
    img = {};
    img.dwSize = sizeof img;
    img.pBuffer = buffer_.data();
    img.dwBufferSize = static_cast<uint32_t>(buffer_.size());
    img.dwFormat = FORMAT_RAW_8BIT;
    transfer = {};
    transfer.dwStructSize = sizeof transfer;
    transfer.dwMask = 0x0004;
    transfer.windowLeft = l;
    transfer.windowTop = t;
    transfer.windowRight = r;
    transfer.windowBottom = b;
    const Result_t res = snapshot ? sdk_->acquire(&img, &transfer, nullptr, 1) : sdk_->ship(&img, &transfer, 1);
    if (res != RESULT_SUCCESS) {
      error = port_ + ": " + sdk_->text(res);
      return false;
    }
    if (img.dwReadInfo1 != 8 || img.dwWidth == 0 || img.dwHeight == 0 ||
        static_cast<uint64_t>(img.dwWidth) * img.dwHeight > img.dwImageSize) {
      error = port_ + ": the imager sent no 8-bit image";
      return false;
    }
    return true;
  };
  // One picture, shipped in bands of rows of about kBandMs each: a raw
  // transfer runs to its end once begun (a cancel drains the rest of it), so
  // a cancel waits for one band, not for the whole image. A column first
  // gives the picture's height within the window.
  if (!ship(left, top, left, bottom, true)) return false;
  const int rows = static_cast<int>(img.dwHeight);
  int width = 0;
  const uint64_t bandBytes = std::max<uint64_t>(1, static_cast<uint64_t>(baud_) / 10 * kBandMs / 1000);
  int band = 0;
  frame.pixels.clear();
  for (int done = 0; done < rows; done += band) {
    if (cancelled_) return cancelledText();
    // Until the first band tells, rows are counted at the widest engine's 1280 pixels.
    const int w = width > 0 ? width : std::min(right - left + 1, 1280);
    band = static_cast<int>(std::clamp<uint64_t>(bandBytes / static_cast<uint64_t>(w), 1, rows - done));
    if (!ship(left, top + done, right, top + done + band - 1, false)) return false;
    if (width == 0) {
      width = static_cast<int>(img.dwWidth);
      frame.pixels.reserve(static_cast<size_t>(width) * rows);
    }
    if (static_cast<int>(img.dwWidth) != width || static_cast<int>(img.dwHeight) != band) {
      error = port_ + ": the imager sent a part of the image of another size";
      return false;
    }
    frame.pixels.insert(frame.pixels.end(), buffer_.begin(), buffer_.begin() + static_cast<long>(width) * band);
  }
  frame.width = width;
  frame.height = rows;
  frame.originX = left;
  frame.originY = top;
  MeasureFrame(id_, productType, paperSize, frame);
  // A symbol out of the image (a window at a slow rate, or one the image's
  // decoder missed): the imager reads it itself, as it confirms its page.
  if (askImager) ConfirmSymbol(frame);
  if (cancelled_) return cancelledText();
  return true;
}

void MeasureFrame(const ImagerIdentity& id, int productType, int paperSize, VerifyFrame& frame) {
  const double ox = frame.originX, oy = frame.originY;
  ms::Measurement& m = frame.measurement;
  m = ms::MeasureAlignment({frame.pixels.data(), frame.width, frame.height, 0},
                           {static_cast<double>(id.nAimerX) - ox, static_cast<double>(id.nAimerY) - oy}, productType,
                           paperSize);
  auto shift = [&](ms::PointF& p) { p = {p.x + ox, p.y + oy}; };
  shift(m.aimerPx);
  shift(m.centrePx);
  for (ms::Bar* bar : {&m.horizontal, &m.vertical})
    for (ms::PointF& end : bar->ends) shift(end);
  frame.symbol = ms::JudgeSymbol(m.symbol, id.szDeviceSerial, id.szEngineSerial);
}

// What the camera saw in grey, the found bars in green, the aimer centre in
// red and the move from the printed centre to the aimer in yellow.
std::vector<uint8_t> OverlayRgb(const VerifyFrame& frame, double ax, double ay) {
  const std::vector<uint8_t>& grey = frame.pixels;
  const int w = frame.width, h = frame.height;
  const ms::Measurement& m = frame.measurement;
  std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
  for (size_t i = 0; i < grey.size() && i * 3 + 2 < rgb.size(); ++i) rgb[i * 3] = rgb[i * 3 + 1] = rgb[i * 3 + 2] = grey[i];
  auto dot = [&](double x, double y, uint8_t r, uint8_t g, uint8_t b) {
    // The figures are in the engine's full image, the pixels may be a window of it.
    const int ix = static_cast<int>(std::lround(x - frame.originX)), iy = static_cast<int>(std::lround(y - frame.originY));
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

}  // namespace trueline
