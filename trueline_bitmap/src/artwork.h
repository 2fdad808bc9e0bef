// The base-form artwork and the caption font, generated at build time by
// tools/artgen.cpp into artwork.cpp.
#pragma once
#include <cstdint>

namespace tlb::art {

// A rectangle of artwork: rows top to bottom, each `stride` bytes, leftmost
// pixel in the most significant bit, 1 for ink. Every pixel outside the
// rectangles of a form is white.
struct ArtRect {
  int32_t x, y, width, height, stride;
  const uint8_t* bits;
};

struct FormArt {
  int32_t width, height;
  ArtRect block;    // the numbered instruction steps
  ArtRect caption;  // the page's title
};

inline constexpr int kFormCount = 3;
extern const FormArt kForms[kFormCount];

// Caption font: one cell per 8-bit code, kFontHeight rows, `advance` pixels
// wide, (advance + 7) / 8 bytes per row from kFontBits[offset], 1 for ink.
inline constexpr int kFontHeight = 16;
struct FontGlyph {
  uint16_t advance;
  uint32_t offset;
};
extern const FontGlyph kFontGlyphs[256];
extern const uint8_t kFontBits[];

}  // namespace tlb::art
