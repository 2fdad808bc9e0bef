// The alignment page as a one-page PDF for printing at actual size: the paper
// of the form (Letter or A4, landscape) with the page image placed at its true
// resolution from the upper-left corner, so that every pixel lands where the
// BMP means it. Built as its own library on cairo (libtrueline_pdf.so), loaded
// only when a PDF is asked for, so that making a BMP page loads no more than
// it needs.
#pragma once
#include <stdint.h>

#include "TruelineBitmapDll.h"

#define TRUELINE_PDF_API __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

/* The page size in points (1/72 in) and the image's scale from pixels to
 * points for a sheet of this size; 0 for a size that is not one of the forms. */
typedef struct TruelinePdfGeometry {
  double pageWidth, pageHeight;
  double scaleX, scaleY;
} TruelinePdfGeometry;
TRUELINE_PDF_API int TruelinePdfGeometryOf(int32_t width, int32_t height, TruelinePdfGeometry* geometry);

/* Writes the sheet to path as a PDF, replacing a file there as SaveBitmap
 * replaces a page (the same rules for links, devices, FIFOs and in-place
 * writes). Returns 0,
 * EINVAL for a sheet of no form's size, ENOMEM, EIO when the PDF cannot be
 * made, or the code of the failing file call. */
TRUELINE_PDF_API int TruelineWritePagePdf(const char* path, const TruelineSheet* sheet);

#ifdef __cplusplus
}
#endif
