// Placement, conversion and cross-hair steps of the page composition.
#pragma once
#include <cstdint>

#include "TruelineBitmapDll.h"
#include "mono_bitmap.h"

namespace tlb {

// The symbol never starts above this row; above it, it hangs below the aimer.
inline constexpr int64_t kSymbolMinTop = 175;

struct SymbolPlacement {
  int64_t left = 0, top = 0;
};

// Upper-left corner of a symbol h rows high whose rows are paddedW pixels:
// above and left of the cross-hair, below or right of it near the edges.
SymbolPlacement placeSymbol(TruelinePoint aimer, int64_t halfLength, int64_t paddedW, int64_t h);

// A point of the Letter form in pixels of the A4 form; saturated to 32 bits.
TruelinePoint letterToA4(TruelinePoint p);

// Two bars of `length` pixels, three strokes thick, crossing at p.
void drawCrossHairs(MonoBitmap& bm, TruelinePoint p, int64_t length);

}  // namespace tlb
