// Finding and measuring the printed cross-hairs.
//
// Coarse: a dark mask against a local background (the illumination is uneven),
// its connected pieces, and for each large thin piece the two directions in
// which its pixels pile up on a line (a cross has two, perpendicular). Fine:
// cross profiles of the grey image along each bar give sub-pixel centre
// points, a line is fitted through them with outliers dropped (specks), the
// lines cross at the centre; walking the lines outward to where the bar's
// darkness falls to half finds the ends (short gaps are stepped over), whose
// distance against the printed length gives the scale.
#include "measure/alignment_measure.h"

#include <ZXing/ReadBarcode.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <numeric>

#include "core/code_page.h"

namespace trueline::measure {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kBlock = 16;

struct Image {
  const uint8_t* p;
  int w, h;
  size_t stride;
  uint8_t at(int x, int y) const { return p[static_cast<size_t>(y) * stride + static_cast<size_t>(x)]; }
  bool inside(double x, double y, double margin) const {
    return x >= margin && y >= margin && x <= w - 1 - margin && y <= h - 1 - margin;
  }
  double sample(double x, double y) const {
    const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
    const int x1 = std::min(x0 + 1, w - 1), y1 = std::min(y0 + 1, h - 1);
    const double fx = x - x0, fy = y - y0;
    const double a = at(x0, y0) + (at(x1, y0) - at(x0, y0)) * fx;
    const double b = at(x0, y1) + (at(x1, y1) - at(x0, y1)) * fx;
    return a + (b - a) * fy;
  }
};

// Per block of kBlock pixels: the light level around it (the paper's), so that
// dark means dark against the paper nearby, whatever the illumination.
std::vector<uint8_t> Background(const Image& img, int& bw, int& bh) {
  bw = (img.w + kBlock - 1) / kBlock;
  bh = (img.h + kBlock - 1) / kBlock;
  std::vector<uint8_t> blockMax(static_cast<size_t>(bw) * bh, 0);
  for (int y = 0; y < img.h; ++y) {
    const uint8_t* row = img.p + static_cast<size_t>(y) * img.stride;
    uint8_t* out = &blockMax[static_cast<size_t>(y / kBlock) * bw];
    for (int bx = 0; bx < bw; ++bx) {
      const int x0 = bx * kBlock, x1 = std::min(img.w, x0 + kBlock);
      uint8_t m = out[bx];
      for (int x = x0; x < x1; ++x) m = std::max(m, row[x]);
      out[bx] = m;
    }
  }
  std::vector<uint8_t> bg(blockMax.size());
  for (int by = 0; by < bh; ++by)
    for (int bx = 0; bx < bw; ++bx) {
      uint8_t m = 0;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          const int x = bx + dx, y = by + dy;
          if (x >= 0 && y >= 0 && x < bw && y < bh) m = std::max(m, blockMax[static_cast<size_t>(y) * bw + x]);
        }
      bg[static_cast<size_t>(by) * bw + bx] = m;
    }
  return bg;
}

struct Piece {
  int x0, y0, x1, y1;
  size_t first, count;  // into the pixel list
};

