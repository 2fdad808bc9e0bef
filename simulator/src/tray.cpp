// The tray and the optics model: a page's pixels as the camera sees them.
#include "imager_sim/tray.h"

#include <ZXing/ReadBarcode.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>

namespace imgsim {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Bytes are joined lowest first, as BMP stores them. Nothing here checks the range, so the caller
// must know that at + 3 lies inside the buffer. Each byte is widened before its shift so the top
// one cannot land in a signed int's sign bit.
uint32_t u32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
uint16_t u16(const std::vector<uint8_t>& b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }

// Takes the offset off a Letter coordinate, then scales pixels to millimetres and millimetres to
// A4 pixels. With v = 640 and the x figures used below: 589, then 67.68 mm, then 799.4, returned
// as 799.
int32_t a4FromLetter(int32_t v, int32_t offset, double mul1, double div1, double mul2, double div2) {
  // As the composer computes it: each step in double, stored back as float.
  float f = static_cast<float>(static_cast<int64_t>(v) - offset);
  // Merging the two scalings or keeping them in double would drop the rounding to float between
  // them, and a result near a whole number could then truncate to a different pixel.
  f = static_cast<float>(static_cast<double>(f) * mul1 / div1);
  f = static_cast<float>(static_cast<double>(f) * mul2 / div2);
  return static_cast<int32_t>(f);
}

// Observed pixel -> where it would be without the lens's distortion.
void undistort(double u, double v, const Optics& o, int w, int h, double& x, double& y) {
  // The correction is radial about the image centre and grows with the squared distance from it,
  // so the centre stays put and k1 = 0 leaves every pixel where it is.
  const double cx = w / 2.0, cy = h / 2.0;
  const double du = u - cx, dv = v - cy;
  const double g = 1 + o.k1 * (du * du + dv * dv);
  x = cx + du * g;
  y = cy + dv * g;
}

// Holds one pose's figures worked out once, so that toPage, which runs nine times per image pixel,
// needs no trigonometry.
struct Mapping {
  double aimerX, aimerY;  // image
  double anchorX, anchorY;  // page mm of the cross-hair centre as laid exactly right
  double dx, dy, c, s;
  double pxPerMm, pagePxPerMm;
  // Ideal image pixel -> page pixel.
  void toPage(double x, double y, double& px, double& py) const {
    // Undoes the pose in reverse order: the shift comes off first, in millimetres, then the turn.
    // Swapping them would rotate the shift as well.
    const double tx = (x - aimerX) / pxPerMm - dx, ty = (y - aimerY) / pxPerMm - dy;
    // Turned back by the page's angle about its cross-hair centre.
    const double rx = c * tx + s * ty, ry = -s * tx + c * ty;
    px = (anchorX + rx) * pagePxPerMm;
    py = (anchorY + ry) * pagePxPerMm;
  }
};

// Ties the aimer's image point to the page point where the cross-hairs are printed, so a zero pose
// puts the cross-hairs exactly on the aimer.
Mapping mapping(const TrayPage& page, const TrayPose& pose, const Optics& o, int aimerX, int aimerY) {
  Mapping m{};
  const auto [px, py] = crossHairOnPage(page.formId, aimerX, aimerY);
  m.pagePxPerMm = page.dpi / 25.4;
  m.anchorX = px / m.pagePxPerMm;
  m.anchorY = py / m.pagePxPerMm;
  // Image coordinates have a pixel's centre at whole numbers: the aimer names its pixel's centre.
  m.aimerX = aimerX;
  m.aimerY = aimerY;
  m.dx = pose.dxMm;
  m.dy = pose.dyMm;
  m.c = std::cos(pose.angleDeg * kPi / 180);
  m.s = std::sin(pose.angleDeg * kPi / 180);
  m.pxPerMm = o.pxPerMm;
  return m;
}

// Gaussian blur as a horizontal pass and then a vertical one, which gives the same result as a
// square kernel for far less work. Pixels past an edge repeat the edge pixel, so borders do not
// darken.
void blur(std::vector<float>& img, int w, int h, double sigma) {
  if (sigma <= 0.05) return;
  // The kernel reaches three sigmas each way: sigma 1.2 gives r = 4 and nine weights.
  const int r = std::max(1, static_cast<int>(std::ceil(sigma * 3)));
  std::vector<float> k(static_cast<size_t>(2 * r + 1));
  float sum = 0;
  for (int i = -r; i <= r; ++i) sum += k[static_cast<size_t>(i + r)] = static_cast<float>(std::exp(-i * i / (2 * sigma * sigma)));
  // Weights must add up to 1, or the blur would change the overall brightness.
  for (auto& v : k) v /= sum;
  std::vector<float> tmp(img.size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      float a = 0;
      for (int i = -r; i <= r; ++i) a += k[static_cast<size_t>(i + r)] * img[static_cast<size_t>(y) * w + std::clamp(x + i, 0, w - 1)];
      tmp[static_cast<size_t>(y) * w + x] = a;
    }
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      float a = 0;
      for (int i = -r; i <= r; ++i) a += k[static_cast<size_t>(i + r)] * tmp[static_cast<size_t>(std::clamp(y + i, 0, h - 1)) * w + x];
      img[static_cast<size_t>(y) * w + x] = a;
    }
}

}  // namespace

