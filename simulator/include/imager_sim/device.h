// The simulated imager on a pseudo-terminal: the model of model.h served on
// the master side by a thread of its own, with pacing, injected faults, a log
// of the last frames and a control interface for tests in the same process.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "imager_sim/model.h"
#include "imager_sim/tray.h"
#include "platform/pty.h"

namespace imgsim {

// Injected faults. Each applies to everything the device sends.
struct Faults {
  bool silent = false;         // answers nothing (commands still take effect)
  int delayMs = 0;             // every reply leaves this much later
  size_t splitBytes = 0;       // replies go in pieces of this many bytes ...
  int splitGapMs = 0;          // ... with this gap between them
  double garbleRate = 0.0;     // probability that a byte sent is corrupted
  uint32_t garbleSeed = 1;
  long truncateTo = -1;        // replies cut to their first N bytes
  long vanishAfter = -1;       // the master closes after the reply to frame N
  bool vanishMidway = false;   // ... halfway through that reply
  DownloadFaults download;     // faults of firmware transfers (download.h)
  ImageFaults image;           // failures of image transfers
  long probeJunk = 0;          // the next N line probes are answered with four bytes of junk
  int trickleMs = 0;           // menu replies never end: a byte every this many ms (see parseFault)
};

// One fault option as the program takes it: "silent", "delay=MS", "split=BYTES[,GAPMS]",
// "garble=RATE[,SEED]", "truncate=BYTES", "vanish=FRAMES[,mid]", "probejunk=N", "trickle=MS"
// (a menu reply goes out a byte every MS ms without its terminator, then filler bytes '~' at the
// same pace until the host sends its next frame: a reply that never ends), "download=..."
// (download.h), the image faults "image-cut=BYTES", "image-corrupt=BLOCK[,always]",
// "image-noack", or "none".
bool parseFault(const std::string& spec, Faults& into, std::string* error);

// Bytes in a readable form for logs: control bytes as <SYN>, <CR>, <ACK> ..., others as <xx>.
std::string describeBytes(std::string_view bytes);

struct LogEntry {
  enum class Dir { Received, Sent };
  Dir dir;
  ReceivedFrame::Kind kind;  // for received frames
  Emission::Kind sentKind;   // for sent ones
  std::string bytes;
  Clock::time_point at;
};

class Device {
 public:
  struct Options {
    Profile profile;
    Faults faults;
    bool pace = false;                              // send at the line's byte rate
    std::optional<SettingsTable> table;             // instead of the built-in one
    std::function<void(const std::string&)> log;    // one line per frame received and sent
    std::optional<Scene> scene;                     // instead of the synthetic one
    std::optional<TraySetup> tray;                  // a page on the tray instead of a scene
    int imageProtocol = 0;                          // 2 or 3: ship every image with that protocol
  };

  // The log keeps the last this many entries (frames received and sent); older ones are dropped and counted.
  static constexpr size_t kLogLimit = 4096;
  // A host that leaves the line's queue full this long loses what the device still had to send.
  static constexpr int kStallLimitMs = 2000;

  Device();
  explicit Device(Options options);
  ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  // Opens the pseudo-terminal and starts serving it. 0 or an errno value.
  int start();
  // Stops the thread and closes the master.
  void stop();
  const std::string& slavePath() const { return slavePath_; }
  bool running() const { return running_; }
  // The master was closed by the vanish fault.
  bool vanished() const { return vanished_; }
  // Blocks until the device thread has ended (vanished or stopped) or the time has passed.
  bool waitEnded(int timeoutMs);

  // --- control interface (any thread) ---
  void queueBarcode(const Barcode& code);
  void queueBarcode(const std::string& data, const std::string& id = "j]C") { queueBarcode(Barcode{data, id}); }
  void pressTrigger(bool pressed);  // the physical trigger, with its trigger notice
  // The last kLogLimit entries, oldest first.
  // An operator's scan, unasked by the host: trigger pressed (notice), the code
  // read at once, trigger released (notice). In buffered data mode the code is
  // kept for the host instead.
  void scan(const Barcode& code);
  void scan(const std::string& data, const std::string& id = "j]C") { scan(Barcode{data, id}); }
  // Probes answered since start (what the probe-junk fault counts down).
  long probesAnswered() const;
  std::vector<LogEntry> log() const;
  // Entries dropped from the log since the last clearLog() to keep it bounded.
  size_t logDropped() const;
  // The bytes of every frame received that the log still holds, in order, garbled ones included
  // (log() tells them apart).
  std::vector<std::string> framesReceived() const;
  // Frames received since the last clearLog(), dropped ones included: the index the next frame gets.
  size_t framesReceivedCount() const;
  void clearLog();
  // Bytes given up on since start because the host did not read them.
  size_t outputDropped() const;
  // How often a host has closed the line (or died holding it) since start.
  size_t hostCloses() const;
  std::optional<std::string> setting(const std::string& tag) const;
  std::optional<std::string> storedSetting(const std::string& tag) const;
  bool setSetting(const std::string& tag, const std::string& value);
  void setProfile(const Profile& profile);
  void setFaults(const Faults& faults);
  void setPace(bool pace);
  LineState line() const;
  void setLine(const LineState& line);
  void powerCycle();
  // Runs fn on the model under the device's lock.
  void withModel(const std::function<void(Model&)>& fn);
  // Waits until a received frame at index >= from (counted as framesReceivedCount() counts)
  // matches the regular expression (ECMAScript, searched in the frame's bytes); returns that
  // frame, or nothing after timeoutMs. A malformed pattern throws std::regex_error.
  std::optional<std::string> waitForFrame(const std::string& pattern, int timeoutMs, size_t from = 0);

 private:
  struct Chunk {
    Clock::time_point notBefore;
    std::string bytes;
    std::optional<LineState> newLine;
    bool vanish = false;
    bool trickle = false;  // part of a reply that never ends (the trickle fault)
  };

  void run();
  void handleInput(const uint8_t* data, size_t n, Clock::time_point now);
  void enqueue(std::vector<Emission>& out, Clock::time_point now, bool vanishAfter);
  // Sends what is due; returns when the next piece is due (if any).
  std::optional<Clock::time_point> sendDue(Clock::time_point now);
  // Gives up on everything queued; line changes and the vanish fault it carried still take effect.
  size_t dropOutput(Clock::time_point now);
  bool hostRateMatches() const;
  void logLine(const char* dir, std::string_view bytes);
  void record(LogEntry entry);

  Options opt_;
  Model model_;
  plat::PtyMaster pty_;
  std::string slavePath_;  // kept after a vanished master is closed
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> running_{false};
  std::atomic<bool> vanished_{false};

  std::deque<Chunk> outq_;
  size_t sentOffset_ = 0;
  std::optional<Clock::time_point> vanishAt_;
  Clock::time_point lineFreeAt_{};
  std::optional<Clock::time_point> txFrom_;        // paced: when the next byte started on the line
  std::optional<Clock::time_point> stalledSince_;  // the line's queue is full since then
  std::optional<Clock::time_point> trickleNext_;   // trickle fault: when the next filler byte is due
  size_t outputDropped_ = 0;
  size_t hostCloses_ = 0;
  std::deque<LogEntry> log_;
  size_t logDropped_ = 0;
  size_t receivedDropped_ = 0;  // frames among the dropped entries
  Clock::time_point rxLineFreeAt_{};  // paced: when the bytes received so far have all arrived
  long framesCounted_ = 0;
  long probesAnswered_ = 0;
  std::mt19937 rng_;
};

}  // namespace imgsim
