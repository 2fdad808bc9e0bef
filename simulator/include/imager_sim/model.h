// The simulated imager's behaviour, without any I/O: frame recognition, the
// menu-command interpreter, the line probe, triggers and bar code messages.
// The device (device.h) feeds it the bytes from the line and sends what it emits.
#pragma once
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "imager_sim/download.h"
#include "imager_sim/imaging.h"
#include "imager_sim/settings_table.h"
#include "platform/serial.h"

namespace imgsim {

inline constexpr char kSyn = 0x16, kCr = 0x0D, kLf = 0x0A, kAck = 0x06, kEnq = 0x05, kNak = 0x15, kGs = 0x1D;

using Clock = std::chrono::steady_clock;

// Rates by "232BAD" index and word formats by "232WRD" index.
inline constexpr uint32_t kBaudTable[13] = {300,   600,   1200,  2400,   4800,   9600,  19200,
                                             38400, 57600, 115200, 230400, 460800, 921600};
struct WordFormat {
  uint8_t dataBits = 8;
  plat::Parity parity = plat::Parity::None;
  uint8_t stopBits = 1;
};
WordFormat wordFormat(int index);  // index 0..14; others give 8N1
int baudIndex(uint32_t baud);      // -1 when the rate is not in the table

struct LineState {
  uint32_t baud = 115200;
  WordFormat word;
  bool operator==(const LineState& o) const {
    return baud == o.baud && word.dataBits == o.word.dataBits && word.parity == o.word.parity &&
           word.stopBits == o.word.stopBits;
  }
  // Bits on the wire per byte: start, data, parity, stop.
  unsigned bitsPerByte() const {
    return 1u + word.dataBits + (word.parity == plat::Parity::None ? 0u : 1u) + word.stopBits;
  }
};

// Engine variants. Serial numbers and aimer centre may be given for any of them.
struct Profile {
  std::string name = "default";  // default, legacy, 752, bootcode, rv10, rv50
  std::optional<std::string> deviceSerial;
  std::optional<std::string> engineSerial;
  std::optional<std::pair<int, int>> aimer;  // x, y
};
const std::vector<std::string>& profileNames();
bool isProfileName(const std::string& name);
// Why a profile's identity values would break the device's own answers (on a device of that
// table), or nothing when they would not: serial numbers are capital letters and digits that
// fit their settings, and the aimer centre lies in the engine's image.
std::optional<std::string> profileProblem(const Profile& profile, const SettingsTable& base);

struct Barcode {
  std::string data;     // any byte values, at most 9999
  std::string id = "j]C";  // the three identifier bytes as sent after the length
};

// One frame the device recognised (or gave up on) in what it received.
struct ReceivedFrame {
  enum class Kind { Menu, Probe, TriggerOn, TriggerOff, Short, Garbled, Download };
  Kind kind;
  std::string bytes;
};

// Bytes the device sends; newLine takes effect once they have gone out.
struct Emission {
  enum class Kind { Reply, Probe, Message, Notice };
  Kind kind;
  std::string bytes;
  std::optional<LineState> newLine;
};

// The wire forms, also used by tests to state what they expect.
std::string messageBody(const Barcode& code);  // length, identifiers, data
std::string barcodeMessage(const Barcode& code, bool withHeader);
std::string noReadMessage(bool withHeader);
std::string probeAnswer(const WordFormat& word, bool bootCode);
std::string triggerNotice(bool pressed);

class Model {
 public:
  static constexpr size_t kMaxBody = 16384;
  // What a host's reply buffer holds. An item whose answer would take a reply to it or
  // past it is refused (its first six characters and NAK), so replies stay near that size.
  static constexpr size_t kMaxReply = 16384;

  explicit Model(const SettingsTable& base = SettingsTable::builtin(), const Profile& profile = {});

  // Rebuilds the settings from the base table and the profile; the line goes
  // to the table's rate and word format, pending reads and codes are dropped.
  void setProfile(const Profile& profile);
  const Profile& profile() const { return profile_; }
  bool bootCode() const { return bootCode_; }

