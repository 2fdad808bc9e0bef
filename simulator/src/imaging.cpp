// The simulated imager's camera: scenes, image commands and shipping.
#include "imager_sim/imaging.h"

#include "firmware/firmware_file.h"
#include "imager_sim/tray.h"

#include <png.h>
#include <zint.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>

namespace imgsim {

namespace {

constexpr char kSyn = 0x16, kCr = 0x0D, kAck = 0x06, kEnq = 0x05, kNak = 0x15;
constexpr uint8_t kStx = 0x02, kEot = 0x04, kCan = 0x18;
// The tray lies below the threshold of 128, the page and its grid above it. In a one-bit image the
// grid therefore merges into the white page.
constexpr uint8_t kTray = 40, kPage = 224, kGrid = 176;
constexpr int kMaxSide = 8192;

// The low byte goes first, so 0x0102 is written as 02 01. Bits above the sixteenth are dropped.
void put16(std::string& s, unsigned v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>(v >> 8 & 0xFF);
}

void put32(std::string& s, uint32_t v) {
  put16(s, v & 0xFFFF);
  put16(s, v >> 16);
}

// The bounding box of the pixels at or above the threshold (the page on the tray).
Box lightBox(const GreyImage& img) {
  // The box starts inside out, so the first light pixel sets all four edges, and x1 stays at -1 if
  // there is none.
  int x0 = img.width, y0 = img.height, x1 = -1, y1 = -1;
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x)
      if (img.at(x, y) >= 128) {
        x0 = std::min(x0, x);
        x1 = std::max(x1, x);
        y0 = std::min(y0, y);
        y1 = std::max(y1, y);
      }
  // An image with no light pixel counts as all page, which leaves auto-cropping a usable box.
  if (x1 < 0) return {0, 0, img.width, img.height};
  // Both edges are inclusive: columns 10 to 19 make a width of 10.
  return {x0, y0, x1 - x0 + 1, y1 - y0 + 1};
}

// The box is the middle fifth of each side: 1280 by 1024 gives x 512, y 410, width 256, height
// 204. The lower limit of 1 matters for images under five pixels a side.
Box centreBox(int w, int h) { return {w / 2 - w / 10, h / 2 - h / 10, std::max(1, w / 5), std::max(1, h / 5)}; }

// Draws a Code 128 symbol of the text centred on (cx, cy), each module k pixels
// wide, with a quiet zone of ten modules; returns where it went.
Box drawCode128(GreyImage& img, const char* text, int cx, int cy, int k, int height) {
  // The deleter frees the symbol on every way out, the encoding failure included.
  std::unique_ptr<zint_symbol, void (*)(zint_symbol*)> s(ZBarcode_Create(), ZBarcode_Delete);
  if (!s) return {};
  s->symbology = BARCODE_CODE128;
  s->show_hrt = 0;
  s->scale = 0.5f;  // one pixel a module
  s->height = 10.0f;
  if (ZBarcode_Encode_and_Buffer(s.get(), reinterpret_cast<const unsigned char*>(text),
                                 static_cast<int>(std::strlen(text)), 0) >= ZINT_ERROR)
    return {};
  const int modules = s->bitmap_width;
  const int quiet = 10 * k;
  // The box includes the quiet zone on all four sides. At k = 3, a symbol of 101 modules is 303 +
  // 60 = 363 pixels wide. Drawing is clipped to the image, but the returned box is not.
  Box box{0, 0, modules * k + 2 * quiet, height + 2 * quiet};
  box.x = cx - box.width / 2;
  box.y = cy - box.height / 2;
  for (int yy = std::max(0, box.y); yy < box.y + box.height && yy < img.height; ++yy)
    for (int xx = std::max(0, box.x); xx < box.x + box.width && xx < img.width; ++xx) {
      const int m = (xx - box.x - quiet) / k;
      // The test against quiet is needed beside m, because division rounds towards zero: at k = 3,
      // offset 29 gives -1 / 3 = 0, which looks like the first module. It also guards the bitmap
      // read below.
      const bool inBars = xx - box.x >= quiet && m < modules && yy - box.y >= quiet && yy - box.y < quiet + height;
      // The bitmap has three bytes a pixel. Bars are vertical, so its first row serves for every
      // line drawn.
      const bool dark = inBars && s->bitmap[static_cast<size_t>(m) * 3] < 128;
      img.pixels[static_cast<size_t>(yy) * static_cast<size_t>(img.width) + xx] = dark ? 0 : 255;
    }
  return box;
}

std::optional<Scene> fail(std::string* error, const std::string& why) {
  if (error) *error = why;
  return std::nullopt;
}

std::optional<GreyImage> readPgm(const std::string& path, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (error) *error = path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  // Reads the next word of the header and skips comments. The single white space that ends a word
  // is consumed too, so after the maximum value the stream stands on the first pixel byte.
  auto token = [&in]() {
    std::string t;
    int c;
    while ((c = in.get()) != EOF) {
      if (c == '#') {
        while ((c = in.get()) != EOF && c != '\n') {
        }
        continue;
      }
      if (std::isspace(c)) {
        if (!t.empty()) break;
        continue;
      }
      t += static_cast<char>(c);
      // The limit keeps a file without white space from being read in whole as one word.
      if (t.size() > 16) break;
    }
    return t;
  };
  if (token() != "P5") {
    if (error) *error = path + ": not a binary PGM (P5) file";
    return std::nullopt;
  }
  GreyImage img;
  int maxval = 0;
  // stoi throws on an empty word, on text and on a number too large for int, and each of these
  // ends in the same message.
  try {
    img.width = std::stoi(token());
    img.height = std::stoi(token());
    maxval = std::stoi(token());
  } catch (...) {
    if (error) *error = path + ": malformed PGM header";
    return std::nullopt;
  }
  if (img.width < 1 || img.height < 1 || img.width > kMaxSide || img.height > kMaxSide || maxval != 255) {
    if (error) *error = path + ": PGM must be 8-bit (maximum 255), 1 to 8192 pixels a side";
    return std::nullopt;
  }
  // The limits above are tested first, so this asks for at most 8192 x 8192 bytes, which is 64
  // MiB.
  img.pixels.resize(static_cast<size_t>(img.width) * img.height);
  in.read(reinterpret_cast<char*>(img.pixels.data()), static_cast<std::streamsize>(img.pixels.size()));
  if (static_cast<size_t>(in.gcount()) != img.pixels.size()) {
    if (error) *error = path + ": PGM pixel data is short";
    return std::nullopt;
  }
  return img;
}

std::optional<GreyImage> readPng(const std::string& path, std::string* error) {
  png_image png;
  // libpng's simplified interface expects a zeroed structure with the version filled in before the
  // first call.
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&png, path.c_str())) {
    if (error) *error = path + ": " + png.message;
    return std::nullopt;
  }
  if (png.format & PNG_FORMAT_FLAG_COLOR) {
    // The early exits release what the begin call has set up, since the finishing call is never
    // reached there.
    png_image_free(&png);
    if (error) *error = path + ": not a grey PNG";
    return std::nullopt;
  }
  if (png.width < 1 || png.height < 1 || png.width > kMaxSide || png.height > kMaxSide) {
    png_image_free(&png);
    if (error) *error = path + ": 1 to 8192 pixels a side";
    return std::nullopt;
  }
  // This asks libpng for one grey byte a pixel, whatever the depth in the file, which is how
  // GreyImage stores it.
  png.format = PNG_FORMAT_GRAY;
  GreyImage img;
  img.width = static_cast<int>(png.width);
  img.height = static_cast<int>(png.height);
  img.pixels.resize(PNG_IMAGE_SIZE(png));
  if (!png_image_finish_read(&png, nullptr, img.pixels.data(), 0, nullptr)) {
    if (error) *error = path + ": " + png.message;
    png_image_free(&png);
    return std::nullopt;
  }
  return img;
}

