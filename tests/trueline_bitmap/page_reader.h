// Test helpers: a BMP reader written from the file format alone (it shares no
// code with the writer), access to a composer's sheet, and symbol decoding.
#pragma once
#include <ZXing/ReadBarcode.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "TruelineBitmapDll.h"
#include "mono_bitmap.h"

// Lets tests look at a composed page in two places, the composer's sheet in memory and the saved
// BMP, and run the same Aztec decoder over either. Both plain decodeRegion overloads wrap their
// page in an is-black predicate for the template, which decodes a greyscale copy of the region. A
// Bmp must have ok set by readBmp before its pixels are read, since its accessors index the bytes
// unchecked. TempDir holds the files a test writes for as long as the object lives.
class CBitmapFuncsTestAccess {
 public:
  static const tlb::MonoBitmap* sheet(const CBitmapFuncs& b) { return b.m_hBaseForm; }
  static int32_t formId(const CBitmapFuncs& b) { return b.m_formId; }
  static int nextLine(CBitmapFuncs& b, const char* text, int len, char* line, int size, int* pos) {
    return b.GetNextTextLine(text, len, line, size, pos);
  }
};

namespace tlbtest {

struct Bmp {
  std::vector<uint8_t> bytes;
  bool ok = false;

  uint32_t u16(std::size_t at) const { return bytes[at] | bytes[at + 1] << 8; }
  uint32_t u32(std::size_t at) const { return u16(at) | u16(at + 2) << 16; }
  int32_t width() const { return static_cast<int32_t>(u32(18)); }
  int32_t height() const { return static_cast<int32_t>(u32(22)); }
  // Rows are padded to whole 32-bit words: 32 pixels take 4 bytes, 33 take 8.
  std::size_t rowSize() const { return (static_cast<std::size_t>(width()) + 31) / 32 * 4; }
  // Black when the pixel's palette entry is black; rows are stored bottom first.
  bool black(int x, int y) const {
    const std::size_t row = static_cast<std::size_t>(height() - 1 - y);
    // The offset stored at byte 10 says where the pixels begin. The leftmost pixel is the top bit,
    // so x = 10 is in byte 1, shifted right by 5.
    const uint8_t byte = bytes[u32(10) + row * rowSize() + static_cast<std::size_t>(x / 8)];
    const unsigned index = (byte >> (7 - x % 8)) & 1;
    // The palette follows the 14-byte and 40-byte headers, four bytes an entry with the last
    // ignored. Looking the colour up gives the right answer whichever index is black.
    return bytes[54 + 4 * index] == 0 && bytes[55 + 4 * index] == 0 && bytes[56 + 4 * index] == 0;
  }
};

inline Bmp readBmp(const std::string& path) {
  Bmp b;
  std::ifstream in(path, std::ios::binary);
  b.bytes.assign(std::istreambuf_iterator<char>(in), {});
  // The size test comes first because the header reads after it need those bytes; a file that
  // cannot be opened yields none and fails here. A negative height, which marks a top-down BMP, is
  // refused because black() counts rows from the bottom.
  b.ok = b.bytes.size() >= 62 && b.bytes[0] == 'B' && b.bytes[1] == 'M' && b.u32(14) == 40 && b.u16(28) == 1 &&
         b.u32(30) == 0 && b.width() > 0 && b.height() > 0 &&
         b.bytes.size() >= b.u32(10) + b.rowSize() * static_cast<std::size_t>(b.height());
  return b;
}

// Decodes the one Aztec symbol inside the rectangle (clipped to the page).
template <typename IsBlack>
std::string decodeRegion(int pageW, int pageH, IsBlack isBlack, int x0, int y0, int w, int h) {
  // The far edges are taken before x0 and y0 are clamped, or a region starting off the page would
  // grow: x0 = -5 with w = 20 must leave 15 columns, not 20.
  const int x1 = std::min(pageW, x0 + w), y1 = std::min(pageH, y0 + h);
  x0 = std::max(0, x0);
  y0 = std::max(0, y0);
  if (x1 <= x0 || y1 <= y0) return {};
  const int cw = x1 - x0, ch = y1 - y0;
  std::vector<uint8_t> lum(static_cast<std::size_t>(cw) * ch);
  for (int y = 0; y < ch; ++y)
    for (int x = 0; x < cw; ++x) lum[static_cast<std::size_t>(y) * cw + x] = isBlack(x0 + x, y0 + y) ? 0 : 255;
  ZXing::DecodeHints hints;
  hints.setFormats(ZXing::BarcodeFormat::Aztec);
  const ZXing::Result r = ZXing::ReadBarcode(ZXing::ImageView(lum.data(), cw, ch, ZXing::ImageFormat::Lum), hints);
  // Kept apart from the empty string above, which means the region lies wholly off the page.
  return r.isValid() ? r.text() : std::string("<no symbol>");
}

inline std::string decodeRegion(const Bmp& b, int x0, int y0, int w, int h) {
  return decodeRegion(b.width(), b.height(), [&](int x, int y) { return b.black(x, y); }, x0, y0, w, h);
}

inline std::string decodeRegion(const tlb::MonoBitmap& m, int x0, int y0, int w, int h) {
  return decodeRegion(m.width(), m.height(), [&](int x, int y) { return !m.isWhite(x, y); }, x0, y0, w, h);
}

// A fresh folder under the system's temporary folder, removed with its files.
class TempDir {
 public:
  TempDir() {
    // A random name: creating the folder fails when another run has it.
    std::random_device random;
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
      const std::filesystem::path p = base / ("tlb-test-" + std::to_string(random()));
      std::error_code ec;
      // False for a folder that already exists, so path_ names only a folder made here and the
      // destructor removes no other.
      if (std::filesystem::create_directory(p, ec)) {
        std::filesystem::permissions(p, std::filesystem::perms::owner_all, ec);  // as mkdtemp's
        path_ = p.string();
      }
    }
    if (path_.empty()) throw std::runtime_error("no temporary folder");
  }
  ~TempDir() {
    // The error_code overload reports a failed removal here instead of throwing out of the
    // destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  // A copy would remove the same folder a second time, perhaps while the other object still uses
  // it.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(path_)) names.push_back(e.path().filename().string());
    // Directory iteration has no fixed order; sorting lets tests compare the list directly.
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  std::string path_;
};

}  // namespace tlbtest
