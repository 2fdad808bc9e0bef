// The simulated imager's behaviour: frames, menu commands, probe, triggers.
#include "imager_sim/model.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace imgsim {

namespace {

// Families whose members a reply to "everything" lists in the compressed form.
constexpr std::string_view kStems[] = {
    "128", "16K", "232", "4CB", "A25", "AUS", "AZT", "BEP", "C11", "C39", "C49", "C93", "CBF",
    "CBR", "COM", "CPC", "CPN", "DEC", "DLY", "E13", "EA8", "I25", "IDM", "IMG", "KPC", "MAX",
    "MPD", "MSG", "MSI", "NET", "OCR", "PDF", "PLN", "PLS", "POS", "PWR", "QRC", "R25", "REV",
    "RSE", "SCN", "SDR", "SEQ", "SNP", "T39", "TEL", "TRG", "TRI", "UPA", "UPE", "X25"};

bool isStem(std::string_view s) {
  return std::find(std::begin(kStems), std::end(kStems), s) != std::end(kStems);
}

// Stems of the symbologies a linear-and-stacked engine lacks.
constexpr std::string_view kMatrixStems[] = {"AZT", "1MS", "3MS", "9MS", "IMS", "EMS", "UMS", "IDM", "MAX",
                                             "NET", "QRC", "BPO", "CAN", "AUS", "CBF", "JAP", "PLN", "KIX",
                                             "16K", "TAG", "4CB"};

struct EngineVariant {
  const char* profile;
  const char* deviceName;  // "P_NAME"
  const char* model;       // product name in the revision report
  int width, height;
  bool legacy, noMatrix, bootCode;
  const char* deviceSerial;
  const char* engineSerial;
};

constexpr EngineVariant kVariants[] = {
    {"default", "QL5X80", "QL5X80", 1280, 1024, false, false, false, "19321B0245", "5X80A01234"},
    {"legacy", "QL7010", "QL7010", 640, 480, true, false, false, "07114A0017", "7010C00412"},
    {"752", "QL4X52", "QL4X52", 752, 480, false, true, false, "12208C0733", "4X52B00921"},
    {"bootcode", "QL5X80", "QL5X80", 1280, 1024, false, false, true, "19321B0246", "5X80A01235"},
    {"rv10", "QL5X80", "rv10", 1280, 1024, false, false, false, "RV10000001", "5X80R10001"},
    {"rv50", "QL5X80", "RV50", 1280, 1024, false, false, false, "RV50000001", "5X80R50001"},
};

const EngineVariant& variant(const std::string& name) {
  for (const auto& v : kVariants)
    if (name == v.profile) return v;
  return kVariants[0];
}

std::string unquote(std::string_view v) {
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') return std::string(v.substr(1, v.size() - 2));
  return std::string(v);
}

// Splits a body at ';' outside double quotes.
std::vector<std::string_view> splitItems(std::string_view body) {
  std::vector<std::string_view> items;
  bool quote = false;
  size_t start = 0;
  for (size_t i = 0; i < body.size(); ++i) {
    if (body[i] == '"') quote = !quote;
    else if (body[i] == ';' && !quote) {
      items.push_back(body.substr(start, i - start));
      start = i + 1;
    }
  }
  items.push_back(body.substr(start));
  return items;
}

std::string hex2(int n) {
  char b[3];
  std::snprintf(b, sizeof b, "%02X", n & 0xFF);
  return b;
}

}  // namespace

WordFormat wordFormat(int index) {
  // data bits, parity, stop bits by "232WRD" index
  static constexpr struct {
    uint8_t d;
    plat::Parity p;
    uint8_t s;
  } t[15] = {{7, plat::Parity::None, 1},  {7, plat::Parity::None, 2},  {8, plat::Parity::None, 1},
             {7, plat::Parity::Even, 1},  {7, plat::Parity::Even, 2},  {8, plat::Parity::Even, 1},
             {7, plat::Parity::Odd, 1},   {7, plat::Parity::Odd, 2},   {8, plat::Parity::Odd, 1},
             {7, plat::Parity::Space, 1}, {7, plat::Parity::Space, 2}, {8, plat::Parity::Space, 1},
             {7, plat::Parity::Mark, 1},  {7, plat::Parity::Mark, 2},  {8, plat::Parity::Mark, 1}};
  if (index < 0 || index > 14) return {};
  return {t[index].d, t[index].p, t[index].s};
}

