// One fuzz input fed to the configuration readers: as a reply (to the tag
// parser and to the item readers of the configuration functions), as a
// sequence block and as engine information. Shared by the fuzz target and the
// regression test that replays its findings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "config/config_model.h"
#include "config/reply_parser.h"
#include "config/reply_walk.h"

namespace qmx::fuzz {

inline void RunConfigInput(const uint8_t* data, size_t size) {
  ResetConfigStateForTest();
  const char* text = reinterpret_cast<const char*>(data);
  ParseReply(text, size);

  const std::string terminated(text, size);
  SequenceConfig_t sequence{};
  ParseSequenceBlock(terminated.c_str(), &sequence);

  ParseEngineInfo(text, size);
  LogEngineInfo();

  // The item readers stay within the reply and their outputs.
  StatusOf(text, size, "232BAD");
  char value[64];
  SequenceValue(text, size, value, sizeof value);
  for (size_t room : {size_t{1}, size_t{16}, size + 1}) {
    std::string out(room, '\0');
    if (FilterStream(text, size, out.data(), room) >= room) std::abort();
  }
  const char* stems[] = {"AZT", nullptr, "CBR", "C11", "128", "RSE"};
  int32_t lowest[6], highest[6];
  for (int i = 0; i < 6; ++i) lowest[i] = highest[i] = -1;
  WalkRanges(text, size, stems, 6, lowest, highest);
  if (lowest[1] != -1 || highest[1] != -1) std::abort();  // no stem, no value
}

}  // namespace qmx::fuzz
