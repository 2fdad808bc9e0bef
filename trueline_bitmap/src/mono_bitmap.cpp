// The 1-bit drawing surface: allocation, copies, lines and text.
#include "mono_bitmap.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace tlb {
namespace {

// Holds a page or symbol as 1-bit pixels, 1 for white, and draws on it. Rows are padded to 32
// bits, so 1100 pixels take 140 bytes, and the padding is cleared again after bulk writes. Bitmaps
// come from create, fromRows or clone, which return null on failure. Drawing coordinates are
// 64-bit and clipped before a row is touched, so shapes may lie partly or wholly outside; lines
// and text end up in fillRect or setPixel.
constexpr std::size_t rowBytes(int32_t width) { return ((static_cast<std::size_t>(width) + 31) & ~std::size_t{31}) / 8; }

// Intersection of [a, a + n) with [0, limit), as start and count.
bool clipSpan(int64_t& a, int64_t& n, int64_t limit) {
  if (n <= 0) return false;
  // The end is taken before the start is clamped, so the part cut on the left is not added on the
  // right: start -3, count 10, limit 5 gives start 0, count 5.
  int64_t end = a + n;
  a = std::max<int64_t>(a, 0);
  end = std::min<int64_t>(end, limit);
  n = end - a;
  return n > 0;
}

// Longest slanted line traced pixel by pixel; page coordinates never come
// near it, and a longer one is not drawn rather than traced for minutes.
constexpr int64_t kMaxTrace = int64_t{1} << 20;

}  // namespace

std::unique_ptr<MonoBitmap> MonoBitmap::create(int32_t width, int32_t height) {
  if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide) return nullptr;
  std::unique_ptr<MonoBitmap> bm(new (std::nothrow) MonoBitmap(width, height, rowBytes(width)));
  if (!bm) return nullptr;
  try {
    bm->bits_.assign(bm->stride_ * static_cast<std::size_t>(height), 0xFF);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  bm->clearFillBits();
  return bm;
}

std::unique_ptr<MonoBitmap> MonoBitmap::fromRows(int32_t width, int32_t height, const uint8_t* rows,
                                                 std::size_t stride) {
  if (rows == nullptr || stride < (static_cast<std::size_t>(std::max(width, 0)) + 7) / 8) return nullptr;
  auto bm = create(width, height);
  if (!bm) return nullptr;
  // Strides can differ: 144 pixels may come in 18-byte rows but take 20 bytes here. The smaller
  // one keeps the copy inside both rows, and the clearing afterwards removes source bits beyond
  // the width.
  const std::size_t n = std::min(stride, bm->stride_);
  for (int32_t y = 0; y < height; ++y) std::memcpy(bm->row(y), rows + static_cast<std::size_t>(y) * stride, n);
  bm->clearFillBits();
  return bm;
}

