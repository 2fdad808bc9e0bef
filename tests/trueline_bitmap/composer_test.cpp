// Form selection, base forms, symbol placement, caption, cross-hairs, the A4
// conversion and the failure codes of the page composer.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "TruelineBitmapDll.h"
#include "artwork.h"
#include "base_forms.h"
#include "composer.h"
#include "markgen/markgen.h"
#include "page_reader.h"
#include "platform/error_codes.h"

namespace {

using Access = CBitmapFuncsTestAccess;
using Pixel = std::pair<int64_t, int64_t>;  // x, y

constexpr const char* kSymbolText = "12345678 ABCDEFGH";
constexpr const char* kCaption = "12345678\nABCDEFGH";

// The symbol as the encoder makes it for the text of a page.
struct Symbol {
  int32_t w = 0, h = 0;
  std::vector<uint8_t> buffer;
  int64_t paddedW() const { return static_cast<int64_t>(markgen::paddedRowBytes(static_cast<std::size_t>(w))) * 8; }
  bool dark(int64_t x, int64_t y) const {
    const std::size_t stride = markgen::paddedRowBytes(static_cast<std::size_t>(w));
    return !((buffer[static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x / 8)] >> (7 - x % 8)) & 1);
  }
};

Symbol encodeFor(const std::string& symbolText, uint32_t moduleSize) {
  const std::string data = "DIAALN" + symbolText + ".";
  markgen::SymbolEncodeRequest rq{};
  rq.pData = data.data();
  rq.dwDataLength = static_cast<uint32_t>(data.size());
  rq.dwModuleSize = moduleSize;
  rq.dwSymbolCount = rq.dwSymbolIndex = 1;
  Symbol s;
  s.buffer.resize(markgen::kBufferSize);
  EXPECT_NE(markgen::MarkGenEncodeSymbol(&rq, &s.h, &s.w, s.buffer.data()), 0);
  return s;
}

bool black(const tlb::MonoBitmap& m, int64_t x, int64_t y) { return !m.isWhite(x, y); }

// The three strokes of each bar as listed pixel by pixel: a stroke of offset i
// starts at bar origin + i along and across the bar and covers `length` pixels.
std::set<Pixel> crossHairPixels(int64_t x, int64_t y, int64_t length, int64_t w, int64_t h) {
  std::set<Pixel> px;
  const int64_t half = length / 2, left0 = std::max<int64_t>(0, x - half), top0 = std::max<int64_t>(0, y - half);
  for (int64_t i = -1; i <= 1; ++i)
    for (int64_t k = 0; k < length; ++k) {
      if (left0 + i + k >= 0 && left0 + i + k < w && y + i >= 0 && y + i < h) px.insert({left0 + i + k, y + i});
      if (x + i >= 0 && x + i < w && top0 + i + k >= 0 && top0 + i + k < h) px.insert({x + i, top0 + i + k});
    }
  return px;
}

struct Rect {
  int64_t x, y, w, h;
  bool contains(int64_t px, int64_t py) const { return px >= x && py >= y && px < x + w && py < y + h; }
};

// Pixels that differ from the blank form outside the excluded rectangles.
std::set<Pixel> changedOutside(const tlb::MonoBitmap& page, const tlb::MonoBitmap& blank,
                               const std::vector<Rect>& excluded) {
  std::set<Pixel> px;
  for (int64_t y = 0; y < page.height(); ++y)
    for (int64_t x = 0; x < page.width(); ++x) {
      bool skip = false;
      for (const Rect& r : excluded) skip = skip || r.contains(x, y);
      if (!skip && black(page, x, y) != black(blank, x, y)) px.insert({x, y});
    }
  return px;
}

// Outside the excluded rectangles the page is the blank form plus exactly the
// stroke pixels (some of which may fall on ink the form already has).
void expectOnlyStrokes(const tlb::MonoBitmap& page, const tlb::MonoBitmap& blank, const std::vector<Rect>& excluded,
                       const std::set<Pixel>& strokes) {
  std::set<Pixel> added;
  for (const Pixel& px : strokes) {
    bool skip = false;
    for (const Rect& r : excluded) skip = skip || r.contains(px.first, px.second);
    if (!skip && !black(blank, px.first, px.second)) added.insert(px);
    if (!skip) {
      EXPECT_TRUE(black(page, px.first, px.second)) << px.first << "," << px.second;
    }
  }
  EXPECT_EQ(changedOutside(page, blank, excluded), added);
}

bool samePixels(const tlb::MonoBitmap& a, const tlb::MonoBitmap& b) {
  if (a.width() != b.width() || a.height() != b.height()) return false;
  for (int32_t y = 0; y < a.height(); ++y)
    if (std::memcmp(a.row(y), b.row(y), a.stride()) != 0) return false;
  return true;
}