// The part of img inside box, every step-th pixel.
GreyImage crop(const GreyImage& img, Box box, int step) {
  // The corner is moved into the image before the size is limited to what remains; the sizes
  // depend on the corner. On a 1280 wide image, x 1200 with width 200 becomes 80 wide. A negative
  // corner moves to 0 without narrowing the box.
  box.x = std::clamp(box.x, 0, img.width - 1);
  box.y = std::clamp(box.y, 0, img.height - 1);
  box.width = std::clamp(box.width, 1, img.width - box.x);
  box.height = std::clamp(box.height, 1, img.height - box.y);
  step = std::max(step, 1);
  GreyImage out;
  // Rounding up keeps the last partial step: 100 pixels at step 3 give 34, the last taken from
  // offset 99.
  out.width = (box.width + step - 1) / step;
  out.height = (box.height + step - 1) / step;
  out.pixels.reserve(static_cast<size_t>(out.width) * out.height);
  for (int y = 0; y < out.height; ++y)
    for (int x = 0; x < out.width; ++x) out.pixels.push_back(img.at(box.x + x * step, box.y + y * step));
  return out;
}

// The first pair with the letter wins, and later duplicates are ignored.
long param(const std::vector<std::pair<std::string, long>>& p, const char* letter, long def) {
  for (const auto& [k, v] : p)
    if (k == letter) return v;
  return def;
}

}  // namespace

