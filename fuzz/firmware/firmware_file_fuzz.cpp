// libFuzzer target: the firmware file reader on arbitrary bytes. A broken rule
// aborts, so the fuzzer keeps the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "firmware_file_fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!fwfile::fuzz::RunInput(data, size)) std::abort();
  return 0;
}
