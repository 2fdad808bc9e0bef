// The simulated imager served on the master side of a pseudo-terminal.
#include "imager_sim/device.h"

#include <algorithm>
#include <regex>

namespace imgsim {

namespace {

// How long the thread waits for input at most, so that control calls are served promptly.
constexpr int kPollMs = 5;
// The most bytes handed to the pty in one write.
constexpr size_t kMaxPiece = 65536;
// How long the vanish fault waits after its last bytes before it closes the master.
constexpr int kVanishGraceMs = 200;

// What a byte sent at one rate looks like when read at another: never a control
// or printable character, so it cannot form a frame.
char mangle(char b) { return static_cast<char>((static_cast<uint8_t>(b) * 7u + 0x35u) | 0x80u); }

}  // namespace

Device::Device() : Device(Options{}) {}

Device::Device(Options options)
    : opt_(std::move(options)),
      model_(opt_.table ? *opt_.table : SettingsTable::builtin(), opt_.profile),
      rng_(opt_.faults.garbleSeed) {
  model_.download().setFaults(opt_.faults.download);
  if (opt_.scene) model_.camera().setScene(*opt_.scene);
  if (opt_.tray) model_.camera().setTray(*opt_.tray);
  model_.camera().setProtocol(opt_.imageProtocol);
  model_.camera().setFaults(opt_.faults.image);
}

// A std::thread destroyed while still joinable ends the whole program, so the thread is joined
// first.
Device::~Device() { stop(); }

// Opens the pty and starts the thread; returns 0 when it runs or already ran, else the error from
// opening. The shared state is reset before the thread exists and so needs no lock.
int Device::start() {
  if (running_) return 0;
  // A thread that ended on its own (the vanish fault) is still to be joined.
  if (thread_.joinable()) thread_.join();
  int rc = pty_.open();
  if (rc != 0) return rc;
  slavePath_ = pty_.slavePath();
  stop_ = false;
  vanished_ = false;
  // A time left from an earlier vanish would make the new run deaf to input and close the line
  // again.
  vanishAt_.reset();
  // Set before the thread starts, so that waitEnded can't take a thread that has not begun for one
  // that has ended.
  running_ = true;
  thread_ = std::thread([this] { run(); });
  return 0;
}

// The thread reads from pty_ without holding the lock, so the pty may be closed only after the
// join. The flag is seen after one poll at most, and a second call does nothing more.
void Device::stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  running_ = false;
  pty_.close();
}

// Returns true once the thread has ended, at once if it is not running, and false on timeout.
bool Device::waitEnded(int timeoutMs) {
  std::unique_lock<std::mutex> lk(mu_);
  return cv_.wait_for(lk, std::chrono::milliseconds(timeoutMs), [&] { return !running_.load(); });
}

void Device::run() {
  uint8_t buf[4096];
  while (!stop_) {
    auto now = Clock::now();
    int timeout = kPollMs;
    bool blocked = false;  // the last write was short: wake as soon as the line takes more
    {
      std::lock_guard<std::mutex> lk(mu_);
      if (trickleNext_ && outq_.empty()) {
        // The reply that never ends goes on, a filler byte at a time.
        if (opt_.faults.trickleMs <= 0) {
          trickleNext_.reset();
        } else {
          outq_.push_back({*trickleNext_, "~", std::nullopt, false, true});
          *trickleNext_ += std::chrono::milliseconds(opt_.faults.trickleMs);
        }
      }
      std::optional<Clock::time_point> due = sendDue(now);
      if (vanished_) break;
      blocked = stalledSince_.has_value();
      auto deadline = model_.nextDeadline();
      if (deadline && (!due || *deadline < *due)) due = deadline;
      if (due) {
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(*due - now).count();
        timeout = static_cast<int>(std::clamp<long long>(ms, 0, kPollMs));
      }
    }
    plat::IoResult r = pty_.read(buf, sizeof buf, timeout, blocked);
    now = Clock::now();
    bool hostGone = r.error == ENODEV;
    {
      std::lock_guard<std::mutex> lk(mu_);
      if (r.count > 0) handleInput(buf, r.count, now);
      if (hostGone) {
        // The host has closed the line: whatever was half received or unsent is
        // lost. Hold the slave so that the next host finds the line as it was.
        model_.resetReceiver();
        dropOutput(now);
        ++hostCloses_;
        hostGone = pty_.holdSlave() != 0;
      }
      std::vector<Emission> out;
      model_.tick(now, out);
      enqueue(out, now, false);
    }
    if (hostGone) std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
  }
  {
    std::lock_guard<std::mutex> lk(mu_);
    running_ = false;
  }
  cv_.notify_all();
}

