// libFuzzer target: what the imager sends, as the reader thread splits it.
#include <cstddef>
#include <cstdint>

#include "reader_fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qmx::fuzz::RunReaderInput(data, size);
  return 0;
}
