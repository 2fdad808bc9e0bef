// libFuzzer target: a configuration stream's text, as qmxWriteConfigStream
// sends it, read by the simulated imager.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "stream_write_fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!imgsim::fuzz::RunStreamWriteInput(data, size)) std::abort();
  return 0;
}
