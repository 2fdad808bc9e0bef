// Build-time generator of the base-form artwork and the caption font: renders
// the text with FreeType (monochrome, hinted) and writes packed 1-bit arrays as
// C++ source. Every rectangle is fitted so that its ink starts and ends exactly
// on the rows and columns of the form's layout; a font that cannot meet the
// layout fails the build instead of producing a different page.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "artgen: %s\n", what.c_str());
  std::exit(1);
}

struct Canvas {
  int w = 0, h = 0;
  std::vector<uint8_t> px;  // 1 = ink
  Canvas(int width, int height) : w(width), h(height), px(static_cast<size_t>(width) * height, 0) {}
  uint8_t& at(int x, int y) { return px[static_cast<size_t>(y) * w + x]; }
  uint8_t at(int x, int y) const { return px[static_cast<size_t>(y) * w + x]; }
};

struct Box {
  int x0 = 0, y0 = 0, x1 = -1, y1 = -1;  // inclusive; empty when x1 < x0
  bool empty() const { return x1 < x0; }
  int width() const { return x1 - x0 + 1; }
  int height() const { return y1 - y0 + 1; }
};

Box inkBox(const Canvas& c) {
  Box b{c.w, c.h, -1, -1};
  for (int y = 0; y < c.h; ++y)
    for (int x = 0; x < c.w; ++x)
      if (c.at(x, y)) {
        b.x0 = std::min(b.x0, x);
        b.y0 = std::min(b.y0, y);
        b.x1 = std::max(b.x1, x);
        b.y1 = std::max(b.y1, y);
      }
  if (b.x1 < 0) return Box{};
  return b;
}

// Hinted monochrome (the instructions) snaps sizes to whole pixels per em; the
// fitted page captions need fractional sizes and are rendered unhinted in
// grey levels, thresholded at half; the caption font is hinted grey with a low
// threshold, which keeps the bold face's stems two pixels wide at 16 pixels.
enum class Render { kMono, kFractional, kBoldCells };
Render g_render = Render::kMono;
bool g_fractional = false;  // kFractional: unhinted advances in 1/65536 pixel

void setRender(Render r) {
  g_render = r;
  g_fractional = r == Render::kFractional;
}

void loadGlyph(FT_Face face, FT_UInt index) {
  FT_Int32 flags = FT_LOAD_RENDER | FT_LOAD_TARGET_MONO;
  if (g_render == Render::kFractional) flags = FT_LOAD_RENDER | FT_LOAD_NO_HINTING | FT_LOAD_TARGET_NORMAL;
  if (g_render == Render::kBoldCells) flags = FT_LOAD_RENDER | FT_LOAD_TARGET_NORMAL;
  if (FT_Load_Glyph(face, index, flags)) fail("cannot render a glyph");
  const FT_Bitmap& bm = face->glyph->bitmap;
  if (bm.rows > 0 && bm.pixel_mode != (g_render == Render::kMono ? FT_PIXEL_MODE_MONO : FT_PIXEL_MODE_GRAY))
    fail("unexpected glyph pixel mode");
}

bool glyphInk(const FT_Bitmap& bm, unsigned r, unsigned col) {
  const uint8_t* row = bm.buffer + static_cast<int>(r) * bm.pitch;
  if (bm.pixel_mode == FT_PIXEL_MODE_GRAY) return row[col] >= (g_render == Render::kBoldCells ? 80 : 128);
  return (row[col >> 3] >> (7 - (col & 7))) & 1;
}

// Advance in 1/65536 pixel; pens are kept at that precision and glyphs placed
// on the nearest pixel, so the width of a line grows smoothly with the size.
int64_t advanceOf(const FT_GlyphSlot g) {
  return g_fractional ? static_cast<int64_t>(g->linearHoriAdvance) : static_cast<int64_t>(g->advance.x) << 10;
}

int pixel(int64_t pen) { return static_cast<int>((pen + 0x8000) >> 16); }

// Draws glyph bitmap with its origin at (penX, baseline); returns the advance.
int64_t drawGlyph(FT_Face face, FT_UInt index, int penX, int baseline, Canvas* c) {
  loadGlyph(face, index);
  const FT_GlyphSlot g = face->glyph;
  if (c != nullptr) {
    const FT_Bitmap& bm = g->bitmap;
    for (unsigned r = 0; r < bm.rows; ++r)
      for (unsigned col = 0; col < bm.width; ++col) {
        if (!glyphInk(bm, r, col)) continue;
        const int x = penX + g->bitmap_left + static_cast<int>(col);
        const int y = baseline - g->bitmap_top + static_cast<int>(r);
        if (x >= 0 && y >= 0 && x < c->w && y < c->h) c->at(x, y) = 1;
      }
  }
  return advanceOf(g);
}