// Accepts just the three alignment page sizes and takes form and resolution from the size, not
// from the header's resolution fields. The result has one byte per pixel, top row first, 1 for
// dark.
std::optional<TrayPage> trayPageFromBmp(const std::vector<uint8_t>& b, std::string* error) {
  auto fail = [&](const char* why) -> std::optional<TrayPage> {
    if (error) *error = why;
    return std::nullopt;
  };
  // 62 bytes are the 14-byte file header, the smallest accepted 40-byte info header and two 4-byte
  // palette entries, so the fixed offsets read below are in range.
  if (b.size() < 62 || b[0] != 'B' || b[1] != 'M') return fail("not a BMP file");
  const uint32_t offBits = u32(b, 10), headerSize = u32(b, 14);
  const auto width = static_cast<int32_t>(u32(b, 18));
  const auto rawHeight = static_cast<int32_t>(u32(b, 22));
  if (headerSize < 40 || u16(b, 26) != 1 || u16(b, 28) != 1 || u32(b, 30) != 0) return fail("not an uncompressed 1-bit BMP");
  // Limiting the raw height before it is negated also keeps out the one int32 value that has no
  // positive counterpart.
  if (width <= 0 || width > 10000 || rawHeight == 0 || rawHeight < -10000 || rawHeight > 10000)
    return fail("implausible image size");
  const int height = rawHeight < 0 ? -rawHeight : rawHeight;
  TrayPage p;
  if (width == 1100 && height == 850) p = {width, height, {}, 0, 100.0};
  else if (width == 2428 && height == 1876) p = {width, height, {}, 1, 2428.0 / 11.0};
  else if (width == 3508 && height == 2480) p = {width, height, {}, 2, 3508.0 / (297.0 / 25.4)};
  else return fail("not the size of an alignment page (1100 x 850, 2428 x 1876 or 3508 x 2480)");
  // BMP rows are padded to whole 32-bit words: 1100 pixels need 138 bytes but take up 140.
  const size_t stride = ((static_cast<size_t>(width) + 31) / 32) * 4;
  const size_t palette = 14 + headerSize;
  if (palette + 8 > b.size() || offBits < palette + 8 || offBits + stride * static_cast<size_t>(height) > b.size())
    return fail("the file is shorter than its header says");
  // Which palette entry is dark.
  bool dark[2];
  for (int i = 0; i < 2; ++i) {
    const size_t e = palette + 4 * static_cast<size_t>(i);
    // Palette entries are stored blue, green, red, hence the order of the weights. Either entry
    // may be the dark one, so bit value 1 does not by itself mean ink.
    dark[i] = (b[e] * 114 + b[e + 1] * 587 + b[e + 2] * 299) / 1000 < 128;
  }
  p.black.assign(static_cast<size_t>(width) * height, 0);
  for (int y = 0; y < height; ++y) {
    // A positive height means the bottom row is stored first, a negative one the top row.
    const size_t row = offBits + stride * static_cast<size_t>(rawHeight < 0 ? y : height - 1 - y);
    // The leftmost pixel is a byte's highest bit: x = 10 is bit 5 of the row's second byte.
    for (int x = 0; x < width; ++x)
      p.black[static_cast<size_t>(y) * width + x] = dark[(b[row + static_cast<size_t>(x >> 3)] >> (7 - (x & 7))) & 1] ? 1 : 0;
  }
  return p;
}

std::optional<TrayPage> loadTrayPage(const std::string& path, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (error) *error = path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string why;
  auto p = trayPageFromBmp(bytes, &why);
  if (!p && error) *error = path + ": " + why;
  return p;
}

// Any profile other than "rv10" gets 12.
double productPxPerMm(const std::string& profile) { return profile == "rv10" ? 8.0 : 12.0; }