// 8-connected pieces of the dark mask; only their pixels of large pieces matter.
std::vector<Piece> Pieces(const Image& img, const std::vector<uint8_t>& bg, int bw,
                          std::vector<std::array<int16_t, 2>>& pixels) {
  const size_t n = static_cast<size_t>(img.w) * img.h;
  // 0 light, 1 dark, 2 taken.
  std::vector<uint8_t> mask(n, 0);
  for (int y = 0; y < img.h; ++y) {
    const uint8_t* row = img.p + static_cast<size_t>(y) * img.stride;
    const uint8_t* bgRow = &bg[static_cast<size_t>(y / kBlock) * bw];
    uint8_t* m = &mask[static_cast<size_t>(y) * img.w];
    for (int x = 0; x < img.w; ++x) {
      const int b = bgRow[x / kBlock];
      // Dark against a lit paper: below 60 % of it and clear of the noise.
      m[x] = (b >= 60 && row[x] * 5 < b * 3 && b - row[x] >= 30) ? 1 : 0;
    }
  }
  std::vector<Piece> out;
  std::vector<int> stack;
  pixels.clear();
  for (int y = 0; y < img.h; ++y)
    for (int x = 0; x < img.w; ++x) {
      const size_t at = static_cast<size_t>(y) * img.w + x;
      if (mask[at] != 1) continue;
      Piece p{x, y, x, y, pixels.size(), 0};
      mask[at] = 2;
      stack.assign(1, static_cast<int>(at));
      while (!stack.empty()) {
        const int i = stack.back();
        stack.pop_back();
        const int px = i % img.w, py = i / img.w;
        pixels.push_back({static_cast<int16_t>(px), static_cast<int16_t>(py)});
        p.x0 = std::min(p.x0, px);
        p.x1 = std::max(p.x1, px);
        p.y0 = std::min(p.y0, py);
        p.y1 = std::max(p.y1, py);
        for (int dy = -1; dy <= 1; ++dy) {
          const int ny = py + dy;
          if (ny < 0 || ny >= img.h) continue;
          for (int dx = -1; dx <= 1; ++dx) {
            const int nx = px + dx;
            if (nx < 0 || nx >= img.w) continue;
            const size_t j = static_cast<size_t>(ny) * img.w + nx;
            if (mask[j] == 1) {
              mask[j] = 2;
              stack.push_back(static_cast<int>(j));
            }
          }
        }
      }
      p.count = pixels.size() - p.first;
      const int side = std::max(p.x1 - p.x0, p.y1 - p.y0) + 1;
      if (side >= 40 && p.count >= 60) out.push_back(p);
      else pixels.resize(p.first);  // small pieces (text, specks, noise) are not kept
    }
  return out;
}

// A line found in a piece: angle of its direction (horizontal-ish: from the x
// axis; vertical-ish: from the y axis), its offset along the normal, how many
// pixels lie on it and their extent along it.
struct CoarseLine {
  double angle = 0;  // radians
  double offset = 0;
  size_t count = 0;
  double from = 0, to = 0;
  double thickness = 0;
};

// vertical: the line runs along y; its normal coordinate is x cosθ - y sinθ... kept
// symmetric by swapping the axes.
CoarseLine FindLine(const std::vector<std::array<int16_t, 2>>& px, const Piece& p, bool vertical) {
  CoarseLine best;
  const double cx = (p.x0 + p.x1) / 2.0, cy = (p.y0 + p.y1) / 2.0;
  const int range = static_cast<int>(std::hypot(p.x1 - p.x0, p.y1 - p.y0)) + 4;
  std::vector<uint32_t> hist(static_cast<size_t>(2 * range + 1));
  for (int step = -16; step <= 16; ++step) {
    const double a = step * 0.5 * kPi / 180.0;
    const double s = std::sin(a), c = std::cos(a);
    std::fill(hist.begin(), hist.end(), 0);
    for (size_t i = p.first; i < p.first + p.count; ++i) {
      double u = px[i][0] - cx, v = px[i][1] - cy;
      if (vertical) std::swap(u, v);
      // Normal coordinate of a line along (c, s): -u s + v c. The vertical case
      // mirrors the angle, undone below.
      const double nrm = -u * s + v * c;
      const int bin = static_cast<int>(std::lround(nrm)) + range;
      if (bin >= 0 && bin < static_cast<int>(hist.size())) ++hist[static_cast<size_t>(bin)];
    }
    // A bar a few pixels thick: the best window of 5 bins.
    uint32_t run = 0;
    for (size_t b = 0; b < hist.size(); ++b) {
      run += hist[b];
      if (b >= 5) run -= hist[b - 5];
      if (run > best.count) {
        best.count = run;
        best.angle = vertical ? -a : a;
        best.offset = static_cast<double>(b) - 2.0 - range;
      }
    }
  }
  // Extent and thickness of the pixels near the line.
  const double a = vertical ? -best.angle : best.angle;
  const double s = std::sin(a), c = std::cos(a);
  double lo = 1e9, hi = -1e9;
  size_t on = 0;
  std::vector<double> along;
  for (size_t i = p.first; i < p.first + p.count; ++i) {
    double u = px[i][0] - cx, v = px[i][1] - cy;
    if (vertical) std::swap(u, v);
    const double nrm = -u * s + v * c;
    if (std::abs(nrm - best.offset) <= 4.0) {
      along.push_back(u * c + v * s);
      ++on;
    }
  }
  if (!along.empty()) {
    std::sort(along.begin(), along.end());
    // The extremes minus a few pixels of noise.
    lo = along[std::min(along.size() - 1, along.size() / 200)];
    hi = along[along.size() - 1 - std::min(along.size() - 1, along.size() / 200)];
  }
  best.count = on;
  best.from = lo;
  best.to = hi;
  best.thickness = (hi > lo) ? static_cast<double>(on) / (hi - lo) : 0;
  return best;
}

