// The 8-bit BMP writer: 54-byte headers, a 256-entry grey palette, the rows
// at offset 1080, bottom row first, each padded to a multiple of 4 bytes.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "imaging/formats/image_formats.h"
#include "imaging/formats/le_bytes.h"

namespace qmx::imaging {

namespace {

constexpr uint32_t kPaletteOffset = 54;

// The rows move in one pass, pairs from the outside in: the bottom file row
// takes the top image row and the other way round, each at its padded place
// 1080 + row x stride. A high file row lands above every image row still
// needed, so it is written straight away (its own image row saved first in
// the row area). A low file row lands over the start of the image rows
// after it; those bytes are saved in a small ring first (the lead: 1080 bytes
// plus the rows' padding so far) and read from there when their row's turn
// comes. Every image byte is read once and written once.
class RowMover {
 public:
  RowMover(unsigned char* buffer, size_t width, size_t height, size_t stride, unsigned char* row,
           unsigned char* ring, size_t ringBytes)
      : buf_(buffer), w_(width), h_(height), s_(stride), row_(row), ring_(ring), cap_(ringBytes) {}

  // Bytes of the ring that the moves need at most.
  static size_t RingBytes(size_t height, size_t width, size_t stride) {
    return kBmpDataOffset + (height / 2 + 1) * (stride - width) + 1;
  }

  void Run() {
    for (size_t i = 0, j = h_ - 1; i < j; ++i, --j) {
      Read(j * w_, row_);
      Read(i * w_, buf_ + Final(j));
      Pad(j);
      // What the low row is about to cover of the rows still to move.
      Save(std::min(Final(i) + s_, j * w_), (i + 1) * w_);
      std::memcpy(buf_ + Final(i), row_, w_);
      Pad(i);
    }
    if (h_ % 2 == 1) {
      const size_t m = h_ / 2;
      Read(m * w_, row_);
      std::memcpy(buf_ + Final(m), row_, w_);
      Pad(m);
    }
  }

 private:
  size_t Final(size_t r) const { return kBmpDataOffset + r * s_; }
  void Pad(size_t r) { std::memset(buf_ + Final(r) + w_, 0, s_ - w_); }

  // One image row starting at offset from into out: its bytes below
  // saved_ come from the ring, the rest from the buffer.
  void Read(size_t from, unsigned char* out) const {
    const size_t inRing = from < saved_ ? std::min(w_, saved_ - from) : 0;
    RingOut(from, inRing, out);
    std::memcpy(out + inRing, buf_ + from + inRing, w_ - inRing);
  }

  // Saves the image bytes below end that are not yet saved and still needed
  // (from keep on).
  void Save(size_t end, size_t keep) {
    for (size_t at = std::max(saved_, keep); at < end;) {
      const size_t slot = at % cap_, n = std::min(end - at, cap_ - slot);
      std::memcpy(ring_ + slot, buf_ + at, n);
      at += n;
    }
    saved_ = std::max(saved_, end);
  }

  void RingOut(size_t from, size_t n, unsigned char* out) const {
    for (size_t done = 0; done < n;) {
      const size_t slot = (from + done) % cap_, k = std::min(n - done, cap_ - slot);
      std::memcpy(out + done, ring_ + slot, k);
      done += k;
    }
  }

  unsigned char* buf_;
  size_t w_, h_, s_;
  unsigned char* row_;
  unsigned char* ring_;
  size_t cap_;
  size_t saved_ = 0;  // image bytes below this offset are in the ring (those still needed)
};

}  // namespace

uint64_t Bmp8BitLength(uint32_t width, uint32_t height) {
  if (width == 0 || height == 0) return 0;
  return kBmpDataOffset + RoundUp4(width) * height;
}

bool WriteBmp8Bit(unsigned char* buffer, uint32_t capacity, uint32_t width, uint32_t height, uint32_t* length) {
  if (buffer == nullptr || width == 0 || height == 0) return false;
  // The header holds both dimensions as signed numbers: larger ones would
  // read as negative.
  if (width > INT32_MAX || height > INT32_MAX) return false;
  if (uint64_t(width) * height > capacity || Bmp8BitLength(width, height) > capacity) return false;
  const size_t w = width, h = height;
  const size_t stride = static_cast<size_t>(RoundUp4(width));
  const uint32_t dataBytes = static_cast<uint32_t>(stride * h);

  // The work areas are had before anything moves, so a failure leaves the
  // image as it was.
  const size_t ringBytes = RowMover::RingBytes(h, w, stride);
  std::unique_ptr<unsigned char[]> work(new (std::nothrow) unsigned char[w + ringBytes]);
  if (!work) return false;
  RowMover(buffer, w, h, stride, work.get(), work.get() + w, ringBytes).Run();

  unsigned char* p = buffer;
  std::memset(p, 0, kBmpDataOffset);
  p[0] = 'B';
  p[1] = 'M';
  Put32(p + 2, kBmpDataOffset + dataBytes);
  Put32(p + 10, kBmpDataOffset);
  Put32(p + 14, 40);
  Put32(p + 18, width);
  Put32(p + 22, height);
  Put16(p + 26, 1);
  Put16(p + 28, 8);
  Put32(p + 34, dataBytes);
  Put32(p + 38, kBmpResolution);
  Put32(p + 42, kBmpResolution);
  Put32(p + 46, 256);
  Put32(p + 50, 256);
  for (uint32_t i = 0; i < 256; ++i) {
    unsigned char* e = p + kPaletteOffset + 4 * i;
    e[0] = e[1] = e[2] = static_cast<unsigned char>(i);
  }
  *length = kBmpDataOffset + dataBytes;
  return true;
}

}  // namespace qmx::imaging