// Returns page pixels, not millimetres. For form 0 an aimer of (640, 480) gives (589.5, 429.5).
std::pair<double, double> crossHairOnPage(int formId, int aimerX, int aimerY) {
  // As `trueline page` places them: the forms' cross-hair origin sits (51, 51)
  // (RV10) or (51, 15) (RV50 Letter) from the aimer; the A4 form converts the
  // point from the Letter form's pixels, that offset included.
  int x = aimerX - 51, y = aimerY - (formId == 0 ? 51 : 15);
  if (formId == 2) {
    x = a4FromLetter(aimerX, 51, 279, 2428, 3508, 297);
    y = a4FromLetter(aimerY, 15, 214, 1876, 2480, 210);
  }
  // The bars' middle strokes are column x and row y.
  return {x + 0.5, y + 0.5};
}

// Works backwards from each image pixel to the page, so no pixel is left unfilled. Blur comes
// before shading and noise, which keeps the noise independent from pixel to pixel.
GreyImage renderTray(const TrayPage& page, const TrayPose& pose, const Optics& o, int w, int h, int aimerX, int aimerY,
                     uint32_t frame) {
  const Mapping m = mapping(page, pose, o, aimerX, aimerY);
  std::vector<float> f(static_cast<size_t>(w) * h);
  // Each pixel averages 3 x 3 points of the page (its area), the tray around the page.
  constexpr int kSub = 3;
  for (int v = 0; v < h; ++v)
    for (int u = 0; u < w; ++u) {
      int light = 0, dark = 0, off = 0;
      for (int j = 0; j < kSub; ++j)
        for (int i = 0; i < kSub; ++i) {
          double x, y, px, py;
          // Whole numbers are pixel centres, so the samples for u = 10 fall at 9.67, 10 and 10.33.
          undistort(u - 0.5 + (i + 0.5) / kSub, v - 0.5 + (j + 0.5) / kSub, o, w, h, x, y);
          m.toPage(x, y, px, py);
          // A plain cast would round -0.3 up to 0 and count a point just off the page as its first
          // column.
          const int ix = static_cast<int>(std::floor(px)), iy = static_cast<int>(std::floor(py));
          if (ix < 0 || iy < 0 || ix >= page.width || iy >= page.height) ++off;
          else if (page.black[static_cast<size_t>(iy) * page.width + ix]) ++dark;
          else ++light;
        }
      f[static_cast<size_t>(v) * w + u] = static_cast<float>((light * o.paper + dark * o.ink + off * o.tray) / double(kSub * kSub));
    }
  blur(f, w, h, o.blurSigma);
  // The same seed and frame number repeat the same noise, while the next frame gets a different
  // one.
  std::mt19937 rng(o.seed * 2654435761u + frame);
  std::normal_distribution<float> noise(0.0f, static_cast<float>(o.noiseSigma));
  GreyImage img;
  img.width = w;
  img.height = h;
  img.pixels.resize(f.size());
  const double cx = w / 2.0, cy = h / 2.0, r2max = cx * cx + cy * cy;
  for (int v = 0; v < h; ++v)
    for (int u = 0; u < w; ++u) {
      // Scaled so that r2 is 1 at the top left corner, where the vignette takes its full share.
      // The gradient dims towards the right.
      const double r2 = ((u - cx) * (u - cx) + (v - cy) * (v - cy)) / r2max;
      const double gain = (1 - o.vignette * r2) * (1 - o.gradient * u / w);
      double val = f[static_cast<size_t>(v) * w + u] * gain;
      if (o.noiseSigma > 0) val += noise(rng);
      img.pixels[static_cast<size_t>(v) * w + u] = static_cast<uint8_t>(std::clamp(std::lround(val), 0L, 255L));
    }
  return img;
}

// The forward counterpart of the rendering, for the cross-hair centre alone. The pose's angle
// plays no part because the page turns about that very point.
std::pair<double, double> trayCrossHairInImage(const TrayPage& page, const TrayPose& pose, const Optics& o, int w, int h,
                                               int aimerX, int aimerY) {
  const Mapping m = mapping(page, pose, o, aimerX, aimerY);
  // Ideal position; then the observed pixel whose undistorted place it is.
  const double x = m.aimerX + pose.dxMm * o.pxPerMm, y = m.aimerY + pose.dyMm * o.pxPerMm;
  double u = x, v = y;
  // Undistortion has no inverse here, so each round moves the guess by the remaining miss. This
  // relies on distortion mild enough for the miss to shrink; with k1 = 0 the first guess already
  // fits.
  for (int i = 0; i < 20; ++i) {
    double ux, uy;
    undistort(u, v, o, w, h, ux, uy);
    u -= ux - x;
    v -= uy - y;
  }
  return {u, v};
}

