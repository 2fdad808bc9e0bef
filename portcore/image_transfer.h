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
inline constexpr uint32_t kImageMarginMs = 3000;       // added to a transfer's time on the line
inline constexpr uint32_t kImageBlockTurnMs = 20;      // a block's answer and the device's reaction to it
inline constexpr uint32_t kImageBlockFraming = 7;      // STX, number, length, CRC and the answer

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

// The longest a transfer of `bytes` may take at `baud` (0: no bound): the bytes
// on the line at 11 bits each (any word format fits), a quarter more, and
// kImageMarginMs. Saturates at UINT32_MAX.
uint32_t ImageLineTimeMs(uint64_t bytes, uint32_t baud);
// The same for a block transfer of `bytes` of descriptor and pixels: their
// blocks' framing and answers counted too.
uint32_t ImageBlockTimeMs(uint64_t bytes, uint32_t baud);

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
  // Milliseconds of a clock that the transfer's deadline is measured on; a
  // link without one has no deadline.
  virtual uint32_t nowMs() const { return 0; }
};

enum class TransferStatus {
  Ok,
  NoData,         // the line stayed quiet
  Lost,           // the line went away or the read was cancelled
  TooLarge,       // more data than the buffer holds
  BadDescriptor,  // the descriptor is not valid or does not match the data's length
  Retries,        // a block could not be had in kImageBlockTries tries
  Protocol,       // the device sent something no transfer can contain
  Deadline,       // the transfer took longer than its size at the line rate allows
};

struct TransferResult {
  TransferStatus status = TransferStatus::NoData;
  uint32_t bytes = 0;  // pixel bytes in the buffer
  ImageDescriptor descriptor;
};

// Called with the bytes received so far and the total expected (0 when not known).
using TransferProgress = std::function<void(uint64_t done, uint64_t total)>;

// A raw transfer: the descriptor and exactly `expected` pixel bytes; what the
// device sends after them is read and dropped until the line is quiet. With a
// baud rate, the whole transfer keeps to ImageLineTimeMs of what it expects.
TransferResult ReadRawImage(ImageLink& link, unsigned char* buf, uint32_t capacity, uint32_t expected,
                            const TransferProgress& progress = {}, uint32_t baud = 0);
// A block transfer: blocks of <STX> number length data CRC, each answered ACK or NAK, until <EOT>.
// A block sent again counts as a try of the next one. With a baud rate, the
// transfer keeps to ImageBlockTimeMs of the size its descriptor gives (of
// `capacity` until the descriptor has come). A transfer given up for any
// reason is cancelled with <CAN><CAN><CAN>.
TransferResult ReadBlockImage(ImageLink& link, unsigned char* buf, uint32_t capacity,
                              const TransferProgress& progress = {}, uint32_t baud = 0);

}  // namespace portcore
