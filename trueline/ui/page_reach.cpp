#include "ui/page_reach.h"

#include <memory>
#include <new>

#include "markgen/markgen.h"

namespace trueline {
namespace {

// As the composer places them: bar length per form, and the first row a
// symbol above the cross-hair may start on.
constexpr int64_t kBarLength[3] = {150, 200, 200};
constexpr int64_t kSymbolMinTop[3] = {175, 338, 433};

int FormOf(const PageInput& input) {
  if (input.productType == kProductRV10) return 0;
  return input.paperSize == kPaperA4 ? 2 : 1;
}

}  // namespace

PageReach CheckPageReach(const PageInput& input, AlignmentPoint crossHairs, int64_t pageWidth, int64_t pageHeight) {
  PageReach reach;
  const int form = FormOf(input);
  const int64_t length = kBarLength[form];
  const int64_t half = length / 2;

  // Each bar is three strokes, from one pixel before its centred start to its
  // end; a bar the composer had to move off its centre (its start clamped to
  // the edge) no longer crosses the other at the point, and counts as cut.
  const int64_t x = crossHairs.x, y = crossHairs.y;
  reach.crossHairsCut = x - half - 1 < 0 || y - half - 1 < 0 || x - half + length >= pageWidth ||
                        y - half + length >= pageHeight;

  const std::string text = "DIAALN" + SymbolText(input.deviceSerial, input.engineSerial) + ".";
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[markgen::kBufferSize]);
  if (!buffer) return reach;
  markgen::SymbolEncodeRequest rq{};
  rq.pData = text.c_str();
  rq.dwDataLength = static_cast<uint32_t>(text.size());
  rq.dwModuleSize = form == 0 ? 3 : 7;
  rq.dwSymbolCount = 1;
  rq.dwSymbolIndex = 1;
  int32_t h = 0, w = 0;
  if (markgen::MarkGenEncodeSymbol(&rq, &h, &w, buffer.get()) == 0 || h <= 0 || w <= 0) return reach;
  int64_t rowBytes = (int64_t{w} + 7) / 8;
  if (rowBytes & 1) ++rowBytes;
  const int64_t paddedW = rowBytes * 8;
  // The symbol stands at the point before the A4 conversion.
  const AlignmentPoint at = ComposerAimerPoint(input.productType, input.paperSize, input.aimerX, input.aimerY);
  int64_t top = at.y - half - h;
  if (top < kSymbolMinTop[form]) top = at.y + half;
  int64_t left = at.x - half - paddedW;
  if (left < 0) left = at.x + half;
  reach.symbolCut = left + w > pageWidth || top + h > pageHeight;
  return reach;
}

std::vector<std::string> PageReachWarnings(const PageInput& input, const PageReach& reach, int64_t pageWidth,
                                           int64_t pageHeight) {
  std::vector<std::string> lines;
  const std::string where = "the aimer point " + std::to_string(input.aimerX) + "," + std::to_string(input.aimerY) +
                            " puts the ";
  const std::string page = " outside the page (" + std::to_string(pageWidth) + " x " + std::to_string(pageHeight) +
                           " pixels): the page cannot align the imager";
  if (reach.crossHairsCut) lines.push_back(where + "cross-hairs partly or wholly" + page);
  if (reach.symbolCut) lines.push_back(where + "symbol partly or wholly" + page);
  return lines;
}

}  // namespace trueline
