// One fuzz input fed to the configuration readers: as a reply, as a sequence
// block and as engine information. Shared by the fuzz target and the
// regression test that replays its findings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "config/config_model.h"
#include "config/reply_parser.h"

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
}

}  // namespace qmx::fuzz