void drawText(FT_Face face, const std::string& text, int penX, int baseline, Canvas& c) {
  int64_t pen = static_cast<int64_t>(penX) << 16;
  for (unsigned char ch : text) pen += drawGlyph(face, FT_Get_Char_Index(face, ch), pixel(pen), baseline, &c);
}

Canvas renderLine(FT_Face face, const std::string& text, int* baseline) {
  const int em = static_cast<int>(face->size->metrics.y_ppem);
  Canvas c(static_cast<int>(text.size()) * em * 2 + 4 * em, 3 * em);
  *baseline = 2 * em;
  drawText(face, text, 2 * em, *baseline, c);
  return c;
}

void setSize(FT_Face face, FT_F26Dot6 w, FT_F26Dot6 h) {
  if (FT_Set_Char_Size(face, w, h, 72, 72)) fail("cannot set a character size");
}

// Ink of the string relative to its pen origin and baseline.
Box lineInk(FT_Face face, const std::string& text) {
  Box b{1 << 30, 1 << 30, -(1 << 30), -(1 << 30)};
  int64_t pen = 0;
  for (unsigned char ch : text) {
    loadGlyph(face, FT_Get_Char_Index(face, ch));
    const FT_GlyphSlot g = face->glyph;
    const FT_Bitmap& bm = g->bitmap;
    for (unsigned r = 0; r < bm.rows; ++r)
      for (unsigned col = 0; col < bm.width; ++col) {
        if (!glyphInk(bm, r, col)) continue;
        const int x = pixel(pen) + g->bitmap_left + static_cast<int>(col);
        const int y = -g->bitmap_top + static_cast<int>(r);
        b.x0 = std::min(b.x0, x);
        b.x1 = std::max(b.x1, x);
        b.y0 = std::min(b.y0, y);
        b.y1 = std::max(b.y1, y);
      }
    pen += advanceOf(g);
  }
  if (b.x1 < b.x0) fail("text without ink: " + text);
  return b;
}

struct Rect {
  int x, y;
  Canvas ink;
};

Canvas crop(const Canvas& c, const Box& b) {
  Canvas out(b.width(), b.height());
  for (int y = 0; y < out.h; ++y)
    for (int x = 0; x < out.w; ++x) out.at(x, y) = c.at(b.x0 + x, b.y0 + y);
  return out;
}

// Seven lines, the top of the first line's ink on `top`, the bottom of the
// last line's ink on `bottom`, the leftmost ink on column `left`.
Rect instructionBlock(FT_Face face, const std::vector<std::string>& lines, int top, int bottom, int left) {
  const int height = bottom - top + 1;
  // Ink of a line spans about 0.95 em and lines sit 1.45 em apart: 6 pitches and one line.
  const int ppem = static_cast<int>(height / 9.65 + 0.5);
  setSize(face, ppem * 64, ppem * 64);
  const Box first = lineInk(face, lines.front());
  const Box last = lineInk(face, lines.back());
  const int base0 = -first.y0;
  const int base6 = height - 1 - last.y1;
  const int n = static_cast<int>(lines.size()) - 1;
  int widest = 0;
  for (const auto& l : lines) widest = std::max(widest, lineInk(face, l).x1 + 1);
  Canvas c(widest + 4 * ppem, height + 4 * ppem);
  const int pad = 2 * ppem;
  for (int i = 0; i <= n; ++i) {
    const int base = base0 + ((base6 - base0) * i * 2 + n) / (2 * n);
    drawText(face, lines[static_cast<size_t>(i)], pad, pad + base, c);
  }
  const Box b = inkBox(c);
  if (b.y0 != pad || b.height() != height)
    fail("instruction block does not meet its rows " + std::to_string(top) + "-" + std::to_string(bottom));
  return Rect{left, top, crop(c, b)};
}

