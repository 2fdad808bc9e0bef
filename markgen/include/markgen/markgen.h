// The symbol encoder contract of the sheet composer: one Aztec Code symbol per
// call, delivered as a 1-bit raster in a buffer that the caller owns.
#pragma once
#include <cstddef>
#include <cstdint>

namespace markgen {

// Size of the caller's output buffer; a symbol that does not fit is a failure.
inline constexpr std::size_t kBufferSize = 16384;

// The request record: 64 bytes on a 32-bit build, as the composer and other
// callers of the encoder lay it out; on a 64-bit build only the data address
// widens, every other field keeps its meaning and value.
struct SymbolEncodeRequest {
  const char* pData;       // symbol data, not necessarily zero-terminated
  uint32_t dwDataLength;   // bytes of pData, without a terminating zero
  uint32_t dwModuleSize;   // pixels per module, 1..64 (3 for 100 dpi pages, 7 above 200 dpi)
  uint32_t dwEccLevel;     // 0: standard (23 % + 3 words); 1..4: 10, 23, 36, 50 %
  uint32_t dwLayers;       // 0: smallest symbol that fits; else the fixed size of the encoder's table
  uint32_t dwSymbolCount;  // 1: a single symbol; 2..26: structured append sequence
  uint32_t dwSymbolIndex;  // 1-based position within the sequence
  uint8_t bReaderInit;     // non-zero: reader initialisation symbol
  uint8_t reserved[27];    // not read
  uint32_t dwReserved1;    // 0, not read
  uint32_t dwReserved2;    // 0, not read
};
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(SymbolEncodeRequest) == 64);
#endif
// The field order of the record: every field after the address sits where the
// 32-bit record has it, moved by the address's extra width.
static_assert(offsetof(SymbolEncodeRequest, dwDataLength) == sizeof(void*) &&
              offsetof(SymbolEncodeRequest, dwModuleSize) == sizeof(void*) + 4 &&
              offsetof(SymbolEncodeRequest, dwEccLevel) == sizeof(void*) + 8 &&
              offsetof(SymbolEncodeRequest, dwLayers) == sizeof(void*) + 12 &&
              offsetof(SymbolEncodeRequest, dwSymbolCount) == sizeof(void*) + 16 &&
              offsetof(SymbolEncodeRequest, dwSymbolIndex) == sizeof(void*) + 20 &&
              offsetof(SymbolEncodeRequest, bReaderInit) == sizeof(void*) + 24 &&
              offsetof(SymbolEncodeRequest, dwReserved1) == sizeof(void*) + 52 &&
              offsetof(SymbolEncodeRequest, dwReserved2) == sizeof(void*) + 56);

// Encodes the request into buffer (kBufferSize bytes): rows from top to bottom,
// each row rounded up to a multiple of 16 bits, leftmost pixel in the most
// significant bit, 0 dark and 1 light; fill bits are light. On success stores
// the symbol's height and width in pixels and returns non-zero. On failure
// returns 0 and leaves height, width and buffer as they were. The buffer is
// never written past kBufferSize.
extern "C" uint8_t MarkGenEncodeSymbol(const SymbolEncodeRequest* request, int32_t* height,
                                       int32_t* width, uint8_t* buffer);

// Bytes per row of a symbol of the given width in the buffer layout above.
inline constexpr std::size_t paddedRowBytes(std::size_t width) { return (width + 15) / 16 * 2; }

}  // namespace markgen
