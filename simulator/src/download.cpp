// The simulated imager's download receiver (XMODEM-1K with CRC-16).
#include "imager_sim/download.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "imager_sim/model.h"

namespace imgsim {

namespace {

constexpr uint8_t kSoh = 0x01, kStx = 0x02, kEot = 0x04, kAckByte = 0x06, kNakByte = 0x15, kCan = 0x18,
                  kSub = 0x1A;
const std::string kAckText(1, static_cast<char>(kAckByte));
const std::string kNakText(1, static_cast<char>(kNakByte));
// A cancel is sent as two CAN bytes, the same number that byte() needs before it believes one from
// the host.
const std::string kCanText(2, static_cast<char>(kCan));
// In XMODEM the receiver opens the transfer, and this letter asks the sender for CRC-16 in place
// of the one-byte checksum.
const std::string kCrcRequest = "C";

// Blocks are counted from 1, so 0 and negative numbers are refused along with anything that isn't
// a plain number.
bool parseBlock(const std::string& s, long& out) {
  if (s.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(s.c_str(), &end, 10);
  if (errno || *end || v < 1) return false;
  out = v;
  return true;
}

}  // namespace

// Sets only the fault named and leaves the others in f alone. nak without a number starts at block
// 1; vanish and stall must name their block.
bool parseDownloadFault(const std::string& spec, DownloadFaults& f, std::string* error) {
  auto fail = [&] {
    if (error) *error = "--fault download=" + spec + ": expected nak[,BLOCK], vanish,BLOCK, stall,BLOCK or badcrc";
    return false;
  };
  const auto comma = spec.find(',');
  const std::string what = spec.substr(0, comma);
  const std::string arg = comma == std::string::npos ? "" : spec.substr(comma + 1);
  long block = 1;
  if (what == "badcrc") {
    if (!arg.empty()) return fail();
    f.badCrcAtEnd = true;
  } else if (what == "nak") {
    if (!arg.empty() && !parseBlock(arg, block)) return fail();
    f.nakFromBlock = block;
  } else if (what == "vanish" || what == "stall") {
    if (!parseBlock(arg, block)) return fail();
    (what == "vanish" ? f.vanishAtBlock : f.stallAtBlock) = block;
  } else {
    return fail();
  }
  return true;
}

// Clears whatever an earlier transfer left behind and sends the first request. The faults and the
// last result stay.
void DownloadReceiver::start(fwfile::Kind kind, const std::string& family, DownloadClock::time_point now,
                             std::vector<Emission>& out) {
  state_ = State::Receiving;
  kind_ = kind;
  family_ = family;
  image_.clear();
  block_.clear();
  blockLength_ = 0;
  expected_ = 1;
  blocksTaken_ = 0;
  fileSize_ = 0;
  naks_ = 0;
  repeats_ = 0;
  cans_ = 0;
  stalled_ = false;
  vanish_ = false;
  result_.reset();
  ++transfers_;
  lastByte_ = now;
  // One request goes out in this call, so it is taken off the number left for tick.
  crcRequestsLeft_ = kCrcRequests - 1;
  nextCrcRequest_ = now + std::chrono::milliseconds(kCrcRequestIntervalMs);
  answer(out, kCrcRequest);
}

// A stalled receiver goes quiet here and nowhere else: it still processes input and changes state.
void DownloadReceiver::answer(std::vector<Emission>& out, const std::string& bytes) {
  if (stalled_) return;
  out.push_back({Emission::Kind::Reply, bytes, std::nullopt});
}

// Closes the transfer and leaves the result for takeResult, with a copy in last_. The version has
// to be read from the header before the image is freed.
void DownloadReceiver::end(bool installed, std::string reason) {
  Result r;
  r.installed = installed;
  r.kind = kind_;
  r.reason = std::move(reason);
  if (installed) {
    fwfile::Header h;
    fwfile::checkHeader(image_.data(), image_.size(), kind_, &h, nullptr);
    r.version = h.version;
  }
  result_ = r;
  last_ = r;
  state_ = State::Idle;
  nextCrcRequest_.reset();
  block_.clear();
  blockLength_ = 0;
  image_.clear();
  image_.shrink_to_fit();
}

// Stops at the byte that ends the transfer and returns how many were used, so the caller can treat
// the rest as ordinary input. At least 1 is reported for non-empty data, even when idle.
size_t DownloadReceiver::receive(const uint8_t* data, size_t n, DownloadClock::time_point now,
                                 std::vector<Emission>& out) {
  size_t i = 0;
  while (i < n && active()) byte(data[i++], now, out);
  return std::max<size_t>(i, n > 0 ? 1 : 0);
}

void DownloadReceiver::byte(uint8_t b, DownloadClock::time_point now, std::vector<Emission>& out) {
  lastByte_ = now;
  // Inside a block every value is data, so CAN or EOT bytes there must not be acted on.
  if (blockLength_ > 0) {
    block_.push_back(b);
    if (block_.size() == blockLength_) blockComplete(out);
    return;
  }
  // Between blocks.
  if (b == kCan) {
    // One CAN may be noise; two with nothing between them end the transfer.
    if (++cans_ >= 2) end(false, "cancelled by the host");
    return;
  }
  cans_ = 0;
  if (b == kStx || b == kSoh) {
    // Start byte, number and its complement, the data, then two CRC bytes: 1029 bytes after STX,
    // 133 after SOH.
    blockLength_ = 3 + (b == kStx ? 1024 : 128) + 2;
    block_.assign(1, b);
  } else if (b == kEot) {
    endOfTransmission(out);
  }
  // Anything else between blocks is noise.
}

// Judges one whole block in a fixed order: faults, soundness, repeat, sequence, size, and for the
// first block the header. The counters move only after all of these, so a refused block is
// expected again under the same number.
void DownloadReceiver::blockComplete(std::vector<Emission>& out) {
  std::vector<uint8_t> block = std::move(block_);
  block_.clear();
  blockLength_ = 0;
  nextCrcRequest_.reset();  // the host has begun
  const size_t size = block.size() - 5;
  const uint8_t number = block[1];
  const uint16_t crc = fwfile::crc16Xmodem(block.data() + 3, size);
  // The number and its complement must add up to 0xFF, as 0x01 and 0xFE do. The CRC covers only
  // the data and comes high byte first.
  const bool sound = static_cast<uint8_t>(number + block[2]) == 0xFF &&
                     crc == (uint16_t(block[3 + size]) << 8 | block[4 + size]);
  // The number on the line is a single byte, so block 300 carries 44. The faults compare this full
  // count instead, and the check against expected_ keeps repeats from setting them off.
  const long ordinal = static_cast<long>(blocksTaken_) + 1;  // of a new block
  if (faults_.vanishAtBlock == ordinal && number == expected_) {
    vanish_ = true;
    stalled_ = true;
    return;
  }
  // Does not return: the block is still taken, but answer no longer sends anything.
  if (faults_.stallAtBlock == ordinal && number == expected_) stalled_ = true;
  // The fault also refuses every retry of the block, so the host can't get past it.
  if (!sound || (faults_.nakFromBlock > 0 && ordinal >= faults_.nakFromBlock && number == expected_)) {
    ++naks_;
    answer(out, kNakText);
    return;
  }
  // Acknowledged but not stored twice. Before the first block there is nothing to repeat, so a
  // block numbered 0 falls through and is refused as out of order.
  if (number == static_cast<uint8_t>(expected_ - 1) && blocksTaken_ > 0) {
    ++repeats_;
    answer(out, kAckText);  // a repeat: the host missed the ACK
    return;
  }
  if (number != expected_) {
    answer(out, kCanText);
    end(false, "block out of order");
    return;
  }
  // Room for the file the header announced and the padding of its last block.
  if (blocksTaken_ > 0 && image_.size() + size > fileSize_ + 1024) {
    answer(out, kCanText);
    end(false, "more blocks than the header announced");
    return;
  }
  image_.insert(image_.end(), block.begin() + 3, block.begin() + 3 + static_cast<std::ptrdiff_t>(size));
  if (blocksTaken_ == 0) {
    // The header decides before anything is stored: a file for another engine
    // or of another kind is refused and the device keeps what it has.
    fwfile::Header h;
    std::string why;
    if (fwfile::checkHeader(image_.data(), image_.size(), kind_, &h, &why) != fwfile::Check::Ok) {
      answer(out, kCanText);
      end(false, why);
      return;
    }
    if (h.family != family_) {
      answer(out, kCanText);
      end(false, "for engine family " + h.family + ", not " + family_);
      return;
    }
    fileSize_ = fwfile::kHeaderSize + h.payloadLength;
  }
  ++blocksTaken_;
  ++expected_;
  answer(out, kAckText);
}

// Answers twice: an ACK for the EOT itself, then an ACK or NAK as the verdict on the whole file.
void DownloadReceiver::endOfTransmission(std::vector<Emission>& out) {
  answer(out, kAckText);
  // The last block is padded: the header says where the file ends.
  fwfile::Header h;
  std::string why;
  bool good = fwfile::checkHeader(image_.data(), image_.size(), kind_, &h, &why) == fwfile::Check::Ok;
  const size_t fileSize = fwfile::kHeaderSize + h.payloadLength;
  // Padding fills at most the last block, so 0 to 1023 extra bytes are accepted. The shorter case
  // is tested first because the subtraction would wrap.
  if (good && (image_.size() < fileSize || image_.size() - fileSize >= 1024)) {
    good = false;
    why = "received length does not match the header";
  }
  if (good && !std::all_of(image_.begin() + static_cast<std::ptrdiff_t>(fileSize), image_.end(),
                           [](uint8_t c) { return c == kSub; })) {
    good = false;
    why = "padding after the file";
  }
  if (good) {
    // Flips one bit of the first payload byte, so that the check below fails on damaged data.
    if (faults_.badCrcAtEnd) image_[fwfile::kHeaderSize] ^= 0x01;
    good = fwfile::checkBytes(image_.data(), fileSize, kind_, nullptr, &why) == fwfile::Check::Ok;
  }
  answer(out, good ? kAckText : kNakText);
  if (good) image_.resize(fileSize);
  end(good, good ? "" : why);
}

// Handles one timeout per call: a block that broke off, then the next request, then a silent host.
void DownloadReceiver::tick(DownloadClock::time_point now, std::vector<Emission>& out) {
  if (!active()) return;
  if (blockLength_ > 0 && now - lastByte_ >= std::chrono::milliseconds(kBlockByteTimeoutMs)) {
    // The rest of the block is not coming: ask for it again.
    block_.clear();
    blockLength_ = 0;
    ++naks_;
    answer(out, kNakText);
    // Restarting the time keeps the NAK from being sent again on the next tick; the idle timeout
    // now runs from here.
    lastByte_ = now;
    return;
  }
  if (nextCrcRequest_ && now >= *nextCrcRequest_) {
    // After the last request the host still gets one full interval before the transfer ends.
    if (crcRequestsLeft_-- > 0) {
      answer(out, kCrcRequest);
      nextCrcRequest_ = now + std::chrono::milliseconds(kCrcRequestIntervalMs);
    } else {
      end(false, "no block came");
    }
    return;
  }
  if (now - lastByte_ >= std::chrono::milliseconds(kIdleTimeoutMs)) end(false, "the host went silent");
}

// Mirrors the timeouts in tick, so a change to one belongs in the other. Returns nothing when no
// transfer runs.
std::optional<DownloadClock::time_point> DownloadReceiver::nextDeadline() const {
  if (!active()) return std::nullopt;
  DownloadClock::time_point t = lastByte_ + std::chrono::milliseconds(blockLength_ > 0 ? kBlockByteTimeoutMs : kIdleTimeoutMs);
  if (nextCrcRequest_) t = std::min(t, *nextCrcRequest_);
  return t;
}

// Aborts without a result for takeResult; only last_ records the interruption.
void DownloadReceiver::reset() {
  if (!active()) return;
  end(false, "interrupted");
  result_.reset();
}

std::optional<DownloadReceiver::Result> DownloadReceiver::takeResult() {
  auto r = std::move(result_);
  // A moved-from optional still holds a value, so without this the same result would be handed out
  // again.
  result_.reset();
  return r;
}

// Reading clears the request, so each one is acted on once.
bool DownloadReceiver::takeVanishRequest() {
  const bool v = vanish_;
  vanish_ = false;
  return v;
}

}  // namespace imgsim