struct Candidate {
  Piece piece;
  CoarseLine h, v;
  PointF crossing;
  double score = 0;
};

// Where the two coarse lines cross, in image pixels. A horizontal line: points
// (cx, cy) + t (cos a, sin a) + offset (-sin a, cos a); a vertical one mirrored.
PointF Cross(const Piece& p, const CoarseLine& h, const CoarseLine& v) {
  const double cx = (p.x0 + p.x1) / 2.0, cy = (p.y0 + p.y1) / 2.0;
  // Horizontal: y - cy = tan(ah) (x - cx) + offH / cos(ah).
  // Vertical (axes swapped, angle mirrored back): x - cx = -tan(av) (y - cy) + offV / cos(av).
  const double ta = std::tan(h.angle), bh = h.offset / std::cos(h.angle);
  const double tv = -std::tan(v.angle), bv = v.offset / std::cos(v.angle);
  // x = tv*y + bv, y = ta*x + bh (relative to the centre).
  const double x = (tv * bh + bv) / (1 - tv * ta);
  const double y = ta * x + bh;
  return {cx + x, cy + y};
}

struct Line {
  PointF point;  // on the line
  PointF dir;    // unit
  PointF normal() const { return {-dir.y, dir.x}; }
};

PointF At(const Line& l, double s, double d) {
  const PointF n = l.normal();
  return {l.point.x + s * l.dir.x + d * n.x, l.point.y + s * l.dir.y + d * n.y};
}

// Darkness of the profile across the line at s: the light level of its two
// outer ends less each sample, summed and weighted by position.
struct Profile {
  double mass = 0;     // summed darkness
  double centre = 0;   // darkness-weighted position across the line
  double peak = 0;     // darkest against the ends
  double light = 0;
};
Profile Across(const Image& img, const Line& l, double s, int half) {
  Profile pr;
  double vals[64] = {};
  const int n = 2 * half + 1;
  for (int i = 0; i < n; ++i) {
    const PointF q = At(l, s, i - half);
    vals[i] = img.sample(q.x, q.y);
  }
  // The paper's level runs linearly from one end to the other (uneven light);
  // signed darkness against it, so that noise on the paper weighs nothing on average.
  const double left = (vals[0] + vals[1] + vals[2]) / 3, right = (vals[n - 1] + vals[n - 2] + vals[n - 3]) / 3;
  pr.light = std::max(left, right);
  double wsum = 0;
  for (int i = 0; i < n; ++i) {
    const double base = left + (right - left) * (i - 1) / (n - 3);
    const double w = base - vals[i];
    pr.mass += w;
    wsum += w * (i - half);
    pr.peak = std::max(pr.peak, w);
  }
  pr.centre = pr.mass > 0 ? wsum / pr.mass : 0;
  return pr;
}

