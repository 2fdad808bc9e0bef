// The three blank base forms, built once from the embedded artwork.
#pragma once
#include <memory>

#include "mono_bitmap.h"

namespace tlb {

// The blank form (0, 1 or 2), built on first use; nullptr for another id or
// when memory runs out (a later call tries again).
const MonoBitmap* blankForm(int formId);

// The blank form drawn anew, into a bitmap of its size (false for another
// size or id) or into a new one (nullptr for another id or without memory).
// Drawing is about as fast as copying the cached form and touches no second
// page-sized block, which a short-lived process pays for in page faults.
bool drawBlankForm(int formId, MonoBitmap& into);
std::unique_ptr<MonoBitmap> newBlankForm(int formId);

// The caption font standing for the system font: bold sans, 16-pixel cells.
const BitmapFont& captionFont();

}  // namespace tlb