int baudIndex(uint32_t baud) {
  for (int i = 0; i < 13; ++i)
    if (kBaudTable[i] == baud) return i;
  return -1;
}

const std::vector<std::string>& profileNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> n;
    for (const auto& v : kVariants) n.emplace_back(v.profile);
    return n;
  }();
  return names;
}

bool isProfileName(const std::string& name) {
  const auto& n = profileNames();
  return std::find(n.begin(), n.end(), name) != n.end();
}

std::optional<std::string> profileProblem(const Profile& profile, const SettingsTable& base) {
  if (!isProfileName(profile.name)) return "unknown profile '" + profile.name + "'";
  Model m(base, profile);
  const SettingsTable& t = m.table();
  // What the host takes for a serial number is a run of capital letters and digits, and each
  // setting that carries it keeps to its length (the revision report holds line breaks, which a
  // text value may not, so only lengths are judged).
  auto serialProblem = [&](const std::string& what, const std::string& value,
                           std::initializer_list<const char*> tags) -> std::optional<std::string> {
    bool ok = !value.empty();
    for (char c : value) ok = ok && ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'));
    int64_t room = INT64_MAX;
    for (const char* tag : tags)
      if (const Setting* s = t.find(tag); s && s->hasRange)
        room = std::min(room, s->max - static_cast<int64_t>(s->current.size() - value.size()));
    if (ok && static_cast<int64_t>(value.size()) <= room) return std::nullopt;
    return what + " '" + value + "': capital letters and digits only, 1 to " + std::to_string(room) + " of them";
  };
  if (profile.deviceSerial)
    if (auto p = serialProblem("device serial number", *profile.deviceSerial, {"USBSRN", "REVINF"})) return p;
  if (profile.engineSerial)
    if (auto p = serialProblem("engine serial number", *profile.engineSerial, {"ENGFSL", "REVINF"})) return p;
  if (profile.aimer) {
    const Setting* x = t.find("IMGCTX");
    const Setting* y = t.find("IMGCTR");
    if (x && y && (!x->accepts(std::to_string(profile.aimer->first)) || !y->accepts(std::to_string(profile.aimer->second))))
      return "aimer centre " + std::to_string(profile.aimer->first) + "," + std::to_string(profile.aimer->second) +
             " lies outside the engine's image (X " + x->rangeText() + ", Y " + y->rangeText() + ")";
  }
  return std::nullopt;
}

std::string messageBody(const Barcode& code) {
  char len[8];
  std::snprintf(len, sizeof len, "%04zu", std::min<size_t>(code.data.size(), 9999));
  std::string id = code.id;
  id.resize(3, '\0');
  return std::string(len) + id + code.data.substr(0, 9999);
}

std::string barcodeMessage(const Barcode& code, bool withHeader) {
  if (!withHeader) return code.data;
  return messageBody(code) + "MSGGET" + kAck;
}

namespace {
const Barcode kNoRead{std::string("NR") + kCr + kLf, std::string{static_cast<char>(0x9C), '\0', '\0'}};
}

std::string noReadMessage(bool withHeader) { return barcodeMessage(kNoRead, withHeader); }

