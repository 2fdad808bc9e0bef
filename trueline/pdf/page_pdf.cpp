// The page PDF on cairo: an RGB image of the sheet (cairo embeds a black and
// white image as a 1-bit one), painted without smoothing at the form's scale.
#include "pdf/page_pdf.h"

#include <cairo-pdf.h>
#include <cairo.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/file.h"
#include "platform/error_codes.h"

namespace {

constexpr double kPointsPerInch = 72.0;
// An A4 sheet lying on its side comes to 297 / 25.4 * 72 = 841.89 points wide and 595.28 points
// high.
constexpr double kA4Width = 297.0 / 25.4 * kPointsPerInch;  // landscape
constexpr double kA4Height = 210.0 / 25.4 * kPointsPerInch;

// Cairo calls this for each piece of the PDF stream, with the output vector as closure. An
// exception must not unwind through cairo's C code, so a failed insert becomes a status, which
// makePdf finds on the surface.
cairo_status_t append(void* closure, const unsigned char* data, unsigned int length) {
  auto* out = static_cast<std::vector<unsigned char>*>(closure);
  try {
    out->insert(out->end(), data, data + length);
  } catch (...) {
    return CAIRO_STATUS_NO_MEMORY;
  }
  return CAIRO_STATUS_SUCCESS;
}

// Only running out of memory keeps its own code; every other cairo failure is reported as an I/O
// error.
int codeOf(cairo_status_t status) {
  if (status == CAIRO_STATUS_SUCCESS) return 0;
  return status == CAIRO_STATUS_NO_MEMORY ? plat::kErrNoMemory : plat::kErrIo;
}

// The PDF of the sheet in memory.
int makePdf(const TruelineSheet& sheet, const TruelinePdfGeometry& g, std::vector<unsigned char>& pdf) {
  cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_RGB24, sheet.width, sheet.height);
  int err = codeOf(cairo_surface_status(image));
  if (err == 0) {
    // Writing the pixels directly needs a flush before and cairo_surface_mark_dirty after, or
    // cairo may paint from stale contents.
    cairo_surface_flush(image);
    unsigned char* px = cairo_image_surface_get_data(image);
    const int stride = cairo_image_surface_get_stride(image);
    for (int32_t y = 0; y < sheet.height; ++y) {
      // The sheet stores its bottom row first, so for a height of 850 the top row y = 0 is read
      // from stored row 849.
      const uint8_t* src = sheet.bottomUpRows + static_cast<size_t>(sheet.height - 1 - y) * sheet.stride;
      auto* dst = reinterpret_cast<uint32_t*>(px + static_cast<size_t>(y) * static_cast<size_t>(stride));
      // The highest bit of a byte is its leftmost pixel: x = 10 is bit 5 of byte 1. A set bit
      // becomes white, a clear one black.
      for (int32_t x = 0; x < sheet.width; ++x)
        dst[x] = ((src[x >> 3] >> (7 - (x & 7))) & 1) != 0 ? 0x00FFFFFFu : 0x00000000u;
    }
    cairo_surface_mark_dirty(image);

    cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(append, &pdf, g.pageWidth, g.pageHeight);
    cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_TITLE, "Alignment page");
    cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_CREATOR, "trueline");
    cairo_t* cr = cairo_create(surface);
    cairo_scale(cr, g.scaleX, g.scaleY);
    cairo_set_source_surface(cr, image, 0, 0);
    // Pixels stay sharp squares: no smoothing between them.
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
    cairo_paint(cr);
    err = codeOf(cairo_status(cr));
    cairo_destroy(cr);
    // Finishing pushes the rest of the PDF through append, so the surface status is conclusive
    // only afterwards. An earlier drawing error takes precedence.
    cairo_surface_finish(surface);
    if (err == 0) err = codeOf(cairo_surface_status(surface));
    cairo_surface_destroy(surface);
  }
  cairo_surface_destroy(image);
  return err;
}

}  // namespace

// Matches exact pixel sizes only and leaves g untouched for the others. At 1100 x 850 the scale is
// 0.72, and 1100 * 0.72 gives the 792 points of 11 inches. The 2428 x 1876 form needs two scales,
// because its resolution differs slightly between the axes (220.73 and 220.71 dpi).
extern "C" int TruelinePdfGeometryOf(int32_t width, int32_t height, TruelinePdfGeometry* g) {
  if (g == nullptr) return 0;
  if (width == 1100 && height == 850) {  // 11 x 8.5 in at 100 dpi
    *g = {11 * kPointsPerInch, 8.5 * kPointsPerInch, kPointsPerInch / 100, kPointsPerInch / 100};
  } else if (width == 2428 && height == 1876) {  // 11 x 8.5 in, about 220.7 dpi
    *g = {11 * kPointsPerInch, 8.5 * kPointsPerInch, 11 * kPointsPerInch / 2428, 8.5 * kPointsPerInch / 1876};
  } else if (width == 3508 && height == 2480) {  // A4 at 300 dpi
    *g = {kA4Width, kA4Height, kPointsPerInch / 300, kPointsPerInch / 300};
  } else {
    return 0;
  }
  return 1;
}

extern "C" int TruelineWritePagePdf(const char* path, const TruelineSheet* sheet) {
  if (path == nullptr || sheet == nullptr || sheet->bottomUpRows == nullptr) return plat::kErrInvalid;
  if (*path == '\0') return plat::kErrNoEntry;
  TruelinePdfGeometry g{};
  if (TruelinePdfGeometryOf(sheet->width, sheet->height, &g) == 0) return plat::kErrInvalid;
  // A row needs its width rounded up to whole bytes, 304 for 2428 pixels; a shorter stride would
  // make rows overlap.
  if (sheet->stride < static_cast<uint32_t>((sheet->width + 7) / 8)) return plat::kErrInvalid;
  std::vector<unsigned char> pdf;
  // The PDF is complete in memory before the file is touched, so a drawing failure leaves an
  // existing file as it was.
  if (const int err = makePdf(*sheet, g, pdf); err != 0) return err;
  return plat::replaceFile(path, pdf.data(), pdf.size());
}
