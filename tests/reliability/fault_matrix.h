// The device fault matrix's rows and calls, shared by the Linux test (the
// simulated imager in process, on a pty) and the Windows one (the Linux
// imager-sim through a Wine COM port, driven over its control channel): every
// API family against every fault of the simulated imager, through the public
// functions and the trueline program. One row per fault and family: the code
// the call must return, the bound it must return within (the documented
// time-outs, taken generously for a loaded machine), and the code of the same
// call made again once the fault has cleared, on the same connection.
// README.md's reliability section shows the same table.
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "firmware/firmware_file.h"
#include "qmxImgrSdk.h"

namespace faultmatrix {

enum class Family {
  Connect,
  Command,
  ConfigRead,
  ConfigWrite,
  Stream,
  EngineInfo,
  CaptureWait,
  CaptureAsync,
  Upgrade,
  Image,
  ImageWindow,
  ImageAsync,
  Intelligent,
  IntelligentAsync,
  TruelineRead,
  TruelinePage,
};

// Outcomes beside the result codes.
constexpr int kNoNotice = -1;  // an asynchronous capture that never notified
constexpr int kEmptyReply = -2;  // qmxSendMessage gave 0 with nothing in the reply
constexpr int kWrongData = -3;  // 0, but the data is not what the imager holds (cut short, another code or value)
constexpr int kRawData = -4;  // the notification brought raw bytes (type 2), no bar code
constexpr int kEarlierCode = -5;  // the code of the call before, delivered late: kept, not lost
constexpr int kNoValues = -6;  // trueline read succeeded, but without the imager's values
// Not called again: trueline opens the port by its path, and the path of a
// vanished pty may already belong to another program's new one.
constexpr int kNotRepeated = -7;

struct Row {
  const char* name;
  Family family;
  const char* fault;  // imager-sim's --fault text; "rate=N" puts the imager at N baud, "bootcode" its profile
  int expect;         // result code, exit code for trueline, or one of the outcomes above
  int boundMs;        // the call returns within this
  int after;          // the same call once the fault has cleared, on the same connection
};

// Bounds, each well above what the time-outs add up to, for a loaded machine.
// Menu exchange: the first read (500 ms I/O time-out) and ten of 100 ms.
// Connect: the probes at three rates and the baud search, each after a
// 500 ms settle, and the exchanges of the connect sequence. Capture:
// (1000 + 500) / 10 rounds of 10 ms. Trueline: four reads of at most 1 s and
// the 100 ms pause. Upgrade: the download's 10 s limits.
constexpr int kExchange = 4000;
// A reply that trickles in for ever, at 115200: the first read (500 ms), the
// line time of the 16384-byte reply area (1.42 s), the quiet second of the
// component's reads and the second of the SDK's completion.
constexpr int kTrickle = 6000;
// Image: the 25 s wait for the ship header; or a whole image with the reader's hand-over.
constexpr int kImageHeader = 32000;
constexpr int kImage = 15000;
constexpr int kConnect = 20000;
constexpr int kCapture = 4000;
constexpr int kTrueline = 8000;
constexpr int kUpgrade = 30000;
// An image not waited for: the bar code's notification, then the image's.
constexpr int kAsyncImage = kCapture + kImage;
// A 100 x 20 window (2008 bytes) at 115200 baud: its transfer's deadline is
// its 0.2 s on the line, a quarter more and the 3 s margin; then the abort.
constexpr int kWindowImage = 6000;

// clang-format off
inline const Row kRows[] = {
  // Connect: a failed connect leaves nothing open; once the fault clears, a
  // new connect works.
  {"ConnectSilent",        Family::Connect, "silent",          14, kConnect, 0},
  {"ConnectDelay",         Family::Connect, "delay=700",       14, kConnect, 0},
  {"ConnectSplit",         Family::Connect, "split=3,120",     14, kConnect, 0},
  {"ConnectGarble",        Family::Connect, "garble=1,7",      14, kConnect, 0},
  {"ConnectTruncate",      Family::Connect, "truncate=2",      14, kConnect, 0},
  {"ConnectVanish",        Family::Connect, "vanish=3,mid",    14, kConnect, 14},
  {"ConnectWrongRate",     Family::Connect, "rate=9600",       14, kConnect, 0},
  {"ConnectBootCode",      Family::Connect, "bootcode",       267, kConnect, 267},
  {"ConnectProbeJunk",     Family::Connect, "probejunk=2",      0, kConnect, 0},
  {"ConnectTrickle",       Family::Connect, "trickle=10",      14, kConnect, 0},
  // Menu commands (qmxSendMessage with a reply): a failed exchange is 0 with
  // an empty reply.
  {"CommandSilent",        Family::Command, "silent",           4, kExchange, 0},
  {"CommandDelay",         Family::Command, "delay=1500",       4, kExchange, 0},
  {"CommandSplit",         Family::Command, "split=4,150",      0, kExchange, 0},
  {"CommandGarble",        Family::Command, "garble=1,7",       kWrongData, kExchange, 0},
  {"CommandTruncate",      Family::Command, "truncate=5",       kWrongData, kExchange, 0},
  {"CommandVanish",        Family::Command, "vanish=1,mid",     4, kExchange, 4},
  {"CommandTrickle",       Family::Command, "trickle=10",       kWrongData, kTrickle, 0},
  // Configuration item read and write.
  {"ConfigReadSilent",     Family::ConfigRead, "silent",        4, kExchange, 0},
  {"ConfigReadDelay",      Family::ConfigRead, "delay=1500",    4, kExchange, 0},
  {"ConfigReadSplit",      Family::ConfigRead, "split=4,150",   0, kExchange, 0},
  {"ConfigReadGarble",     Family::ConfigRead, "garble=1,7",    4, kExchange, 0},
  {"ConfigReadTruncate",   Family::ConfigRead, "truncate=5",    4, kExchange, 0},
  {"ConfigReadVanish",     Family::ConfigRead, "vanish=1,mid",  4, kExchange, 4},
  {"ConfigReadTrickle",    Family::ConfigRead, "trickle=10",    4, kTrickle, 0},
  {"ConfigWriteSilent",    Family::ConfigWrite, "silent",       4, kExchange, 0},
  {"ConfigWriteDelay",     Family::ConfigWrite, "delay=1500",   4, kExchange, 0},
  {"ConfigWriteSplit",     Family::ConfigWrite, "split=4,150",  0, kExchange, 0},
  {"ConfigWriteGarble",    Family::ConfigWrite, "garble=1,7",   4, kExchange, 0},
  {"ConfigWriteTruncate",  Family::ConfigWrite, "truncate=5",   4, kExchange, 0},
  {"ConfigWriteVanish",    Family::ConfigWrite, "vanish=1,mid", 4, kExchange, 4},
  {"ConfigWriteTrickle",   Family::ConfigWrite, "trickle=10",   4, kTrickle, 0},
  // Configuration stream.
  {"StreamSilent",         Family::Stream, "silent",            4, kExchange, 0},
  {"StreamDelay",          Family::Stream, "delay=1500",        4, kExchange, 0},
  {"StreamSplit",          Family::Stream, "split=512,150",     0, kExchange, 0},
  {"StreamGarble",         Family::Stream, "garble=1,7",        4, kExchange, 0},
  {"StreamTruncate",       Family::Stream, "truncate=5",        4, kExchange, 0},
  {"StreamVanish",         Family::Stream, "vanish=1,mid",      4, kExchange, 4},
  {"StreamTrickle",        Family::Stream, "trickle=10",        4, kTrickle, 0},
  // Engine information (qmxReadEngineInfo).
  {"EngineInfoSilent",     Family::EngineInfo, "silent",        4, kExchange, 0},
  {"EngineInfoTrickle",    Family::EngineInfo, "trickle=10",    4, kTrickle, 0},
  // Waiting capture with the imager's own trigger time-out.
  {"CaptureWaitSilent",    Family::CaptureWait, "silent",       10, kCapture, 0},
  {"CaptureWaitDelay",     Family::CaptureWait, "delay=2500",   10, kCapture, kEarlierCode},
  // A cut inside the message's length field (three bytes), with short and long gaps.
  {"CaptureWaitSplit",     Family::CaptureWait, "split=3,120",   0, kCapture, 0},
  {"CaptureWaitSplitFast", Family::CaptureWait, "split=3,30",    0, kCapture, 0},
  {"CaptureWaitGarble",    Family::CaptureWait, "garble=1,7",   280, kCapture, 0},
  {"CaptureWaitTruncate",  Family::CaptureWait, "truncate=5",   280, kCapture, 0},
  {"CaptureWaitVanish",    Family::CaptureWait, "vanish=1,mid", 280, kCapture, 4},
  // Asynchronous capture: the call returns at once; the code is that of
  // qmxGetAsyncResult after the notification.
  {"CaptureAsyncSilent",   Family::CaptureAsync, "silent",       kNoNotice, kCapture, 0},
  {"CaptureAsyncDelay",    Family::CaptureAsync, "delay=1500",    0, kCapture, 0},
  {"CaptureAsyncSplit",    Family::CaptureAsync, "split=3,120",   0, kCapture, 0},
  {"CaptureAsyncSplitFast", Family::CaptureAsync, "split=3,30",    0, kCapture, 0},
  {"CaptureAsyncGarble",   Family::CaptureAsync, "garble=1,7",   kRawData, kCapture, 0},
  {"CaptureAsyncTruncate", Family::CaptureAsync, "truncate=5",    kRawData, kCapture, 0},
  {"CaptureAsyncVanish",   Family::CaptureAsync, "vanish=1,mid", kRawData, kCapture, 4},
  // Firmware upgrade of a small file.
  {"UpgradeSilent",        Family::Upgrade, "silent",          19, kUpgrade, 0},
  {"UpgradeNakStorm",      Family::Upgrade, "download=nak,2",  19, kUpgrade, 0},
  {"UpgradeStall",         Family::Upgrade, "download=stall,2", 19, kUpgrade, 0},
  {"UpgradeBadCrc",        Family::Upgrade, "download=badcrc", 19, kUpgrade, 0},
  {"UpgradeVanish",        Family::Upgrade, "download=vanish,2", 4, kUpgrade, 4},
  // A whole image, waited for. The ship header is waited for 25 s, a transfer that stops for 2 s.
  {"ImageSilent",          Family::Image, "silent",           266, kImageHeader, 0},
  {"ImageDelay",           Family::Image, "delay=1500",         0, kImage, 0},
  {"ImageSplit",           Family::Image, "split=65536,150",    0, kImage, 0},
  {"ImageGarble",          Family::Image, "garble=1,7",       266, kImageHeader, 0},
  {"ImageTruncate",        Family::Image, "truncate=10",      266, kImageHeader, 0},
  {"ImageCut",             Family::Image, "image-cut=5000",    12, kImage, 0},
  {"ImageVanish",          Family::Image, "vanish=1,mid",      12, kImage, 266},
  {"ImageBadHeader",       Family::Image, "image-badheader",  266, kImage, 0},
  {"ImageTrailer",         Family::Image, "image-trailer=5000", 0, kImage, 0},
  // Hostile devices: a transfer that trickles one byte every 1.5 s, a block
  // sent again for ever, an unasked notice announcing 2 GB in front of a code.
  {"ImageTrickle",         Family::ImageWindow, "image-trickle=1500", 12, kWindowImage, 0},
  {"ImageRepeatBlock",     Family::ImageWindow, "image-repeat=1",     12, kWindowImage, 0},
  {"CaptureWaitHugeNotice", Family::CaptureWait, "image-notice=2147483648", 0, kCapture, 0},
  // The same image, not waited for: the call returns once the reader has the
  // transfer; the code is that of qmxGetAsyncResult after the notification.
  {"ImageAsyncSilent",     Family::ImageAsync, "silent",        266, kImageHeader, 0},
  {"ImageAsyncDelay",      Family::ImageAsync, "delay=1500",      0, kImage, 0},
  {"ImageAsyncSplit",      Family::ImageAsync, "split=65536,150", 0, kImage, 0},
  {"ImageAsyncGarble",     Family::ImageAsync, "garble=1,7",    266, kImageHeader, 0},
  {"ImageAsyncTruncate",   Family::ImageAsync, "truncate=10",   266, kImageHeader, 0},
  {"ImageAsyncCut",        Family::ImageAsync, "image-cut=5000", 12, kImage, 0},
  {"ImageAsyncVanish",     Family::ImageAsync, "vanish=1,mid",   12, kImage, 266},
  // Intelligent image, waited for: the bar code (the capture's bound), then the
  // box. Vanish: frame 1 is the exposure command, 2 the trigger (its reply the
  // bar code), 4 the box. The delay (3 s) brings every reply after the
  // capture has given up, away from its time-outs; the late replies to the
  // exposure commands are then the oldest results: the next call gets 280.
  {"IntelligentSilent",    Family::Intelligent, "silent",          10, kCapture, 0},
  {"IntelligentDelay",     Family::Intelligent, "delay=3000",      10, kCapture, 280},
  {"IntelligentSplit",     Family::Intelligent, "split=1024,150",   0, kImage, 0},
  {"IntelligentGarble",    Family::Intelligent, "garble=1,7",     280, kCapture, 0},
  {"IntelligentTruncate",  Family::Intelligent, "truncate=10",    280, kCapture, 0},
  {"IntelligentCut",       Family::Intelligent, "image-cut=5000", 274, kImage, 0},
  {"IntelligentVanish",    Family::Intelligent, "vanish=1,mid",     4, kCapture, 4},
  {"IntelligentVanishCode", Family::Intelligent, "vanish=2,mid",  280, kCapture, 4},
  {"IntelligentVanishImage", Family::Intelligent, "vanish=4,mid", 274, kImage, 4},
  {"IntelligentBadHeader", Family::Intelligent, "image-badheader", 273, kImage, 0},
  // Intelligent image, not waited for: every result notified is taken; the
  // outcome is the image's code, else what came instead.
  {"IntelligentAsyncSilent", Family::IntelligentAsync, "silent",     kNoNotice, kAsyncImage, 0},
  {"IntelligentAsyncDelay",  Family::IntelligentAsync, "delay=700", 0, kAsyncImage, 0},
  {"IntelligentAsyncSplit",  Family::IntelligentAsync, "split=1024,150", 0, kAsyncImage, 0},
  {"IntelligentAsyncGarble", Family::IntelligentAsync, "garble=1,7", kRawData, kAsyncImage, 0},
  {"IntelligentAsyncTruncate", Family::IntelligentAsync, "truncate=10", kRawData, kAsyncImage, 0},
  {"IntelligentAsyncCut",    Family::IntelligentAsync, "image-cut=5000", 274, kAsyncImage, 0},
  {"IntelligentAsyncVanish", Family::IntelligentAsync, "vanish=1,mid", 4, kCapture, 4},
  {"IntelligentAsyncVanishCode", Family::IntelligentAsync, "vanish=2,mid", kRawData, kAsyncImage, 4},
  {"IntelligentAsyncVanishImage", Family::IntelligentAsync, "vanish=4,mid", 274, kAsyncImage, 4},
  // trueline read / trueline page --port: exit codes.
  {"TruelineReadSilent",   Family::TruelineRead, "silent",       2, kTrueline, 0},
  {"TruelineReadDelay",    Family::TruelineRead, "delay=1500",   kNoValues, kTrueline, 0},
  {"TruelineReadSplit",    Family::TruelineRead, "split=4,150",  kNoValues, kTrueline, 0},
  {"TruelineReadGarble",   Family::TruelineRead, "garble=1,7",   kNoValues, kTrueline, 0},
  {"TruelineReadTruncate", Family::TruelineRead, "truncate=5",   kNoValues, kTrueline, 0},
  {"TruelineReadVanish",   Family::TruelineRead, "vanish=1,mid", 2, kTrueline, kNotRepeated},
  {"TruelineReadWrongRate", Family::TruelineRead, "rate=9600",   2, kTrueline, 0},
  {"TruelinePageSilent",   Family::TruelinePage, "silent",       2, kTrueline, 0},
  {"TruelinePageDelay",    Family::TruelinePage, "delay=1500",   3, kTrueline, 0},
  {"TruelinePageSplit",    Family::TruelinePage, "split=4,150",  3, kTrueline, 0},
  {"TruelinePageGarble",   Family::TruelinePage, "garble=1,7",   3, kTrueline, 0},
  {"TruelinePageTruncate", Family::TruelinePage, "truncate=5",   3, kTrueline, 0},
  {"TruelinePageVanish",   Family::TruelinePage, "vanish=1,mid", 2, kTrueline, kNotRepeated},
};
// clang-format on

// The imager a row runs against, as each program reaches it.
class Imager {
 public:
  virtual ~Imager() = default;
  // The name qmxNamedConnect takes, and what trueline's --port takes.
  virtual std::string port() const = 0;
  virtual std::string truelinePort() const = 0;
  // A folder of the row's own (the page, the firmware file).
  virtual std::string workDir() const = 0;
  // The row's fault (imager-sim's --fault text, "rate=N" or "bootcode") put on
  // the running imager, and taken off again: faults none, the line back at
  // 115200; a profile stays.
  virtual void apply(const std::string& fault) = 0;
  virtual void clear(const std::string& fault) = 0;
  virtual void queueBarcode(const std::string& code) = 0;
  // The imager's current value, "" for none.
  virtual std::string setting(const std::string& tag) = 0;
  virtual void setSetting(const std::string& tag, const std::string& value) = 0;
  // Runs trueline with these arguments: its exit code (-100 when it did not
  // start), its output in `output`.
  virtual int trueline(const std::vector<std::string>& args, std::string& output) = 0;
};

// Waits for a condition with a bound.
template <typename Pred>
bool WaitFor(Pred pred, int ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < until) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return pred();
}