// Compares the baud rate alone. Settings that can't be read count as a match, so the bytes pass
// unchanged.
bool Device::hostRateMatches() const {
  plat::LineSettings host;
  if (pty_.slaveSettings(host) != 0) return true;
  return host.baud == model_.line().baud;
}

// Runs with mu_ held, so the log callback must not call a Device method that takes the lock: the
// mutex is not recursive and the call would hang.
void Device::logLine(const char* dir, std::string_view bytes) {
  if (opt_.log) opt_.log(std::string(dir) + " " + describeBytes(bytes));
}

void Device::handleInput(const uint8_t* data, size_t n, Clock::time_point now) {
  if (vanishAt_) return;  // going away: hears nothing more
  std::string bytes(reinterpret_cast<const char*>(data), n);
  if (opt_.pace) {
    // The bytes have all arrived only after their time on the line; what the
    // device answers cannot leave before that.
    const LineState& l = model_.line();
    const auto byteTime = std::chrono::nanoseconds(1000000000LL * l.bitsPerByte() / std::max<uint32_t>(l.baud, 1));
    rxLineFreeAt_ = std::max(rxLineFreeAt_, now) + byteTime * static_cast<long>(n);
    now = rxLineFreeAt_;
  }
  if (!hostRateMatches()) {
    // At another rate the device hears only noise.
    for (char& c : bytes) c = mangle(c);
  }
  std::vector<ReceivedFrame> frames;
  std::vector<Emission> out;
  model_.receive(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), now, frames, out);
  bool vanish = false;
  for (auto& f : frames) {
    logLine(f.kind == ReceivedFrame::Kind::Garbled ? "RX?" : "RX ", f.bytes);
    record({LogEntry::Dir::Received, f.kind, Emission::Kind::Reply, f.bytes, now});
    if (f.kind != ReceivedFrame::Kind::Garbled && ++framesCounted_ == opt_.faults.vanishAfter) vanish = true;
  }
  if (!frames.empty() && trickleNext_) {
    // The host has gone on: the endless reply ends, with what of it is not yet sent.
    trickleNext_.reset();
    while (!outq_.empty() && outq_.back().trickle && (outq_.size() > 1 || sentOffset_ == 0)) outq_.pop_back();
  }
  if (model_.download().takeVanishRequest()) vanish = true;
  enqueue(out, now, vanish);
  if (!frames.empty()) cv_.notify_all();
}

