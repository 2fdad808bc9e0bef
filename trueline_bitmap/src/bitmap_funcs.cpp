// CBitmapFuncs: form selection, loading and composition of the alignment page.
#include <cerrno>
#include <cstring>
#include <new>

#include "TruelineBitmapDll.h"
#include "base_forms.h"
#include "composer.h"
#include "markgen/markgen.h"
#include "mono_bitmap.h"
#include "platform/error_codes.h"

extern "C" {
// Composes the alignment page on a form bitmap that each CBitmapFuncs instance owns. SetBaseFormID
// picks the form and sets this shared length, LoadBaseForm supplies a blank sheet, and
// AddBarcodeAndCrossHairsToBitmap checks its input, encodes the symbol, then draws symbol, caption
// and cross-hairs in that order. The length is read only at drawing time, so a SetBaseFormID on
// another instance in between changes this page too.
uint32_t g_crossHairLength = 200;
}

namespace tlb {
namespace {

// Shifts the coordinate by offset, then scales it twice. For x = 1265 with the x factors below:
// 1214 * 279 / 2428 = 139.5, then * 3508 / 297 = 1647.7, which gives 1647.
int64_t a4FromLetter(int32_t v, int32_t offset, double mul1, double div1, double mul2, double div2) {
  // Each step in double, stored back as float: the rounding is part of the result.
  float f = static_cast<float>(static_cast<int64_t>(v) - offset);
  f = static_cast<float>(static_cast<double>(f) * mul1 / div1);
  f = static_cast<float>(static_cast<double>(f) * mul2 / div2);
  return static_cast<int64_t>(f);  // |f| < 2^33: representable, truncated toward zero
}

}  // namespace

TruelinePoint letterToA4(TruelinePoint p) {
  auto clamp32 = [](int64_t v) {
    return static_cast<int32_t>(v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : v);
  };
  return TruelinePoint{clamp32(a4FromLetter(p.x, 51, 279, 2428, 3508, 297)),
                       clamp32(a4FromLetter(p.y, 15, 214, 1876, 2480, 210))};
}

// Tries above and left of the aimer first, and each axis flips on its own. With halfLength 100, h
// 300 and minTop 338, an aimer at y = 900 gives top 500; at y = 700 the top would be 300, so the
// symbol hangs from 800 instead.
SymbolPlacement placeSymbol(TruelinePoint aimer, int64_t halfLength, int64_t paddedW, int64_t h, int64_t minTop) {
  SymbolPlacement s;
  s.top = aimer.y - halfLength - h;
  if (s.top < minTop) s.top = aimer.y + halfLength;
  s.left = aimer.x - halfLength - paddedW;
  if (s.left < 0) s.left = aimer.x + halfLength;
  return s;
}

int64_t captionLineLeft(int64_t centredX, int64_t width, int64_t pageWidth) {
  int64_t x = centredX;
  // A line wholly beside the page (its symbol is off the page too) stays there.
  if (x >= pageWidth || x + width <= 0) return x;
  // On a page 1100 wide, a line of 200 centred to start at 1000 moves back to 900. A line wider
  // than the page turns negative here and ends at 0 below.
  if (x + width > pageWidth) x = pageWidth - width;
  return x < 0 ? 0 : x;
}

// Each bar is three parallel lines, one pixel apart. Near the left or top edge the bar starts at 0
// and keeps its full length, so it is no longer centred on p: with p.x = 40 and length 200 it runs
// from 0 to 200, not from -60 to 140.
void drawCrossHairs(MonoBitmap& bm, TruelinePoint p, int64_t length) {
  const int64_t half = length / 2;
  const int64_t left0 = p.x - half < 0 ? 0 : p.x - half;
  const int64_t top0 = p.y - half < 0 ? 0 : p.y - half;
  for (int64_t i = -1; i <= 1; ++i) {
    bm.drawLine(left0 + i, p.y + i, left0 + i + length, p.y + i);
    bm.drawLine(p.x + i, top0 + i, p.x + i, top0 + i + length);
  }
}

}  // namespace tlb

