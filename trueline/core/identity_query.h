// The identity query: four menu-command queries that read the aimer centre,
// the device serial number and the engine serial number from the imager.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

class CSerialPort;

namespace trueline {

struct ImagerIdentity {
  int32_t nAimerX = 0;
  int32_t nAimerY = 0;
  std::string szDeviceSerial;
  std::string szEngineSerial;
  // Bytes received for the four queries together: 0 when the imager never
  // answered (a reply without its marker still counts as an answer).
  size_t nReplyBytes = 0;
};

// The message for an imager that answered none of the four queries.
std::string NoAnswerText(const std::string& portName);

// The status text after a run; "&&" shows as one ampersand in a label (see DisplayText).
inline constexpr const char* kIdentityReadStatus = "Serial Numbers && Aimer Point Read Successfully.";

// The text as a static control shows it: "&&" becomes "&", a lone '&' (a
// mnemonic marker) is dropped.
std::string DisplayText(std::string_view text);

// The frames sent, without any terminating zero.
inline constexpr std::string_view kQueryAimerY{"\x16Y\rIMGCTR?.", 11};
inline constexpr std::string_view kQueryAimerX{"\x16Y\rIMGCTX?.", 11};
inline constexpr std::string_view kQueryDeviceSerial{"\x16M\rUSBSRN?.", 11};
inline constexpr std::string_view kQueryRevision{"\x16M\rREVINF.", 10};
inline constexpr size_t kShortReplyBytes = 60;
inline constexpr size_t kRevisionReplyBytes = 500;
inline constexpr uint32_t kAimerQueryGapMs = 100;

using SleepFn = std::function<void(uint32_t ms)>;

// Runs the four queries: opens the port (closing an earlier run's), writes
// each frame and reads its reply, waits kAimerQueryGapMs after the first reply
// through sleep (the real sleep when empty), and closes the port after the
// fourth reply. Port failures leave as CSerialException*; the port then stays
// open until the next Open or Close. A reply without its marker gives 0 or "".
ImagerIdentity ReadImagerIdentity(CSerialPort& port, int nPort, const SleepFn& sleep = {});
ImagerIdentity ReadImagerIdentity(CSerialPort& port, const std::string& szPort, const SleepFn& sleep = {});

// The reply rules, each searching only the bytes of its reply.
// Digits right after the first "<a><b>"; 0 without marker or digits. Saturates at INT32_MAX.
int32_t ParseNumberAfter(std::string_view reply, char a, char b);
// The run of 0-9 and A-Z right after the first "RN".
std::string ParseDeviceSerial(std::string_view reply);
// The run of 0-9 and A-Z 55 characters after the first "Engine ", when a model
// name ("rv10" or "RV50") stands before it.
std::string ParseEngineSerial(std::string_view reply);

}  // namespace trueline
