// `trueline verify`: the imager looks at its own alignment page on the tray
// and says how far the tray is off.
#pragma once
#include <ostream>
#include <string>

namespace trueline {

inline constexpr int kVerifyAligned = 0;
inline constexpr int kVerifyNotAligned = 1;
inline constexpr int kVerifyPortFailure = 2;
inline constexpr int kVerifyUsage = 3;
inline constexpr int kVerifyNotMeasured = 4;
inline constexpr int kVerifyOtherImager = 5;

struct VerifyOptions {
  std::string port;
  std::string product = "RV50";  // RV10 or RV50
  std::string paper = "letter";  // letter or a4
  double toleranceMm = 0.5;
  bool json = false;
  std::string image;  // PNG of what the camera saw, with the findings drawn over it
  bool watch = false;
  unsigned baud = 115200;
};

int RunVerifyCommand(const VerifyOptions& options, std::ostream& out, std::ostream& err);

// The subcommand is a module of its own (libtrueline_verify.so, with ZXing,
// libpng and the SDK it loads), so that trueline starts without them.
inline constexpr const char* kVerifyModuleName = "trueline_verify";
inline constexpr const char* kVerifyEntryName = "TruelineVerifyMain";
using TruelineVerifyMainFn = int (*)(const VerifyOptions* options);

}  // namespace trueline

// Runs the subcommand on standard output and error.
extern "C" __attribute__((visibility("default"))) int TruelineVerifyMain(const trueline::VerifyOptions* options);
