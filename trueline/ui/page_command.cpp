// The page subcommand.
#include "ui/page_command.h"

#include <cerrno>

#include "core/cli_commands.h"
#include "core/exception.h"
#include "core/serial_port.h"
#include "platform/file.h"
#include "ui/TruelineDlg.h"
#include "ui/alignment_page.h"
#include "platform/error_codes.h"
#include "ui/page_reach.h"

namespace trueline {

namespace {

// Splits at the first comma, so in "1,2,3" the second part is "2,3". x and y are written only once
// both parts have parsed; on failure they keep their values.
bool ParseAimer(const std::string& text, int& x, int& y) {
  const size_t comma = text.find(',');
  if (comma == std::string::npos) return false;
  const std::optional<int> px = ParseDialogInt(text.substr(0, comma));
  const std::optional<int> py = ParseDialogInt(text.substr(comma + 1));
  if (!px || !py) return false;
  x = *px;
  y = *py;
  return true;
}

// The dialog enables "Create Alignment Page" only under these conditions.
bool CanCreate(const PageInput& in) {
  // An empty engine serial rules out RV10 alone. The manual branch tests the same conditions one
  // by one, so that each message can name its option.
  return in.aimerX > 0 && in.aimerY > 0 && (in.productType != kProductRV10 || !in.engineSerial.empty());
}

// A save refused because a link on the way belongs to another user says which.
void ExplainRefusedLink(const std::string& path, long code, std::ostream& err) {
  // Adds a line only when the save failed with the access error and a foreign link is found on the
  // path; otherwise the status already printed stands alone.
  std::string link, owner;
  if (code == plat::kErrAccess && plat::foreignLinkOn(path, &link, &owner))
    err << "trueline page: " << link << " is a link of another user (" << owner
        << "), which is not followed; nothing was written\n";
}

}  // namespace

// Options are checked before a port is read or a page composed, so a usage error leaves nothing
// behind. The BMP is saved before the PDF and the first failure returns: a failed BMP means no PDF
// is tried, while a failed PDF leaves the BMP in place.
int RunPageCommand(const PageCommandOptions& o, std::ostream& out, std::ostream& err, const SleepFn& sleep) {
  PageInput input;
  if (o.product == "RV10") {
    input.productType = kProductRV10;
  } else if (o.product == "RV50") {
    input.productType = kProductRV50;
  } else {
    err << "trueline page: --product must be RV10 or RV50\n";
    return kExitUsage;
  }
  if (o.paper == "letter") {
    input.paperSize = kPaperLetter;
  } else if (o.paper == "a4") {
    input.paperSize = kPaperA4;
  } else {
    err << "trueline page: --paper must be letter or a4\n";
    return kExitUsage;
  }
  if (o.out.empty() && o.pdf.empty()) {
    err << "trueline page: --out FILE (the BMP) or --pdf FILE is required\n";
    return kExitUsage;
  }
  // A serial option counts once it is given, even as an empty string, because it is optional; an
  // empty aimer is the same as none.
  const bool manual = o.deviceSerial || o.engineSerial || !o.aimer.empty();
  // True when both sources are given or neither is. With a port and an aimer both sides are false,
  // with nothing at all both are true, and either case is refused.
  if (o.port.empty() == !manual) {
    err << "trueline page: give either --port, or --device-serial, --engine-serial and --aimer X,Y\n";
    return kExitUsage;
  }

  if (manual) {
    if (o.aimer.empty()) {
      err << "trueline page: --aimer X,Y is missing (the aimer centre)\n";
      return kExitUsage;
    }
    if (!ParseAimer(o.aimer, input.aimerX, input.aimerY)) {
      err << "trueline page: --aimer takes two integers, X,Y\n";
      return kExitUsage;
    }
    // A serial left out becomes empty text, which RV50 accepts; for RV10 an empty engine serial is
    // refused further down.
    input.deviceSerial = o.deviceSerial.value_or("");
    input.engineSerial = o.engineSerial.value_or("");
    std::string refused;
    // Must come before the length check: the limit counts bytes of the page's 8-bit code page, and
    // a letter such as é takes two bytes in UTF-8.
    if (!ConvertSerialsToPageCodePage(input, refused)) {
      err << "trueline page: " << refused << '\n';
      return kExitUsage;
    }
    if (input.deviceSerial.size() + input.engineSerial.size() > kMaxSerialChars) {
      err << "trueline page: the two serial numbers may hold " << kMaxSerialChars << " characters together\n";
      return kExitUsage;
    }
    if (input.productType == kProductRV10 && input.engineSerial.empty()) {
      err << "trueline page: --engine-serial is missing: RV10 pages need the engine serial number\n";
      return kExitUsage;
    }
    if (input.aimerX <= 0 || input.aimerY <= 0) {
      err << "trueline page: the aimer point must be above 0 in both coordinates (--aimer X,Y)\n";
      return kExitUsage;
    }
  } else {
    ImagerIdentity id;
    if (!ReadIdentityForCommand(o.port, id, err, sleep)) return kExitPortFailure;
    input.aimerX = id.nAimerX;
    input.aimerY = id.nAimerY;
    input.deviceSerial = id.szDeviceSerial;
    input.engineSerial = id.szEngineSerial;
    // Printed before the checks below, so the operator sees what the imager reported even when no
    // page can be made from it.
    PrintIdentity(id, out);
    if (!CanCreate(input)) {
      err << "trueline page: the imager reported no usable aimer point"
          << (input.productType == kProductRV10 ? " or no engine serial number" : "") << '\n';
      return kExitCreateFailure;
    }
    // ComposeAlignmentPage would refuse this length too, but without calling the composer, whose
    // LastError would then not explain it. Checking here gives the right code and the actual
    // total.
    const size_t total = input.deviceSerial.size() + input.engineSerial.size();
    if (total > kMaxSerialChars) {
      err << "Create Form Failed: " << plat::kErrInvalid << CodeExplanation(plat::kErrInvalid) << '\n'
          << "trueline page: the imager's serial numbers have " << total << " characters together; the page holds at most "
          << kMaxSerialChars << '\n';
      return kExitCreateFailure;
    }
  }

  auto composer = MakeBitmapComposer();
  std::string status = kStatusCreating;
  out << status << '\n';
  AlignmentPoint crossHairs{};
  if (!ComposeAlignmentPage(*composer, input, status, &crossHairs)) {
    err << status << CodeExplanation(composer->LastError()) << '\n';
    return kExitCreateFailure;
  }
  out << status << '\n';
  // A page cut at its edge is still made (the operator may want it), with a warning.
  if (TruelineSheet sheet{}; composer->GetSheet(&sheet)) {
    // crossHairs is the point as the composer left it, converted for the A4 form, so the reach is
    // judged where the cross-hairs were really drawn.
    const PageReach reach = CheckPageReach(input, crossHairs, sheet.width, sheet.height);
    for (const std::string& line : PageReachWarnings(input, reach, sheet.width, sheet.height))
      err << "trueline page: warning: " << line << '\n';
  }
  if (!o.out.empty()) {
    out << kStatusWriting << '\n';
    if (!SaveAlignmentPage(*composer, o.out, status)) {
      err << status << CodeExplanation(composer->LastError()) << '\n';
      ExplainRefusedLink(o.out, composer->LastError(), err);
      return kExitSaveFailure;
    }
    out << status << '\n';
  }
  if (!o.pdf.empty()) {
    out << kStatusWriting << '\n';
    // The PDF writer's code comes back through this variable, since a failure there does not pass
    // through the composer's LastError. detail is filled only when the PDF library or its entry
    // point cannot be loaded.
    long code = 0;
    std::string detail;
    if (!SavePagePdf(*composer, o.pdf, status, &code, &detail)) {
      err << status << CodeExplanation(code) << '\n';
      ExplainRefusedLink(o.pdf, code, err);
      if (!detail.empty()) err << "trueline page: the PDF writer cannot be loaded: " << detail << '\n';
      return kExitSaveFailure;
    }
    out << status << '\n';
  }
  return kExitOk;
}

}  // namespace trueline