void Device::enqueue(std::vector<Emission>& out, Clock::time_point now, bool vanishAfter) {
  const Faults& f = opt_.faults;
  Clock::time_point at = now + std::chrono::milliseconds(f.delayMs);
  if (!outq_.empty()) at = std::max(at, outq_.back().notBefore);
  for (size_t k = 0; k < out.size(); ++k) {
    Emission& e = out[k];
    const bool last = k + 1 == out.size();
    if (e.kind == Emission::Kind::Probe) {
      ++probesAnswered_;
      if (opt_.faults.probeJunk > 0) {
        // Four bytes that are no probe answer: what a line full of noise gives back.
        --opt_.faults.probeJunk;
        e.bytes = std::string("\x15\x06?\x7f", 4);
      }
    }
    std::string bytes = f.silent ? std::string() : std::move(e.bytes);
    if (f.truncateTo >= 0 && bytes.size() > static_cast<size_t>(f.truncateTo)) bytes.resize(f.truncateTo);
    if (last && vanishAfter && f.vanishMidway) bytes.resize(bytes.size() / 2);
    if (f.garbleRate > 0) {
      std::uniform_real_distribution<double> p(0.0, 1.0);
      std::uniform_int_distribution<int> x(1, 255);
      for (char& c : bytes)
        if (p(rng_) < f.garbleRate) c = static_cast<char>(static_cast<uint8_t>(c) ^ x(rng_));
    }
    if (!bytes.empty()) {
      logLine("TX ", bytes);
      record({LogEntry::Dir::Sent, ReceivedFrame::Kind::Menu, e.kind, bytes, now});
    }
    const bool trickle = f.trickleMs > 0 && e.kind == Emission::Kind::Reply && !bytes.empty();
    if (trickle) bytes.pop_back();  // the terminator never comes
    const size_t piece = trickle ? 1 : f.splitBytes > 0 ? f.splitBytes : std::max<size_t>(bytes.size(), 1);
    const int gapMs = trickle ? f.trickleMs : f.splitGapMs;
    size_t pos = 0;
    do {
      Chunk c{at, bytes.substr(pos, piece), std::nullopt, false, trickle};
      pos += piece;
      if (pos >= bytes.size()) {
        c.newLine = e.newLine;
        c.vanish = last && vanishAfter;
      } else if (gapMs > 0) {
        at += std::chrono::milliseconds(gapMs);
      }
      outq_.push_back(std::move(c));
    } while (pos < bytes.size());
    if (trickle) trickleNext_ = at + std::chrono::milliseconds(f.trickleMs);
  }
  if (out.empty() && vanishAfter) outq_.push_back({at, {}, std::nullopt, true});
  out.clear();
}

// Writes what is due and returns when to look again, or nothing when the queue is empty or the
// line has closed. mu_ must be held. One chunk may need many calls; sentOffset_ remembers how far
// it got.
std::optional<Clock::time_point> Device::sendDue(Clock::time_point now) {
  while (!outq_.empty()) {
    Chunk& c = outq_.front();
    if (c.notBefore > now) {
      txFrom_.reset();  // the line idles until then
      return c.notBefore;
    }
    if (sentOffset_ < c.bytes.size()) {
      size_t n = c.bytes.size() - sentOffset_;
      std::chrono::nanoseconds byteTime{0};
      if (opt_.pace) {
        const LineState& l = model_.line();
        byteTime = std::chrono::nanoseconds(1000000000LL * l.bitsPerByte() / std::max<uint32_t>(l.baud, 1));
        // A byte reaches the host once its last bit has been on the line, the first one too.
        if (!txFrom_) txFrom_ = std::max(now, lineFreeAt_);
        // Counts the whole bytes whose time has passed. With 1 ms a byte and txFrom_ 3.5 ms ago
        // that is 3; txFrom_ then moves on by 3 ms, so the half millisecond is kept and rounding
        // doesn't add up.
        const auto done = now > *txFrom_ ? static_cast<size_t>((now - *txFrom_) / byteTime) : 0;
        if (done == 0) return *txFrom_ + byteTime;
        n = std::min(n, done);
      }
      // The pty takes a few KiB a write: a bounded piece, not the rest of a
      // megabyte image copied for every write.
      n = std::min(n, kMaxPiece);
      std::string piece = c.bytes.substr(sentOffset_, n);
      // Only the copy is mangled. After a short write the rest is taken again from the unmangled
      // chunk, and each piece follows the rate the host has at that moment.
      if (!hostRateMatches())
        for (char& ch : piece) ch = mangle(ch);
      // Never waits: a host that does not read must not hold up the thread, the stop
      // flag or the control interface.
      plat::IoResult w = pty_.writeSome(piece.data(), piece.size());
      // Nobody listens: the bytes are lost as on an open line.
      if (w.error != 0) w.count = n;
      sentOffset_ += w.count;
      if (opt_.pace) {
        *txFrom_ += byteTime * static_cast<long>(w.count);
        lineFreeAt_ = *txFrom_;
      }
      if (w.count < n) {
        // The line's queue is full: try again shortly, and give up on a host that does not read.
        if (!stalledSince_) stalledSince_ = now;
        if (now - *stalledSince_ < std::chrono::milliseconds(kStallLimitMs))
          return now + std::chrono::milliseconds(kPollMs);
        // This empties the queue and leaves c dangling, so the loop must end without touching c
        // again.
        const size_t lost = dropOutput(now);
        logLine("TX!", std::to_string(lost) + " bytes dropped: the host does not read");
        break;
      }
      // Only a full write ends a stall; after a partial one the time keeps running.
      stalledSince_.reset();
      if (sentOffset_ < c.bytes.size()) continue;
    }
    // The new line settings wait until the chunk's last byte has been written at the old ones.
    if (c.newLine) model_.setLine(*c.newLine);
    // Copied because pop_front destroys the chunk c refers to.
    const bool vanish = c.vanish;
    outq_.pop_front();
    sentOffset_ = 0;
    if (vanish) {
      // Bytes still queued in the pty die with the master: give the host a moment to take them.
      vanishAt_ = now + std::chrono::milliseconds(kVanishGraceMs);
      outq_.clear();
      break;
    }
  }
  if (outq_.empty()) txFrom_.reset();
  if (vanishAt_) {
    // Until the grace time is over the caller is told when to return; then the master closes, and
    // run leaves its loop on vanished_.
    if (now < *vanishAt_) return vanishAt_;
    pty_.close();
    vanished_ = true;
  }
  return std::nullopt;
}

