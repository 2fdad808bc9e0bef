// Receiving a shipped image: raw and block transfers (docs/wire-protocol.md, section 11).
#include "image_transfer.h"

#include "firmware/firmware_file.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace portcore {

// The one place that decides whether a descriptor is valid: a zero side or a depth other than 8 or
// 1 gives 0.
uint64_t ImageDataLength(const ImageDescriptor& d) {
  if (d.width == 0 || d.height == 0) return 0;
  if (d.bitsPerPixel == 8) return uint64_t{d.width} * d.height;
  // Each row starts on a new byte, so the width is rounded up: 10 pixels take 2 bytes, and 3 such
  // rows take 6.
  if (d.bitsPerPixel == 1) return uint64_t{(d.width + 7u) / 8u} * d.height;
  return 0;
}

// p must hold kImageDescriptorLength bytes. Numbers come low byte first, and out is left as it was
// when the descriptor is not valid.
bool ParseImageDescriptor(const unsigned char* p, ImageDescriptor& out) {
  ImageDescriptor d;
  d.width = static_cast<uint16_t>(p[0] | p[1] << 8);
  d.height = static_cast<uint16_t>(p[2] | p[3] << 8);
  d.bitsPerPixel = p[4];
  d.format = p[5];
  d.reserved = static_cast<uint16_t>(p[6] | p[7] << 8);
  if (ImageDataLength(d) == 0) return false;
  out = d;
  return true;
}

// The inverse of ParseImageDescriptor, with room for 8 bytes needed in out. It does not check d,
// so an invalid descriptor is written as it stands.
void WriteImageDescriptor(const ImageDescriptor& d, unsigned char* out) {
  out[0] = static_cast<unsigned char>(d.width);
  out[1] = static_cast<unsigned char>(d.width >> 8);
  out[2] = static_cast<unsigned char>(d.height);
  out[3] = static_cast<unsigned char>(d.height >> 8);
  out[4] = d.bitsPerPixel;
  out[5] = d.format;
  out[6] = static_cast<unsigned char>(d.reserved);
  out[7] = static_cast<unsigned char>(d.reserved >> 8);
}

uint32_t ImageLineTimeMs(uint64_t bytes, uint32_t baud) {
  if (baud == 0) return 0;
  const uint64_t onLine = (bytes * 11 * 1000 + baud - 1) / baud;
  const uint64_t ms = onLine + onLine / 4 + kImageMarginMs;
  return ms >= UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(ms);
}

uint32_t ImageBlockTimeMs(uint64_t bytes, uint32_t baud) {
  if (baud == 0) return 0;
  const uint64_t blocks = (bytes + kMaxImageBlock - 1) / kMaxImageBlock + 1;  // and the EOT
  const uint64_t ms = uint64_t{ImageLineTimeMs(bytes + blocks * kImageBlockFraming, baud)} + blocks * kImageBlockTurnMs;
  return ms >= UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(ms);
}

namespace {

constexpr long kLost = -1, kPassed = -2;
constexpr uint32_t kQuietMs = 50;  // a drain ends when the line has been quiet this long

// The transfer's deadline on the link's clock; a limit of 0 is none.
class Deadline {
 public:
  Deadline(ImageLink& link, uint32_t limitMs) : link_(link), start_(link.nowMs()), limit_(limitMs) {}
  void setLimit(uint32_t ms) { limit_ = ms; }
  bool bounded() const { return limit_ != 0; }
  // How long the next read may wait for its first byte: want, or what is left; 0 once passed.
  uint32_t wait(uint32_t want) const {
    if (limit_ == 0) return want;
    const uint32_t spent = link_.nowMs() - start_;
    return spent >= limit_ ? 0 : std::min(want, limit_ - spent);
  }

