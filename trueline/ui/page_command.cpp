// The page subcommand.
#include "ui/page_command.h"

#include "core/cli_commands.h"
#include "core/exception.h"
#include "core/serial_port.h"
#include "ui/TruelineDlg.h"
#include "ui/alignment_page.h"

namespace trueline {

namespace {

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
  return in.aimerX > 0 && in.aimerY > 0 && (in.productType != kProductRV10 || !in.engineSerial.empty());
}

}  // namespace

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
  if (o.out.empty()) {
    err << "trueline page: --out FILE is required\n";
    return kExitUsage;
  }
  const bool manual = o.deviceSerial || o.engineSerial || !o.aimer.empty();
  if (o.port.empty() == !manual) {
    err << "trueline page: give either --port, or --device-serial, --engine-serial and --aimer X,Y\n";
    return kExitUsage;
  }

  if (manual) {
    if (!ParseAimer(o.aimer, input.aimerX, input.aimerY)) {
      err << "trueline page: --aimer takes two integers, X,Y\n";
      return kExitUsage;
    }
    input.deviceSerial = o.deviceSerial.value_or("");
    input.engineSerial = o.engineSerial.value_or("");
    if (input.deviceSerial.size() + input.engineSerial.size() > kMaxSerialChars) {
      err << "trueline page: the two serial numbers may hold " << kMaxSerialChars << " characters together\n";
      return kExitUsage;
    }
    if (!CanCreate(input)) {
      err << "trueline page: the aimer point must be positive" << (input.productType == kProductRV10 ? ", and RV10 pages need the engine serial number" : "") << '\n';
      return kExitUsage;
    }
  } else {
    CSerialPort serial;
    ImagerIdentity id;
    const bool ok = RunGuarded([&] { id = ReadImagerIdentity(serial, o.port, sleep); },
                               [&](const std::string& text) { err << "trueline: " << o.port << ": " << text << '\n'; });
    if (!ok) return kExitPortFailure;
    input.aimerX = id.nAimerX;
    input.aimerY = id.nAimerY;
    input.deviceSerial = id.szDeviceSerial;
    input.engineSerial = id.szEngineSerial;
    out << "aimer_x=" << input.aimerX << '\n'
        << "aimer_y=" << input.aimerY << '\n'
        << "device_serial=" << input.deviceSerial << '\n'
        << "engine_serial=" << input.engineSerial << '\n'
        << DisplayText(kIdentityReadStatus) << '\n';
    if (!CanCreate(input)) {
      err << "trueline page: the imager reported no usable aimer point"
          << (input.productType == kProductRV10 ? " or no engine serial number" : "") << '\n';
      return kExitCreateFailure;
    }
  }

  auto composer = MakeBitmapComposer();
  std::string status = kStatusCreating;
  out << status << '\n';
  if (!ComposeAlignmentPage(*composer, input, status)) {
    err << status << '\n';
    return kExitCreateFailure;
  }
  out << status << '\n' << kStatusWriting << '\n';
  if (!SaveAlignmentPage(*composer, o.out, status)) {
    err << status << '\n';
    return kExitSaveFailure;
  }
  out << status << '\n';
  return kExitOk;
}

}  // namespace trueline