Scene syntheticScene(int width, int height) {
  Scene s;
  // At the minimum of 16 the page is still 12 pixels a side.
  s.image.width = std::clamp(width, 16, kMaxSide);
  s.image.height = std::clamp(height, 16, kMaxSide);
  const int w = s.image.width, h = s.image.height;
  s.image.pixels.assign(static_cast<size_t>(w) * h, kTray);
  // An eighth is left as tray on each side: 1280 by 1024 gives a page at 160, 128 of 960 by 768.
  s.page = {w / 8, h / 8, w - w / 4, h - h / 4};
  for (int y = s.page.y; y < s.page.y + s.page.height; ++y)
    for (int x = s.page.x; x < s.page.x + s.page.width; ++x) {
      const bool grid = (x - s.page.x) % 64 == 0 || (y - s.page.y) % 64 == 0;
      s.image.pixels[static_cast<size_t>(y) * w + x] = grid ? kGrid : kPage;
    }
  // A symbol about a quarter of the width, on the page's centre.
  const int k = std::max(1, w / 4 / 90);
  // For 1280 by 1024, k is 320 / 90 = 3 and the bars are 102 pixels high.
  s.symbol = drawCode128(s.image, "IMGSIM", w / 2, h / 2, k, std::max(8, h / 10));
  return s;
}

std::optional<Scene> loadScene(const std::string& path, std::string* error) {
  std::ifstream probe(path, std::ios::binary);
  if (!probe) return fail(error, path + ": " + std::strerror(errno));
  // The zeros make a file shorter than the signature fail both comparisons instead of matching
  // leftover memory.
  char magic[8] = {};
  probe.read(magic, sizeof magic);
  probe.close();
  std::optional<GreyImage> img;
  if (std::memcmp(magic, "\x89PNG", 4) == 0) img = readPng(path, error);
  else if (magic[0] == 'P' && magic[1] == '5') img = readPgm(path, error);
  else return fail(error, path + ": neither a PNG nor a binary PGM file");
  if (!img) return std::nullopt;
  Scene s;
  s.image = std::move(*img);
  s.page = lightBox(s.image);
  // No symbol is searched for in a loaded picture; its middle is taken as the place that IMGBOX
  // works from.
  s.symbol = centreBox(s.image.width, s.image.height);
  return s;
}

// Each number stands before its letter: "0L639R2S" gives L = 0, R = 639, S = 2. Empty text is
// valid and gives no pairs. After a failure out may hold the pairs read so far.
bool parseImageParams(std::string_view text, std::vector<std::pair<std::string, long>>& out) {
  out.clear();
  size_t i = 0;
  while (i < text.size()) {
    const size_t start = i;
    if (text[i] == '-') ++i;
    const size_t digits = i;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) && i - digits < 9) ++i;
    if (i == digits || i >= text.size()) return false;
    // The loop stops at nine digits, so the value fits even a 32-bit long. A tenth digit is then
    // taken as the letter and refused below.
    const long value = std::stol(std::string(text.substr(start, i - start)));
    std::string letter(1, text[i]);
    if (!(std::isupper(static_cast<unsigned char>(text[i])) || text[i] == '%')) return false;
    ++i;
    if (letter == "I" && i < text.size() && std::strchr("RFSU", text[i])) letter += text[i++];
    out.emplace_back(letter, value);
  }
  return true;
}

