// libFuzzer target: a stream of imager bytes taken apart the way DataPending
// hands it on. A broken rule aborts, so the fuzzer keeps the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "portcore_fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!portcore::fuzz::RunPendingInput(data, size)) std::abort();
  return 0;
}