// The reach runs past the bar's ends: the bar's level is the median of the
// profiles that carry a good part of the strongest ones' darkness.
double BarLevel(std::vector<double> masses) {
  if (masses.empty()) return 0;
  std::sort(masses.begin(), masses.end());
  const double strong = masses[masses.size() * 9 / 10];
  if (strong <= 0) return 0;
  const auto firstBar = std::lower_bound(masses.begin(), masses.end(), 0.4 * strong);
  return firstBar[(masses.end() - firstBar) / 2];
}

// Sub-pixel centre line of a bar from its profiles, outliers dropped. Returns
// false when too few profiles carry the bar.
bool Refine(const Image& img, Line& line, double from, double to, double skip, int half) {
  struct Pt {
    double s, d, w;
  };
  std::vector<Pt> pts;
  std::vector<double> masses;
  for (double s = from; s <= to; s += 1.5) {
    if (std::abs(s) < skip) continue;
    const PointF q0 = At(line, s, -half), q1 = At(line, s, half);
    if (!img.inside(q0.x, q0.y, 1) || !img.inside(q1.x, q1.y, 1)) continue;
    const Profile pr = Across(img, line, s, half);
    if (pr.mass <= 0) continue;
    pts.push_back({s, pr.centre, pr.mass});
    masses.push_back(pr.mass);
  }
  if (pts.size() < 8) return false;
  const double typical = BarLevel(masses);
  // Whole profiles only: the ends are cut at a slant (the strokes are shifted along the bar).
  std::vector<bool> use(pts.size());
  for (size_t i = 0; i < pts.size(); ++i) use[i] = pts[i].w > 0.8 * typical && pts[i].w < 1.3 * typical;
  double a = 0, b = 0;
  for (int round = 0; round < 3; ++round) {
    double sw = 0, ss = 0, sd = 0, sss = 0, ssd = 0;
    for (size_t i = 0; i < pts.size(); ++i) {
      if (!use[i]) continue;
      sw += 1;
      ss += pts[i].s;
      sd += pts[i].d;
      sss += pts[i].s * pts[i].s;
      ssd += pts[i].s * pts[i].d;
    }
    if (sw < 6) return false;
    const double den = sw * sss - ss * ss;
    if (std::abs(den) < 1e-9) return false;
    b = (sw * ssd - ss * sd) / den;
    a = (sd - b * ss) / sw;
    // Residuals: drop what a speck or the edge of something else pulled aside.
    std::vector<double> res;
    for (size_t i = 0; i < pts.size(); ++i)
      if (use[i]) res.push_back(std::abs(pts[i].d - (a + b * pts[i].s)));
    std::nth_element(res.begin(), res.begin() + static_cast<long>(res.size() / 2), res.end());
    const double limit = std::max(0.15, 3.0 * res[res.size() / 2]);
    for (size_t i = 0; i < pts.size(); ++i)
      if (use[i] && std::abs(pts[i].d - (a + b * pts[i].s)) > limit) use[i] = false;
  }
  const PointF n = line.normal();
  const double ang = std::atan(b);
  const PointF dir{line.dir.x * std::cos(ang) + n.x * std::sin(ang), line.dir.y * std::cos(ang) + n.y * std::sin(ang)};
  line.point = {line.point.x + a * n.x, line.point.y + a * n.y};
  line.dir = dir;
  return true;
}

// One end of a bar: walks outward from the centre (sign ±1) to where the bar's
// darkness falls below half its typical value and stays there longer than a gap.
struct End {
  double s = 0;
  bool inView = true;
};
End WalkToEnd(const Image& img, const Line& line, int sign, double typical, double startAt, int half, double maxGap) {
  End e;
  const double step = 0.5;
  double last = startAt;  // last position with the bar present
  double lastMass = typical;
  double s = startAt;
  while (true) {
    s += step;
    const PointF q0 = At(line, sign * s, -half), q1 = At(line, sign * s, half);
    if (!img.inside(q0.x, q0.y, 1) || !img.inside(q1.x, q1.y, 1)) {
      // The image ends before the bar does (unless the bar had already ended).
      if (s - last <= 2.0) {
        e.s = sign * last;
        e.inView = false;
        return e;
      }
      break;
    }
    const double m = Across(img, line, sign * s, half).mass;
    if (m >= 0.5 * typical) {
      if (s - last > step * 1.5) {
        // Back after a dip: a gap in the print if it was short, else something else.
        if (s - last > maxGap) break;
      }
      last = s;
      lastMass = m;
      continue;
    }
    if (s - last > maxGap) break;
  }
  // Sub-pixel: between the last sample with the bar and the one after it.
  const double next = Across(img, line, sign * (last + step), half).mass;
  double f = 0.5;
  if (lastMass > next) f = std::clamp((lastMass - 0.5 * typical) / (lastMass - next), 0.0, 1.0);
  e.s = sign * (last + f * step);
  return e;
}

