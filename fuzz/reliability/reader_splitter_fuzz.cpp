// libFuzzer target: the reader thread's message splitter on what the line
// delivers, and messages built whole that must come out whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "splitter_fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!qmx::fuzz::RunSplitterInput(data, size)) std::abort();
  return 0;
}
