// `trueline page`: makes the alignment page on the command line with the same
// composer calls, offsets and status texts as the dialog's "Create Alignment Page".
#pragma once
#include <optional>
#include <ostream>
#include <string>

#include "core/identity_query.h"

namespace trueline {

inline constexpr int kExitUsage = 1;
inline constexpr int kExitCreateFailure = 3;
inline constexpr int kExitSaveFailure = 4;

struct PageCommandOptions {
  std::string product;  // "RV10" or "RV50"
  std::string paper;    // "letter" or "a4"
  std::string out;      // the BMP file to write
  std::string pdf;      // the PDF file to write (for printing at actual size); out, pdf or both
  std::string port;     // read the data from this port ("COMn" or a device path), or:
  std::optional<std::string> deviceSerial;
  std::optional<std::string> engineSerial;
  std::string aimer;  // "X,Y"
};

// Exit codes: 0 saved, 1 usage, 2 port failure (or an imager that did not
// answer), 3 create failure, 4 save failure. Status texts go to out, a
// failure's to err with the system's text for its code.
int RunPageCommand(const PageCommandOptions& options, std::ostream& out, std::ostream& err,
                   const SleepFn& sleep = {});

}  // namespace trueline
