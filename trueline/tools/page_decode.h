// Reading a saved alignment page (an uncompressed 1-bit BMP) and decoding the
// Aztec symbol printed on it.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace trueline {

// 8-bit grey pixels, rows top to bottom: 0 black, 255 white.
struct PageImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;
  bool IsBlack(int x, int y) const {
    return x >= 0 && y >= 0 && x < width && y < height && pixels[static_cast<size_t>(y) * width + x] < 128;
  }
};

// Reads a 1-bit BMP without compression; false with a reason otherwise.
bool ReadPageBmp(const std::string& path, PageImage& image, std::string* error);
// The same from the file's bytes (any bytes: a file is outside input).
bool ReadPageBmpBytes(const std::vector<uint8_t>& bytes, PageImage& image, std::string* error);

struct DecodedSymbol {
  std::string text;  // UTF-8, from the symbol's Windows-1252 bytes
  int left = 0, top = 0, right = 0, bottom = 0;  // the symbol's corners' bounding box on the page
};

// The symbol is small on a large page and the decoder looks for it from the
// middle of what it is given, so the page is searched in overlapping crops,
// the darkest first.
std::optional<DecodedSymbol> DecodePageSymbol(const PageImage& image);

}  // namespace trueline
