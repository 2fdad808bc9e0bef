// One fuzz input for the firmware file reader: the bytes of a whole file.
// Shared by the fuzz target and the test that replays its seeds and findings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <algorithm>

#include "firmware/firmware_file.h"

namespace fwfile::fuzz {

// True when the reader keeps its rules: a file is taken for at most one kind,
// the header check alone never refuses a file the whole check takes, and a
// file taken is exactly what building it from its own header and payload
// gives back.
inline bool RunInput(const uint8_t* data, size_t size) {
  int taken = 0;
  for (Kind kind : {Kind::Application, Kind::BootCode}) {
    Header h;
    std::string why;
    const Check whole = checkBytes(data, size, kind, &h, &why);
    const Check head = checkHeader(data, size, kind, nullptr, nullptr, size);
    if (whole == Check::Ok) {
      ++taken;
      if (head != Check::Ok || h.kind != kind || size != kHeaderSize + h.payloadLength) return false;
      if (!validFamily(h.family) || !validVersion(h.version)) return false;
      const auto again = build(kind, h.family, h.version, data + kHeaderSize, h.payloadLength);
      if (again.size() != size || !std::equal(again.begin(), again.end(), data)) return false;
    } else {
      if (why.empty()) return false;
      if (head == Check::Ok && whole != Check::Damaged) return false;
      if (whole == Check::Unreadable) return false;  // bytes in memory are always readable
    }
  }
  return taken <= 1;
}

}  // namespace fwfile::fuzz
