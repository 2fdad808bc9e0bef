// The composer over the real library.
#include "ui/bitmap_composer.h"

#include "TruelineBitmapDll.h"

namespace {

// Forwards each composing call to the one CBitmapFuncs object it owns, so successive calls on a
// composer work on the same library object and LastError reads the code kept there.
class LibraryComposer : public IBitmapComposer {
 public:
  bool SetBaseFormID(int productType, int paperSize) override { return m_funcs.SetBaseFormID(productType, paperSize); }
  bool LoadBaseForm() override { return m_funcs.LoadBaseForm(); }
  bool AddBarcodeAndCrossHairsToBitmap(const char* symbolText, const char* captionText,
                                       AlignmentPoint* point) override {
    // The library has its own point type, so the coordinates travel through p and are copied back
    // even when the call fails.
    TruelinePoint p{point->x, point->y};
    const bool ok = m_funcs.AddBarcodeAndCrossHairsToBitmap(symbolText, captionText, &p);
    point->x = p.x;
    point->y = p.y;
    return ok;
  }
  bool SaveBitmap(const char* path) override { return m_funcs.SaveBitmap(path); }
  long LastError() const override { return m_funcs.m_lastError; }
  bool GetSheet(TruelineSheet* sheet) override { return m_funcs.GetSheet(sheet); }

 private:
  CBitmapFuncs m_funcs;
};

}  // namespace

std::unique_ptr<IBitmapComposer> MakeBitmapComposer() { return std::make_unique<LibraryComposer>(); }
