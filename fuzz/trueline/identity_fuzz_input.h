// One fuzz input taken as the imager's four replies to the identity query and
// searched by the reply rules. Shared by the fuzz target and the regression
// test that replays its findings.
//
// Layout: three bytes give the lengths of the first three replies (each byte
// modulo 61: a read takes at most 60 bytes), the replies follow one after the
// other, and the rest is the revision report (at most 500 bytes). Input that
// ends early gives shorter replies.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/identity_query.h"

namespace trueline::fuzz {

struct IdentityReplies {
  std::string_view aimerY, aimerX, deviceSerial, revision;
};

inline IdentityReplies SplitReplies(const uint8_t* data, size_t size) {
  const std::string_view all(reinterpret_cast<const char*>(data), size);
  IdentityReplies r;
  if (size < 3) return r;
  size_t at = 3;
  std::string_view* shortOnes[3] = {&r.aimerY, &r.aimerX, &r.deviceSerial};
  for (int i = 0; i < 3; ++i) {
    const size_t n = data[i] % (kShortReplyBytes + 1);
    *shortOnes[i] = all.substr(at, n);
    at = std::min(size, at + n);
  }
  r.revision = all.substr(at, kRevisionReplyBytes);
  return r;
}

// A serial number as the rules take it: digits and capital letters only.
inline bool IsSerial(const std::string& s, size_t limit) {
  if (s.size() > limit) return false;
  for (const char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'))) return false;
  return true;
}

// Runs the rules on the replies; false when a result breaks what the rules promise.
inline bool RunIdentityInput(const uint8_t* data, size_t size) {
  const IdentityReplies r = SplitReplies(data, size);
  ImagerIdentity id;
  id.nAimerY = ParseNumberAfter(r.aimerY, 'T', 'R');
  id.nAimerX = ParseNumberAfter(r.aimerX, 'T', 'X');
  id.szDeviceSerial = ParseDeviceSerial(r.deviceSerial);
  id.szEngineSerial = ParseEngineSerial(r.revision);
  if (id.nAimerY < 0 || id.nAimerX < 0) return false;
  // Each value comes from its own reply and never from beyond it.
  if (!IsSerial(id.szDeviceSerial, r.deviceSerial.size()) || !IsSerial(id.szEngineSerial, r.revision.size()))
    return false;
  if (!id.szDeviceSerial.empty() && r.deviceSerial.find(id.szDeviceSerial) == std::string_view::npos) return false;
  if (!id.szEngineSerial.empty() && r.revision.find(id.szEngineSerial) == std::string_view::npos) return false;
  // The whole input as one reply of each kind, as a long reply would be read.
  const std::string_view all(reinterpret_cast<const char*>(data), size);
  if (ParseNumberAfter(all, 'T', 'R') < 0 || !IsSerial(ParseDeviceSerial(all), size) ||
      !IsSerial(ParseEngineSerial(all), size))
    return false;
  (void)DisplayText(all);
  return true;
}

}  // namespace trueline::fuzz