std::string Format(const char* fmt, double a, double b = 0, double c = 0) {
  char buf[160];
  std::snprintf(buf, sizeof buf, fmt, a, b, c);
  return buf;
}

// The symbol's text, looked for in the four quarters around the centre: the
// decoder searches from the middle of what it gets, so each crop has the
// symbol near its middle.
std::optional<std::string> DecodeSymbol(const Image& img, PointF c, double barPx) {
  ZXing::DecodeHints hints;
  hints.setFormats(ZXing::BarcodeFormat::Aztec);
  hints.setTryHarder(true);
  hints.setTryRotate(true);
  hints.setBinarizer(ZXing::Binarizer::LocalAverage);
  // The symbol's near corner is half a bar from the centre, diagonally, and it is
  // about a bar wide; on the A4 form it stands farther off, and may hang beside
  // the horizontal bar (it is placed from the Letter form's point, the
  // cross-hairs from the converted one). Crops: reach and side in bars, direction.
  struct Crop {
    double reach, side;
    int dx, dy;
  };
  static constexpr Crop crops[] = {{0.8, 1.6, -1, -1}, {0.8, 1.6, 1, -1}, {0.8, 1.6, -1, 1}, {0.8, 1.6, 1, 1},
                                   {1.7, 2.2, -1, -1}, {1.7, 2.2, 1, -1}, {1.7, 2.2, -1, 1}, {1.7, 2.2, 1, 1},
                                   {1.5, 2.2, -1, 0},  {1.5, 2.2, 1, 0},  {1.5, 2.2, 0, -1}, {1.5, 2.2, 0, 1}};
  for (const Crop& crop : crops) {
    const int side = static_cast<int>(std::max(80.0, barPx * crop.side));
    const int reach = static_cast<int>(barPx * crop.reach);
    const int mx = static_cast<int>(c.x) + crop.dx * reach, my = static_cast<int>(c.y) + crop.dy * reach;
    const int x0 = std::clamp(mx - side / 2, 0, img.w - 1), y0 = std::clamp(my - side / 2, 0, img.h - 1);
    const int x1 = std::clamp(mx + side / 2, 0, img.w), y1 = std::clamp(my + side / 2, 0, img.h);
    if (x1 - x0 < 40 || y1 - y0 < 40) continue;
    const ZXing::ImageView view(img.p + static_cast<size_t>(y0) * img.stride + static_cast<size_t>(x0), x1 - x0, y1 - y0,
                                ZXing::ImageFormat::Lum, static_cast<int>(img.stride));
    const ZXing::Result r = ZXing::ReadBarcode(view, hints);
    if (r.isValid()) {
      const ZXing::ByteArray& bytes = r.bytes();
      return FromPageCodePage(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }
  }
  return std::nullopt;
}

Measurement Fail(Failure f, std::string why) {
  Measurement m;
  m.failure = f;
  m.message = std::move(why);
  return m;
}

}  // namespace

std::optional<FormGeometry> FormFor(int productType, int paperSize) {
  if (productType == 0) return FormGeometry{0, 100.0, 150, 3};
  if (productType == 1 && paperSize == 0) return FormGeometry{1, 2428.0 / 11.0, 200, 3};
  if (productType == 1 && paperSize == 1) return FormGeometry{2, 3508.0 / (297.0 / 25.4), 200, 3};
  return std::nullopt;
}