// Poses hold until the next one's time, without blending: with entries at 0 and 1000, 999 still
// gives the first. Times before the first entry get the first pose, and an empty path gives a
// default one. The entries must be in rising order.
TrayPose TraySetup::poseAt(long ms) const {
  TrayPose p = path.empty() ? TrayPose{} : path.front().second;
  for (const auto& [at, pose] : path)
    if (at <= ms) p = pose;
  return p;
}

// Reads one pose per line, skipping blank and comment lines. On failure, out keeps the poses read
// before the bad line.
bool parseTrayPath(const std::string& text, std::vector<std::pair<long, TrayPose>>& out, std::string* error) {
  out.clear();
  std::istringstream in(text);
  std::string line;
  int number = 0;
  long lastMs = -1;
  while (std::getline(in, line)) {
    ++number;
    if (auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
    std::istringstream ls(line);
    long ms = 0;
    TrayPose p;
    if (!(ls >> ms)) {
      std::string rest;
      // A failed number means either a blank line, which is skipped, or stray text, which is an
      // error; a fresh stream tells them apart.
      if (std::istringstream(line) >> rest) {
        if (error) *error = "line " + std::to_string(number) + ": expected MS DX DY [ANGLE]";
        return false;
      }
      continue;
    }
    if (!(ls >> p.dxMm >> p.dyMm)) {
      if (error) *error = "line " + std::to_string(number) + ": expected MS DX DY [ANGLE]";
      return false;
    }
    if (!(ls >> p.angleDeg)) p.angleDeg = 0;
    std::string extra;
    // A missing angle leaves the stream failed, and it must be cleared before leftover text can be
    // seen.
    if (ls.clear(), ls >> extra) {
      if (error) *error = "line " + std::to_string(number) + ": unexpected " + extra;
      return false;
    }
    // Since lastMs starts at -1, a first time of 0 passes. Equal times are refused, so each pose
    // has a time of its own.
    if (ms < 0 || ms <= lastMs || std::abs(p.dxMm) > 500 || std::abs(p.dyMm) > 500 || std::abs(p.angleDeg) > 90) {
      if (error) *error = "line " + std::to_string(number) + ": times rise from 0, offsets within 500 mm, angles within 90";
      return false;
    }
    lastMs = ms;
    out.emplace_back(ms, p);
  }
  if (out.empty()) {
    if (error) *error = "no poses";
    return false;
  }
  return true;
}

// Returns the first valid symbol's raw bytes, or nothing if no crop decodes.
std::optional<std::string> decodeAztec(const GreyImage& img, int aimerX, int aimerY) {
  ZXing::DecodeHints hints;
  hints.setFormats(ZXing::BarcodeFormat::Aztec);
  hints.setTryHarder(true);
  hints.setBinarizer(ZXing::Binarizer::LocalAverage);
  // The symbol sits beside the cross-hairs: crops around the aimer's four
  // diagonals and, for the A4 form's symbol beside the bar, its four sides,
  // each with the symbol near its middle where the decoder looks.
  const int side = std::min(img.width, img.height) / 2;
  // For a 1280 x 800 image the crops are 400 wide, centred 200 pixels from the aimer on each axis
  // used, then 133.
  for (int reach : {side / 2, side / 3}) {
    const std::array<std::array<int, 2>, 8> quarters{
        {{-1, -1}, {1, -1}, {-1, 1}, {1, 1}, {-1, 0}, {1, 0}, {0, -1}, {0, 1}}};
    for (const auto& q : quarters) {
      const int mx = aimerX + q[0] * reach, my = aimerY + q[1] * reach;
      const int x0 = std::clamp(mx - side / 2, 0, img.width - 1), y0 = std::clamp(my - side / 2, 0, img.height - 1);
      const int x1 = std::clamp(mx + side / 2, 0, img.width), y1 = std::clamp(my + side / 2, 0, img.height);
      // Clamping can shrink a crop near the border, or empty it when its middle lies outside the
      // image.
      if (x1 - x0 < 40 || y1 - y0 < 40) continue;
      // The view borrows the image's pixels, so the full image width is passed as the row stride.
      const ZXing::ImageView view(img.pixels.data() + static_cast<size_t>(y0) * img.width + x0, x1 - x0, y1 - y0,
                                  ZXing::ImageFormat::Lum, img.width);
      const ZXing::Result r = ZXing::ReadBarcode(view, hints);
      if (r.isValid()) {
        const ZXing::ByteArray& bytes = r.bytes();
        // The explicit length keeps zero bytes in the payload.
        return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
      }
    }
  }
  return std::nullopt;
}

}  // namespace imgsim
