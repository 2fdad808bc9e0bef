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

namespace {

// Reads exactly n bytes unless the line stays quiet for kImageByteTimeoutMs or is lost.
// Returns the count read, or -1 when lost.
long readExact(ImageLink& link, unsigned char* buf, size_t n) {
  // The timeout applies to each read, not to the sum, so a slow line that keeps sending is not cut
  // off. A short count tells the caller that it went quiet.
  size_t got = 0;
  while (got < n) {
    const long r = link.read(buf + got, n - got, kImageByteTimeoutMs);
    if (r < 0) return -1;
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  return static_cast<long>(got);
}

// Reads and drops what the device still sends, until the line is quiet for a moment.
void drain(ImageLink& link) {
  // The loop count bounds the work to 8192 reads of 512 bytes, 4 MiB at most, so a device that
  // never stops sending cannot hold the caller here.
  unsigned char scratch[512];
  for (int i = 0; i < 8192; ++i)
    if (link.read(scratch, sizeof scratch, 50) <= 0) return;
}

// Reads and drops n bytes, or fewer when the line stops.
void discard(ImageLink& link, uint64_t n) {
  unsigned char scratch[4096];
  while (n > 0) {
    const long r = link.read(scratch, static_cast<size_t>(std::min<uint64_t>(n, sizeof scratch)), kImageByteTimeoutMs);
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
                            const TransferProgress& progress) {
  TransferResult r;
  unsigned char head[kImageDescriptorLength];
  const long h = readExact(link, head, sizeof head);
  if (h < 0) return {TransferStatus::Lost, 0, {}};
  if (h == 0) return r;  // NoData
  if (static_cast<size_t>(h) < sizeof head) return {TransferStatus::NoData, 0, {}};
  // A bad descriptor does not end the transfer: the byte count comes from the caller, so the
  // pixels are still read and the verdict waits until the end.
  const bool described = ParseImageDescriptor(head, r.descriptor);
  if (expected > capacity || !buf) {
    // Take the bytes off the line all the same, so that the next command starts clean.
    discard(link, expected);
    r.status = TransferStatus::TooLarge;
    return r;
  }
  uint64_t got = 0;
  while (got < expected) {
    // Pieces of at most 64 KiB, so that progress is reported along the way in a large image.
    const size_t want = std::min<uint64_t>(expected - got, 65536);
    const long n = link.read(buf + got, want, kImageByteTimeoutMs);
    if (n < 0) {
      r.status = TransferStatus::Lost;
      r.bytes = static_cast<uint32_t>(got);
      return r;
    }
    if (n == 0) break;
    got += static_cast<uint64_t>(n);
    if (progress) progress(got, expected);
  }
  // Set before the test for a short transfer, so that the caller learns how many bytes did arrive.
  r.bytes = static_cast<uint32_t>(got);
  if (got < expected) {
    r.status = TransferStatus::NoData;
    return r;
  }
  // The descriptor has to call for exactly the bytes asked for: 100 by 50 at 8 bits needs expected
  // to be 5000.
  r.status = described && ImageDataLength(r.descriptor) == expected ? TransferStatus::Ok
                                                                    : TransferStatus::BadDescriptor;
  return r;
}

TransferResult ReadBlockImage(ImageLink& link, unsigned char* buf, uint32_t capacity,
                              const TransferProgress& progress) {
  TransferResult r;
  if (!buf) {
    cancelTransfer(link);
    r.status = TransferStatus::TooLarge;
    return r;
  }
  Assembly a{buf, capacity, {}};
  // Two bytes more than the largest block, for the CRC that follows the data.
  std::vector<unsigned char> block(kMaxImageBlock + 2);
  unsigned char expectedNumber = 1;
  unsigned tries = 0;
  unsigned silent = 0;  // answers in a row that met a quiet line
  bool any = false;
  const unsigned char ack = kAckByte, nak = kNakByte;
  auto retry = [&]() -> bool {
    // Nine failures in a row are answered with NAK and the tenth cancels. Only an accepted block
    // sets tries back to 0.
    if (++tries >= kImageBlockTries) {
      cancelTransfer(link);
      return false;
    }
    link.write(&nak, 1);
    return true;
  };
  for (;;) {
    unsigned char first = 0;
    const long f = link.read(&first, 1, kImageByteTimeoutMs);
    if (f < 0) return {TransferStatus::Lost, static_cast<uint32_t>(a.pixelBytes), {}};
    if (f == 0) {
      if (!any) {
        // Nothing at all: the device never started.
        r.status = TransferStatus::NoData;
        return r;
      }
      // A device that has stopped answering will not start again.
      if (++silent >= kImageSilentTries || !retry()) {
        // At the silence limit retry is not called, so the cancel is sent here; when retry itself
        // gave up, it has already sent it.
        if (silent >= kImageSilentTries) cancelTransfer(link);
        return {TransferStatus::Retries, static_cast<uint32_t>(a.pixelBytes), {}};
      }
      continue;
    }
    any = true;
    // Any byte ends a run of silence, even a wrong one. tries is left alone, so endless noise
    // still runs into its limit.
    silent = 0;
    if (first == kEot) {
      link.write(&ack, 1);
      break;
    }
    if (first == kCan) return {TransferStatus::Protocol, static_cast<uint32_t>(a.pixelBytes), {}};
    if (first != kStx) {
      // The rest of a broken block must be gone before the NAK, or its bytes would be taken for
      // the start of the block sent again.
      drain(link);
      if (!retry()) return {TransferStatus::Retries, static_cast<uint32_t>(a.pixelBytes), {}};
      continue;
    }
    unsigned char hdr[3];
    long n = readExact(link, hdr, sizeof hdr);
    if (n < 0) return {TransferStatus::Lost, static_cast<uint32_t>(a.pixelBytes), {}};
    const size_t length = static_cast<size_t>(hdr[1] | hdr[2] << 8);
    // The length is not yet covered by a checked CRC, so it is bounded here before it sizes the
    // read into block.
    if (n < 3 || length == 0 || length > kMaxImageBlock) {
      drain(link);
      if (!retry()) return {TransferStatus::Retries, static_cast<uint32_t>(a.pixelBytes), {}};
      continue;
    }
    n = readExact(link, block.data(), length + 2);
    if (n < 0) return {TransferStatus::Lost, static_cast<uint32_t>(a.pixelBytes), {}};
    // The CRC runs over number, length and data, but not over the STX, and is sent low byte first.
    uint16_t crc = fwfile::crc16Xmodem(hdr, sizeof hdr);
    crc = fwfile::crc16Xmodem(block.data(), length, crc);
    const uint16_t sent = static_cast<uint16_t>(block[length] | block[length + 1] << 8);
    if (static_cast<size_t>(n) < length + 2 || crc != sent) {
      drain(link);
      if (!retry()) return {TransferStatus::Retries, static_cast<uint32_t>(a.pixelBytes), {}};
      continue;
    }
    // The cast makes this work across the wrap from 255 to 0: when 0 is expected, the previous
    // number is 255. The data is not added again, only acknowledged.
    if (hdr[0] == static_cast<unsigned char>(expectedNumber - 1)) {
      // Our ACK of the previous block was lost and the device sent it again.
      link.write(&ack, 1);
      continue;
    }
    if (hdr[0] != expectedNumber) {
      if (!retry()) return {TransferStatus::Retries, static_cast<uint32_t>(a.pixelBytes), {}};
      continue;
    }
    if (!a.add(block.data(), length)) {
      cancelTransfer(link);
      drain(link);
      return {TransferStatus::TooLarge, static_cast<uint32_t>(a.pixelBytes), {}};
    }
    // Sent only after the data is stored, since the device moves on once it sees it. The number
    // then counts up and wraps from 255 to 0.
    link.write(&ack, 1);
    ++expectedNumber;
    tries = 0;
    if (progress) {
      ImageDescriptor d;
      // Stays 0, meaning not known, until all 8 descriptor bytes are in and valid; short blocks
      // can delay that.
      const uint64_t total =
          a.headBytes == kImageDescriptorLength && ParseImageDescriptor(a.head, d) ? ImageDataLength(d) : 0;
      progress(a.pixelBytes, total);
    }
  }
  r.bytes = static_cast<uint32_t>(a.pixelBytes);
  // Reached only through EOT. The device decides when the data ends, so its total is held against
  // the descriptor here: too few pixels, too many, or an incomplete descriptor all give
  // BadDescriptor.
  const bool described = a.headBytes == kImageDescriptorLength && ParseImageDescriptor(a.head, r.descriptor);
  r.status = described && ImageDataLength(r.descriptor) == a.pixelBytes ? TransferStatus::Ok
                                                                        : TransferStatus::BadDescriptor;
  return r;
}

}  // namespace portcore