std::unique_ptr<MonoBitmap> MonoBitmap::clone() const {
  std::unique_ptr<MonoBitmap> bm(new (std::nothrow) MonoBitmap(width_, height_, stride_));
  if (!bm) return nullptr;
  try {
    bm->bits_ = bits_;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  return bm;
}

bool MonoBitmap::assign(const MonoBitmap& other) {
  if (other.width_ != width_ || other.height_ != height_) return false;
  // Equal sides mean equal strides, so both buffers have the same length, and with nothing
  // allocated this cannot run out of memory.
  std::memcpy(bits_.data(), other.bits_.data(), bits_.size());
  return true;
}

void MonoBitmap::clearFillBits() {
  const int32_t used = width_ & 7;
  const std::size_t full = static_cast<std::size_t>(width_) / 8;
  for (int32_t y = 0; y < height_; ++y) {
    uint8_t* r = row(y);
    std::size_t from = full;
    // For width 1100, used is 4 and full is 137: the mask 0xF0 keeps the four leftmost bits of
    // byte 137, then bytes 138 and 139 are zeroed.
    if (used != 0) r[from++] &= static_cast<uint8_t>(0xFF00u >> used);
    std::memset(r + from, 0, stride_ - from);
  }
}

bool MonoBitmap::isWhite(int64_t x, int64_t y) const {
  if (!contains(x, y)) return true;
  return (row(static_cast<int32_t>(y))[x >> 3] >> (7 - (x & 7))) & 1;
}

void MonoBitmap::setPixel(int64_t x, int64_t y, bool white) {
  if (!contains(x, y)) return;
  uint8_t& b = row(static_cast<int32_t>(y))[x >> 3];
  const uint8_t mask = static_cast<uint8_t>(0x80u >> (x & 7));
  b = white ? static_cast<uint8_t>(b | mask) : static_cast<uint8_t>(b & ~mask);
}

void MonoBitmap::fill(bool white) {
  std::memset(bits_.data(), white ? 0xFF : 0x00, bits_.size());
  clearFillBits();
}

void MonoBitmap::fillRect(int64_t x, int64_t y, int64_t w, int64_t h, bool white) {
  if (!clipSpan(x, w, width_) || !clipSpan(y, h, height_)) return;
  for (int64_t yy = y; yy < y + h; ++yy) {
    uint8_t* r = row(static_cast<int32_t>(yy));
    int64_t xx = x;
    const int64_t end = x + w;
    // Single pixels run up to a byte boundary, then whole bytes, then the rest: x = 5 and w = 20
    // sets 5 to 7 singly, 8 to 23 as two bytes and 24 singly.
    for (; xx < end && (xx & 7) != 0; ++xx) setPixel(xx, yy, white);
    const int64_t bytes = (end - xx) / 8;
    if (bytes > 0) {
      std::memset(r + xx / 8, white ? 0xFF : 0x00, static_cast<std::size_t>(bytes));
      xx += bytes * 8;
    }
    for (; xx < end; ++xx) setPixel(xx, yy, white);
  }
}

void MonoBitmap::copyFrom(const MonoBitmap& src, int64_t sx, int64_t sy, int64_t w, int64_t h, int64_t dx,
                          int64_t dy) {
  // Clip the source rectangle to the source, then the destination to this.
  auto clipPair = [](int64_t& s, int64_t& d, int64_t& n, int64_t sLimit, int64_t dLimit) {
    if (n <= 0) return false;
    // One shift moves both starts, so source and destination stay matched: s = 0, d = -5, n = 20
    // becomes s = 5, d = 0, n = 15.
    const int64_t shift = std::max({int64_t{0}, -s, -d});
    s += shift;
    d += shift;
    n -= shift;
    n = std::min({n, sLimit - s, dLimit - d});
    return n > 0;
  };
  if (!clipPair(sx, dx, w, src.width_, width_) || !clipPair(sy, dy, h, src.height_, height_)) return;
  for (int64_t r = 0; r < h; ++r) {
    const uint8_t* s = src.row(static_cast<int32_t>(sy + r));
    uint8_t* d = row(static_cast<int32_t>(dy + r));
    for (int64_t c = 0; c < w; ++c) {
      const int64_t a = sx + c, b = dx + c;
      const uint8_t mask = static_cast<uint8_t>(0x80u >> (b & 7));
      if ((s[a >> 3] >> (7 - (a & 7))) & 1) d[b >> 3] |= mask;
      else d[b >> 3] &= static_cast<uint8_t>(~mask);
    }
  }
}

void MonoBitmap::drawLine(int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
  if (y0 == y1) {
    // Horizontal: from x0 up to but not including x1, in either direction.
    const int64_t a = x0 <= x1 ? x0 : x1 + 1;
    // Drawing from 10 to 5 fills columns 6 to 10: the start is included and the end is not,
    // whichever way the line runs.
    fillRect(a, y0, x0 <= x1 ? x1 - x0 : x0 - x1, 1, false);
    return;
  }
  if (x0 == x1) {
    const int64_t a = y0 <= y1 ? y0 : y1 + 1;
    fillRect(x0, a, 1, y0 <= y1 ? y1 - y0 : y0 - y1, false);
    return;
  }
  const int64_t dx = std::llabs(x1 - x0), dy = std::llabs(y1 - y0);
  if (dx > kMaxTrace || dy > kMaxTrace) return;
  const int64_t stepX = x0 < x1 ? 1 : -1, stepY = y0 < y1 ? 1 : -1;
  const int64_t steps = std::max(dx, dy);
  int64_t err = (dx > dy ? dx : -dy) / 2;
  int64_t x = x0, y = y0;
  for (int64_t i = 0; i < steps; ++i) {
    setPixel(x, y, false);
    // Both tests need the error from before this step, since the first may change err. From (0, 0)
    // to (4, 2) the pixels are (0, 0), (1, 0), (2, 1) and (3, 1).
    const int64_t e = err;
    if (e > -dx) {
      err -= dy;
      x += stepX;
    }
    if (e < dy) {
      err += dx;
      y += stepY;
    }
  }
}

int64_t MonoBitmap::textWidth(const BitmapFont& font, const char* text, std::size_t length) {
  int64_t w = 0;
  // The cast keeps codes above 127 from becoming negative indexes where char is signed.
  for (std::size_t i = 0; i < length; ++i) w += font.glyphs[static_cast<unsigned char>(text[i])].advance;
  return w;
}

void MonoBitmap::drawText(const BitmapFont& font, int64_t x, int64_t y, const char* text, std::size_t length) {
  for (std::size_t i = 0; i < length && x < width_; ++i) {
    const art::FontGlyph& g = font.glyphs[static_cast<unsigned char>(text[i])];
    const int64_t adv = g.advance;
    if (x + adv > 0) {
      // The whole cell is painted white first, so text covers what lies beneath it instead of
      // mixing with it.
      fillRect(x, y, adv, font.height, true);
      const uint8_t* cell = font.bits + g.offset;
      const std::size_t stride = (static_cast<std::size_t>(adv) + 7) / 8;
      for (int r = 0; r < font.height; ++r)
        for (int64_t c = 0; c < adv; ++c)
          if ((cell[static_cast<std::size_t>(r) * stride + static_cast<std::size_t>(c >> 3)] >> (7 - (c & 7))) & 1)
            setPixel(x + c, y + r, false);
    }
    x += adv;
  }
}

}  // namespace tlb
