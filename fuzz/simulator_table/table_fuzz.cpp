// libFuzzer target: a settings table as imager-sim --table reads it. What the
// parser accepts must be a sound table, and a device built on it must keep its
// replies to the host's buffer; what it refuses must name the line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "table_fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!imgsim::fuzz::RunTableInput(data, size)) std::abort();
  return 0;
}
