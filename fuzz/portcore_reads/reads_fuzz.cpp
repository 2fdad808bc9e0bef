// libFuzzer target: PortCore's read buffering (what DataPending keeps back,
// the gap that ends a read) under the SDK's reply completion, on a scripted
// line. A broken rule aborts, so the fuzzer keeps the input.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "reads_fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string broken = portcore::fuzz::RunReadsInput(data, size);
  if (!broken.empty()) {
    std::fprintf(stderr, "broken rule: %s\n", broken.c_str());
    std::abort();
  }
  return 0;
}
