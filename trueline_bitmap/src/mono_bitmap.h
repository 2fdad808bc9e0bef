// A 1-bit bitmap with block copies, lines and text: the drawing surface of
// the sheet composer. Rows are stored bottom row first, each padded to a
// multiple of 32 bits, leftmost pixel in the most significant bit, 0 black and
// 1 white, exactly as the pixel data of a bottom-up 1-bit BMP, so a page is
// saved without converting it; fill bits at the end of a row stay 0.
// Drawing is clipped to the bitmap; coordinates are 64-bit so that no
// placement arithmetic can overflow.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "artwork.h"

namespace tlb {

// A font of 256 cells of equal height, one per 8-bit code; each cell is
// `height` rows of (advance + 7) / 8 bytes from bits + offset, 1 for ink.
struct BitmapFont {
  int height;
  const art::FontGlyph* glyphs;
  const uint8_t* bits;
};

class MonoBitmap {
 public:
  static constexpr int32_t kMaxSide = 1 << 15;

  // White bitmap; nullptr for a side outside 1..kMaxSide or without memory.
  static std::unique_ptr<MonoBitmap> create(int32_t width, int32_t height);
  // Bitmap whose rows are copied from rows (stride bytes each, same bit layout).
  static std::unique_ptr<MonoBitmap> fromRows(int32_t width, int32_t height, const uint8_t* rows,
                                              std::size_t stride);
  std::unique_ptr<MonoBitmap> clone() const;
  // Copies the pixels of a bitmap of the same size; false when sizes differ.
  bool assign(const MonoBitmap& other);

  int32_t width() const { return width_; }
  int32_t height() const { return height_; }
  std::size_t stride() const { return stride_; }
  // Row y counted from the top.
  const uint8_t* row(int32_t y) const { return bits_.data() + static_cast<std::size_t>(height_ - 1 - y) * stride_; }
  uint8_t* row(int32_t y) { return bits_.data() + static_cast<std::size_t>(height_ - 1 - y) * stride_; }
  // All rows, bottom row first.
  const uint8_t* bottomUpRows() const { return bits_.data(); }
  std::size_t byteSize() const { return bits_.size(); }

  bool contains(int64_t x, int64_t y) const { return x >= 0 && y >= 0 && x < width_ && y < height_; }
  // True for white; pixels outside count as white.
  bool isWhite(int64_t x, int64_t y) const;
  void setPixel(int64_t x, int64_t y, bool white);

  void fill(bool white);
  void fillRect(int64_t x, int64_t y, int64_t w, int64_t h, bool white);
  // Plain copy of the w x h pixels of src at (sx, sy) to (dx, dy).
  void copyFrom(const MonoBitmap& src, int64_t sx, int64_t sy, int64_t w, int64_t h, int64_t dx, int64_t dy);
  // Black line of a one-pixel pen from (x0, y0) towards (x1, y1), covering the
  // start point but not the end point, as a pen moved with a line-to does.
  void drawLine(int64_t x0, int64_t y0, int64_t x1, int64_t y1);
  // Black text on an opaque white background, upper-left corner at (x, y).
  void drawText(const BitmapFont& font, int64_t x, int64_t y, const char* text, std::size_t length);
  static int64_t textWidth(const BitmapFont& font, const char* text, std::size_t length);

 private:
  MonoBitmap(int32_t w, int32_t h, std::size_t stride) : width_(w), height_(h), stride_(stride) {}
  void clearFillBits();

  int32_t width_, height_;
  std::size_t stride_;
  std::vector<uint8_t> bits_;
};

}  // namespace tlb
