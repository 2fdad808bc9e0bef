// Page reading and symbol search.
#include "tools/page_decode.h"

#include <ZXing/ReadBarcode.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string_view>

#include "core/code_page.h"

namespace trueline {

namespace {

uint32_t U32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
uint16_t U16(const std::vector<uint8_t>& b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }

}  // namespace

bool ReadPageBmp(const std::string& path, PageImage& image, std::string* error) {
  auto fail = [&](const char* why) {
    if (error != nullptr) *error = why;
    return false;
  };
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("cannot open the file");
  const std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return ReadPageBmpBytes(b, image, error);
}

bool ReadPageBmpBytes(const std::vector<uint8_t>& b, PageImage& image, std::string* error) {
  auto fail = [&](const char* why) {
    if (error != nullptr) *error = why;
    return false;
  };
  if (b.size() < 62 || b[0] != 'B' || b[1] != 'M') return fail("not a BMP file");
  const uint32_t offBits = U32(b, 10);
  const uint32_t headerSize = U32(b, 14);
  const auto width = static_cast<int32_t>(U32(b, 18));
  const auto rawHeight = static_cast<int32_t>(U32(b, 22));
  if (headerSize < 40 || U16(b, 26) != 1 || U16(b, 28) != 1 || U32(b, 30) != 0) {
    return fail("not an uncompressed 1-bit BMP");
  }
  if (width <= 0 || width > 100000 || rawHeight == 0 || rawHeight < -100000 || rawHeight > 100000) {
    return fail("implausible image size");
  }
  const int height = rawHeight < 0 ? -rawHeight : rawHeight;
  const size_t stride = ((static_cast<size_t>(width) + 31) / 32) * 4;
  const size_t palette = 14 + headerSize;
  if (palette + 8 > b.size() || offBits < palette + 8 || offBits + stride * height > b.size()) {
    return fail("the file is shorter than its header says");
  }
  // Palette entries are blue, green, red, reserved.
  uint8_t grey[2];
  for (int i = 0; i < 2; ++i) {
    const size_t e = palette + 4 * static_cast<size_t>(i);
    grey[i] = static_cast<uint8_t>((b[e] * 114 + b[e + 1] * 587 + b[e + 2] * 299) / 1000);
  }
  image.width = width;
  image.height = height;
  image.pixels.assign(static_cast<size_t>(width) * height, 255);
  for (int y = 0; y < height; ++y) {
    const size_t row = offBits + stride * static_cast<size_t>(rawHeight < 0 ? y : height - 1 - y);
    uint8_t* out = &image.pixels[static_cast<size_t>(y) * width];
    for (int x = 0; x < width; ++x) out[x] = grey[(b[row + static_cast<size_t>(x >> 3)] >> (7 - (x & 7))) & 1];
  }
  return true;
}

namespace {

ZXing::DecodeHints AztecHints() {
  ZXing::DecodeHints hints;
  hints.setFormats(ZXing::BarcodeFormat::Aztec);
  hints.setTryHarder(true);
  hints.setTryRotate(false);
  hints.setBinarizer(ZXing::Binarizer::FixedThreshold);
  return hints;
}

DecodedSymbol FromResult(const ZXing::Result& r, int dx, int dy) {
  DecodedSymbol s;
  // The symbol carries the page's 8-bit code page (Windows-1252), not the
  // decoder's default Latin-1.
  const ZXing::ByteArray& bytes = r.bytes();
  s.text = FromPageCodePage(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  s.left = s.top = INT32_MAX;
  s.right = s.bottom = INT32_MIN;
  for (const auto& p : r.position()) {
    s.left = std::min(s.left, dx + p.x);
    s.right = std::max(s.right, dx + p.x);
    s.top = std::min(s.top, dy + p.y);
    s.bottom = std::max(s.bottom, dy + p.y);
  }
  return s;
}

struct Bullseye {
  int x0, y0;  // top-left pixel of the centre module
  int module;
};

// The rings through the middle of an Aztec bullseye: seven runs of one module,
// light first, between two dark runs that may be longer (the ring outside the
// bullseye can continue them). Returns the start of the centre run and the module.
std::vector<std::pair<int, int>> BullseyeRuns(const std::vector<int>& starts, const std::vector<bool>& dark, int end) {
  std::vector<std::pair<int, int>> found;
  const size_t n = starts.size();
  auto length = [&](size_t k) { return (k + 1 < n ? starts[k + 1] : end) - starts[k]; };
  for (size_t i = 0; i + 9 <= n; ++i) {
    if (!dark[i]) continue;
    const int span = starts[i + 8] - starts[i + 1];
    if (span < 14) continue;  // modules of two pixels at least
    const double m = span / 7.0;
    bool even = length(i) >= m * 0.5 && length(i + 8) >= m * 0.5;
    for (size_t k = 1; k < 8 && even; ++k) even = length(i + k) >= m * 0.6 && length(i + k) <= m * 1.4;
    if (even) found.emplace_back(starts[i + 4], static_cast<int>(m + 0.5));
  }
  return found;
}

std::vector<Bullseye> FindBullseyes(const PageImage& img) {
  std::vector<Bullseye> out;
  std::vector<int> starts;
  std::vector<bool> dark;
  auto runsOf = [&](auto pixelAt, int length) {
    starts.clear();
    dark.clear();
    for (int i = 0; i < length; ++i) {
      const bool d = pixelAt(i);
      if (dark.empty() || dark.back() != d) {
        starts.push_back(i);
        dark.push_back(d);
      }
    }
    return BullseyeRuns(starts, dark, length);
  };
  for (int y = 0; y < img.height; ++y) {
    const auto rows = runsOf([&](int x) { return img.IsBlack(x, y); }, img.width);
    for (auto [cx, m] : rows) {
      // The same rings down the column through the centre module.
      const int col = cx + m / 2;
      const auto cols = runsOf([&](int yy) { return img.IsBlack(col, yy); }, img.height);
      for (auto [cy, mv] : cols) {
        if (cy <= y && y < cy + mv && std::abs(mv - m) <= std::max(1, m / 3)) {
          bool known = false;
          for (const Bullseye& b : out) known = known || (std::abs(b.x0 - cx) <= 2 * m && std::abs(b.y0 - cy) <= 2 * m);
          if (!known) out.push_back({cx, cy, m});
        }
      }
    }
  }
  return out;
}

// Decodes a square of n modules around a bullseye, copied onto white with a
// margin, so that whatever is printed next to the symbol cannot disturb it.
std::optional<DecodedSymbol> DecodeAround(const PageImage& img, const Bullseye& b, int n) {
  const int half = (n - 1) / 2 * b.module;
  const int left = b.x0 - half;
  const int top = b.y0 - half;
  const int side = n * b.module;
  const int margin = 4 * b.module;
  const int w = side + 2 * margin;
  std::vector<uint8_t> buf(static_cast<size_t>(w) * w, 255);
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) {
      if (img.IsBlack(left + x, top + y)) buf[static_cast<size_t>(y + margin) * w + x + margin] = 0;
    }
  }
  const ZXing::Result r = ZXing::ReadBarcode(ZXing::ImageView(buf.data(), w, w, ZXing::ImageFormat::Lum), AztecHints());
  if (!r.isValid()) return std::nullopt;
  return FromResult(r, left - margin, top - margin);
}

}  // namespace