  // Bytes from the host. Frames found are appended to frames, what the device
  // answers to out.
  void receive(const uint8_t* data, size_t n, Clock::time_point now, std::vector<ReceivedFrame>& frames,
               std::vector<Emission>& out);
  // Forgets a partly received frame (the line was interrupted).
  void resetReceiver();
  // Runs the timers (trigger time-out, decode-multiple reads).
  void tick(Clock::time_point now, std::vector<Emission>& out);
  // ESC bytes received between frames (the host's image abort is 30 of them).
  unsigned escapesReceived() const { return escapes_; }
  std::optional<Clock::time_point> nextDeadline() const;

  // Puts a code in front of the engine; a running read picks it up at once.
  void queueBarcode(const Barcode& code, Clock::time_point now, std::vector<Emission>& out);
  size_t queuedBarcodes() const { return queue_.size(); }
  void clearBarcodes() { queue_.clear(); }
  // The physical trigger: a trigger notice, then a read starts or stops.
  void hardwareTrigger(bool pressed, Clock::time_point now, std::vector<Emission>& out);
  bool reading() const { return reading_; }
  size_t bufferedMessages() const { return buffered_.size(); }

  SettingsTable& table() { return table_; }
  const SettingsTable& table() const { return table_; }
  // The line the device runs at, and a direct change of it (control interface).
  const LineState& line() const { return line_; }
  void setLine(const LineState& line);
  // The line that the table's "232BAD" and "232WRD" describe.
  LineState tableLine() const;
  // Sets a running and stored value without the checks of a menu command.
  bool setValue(std::string_view tag, const std::string& value);
  void powerCycle();
  unsigned beeps() const { return beeps_; }
  // The camera: scene, last image, image shipping.
  Camera& camera() { return camera_; }

  // Firmware downloads (download.h): the receiver, and the engine family the
  // device takes files for.
  DownloadReceiver& download() { return download_; }
  const DownloadReceiver& download() const { return download_; }
  std::string engineFamily() const;

  // The menu-command reply for a body (without SYN, class and CR) and its terminator.
  std::string menuReply(std::string_view body, char terminator);

 private:
  enum class RxState { Idle, Class, ExpectCr, Body, TriggerDot, Short };

  void finishFrame(ReceivedFrame::Kind kind, Clock::time_point now, std::vector<ReceivedFrame>& frames,
                   std::vector<Emission>& out);
  std::string itemReply(std::string_view item, bool permanent);
  // For an item that changes something, the longest answer it can get; nothing for a query.
  std::optional<size_t> effectAnswerBound(std::string_view item) const;
  std::string familyReply(std::string_view stem, char query);
  std::string everythingReply(char query);
  std::string streamReply();
  std::string queryValue(const Setting& s, char query, bool& ok) const;
  bool runAction(const std::string& tag, const std::string& value, std::string& reply);

  void startRead(Clock::time_point now, std::vector<Emission>& out);
  void stopRead();
  void deliver(std::vector<Emission>& out);
  void emitMessage(const Barcode& code, std::vector<Emission>& out);
  bool flag(std::string_view tag) const;
  void applyProfile();
  void downloadEnded();

  SettingsTable base_;
  SettingsTable table_;
  Profile profile_;
  bool bootCode_ = false;
  LineState line_;

  RxState rx_ = RxState::Idle;
  std::string frame_;
  bool inQuote_ = false;
  char class_ = 0;

  std::deque<Barcode> queue_;
  std::deque<std::string> buffered_;  // messages held in buffered data mode
  bool reading_ = false;
  size_t readCount_ = 0;
  std::optional<Clock::time_point> readDeadline_;
  unsigned beeps_ = 0;
  unsigned escapes_ = 0;
  DownloadReceiver download_;
  Camera camera_;
};

}  // namespace imgsim
