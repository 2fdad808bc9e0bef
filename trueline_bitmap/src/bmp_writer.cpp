// CBitmapFuncs::SaveBitmap: the sheet as a 1-bit BMP with a 62-byte header.
#include <cerrno>
#include <string>

#include "TruelineBitmapDll.h"
#include "mono_bitmap.h"
#include "platform/file.h"
#include "platform/error_codes.h"

namespace {

constexpr std::size_t kHeaderSize = 62;  // file header 14, information header 40, two palette entries

void put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
  put16(p, v);
  put16(p + 2, v >> 16);
}

}  // namespace

bool CBitmapFuncs::SaveBitmap(const char* path) {
  if (path == nullptr || *path == '\0') {
    m_lastError = path == nullptr ? plat::kErrInvalid : plat::kErrNoEntry;
    return false;
  }
  if (m_hBaseForm == nullptr) {
    m_lastError = plat::kErrBadHandle;
    return false;
  }
  const tlb::MonoBitmap& bm = *m_hBaseForm;
  const uint32_t width = static_cast<uint32_t>(bm.width()), height = static_cast<uint32_t>(bm.height());
  const std::size_t rowSize = ((width + 31) & ~31u) / 8;
  const std::size_t pixelSize = rowSize * height;

  uint8_t h[kHeaderSize] = {};
  h[0] = 'B';
  h[1] = 'M';
  put32(h + 2, static_cast<uint32_t>(kHeaderSize + pixelSize));
  put32(h + 10, kHeaderSize);
  put32(h + 14, 40);
  put32(h + 18, width);
  put32(h + 22, height);  // positive: bottom row first
  put16(h + 26, 1);
  put16(h + 28, 1);
  put32(h + 34, static_cast<uint32_t>(pixelSize));
  put32(h + 46, 2);
  // Palette: entry 0 black (already zero), entry 1 white.
  h[58] = h[59] = h[60] = 0xFF;
  // The sheet keeps its rows as the file does: bottom first, 32-bit aligned.
  if (bm.stride() != rowSize || bm.byteSize() != pixelSize) {
    m_lastError = plat::kErrInvalid;
    return false;
  }

  // Through a file beside the target, flushed and renamed over it: a failed
  // write or a power cut leaves an earlier page of the same name intact.
  const uint8_t* const rows = bm.bottomUpRows();
  const int err = plat::replaceFile(path, kHeaderSize + pixelSize, [&](plat::OutputFile& file) {
    return file.write(h, kHeaderSize, rows, pixelSize);
  });
  if (err != 0) {
    m_lastError = err;
    return false;
  }
  return true;
}

bool CBitmapFuncs::GetSheet(TruelineSheet* sheet) {
  if (sheet == nullptr) {
    m_lastError = plat::kErrInvalid;
    return false;
  }
  if (m_hBaseForm == nullptr) {
    m_lastError = plat::kErrBadHandle;
    return false;
  }
  sheet->width = m_hBaseForm->width();
  sheet->height = m_hBaseForm->height();
  sheet->stride = static_cast<uint32_t>(m_hBaseForm->stride());
  sheet->bottomUpRows = m_hBaseForm->bottomUpRows();
  return true;
}
