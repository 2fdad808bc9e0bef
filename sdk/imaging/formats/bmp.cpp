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
// 1080 + row x stride. A low file row lands over the end of its own image
// row, kept first in the row area, and over the start of the image rows
// after it, kept in a small ring (the lead: 1080 bytes plus the rows'
// padding so far) and read from there when their row's turn comes. A high
// file row lands above every image row still needed. Each image byte is read
// and written once; only the kept ones pass through the work areas.
class RowMover {
 public:
  RowMover(unsigned char* buffer, size_t width, size_t height, size_t stride, unsigned char* row,
           unsigned char* ring, size_t ringBytes)
      : buf_(buffer), w_(width), h_(height), s_(stride), row_(row), ring_(ring), cap_(ringBytes) {}

  // Bytes of the ring: the most that lies between the lowest byte still to
  // be read from it and the highest saved, rounded up to a power of two so
  // that a slot is found with a mask.
  static size_t RingBytes(size_t height, size_t width, size_t stride) {
    const size_t need = kBmpDataOffset + (height / 2 + 1) * (stride - width) + stride + 1;
    size_t bytes = 1;
    while (bytes < need) bytes <<= 1;
    return bytes;
  }

  void Run() {
    for (size_t i = 0, j = h_ - 1; i < j; ++i, --j) {
      // File row i begins this far into image row i.
      const size_t head = std::min(w_, Final(i) - i * w_);
      Read(i * w_ + head, w_ - head, row_, saved_);
      // Image row i's head stays where it is; what lies of it below this mark
      // is in the ring, the rest in the buffer (the save leaves both alone).
      const size_t headSaved = saved_;
      Save(std::min(Final(i) + s_, j * w_), (i + 1) * w_);
      Read(j * w_, w_, buf_ + Final(i), saved_);
      Pad(i);
      Read(i * w_, head, buf_ + Final(j), headSaved);
      std::memcpy(buf_ + Final(j) + head, row_, w_ - head);
      Pad(j);
    }
    if (h_ % 2 == 1) {
      const size_t m = h_ / 2;
      Read(m * w_, w_, row_, saved_);
      std::memcpy(buf_ + Final(m), row_, w_);
      Pad(m);
    }
  }

 private:
  size_t Final(size_t r) const { return kBmpDataOffset + r * s_; }
  void Pad(size_t r) {
    if (s_ != w_) std::memset(buf_ + Final(r) + w_, 0, s_ - w_);
  }

  // n image bytes from offset from into out: those below saved come from the
  // ring, the rest from the buffer (where out may overlap them).
  void Read(size_t from, size_t n, unsigned char* out, size_t saved) const {
    const size_t inRing = from < saved ? std::min(n, saved - from) : 0;
    // The buffer's part first: out may lie over it.
    std::memmove(out + inRing, buf_ + from + inRing, n - inRing);
    RingOut(from, inRing, out);
  }

  // Saves the image bytes below end that are not yet saved and still needed
  // (from keep on). Bytes between the last saved one and keep are not
  // saved: they are either past use or, for the head of the row in hand,
  // still in the buffer.
  void Save(size_t end, size_t keep) {
    for (size_t at = std::max(saved_, keep); at < end;) {
      const size_t slot = at & (cap_ - 1), n = std::min(end - at, cap_ - slot);
      std::memcpy(ring_ + slot, buf_ + at, n);
      at += n;
    }
    saved_ = std::max(saved_, end);
  }

  void RingOut(size_t from, size_t n, unsigned char* out) const {
    for (size_t done = 0; done < n;) {
      const size_t slot = (from + done) & (cap_ - 1), k = std::min(n - done, cap_ - slot);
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