inline std::atomic<int> g_notices{0};
inline std::atomic<unsigned> g_noticeTypes{0};  // a bit for each result type notified
inline void OnNotice(int32_t type, int32_t) {
  if (type >= 0 && type < 32) g_noticeTypes |= 1u << type;
  ++g_notices;
}

struct ImageRecord {
  ImageRecord() : pixels(4u << 20) {
    rec.dwSize = sizeof rec;
    rec.pBuffer = pixels.data();
    rec.dwBufferSize = static_cast<uint32_t>(pixels.size());
    rec.dwFormat = FORMAT_RAW_8BIT;
  }
  std::vector<unsigned char> pixels;
  ImageData_t rec{};
};

// The box of the intelligent-image rows: 100 x 50 at the symbol.
inline IntelligentImage_t BoxRequest() { return IntelligentImage_t{36, 1, 0, 0, 100, 50, 0, 0, 0}; }

// The calls of one row, on one imager.
class Caller {
 public:
  explicit Caller(Imager& imager) : imager_(imager) {}
  ~Caller() {
    qmxSetAsyncMethods(0, 0, nullptr);
    qmxDisconnect();
  }
  Caller(const Caller&) = delete;
  Caller& operator=(const Caller&) = delete;

  // What every row starts with: the imager ends a read after 1 s, so a
  // capture's wait is 1.5 s; the SDK's rows connect first; the upgrade's file.
  void Start(const Row& row) {
    imager_.setSetting("TRGSTO", "1000");
    const bool sdk = row.family != Family::Connect && row.family != Family::TruelineRead &&
                     row.family != Family::TruelinePage;
    if (sdk) {
      ASSERT_EQ(qmxNamedConnect(imager_.port().c_str(), nullptr), RESULT_SUCCESS);
    }
    if (row.family == Family::Upgrade) {
      std::vector<unsigned char> payload(6000);
      for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<unsigned char>(i * 7);
      const auto file = fwfile::build(fwfile::Kind::Application, "5X80", "3.02.0046", payload.data(), payload.size());
      ASSERT_FALSE(file.empty());
      firmware_ = imager_.workDir() + "/app.qfw";
      FILE* out = std::fopen(firmware_.c_str(), "wb");
      ASSERT_NE(out, nullptr);
      std::fwrite(file.data(), 1, file.size(), out);
      std::fclose(out);
    }
  }