// Discards the queued bytes but keeps their side effects: line changes are applied in order and a
// vanish is still armed. Otherwise the device would stay at a rate it has already agreed to leave.
size_t Device::dropOutput(Clock::time_point now) {
  size_t lost = 0;
  for (const Chunk& c : outq_) {
    lost += c.bytes.size();
    if (c.newLine) model_.setLine(*c.newLine);
    if (c.vanish && !vanishAt_) vanishAt_ = now + std::chrono::milliseconds(kVanishGraceMs);
  }
  // Bytes of the front chunk that were already written are not lost: 300 queued with 100 sent
  // gives 200. min keeps the unsigned value from wrapping.
  if (!outq_.empty()) lost -= std::min(lost, sentOffset_);
  outq_.clear();
  sentOffset_ = 0;
  txFrom_.reset();
  stalledSince_.reset();
  outputDropped_ += lost;
  return lost;
}

// Keeps the newest kLogLimit entries; each call adds one, so dropping one is enough. Dropped
// received frames are counted, because frame numbers in waitForFrame run on across them.
void Device::record(LogEntry entry) {
  log_.push_back(std::move(entry));
  if (log_.size() <= kLogLimit) return;
  if (log_.front().dir == LogEntry::Dir::Received) ++receivedDropped_;
  log_.pop_front();
  ++logDropped_;
}

// --- control interface ------------------------------------------------------

void Device::queueBarcode(const Barcode& code) {
  std::lock_guard<std::mutex> lk(mu_);
  std::vector<Emission> out;
  auto now = Clock::now();
  model_.queueBarcode(code, now, out);
  // Nothing is written here; the thread finds the chunks on its next pass.
  enqueue(out, now, false);
}

void Device::pressTrigger(bool pressed) {
  std::lock_guard<std::mutex> lk(mu_);
  std::vector<Emission> out;
  auto now = Clock::now();
  model_.hardwareTrigger(pressed, now, out);
  enqueue(out, now, false);
}

std::vector<LogEntry> Device::log() const {
  std::lock_guard<std::mutex> lk(mu_);
  return {log_.begin(), log_.end()};
}

size_t Device::logDropped() const {
  std::lock_guard<std::mutex> lk(mu_);
  return logDropped_;
}

size_t Device::outputDropped() const {
  std::lock_guard<std::mutex> lk(mu_);
  return outputDropped_;
}

size_t Device::hostCloses() const {
  std::lock_guard<std::mutex> lk(mu_);
  return hostCloses_;
}

// Returns only frames still in the log, garbled ones included, so there can be fewer than
// framesReceivedCount reports.
std::vector<std::string> Device::framesReceived() const {
  std::lock_guard<std::mutex> lk(mu_);
  std::vector<std::string> v;
  for (const auto& e : log_)
    if (e.dir == LogEntry::Dir::Received) v.push_back(e.bytes);
  return v;
}

