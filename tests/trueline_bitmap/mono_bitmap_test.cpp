// The 1-bit drawing surface: lines as a pen draws them, clipped copies and text.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>

#include "base_forms.h"
#include "mono_bitmap.h"

namespace {

using tlb::MonoBitmap;
using Pixels = std::set<std::pair<int, int>>;

Pixels blackPixels(const MonoBitmap& m) {
  Pixels px;
  for (int y = 0; y < m.height(); ++y)
    for (int x = 0; x < m.width(); ++x)
      if (!m.isWhite(x, y)) px.insert({x, y});
  return px;
}

TEST(MonoBitmap, LinesCoverTheStartButNotTheEnd) {
  struct Case {
    int x0, y0, x1, y1;
    Pixels want;
  };
  const Case cases[] = {
      {1, 1, 4, 1, {{1, 1}, {2, 1}, {3, 1}}},
      {4, 1, 1, 1, {{4, 1}, {3, 1}, {2, 1}}},
      {2, 0, 2, 3, {{2, 0}, {2, 1}, {2, 2}}},
      {2, 3, 2, 0, {{2, 3}, {2, 2}, {2, 1}}},
      {0, 0, 4, 4, {{0, 0}, {1, 1}, {2, 2}, {3, 3}}},
      {0, 0, 4, 2, {{0, 0}, {1, 0}, {2, 1}, {3, 1}}},
      {3, 3, 3, 3, {}},
      {-2, 1, 2, 1, {{0, 1}, {1, 1}}},
      {6, 2, 9, 2, {{6, 2}, {7, 2}}},  // the bitmap is 8 wide
  };
  for (const Case& c : cases) {
    auto m = MonoBitmap::create(8, 6);
    ASSERT_TRUE(m);
    m->drawLine(c.x0, c.y0, c.x1, c.y1);
    EXPECT_EQ(blackPixels(*m), c.want) << c.x0 << "," << c.y0 << " -> " << c.x1 << "," << c.y1;
  }
  // A slanted line far beyond any page is not traced; straight ones are clipped.
  auto m = MonoBitmap::create(8, 6);
  m->drawLine(0, 0, int64_t{1} << 40, int64_t{1} << 39);
  EXPECT_TRUE(blackPixels(*m).empty());
  m->drawLine(int64_t{-1} << 40, 5, int64_t{1} << 40, 5);
  EXPECT_EQ(blackPixels(*m).size(), 8u);
}

TEST(MonoBitmap, CopiesAreClippedOnBothSides) {
  auto src = MonoBitmap::create(4, 4);
  src->fill(false);
  src->setPixel(0, 0, true);  // a white corner marks the orientation
  struct Case {
    int64_t sx, sy, w, h, dx, dy;
    std::size_t black;
    std::pair<int, int> white;  // where the source's corner lands, or off
  };
  const Case cases[] = {
      {0, 0, 4, 4, 2, 1, 15, {2, 1}},     {0, 0, 4, 4, -2, -2, 4, {-1, -1}}, {0, 0, 4, 4, 8, 8, 3, {-1, -1}},
      {-3, -3, 10, 10, 0, 0, 15, {3, 3}}, {2, 2, 9, 9, 0, 0, 4, {-1, -1}},   {0, 0, 0, 4, 1, 1, 0, {-1, -1}},
  };
  for (const Case& c : cases) {
    auto dst = MonoBitmap::create(10, 10);
    dst->copyFrom(*src, c.sx, c.sy, c.w, c.h, c.dx, c.dy);
    EXPECT_EQ(blackPixels(*dst).size(), c.black) << c.dx << "," << c.dy;
    if (c.white.first >= 0) {
      // The white corner stays white and its neighbours are black.
      EXPECT_TRUE(dst->isWhite(c.white.first, c.white.second));
      EXPECT_FALSE(dst->isWhite(c.white.first + 1, c.white.second));
    }
  }
}

TEST(MonoBitmap, TextIsOpaqueAndMeasuredByAdvances) {
  const tlb::BitmapFont& font = tlb::captionFont();
  const std::string text = "Hi 7";
  const int64_t width = MonoBitmap::textWidth(font, text.data(), text.size());
  int64_t sum = 0;
  for (unsigned char c : text) sum += font.glyphs[c].advance;
  EXPECT_EQ(width, sum);
  EXPECT_GT(width, 20);
  auto m = MonoBitmap::create(static_cast<int32_t>(width) + 20, 30);
  m->fill(false);
  m->drawText(font, 10, 5, text.data(), text.size());
  // Outside the cells all black as before; inside some white background.
  int white = 0;
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < m->width(); ++x) {
      const bool inside = x >= 10 && x < 10 + width && y >= 5 && y < 5 + font.height;
      if (!inside) {
        ASSERT_FALSE(m->isWhite(x, y)) << x << "," << y;
      }
      white += inside && m->isWhite(x, y);
    }
  EXPECT_GT(white, width * font.height / 2);
  // Drawn partly off the page, what remains is the same glyph pixels.
  auto left = MonoBitmap::create(40, 20), shifted = MonoBitmap::create(40, 20);
  left->drawText(font, -3, -2, "H", 1);
  shifted->drawText(font, 0, 0, "H", 1);
  for (int y = 0; y < 14; ++y)
    for (int x = 0; x < 8; ++x) EXPECT_EQ(left->isWhite(x, y), shifted->isWhite(x + 3, y + 2)) << x << "," << y;
}

}  // namespace
