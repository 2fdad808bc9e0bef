// libFuzzer target: arbitrary bytes on the simulated imager's line, then a
// good query and the line probe, which must still be answered; no reply may be
// bigger than the host's reply buffer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "simulator_fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A good frame left unanswered, or an oversized reply, is a finding like a crash.
  if (!imgsim::fuzz::RunLineInput(data, size)) std::abort();
  return 0;
}