bool parseImageFault(const std::string& spec, ImageFaults& f, std::string* error) {
  auto bad = [&](const char* why) {
    if (error) *error = "--fault " + spec + ": " + why;
    return false;
  };
  const auto eq = spec.find('=');
  const std::string name = spec.substr(0, eq);
  const std::string args = eq == std::string::npos ? "" : spec.substr(eq + 1);
  try {
    if (name == "image-noack") {
      if (!args.empty()) return bad("takes no value");
      f.noAck = true;
    } else if (name == "image-badheader") {
      if (!args.empty()) return bad("takes no value");
      f.badHeader = true;
    } else if (name == "image-trickle" || name == "image-repeat" || name == "image-notice" || name == "image-trailer") {
      size_t used = 0;
      const long long n = std::stoll(args, &used);
      // A notice or trailer may be 0, while a time step or a block number starts at 1.
      const long long low = name == "image-notice" || name == "image-trailer" ? 0 : 1;
      if (used != args.size() || n < low || n > 0xFFFFFFFFLL) return bad("expected a number in range");
      // Large values for the repeat block and the trailer are lowered, to 1000000 and 16777216,
      // rather than refused.
      if (name == "image-trickle") f.trickleMs = static_cast<long>(n);
      else if (name == "image-repeat") f.repeatBlock = static_cast<int>(std::min<long long>(n, 1000000));
      else if (name == "image-notice") f.noticeLength = static_cast<long>(n);
      else f.trailer = static_cast<long>(std::min<long long>(n, 1 << 24));
    } else if (name == "image-cut") {
      size_t used = 0;
      const long n = std::stol(args, &used);
      if (used != args.size() || n < 0) return bad("expected image-cut=BYTES");
      // Zero is a real limit that leaves only the header of an image; cut() takes a negative value
      // as no limit.
      f.cutAfter = n;
    } else if (name == "image-corrupt") {
      const auto comma = args.find(',');
      size_t used = 0;
      const std::string a = args.substr(0, comma);
      const long n = std::stol(a, &used);
      if (used != a.size() || n < 1 || n > 1000000) return bad("expected image-corrupt=BLOCK[,always]");
      if (comma != std::string::npos && args.substr(comma + 1) != "always")
        return bad("expected image-corrupt=BLOCK[,always]");
      f.corruptBlock = static_cast<int>(n);
      // Without "always" only the first sending of the block is spoiled, so a host that asks again
      // gets a good copy.
      f.corruptAlways = comma != std::string::npos;
    } else {
      return bad("unknown image fault");
    }
  } catch (...) {
    // stol and stoll throw on a missing or oversized number, so "image-cut" without a value ends
    // here.
    return bad("expected a number");
  }
  return true;
}

Camera::Camera() { setEngineSize(1280, 1024); }

// A scene given once stays: later calls of setEngineSize do nothing. last_ is set as well, so a
// ship command before any snapshot has a picture to send.
void Camera::setScene(Scene s) {
  scene_ = std::move(s);
  sceneGiven_ = true;
  last_ = scene_.image;
}

void Camera::setEngineSize(int width, int height) {
  if (sceneGiven_) return;
  scene_ = syntheticScene(width, height);
  last_ = scene_.image;
}

void Camera::powerCycle() {
  transfer_.reset();
  symbolDecoded_ = false;
  last_ = scene_.image;
  // last_ no longer shows the tray, so the remembered pose must go too. Otherwise readTraySymbol
  // could take this picture for a fresh view of the tray.
  shotPose_.reset();
}

void Camera::setTray(const TraySetup& tray) {
  tray_ = std::make_shared<TraySetup>(tray);
  trayStart_.reset();
  shotPose_.reset();
  // Auto-cropping keeps the whole view.
  scene_.page = {0, 0, last_.width, last_.height};
  // The first view is drawn with trayStart_ cleared, so it shows the path at time 0.
  last_ = view(Clock::now());
}

// One entry at time 0 replaces the whole path. Forgetting the shot pose makes the next read draw a
// new view.
void Camera::setTrayPose(const TrayPose& pose) {
  if (tray_) tray_->path = {{0, pose}};
  shotPose_.reset();
}

// A tray must be set, so callers test tray_ first. Time stays at 0 until the first snapshot starts
// the path.
std::array<double, 3> Camera::trayPoseAt(Clock::time_point now) const {
  const long ms =
      trayStart_ ? static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(now - *trayStart_).count()) : 0;
  const TrayPose p = tray_->poseAt(ms);
  return {p.dxMm, p.dyMm, p.angleDeg};
}

// With a tray each call draws a new picture and counts a frame; without one the scene is returned
// unchanged. Neither case touches last_, which is left to the caller.
GreyImage Camera::view(Clock::time_point now) {
  if (!tray_) return scene_.image;
  const long ms =
      trayStart_ ? static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(now - *trayStart_).count()) : 0;
  const int w = std::max(16, scene_.image.width), h = std::max(16, scene_.image.height);
  GreyImage img = renderTray(tray_->page, tray_->poseAt(ms), tray_->optics, w, h, aimerX_, aimerY_, frames_++);
  scene_.page = {0, 0, w, h};
  return img;
}