namespace {

// The longest text just fits: 6 + 248 + 1 + 1 = 256. Raising TRUELINE_MAX_SYMBOL_TEXT means
// raising this as well.
constexpr int kSymbolBufferSize = 256;  // "DIAALN" + text + "." + zero
// Holds TRUELINE_MAX_CAPTION_LINE characters and a terminating zero.
constexpr int kLineBufferSize = 128;
constexpr int kFormCount = 3;

bool isDelimiter(char c) { return c == ' ' || c == '\r' || c == '\n'; }

// Stops at limit, so a result equal to limit means "at least that long" and an overlong text is
// not scanned to its end.
std::size_t boundedLength(const char* s, std::size_t limit) {
  std::size_t n = 0;
  while (n < limit && s[n] != '\0') ++n;
  return n;
}

struct EncodeWork {
  markgen::SymbolEncodeRequest request;
  uint8_t buffer[markgen::kBufferSize];
};

}  // namespace

CBitmapFuncs::CBitmapFuncs() : m_lastError(0), m_hBaseForm(nullptr), m_formId(-1) {}

CBitmapFuncs::~CBitmapFuncs() { delete m_hBaseForm; }

long CBitmapFuncs::GetLastError() const { return m_lastError; }

bool CBitmapFuncs::SetBaseFormID(int productType, int paperSize) {
  if (productType == 0) {
    m_formId = 0;
    g_crossHairLength = 150;
    return true;
  }
  if (productType != 1) return false;
  if (paperSize == 0 || paperSize == 1) {
    m_formId = paperSize == 0 ? 1 : 2;
    g_crossHairLength = 200;
  }
  return true;
}

bool CBitmapFuncs::LoadBaseForm() {
  // A held sheet of the same size is drawn over in place; any other is released.
  if (m_hBaseForm != nullptr && tlb::drawBlankForm(m_formId, *m_hBaseForm)) return true;
  // The old sheet goes before the new one is allocated, so after a failure none is held and
  // drawing or saving reports a bad handle.
  delete m_hBaseForm;
  m_hBaseForm = nullptr;
  if (m_formId < 0 || m_formId >= kFormCount) return false;
  std::unique_ptr<tlb::MonoBitmap> form = tlb::newBlankForm(m_formId);
  if (!form) {
    m_lastError = plat::kErrNoMemory;
    return false;
  }
  m_hBaseForm = form.release();
  return true;
}

// For "AB  CD" the calls return 2 (position 4), 2 (position 6), then 0. The last word gets no
// terminating zero, so callers must use the returned length.
int CBitmapFuncs::GetNextTextLine(const char* text, int textLength, char* line, int lineSize, int* position) {
  if (text == nullptr || line == nullptr || position == nullptr || lineSize < 1) return -1;
  int i = *position < 0 ? 0 : *position;
  if (i >= textLength) {
    *position = i;
    return 0;
  }
  int n = 0;
  while (i < textLength && !isDelimiter(text[i])) {
    if (n == lineSize - 1) return -1;  // a longer line would be cut
    line[n++] = text[i++];
  }
  if (i < textLength) {
    line[n] = '\0';
    while (i < textLength && isDelimiter(text[i])) ++i;
    *position = i;
    return n;
  }
  *position = textLength;
  return n;
}