double Measurement::offsetLengthMm() const { return std::hypot(offsetMm.x, offsetMm.y); }

Measurement MeasureAlignment(const GreyView& view, PointF aimer, int productType, int paperSize, const Options& options) {
  const auto form = FormFor(productType, paperSize);
  if (!form) return Fail(Failure::BadInput, "no alignment page for this product type and paper size");
  if (view.pixels == nullptr || view.width < 64 || view.height < 64 || view.width > 16384 || view.height > 16384)
    return Fail(Failure::BadInput, "no image to measure (64 to 16384 pixels a side)");
  const Image img{view.pixels, view.width, view.height, view.stride ? view.stride : static_cast<size_t>(view.width)};

  int bw = 0, bh = 0;
  const std::vector<uint8_t> bg = Background(img, bw, bh);
  std::vector<std::array<int16_t, 2>> px;
  const std::vector<Piece> pieces = Pieces(img, bg, bw, px);

  std::vector<Candidate> crosses;
  const char* singleBar = nullptr;
  for (const Piece& p : pieces) {
    const CoarseLine h = FindLine(px, p, false), v = FindLine(px, p, true);
    const double hl = h.to - h.from, vl = v.to - v.from;
    const double explained = static_cast<double>(h.count + v.count) / static_cast<double>(p.count);
    const double longest = std::max(hl, vl);
    const double shortest = std::min(hl, vl);
    // Thin: a bar is a few pixels thick against its length.
    const bool hThin = hl >= 30 && h.thickness > 0.5 && h.thickness < std::max(3.0, hl / 12);
    const bool vThin = vl >= 30 && v.thickness > 0.5 && v.thickness < std::max(3.0, vl / 12);
    if (hThin && vThin && explained >= 0.85 && shortest >= 30) {
      Candidate c{p, h, v, Cross(p, h, v), 0};
      // The crossing must lie on both bars.
      const double slack = 6;
      const double cx = (p.x0 + p.x1) / 2.0, cy = (p.y0 + p.y1) / 2.0;
      const double alongH = (c.crossing.x - cx) * std::cos(h.angle) + (c.crossing.y - cy) * std::sin(h.angle);
      const double alongV = (c.crossing.y - cy) * std::cos(v.angle) - (c.crossing.x - cx) * std::sin(v.angle);
      if (alongH < h.from - slack || alongH > h.to + slack || alongV < v.from - slack || alongV > v.to + slack) continue;
      c.score = shortest;
      crosses.push_back(c);
      continue;
    }
    // A lone bar: one line explains nearly all of the piece.
    if (longest >= 60) {
      const bool horiz = hl >= vl;
      const CoarseLine& l = horiz ? h : v;
      if ((horiz ? hThin : vThin) && static_cast<double>(l.count) >= 0.9 * static_cast<double>(p.count))
        singleBar = horiz ? "horizontal" : "vertical";
    }
  }
  if (crosses.empty()) {
    if (singleBar != nullptr)
      return Fail(Failure::OutOfView, std::string("only one bar of the cross-hairs is in view (the ") + singleBar +
                                          " one); the crossing is out of view");
    return Fail(Failure::NoCrossHairs, "no cross-hairs found in the image");
  }
  std::sort(crosses.begin(), crosses.end(), [](const Candidate& a, const Candidate& b) { return a.score > b.score; });
  if (crosses.size() > 1 && crosses[1].score >= 0.6 * crosses[0].score)
    return Fail(Failure::Ambiguous,
                Format("two crossings that cannot be told apart, at (%.0f, %.0f)", crosses[0].crossing.x,
                       crosses[0].crossing.y) +
                    Format(" and (%.0f, %.0f) in the image", crosses[1].crossing.x, crosses[1].crossing.y));
  const Candidate& c = crosses[0];

  // Fine lines through the bars, from the coarse crossing.
  const double thick = std::max(2.0, std::max(c.h.thickness, c.v.thickness));
  const int half = std::clamp(static_cast<int>(std::ceil(thick * 1.5 + 5)), 5, 30);
  const double skip = thick * 1.5 + 6;
  Line hl{c.crossing, {std::cos(c.h.angle), std::sin(c.h.angle)}};
  // Vertical: direction down the image.
  Line vl{c.crossing, {-std::sin(c.v.angle), std::cos(c.v.angle)}};
  const double hReach = std::max(c.h.to - c.h.from, c.v.to - c.v.from) * 1.2 + 10;
  for (int pass = 0; pass < 2; ++pass) {
    if (!Refine(img, hl, -hReach, hReach, skip, half) || !Refine(img, vl, -hReach, hReach, skip, half))
      return Fail(Failure::OutOfView, "the bars of the cross-hairs are too short in view to measure");
    // Both lines through their crossing, for the next pass and the walk.
    const double den = hl.dir.x * vl.dir.y - hl.dir.y * vl.dir.x;
    if (std::abs(den) < 0.5) return Fail(Failure::NoCrossHairs, "no cross-hairs found in the image");
    const double t = ((vl.point.x - hl.point.x) * vl.dir.y - (vl.point.y - hl.point.y) * vl.dir.x) / den;
    const PointF x{hl.point.x + t * hl.dir.x, hl.point.y + t * hl.dir.y};
    hl.point = x;
    vl.point = x;
  }
  const PointF centre = hl.point;

  // Typical darkness of each bar, away from the crossing.
  auto typicalMass = [&](const Line& l) {
    std::vector<double> ms;
    for (double s = skip; s < hReach; s += 2)
      for (int sign : {-1, 1}) {
        const PointF q0 = At(l, sign * s, -half), q1 = At(l, sign * s, half);
        if (!img.inside(q0.x, q0.y, 1) || !img.inside(q1.x, q1.y, 1)) continue;
        const double m = Across(img, l, sign * s, half).mass;
        if (m > 0) ms.push_back(m);
      }
    return BarLevel(ms);
  };
  Measurement m;
  m.aimerPx = aimer;
  m.centrePx = centre;
  int complete = 0;
  double scaleSum = 0;
  const double barMm = form->barLengthMm();
  for (int which = 0; which < 2; ++which) {
    const Line& l = which == 0 ? hl : vl;
    Bar& bar = which == 0 ? m.horizontal : m.vertical;
    const double typical = typicalMass(l);
    if (typical <= 0) return Fail(Failure::OutOfView, "the bars of the cross-hairs are too short in view to measure");
    const double shortBar = std::min(c.h.to - c.h.from, c.v.to - c.v.from);
    const double maxGap = std::max(6.0, shortBar * 0.08);
    const End a = WalkToEnd(img, l, -1, typical, skip * 0.5, half, maxGap);
    const End b = WalkToEnd(img, l, 1, typical, skip * 0.5, half, maxGap);
    bar.ends[0] = At(l, a.s, 0);
    bar.ends[1] = At(l, b.s, 0);
    bar.endInView[0] = a.inView;
    bar.endInView[1] = b.inView;
    bar.lengthPx = b.s - a.s;
    static const char* const kEnds[2][2] = {{"left", "right"}, {"top", "bottom"}};
    for (int e = 0; e < 2; ++e)
      if (!bar.endInView[e])
        m.notes.push_back(std::string("the ") + kEnds[which][e] + " end of the " + (which == 0 ? "horizontal" : "vertical") +
                          " bar is out of view");
    if (bar.complete()) {
      ++complete;
      scaleSum += bar.lengthPx / barMm;
    }
  }
  if (complete == 0) {
    Measurement f = Fail(Failure::OutOfView, "too much of the cross-hairs is out of view to measure: ");
    for (size_t i = 0; i < m.notes.size(); ++i) f.message += (i ? ", " : "") + m.notes[i];
    return f;
  }
  m.scalePxPerMm = scaleSum / complete;
  // The bars' lengths agree on a sound print; if the only whole bar is much
  // shorter than the other's part in view, a gap cut it and the scale is wrong.
  if (complete == 2) {
    const double r = m.horizontal.lengthPx / m.vertical.lengthPx;
    if (r < 0.9 || r > 1.1)
      return Fail(Failure::OutOfView,
                  Format("the bars measure %.1f and %.1f pixels: a bar is broken or covered, the scale is unknown",
                         m.horizontal.lengthPx, m.vertical.lengthPx));
  }
  m.offsetPx = {centre.x - aimer.x, centre.y - aimer.y};
  m.offsetMm = {m.offsetPx.x / m.scalePxPerMm, m.offsetPx.y / m.scalePxPerMm};
  const double ah = std::atan2(hl.dir.y, hl.dir.x);
  const double av = std::atan2(vl.dir.y, vl.dir.x) - kPi / 2;
  m.rotationDeg = (ah + av) / 2 * 180.0 / kPi;
  if (options.decodeSymbol) m.symbol = DecodeSymbol(img, centre, std::max(m.horizontal.lengthPx, m.vertical.lengthPx));
  return m;
}