std::optional<std::string> Camera::readTraySymbol(Clock::time_point now) {
  if (!tray_) return std::nullopt;
  // The tray where the last snapshot saw it: that picture will do (a read right
  // after a snapshot, as a host confirming its page makes it).
  if (shotPose_ && *shotPose_ == trayPoseAt(now)) return decodeAztec(last_, aimerX_, aimerY_);
  // The new view is only decoded, not kept, so a later ship command still sends the last snapshot.
  return decodeAztec(view(now), aimerX_, aimerY_);
}

// Letter case does not matter. command() relies on the six characters assured here, since it cuts
// the body at that point.
bool Camera::isImageCommand(std::string_view body) {
  if (body.size() < 6) return false;
  std::string tag(body.substr(0, 6));
  for (auto& c : tag) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return tag == "IMGSNP" || tag == "IMGSHP" || tag == "IMGACP" || tag == "IMGBOX";
}

std::string Camera::command(std::string_view body, char terminator, Clock::time_point now) {
  std::string tag(body.substr(0, 6));
  for (auto& c : tag) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string_view rest = body.substr(6);
  // A refusal repeats the tag in capitals, without the parameters.
  const std::string refused = tag + kNak + terminator;
  if (rest == "?") {
    // Only the auto-crop setting is a query; the others are actions.
    if (tag != "IMGACP") return refused;
    return autoCrop_ ? tag + "1" + kAck + terminator : tag + kEnq + terminator;
  }
  std::vector<std::pair<std::string, long>> p;
  if (!parseImageParams(rest, p)) return refused;
  if (tag == "IMGSNP") {
    // A timed tray path runs from the host's first picture on.
    if (tray_ && !trayStart_) trayStart_ = now;
    last_ = view(now);
    // The pose is taken with the same time as the picture, so the two belong together when
    // readTraySymbol compares them.
    if (tray_) shotPose_ = trayPoseAt(now);
    // A new snapshot ends a block transfer still under way.
    transfer_.reset();
    return tag + std::string(rest) + (faults_.noAck ? "" : std::string(1, kAck)) + terminator;
  }
  if (tag == "IMGACP" && !autoCrop_) return tag + kEnq + terminator;
  GreyImage img;
  if (tag == "IMGSHP") {
    const long l = param(p, "L", 0), t = param(p, "T", 0);
    // R and B are inclusive and default to the last column and row, hence the + 1 below: L 0 and R
    // 639 ship 640 columns. Edges beyond the picture are left to crop() to limit.
    const long r = param(p, "R", last_.width - 1), b = param(p, "B", last_.height - 1);
    if (l > r || t > b) return refused;
    img = crop(last_, {static_cast<int>(l), static_cast<int>(t), static_cast<int>(r - l + 1), static_cast<int>(b - t + 1)},
               static_cast<int>(param(p, "S", 1)));
  } else if (tag == "IMGACP") {
    img = crop(last_, scene_.page, static_cast<int>(param(p, "S", 1)));
  } else {  // IMGBOX
    if (!symbolDecoded_) return refused;
    const long w = param(p, "W", 0), h = param(p, "H", 0), res = param(p, "R", 1);
    // R is a resolution from 1 to 3 that becomes a step of 4 - R, so 3 ships every pixel and 1
    // every third.
    if (w < 1 || h < 1 || w > kMaxSide || h > kMaxSide || res < 1 || res > 3) return refused;
    const long cx = scene_.symbol.x + scene_.symbol.width / 2 + param(p, "X", 0);
    const long cy = scene_.symbol.y + scene_.symbol.height / 2 + param(p, "Y", 0);
    const long x = cx - w / 2, y = cy - h / 2;
    // A box wholly outside the picture is refused; one partly outside is trimmed below.
    if (x + w <= 0 || y + h <= 0 || x >= last_.width || y >= last_.height) return refused;
    // The width must shrink with the corner, which crop() does not do. With x = -50 and w = 200,
    // the box starts at 0 and is 150 wide.
    const long x0 = std::max(0L, x), y0 = std::max(0L, y);
    img = crop(last_, {static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x + w - x0), static_cast<int>(y + h - y0)},
               static_cast<int>(4 - res));
  }
  // Rows are stored without gaps, so reversing the whole list swaps both directions at once.
  if (param(p, "IR", 0) == 2) std::reverse(img.pixels.begin(), img.pixels.end());  // turned by 180 degrees
  // For IMGBOX the letter H is the height, so the contrast stretch must not see it there.
  if (param(p, "H", 0) == 1 && tag != "IMGBOX") {
    const auto [lo, hi] = std::minmax_element(img.pixels.begin(), img.pixels.end());
    // The lowest value is copied because the loop overwrites the pixel that lo points to. With 40
    // to 224, a 132 becomes 92 * 255 / 184 = 127. The lower limit of 1 avoids a division by zero
    // on a flat picture.
    const int a = *lo, range = std::max(1, *hi - *lo);
    for (auto& v : img.pixels) v = static_cast<uint8_t>((v - a) * 255 / range);
  }
  return ship(img, p, now);
}

