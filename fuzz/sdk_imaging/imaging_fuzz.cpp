// libFuzzer target: image conversions of random formats, dimensions,
// capacities and pixels. A broken rule aborts, so the fuzzer keeps the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "imaging_fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!qmx::fuzz::RunImagingInput(data, size)) std::abort();
  return 0;
}
