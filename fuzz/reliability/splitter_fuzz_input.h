// One fuzz input for the reader thread's message splitter, as the reader uses
// it: a piece of what the line delivered, split in stream or single-reply
// mode, every message handed out, the tail kept for the next piece. Shared by
// the fuzz target and the test that replays its seeds and findings.
//
// Input: byte 0 picks the mode (bit 0) and whether the rest is raw line bytes
// (bit 1 clear) or a list of messages to build (bit 1 set). Raw bytes are cut
// into pieces at lengths the bytes suggest. A list is entries of one length
// byte, three identifier bytes and that many data bytes; the messages made of
// them, sent as one piece, must all come out whole and in order, none lost
// (at most 16 per piece: the rest is the tail, and split again from there).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "qmxImgrSdk.h"
#include "transport/message_splitter.h"

namespace qmx::fuzz {

// Hands out every message of the last split; false when a record breaks its
// bounds (length beyond what the splitter may give, no zero byte after it).
inline bool HandOut(MessageSplitter& s, std::vector<BarcodeData_t>* into) {
  BarcodeData_t r{};
  for (int i = 0; i < MessageSplitter::kMaxMessages + 1; ++i) {
    r.dwSize = sizeof r;
    if (!s.next(r)) return true;
    if (i == MessageSplitter::kMaxMessages) return false;  // more than it may take
    if (r.dwLength >= sizeof r.szData) return false;
    if (r.szData[r.dwLength] != '\0') return false;
    if (into) into->push_back(r);
  }
  return true;
}

inline bool RunSplitterInput(const uint8_t* data, size_t size) {
  static MessageSplitter s;  // kept between inputs, as the reader keeps its own
  if (size == 0) return true;
  s.setMode((data[0] & 1) ? MessageSplitter::Mode::SingleReply : MessageSplitter::Mode::Stream);
  const uint8_t* p = data + 1;
  const size_t n = size - 1;
  if ((data[0] & 2) == 0) {
    std::string carried;
    size_t pos = 0;
    while (pos < n) {
      const size_t piece = 1 + p[pos] * 40u;
      std::string window = carried + std::string(reinterpret_cast<const char*>(p + pos), std::min(piece, n - pos));
      pos += std::min(piece, n - pos);
      if (window.size() > MessageSplitter::kWorkSize) window.resize(MessageSplitter::kWorkSize);
      s.split(reinterpret_cast<const unsigned char*>(window.data()), static_cast<uint32_t>(window.size()));
      if (!s.found() && s.tailLength() != 0) return false;
      if (uint64_t(s.tailOffset()) + s.tailLength() > window.size()) return false;
      if (!HandOut(s, nullptr)) return false;
      carried = window.substr(s.tailOffset(), s.tailLength());
    }
    return true;
  }
  // Messages built from the list. Data that holds a message end itself, or
  // over 4094 bytes, is no message the imager sends whole: left out.
  const std::string end = std::string("MSGGET") + '\x06';
  std::vector<std::string> want, ids;
  std::string line;
  size_t pos = 0;
  while (pos + 4 <= n) {
    const size_t len = p[pos];
    const std::string id(reinterpret_cast<const char*>(p + pos + 1), 3);
    pos += 4;
    const std::string body(reinterpret_cast<const char*>(p + pos), std::min(len, n - pos));
    pos += body.size();
    char head[5];
    std::snprintf(head, sizeof head, "%04zu", body.size());
    const std::string message = head + id + body + end;
    // A message whose own bytes hold the end, or that would read as the no-read, is left out.
    if (message.find(end) != message.size() - end.size()) continue;
    if (body.size() == 4 && body == "NR\r\n") continue;
    if (line.size() + message.size() > MessageSplitter::kWorkSize) break;
    line += message;
    want.push_back(body);
    ids.push_back(id);
  }
  if (line.empty() || s.mode() != MessageSplitter::Mode::Stream) {
    if (!line.empty()) s.split(reinterpret_cast<const unsigned char*>(line.data()), uint32_t(line.size()));
    return line.empty() || HandOut(s, nullptr);
  }
  std::vector<BarcodeData_t> got;
  std::string window = line;
  while (!window.empty()) {
    s.split(reinterpret_cast<const unsigned char*>(window.data()), static_cast<uint32_t>(window.size()));
    if (!s.found()) return false;  // whole messages, so the end is found
    if (!HandOut(s, &got)) return false;
    window = window.substr(s.tailOffset(), s.tailLength());
  }
  if (got.size() != want.size()) return false;
  for (size_t i = 0; i < got.size(); ++i) {
    if (std::string(got[i].szData, got[i].dwLength) != want[i]) return false;
    const char id[3] = {char(got[i].chId0), char(got[i].chId1), char(got[i].chId2)};
    if (std::string(id, 3) != ids[i]) return false;
  }
  return true;
}

}  // namespace qmx::fuzz
