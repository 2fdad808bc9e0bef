// The sheet composer as the dialog and the command line use it: the calls of
// CBitmapFuncs behind an interface, so that a test can stand in where it needs a
// failure the real library cannot be made to produce.
#pragma once
#include <cstdint>
#include <memory>

#include "TruelineBitmapDll.h"

struct AlignmentPoint {
  int32_t x;
  int32_t y;
};

class IBitmapComposer {
 public:
  virtual ~IBitmapComposer() = default;
  virtual bool SetBaseFormID(int productType, int paperSize) = 0;
  virtual bool LoadBaseForm() = 0;
  // The point is read, and for the A4 form written back converted.
  virtual bool AddBarcodeAndCrossHairsToBitmap(const char* symbolText, const char* captionText,
                                               AlignmentPoint* point) = 0;
  virtual bool SaveBitmap(const char* path) = 0;
  virtual long LastError() const = 0;  // the composer's m_lastError
  // The composed sheet's pixels (for the PDF); false when there is none.
  virtual bool GetSheet(TruelineSheet* sheet) {
    (void)sheet;
    return false;
  }
};

// A composer over the real library (one CBitmapFuncs instance).
std::unique_ptr<IBitmapComposer> MakeBitmapComposer();
