// The fuzz harness of the image readers, shared by the libFuzzer target and
// the test that replays its seeds and findings: the ship header and both
// transfers (raw and blocks) over a link that plays the input back.
//
// Input: byte 0 picks the reader (0 header, 1 raw, 2 blocks), bytes 1-2 the
// buffer's capacity, bytes 3-4 a raw transfer's expected pixel bytes, byte 5
// the largest piece one read returns; the rest is what the device sends.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "image_transfer.h"
#include "imaging/ship_header.h"

namespace qmxfuzz {

class PlaybackLink final : public portcore::ImageLink {
 public:
  PlaybackLink(const uint8_t* p, size_t n, size_t piece) : p_(p), n_(n), piece_(piece ? piece : 1) {}
  long read(unsigned char* buf, size_t n, uint32_t) override {
    ++reads;
    const size_t k = std::min({n, n_ - at_, piece_});
    std::memcpy(buf, p_ + at_, k);
    at_ += k;
    return static_cast<long>(k);
  }
  bool write(const unsigned char* b, size_t n) override {
    answers.insert(answers.end(), b, b + n);
    return true;
  }
  bool lost() const override { return false; }
  size_t consumed() const { return at_; }
  size_t reads = 0;
  std::vector<unsigned char> answers;

 private:
  const uint8_t* p_;
  size_t n_;
  size_t at_ = 0;
  size_t piece_;
};

// False when a rule of the readers is broken.
inline bool RunImageInput(const uint8_t* data, size_t size) {
  if (size < 6) return true;
  const unsigned kind = data[0] % 3;
  const uint32_t capacity = uint32_t{data[1]} | uint32_t{data[2]} << 8;
  const uint32_t expected = uint32_t{data[3]} | uint32_t{data[4]} << 8;
  const size_t piece = data[5];
  const uint8_t* stream = data + 6;
  const size_t n = size - 6;
  if (kind == 0) {
    if (n < qmx::kShipHeaderLength) return true;
    qmx::ShipHeader h;
    if (!qmx::ParseShipHeader(stream, capacity, h)) return true;
    const uint32_t length = uint32_t{stream[2]} | uint32_t{stream[3]} << 8 | uint32_t{stream[4]} << 16 |
                            uint32_t{stream[5]} << 24;
    // A raw header never announces more pixels than the buffer holds, nor fewer than nothing.
    if (h.protocol == '2') return length >= 8 && h.pixelBytes == length - 8 && h.pixelBytes <= capacity;
    return h.protocol == '3' && h.pixelBytes == 0;
  }
  // The buffer with a guard behind it: nothing may be written past the capacity.
  constexpr size_t kGuard = 32;
  std::vector<unsigned char> buf(capacity + kGuard, 0xA5);
  PlaybackLink link(stream, n, piece);
  const portcore::TransferResult r = kind == 1 ? portcore::ReadRawImage(link, buf.data(), capacity, expected)
                                               : portcore::ReadBlockImage(link, buf.data(), capacity);
  for (size_t i = capacity; i < buf.size(); ++i)
    if (buf[i] != 0xA5) return false;
  if (r.bytes > capacity) return false;
  // Every read took something or ended a wait: the readers stop on a line that has gone quiet.
  if (link.reads > n + 64) return false;
  for (unsigned char a : link.answers)
    if (a != portcore::kAckByte && a != portcore::kNakByte && a != portcore::kCan) return false;
  if (r.status == portcore::TransferStatus::Ok) {
    if (r.bytes != portcore::ImageDataLength(r.descriptor)) return false;
    if (kind == 1) {
      // Raw: the descriptor, then exactly the expected pixels, as they came.
      if (r.bytes != expected || n < 8 + size_t{expected}) return false;
      if (std::memcmp(buf.data(), stream + 8, expected) != 0) return false;
    }
  }
  return true;
}

}  // namespace qmxfuzz
