// libFuzzer target: decode-page's reader of saved pages and its symbol
// search. A broken promise aborts, so the fuzzer keeps the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "decode_page_fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!trueline::fuzz::RunPageInput(data, size)) std::abort();
  return 0;
}
