// libFuzzer target: the ship header and the raw and block image transfers on
// arbitrary device bytes. A broken rule aborts, so the fuzzer keeps the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "image_transfer_fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!qmxfuzz::RunImageInput(data, size)) std::abort();
  return 0;
}
