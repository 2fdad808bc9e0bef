// The three blank base forms, built once from the embedded artwork.
#pragma once
#include "mono_bitmap.h"

namespace tlb {

// The blank form (0, 1 or 2), built on first use; nullptr for another id or
// when memory runs out (a later call tries again).
const MonoBitmap* blankForm(int formId);

// The caption font standing for the system font: bold sans, 16-pixel cells.
const BitmapFont& captionFont();

}  // namespace tlb