// The payload is eight bytes of width, height, bits a pixel, format and zeros, then the pixels. It
// goes out at once, byte by byte through tick(), or in blocks that hostByte() moves along.
std::string Camera::ship(const GreyImage& img, const std::vector<std::pair<std::string, long>>& p,
                         Clock::time_point now) {
  const long f = param(p, "F", 6);
  const bool oneBit = f == 2;
  std::string payload;
  put16(payload, static_cast<unsigned>(img.width));
  put16(payload, static_cast<unsigned>(img.height));
  payload += static_cast<char>(oneBit ? 1 : 8);
  payload += static_cast<char>(f & 0xFF);
  put16(payload, 0);
  if (oneBit) {
    // Each row is padded to whole bytes: 10 pixels take two bytes, with the last six bits zero.
    // The leftmost pixel is the highest bit.
    const int rowBytes = (img.width + 7) / 8;
    for (int y = 0; y < img.height; ++y)
      for (int bx = 0; bx < rowBytes; ++bx) {
        uint8_t byte = 0;
        for (int bit = 0; bit < 8; ++bit) {
          const int x = bx * 8 + bit;
          if (x < img.width && img.at(x, y) >= 128) byte |= static_cast<uint8_t>(0x80 >> bit);
        }
        payload += static_cast<char>(byte);
      }
  } else {
    payload.append(reinterpret_cast<const char*>(img.pixels.data()), img.pixels.size());
  }
  // The repeat fault forces protocol 3, as only that one has blocks. Next comes the configured
  // protocol, and the host's P counts only when that is 0. A P other than 3 gives 2.
  const int protocol = faults_.repeatBlock ? 3 : protocol_ ? protocol_ : (param(p, "P", 2) == 3 ? 3 : 2);
  std::string out;
  out += kSyn;
  out += static_cast<char>(0xFE);
  put32(out, static_cast<uint32_t>(payload.size()));
  out += kCr;
  out += faults_.badHeader ? "IMGSHQ" : "IMGSHP";
  out += static_cast<char>('0' + protocol);
  out += 'P';
  ++shipped_;
  const size_t header = out.size();
  // cut() counts from here for each image, and the header stays outside its limit.
  sent_ = 0;
  if (protocol == 2) {
    transfer_.reset();
    if (faults_.trickleMs > 0) {
      // Only the header is returned now, and the first payload byte falls due one interval later.
      trickle_ = Trickle{std::move(payload), 0, now + std::chrono::milliseconds(faults_.trickleMs)};
      return out;
    }
    // The length field is already written, so these bytes come on top of what the header
    // announces.
    if (faults_.trailer > 0) payload.append(static_cast<size_t>(faults_.trailer), 'Z');
    return cut(out + payload, header);
  }
  transfer_ = Transfer{std::move(payload)};
  // The first block leaves together with the header; each later one waits for the host's answer.
  return cut(out + sendBlock(now), header);
}

// sent_ adds up over the calls of one image. With a limit of 1500 and two bodies of 1000 bytes,
// the first passes whole and the second is cut to 500. Block framing counts as body.
std::string Camera::cut(std::string bytes, size_t headerBytes) {
  if (faults_.cutAfter < 0) return bytes;
  const size_t body = bytes.size() - headerBytes;
  const size_t limit = static_cast<size_t>(faults_.cutAfter);
  if (sent_ + body <= limit) {
    sent_ += body;
    return bytes;
  }
  // Stop mid-transfer and say no more: the host has to notice by itself.
  const size_t keep = limit > sent_ ? limit - sent_ : 0;
  sent_ = limit;
  transfer_.reset();
  return bytes.substr(0, headerBytes + keep);
}

