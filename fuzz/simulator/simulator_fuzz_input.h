// One fuzz input fed to the simulated imager's receive path. Shared by the
// fuzz target and the regression test that replays its findings.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "imager_sim/model.h"

namespace imgsim::fuzz {

// An image goes out after its ship header (SYN 0xFE) and is read by the host's
// image path, not into the reply buffer: the reply bound is not its.
inline bool IsImageShipment(const std::string& bytes) {
  return bytes.size() >= 2 && bytes[0] == kSyn && static_cast<unsigned char>(bytes[1]) == 0xFE;
}

// Returns whether every reply kept to the host's reply buffer, and the probe and
// a query that follow the input are answered as they must be, whatever came before. The first byte also picks the engine;
// all bytes go to the line, in pieces whose sizes the bytes themselves
// suggest, with the timers run in between.
inline bool RunLineInput(const uint8_t* data, size_t size) {
  // One engine of each profile, built once and copied for every input.
  static const std::vector<Model> engines = [] {
    std::vector<Model> v;
    for (const auto& name : profileNames()) v.emplace_back(SettingsTable::builtin(), Profile{name});
    return v;
  }();
  Model model = engines[size > 0 ? data[0] % engines.size() : 0];
  std::vector<ReceivedFrame> frames;
  std::vector<Emission> out;
  Clock::time_point now{};
  model.queueBarcode({"FUZZ", "j]C"}, now, out);

  size_t pos = 0;
  while (pos < size) {
    const size_t piece = 1 + data[pos] % 64;
    const size_t n = piece < size - pos ? piece : size - pos;
    model.receive(data + pos, n, now, frames, out);
    now += std::chrono::milliseconds(data[pos]);
    model.tick(now, out);
    pos += n;
    for (const Emission& e : out)
      if (e.kind == Emission::Kind::Reply && e.bytes.size() > Model::kMaxReply && !IsImageShipment(e.bytes))
        return false;
    out.clear();
    frames.clear();
  }
  now += std::chrono::hours(1);
  model.tick(now, out);
  frames.clear();
  out.clear();

  // The probe, then a query: each answered once and in its own form.
  const std::string probe = std::string(1, kSyn) + "C" + kCr;
  model.receive(reinterpret_cast<const uint8_t*>(probe.data()), probe.size(), now, frames, out);
  if (out.size() != 1 || out[0].kind != Emission::Kind::Probe || out[0].bytes.size() != 4 ||
      out[0].bytes[0] != kAck || out[0].bytes[1] != kNak)
    return false;
  out.clear();
  const std::string query = std::string(1, kSyn) + "M" + kCr + "TRGSTO?.";
  model.receive(reinterpret_cast<const uint8_t*>(query.data()), query.size(), now, frames, out);
  if (model.bootCode()) return out.empty();  // boot code serves no menu commands
  if (out.size() != 1 || out[0].kind != Emission::Kind::Reply) return false;
  const std::string& r = out[0].bytes;
  return r.size() >= 9 && r.compare(0, 6, "TRGSTO") == 0 && r[r.size() - 2] == kAck && r.back() == '.';
}

}  // namespace imgsim::fuzz