std::string probeAnswer(const WordFormat& w, bool bootCode) {
  // Third byte: 0x4E for 7 data bits or no parity, 0x8F for 8 data bits with parity
  // (what the host's probe checks), plus 0x10 with parity and 0x20 with two stop bits.
  const bool eightWithParity = w.dataBits == 8 && w.parity != plat::Parity::None;
  uint8_t c = eightWithParity ? 0x8F : 0x4E;
  if (w.parity != plat::Parity::None) c |= 0x10;
  if (w.stopBits == 2) c |= 0x20;
  // Fourth byte: '0' + the "232WRD" index, with 0x40 added while in boot code.
  int idx = 2;
  for (int i = 0; i < 15; ++i) {
    WordFormat f = wordFormat(i);
    if (f.dataBits == w.dataBits && f.parity == w.parity && f.stopBits == w.stopBits) idx = i;
  }
  uint8_t d = static_cast<uint8_t>(0x30 + idx + (bootCode ? 0x40 : 0));
  return std::string{kAck, kNak, static_cast<char>(c), static_cast<char>(d)};
}

std::string triggerNotice(bool pressed) {
  return std::string(1, kSyn) + "TRGEVT:" + (pressed ? '1' : '0') + kCr;
}

// ---------------------------------------------------------------------------

Model::Model(const SettingsTable& base, const Profile& profile) : base_(base) { setProfile(profile); }

void Model::setProfile(const Profile& profile) {
  profile_ = profile;
  table_ = base_;
  applyProfile();
  line_ = tableLine();
  queue_.clear();
  buffered_.clear();
  stopRead();
  resetReceiver();
  if (download_.active()) download_.reset();
}

void Model::applyProfile() {
  const EngineVariant& v = variant(profile_.name);
  bootCode_ = v.bootCode;
  const std::string devSerial = profile_.deviceSerial.value_or(v.deviceSerial);
  const std::string engSerial = profile_.engineSerial.value_or(v.engineSerial);
  const int ax = profile_.aimer ? profile_.aimer->first : v.width / 2;
  const int ay = profile_.aimer ? profile_.aimer->second : v.height / 2;

  auto setRange = [&](const char* tag, int64_t lo, int64_t hi, const std::string& def) {
    if (Setting* s = table_.find(tag)) {
      s->min = lo;
      s->max = hi;
      s->hasRange = true;
      s->current = s->stored = s->def = def;
    }
  };
  const int w = v.width, h = v.height;
  camera_.setEngineSize(w, h);
  camera_.setAimer(ax, ay);
  camera_.setAutoCrop(!v.legacy && !v.noMatrix);  // the older engines do not crop
  table_.setFactory("P_NAME", v.deviceName);
  table_.setFactory("USBSRN", devSerial);
  table_.setFactory("IMGMXX", std::to_string(w));
  table_.setFactory("IMGMXY", std::to_string(h));
  setRange("IMGCTX", 0, w - 1, std::to_string(ax));
  setRange("IMGCTR", 0, h - 1, std::to_string(ay));
  setRange("IMGWNL", 0, w - 1, "0");
  setRange("IMGWNT", 0, h - 1, "0");
  setRange("IMGWNR", 0, w - 1, std::to_string(w - 1));
  setRange("IMGWNB", 0, h - 1, std::to_string(h - 1));
  setRange("DECLFT", 0, w - 1, std::to_string(w / 2 - 50));
  setRange("DECRGT", 0, w - 1, std::to_string(w / 2 + 50));
  setRange("DECTOP", 0, h - 1, std::to_string(h / 2 - 50));
  setRange("DECBOT", 0, h - 1, std::to_string(h / 2 + 50));

  if (v.legacy) {
    for (const char* t : {"ENGFSL", "TAGENA", "4CBENA", "ENGILL", "IMGFSP", "IMGSNZ", "IMGAUT"}) table_.erase(t);
  }
  if (v.noMatrix) {
    for (auto stem : kMatrixStems) table_.erasePrefix(stem);
    table_.erase("ENGILL");
  }

  // Engine information: two hexadecimal digits of the field number, the value, ':'.
  if (table_.find("ENGFSL")) {
    const std::string fields[19] = {"5X8", engSerial, "", std::to_string(ax), std::to_string(ay),
                                    "120", "150", "120", "40", "3F2A", "3.02.0045", "1", "1", "20000",
                                    "120", "0", "30", "48", "A5C3"};
    std::string e;
    for (int i = 0; i < 19; ++i) e += hex2(i) + fields[i] + ":";
    table_.setFactory("ENGFSL", e);
  }

  // Revision report: the product name comes before the engine line, and the
  // engine serial number stands 55 characters after that line's 'E'.
  const std::string crlf = "\r\n";
  std::string engineLine = "Engine Serial Number:";
  engineLine.resize(55, ' ');
  std::string rep = crlf + "Product Name: " + v.model + " Imager" + crlf + "Boot Revision: BT 1.04" + crlf +
                    "Software Revision: 3.02.0045" + crlf + "Serial Number: " + devSerial + crlf +
                    "Image Size: " + std::to_string(w) + " x " + std::to_string(h) + crlf + engineLine + engSerial +
                    crlf + "Decoder Revision: 8.11" + crlf;
  table_.setFactory("REVINF", rep);
}

