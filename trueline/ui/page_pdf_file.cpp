// The PDF library, loaded once and kept for the life of the process.
#include "ui/page_pdf_file.h"

#include "core/module_path.h"
#include "platform/system.h"

namespace trueline {

int WritePagePdf(const std::string& path, const TruelineSheet& sheet, std::string* loadError) {
  using WriteFn = int (*)(const char*, const TruelineSheet*);
  static plat::Library library;
  static WriteFn write = nullptr;
  if (write == nullptr) {
    // Found beside the program's other libraries.
    if (!library.isOpen() && !library.open(ModulePath(plat::platformLibraryName("trueline_pdf")))) {
      if (loadError != nullptr) *loadError = library.error();
      return kPdfLibraryMissing;
    }
    write = reinterpret_cast<WriteFn>(library.symbol("TruelineWritePagePdf"));
    if (write == nullptr) {
      if (loadError != nullptr) *loadError = "libtrueline_pdf.so has no TruelineWritePagePdf";
      return kPdfLibraryMissing;
    }
  }
  return write(path.c_str(), &sheet);
}

}  // namespace trueline
