// libFuzzer target: the reply rules of trueline's identity query. A broken
// rule aborts, so the fuzzer keeps the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "identity_fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!trueline::fuzz::RunIdentityInput(data, size)) std::abort();
  return 0;
}
