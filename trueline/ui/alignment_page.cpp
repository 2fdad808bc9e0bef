// Making the alignment page: form, offsets, texts and status.
#include "ui/alignment_page.h"

#include <array>
#include <cerrno>
#include <cstdio>

#include "core/code_page.h"
#include "ui/page_pdf_file.h"
#include "platform/error_codes.h"

namespace trueline {

namespace {
// The aimer centre is measured on the imager; the forms' cross-hair origin sits
// this far from it (the A4 form's composer applies its own offset while converting).
constexpr int kOffsetX = 51;
constexpr int kOffsetYRV10 = 51;
constexpr int kOffsetYRV50 = 15;
}  // namespace

std::string FormatStatus(const char* format, long code) {
  std::array<char, 64> text{};
  std::snprintf(text.data(), text.size(), format, static_cast<int>(code));
  return text.data();
}

void SelectBaseForm(IBitmapComposer& composer, int productType, int paperSize) {
  // The result is not used: an unknown pair leaves no form loaded, and LoadBaseForm reports that.
  if (productType == kProductRV10) {
    composer.SetBaseFormID(kProductRV10, kPaperLetter);
  } else if (paperSize == kPaperA4) {
    composer.SetBaseFormID(kProductRV50, kPaperA4);
  } else {
    composer.SetBaseFormID(kProductRV50, kPaperLetter);
  }
}

AlignmentPoint ComposerAimerPoint(int productType, int paperSize, int aimerX, int aimerY) {
  if (productType == kProductRV10) return {aimerX - kOffsetX, aimerY - kOffsetYRV10};
  if (paperSize == kPaperA4) return {aimerX, aimerY};
  return {aimerX - kOffsetX, aimerY - kOffsetYRV50};
}

std::string SymbolText(const std::string& deviceSerial, const std::string& engineSerial) {
  return deviceSerial + " " + engineSerial;
}

std::string CaptionText(const std::string& deviceSerial, const std::string& engineSerial) {
  return deviceSerial + "\n" + engineSerial;
}

bool ComposeAlignmentPage(IBitmapComposer& composer, const PageInput& input, std::string& status,
                          AlignmentPoint* crossHairs) {
  // Longer texts would not fit the 128-byte buffers the page was designed with;
  // refuse them rather than cutting a serial number short on the printed page.
  if (input.deviceSerial.size() + input.engineSerial.size() > kMaxSerialChars) {
    status = FormatStatus(kStatusCreateFailed, plat::kErrInvalid);
    return false;
  }
  SelectBaseForm(composer, input.productType, input.paperSize);
  if (composer.LoadBaseForm()) {
    AlignmentPoint point = ComposerAimerPoint(input.productType, input.paperSize, input.aimerX, input.aimerY);
    const std::string symbol = SymbolText(input.deviceSerial, input.engineSerial);
    const std::string caption = CaptionText(input.deviceSerial, input.engineSerial);
    if (composer.AddBarcodeAndCrossHairsToBitmap(symbol.c_str(), caption.c_str(), &point)) {
      status = kStatusReady;
      if (crossHairs != nullptr) *crossHairs = point;
      return true;
    }
  }
  status = FormatStatus(kStatusCreateFailed, composer.LastError());
  return false;
}

bool SaveAlignmentPage(IBitmapComposer& composer, const std::string& path, std::string& status) {
  if (composer.SaveBitmap(path.c_str())) {
    status = kStatusSaved;
    return true;
  }
  status = FormatStatus(kStatusSaveFailed, composer.LastError());
  return false;
}

bool SavePagePdf(IBitmapComposer& composer, const std::string& path, std::string& status, long* code,
                 std::string* detail) {
  TruelineSheet sheet{};
  long err = 0;
  if (!composer.GetSheet(&sheet)) {
    err = composer.LastError() != 0 ? composer.LastError() : plat::kErrBadHandle;
  } else {
    err = WritePagePdf(path, sheet, detail);
  }
  if (code != nullptr) *code = err;
  if (err == 0) {
    status = kStatusSaved;
    return true;
  }
  status = FormatStatus(kStatusSaveFailed, err);
  return false;
}

bool ConvertSerialsToPageCodePage(PageInput& input, std::string& message) {
  CodePageRefusal why;
  const std::optional<std::string> device = ToPageCodePage(input.deviceSerial, &why);
  if (!device) {
    message = "The device serial number: " + why.Message() + ".";
    return false;
  }
  const std::optional<std::string> engine = ToPageCodePage(input.engineSerial, &why);
  if (!engine) {
    message = "The engine serial number: " + why.Message() + ".";
    return false;
  }
  input.deviceSerial = *device;
  input.engineSerial = *engine;
  return true;
}

}  // namespace trueline