  // One call of the row's family; its outcome.
  int Call(Family family) {
    switch (family) {
      case Family::Connect: {
        qmxDisconnect();
        return qmxNamedConnect(imager_.port().c_str(), nullptr);
      }
      case Family::Command: {
        char reply[256] = {};
        uint32_t length = 0;
        const std::string body = "BEPLVL?";
        const Result_t r = qmxSendMessage(body.data(), int32_t(body.size()), 0, reply, sizeof reply, &length);
        if (r != RESULT_SUCCESS) return r;
        if (length == 0) return kEmptyReply;
        return std::string(reply, length).rfind("BEPLVL", 0) == 0 && std::string(reply, length).back() == '.' ? 0
                                                                                                             : kWrongData;
      }
      case Family::ConfigRead: {
        BeeperConfig_t b{};
        b.dwStructSize = sizeof b;
        b.dwMask = 0x7F;
        b.beeperVolume = -1;
        const Result_t r = qmxReadConfigItem(1, CONFIG_ITEM_BEEPER, &b);
        if (r != RESULT_SUCCESS) return r;
        return std::to_string(b.beeperVolume) == imager_.setting("BEPLVL") ? 0 : kWrongData;
      }
      case Family::ConfigWrite: {
        BeeperConfig_t b{};
        b.dwStructSize = sizeof b;
        b.dwMask = 0x08;
        b.beeperVolume = ++volume_ % 3;
        const Result_t r = qmxWriteConfigItem(CONFIG_ITEM_BEEPER, &b, 1);
        if (r != RESULT_SUCCESS) return r;
        return imager_.setting("BEPLVL") == std::to_string(b.beeperVolume) ? 0 : kWrongData;
      }
      case Family::Stream: {
        static char text[16384];
        int32_t length = 0;
        return qmxReadConfigStream(text, sizeof text, &length);
      }
      case Family::EngineInfo: {
        EngineInfo_t e{};
        e.dwStructSize = sizeof e;
        return qmxReadEngineInfo(&e);
      }
      case Family::CaptureWait: {
        const std::string code = "MATRIX-" + std::to_string(++codes_);
        imager_.queueBarcode(code);
        BarcodeData_t r{};
        r.dwSize = sizeof r;
        const Result_t res = qmxCaptureBarcode(&r, 0xFFFFFFFFu, 1);
        if (res != RESULT_SUCCESS) return res;
        const std::string got(r.szData, r.dwLength);
        if (got == code) return 0;
        return got == "MATRIX-" + std::to_string(codes_ - 1) ? kEarlierCode : kWrongData;
      }
      case Family::CaptureAsync: {
        const std::string code = "MATRIX-" + std::to_string(++codes_);
        imager_.queueBarcode(code);
        g_notices = 0;
        qmxSetAsyncMethods(0, 0, OnNotice);
        const Result_t res = qmxCaptureBarcode(nullptr, 0xFFFFFFFFu, 0);
        if (res != RESULT_SUCCESS) return res;
        // The imager ends its read within its trigger time-out (1 s here).
        if (!WaitFor([] { return g_notices > 0; }, 2500)) return kNoNotice;
        // The type first, then the record of that type, as an application does.
        int32_t type = -1;
        qmxGetAsyncResult(&type, nullptr);
        if (type == 2) {
          RawData_t raw{};
          raw.dwSize = sizeof raw;
          const Result_t got = qmxGetAsyncResult(&type, &raw);
          return got != RESULT_SUCCESS ? got : kRawData;
        }
        BarcodeData_t r{};
        r.dwSize = sizeof r;
        const Result_t got = qmxGetAsyncResult(&type, &r);
        if (got != RESULT_SUCCESS) return got;
        return type == 0 && std::string(r.szData, r.dwLength) == code ? 0 : kWrongData;
      }
      case Family::Image: {
        ImageRecord image;
        return qmxGetLastImage(&image.rec, nullptr, 1);
      }
      case Family::ImageWindow: {
        ImageRecord image;
        ImageTransferConfig_t t{};
        t.dwStructSize = sizeof t;
        t.dwMask = 0x0004;
        t.windowRight = 99;
        t.windowBottom = 19;
        const Result_t res = qmxGetLastImage(&image.rec, &t, 1);
        if (res != RESULT_SUCCESS) return res;
        return image.rec.dwWidth == 100 && image.rec.dwHeight == 20 ? 0 : kWrongData;
      }
      case Family::ImageAsync: {
        g_notices = 0;
        g_noticeTypes = 0;
        qmxSetAsyncMethods(0, 0, OnNotice);
        const Result_t res = qmxGetLastImage(nullptr, nullptr, 0);
        if (res != RESULT_SUCCESS) return res;
        if (!WaitFor([] { return (g_noticeTypes & (1u << QMX_RESULT_IMAGE)) != 0; }, kImage)) return kNoNotice;
        ImageRecord image;
        int32_t type = -1;
        const Result_t got = qmxGetAsyncResult(&type, &image.rec);
        if (got != RESULT_SUCCESS) return got;
        return type == QMX_RESULT_IMAGE && image.rec.dwImageSize > 0 ? 0 : kWrongData;
      }
      case Family::Intelligent: {
        const std::string code = "MATRIX-" + std::to_string(++codes_);
        imager_.queueBarcode(code);
        IntelligentImage_t request = BoxRequest();
        BarcodeData_t barcode{};
        barcode.dwSize = sizeof barcode;
        ImageRecord image;
        const Result_t res = qmxAcquireIntelligentImage(&request, &barcode, 0xFFFFFFFFu, &image.rec, 1);
        if (res != RESULT_SUCCESS) return res;
        const std::string got(barcode.szData, barcode.dwLength);
        if (got == "MATRIX-" + std::to_string(codes_ - 1)) return kEarlierCode;
        return got == code && image.rec.dwWidth == 100 && image.rec.dwHeight == 50 ? 0 : kWrongData;
      }
      case Family::IntelligentAsync: {
        const std::string code = "MATRIX-" + std::to_string(++codes_);
        imager_.queueBarcode(code);
        g_notices = 0;
        g_noticeTypes = 0;
        qmxSetAsyncMethods(0, 0, OnNotice);
        IntelligentImage_t request = BoxRequest();
        const Result_t res = qmxAcquireIntelligentImage(&request, nullptr, 0xFFFFFFFFu, nullptr, 0);
        if (res != RESULT_SUCCESS) return res;
        // The bar code within the trigger time-out, then the image.
        constexpr unsigned kCode = 1u << QMX_RESULT_INTELLIGENT_BARCODE, kBox = 1u << QMX_RESULT_INTELLIGENT_IMAGE;
        WaitFor([] { return (g_noticeTypes & (kCode | kBox)) != 0; }, kCapture);
        if (g_noticeTypes & kCode) WaitFor([] { return (g_noticeTypes & kBox) != 0; }, kImage);
        // Every result notified, in order, as an application takes them.
        int outcome = kNoNotice;
        bool codeOk = false;
        for (int n = g_notices; n > 0; --n) {
          int32_t type = -1;
          qmxGetAsyncResult(&type, nullptr);
          if (type == QMX_RESULT_INTELLIGENT_IMAGE || type == QMX_RESULT_IMAGE) {
            ImageRecord image;
            const Result_t got = qmxGetAsyncResult(&type, &image.rec);
            outcome = got != RESULT_SUCCESS ? got : codeOk && image.rec.dwWidth == 100 ? 0 : kWrongData;
          } else if (type == QMX_RESULT_RAW_DATA) {
            RawData_t raw{};
            raw.dwSize = sizeof raw;
            qmxGetAsyncResult(&type, &raw);
            if (outcome == kNoNotice) outcome = kRawData;
          } else if (type == QMX_RESULT_BARCODE || type == QMX_RESULT_INTELLIGENT_BARCODE) {
            BarcodeData_t barcode{};
            barcode.dwSize = sizeof barcode;
            const Result_t got = qmxGetAsyncResult(&type, &barcode);
            codeOk = got == RESULT_SUCCESS && type == QMX_RESULT_INTELLIGENT_BARCODE &&
                     std::string(barcode.szData, barcode.dwLength) == code;
            if (got != RESULT_SUCCESS && outcome == kNoNotice) outcome = got;
          } else {
            int32_t value = 0;
            qmxGetAsyncResult(&type, &value);
          }
        }
        return outcome;
      }
      case Family::Upgrade: {
        uint32_t percent = 0;
        return qmxUpgradeFirmware(firmware_.c_str(), &percent, 0);
      }
      case Family::TruelineRead:
      case Family::TruelinePage: {
        std::vector<std::string> args;
        if (family == Family::TruelineRead) {
          args = {"read", "--port", imager_.truelinePort()};
        } else {
          args = {"page", "--product", "RV50", "--paper", "letter", "--port", imager_.truelinePort(),
                  "--out", imager_.workDir() + "/page.bmp"};
        }
        output_.clear();
        const int code = imager_.trueline(args, output_);
        if (family == Family::TruelineRead && code == 0 &&
            output_.find("aimer_x=640\naimer_y=480\ndevice_serial=21098765AB\nengine_serial=E1234567AB\n") ==
                std::string::npos)
          return kNoValues;
        return code;
      }
    }
    return -100;
  }