std::optional<DecodedSymbol> DecodePageSymbol(const PageImage& image) {
  if (image.width <= 0 || image.height <= 0) return std::nullopt;
  // First around each bullseye on the page, for the sizes an Aztec symbol can have.
  for (const Bullseye& b : FindBullseyes(image)) {
    for (int n : {15, 19, 23, 27, 31, 37, 41, 45, 49, 53, 57, 61, 67, 71, 75, 79, 83, 87, 91, 95, 101}) {
      if (auto s = DecodeAround(image, b, n)) return s;
    }
  }
  const int w = image.width;
  const int h = image.height;
  // Summed black counts for the darkness of each crop.
  std::vector<uint32_t> sums(static_cast<size_t>(w + 1) * (h + 1), 0);
  for (int y = 0; y < h; ++y) {
    uint32_t rowSum = 0;
    for (int x = 0; x < w; ++x) {
      rowSum += image.pixels[static_cast<size_t>(y) * w + x] < 128 ? 1 : 0;
      sums[static_cast<size_t>(y + 1) * (w + 1) + x + 1] = sums[static_cast<size_t>(y) * (w + 1) + x + 1] + rowSum;
    }
  }
  auto black = [&](int x0, int y0, int x1, int y1) {
    auto at = [&](int x, int y) { return sums[static_cast<size_t>(y) * (w + 1) + x]; };
    return at(x1, y1) - at(x0, y1) - at(x1, y0) + at(x0, y0);
  };

  const ZXing::DecodeHints hints = AztecHints();
  // Then in crops a few times the size of the largest symbol the forms carry, overlapping by three quarters.
  for (int size : {360, 720, 1440}) {
    struct Crop {
      int x, y, cw, ch;
      uint32_t dark;
    };
    std::vector<Crop> crops;
    const int cw = std::min(size, w);
    const int ch = std::min(size, h);
    const int step = std::max(1, size / 4);
    for (int y = 0;; y += step) {
      const int yy = std::min(y, h - ch);
      for (int x = 0;; x += step) {
        const int xx = std::min(x, w - cw);
        crops.push_back({xx, yy, cw, ch, black(xx, yy, xx + cw, yy + ch)});
        if (xx + cw >= w) break;
      }
      if (yy + ch >= h) break;
    }
    std::stable_sort(crops.begin(), crops.end(), [](const Crop& a, const Crop& b) { return a.dark > b.dark; });
    for (const Crop& c : crops) {
      if (c.dark == 0) break;
      const ZXing::ImageView view(&image.pixels[static_cast<size_t>(c.y) * w + c.x], c.cw, c.ch, ZXing::ImageFormat::Lum,
                                  w);
      // ZXing's Aztec detector throws std::out_of_range on some damaged symbols; that crop holds none.
      try {
        const ZXing::Result r = ZXing::ReadBarcode(view, hints);
        if (r.isValid()) return FromResult(r, c.x, c.y);
      } catch (const std::exception&) {
      }
    }
  }
  return std::nullopt;
}

}  // namespace trueline