LineState Model::tableLine() const {
  LineState l;
  auto b = table_.number("232BAD");
  if (b && *b >= 0 && *b <= 12) l.baud = kBaudTable[*b];
  auto w = table_.number("232WRD");
  if (w) l.word = wordFormat(static_cast<int>(*w));
  return l;
}

void Model::setLine(const LineState& line) {
  line_ = line;
  // A change that a menu command made is in the table already, as running (and,
  // with '.', stored) values: storing it here would make a '!' change permanent.
  if (tableLine() == line) return;
  int bi = baudIndex(line.baud);
  if (bi >= 0) setValue("232BAD", std::to_string(bi));
  for (int i = 0; i < 15; ++i) {
    WordFormat f = wordFormat(i);
    if (f.dataBits == line.word.dataBits && f.parity == line.word.parity && f.stopBits == line.word.stopBits)
      setValue("232WRD", std::to_string(i));
  }
}

bool Model::setValue(std::string_view tag, const std::string& value) {
  Setting* s = table_.find(tag);
  if (!s || s->kind == SettingKind::Action) return false;
  s->current = s->stored = value;
  return true;
}

void Model::powerCycle() {
  if (download_.active()) {
    // Half an image is no image: the boot code starts.
    download_.reset();
    bootCode_ = true;
  }
  camera_.powerCycle();
  table_.restoreStored();
  line_ = tableLine();
  stopRead();
  buffered_.clear();
  resetReceiver();
}

bool Model::flag(std::string_view tag) const {
  auto n = table_.number(tag);
  return n && *n != 0;
}

// ---------------------------------------------------------------------------
// Receiving frames

void Model::resetReceiver() {
  rx_ = RxState::Idle;
  frame_.clear();
  inQuote_ = false;
  class_ = 0;
}

