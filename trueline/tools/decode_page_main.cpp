// decode-page: prints the text of the Aztec symbol on a saved alignment page.
#include <cstring>
#include <iostream>
#include <string>

#include "tools/page_decode.h"

// Turns one page file into one line of text: the arguments give the path, ReadPageBmp fills the
// pixels, and DecodePageSymbol searches them. Each step ends the program with exit code 1 and a
// message on standard error when it fails, so standard output carries nothing but the decoded text
// or the help.
int main(int argc, char** argv) {
  bool verbose = false;
  std::string path;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-v") == 0 || std::strcmp(argv[i], "--verbose") == 0) {
      verbose = true;
    } else if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
      std::cout << "Usage: decode-page [-v] PAGE.bmp\n"
                   "Prints the text of the Aztec symbol on an alignment page (a 1-bit BMP).\n"
                   "-v also prints the symbol's position on standard error. Exit code 1 when\n"
                   "the file cannot be read or holds no readable symbol.\n";
      return 0;
    } else {
      // Whatever is not a known option counts as the path, and the last one given wins.
      path = argv[i];
    }
  }
  if (path.empty()) {
    std::cerr << "Usage: decode-page [-v] PAGE.bmp\n";
    return 1;
  }
  trueline::PageImage page;
  std::string error;
  if (!trueline::ReadPageBmp(path, page, &error)) {
    std::cerr << "decode-page: " << path << ": " << error << '\n';
    return 1;
  }
  const auto symbol = trueline::DecodePageSymbol(page);
  if (!symbol) {
    std::cerr << "decode-page: " << path << ": no readable symbol\n";
    return 1;
  }
  // The position goes to standard error so that -v leaves piped output unchanged.
  if (verbose) {
    std::cerr << "symbol at x " << symbol->left << ".." << symbol->right << ", y " << symbol->top << ".."
              << symbol->bottom << " of " << page.width << " x " << page.height << '\n';
  }
  std::cout << symbol->text << '\n';
  return 0;
}
