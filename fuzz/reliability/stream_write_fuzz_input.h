// One fuzz input for the simulated imager's reading of a configuration stream
// as qmxWriteConfigStream sends it: printable text of up to 16384 bytes in one
// menu frame. Shared by the fuzz target and the test that replays its seeds
// and findings.
//
// Input: byte 0 picks the engine; the rest, each byte mapped into the
// printable range the SDK lets through, is the text. The frame goes to the
// line in pieces whose sizes the text suggests. Afterwards the imager must
// still answer the probe and a query, and report a stream that, filtered as
// qmxReadConfigStream filters it, it takes back whole: whatever the text set,
// a saved configuration restores.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "config/reply_walk.h"
#include "imager_sim/model.h"

namespace imgsim::fuzz {

inline bool Exchange(Model& model, const std::string& frame, Clock::time_point now, std::vector<Emission>& out) {
  std::vector<ReceivedFrame> frames;
  out.clear();
  model.receive(reinterpret_cast<const uint8_t*>(frame.data()), frame.size(), now, frames, out);
  return true;
}

inline bool RunStreamWriteInput(const uint8_t* data, size_t size) {
  static const std::vector<Model> engines = [] {
    std::vector<Model> v;
    for (const auto& name : profileNames())
      if (name != "bootcode") v.emplace_back(SettingsTable::builtin(), Profile{name});
    return v;
  }();
  if (size == 0) return true;
  Model model = engines[data[0] % engines.size()];
  std::string text;
  for (size_t i = 1; i < size && text.size() < 16384; ++i) text += char(0x20 + data[i] % 95);
  if (text.empty()) return true;
  // The component's frame: the body, and '.' unless it ends in a terminator.
  std::string frame = std::string(1, kSyn) + "M" + kCr + text;
  if (text.back() != '.' && text.back() != '!') frame += '.';

  Clock::time_point now{};
  std::vector<ReceivedFrame> frames;
  std::vector<Emission> out;
  size_t pos = 0;
  while (pos < frame.size()) {
    const size_t piece = std::min<size_t>(1 + static_cast<unsigned char>(frame[pos]) * 7u, frame.size() - pos);
    model.receive(reinterpret_cast<const uint8_t*>(frame.data() + pos), piece, now, frames, out);
    pos += piece;
  }
  now += std::chrono::hours(1);
  model.tick(now, out);

  // The line rate may have been changed by the text: the host follows it, as
  // the SDK does after a line-settings write.
  const std::string probe = std::string(1, kSyn) + "C" + kCr;
  Exchange(model, probe, now, out);
  if (out.size() != 1 || out[0].kind != Emission::Kind::Probe || out[0].bytes.size() != 4) return false;
  Exchange(model, std::string(1, kSyn) + "M" + kCr + "TRGSTO?.", now, out);
  if (out.size() != 1 || out[0].kind != Emission::Kind::Reply) return false;
  // The stream the imager reports now, written back, is taken whole.
  Exchange(model, std::string(1, kSyn) + "M" + kCr + "$.", now, out);
  if (out.size() != 1 || out[0].kind != Emission::Kind::Reply || out[0].bytes.empty() || out[0].bytes.back() != '.')
    return false;
  std::string raw = out[0].bytes;
  raw.pop_back();
  std::string stream(raw.size() + 1, '\0');
  stream.resize(qmx::FilterStream(raw.data(), raw.size(), stream.data(), stream.size()));
  if (stream.empty()) return true;
  Exchange(model, std::string(1, kSyn) + "M" + kCr + stream + ".", now, out);
  if (out.size() != 1 || out[0].kind != Emission::Kind::Reply) return false;
  const std::string& r = out[0].bytes;
  for (char c : r)
    if (c == 0x15 || c == 0x05) return false;  // a NAK or ENQ: its own stream refused
  return true;
}

}  // namespace imgsim::fuzz
