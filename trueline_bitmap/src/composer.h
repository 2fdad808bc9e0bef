// Placement, conversion and cross-hair steps of the page composition.
#pragma once
#include <cstdint>

#include "TruelineBitmapDll.h"
#include "mono_bitmap.h"

namespace tlb {

// The first row a symbol above the cross-hair may start on, per form: the row
// after the form's instruction block plus a margin. A symbol that would start
// higher hangs below the cross-hair, so it never covers the instructions.
inline constexpr int64_t kSymbolMinTop[3] = {175, 338, 433};

struct SymbolPlacement {
  int64_t left = 0, top = 0;
};

// Upper-left corner of a symbol h rows high whose rows are paddedW pixels:
// above and left of the cross-hair, below it when its top would be above
// minTop, right of it near the left edge.
SymbolPlacement placeSymbol(TruelinePoint aimer, int64_t halfLength, int64_t paddedW, int64_t h, int64_t minTop);

// Left column of a caption line `width` pixels wide centred at `centredX`,
// moved inward so that it stays whole on a page `pageWidth` wide (column 0
// when it is wider than the page); a line wholly beside the page stays put.
int64_t captionLineLeft(int64_t centredX, int64_t width, int64_t pageWidth);

// A point of the Letter form in pixels of the A4 form; saturated to 32 bits.
TruelinePoint letterToA4(TruelinePoint p);

// Two bars of `length` pixels, three strokes thick, crossing at p.
void drawCrossHairs(MonoBitmap& bm, TruelinePoint p, int64_t length);

}  // namespace tlb
