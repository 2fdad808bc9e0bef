// Whether a composed page shows its cross-hairs and its symbol whole: an aimer
// point near or past an edge makes a page the tray cannot be aligned with,
// which `trueline page` reports as a warning.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "ui/alignment_page.h"

namespace trueline {

struct PageReach {
  bool crossHairsCut = false;  // a bar, centred on the point, does not fit on the page
  bool symbolCut = false;      // the symbol is not wholly on the page
};

// For the page composed from input: crossHairs is the point the cross-hairs
// were drawn at (converted on the A4 form), pageWidth and pageHeight the
// sheet's size in pixels. The symbol's size comes from encoding it again.
PageReach CheckPageReach(const PageInput& input, AlignmentPoint crossHairs, int64_t pageWidth, int64_t pageHeight);

// The warnings for a page, one line each, empty when it is whole.
std::vector<std::string> PageReachWarnings(const PageInput& input, const PageReach& reach, int64_t pageWidth,
                                           int64_t pageHeight);

}  // namespace trueline
