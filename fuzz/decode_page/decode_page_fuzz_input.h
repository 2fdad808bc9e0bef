// One fuzz input taken as a saved page file: read as decode-page reads it and,
// when it is a small page, searched for its symbol. Shared by the fuzz target
// and the test that replays its seeds and findings.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/page_decode.h"

namespace trueline::fuzz {

// Pages up to this many pixels are also searched for a symbol (the search on
// a whole page takes too long for a fuzzing round).
inline constexpr size_t kSearchedPixels = 160 * 160;

// False when a result breaks what the reader promises.
inline bool RunPageInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> bytes(data, data + size);
  PageImage page;
  std::string error;
  if (!ReadPageBmpBytes(bytes, page, &error)) return !error.empty();
  if (page.width <= 0 || page.height <= 0) return false;
  const size_t pixels = static_cast<size_t>(page.width) * static_cast<size_t>(page.height);
  if (page.pixels.size() != pixels) return false;
  // One bit per pixel in the file: a page never has more pixels than its file has bits.
  if (pixels > size * 8) return false;
  if (pixels <= kSearchedPixels) {
    const auto symbol = DecodePageSymbol(page);
    if (symbol && (symbol->left > symbol->right || symbol->top > symbol->bottom)) return false;
  }
  return true;
}

}  // namespace trueline::fuzz