// Needs a transfer in progress. It builds the block at the current offset without moving on, so
// calling it again repeats the block. With the payload used up it sends EOT, which waits for an
// answer as well.
std::string Camera::sendBlock(Clock::time_point now) {
  Transfer& t = *transfer_;
  std::string out;
  if (t.offset >= t.payload.size()) {
    t.eot = true;
    out += static_cast<char>(kEot);
  } else {
    t.length = std::min(kBlockSize, t.payload.size() - t.offset);
    std::string block;
    // The number wraps at 256 on the line, while the fault settings compare against the full
    // count.
    block += static_cast<char>(t.number & 0xFF);
    put16(block, static_cast<unsigned>(t.length));
    block.append(t.payload, t.offset, t.length);
    // The checksum covers number, length and data but not STX, and goes out low byte first.
    uint16_t crc = fwfile::crc16Xmodem(reinterpret_cast<const unsigned char*>(block.data()), block.size());
    if (faults_.corruptBlock == static_cast<int>(t.number) && (faults_.corruptAlways || t.sends == 0)) crc ^= 0x5A5A;
    out += static_cast<char>(kStx);
    out += block;
    put16(out, crc);
  }
  ++t.sends;
  // The time the bytes need on the line is added, so that a slow rate does not use up the host's
  // time to answer.
  t.answerBy = now + std::chrono::milliseconds(kAnswerMs) + byteTime_ * static_cast<long>(out.size());
  return out;
}

std::string Camera::hostByte(uint8_t b, Clock::time_point now) {
  if (!transfer_) return {};
  Transfer& t = *transfer_;
  if (b == kAck) {
    if (t.eot) {
      transfer_.reset();
      return {};
    }
    // The offset stays where it is, so each further ACK brings the same block again.
    if (faults_.repeatBlock == static_cast<int>(t.number)) return sendBlock(now);
    t.offset += t.length;
    ++t.number;
    // The count of sendings belongs to one block; the corrupt fault and the limit of 20 both rely
    // on it.
    t.sends = 0;
    return faults_.cutAfter >= 0 ? cut(sendBlock(now), 0) : sendBlock(now);
  }
  if (b == kNak) {
    // After 20 sendings of the same block, another NAK ends the transfer without a reply.
    if (t.sends >= 20) {
      transfer_.reset();
      return {};
    }
    return faults_.cutAfter >= 0 ? cut(sendBlock(now), 0) : sendBlock(now);
  }
  if (b == kCan) transfer_.reset();
  return {};
}

std::string Camera::tick(Clock::time_point now) {
  // A host that stays quiet past the deadline loses the transfer, and nothing is sent to tell it.
  if (transfer_ && now >= transfer_->answerBy) transfer_.reset();
  if (!trickle_ || now < trickle_->next) return {};
  std::string out(1, trickle_->payload[trickle_->offset++]);
  // The next time follows from the last due time, not from now, so a late call is caught up, one
  // byte a call.
  trickle_->next += std::chrono::milliseconds(faults_.trickleMs);
  if (trickle_->offset >= trickle_->payload.size()) trickle_.reset();
  return out;
}

std::optional<Camera::Clock::time_point> Camera::deadline() const {
  if (transfer_) return transfer_->answerBy;
  if (trickle_) return trickle_->next;
  return std::nullopt;
}

std::string Camera::unaskedImage() const {
  const auto length = static_cast<uint32_t>(faults_.noticeLength);
  std::string out = "2P";
  put32(out, length);
  put16(out, 0);
  // Zero, or a length too large for the 16-bit width, gives the notice alone, without a picture.
  if (length == 0 || length > 0xFFFF) return out;
  put16(out, length);
  put16(out, 1);
  out += static_cast<char>(8);
  out += static_cast<char>(6);
  put16(out, 0);
  // The picture is one row taken from the middle line, starting over at its end: on a width of
  // 1280, x = 1300 reads column 20.
  for (uint32_t x = 0; x < length; ++x)
    out += static_cast<char>(last_.at(static_cast<int>(x % static_cast<uint32_t>(last_.width)), last_.height / 2));
  return out;
}

}  // namespace imgsim