// Checks that the symbol's w x h pixels lie on the page with their corner at (left, top).
void expectSymbolAt(const tlb::MonoBitmap& page, const Symbol& s, int64_t left, int64_t top) {
  int mismatches = 0;
  for (int64_t y = 0; y < s.h; ++y)
    for (int64_t x = 0; x < s.w; ++x)
      if (page.contains(left + x, top + y) && black(page, left + x, top + y) != s.dark(x, y)) ++mismatches;
  EXPECT_EQ(mismatches, 0) << "symbol not at " << left << "," << top;
}

class Composer : public ::testing::Test {
 protected:
  // Loads the form for the product and paper and composes it.
  bool compose(int product, int paper, TruelinePoint& p, const char* text = kSymbolText,
               const char* caption = kCaption) {
    EXPECT_TRUE(b.SetBaseFormID(product, paper));
    EXPECT_TRUE(b.LoadBaseForm());
    return b.AddBarcodeAndCrossHairsToBitmap(text, caption, &p);
  }
  const tlb::MonoBitmap& page() const { return *Access::sheet(b); }
  CBitmapFuncs b;
};

TEST(FormSelection, PicksTheFormAndCrossHairLength) {
  struct Case {
    int product, paper;
    bool result;
    int32_t form;
    uint32_t length;
  };
  // Each case starts from form 1 with length 200.
  const Case cases[] = {
      {0, 0, true, 0, 150}, {0, 1, true, 0, 150}, {0, 7, true, 0, 150},  {1, 0, true, 1, 200},
      {1, 1, true, 2, 200}, {1, 5, true, 1, 200}, {1, -1, true, 1, 200}, {2, 0, false, 1, 200},
      {-1, 1, false, 1, 200},
  };
  for (const Case& c : cases) {
    CBitmapFuncs b;
    ASSERT_TRUE(b.SetBaseFormID(1, 0));
    EXPECT_EQ(b.SetBaseFormID(c.product, c.paper), c.result) << c.product << "," << c.paper;
    EXPECT_EQ(Access::formId(b), c.form) << c.product << "," << c.paper;
    EXPECT_EQ(g_crossHairLength, c.length) << c.product << "," << c.paper;
    EXPECT_EQ(b.m_lastError, 0);
  }
  // A fresh instance has no form; the length is one value for all instances.
  CBitmapFuncs fresh, other;
  EXPECT_EQ(Access::formId(fresh), -1);
  ASSERT_TRUE(other.SetBaseFormID(0, 0));
  EXPECT_EQ(g_crossHairLength, 150u);
  ASSERT_TRUE(fresh.SetBaseFormID(1, 1));
  EXPECT_EQ(g_crossHairLength, 200u);
}

TEST(BaseForms, SizesAndArtworkLayout) {
  struct Layout {
    int32_t w, h;
    int blockTop, blockBottom, blockLeft;
    int capTop, capBottom, capLeft, capRight;
  };
  const Layout forms[3] = {
      {1100, 850, 10, 164, 27, 804, 819, 33, 199},
      {2428, 1876, 17, 326, 32, 1599, 1632, 144, 503},
      {3508, 2480, 47, 421, 80, 2396, 2440, 80, 615},
  };
  for (int f = 0; f < 3; ++f) {
    SCOPED_TRACE("form " + std::to_string(f));
    const Layout& L = forms[f];
    const tlb::MonoBitmap* m = tlb::blankForm(f);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->width(), L.w);
    ASSERT_EQ(m->height(), L.h);
    // Every black pixel is in the instruction block or in the caption; each
    // area's ink starts and ends on its rows and columns.
    int64_t bx0 = INT_MAX, bx1 = -1, by0 = INT_MAX, by1 = -1, cx0 = INT_MAX, cx1 = -1, cy0 = INT_MAX, cy1 = -1;
    std::vector<bool> blockRowInk(static_cast<std::size_t>(L.h), false);
    int stray = 0;
    for (int y = 0; y < L.h; ++y)
      for (int x = 0; x < L.w; ++x) {
        if (!black(*m, x, y)) continue;
        if (y >= L.blockTop && y <= L.blockBottom) {
          bx0 = std::min<int64_t>(bx0, x), bx1 = std::max<int64_t>(bx1, x);
          by0 = std::min<int64_t>(by0, y), by1 = std::max<int64_t>(by1, y);
          blockRowInk[static_cast<std::size_t>(y)] = true;
        } else if (y >= L.capTop && y <= L.capBottom) {
          cx0 = std::min<int64_t>(cx0, x), cx1 = std::max<int64_t>(cx1, x);
          cy0 = std::min<int64_t>(cy0, y), cy1 = std::max<int64_t>(cy1, y);
        } else {
          ++stray;
        }
      }
    EXPECT_EQ(stray, 0);
    EXPECT_EQ(by0, L.blockTop);
    EXPECT_EQ(by1, L.blockBottom);
    EXPECT_EQ(bx0, L.blockLeft);
    EXPECT_LT(bx1, L.w / 2 + L.w / 4);
    EXPECT_EQ(cy0, L.capTop);
    EXPECT_EQ(cy1, L.capBottom);
    EXPECT_EQ(cx0, L.capLeft);
    EXPECT_EQ(cx1, L.capRight);
    // Seven text lines: seven bands of rows with ink, blank rows between them.
    int bands = 0;
    for (int y = L.blockTop; y <= L.blockBottom; ++y)
      if (blockRowInk[static_cast<std::size_t>(y)] && !blockRowInk[static_cast<std::size_t>(y - 1)]) ++bands;
    EXPECT_EQ(bands, 7);
    // Fill bits at the end of each row stay 0.
    if (L.w % 8 != 0) {
      for (int y = 0; y < L.h; ++y) ASSERT_EQ(m->row(y)[L.w / 8] & (0xFF >> (L.w % 8)), 0);
    }
  }
  EXPECT_EQ(tlb::blankForm(3), nullptr);
  EXPECT_EQ(tlb::blankForm(-1), nullptr);
}