void Model::receive(const uint8_t* data, size_t n, Clock::time_point now, std::vector<ReceivedFrame>& frames,
                    std::vector<Emission>& out) {
  auto garbled = [&] {
    frames.push_back({ReceivedFrame::Kind::Garbled, frame_});
    resetReceiver();
  };
  for (size_t i = 0; i < n; ++i) {
    if (download_.active()) {
      // A transfer takes every byte until it ends.
      i += download_.receive(data + i, n - i, now, out) - 1;
      downloadEnded();
      continue;
    }
    const char b = static_cast<char>(data[i]);
    if (b == kSyn || data[i] == 0x1B) camera_.stopTrickle();
    if (data[i] == 0x1B && rx_ == RxState::Idle) ++escapes_;
    if (camera_.transferActive()) {
      // A block transfer takes the host's ACK, NAK and CAN; a new frame ends it.
      if (b != kSyn && rx_ == RxState::Idle) {
        std::string next = camera_.hostByte(data[i], now);
        if (!next.empty()) out.push_back({Emission::Kind::Reply, std::move(next), std::nullopt});
        continue;
      }
      camera_.abortTransfer();
    }
    if (b == kSyn) {
      // A new frame begins; whatever was pending was cut off.
      if (rx_ != RxState::Idle) garbled();
      frame_.assign(1, kSyn);
      rx_ = RxState::Class;
      continue;
    }
    switch (rx_) {
      case RxState::Idle:
        break;  // stray bytes between frames (wake-up characters, noise)
      case RxState::Class:
        frame_ += b;
        class_ = b;
        if (b == 'M' || b == 'Y' || b == 'T' || b == 'U' || b == 'C' || b == 'D') rx_ = RxState::ExpectCr;
        else if (b == 'N') rx_ = RxState::Short;
        else garbled();
        break;
      case RxState::ExpectCr:
        frame_ += b;
        if (b != kCr) garbled();
        else if (class_ == 'C') finishFrame(ReceivedFrame::Kind::Probe, now, frames, out);
        else if (class_ == 'T' || class_ == 'U') rx_ = RxState::TriggerDot;
        else {
          rx_ = RxState::Body;
          inQuote_ = false;
        }
        break;
      case RxState::TriggerDot:
        frame_ += b;
        if (b == '.')
          finishFrame(class_ == 'T' ? ReceivedFrame::Kind::TriggerOn : ReceivedFrame::Kind::TriggerOff, now, frames,
                      out);
        else garbled();
        break;
      case RxState::Short: {
        frame_ += b;
        const auto u = static_cast<unsigned char>(b);
        if (b == kCr) finishFrame(ReceivedFrame::Kind::Short, now, frames, out);
        else if (u < 0x20 || u > 0x7E || frame_.size() >= 32) garbled();  // 32 bytes with the CR at most
        break;
      }
      case RxState::Body: {
        frame_ += b;
        const auto u = static_cast<unsigned char>(b);
        if (b == '"') inQuote_ = !inQuote_;
        if (!inQuote_ && (b == '.' || b == '!'))
          finishFrame(class_ == 'D' ? ReceivedFrame::Kind::Download : ReceivedFrame::Kind::Menu, now, frames, out);
        else if (u < 0x20 || u > 0x7E || frame_.size() > kMaxBody + 3) garbled();  // SYN, class, CR
        break;
      }
    }
  }
}