// Counts dropped frames too. Passed to waitForFrame as from, the result skips everything received
// so far.
size_t Device::framesReceivedCount() const {
  std::lock_guard<std::mutex> lk(mu_);
  return receivedDropped_ + static_cast<size_t>(std::count_if(
                                 log_.begin(), log_.end(), [](const LogEntry& e) { return e.dir == LogEntry::Dir::Received; }));
}

// Frame numbering starts again at 0, so a from value taken earlier no longer fits.
void Device::clearLog() {
  std::lock_guard<std::mutex> lk(mu_);
  log_.clear();
  logDropped_ = receivedDropped_ = 0;
}

// The value in force now, in contrast to storedSetting; an unknown tag or an action has none.
std::optional<std::string> Device::setting(const std::string& tag) const {
  std::lock_guard<std::mutex> lk(mu_);
  const Setting* s = model_.table().find(tag);
  if (!s || s->kind == SettingKind::Action) return std::nullopt;
  return s->current;
}

std::optional<std::string> Device::storedSetting(const std::string& tag) const {
  std::lock_guard<std::mutex> lk(mu_);
  const Setting* s = model_.table().find(tag);
  if (!s || s->kind == SettingKind::Action) return std::nullopt;
  return s->stored;
}

bool Device::setSetting(const std::string& tag, const std::string& value) {
  std::lock_guard<std::mutex> lk(mu_);
  if (!model_.setValue(tag, value)) return false;
  // These two tags describe the line itself, so the change takes effect at once and does not wait
  // behind queued output.
  if (tag == "232BAD" || tag == "232WRD") model_.setLine(model_.tableLine());
  return true;
}

void Device::setProfile(const Profile& profile) {
  std::lock_guard<std::mutex> lk(mu_);
  model_.setProfile(profile);
}

// Replaces all faults, reseeds the generator and restarts the frame count, so vanish counts from
// this call. Chunks already queued keep what the old faults made of them.
void Device::setFaults(const Faults& faults) {
  std::lock_guard<std::mutex> lk(mu_);
  opt_.faults = faults;
  model_.download().setFaults(faults.download);
  model_.camera().setFaults(faults.image);
  rng_.seed(faults.garbleSeed);
  framesCounted_ = 0;
}

void Device::setPace(bool pace) {
  std::lock_guard<std::mutex> lk(mu_);
  opt_.pace = pace;
}

LineState Device::line() const {
  std::lock_guard<std::mutex> lk(mu_);
  return model_.line();
}

void Device::setLine(const LineState& line) {
  std::lock_guard<std::mutex> lk(mu_);
  model_.setLine(line);
}

void Device::powerCycle() {
  std::lock_guard<std::mutex> lk(mu_);
  model_.powerCycle();
}

// fn runs with mu_ held: it must not call Device methods that lock, nor keep the reference for use
// after it returns.
void Device::withModel(const std::function<void(Model&)>& fn) {
  std::lock_guard<std::mutex> lk(mu_);
  fn(model_);
}

// Waits for a received frame that contains a match, starting at frame number from, and returns
// nothing on timeout. Frames already in the log are tested first. A malformed pattern throws
// before the lock is taken.
std::optional<std::string> Device::waitForFrame(const std::string& pattern, int timeoutMs, size_t from) {
  std::regex re(pattern, std::regex::ECMAScript);
  std::unique_lock<std::mutex> lk(mu_);
  std::optional<std::string> found;
  auto check = [&] {
    // Numbering starts with the dropped frames: with 3 dropped and from = 5, the first two
    // received frames still in the log are passed over and the third is tested.
    size_t idx = receivedDropped_;
    for (const auto& e : log_) {
      if (e.dir != LogEntry::Dir::Received) continue;
      if (idx++ >= from && std::regex_search(e.bytes, re)) {
        found = e.bytes;
        return true;
      }
    }
    return false;
  };
  cv_.wait_for(lk, std::chrono::milliseconds(timeoutMs), check);
  return found;
}

}  // namespace imgsim
