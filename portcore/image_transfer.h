// Receiving a shipped image (docs/wire-protocol.md, section 11): the raw
// transfer of a known byte count and our block transfer with a length and a
// CRC per block. Works on any byte link, so that it is tested and fuzzed
// without a port.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace portcore {

inline constexpr size_t kImageDescriptorLength = 8;
inline constexpr size_t kMaxImageBlock = 4096;
inline constexpr unsigned kImageBlockTries = 10;     // a block asked for this often fails the transfer
inline constexpr unsigned kImageSilentTries = 3;     // ... and so do this many answers met by silence
inline constexpr uint32_t kImageByteTimeoutMs = 2000;  // a line quiet this long in a transfer has stopped

inline constexpr unsigned char kStx = 0x02, kEot = 0x04, kAckByte = 0x06, kNakByte = 0x15, kCan = 0x18;

// What goes before the pixels: how to read them.
struct ImageDescriptor {
  uint16_t width = 0;
  uint16_t height = 0;
  uint8_t bitsPerPixel = 8;  // 8, or 1 for rows packed most significant bit first
  uint8_t format = 0;        // the "F" value the device shipped the image with
  uint16_t reserved = 0;
};

// Bytes of pixel data the descriptor calls for; 0 for a descriptor that is not valid.
uint64_t ImageDataLength(const ImageDescriptor& d);
bool ParseImageDescriptor(const unsigned char* p, ImageDescriptor& out);
void WriteImageDescriptor(const ImageDescriptor& d, unsigned char* out);

// The line as a transfer sees it.
class ImageLink {
 public:
  virtual ~ImageLink() = default;
  // Reads up to n bytes, waiting at most timeoutMs for the first and then
  // taking what follows without a gap. Returns the count (0 when nothing came in
  // time), or -1 when the line was lost or the read was cancelled (lost() tells).
  virtual long read(unsigned char* buf, size_t n, uint32_t timeoutMs) = 0;
  virtual bool write(const unsigned char* buf, size_t n) = 0;
  virtual bool lost() const = 0;
};

enum class TransferStatus {
  Ok,
  NoData,         // the line stayed quiet
  Lost,           // the line went away or the read was cancelled
  TooLarge,       // more data than the buffer holds
  BadDescriptor,  // the descriptor is not valid or does not match the data's length
  Retries,        // a block could not be had in kImageBlockTries tries
  Protocol,       // the device sent something no transfer can contain
};

struct TransferResult {
  TransferStatus status = TransferStatus::NoData;
  uint32_t bytes = 0;  // pixel bytes in the buffer
  ImageDescriptor descriptor;
};

// Called with the bytes received so far and the total expected (0 when not known).
using TransferProgress = std::function<void(uint64_t done, uint64_t total)>;

// A raw transfer: the descriptor and exactly `expected` pixel bytes.
TransferResult ReadRawImage(ImageLink& link, unsigned char* buf, uint32_t capacity, uint32_t expected,
                            const TransferProgress& progress = {});
// A block transfer: blocks of <STX> number length data CRC, each answered ACK or NAK, until <EOT>.
TransferResult ReadBlockImage(ImageLink& link, unsigned char* buf, uint32_t capacity,
                              const TransferProgress& progress = {});

}  // namespace portcore
