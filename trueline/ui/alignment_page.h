// Making the alignment page from the operator's data: the form by product type
// and paper size, the aimer point offsets, the symbol and caption texts, and the
// status texts. Shared by the dialog's "Create Alignment Page" and `trueline page`.
#pragma once
#include <string>

#include "ui/bitmap_composer.h"

namespace trueline {

inline constexpr int kProductRV10 = 0;
inline constexpr int kProductRV50 = 1;
inline constexpr int kPaperLetter = 0;
inline constexpr int kPaperA4 = 1;

// Both serial numbers together, so that "%s %s" and "%s\n%s" fit a 128-byte buffer.
inline constexpr size_t kMaxSerialChars = 126;

inline constexpr const char* kStatusCreating = "Creating Aligment Form...";
inline constexpr const char* kStatusReady = "Aligment Form Ready...";
inline constexpr const char* kStatusCreateFailed = "Create Form Failed: %d";
inline constexpr const char* kStatusWriting = "Writing Aligment Form...";
inline constexpr const char* kStatusSaved = "Aligment Form Saved Successfully";
inline constexpr const char* kStatusSaveFailed = "Save Form Failed: %d";
inline constexpr const char* kStatusSaveCanceled = "Save Form Canceled";

struct PageInput {
  int productType = kProductRV10;
  int paperSize = kPaperLetter;
  int aimerX = 0;
  int aimerY = 0;
  std::string deviceSerial;
  std::string engineSerial;
};

// The form's product and paper pair as handed to SetBaseFormID.
void SelectBaseForm(IBitmapComposer& composer, int productType, int paperSize);
// The aimer point handed to the composer for the product and paper.
AlignmentPoint ComposerAimerPoint(int productType, int paperSize, int aimerX, int aimerY);
std::string SymbolText(const std::string& deviceSerial, const std::string& engineSerial);
std::string CaptionText(const std::string& deviceSerial, const std::string& engineSerial);

// Selects and loads the form and composes the page. True with kStatusReady;
// false with the create-failure status carrying the composer's error code (or
// EINVAL when the serial numbers are longer than kMaxSerialChars together).
// crossHairs, when given, receives the point the cross-hairs were drawn at.
bool ComposeAlignmentPage(IBitmapComposer& composer, const PageInput& input, std::string& status,
                          AlignmentPoint* crossHairs = nullptr);

// Saves the composed page: kStatusSaved, or the save-failure status with the code.
bool SaveAlignmentPage(IBitmapComposer& composer, const std::string& path, std::string& status);

// Saves the composed page as the PDF for printing at actual size, with the
// same status texts; *code receives the failure code, *detail the loader's
// message when the PDF library cannot be loaded.
bool SavePagePdf(IBitmapComposer& composer, const std::string& path, std::string& status, long* code = nullptr,
                 std::string* detail = nullptr);

// Converts the two serial numbers (UTF-8, as typed or given) to the page's
// 8-bit code page, for the caption and the symbol alike. False, with input
// unchanged and a message naming the number and the character, when one holds
// a character the page cannot print.
bool ConvertSerialsToPageCodePage(PageInput& input, std::string& message);

// The status text with the code in place of %d.
std::string FormatStatus(const char* format, long code);

}  // namespace trueline