// One line whose ink fills exactly rows top..bottom and columns left..right.
// The width is fitted with the horizontal character size; the height with the
// vertical size and a sub-pixel vertical shift, since top and bottom edge of
// the ink can cross a pixel row at the same size.
Rect caption(FT_Face face, const std::string& text, int top, int bottom, int left, int right) {
  const int wantH = bottom - top + 1, wantW = right - left + 1;
  setRender(Render::kFractional);
  auto ink = [&](FT_F26Dot6 w, FT_F26Dot6 h, FT_Pos dy) {
    setSize(face, w, h);
    FT_Vector delta{0, dy};
    FT_Set_Transform(face, nullptr, &delta);
    return lineInk(face, text);
  };
  FT_F26Dot6 h0 = 0;
  for (FT_F26Dot6 s = 6 * 64; s < 200 * 64 && h0 == 0; s += 2)
    if (ink(s, s, 0).height() >= wantH) h0 = s;
  if (h0 == 0) fail("no character height gives " + std::to_string(wantH) + " rows of ink");
  for (FT_F26Dot6 d = 0; d < 64 * 4; ++d) {
    for (const FT_F26Dot6 h : {h0 - d, h0 + d}) {
      FT_F26Dot6 w = h * wantW / std::max(1, ink(h, h, 0).width());
      FT_F26Dot6 found = 0;
      for (FT_F26Dot6 e = 0; e < 64 * 16 && found == 0; ++e) {
        if (ink(w - e, h, 0).width() == wantW) found = w - e;
        else if (ink(w + e, h, 0).width() == wantW) found = w + e;
      }
      if (found == 0) continue;
      for (FT_Pos dy = 0; dy < 64; dy += 2) {
        if (ink(found, h, dy).height() != wantH || ink(found, h, dy).width() != wantW) continue;
        int base = 0;
        Canvas c = renderLine(face, text, &base);
        FT_Set_Transform(face, nullptr, nullptr);
        setRender(Render::kMono);
        return Rect{left, top, crop(c, inkBox(c))};
      }
    }
  }
  fail("no character size gives " + std::to_string(wantW) + " x " + std::to_string(wantH) + " pixels of ink");
}

void emitBits(std::ostream& out, const std::string& name, const Canvas& c, int* stride) {
  *stride = (c.w + 7) / 8;
  out << "const uint8_t " << name << "[] = {";
  int n = 0;
  for (int y = 0; y < c.h; ++y)
    for (int bx = 0; bx < *stride; ++bx) {
      unsigned v = 0;
      for (int k = 0; k < 8; ++k) {
        const int x = bx * 8 + k;
        if (x < c.w && c.at(x, y)) v |= 0x80u >> k;
      }
      out << (n++ % 24 == 0 ? "\n  " : "") << v << ',';
    }
  out << "\n};\n";
}

struct FormLayout {
  int width, height;
  int blockTop, blockBottom, blockLeft;
  int capTop, capBottom, capLeft, capRight;
  const char* model;
};

const FormLayout kLayouts[3] = {
    {1100, 850, 10, 164, 27, 804, 819, 33, 199, "RV10"},
    {2428, 1876, 17, 326, 32, 1599, 1632, 144, 503, "RV50"},
    {3508, 2480, 47, 421, 80, 2396, 2440, 80, 615, "RV50"},
};

const std::vector<std::string> kSteps = {
    "1. Connect the reader to the PC and switch it on.",
    "2. Loosen the screw that holds the base tray.",
    "3. Lay this page on the tray with its upper-left corner on the upper-left corner of the tray.",
    "4. Press the button to show the illuminated aimer cross-hairs. One beep: this is the right page.",
    "    Repeated beeps or buzzes and the aimer going off: this page is not for this reader.",
    "5. Move the tray until the projected cross-hairs lie on the printed cross-hairs.",
    "6. Remove the page, tighten the screw and keep this page.",
};

