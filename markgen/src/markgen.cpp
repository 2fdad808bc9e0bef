// Aztec Code encoder behind the symbol encoder contract, on libzint's module matrix.
#include "markgen/markgen.h"

#include <zint.h>

#include <cstring>
#include <memory>

namespace markgen {
namespace {

constexpr uint32_t kMaxModuleSize = 64;
constexpr uint32_t kMaxSequence = 26;  // Aztec structured append carries A..Z

struct SymbolDeleter {
  void operator()(zint_symbol* s) const { ZBarcode_Delete(s); }
};

bool moduleIsDark(const zint_symbol& s, int row, int col) {
  return (s.encoded_data[row][col >> 3] >> (col & 7)) & 1;
}

}  // namespace

extern "C" uint8_t MarkGenEncodeSymbol(const SymbolEncodeRequest* request, int32_t* height,
                                       int32_t* width, uint8_t* buffer) {
  if (request == nullptr || height == nullptr || width == nullptr || buffer == nullptr) return 0;
  const SymbolEncodeRequest& rq = *request;
  if (rq.pData == nullptr && rq.dwDataLength != 0) return 0;
  if (rq.dwDataLength == 0 || rq.dwDataLength > 0x7FFFFFFFu) return 0;
  if (rq.dwModuleSize == 0 || rq.dwModuleSize > kMaxModuleSize) return 0;
  if (rq.dwEccLevel > 4) return 0;
  if (rq.dwSymbolCount == 0 || rq.dwSymbolCount > kMaxSequence) return 0;
  if (rq.dwSymbolIndex == 0 || rq.dwSymbolIndex > rq.dwSymbolCount) return 0;

  std::unique_ptr<zint_symbol, SymbolDeleter> sym(ZBarcode_Create());
  if (!sym) return 0;
  sym->symbology = BARCODE_AZTEC;
  sym->input_mode = DATA_MODE;
  // The standard level equals level 2; setting it keeps the choice explicit.
  sym->option_1 = rq.dwEccLevel == 0 ? 2 : static_cast<int>(rq.dwEccLevel);
  sym->option_2 = static_cast<int>(rq.dwLayers);
  if (rq.bReaderInit != 0) sym->output_options |= READER_INIT;
  if (rq.dwSymbolCount > 1) {
    sym->structapp.count = static_cast<int>(rq.dwSymbolCount);
    sym->structapp.index = static_cast<int>(rq.dwSymbolIndex);
  }
  sym->warn_level = WARN_FAIL_ALL;  // a symbol zint had to bend is not the one asked for

  const int rc = ZBarcode_Encode(sym.get(), reinterpret_cast<const unsigned char*>(rq.pData),
                                 static_cast<int>(rq.dwDataLength));
  if (rc != 0) return 0;
  if (sym->rows <= 0 || sym->width <= 0) return 0;

  const std::size_t m = rq.dwModuleSize;
  const std::size_t w = static_cast<std::size_t>(sym->width) * m;
  const std::size_t h = static_cast<std::size_t>(sym->rows) * m;
  const std::size_t stride = paddedRowBytes(w);
  if (h == 0 || stride == 0 || h > kBufferSize / stride) return 0;

  // Light everywhere first, so fill bits at the end of each row are light.
  std::memset(buffer, 0xFF, stride * h);
  for (int r = 0; r < sym->rows; ++r) {
    uint8_t* first = buffer + static_cast<std::size_t>(r) * m * stride;
    for (int c = 0; c < sym->width; ++c) {
      if (!moduleIsDark(*sym, r, c)) continue;
      for (std::size_t px = static_cast<std::size_t>(c) * m, end = px + m; px < end; ++px)
        first[px >> 3] &= static_cast<uint8_t>(~(0x80u >> (px & 7)));
    }
    for (std::size_t k = 1; k < m; ++k) std::memcpy(first + k * stride, first, stride);
  }
  *height = static_cast<int32_t>(h);
  *width = static_cast<int32_t>(w);
  return 1;
}

}  // namespace markgen
