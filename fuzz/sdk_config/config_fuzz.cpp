// libFuzzer target: the configuration reply parser, the sequence block and
// the engine information. The SDK log sends every line to a sink that drops
// it, so that the formatting of each line runs too.
#include <cstddef>
#include <cstdint>

#include "config_fuzz_input.h"
#include "platform/system.h"
#include "support/debug_print.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  plat::setDebugSink([](const char*) {});
  qmx::SdkLog().DebugToScreen(1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qmx::fuzz::RunConfigInput(data, size);
  return 0;
}