TEST_F(Composer, LoadStartsFromAFreshBlankForm) {
  TruelinePoint p{640, 480};
  ASSERT_TRUE(compose(1, 0, p));
  EXPECT_FALSE(samePixels(page(), *tlb::blankForm(1)));
  ASSERT_TRUE(b.LoadBaseForm());
  EXPECT_TRUE(samePixels(page(), *tlb::blankForm(1)));
  // The cached blank form itself was not drawn into.
  TruelinePoint q{640, 480};
  ASSERT_TRUE(b.AddBarcodeAndCrossHairsToBitmap(kSymbolText, kCaption, &q));
  CBitmapFuncs other;
  ASSERT_TRUE(other.SetBaseFormID(1, 0));
  ASSERT_TRUE(other.LoadBaseForm());
  EXPECT_TRUE(samePixels(*Access::sheet(other), *tlb::blankForm(1)));
}

TEST_F(Composer, CrossHairsAndSymbolAt640x480OnTheLetterForm) {
  TruelinePoint p{640, 480};
  ASSERT_TRUE(compose(1, 0, p));
  EXPECT_EQ(p.x, 640);
  EXPECT_EQ(p.y, 480);
  const Symbol s = encodeFor(kSymbolText, 7);
  ASSERT_EQ(s.h, 133);  // 19 x 19 modules
  // Above the cross-hair its top would be row 247, inside the instructions
  // (rows 17-326): it hangs below instead.
  const int64_t left = 640 - 100 - s.paddedW(), top = 480 + 100;
  expectSymbolAt(page(), s, left, top);

  // The bars exactly as listed: row 480 columns 540-739, row 479 539-738,
  // row 481 541-740; column 640 rows 380-579, 639 379-578, 641 381-580.
  std::set<Pixel> expected;
  for (int k = 0; k < 200; ++k) {
    expected.insert({540 + k, 480});
    expected.insert({539 + k, 479});
    expected.insert({541 + k, 481});
    expected.insert({640, 380 + k});
    expected.insert({639, 379 + k});
    expected.insert({641, 381 + k});
  }
  const std::vector<Rect> symbolAndCaption = {{left, top, s.w, s.h}, {left, top + s.h, s.w, 5 + 2 * 16}};
  std::set<Pixel> changed = changedOutside(page(), *tlb::blankForm(1), symbolAndCaption);
  EXPECT_EQ(changed, expected);
  EXPECT_EQ(expected, crossHairPixels(640, 480, 200, 2428, 1876));
}