// Windows-1252 codes 0x80..0x9F; 0 where the code page has no character.
const uint16_t kCp1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// The caption font: bold, 16-pixel cells, baseline on row 12.
void emitFont(std::ostream& out, FT_Face face) {
  constexpr int kCell = 16, kBaseline = 12;
  setRender(Render::kBoldCells);
  setSize(face, 14 * 64, 14 * 64);
  std::vector<uint8_t> bits;
  std::ostringstream glyphs;
  for (int code = 0; code < 256; ++code) {
    unsigned uni = 0;
    if (code >= 0x20 && code < 0x7F) uni = static_cast<unsigned>(code);
    else if (code >= 0x80 && code < 0xA0) uni = kCp1252High[code - 0x80];
    else if (code >= 0xA0) uni = static_cast<unsigned>(code);
    const FT_UInt index = uni != 0 ? FT_Get_Char_Index(face, uni) : 0;
    const int advance = pixel(drawGlyph(face, index, 0, 0, nullptr));
    Canvas c(std::max(advance, 1), kCell);
    drawGlyph(face, index, 0, kBaseline, &c);
    const int stride = (advance + 7) / 8;
    glyphs << "  {" << advance << ", " << bits.size() << "},\n";
    for (int y = 0; y < kCell; ++y)
      for (int bx = 0; bx < stride; ++bx) {
        unsigned v = 0;
        for (int k = 0; k < 8; ++k) {
          const int x = bx * 8 + k;
          if (x < advance && c.at(x, y)) v |= 0x80u >> k;
        }
        bits.push_back(static_cast<uint8_t>(v));
      }
  }
  setRender(Render::kMono);
  out << "const FontGlyph kFontGlyphs[256] = {\n" << glyphs.str() << "};\n";
  out << "const uint8_t kFontBits[] = {";
  for (size_t i = 0; i < bits.size(); ++i) out << (i % 24 == 0 ? "\n  " : "") << unsigned(bits[i]) << ',';
  out << "\n};\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: artgen <regular.ttf> <bold.ttf> <out.cpp>\n");
    return 2;
  }
  FT_Library lib;
  if (FT_Init_FreeType(&lib)) fail("cannot start FreeType");
  FT_Face regular, bold;
  if (FT_New_Face(lib, argv[1], 0, &regular)) fail(std::string("cannot open ") + argv[1]);
  if (FT_New_Face(lib, argv[2], 0, &bold)) fail(std::string("cannot open ") + argv[2]);

  std::ostringstream out;
  out << "// Generated by artgen at build time; do not edit.\n#include \"artwork.h\"\n\n"
      << "namespace tlb::art {\nnamespace {\n";
  struct Emitted {
    Rect block, cap;
    int blockStride, capStride;
  };
  std::vector<Emitted> forms;
  for (int f = 0; f < 3; ++f) {
    const FormLayout& L = kLayouts[f];
    Rect block = instructionBlock(regular, kSteps, L.blockTop, L.blockBottom, L.blockLeft);
    Rect cap = caption(bold, std::string(L.model) + " Alignment Page", L.capTop, L.capBottom, L.capLeft,
                       L.capRight);
    if (block.x + block.ink.w > L.width || cap.y + cap.ink.h > L.height) fail("artwork leaves the page");
    int bs = 0, cs = 0;
    emitBits(out, "kBlock" + std::to_string(f), block.ink, &bs);
    emitBits(out, "kCaption" + std::to_string(f), cap.ink, &cs);
    forms.push_back(Emitted{std::move(block), std::move(cap), bs, cs});
  }
  out << "}  // namespace\n\nconst FormArt kForms[kFormCount] = {\n";
  for (int f = 0; f < 3; ++f) {
    const Emitted& e = forms[static_cast<size_t>(f)];
    out << "  {" << kLayouts[f].width << ", " << kLayouts[f].height << ",\n"
        << "   {" << e.block.x << ", " << e.block.y << ", " << e.block.ink.w << ", " << e.block.ink.h << ", "
        << e.blockStride << ", kBlock" << f << "},\n"
        << "   {" << e.cap.x << ", " << e.cap.y << ", " << e.cap.ink.w << ", " << e.cap.ink.h << ", "
        << e.capStride << ", kCaption" << f << "}},\n";
  }
  out << "};\n\n";
  emitFont(out, bold);
  out << "\n}  // namespace tlb::art\n";

  FT_Done_Face(regular);
  FT_Done_Face(bold);
  FT_Done_FreeType(lib);

  // Write only when the text changed, so a rerun does not rebuild the library.
  const std::string text = out.str();
  {
    std::ifstream old(argv[3], std::ios::binary);
    std::ostringstream prev;
    prev << old.rdbuf();
    if (old && prev.str() == text) return 0;
  }
  std::ofstream file(argv[3], std::ios::binary | std::ios::trunc);
  file << text;
  file.close();
  if (!file) fail(std::string("cannot write ") + argv[3]);
  return 0;
}