  const std::string& output() const { return output_; }

 private:
  Imager& imager_;
  std::string firmware_;
  std::string output_;
  int codes_ = 0;
  int volume_ = 0;
};

// The milliseconds of a delay fault, 0 for other faults.
inline int DelayOf(const std::string& fault) { return fault.rfind("delay=", 0) == 0 ? std::stoi(fault.substr(6)) : 0; }

// A row, start to end, on an imager that has just started.
inline void RunRow(Imager& imager, const Row& row) {
  Caller caller(imager);
  ASSERT_NO_FATAL_FAILURE(caller.Start(row));
  imager.apply(row.fault);

  const auto t0 = std::chrono::steady_clock::now();
  const int got = caller.Call(row.family);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_EQ(got, row.expect) << row.name << ": fault " << row.fault << "\n" << caller.output();
  EXPECT_LE(ms, row.boundMs) << row.name << ": fault " << row.fault;

  // The fault clears; a vanished imager stays gone. Delayed replies are still
  // owed, the last of them to what the call sent on its way out: the line is
  // clear once they have gone out. Bytes the fault left on the line are the
  // next call's to cope with, as on a real line.
  imager.clear(row.fault);
  if (const int delay = DelayOf(row.fault)) std::this_thread::sleep_for(std::chrono::milliseconds(delay + 200));
  if (row.after == kNotRepeated) return;
  const int again = caller.Call(row.family);
  EXPECT_EQ(again, row.after) << row.name << ": after fault " << row.fault << "\n" << caller.output();
  std::printf("%s: %d in %lld ms, then %d\n", row.name, got, static_cast<long long>(ms), again);
}

inline void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

}  // namespace faultmatrix