bool CBitmapFuncs::AddBarcodeAndCrossHairsToBitmap(const char* symbolText, const char* captionText,
                                                   TruelinePoint* aimer) {
  if (m_formId < 0 || m_formId >= kFormCount) return false;
  if (symbolText == nullptr || captionText == nullptr || aimer == nullptr) {
    m_lastError = plat::kErrInvalid;
    return false;
  }
  const std::size_t symbolLength = boundedLength(symbolText, TRUELINE_MAX_SYMBOL_TEXT + 1);
  const std::size_t captionLength = std::strlen(captionText);
  if (symbolLength > TRUELINE_MAX_SYMBOL_TEXT || captionLength > INT32_MAX) {
    m_lastError = plat::kErrInvalid;
    return false;
  }
  if (m_hBaseForm == nullptr) {
    m_lastError = plat::kErrBadHandle;
    return false;
  }
  // Every caption line must fit its buffer before anything is drawn.
  char line[kLineBufferSize];
  const int textLength = static_cast<int>(captionLength);
  // A dry run with the same arguments as the drawing loop, which therefore cannot meet an overlong
  // line halfway through the page.
  for (int pos = 0, n = 1; n > 0;) {
    n = GetNextTextLine(captionText, textLength, line, kLineBufferSize, &pos);
    if (n < 0) {
      m_lastError = plat::kErrInvalid;
      return false;
    }
  }

  char data[kSymbolBufferSize];
  std::memcpy(data, "DIAALN", 6);
  std::memcpy(data + 6, symbolText, symbolLength);
  data[6 + symbolLength] = '.';
  data[7 + symbolLength] = '\0';

  std::unique_ptr<EncodeWork> work(new (std::nothrow) EncodeWork{});
  if (!work) {
    m_lastError = plat::kErrNoMemory;
    return false;
  }
  markgen::SymbolEncodeRequest& rq = work->request;
  rq.pData = data;
  // Counts the six-character prefix and the full stop, not the terminating zero.
  rq.dwDataLength = static_cast<uint32_t>(symbolLength + 7);
  rq.dwModuleSize = m_formId == 0 ? 3 : 7;
  rq.dwEccLevel = 0;
  rq.dwLayers = 0;
  rq.dwSymbolCount = 1;
  rq.dwSymbolIndex = 1;
  rq.bReaderInit = 0;
  rq.dwReserved1 = 0;
  rq.dwReserved2 = 0;
  int32_t h = 0, w = 0;
  const bool encoded = markgen::MarkGenEncodeSymbol(&rq, &h, &w, work->buffer) != 0;
  // The buffer is only trusted as far as its size says.
  int64_t rowBytes = (static_cast<int64_t>(w) + 7) / 8;
  // Rows are taken as padded to an even number of bytes: w = 147 needs 19, so 20 are used and
  // paddedW becomes 160.
  if (rowBytes & 1) ++rowBytes;
  if (!encoded || h <= 0 || w <= 0 || rowBytes * h > static_cast<int64_t>(markgen::kBufferSize)) {
    m_lastError = -1;
    return false;
  }
  const int64_t paddedW = rowBytes * 8;
  std::unique_ptr<tlb::MonoBitmap> symbol = tlb::MonoBitmap::fromRows(
      static_cast<int32_t>(paddedW), h, work->buffer, static_cast<std::size_t>(rowBytes));
  if (!symbol) {
    m_lastError = plat::kErrNoMemory;
    return false;
  }
  work.reset();

  const int64_t length = g_crossHairLength;
  const tlb::SymbolPlacement at = tlb::placeSymbol(*aimer, length / 2, paddedW, h, tlb::kSymbolMinTop[m_formId]);
  // Copies only the w real columns, so the row padding never overwrites the form.
  m_hBaseForm->copyFrom(*symbol, 0, 0, w, h, at.left, at.top);
  symbol.reset();

  const tlb::BitmapFont& font = tlb::captionFont();
  for (int pos = 0, i = 0;; ++i) {
    const int n = GetNextTextLine(captionText, textLength, line, kLineBufferSize, &pos);
    if (n <= 0) break;
    const int64_t width = tlb::MonoBitmap::textWidth(font, line, static_cast<std::size_t>(n));
    // A line wider than the room beside its centre moves inward instead of being cut at the edge.
    const int64_t x = tlb::captionLineLeft(at.left + (w - width) / 2, width, m_hBaseForm->width());
    m_hBaseForm->drawText(font, x, at.top + h + 5 + int64_t{i} * font.height, line, static_cast<std::size_t>(n));
  }

  TruelinePoint p = *aimer;
  // Converted only now, because the symbol and caption are placed from the point as passed in. The
  // caller's point is overwritten, so passing the same variable again would convert it twice.
  if (m_formId == 2) {
    p = tlb::letterToA4(p);
    *aimer = p;
  }
  tlb::drawCrossHairs(*m_hBaseForm, p, length);
  return true;
}
