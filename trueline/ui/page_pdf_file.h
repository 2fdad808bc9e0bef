// Writing the page PDF through libtrueline_pdf.so, which is loaded on first
// use: a BMP page never loads the PDF library and its dependencies.
#pragma once
#include <cerrno>
#include <string>

#include "TruelineBitmapDll.h"
#include "platform/error_codes.h"

namespace trueline {

// The code when the PDF library cannot be loaded ("Can not access a needed shared library").
inline constexpr int kPdfLibraryMissing = plat::kErrLibrary;

// Writes the sheet to path as the page PDF: 0, the writer's error code, or
// kPdfLibraryMissing with the loader's message in *loadError.
int WritePagePdf(const std::string& path, const TruelineSheet& sheet, std::string* loadError = nullptr);

}  // namespace trueline