 private:
  ImageLink& link_;
  uint32_t start_;
  uint32_t limit_;
};

// One read that ends by the deadline: the count, kLost, or kPassed.
long readBy(ImageLink& link, const Deadline& dl, unsigned char* buf, size_t n, uint32_t want) {
  const uint32_t w = dl.wait(want);
  if (w == 0) return kPassed;
  return link.read(buf, n, w);
}

// Reads exactly n bytes unless the line stays quiet for kImageByteTimeoutMs, is
// lost or the deadline passes. Returns the count read, kLost or kPassed.
long readExact(ImageLink& link, const Deadline& dl, unsigned char* buf, size_t n) {
  size_t got = 0;
  while (got < n) {
    const long r = readBy(link, dl, buf + got, n - got, kImageByteTimeoutMs);
    if (r < 0) return r;
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  return static_cast<long>(got);
}

// Reads and drops what the device still sends, until the line is quiet for a
// moment or the deadline passes (without one, at most 8192 reads).
void drain(ImageLink& link, const Deadline& dl, uint32_t quietMs = kQuietMs) {
  unsigned char scratch[512];
  for (int i = 0; dl.bounded() || i < 8192; ++i)
    if (readBy(link, dl, scratch, sizeof scratch, quietMs) <= 0) return;
}

// After a whole image the device has nothing more to say: what it sends all
// the same follows the last pixel at once, so a pause of a few bytes' time
// ends it. The full quiet of a drain after an abort would cost every image
// 50 ms, which back-to-back images cannot spare.
uint32_t trailerQuietMs(uint32_t baud) {
  const uint32_t bytes = baud == 0 ? 0 : (16u * 11u * 1000u + baud - 1) / baud;
  return std::max<uint32_t>(3, bytes);
}

// Reads and drops n bytes, or fewer when the line stops or the deadline passes.
void discard(ImageLink& link, const Deadline& dl, uint64_t n) {
  unsigned char scratch[4096];
  while (n > 0) {
    const long r = readBy(link, dl, scratch, static_cast<size_t>(std::min<uint64_t>(n, sizeof scratch)),
                          kImageByteTimeoutMs);
    if (r <= 0) return;
    n -= static_cast<uint64_t>(r);
  }
}

void cancelTransfer(ImageLink& link) {
  const unsigned char can[3] = {kCan, kCan, kCan};
  link.write(can, sizeof can);
}

// Where the payload goes: the descriptor first, then the pixels into the caller's buffer.
struct Assembly {
  unsigned char* buf;
  uint32_t capacity;
  unsigned char head[kImageDescriptorLength];
  size_t headBytes = 0;
  uint64_t pixelBytes = 0;

  bool add(const unsigned char* p, size_t n) {
    // Bytes fill the descriptor first, even when it is spread over several blocks. A first block
    // of 4096 bytes gives 8 to head and 4088 to the pixels; once head is full, h is 0.
    const size_t h = std::min(n, kImageDescriptorLength - headBytes);
    std::memcpy(head + headBytes, p, h);
    headBytes += h;
    p += h;
    n -= h;
    if (n == 0) return true;
    // Tested before the copy, so a block that does not fit leaves the pixels already stored
    // untouched.
    if (pixelBytes + n > capacity) return false;
    std::memcpy(buf + pixelBytes, p, n);
    pixelBytes += n;
    return true;
  }
};

}  // namespace

TransferResult ReadRawImage(ImageLink& link, unsigned char* buf, uint32_t capacity, uint32_t expected,
                            const TransferProgress& progress, uint32_t baud) {
  TransferResult r;
  const Deadline dl(link, ImageLineTimeMs(kImageDescriptorLength + uint64_t{expected}, baud));
  unsigned char head[kImageDescriptorLength];
  const long h = readExact(link, dl, head, sizeof head);
  if (h == kLost) return {TransferStatus::Lost, 0, {}};
  if (h == kPassed) return {TransferStatus::Deadline, 0, {}};
  if (h == 0) return r;  // NoData
  if (static_cast<size_t>(h) < sizeof head) return {TransferStatus::NoData, 0, {}};
  const bool described = ParseImageDescriptor(head, r.descriptor);
  if (expected > capacity || !buf) {
    // Take the bytes off the line all the same, so that the next command starts clean.
    discard(link, dl, expected);
    r.status = TransferStatus::TooLarge;
    return r;
  }
  uint64_t got = 0;
  while (got < expected) {
    const size_t want = std::min<uint64_t>(expected - got, 65536);
    const long n = readBy(link, dl, buf + got, want, kImageByteTimeoutMs);
    if (n < 0) {
      r.status = n == kLost ? TransferStatus::Lost : TransferStatus::Deadline;
      r.bytes = static_cast<uint32_t>(got);
      return r;
    }
    if (n == 0) break;
    got += static_cast<uint64_t>(n);
    if (progress) progress(got, expected);
  }
  r.bytes = static_cast<uint32_t>(got);
  if (got < expected) {
    r.status = TransferStatus::NoData;
    return r;
  }
  // Bytes the device sends after the image would begin the next reply.
  drain(link, dl, trailerQuietMs(baud));
  r.status = described && ImageDataLength(r.descriptor) == expected ? TransferStatus::Ok
                                                                    : TransferStatus::BadDescriptor;
  return r;
}

TransferResult ReadBlockImage(ImageLink& link, unsigned char* buf, uint32_t capacity,
                              const TransferProgress& progress, uint32_t baud) {
  TransferResult r;
  if (!buf) {
    cancelTransfer(link);
    r.status = TransferStatus::TooLarge;
    return r;
  }
  // Until the descriptor tells the image's size, the buffer's bounds the transfer.
  Deadline dl(link, ImageBlockTimeMs(kImageDescriptorLength + uint64_t{capacity}, baud));
  bool sized = false;
  Assembly a{buf, capacity, {}};
  std::vector<unsigned char> block(kMaxImageBlock + 2);
  unsigned char expectedNumber = 1;
  unsigned tries = 0;
  unsigned silent = 0;  // answers in a row that met a quiet line
  bool any = false;
  const unsigned char ack = kAckByte, nak = kNakByte;
  // Given up: the device is told, and what it still sends is dropped.
  auto end = [&](TransferStatus status) -> TransferResult {
    cancelTransfer(link);
    if (status != TransferStatus::Lost) drain(link, dl);
    return {status, static_cast<uint32_t>(a.pixelBytes), {}};
  };
  auto failed = [&](long n) { return end(n == kLost ? TransferStatus::Lost : TransferStatus::Deadline); };
  auto retry = [&]() -> bool {
    if (++tries >= kImageBlockTries) return false;
    link.write(&nak, 1);
    return true;
  };
  for (;;) {
    unsigned char first = 0;
    const long f = readBy(link, dl, &first, 1, kImageByteTimeoutMs);
    if (f < 0) return failed(f);
    if (f == 0) {
      if (!any) {
        // Nothing at all: the device never started.
        r.status = TransferStatus::NoData;
        return r;
      }
      // A device that has stopped answering will not start again.
      if (++silent >= kImageSilentTries || !retry()) return end(TransferStatus::Retries);
      continue;
    }
    any = true;
    silent = 0;
    if (first == kEot) {
      link.write(&ack, 1);
      break;
    }
    if (first == kCan) return {TransferStatus::Protocol, static_cast<uint32_t>(a.pixelBytes), {}};
    if (first != kStx) {
      drain(link, dl);
      if (!retry()) return end(TransferStatus::Retries);
      continue;
    }
    unsigned char hdr[3];
    long n = readExact(link, dl, hdr, sizeof hdr);
    if (n < 0) return failed(n);
    const size_t length = static_cast<size_t>(hdr[1] | hdr[2] << 8);
    if (n < 3 || length == 0 || length > kMaxImageBlock) {
      drain(link, dl);
      if (!retry()) return end(TransferStatus::Retries);
      continue;
    }
    n = readExact(link, dl, block.data(), length + 2);
    if (n < 0) return failed(n);
    uint16_t crc = fwfile::crc16Xmodem(hdr, sizeof hdr);
    crc = fwfile::crc16Xmodem(block.data(), length, crc);
    const uint16_t sent = static_cast<uint16_t>(block[length] | block[length + 1] << 8);
    if (static_cast<size_t>(n) < length + 2 || crc != sent) {
      drain(link, dl);
      if (!retry()) return end(TransferStatus::Retries);
      continue;
    }
    if (hdr[0] == static_cast<unsigned char>(expectedNumber - 1)) {
      // Our ACK of the previous block was lost and the device sent it again;
      // a device that keeps doing so uses up the next block's tries.
      if (++tries >= kImageBlockTries) return end(TransferStatus::Retries);
      link.write(&ack, 1);
      continue;
    }
    if (hdr[0] != expectedNumber) {
      if (!retry()) return end(TransferStatus::Retries);
      continue;
    }
    if (!a.add(block.data(), length)) return end(TransferStatus::TooLarge);
    link.write(&ack, 1);
    ++expectedNumber;
    tries = 0;
    ImageDescriptor d;
    const bool known = a.headBytes == kImageDescriptorLength && ParseImageDescriptor(a.head, d);
    if (known && !sized) {
      sized = true;
      dl.setLimit(ImageBlockTimeMs(kImageDescriptorLength + ImageDataLength(d), baud));
    }
    if (progress) progress(a.pixelBytes, known ? ImageDataLength(d) : 0);
  }
  r.bytes = static_cast<uint32_t>(a.pixelBytes);
  const bool described = a.headBytes == kImageDescriptorLength && ParseImageDescriptor(a.head, r.descriptor);
  r.status = described && ImageDataLength(r.descriptor) == a.pixelBytes ? TransferStatus::Ok
                                                                        : TransferStatus::BadDescriptor;
  return r;
}

}  // namespace portcore
