// Base forms from the generated artwork; each is built once and then copied.
#include "base_forms.h"

#include <mutex>

#include "artwork.h"

namespace tlb {
namespace {

// Ink is black: each artwork byte clears its pixels in the form. Both sides
// keep the leftmost pixel in the most significant bit, so a row goes over a
// byte at a time, shifted by the rectangle's bit offset.
void blitInk(MonoBitmap& bm, const art::ArtRect& r) {
  if (r.x < 0 || r.y < 0 || r.width <= 0 || r.height <= 0 || int64_t{r.x} + r.width > bm.width() ||
      int64_t{r.y} + r.height > bm.height()) {
    for (int32_t y = 0; y < r.height; ++y) {
      const uint8_t* src = r.bits + static_cast<std::size_t>(y) * static_cast<std::size_t>(r.stride);
      for (int32_t x = 0; x < r.width; ++x)
        if ((src[x >> 3] >> (7 - (x & 7))) & 1) bm.setPixel(int64_t{r.x} + x, int64_t{r.y} + y, false);
    }
    return;
  }
  const int shift = r.x & 7;
  const std::size_t bytes = (static_cast<std::size_t>(r.width) + 7) / 8;
  // Bits past the width in the last byte are not the rectangle's.
  const uint8_t lastMask = static_cast<uint8_t>(0xFFu << ((8 - (r.width & 7)) & 7));
  for (int32_t y = 0; y < r.height; ++y) {
    const uint8_t* src = r.bits + static_cast<std::size_t>(y) * static_cast<std::size_t>(r.stride);
    uint8_t* dst = bm.row(r.y + y) + (r.x >> 3);
    unsigned carry = 0;  // ink shifted out of the previous byte
    for (std::size_t i = 0; i < bytes; ++i) {
      const unsigned ink = i + 1 == bytes ? src[i] & lastMask : src[i];
      dst[i] = static_cast<uint8_t>(dst[i] & ~((ink >> shift) | carry));
      carry = (ink << (8 - shift)) & 0xFFu;
    }
    if (carry != 0) dst[bytes] = static_cast<uint8_t>(dst[bytes] & ~carry);
  }
}

}  // namespace

bool drawBlankForm(int formId, MonoBitmap& into) {
  if (formId < 0 || formId >= art::kFormCount) return false;
  const art::FormArt& a = art::kForms[formId];
  if (into.width() != a.width || into.height() != a.height) return false;
  into.fill(true);
  blitInk(into, a.block);
  blitInk(into, a.caption);
  return true;
}

std::unique_ptr<MonoBitmap> newBlankForm(int formId) {
  if (formId < 0 || formId >= art::kFormCount) return nullptr;
  std::unique_ptr<MonoBitmap> form = MonoBitmap::create(art::kForms[formId].width, art::kForms[formId].height);
  if (form) {
    blitInk(*form, art::kForms[formId].block);
    blitInk(*form, art::kForms[formId].caption);
  }
  return form;
}

const MonoBitmap* blankForm(int formId) {
  if (formId < 0 || formId >= art::kFormCount) return nullptr;
  static std::mutex lock;
  static std::unique_ptr<MonoBitmap> forms[art::kFormCount];
  const std::lock_guard<std::mutex> hold(lock);
  std::unique_ptr<MonoBitmap>& form = forms[formId];
  if (!form) form = newBlankForm(formId);
  return form.get();
}

const BitmapFont& captionFont() {
  static const BitmapFont font{art::kFontHeight, art::kFontGlyphs, art::kFontBits};
  return font;
}

}  // namespace tlb