SymbolVerdict JudgeSymbol(const std::optional<std::string>& symbol, const std::string& deviceSerial,
                          const std::string& engineSerial) {
  SymbolVerdict v;
  if (!symbol) return v;
  const std::string& s = *symbol;
  if (s == "DIAALN" + deviceSerial + " " + engineSerial + ".") {
    v.owner = SymbolOwner::ThisImager;
    v.deviceSerial = deviceSerial;
    v.engineSerial = engineSerial;
    return v;
  }
  if (s.size() < 8 || s.compare(0, 6, "DIAALN") != 0 || s.back() != '.') {
    v.owner = SymbolOwner::NotAPage;
    return v;
  }
  const std::string body = s.substr(6, s.size() - 7);
  const auto space = body.find(' ');
  v.owner = SymbolOwner::OtherImager;
  v.deviceSerial = body.substr(0, space);
  if (space != std::string::npos) v.engineSerial = body.substr(space + 1);
  return v;
}

bool IsAligned(const Measurement& m, double toleranceMm) { return m.ok() && m.offsetLengthMm() <= toleranceMm; }

std::string VerdictLine(const Measurement& m, double toleranceMm) {
  if (!m.ok()) return "not measured: " + m.message;
  // Rounded as printed, so that the words agree with the figures.
  const double x = std::round(m.offsetMm.x * 100) / 100, y = std::round(m.offsetMm.y * 100) / 100;
  const double rot = std::round(m.rotationDeg * 10) / 10 + 0.0;
  if (IsAligned(m, toleranceMm)) {
    return Format("aligned: offset %.2f mm ", std::abs(x)) + (x < 0 ? "left" : "right") +
           Format(", %.2f mm ", std::abs(y)) + (y < 0 ? "up" : "down") + Format(", rotation %.1f\u00b0", rot);
  }
  // The page moves with the tray: a centre to the right of the aimer wants the tray moved left.
  return Format("not aligned: move the tray %.2f mm ", std::abs(x)) + (x > 0 ? "left" : "right") +
         Format(" and %.2f mm ", std::abs(y)) + (y > 0 ? "up" : "down") +
         Format(" (offset %.2f mm, %.2f mm; ", x + 0.0, y + 0.0) + Format("rotation %.1f\u00b0)", rot);
}

std::string SymbolLine(const SymbolVerdict& v, const std::string& deviceSerial, const std::string& engineSerial) {
  switch (v.owner) {
    case SymbolOwner::ThisImager:
      return "page of this imager: the symbol reads DIAALN" + deviceSerial + " " + engineSerial + ".";
    case SymbolOwner::OtherImager:
      return "the page on the tray is another imager's: device serial " + v.deviceSerial + ", engine serial " +
             v.engineSerial + " (this imager: " + deviceSerial + ", " + engineSerial + ")";
    case SymbolOwner::NotAPage:
      return "warning: the symbol in view is not an alignment page's";
    case SymbolOwner::None:
      break;
  }
  return "warning: no symbol in view; the page's owner is not checked";
}

}  // namespace trueline::measure