TEST_F(Composer, SymbolPlacementNearTheEdges) {
  const Symbol s = encodeFor(kSymbolText, 7);
  ASSERT_EQ(s.h, 133);
  const int64_t W = s.paddedW(), h = s.h;
  struct Case {
    TruelinePoint p;
    int64_t left, top;
    const char* what;
  };
  // On the Letter form the symbol starts at row 338 at the highest (its
  // instructions end on row 326).
  const Case cases[] = {
      {{640, 600}, 640 - 100 - W, 600 - 100 - h, "above and left"},
      {{640, 571}, 640 - 100 - W, 338, "top exactly 338 stays above"},
      {{640, 570}, 640 - 100 - W, 570 + 100, "top 337 hangs below"},
      {{640, 300}, 640 - 100 - W, 400, "small y: below"},
      {{static_cast<int32_t>(100 + W), 600}, 0, 600 - 100 - h, "left exactly 0 stays left"},
      {{static_cast<int32_t>(99 + W), 600}, 99 + W + 100, 600 - 100 - h, "left -1 stands right"},
      {{150, 600}, 250, 600 - 100 - h, "small x: right"},
      {{40, 60}, 140, 160, "corner: right and below"},
      {{2400, 1850}, 2400 - 100 - W, 1850 - 100 - h, "far corner"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TruelinePoint p = c.p;
    ASSERT_TRUE(compose(1, 0, p));
    expectSymbolAt(page(), s, c.left, c.top);
    EXPECT_EQ(tlb::placeSymbol(c.p, 100, W, h, 338).left, c.left);
    EXPECT_EQ(tlb::placeSymbol(c.p, 100, W, h, 338).top, c.top);
    // Nothing but symbol, caption and cross-hairs changed.
    const std::vector<Rect> symbolAndCaption = {{c.left, c.top, s.w, s.h}, {c.left, c.top + h, s.w, 5 + 2 * 16}};
    expectOnlyStrokes(page(), *tlb::blankForm(1), symbolAndCaption, crossHairPixels(c.p.x, c.p.y, 200, 2428, 1876));
  }
  // The small form spaces by 75 and keeps row 175 as its highest start.
  const Symbol s0 = encodeFor(kSymbolText, 3);
  TruelinePoint p{500, 400};
  ASSERT_TRUE(compose(0, 0, p));
  expectSymbolAt(page(), s0, 500 - 75 - s0.paddedW(), 400 - 75 - s0.h);
  EXPECT_EQ(tlb::placeSymbol({500, 175 + 75 + s0.h}, 75, s0.paddedW(), s0.h, 175).top, 175);
  EXPECT_EQ(tlb::placeSymbol({500, 174 + 75 + s0.h}, 75, s0.paddedW(), s0.h, 175).top, 174 + 75 + s0.h + 75);
  // The A4 form (instructions to row 421) places from the unconverted point, from row 433 on.
  p = {1000, static_cast<int32_t>(433 + 100 + s.h)};
  ASSERT_TRUE(compose(1, 1, p));
  expectSymbolAt(page(), s, 1000 - 100 - W, 433);
  p = {1000, static_cast<int32_t>(432 + 100 + s.h)};
  ASSERT_TRUE(compose(1, 1, p));
  expectSymbolAt(page(), s, 1000 - 100 - W, 432 + 100 + s.h + 100);
}

// At the imager's usual aimer centre (640, 480), as the program hands it to
// each form, the symbol and its caption leave the instruction block whole.
TEST_F(Composer, TheUsualAimerCentreLeavesTheInstructionsWhole) {
  struct Case {
    int product, paper, form;
    TruelinePoint p;
  };
  const Case cases[] = {{0, 0, 0, {589, 429}}, {1, 0, 1, {589, 465}}, {1, 1, 2, {640, 480}}};
  tlbtest::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE("form " + std::to_string(c.form));
    TruelinePoint p = c.p;
    ASSERT_TRUE(compose(c.product, c.paper, p, "21098765AB E1234567AB", "21098765AB\nE1234567AB"));
    const tlb::art::ArtRect& r = tlb::art::kForms[c.form].block;
    int changed = 0;
    for (int64_t y = r.y; y < r.y + r.height; ++y)
      for (int64_t x = r.x; x < r.x + r.width; ++x) changed += black(page(), x, y) != black(*tlb::blankForm(c.form), x, y);
    EXPECT_EQ(changed, 0);
    const std::string path = dir.file("page.bmp");
    ASSERT_TRUE(b.SaveBitmap(path.c_str()));
    const Symbol s = encodeFor("21098765AB E1234567AB", c.form == 0 ? 3 : 7);
    const int64_t half = c.form == 0 ? 75 : 100;
    const tlb::SymbolPlacement at = tlb::placeSymbol(c.p, half, s.paddedW(), s.h, tlb::kSymbolMinTop[c.form]);
    EXPECT_GE(at.top, r.y + r.height);
    const tlbtest::Bmp file = tlbtest::readBmp(path);
    ASSERT_TRUE(file.ok);
    const int margin = 30;
    EXPECT_EQ(tlbtest::decodeRegion(file, static_cast<int>(at.left) - margin, static_cast<int>(at.top) - margin,
                                    s.w + 2 * margin, s.h + 2 * margin),
              "DIAALN21098765AB E1234567AB.");
  }
}

