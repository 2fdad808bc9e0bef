// The simulated imager's download receiver: after the download frame it takes
// a firmware file by XMODEM-1K with CRC-16, checks it as PortCore does, and
// reports whether the device now runs a new application or boot code.
// docs/wire-protocol.md, sections 11 and 12, is what it follows. No I/O: the
// model feeds it bytes and sends what it emits.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "firmware/firmware_file.h"

namespace imgsim {

struct Emission;
using DownloadClock = std::chrono::steady_clock;

// Faults of a transfer; block numbers count from 1, as the blocks do.
struct DownloadFaults {
  long nakFromBlock = -1;    // that block and every later one are answered NAK (a NAK storm)
  long vanishAtBlock = -1;   // the device vanishes once that block has arrived, unanswered
  long stallAtBlock = -1;    // from that block on nothing is answered (a CAN still ends it)
  bool badCrcAtEnd = false;  // the image is found damaged after EOT
  bool operator==(const DownloadFaults&) const = default;
};

// "nak[,BLOCK]", "vanish,BLOCK", "stall,BLOCK", "badcrc": the value of --fault download=...
bool parseDownloadFault(const std::string& spec, DownloadFaults& into, std::string* error);

class DownloadReceiver {
 public:
  static constexpr int kCrcRequests = 10;            // 'C' sent while no block has come
  static constexpr int kCrcRequestIntervalMs = 1000;
  static constexpr int kBlockByteTimeoutMs = 1000;   // a block that stops arriving is answered NAK
  static constexpr int kIdleTimeoutMs = 10000;       // a host that sends nothing more is given up

  struct Result {
    bool installed = false;
    fwfile::Kind kind = fwfile::Kind::Application;  // what was asked for
    std::string version;                            // the file's version text when installed
    std::string reason;                             // why not, when not
  };

  void setFaults(const DownloadFaults& f) { faults_ = f; }
  const DownloadFaults& faults() const { return faults_; }

  // The download frame arrived: the device asks for the file with 'C'.
  // family: the engine family this device takes files for.
  void start(fwfile::Kind kind, const std::string& family, DownloadClock::time_point now, std::vector<Emission>& out);
  bool active() const { return state_ != State::Idle; }
  // Drops a transfer without an outcome (the device was reset or powered off).
  void reset();

  // Bytes from the host while active. Takes at least one and returns how many:
  // all of them, unless the transfer ended within them.
  size_t receive(const uint8_t* data, size_t n, DownloadClock::time_point now, std::vector<Emission>& out);
  void tick(DownloadClock::time_point now, std::vector<Emission>& out);
  std::optional<DownloadClock::time_point> nextDeadline() const;

  // The outcome of the transfer that just ended, handed out once.
  std::optional<Result> takeResult();
  // The vanish fault fired: the device is to disappear from the line.
  bool takeVanishRequest();

  // For tests and logs.
  size_t blocksTaken() const { return blocksTaken_; }   // of the current or last transfer
  size_t naksSent() const { return naks_; }
  size_t repeatsSeen() const { return repeats_; }       // blocks the host sent again after they were taken
  unsigned transfersStarted() const { return transfers_; }
  const std::optional<Result>& lastResult() const { return last_; }

 private:
  enum class State { Idle, Receiving };

  void byte(uint8_t b, DownloadClock::time_point now, std::vector<Emission>& out);
  void blockComplete(std::vector<Emission>& out);
  void endOfTransmission(std::vector<Emission>& out);
  void end(bool installed, std::string reason);
  void answer(std::vector<Emission>& out, const std::string& bytes);

  DownloadFaults faults_;
  State state_ = State::Idle;
  fwfile::Kind kind_ = fwfile::Kind::Application;
  std::string family_;
  std::vector<uint8_t> image_;
  std::vector<uint8_t> block_;   // the block being received, from its first byte
  size_t blockLength_ = 0;       // its whole length, 0 while waiting for one
  uint8_t expected_ = 1;         // number of the next new block
  size_t blocksTaken_ = 0;
  size_t fileSize_ = 0;          // header and payload, once the first block has come
  size_t naks_ = 0;
  size_t repeats_ = 0;
  unsigned transfers_ = 0;
  int cans_ = 0;
  int crcRequestsLeft_ = 0;
  bool stalled_ = false;
  bool vanish_ = false;
  std::optional<DownloadClock::time_point> nextCrcRequest_;
  DownloadClock::time_point lastByte_{};
  std::optional<Result> result_;
  std::optional<Result> last_;
};

}  // namespace imgsim