void Model::finishFrame(ReceivedFrame::Kind kind, Clock::time_point now, std::vector<ReceivedFrame>& frames,
                        std::vector<Emission>& out) {
  std::string bytes = std::move(frame_);
  resetReceiver();
  frames.push_back({kind, bytes});
  switch (kind) {
    case ReceivedFrame::Kind::Probe:
      out.push_back({Emission::Kind::Probe, probeAnswer(line_.word, bootCode_), std::nullopt});
      break;
    case ReceivedFrame::Kind::TriggerOn:
      if (!bootCode_) startRead(now, out);
      break;
    case ReceivedFrame::Kind::TriggerOff:
      stopRead();
      break;
    case ReceivedFrame::Kind::Menu: {
      if (bootCode_) break;  // boot code serves no menu commands
      const char term = bytes.back();
      const std::string_view body = std::string_view(bytes).substr(3, bytes.size() - 4);
      if (Camera::isImageCommand(body)) {
        camera_.setByteTime(std::chrono::nanoseconds(1'000'000'000LL * line_.bitsPerByte() / line_.baud));
        out.push_back({Emission::Kind::Reply, camera_.command(body, term, now), std::nullopt});
        break;
      }
      std::string reply = menuReply(std::string_view(bytes).substr(3, bytes.size() - 4), term);
      Emission e{Emission::Kind::Reply, std::move(reply), std::nullopt};
      LineState want = tableLine();
      if (!(want == line_)) e.newLine = want;
      out.push_back(std::move(e));
      break;
    }
    case ReceivedFrame::Kind::Download:
      // The application and the boot code both take "<SYN>D<CR>A." and "B.":
      // the device runs its boot code from here until an application arrives.
      if (bytes == std::string{kSyn, 'D', kCr, 'A', '.'} || bytes == std::string{kSyn, 'D', kCr, 'B', '.'}) {
        stopRead();
        bootCode_ = true;
        download_.start(bytes[3] == 'B' ? fwfile::Kind::BootCode : fwfile::Kind::Application, engineFamily(), now, out);
      }
      break;
    case ReceivedFrame::Kind::Short:
    case ReceivedFrame::Kind::Garbled:
      break;  // the short action frame needs no answer
  }
}

std::string Model::engineFamily() const {
  // The engine name without its "QL": "QL5X80" takes files for "5X80".
  const std::string name = variant(profile_.name).deviceName;
  return name.substr(2);
}

void Model::downloadEnded() {
  auto r = download_.takeResult();
  if (!r) return;
  // A good file takes effect at once, settings and line kept: an application
  // runs and serves menu commands, new boot code restarts into itself. After
  // any failure the device stays in its boot code, ready for the next download.
  bootCode_ = !(r->installed && r->kind == fwfile::Kind::Application);
  resetReceiver();
}

// ---------------------------------------------------------------------------
// Menu commands

std::string Model::menuReply(std::string_view body, char terminator) {
  const bool permanent = terminator == '.';
  if (body == "$") return streamReply() + terminator;
  std::string reply;
  bool first = true;
  for (auto item : splitItems(body)) {
    const std::string sep = first ? "" : ";";
    // Even a refusal needs room: once it would not fit, the reply ends and the items
    // left are neither answered nor carried out, so the host never sees a reply
    // bigger than its buffer and no item it has no answer for has taken effect.
    const std::string refusal = sep + std::string(item.substr(0, 6)) + kNak;
    if (reply.size() + refusal.size() >= kMaxReply) break;
    first = false;
    const size_t room = kMaxReply - reply.size() - sep.size();
    // An item that changes something is refused before it is carried out when its answer might not fit.
    const std::optional<size_t> bound = effectAnswerBound(item);
    if (bound && *bound >= room) {
      reply += refusal;
      continue;
    }
    std::string answer = itemReply(item, permanent);
    // Repeated dumps in one command would otherwise make a reply of megabytes.
    reply += answer.size() >= room ? refusal : sep + answer;
  }
  return reply + terminator;
}

std::optional<size_t> Model::effectAnswerBound(std::string_view item) const {
  if (item == "?" || item == "^") return std::nullopt;
  if (item.size() == 4 && (item[3] == '?' || item[3] == '^' || item[3] == '*')) return std::nullopt;
  if (item.size() < 6) return std::nullopt;
  const std::string_view rest = item.substr(6);
  if (rest == "?" || rest == "^" || rest == "*") return std::nullopt;
  const Setting* s = table_.find(item.substr(0, 6));
  if (!s) {
    // Unknown tags change nothing; "xxxDFT" restores a family.
    if (item.substr(3, 3) != "DFT" || !rest.empty()) return std::nullopt;
  } else if (s->kind != SettingKind::Action && (rest.empty() || s->readOnly || !s->accepts(unquote(rest)))) {
    return std::nullopt;
  }
  // Accepted: the item as sent and ACK; refused: the tag and NAK; a fetch: the kept message.
  size_t bound = std::max<size_t>(item.size() + 1, 7);
  if (item == "MSGGET" && !buffered_.empty()) bound = std::max(bound, 7 + buffered_.front().size());
  return bound;
}

std::string Model::queryValue(const Setting& s, char query, bool& ok) const {
  ok = true;
  switch (query) {
    case '^':
      return s.def;
    case '*':
      ok = s.hasRange;
      return s.rangeText();
    default:
      if (s.tag == "ENGFSL") {
        // Field 12 (0C) reports the LEDs in use, which "ENGILL" selects; the host reads it as the illumination.
        const size_t at = s.current.find(":0C");
        const size_t end = at == std::string::npos ? at : s.current.find(':', at + 3);
        const Setting* ill = table_.find("ENGILL");
        if (end != std::string::npos && ill) return s.current.substr(0, at + 3) + ill->current + s.current.substr(end);
      }
      return s.current;
  }
}

std::string Model::itemReply(std::string_view item, bool permanent) {
  if (item == "?" || item == "^") return everythingReply(item[0]);
  if (item.size() == 4 && (item[3] == '?' || item[3] == '^' || item[3] == '*')) {
    // Aliases for the single UPC-E enables.
    if (item.substr(0, 3) == "UE0" || item.substr(0, 3) == "UE1") {
      const std::string tag = item[2] == '0' ? "UPEEN0" : "UPEEN1";
      return itemReply(tag + item[3], permanent);
    }
    return familyReply(item.substr(0, 3), item[3]);
  }
  if (item.size() < 6) return std::string(item) + kEnq;
  const std::string tag(item.substr(0, 6));
  const std::string_view rest = item.substr(6);
  Setting* s = table_.find(tag);
  if (!s) {
    // "xxxDFT" restores a family that exists.
    if (tag.substr(3) == "DFT" && rest.empty() && !table_.family(tag.substr(0, 3)).empty()) {
      table_.resetFamily(tag.substr(0, 3));
      return tag + kAck;
    }
    return tag + kEnq;
  }
  const bool isQuery = rest.empty() || rest == "?" || rest == "^" || rest == "*";
  if (s->kind == SettingKind::Action) {
    if (isQuery && !rest.empty()) return tag + kNak;
    std::string reply;
    const std::string value(rest);
    if (!s->accepts(value) || !runAction(tag, value, reply)) return tag + kNak;
    return reply;
  }
  if (isQuery) {
    bool ok = true;
    std::string v = queryValue(*s, rest.empty() ? '?' : rest[0], ok);
    return ok ? tag + v + kAck : tag + kNak;
  }
  if (s->readOnly) return tag + kNak;
  std::string value = unquote(rest);
  if (!s->accepts(value)) return tag + kNak;
  if (s->kind == SettingKind::Number) {
    value = std::to_string(*parseDecimal(value));
    if (tag == "232BAD" && *parseDecimal(value) > 9 && !flag("HIBAUD")) return tag + kNak;
  }
  s->current = value;
  if (permanent) s->stored = value;
  return tag + std::string(rest) + kAck;
}

bool Model::runAction(const std::string& tag, const std::string& value, std::string& reply) {
  reply = tag + value + kAck;
  if (tag == "BEPEXE") {
    ++beeps_;
  } else if (tag == "DEFALT") {
    table_.resetAll();
  } else if (tag == "SEQDFT") {
    table_.resetFamily("SEQ");
  } else if (tag == "ALLENA") {
    for (auto& s : table_.all()) {
      const std::string_view t = s.tag;
      const bool enable = (t.ends_with("ENA") && t != "OCRENA") || t == "UPEEN0" || t == "UPEEN1" || t == "C39B32";
      if (enable && s.kind == SettingKind::Number && s.accepts("1")) s.current = "1";
    }
  } else if (tag == "MSGGET") {
    if (buffered_.empty()) {
      reply = tag + kNak;
    } else {
      reply = tag + buffered_.front() + kAck;
      buffered_.pop_front();
    }
  }
  // PAPOPP, TSTAON, TSTAOF: accepted, nothing to model.
  return true;
}

std::string Model::familyReply(std::string_view stem, char query) {
  auto members = table_.family(stem);
  if (members.empty()) return std::string(stem) + kEnq;
  std::string reply;
  bool first = true;
  for (const Setting* s : members) {
    if (s->tag == "REVINF") continue;  // a report, not a setting of the family
    bool ok = true;
    std::string v = queryValue(*s, query, ok);
    if (!first) reply += ',';
    reply += first ? s->tag : s->tag.substr(3);
    if (ok) reply += v;
    reply += ok ? kAck : kNak;
    first = false;
  }
  return reply;
}

std::string Model::everythingReply(char query) {
  std::string reply;
  std::string lastStem;
  for (const auto& s : table_.all()) {
    // Every setting, the read-only ones and those the stream leaves out included (a host reading
    // all items needs the message size); the revision report is a report, not a setting.
    if (s.kind == SettingKind::Action || s.tag == "REVINF") continue;
    const std::string stem = s.stem();
    bool ok = true;
    std::string v = queryValue(s, query, ok);
    if (!reply.empty()) {
      if (stem == lastStem && isStem(stem)) reply += ',' + s.tag.substr(3);
      else reply += ';' + s.tag;
    } else {
      reply += s.tag;
    }
    reply += v;
    reply += kAck;
    lastStem = stem;
  }
  return reply;
}

std::string Model::streamReply() {
  std::string reply;
  for (const auto& s : table_.all()) {
    if (s.kind == SettingKind::Action || s.hidden) continue;
    std::string v = s.current;
    // Quoted where the bare form would not read back: empty (a bare tag is a query) or holding a separator.
    if (s.kind == SettingKind::Text && (v.empty() || v.find_first_of(";.!\"") != std::string::npos)) {
      std::erase(v, '"');
      v = '"' + v + '"';
    }
    std::string item = (reply.empty() ? "" : ";") + s.tag + v;
    // The stream ends where the host's buffer would (only a large table of long texts gets there).
    if (reply.size() + item.size() >= kMaxReply) break;
    reply += item;
  }
  return reply;
}

// ---------------------------------------------------------------------------
// Reads

void Model::startRead(Clock::time_point now, std::vector<Emission>& out) {
  reading_ = true;
  readCount_ = 0;
  if (camera_.faults().noticeLength >= 0) out.push_back({Emission::Kind::Notice, camera_.unaskedImage(), std::nullopt});
  auto timeout = table_.number("TRGSTO").value_or(0);
  if (timeout > 0) readDeadline_ = now + std::chrono::milliseconds(timeout);
  else readDeadline_.reset();
  // With a page on the tray and nothing queued, the read decodes what the camera sees.
  if (queue_.empty() && camera_.hasTray())
    if (auto text = camera_.readTraySymbol(now)) queue_.push_back(Barcode{*text, "z]z"});
  deliver(out);
}

void Model::stopRead() {
  reading_ = false;
  readDeadline_.reset();
}

void Model::emitMessage(const Barcode& code, std::vector<Emission>& out) {
  if (code.data != kNoRead.data) camera_.symbolDecoded();
  if (flag("BUFMOD")) {
    // Buffered mode keeps what was decoded until the host fetches it with MSGGET.
    if (buffered_.size() >= 64) buffered_.pop_front();
    buffered_.push_back(messageBody(code));
    return;
  }
  out.push_back({Emission::Kind::Message, barcodeMessage(code, flag("DECHDR")), std::nullopt});
}

void Model::deliver(std::vector<Emission>& out) {
  while (reading_ && !queue_.empty()) {
    Barcode code = std::move(queue_.front());
    queue_.pop_front();
    emitMessage(code, out);
    ++readCount_;
    if (!flag("SHOTGN")) stopRead();
  }
}

void Model::tick(Clock::time_point now, std::vector<Emission>& out) {
  if (download_.active()) {
    download_.tick(now, out);
    downloadEnded();
  }
  if (std::string b = camera_.tick(now); !b.empty()) out.push_back({Emission::Kind::Reply, std::move(b), std::nullopt});
  if (reading_ && readDeadline_ && now >= *readDeadline_) {
    const bool none = readCount_ == 0;
    stopRead();
    if (none && flag("SHWNRD")) emitMessage(kNoRead, out);
  }
}

std::optional<Clock::time_point> Model::nextDeadline() const {
  if (download_.active()) return download_.nextDeadline();
  std::optional<Clock::time_point> d = camera_.deadline();
  if (reading_ && readDeadline_ && (!d || *readDeadline_ < *d)) d = readDeadline_;
  return d;
}

void Model::queueBarcode(const Barcode& code, Clock::time_point, std::vector<Emission>& out) {
  queue_.push_back(code);
  deliver(out);
}

void Model::hardwareTrigger(bool pressed, Clock::time_point now, std::vector<Emission>& out) {
  if (bootCode_) return;
  out.push_back({Emission::Kind::Notice, triggerNotice(pressed), std::nullopt});
  if (pressed) startRead(now, out);
  else stopRead();
}

}  // namespace imgsim