TEST_F(Composer, CrossHairsAreClippedAtThePageEdgeAndKeepTheirLength) {
  struct Case {
    TruelinePoint p;
    const char* what;
  };
  const Case cases[] = {
      {{40, 480}, "x below half: bar starts at column 0"},
      {{0, 0}, "top-left corner"},
      {{640, 30}, "y below half"},
      {{2427, 1875}, "bottom-right corner"},
      {{2500, 900}, "right of the page"},
      {{-500, -500}, "outside above left"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TruelinePoint p = c.p;
    ASSERT_TRUE(compose(1, 0, p, "1", ""));
    const Symbol s = encodeFor("1", 7);
    const tlb::SymbolPlacement at = tlb::placeSymbol(c.p, 100, s.paddedW(), s.h, 338);
    expectOnlyStrokes(page(), *tlb::blankForm(1), {{at.left, at.top, s.w, s.h}},
                      crossHairPixels(c.p.x, c.p.y, 200, 2428, 1876));
  }
  // The listed case: aimer x 40, stroke 0 covers columns 0-199, stroke -1 is
  // clipped at column -1 and covers 0-198, stroke +1 covers 1-200.
  TruelinePoint p{40, 480};
  ASSERT_TRUE(compose(1, 0, p, "1", ""));
  for (int x = 0; x < 260; ++x) {
    EXPECT_EQ(black(page(), x, 480), x <= 199 || (x >= 39 && x <= 41)) << x;
    EXPECT_EQ(black(page(), x, 479), x <= 198 || (x >= 39 && x <= 41)) << x;
    EXPECT_EQ(black(page(), x, 481), (x >= 1 && x <= 200) || (x >= 39 && x <= 41)) << x;
  }
}

TEST_F(Composer, ExtremePointsDrawOnlyWhatFallsOnThePage) {
  // The symbol of each point lies entirely off the page; cross-hair strokes
  // are clipped, so only those of the last point reach it.
  const TruelinePoint points[] = {{INT32_MAX, INT32_MAX}, {INT32_MIN, INT32_MIN}, {INT32_MAX, INT32_MIN},
                                  {INT32_MIN, 300}};
  for (TruelinePoint q : points) {
    TruelinePoint p = q;
    ASSERT_TRUE(compose(1, 0, p));
    expectOnlyStrokes(page(), *tlb::blankForm(1), {}, crossHairPixels(q.x, q.y, 200, 2428, 1876));
    p = q;
    ASSERT_TRUE(compose(1, 1, p));
    const TruelinePoint a4 = tlb::letterToA4(q);
    EXPECT_EQ(p.x, a4.x);
    EXPECT_EQ(p.y, a4.y);
  }
}

TEST(A4Conversion, TheListedExamples) {
  struct Case {
    TruelinePoint in, out;
  };
  const Case cases[] = {{{640, 480}, {799, 626}}, {{51, 15}, {0, 0}}, {{52, 16}, {1, 1}}, {{0, 0}, {-69, -20}},
                        {{2428, 1876}, {3226, 2507}}, {{50, 14}, {-1, -1}}, {{INT32_MAX, INT32_MIN}, {INT32_MAX, INT32_MIN}},
                        // Where the single-precision stores decide: all in double would give 1872 and
                        // 5820, all in single precision 9364.
                        {{1431, 4336}, {1873, 5821}}, {{6951, 15}, {9365, 0}},
                        // Exactly 66.50...: truncated, never rounded.
                        {{100, 15}, {66, 0}}};
  for (const Case& c : cases) {
    const TruelinePoint r = tlb::letterToA4(c.in);
    EXPECT_EQ(r.x, c.out.x) << c.in.x;
    EXPECT_EQ(r.y, c.out.y) << c.in.y;
  }
}

TEST_F(Composer, A4FormDrawsTheCrossHairsAtTheConvertedPoint) {
  TruelinePoint p{640, 480};
  ASSERT_TRUE(compose(1, 1, p));
  EXPECT_EQ(p.x, 799);
  EXPECT_EQ(p.y, 626);
  const Symbol s = encodeFor(kSymbolText, 7);
  // Placed from the unconverted point: above, its top would be row 247, inside the instructions.
  const int64_t left = 640 - 100 - s.paddedW(), top = 480 + 100;
  expectSymbolAt(page(), s, left, top);
  const std::vector<Rect> symbolAndCaption = {{left, top, s.w, s.h}, {left, top + s.h, s.w, 5 + 2 * 16}};
  expectOnlyStrokes(page(), *tlb::blankForm(2), symbolAndCaption, crossHairPixels(799, 626, 200, 3508, 2480));
  EXPECT_EQ(tlbtest::decodeRegion(page(), static_cast<int>(left) - 30, static_cast<int>(top) - 30, s.w + 60, s.h + 60),
            std::string("DIAALN") + kSymbolText + ".");
}

TEST(Caption, LineSplitting) {
  struct Case {
    const char* text;
    std::vector<std::string> lines;  // up to and including the first of length 0
    std::vector<int> positions;      // position after each call
  };
  const Case cases[] = {
      {"AB CD", {"AB", "CD", ""}, {3, 5, 5}},
      {"AB  \r\n CD", {"AB", "CD", ""}, {7, 9, 9}},
      {"AB CD  ", {"AB", "CD", ""}, {3, 7, 7}},
      {" AB", {""}, {1}},
      {"", {""}, {0}},
      {"SN\nENG", {"SN", "ENG", ""}, {3, 6, 6}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("'") + c.text + "'");
    CBitmapFuncs b;
    int pos = 0;
    const int len = static_cast<int>(std::strlen(c.text));
    for (std::size_t i = 0; i < c.lines.size(); ++i) {
      char line[128];
      std::memset(line, '#', sizeof line);
      const int n = Access::nextLine(b, c.text, len, line, sizeof line, &pos);
      EXPECT_EQ(std::string(line, static_cast<std::size_t>(std::max(n, 0))), c.lines[i]) << i;
      EXPECT_EQ(pos, c.positions[i]) << i;
      // A line ended by a delimiter is terminated; one ended by the text is not.
      if (n > 0 && pos < len) {
        EXPECT_EQ(line[n], '\0');
      }
      if (n > 0 && pos == len && !std::strchr(" \r\n", c.text[len - 1])) {
        EXPECT_EQ(line[n], '#');
      }
    }
  }
  // A line that does not fit the buffer is refused, position unchanged.
  CBitmapFuncs b;
  char line[4];
  int pos = 0;
  EXPECT_EQ(Access::nextLine(b, "ABC DEFG", 8, line, sizeof line, &pos), 3);
  EXPECT_EQ(pos, 4);
  EXPECT_EQ(Access::nextLine(b, "ABC DEFG", 8, line, sizeof line, &pos), -1);
  EXPECT_EQ(pos, 4);
  // Past the end the position is kept.
  pos = 12;
  EXPECT_EQ(Access::nextLine(b, "ABC", 3, line, sizeof line, &pos), 0);
  EXPECT_EQ(pos, 12);
}

TEST_F(Composer, CaptionLinesAreCentredUnderTheSymbolOnWhite) {
  const Symbol s = encodeFor(kSymbolText, 7);
  const tlb::BitmapFont& font = tlb::captionFont();
  ASSERT_EQ(font.height, 16);
  TruelinePoint p{1200, 900};
  ASSERT_TRUE(compose(1, 0, p, kSymbolText, "WIDE12345 ij"));
  const int64_t left = 1200 - 100 - s.paddedW(), top = 900 - 100 - s.h;
  const std::string words[] = {"WIDE12345", "ij"};
  for (int i = 0; i < 2; ++i) {
    const std::string& w = words[i];
    const int64_t width = tlb::MonoBitmap::textWidth(font, w.data(), w.size());
    const int64_t x = left + (s.w - width) / 2, y = top + s.h + 5 + 16 * i;
    // The cell matches the line drawn alone on a black page: opaque white
    // behind black glyphs, and ink in it.
    auto alone = tlb::MonoBitmap::create(static_cast<int32_t>(width), 16);
    ASSERT_TRUE(alone);
    alone->fill(false);
    alone->drawText(font, 0, 0, w.data(), w.size());
    int ink = 0, mismatch = 0;
    for (int yy = 0; yy < 16; ++yy)
      for (int xx = 0; xx < width; ++xx) {
        ink += black(page(), x + xx, y + yy);
        mismatch += black(page(), x + xx, y + yy) != black(*alone, xx, yy);
      }
    EXPECT_GT(ink, 10) << w;
    EXPECT_EQ(mismatch, 0) << w;
    // Nothing of the caption outside its cells.
    for (int yy = 0; yy < 16; ++yy) {
      EXPECT_FALSE(black(page(), x - 1, y + yy)) << w;
      EXPECT_FALSE(black(page(), x + width, y + yy)) << w;
    }
  }
  // A third row would start at 2 x 16 below; nothing is there.
  for (int64_t x = left - 50; x < left + s.w + 50; ++x) EXPECT_FALSE(black(page(), x, top + s.h + 5 + 32));
  // Opaque background: symbol top 1457 puts the caption at rows 1595-1610,
  // over the page's own caption (rows 1599-1632, columns 144-503).
  TruelinePoint t{static_cast<int32_t>(150 + 100 + s.paddedW()), 1457 + 100 + 133};
  ASSERT_TRUE(compose(1, 0, t, kSymbolText, "MMMMMMMMMMMMMMMMMMMMMMMMM"));
  const std::string m(25, 'M');
  const int64_t width = tlb::MonoBitmap::textWidth(font, m.data(), m.size());
  const int64_t x = 150 + (s.w - width) / 2, y = 1457 + s.h + 5;
  ASSERT_GE(x, 0);
  auto alone = tlb::MonoBitmap::create(static_cast<int32_t>(width), 16);
  ASSERT_TRUE(alone);
  alone->fill(false);
  alone->drawText(font, 0, 0, m.data(), m.size());
  int mismatch = 0, blockInkUnder = 0;
  for (int yy = 0; yy < 16; ++yy)
    for (int xx = 0; xx < width; ++xx) {
      mismatch += black(page(), x + xx, y + yy) != black(*alone, xx, yy);
      blockInkUnder += black(*tlb::blankForm(1), x + xx, y + yy) && !black(*alone, xx, yy);
    }
  EXPECT_GT(blockInkUnder, 0);  // the cells lie over the form's ink...
  EXPECT_EQ(mismatch, 0);       // ...which they replace
}

// A line wider than the room beside its centre moves inward and stays whole;
// one wider than the page starts at column 0.
TEST_F(Composer, CaptionLinesMoveInwardToStayOnThePage) {
  struct Edge {
    int64_t centred, width, page, left;
  };
  const Edge edges[] = {{100, 50, 1100, 100},   {1060, 50, 1100, 1050}, {1050, 50, 1100, 1050},
                        {-20, 50, 1100, 0},     {-20, 1200, 1100, 0},   {300, 1200, 1100, 0},
                        {1100, 50, 1100, 1100}, {-50, 50, 1100, -50}};
  for (const Edge& e : edges) EXPECT_EQ(tlb::captionLineLeft(e.centred, e.width, e.page), e.left) << e.centred;

  const tlb::BitmapFont& font = tlb::captionFont();
  const std::string serial(100, 'W');
  const int64_t width = tlb::MonoBitmap::textWidth(font, serial.data(), serial.size());
  auto alone = tlb::MonoBitmap::create(static_cast<int32_t>(width), 16);
  ASSERT_TRUE(alone);
  alone->fill(true);
  alone->drawText(font, 0, 0, serial.data(), serial.size());
  struct Case {
    int product, paper;
    TruelinePoint p;
    int64_t pageWidth;
    bool rightEdge;
  };
  // Near the right edge of the A4 form and near the left edge of the Letter form.
  const Case cases[] = {{1, 1, {3400, 1200}, 3508, true}, {1, 0, {150, 1200}, 2428, false}};
  for (const Case& c : cases) {
    TruelinePoint p = c.p;
    const std::string caption = "SN1\n" + serial;
    ASSERT_TRUE(compose(c.product, c.paper, p, "SN1", caption.c_str()));
    const Symbol s = encodeFor("SN1", 7);
    const tlb::SymbolPlacement at = tlb::placeSymbol(c.p, 100, s.paddedW(), s.h, c.paper == 1 ? 433 : 338);
    const int64_t x = c.rightEdge ? c.pageWidth - width : 0, y = at.top + s.h + 5 + 16;
    // The vertical bar of the cross-hair (columns x - 1 to x + 1) crosses the line.
    int mismatch = 0;
    for (int yy = 0; yy < 16; ++yy)
      for (int xx = 0; xx < width; ++xx)
        if (std::abs(x + xx - c.p.x) > 1) mismatch += black(page(), x + xx, y + yy) != black(*alone, xx, yy);
    EXPECT_EQ(mismatch, 0) << c.p.x;
  }
  // Wider than the small form: from column 0, whatever does not fit is past the edge.
  TruelinePoint p{600, 600};
  ASSERT_TRUE(compose(0, 0, p, "SN1", ("SN1\n" + serial).c_str()));
  ASSERT_GT(width, 1100);
  const Symbol s0 = encodeFor("SN1", 3);
  const int64_t y = 600 - 75 - s0.h + s0.h + 5 + 16;
  int mismatch = 0;
  for (int yy = 0; yy < 16; ++yy)
    for (int xx = 0; xx < 1100; ++xx)
      if (std::abs(xx - 600) > 1) mismatch += black(page(), xx, y + yy) != black(*alone, xx, yy);
  EXPECT_EQ(mismatch, 0);
}

TEST_F(Composer, CaptionDelimitersAndLeadingSpace) {
  auto composed = [&](const char* caption) {
    TruelinePoint p{1200, 900};
    EXPECT_TRUE(compose(1, 0, p, kSymbolText, caption));
    return Access::sheet(b)->clone();
  };
  const auto twoWords = composed("SN42 ENG7");
  EXPECT_TRUE(samePixels(*twoWords, *composed("SN42  \r\n ENG7")));
  EXPECT_TRUE(samePixels(*twoWords, *composed("SN42\nENG7")));
  EXPECT_FALSE(samePixels(*twoWords, *composed("SN42")));
  const auto none = composed("");
  EXPECT_TRUE(samePixels(*none, *composed(" SN42 ENG7")));
  EXPECT_TRUE(samePixels(*none, *composed("\r\nSN42")));
  EXPECT_FALSE(samePixels(*none, *twoWords));
}

TEST_F(Composer, FailuresAndTheirCodes) {
  TruelinePoint p{640, 480};
  // Fresh instance: nothing selected, nothing loaded, code unchanged.
  CBitmapFuncs fresh;
  EXPECT_FALSE(fresh.AddBarcodeAndCrossHairsToBitmap(kSymbolText, kCaption, &p));
  EXPECT_FALSE(fresh.LoadBaseForm());
  EXPECT_EQ(fresh.m_lastError, 0);
  EXPECT_EQ(fresh.GetLastError(), 0);
  EXPECT_FALSE(fresh.SaveBitmap("/tmp/never-written.bmp"));
  EXPECT_EQ(fresh.m_lastError, plat::kErrBadHandle);
  // Selected but not loaded.
  CBitmapFuncs unloaded;
  ASSERT_TRUE(unloaded.SetBaseFormID(1, 0));
  EXPECT_FALSE(unloaded.AddBarcodeAndCrossHairsToBitmap(kSymbolText, kCaption, &p));
  EXPECT_EQ(unloaded.m_lastError, plat::kErrBadHandle);
  // Null arguments.
  ASSERT_TRUE(b.SetBaseFormID(1, 0));
  ASSERT_TRUE(b.LoadBaseForm());
  EXPECT_FALSE(b.AddBarcodeAndCrossHairsToBitmap(nullptr, kCaption, &p));
  EXPECT_EQ(b.m_lastError, plat::kErrInvalid);
  b.m_lastError = 0;
  EXPECT_FALSE(b.AddBarcodeAndCrossHairsToBitmap(kSymbolText, nullptr, &p));
  EXPECT_EQ(b.m_lastError, plat::kErrInvalid);
  b.m_lastError = 0;
  EXPECT_FALSE(b.AddBarcodeAndCrossHairsToBitmap(kSymbolText, kCaption, nullptr));
  EXPECT_EQ(b.m_lastError, plat::kErrInvalid);
  EXPECT_TRUE(samePixels(page(), *tlb::blankForm(1)));
}

TEST_F(Composer, LongTextsAreRefusedNotCut) {
  // 248 digits fit the symbol buffer and, at 3 pixels per module, the encoder.
  const std::string longest(248, '7'), tooLong(249, '7');
  TruelinePoint p{700, 600};
  ASSERT_TRUE(compose(0, 0, p, longest.c_str(), "A"));
  EXPECT_EQ(b.m_lastError, 0);
  const Symbol s = encodeFor(longest, 3);
  const int64_t left = 700 - 75 - s.paddedW(), top = 600 - 75 - s.h;
  EXPECT_EQ(tlbtest::decodeRegion(page(), static_cast<int>(left) - 20, static_cast<int>(top) - 20, s.w + 40, s.h + 40),
            "DIAALN" + longest + ".");
  p = {700, 600};
  EXPECT_FALSE(compose(0, 0, p, tooLong.c_str(), "A"));
  EXPECT_EQ(b.m_lastError, plat::kErrInvalid);
  EXPECT_TRUE(samePixels(page(), *tlb::blankForm(0)));

  // Caption lines: 127 characters are drawn, 128 refused wherever they stand.
  const std::string line127(127, 'i'), line128(128, 'i');
  b.m_lastError = 0;
  p = {700, 600};
  EXPECT_TRUE(compose(0, 0, p, "1", line127.c_str()));
  EXPECT_EQ(b.m_lastError, 0);
  for (const std::string& caption : {line128, "SN " + line128, line127 + "\n" + line128 + " X"}) {
    p = {700, 600};
    b.m_lastError = 0;
    EXPECT_FALSE(compose(0, 0, p, "1", caption.c_str())) << caption.size();
    EXPECT_EQ(b.m_lastError, plat::kErrInvalid);
    EXPECT_TRUE(samePixels(page(), *tlb::blankForm(0)));
  }
  // After a leading delimiter nothing is drawn, so nothing is refused either.
  p = {700, 600};
  EXPECT_TRUE(compose(0, 0, p, "1", (" " + line128).c_str()));
}

TEST_F(Composer, EncoderFailureIsMinusOneAndStaysAfterASuccess) {
  // 248 characters of mixed text at 7 pixels per module exceed the buffer.
  std::string text;
  for (int i = 0; text.size() < 248; ++i) text.push_back("aZ0y9%"[i % 6]);
  TruelinePoint p{1200, 900};
  EXPECT_FALSE(compose(1, 0, p, text.c_str(), kCaption));
  EXPECT_EQ(b.m_lastError, -1);
  EXPECT_EQ(b.GetLastError(), -1);
  EXPECT_TRUE(samePixels(page(), *tlb::blankForm(1)));  // nothing drawn
  EXPECT_EQ(p.x, 1200);
  p = {1200, 900};
  EXPECT_TRUE(compose(1, 0, p));
  EXPECT_EQ(b.GetLastError(), -1);
  EXPECT_FALSE(samePixels(page(), *tlb::blankForm(1)));
}

}  // namespace
