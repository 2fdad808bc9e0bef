// Base forms from the generated artwork; each is built once and then copied.
#include "base_forms.h"

#include <mutex>

#include "artwork.h"

namespace tlb {
namespace {

// Builds the blank pages from ink rectangles and keeps each for the life of the process. A request
// finds the form's slot, fills it on first use by blackening a pixel for each ink bit, and returns
// a pointer that stays owned here.
void blitInk(MonoBitmap& bm, const art::ArtRect& r) {
  for (int32_t y = 0; y < r.height; ++y) {
    const uint8_t* src = r.bits + static_cast<std::size_t>(y) * static_cast<std::size_t>(r.stride);
    for (int32_t x = 0; x < r.width; ++x)
      if ((src[x >> 3] >> (7 - (x & 7))) & 1) bm.setPixel(r.x + x, r.y + y, false);
  }
}

}  // namespace

const MonoBitmap* blankForm(int formId) {
  if (formId < 0 || formId >= art::kFormCount) return nullptr;
  static std::mutex lock;
  static std::unique_ptr<MonoBitmap> forms[art::kFormCount];
  // The lock covers the drawing too, so no caller receives a half-drawn form.
  const std::lock_guard<std::mutex> hold(lock);
  std::unique_ptr<MonoBitmap>& form = forms[formId];
  if (!form) {
    const art::FormArt& a = art::kForms[formId];
    form = MonoBitmap::create(a.width, a.height);
    if (form) {
      blitInk(*form, a.block);
      blitInk(*form, a.caption);
    }
  }
  return form.get();
}

const BitmapFont& captionFont() {
  static const BitmapFont font{art::kFontHeight, art::kFontGlyphs, art::kFontBits};
  return font;
}

}  // namespace tlb
