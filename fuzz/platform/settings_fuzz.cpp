// libFuzzer target: the settings file as the store reads it, what it makes of
// the values and the port list, and the text it would write back.
#include <cstddef>
#include <cstdint>

#include "settings_fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  plat::fuzz::RunSettingsInput(data, size);
  return 0;
}
