// The SDK's reader and connection against the simulated imager.
//
//  TriggerToCallback/sdk     software trigger to the callback, the device paced at 115200
//  TriggerToCallback/floor   the same exchange by a host that reads the pty itself
//  IdleCpu                   CPU of a connected process over 10 s (imager-sim in its own process)
//  Connect                   qmxNamedConnect beside the waits the protocol makes mandatory
//  MenuCommand/<line>        qmxSendMessage with a reply beside a bare host doing the same exchange,
//                            interleaved in one run (unpaced, and paced at 115200)
//  MenuLoop                  10 000 qmxSendMessage in a loop (unpaced), the bare host's loop beside it
//  ConfigRead/<line>         qmxReadConfigItem (beeper volume) beside the bare host's same exchange
//  CaptureWait/<line>        a waiting qmxCaptureBarcode beside the bare host's trigger and read
//
// Pairs report medians of both peers and their ratio (sdk over floor); the
// peers run interleaved, one iteration each in turn, so that load from other
// processes falls on both alike.
//  ImagesBackToBack/sdk      qmxGetLastImage of a 64 x 64 window, one call after the other,
//                            the device paced at 115200 and at 921600
//  ImagesBackToBack/floor    the same ship command and image read by a host on the pty itself
//
// Counters: line_ms is the message's own line time, excess_ms what the path
// adds to it; mandatory_ms the probe's fixed waits (1 ms and 500 ms). For the
// images: median_ms of the calls, of_line their ratio to the line time of the
// bytes that cross (command, header, pixels), goal_ms 1.1 x line time + 2 ms.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "imager_sim/device.h"
#include "platform/serial.h"
#include "qmxImgrSdk.h"

// Passed to posix_spawn below, so the simulator inherits the QMX_SETTINGS value that SimProcess
// sets just before.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kCodeLength = 32;
constexpr double kBitsPerByte = 10.0;  // 8N1
constexpr double kMandatoryConnectMs = 501.0;

// Ten bits cross the line for each byte: 40 bytes at 115200 baud take 40 x 10 x 1000 / 115200 =
// 3.47 ms.
double lineMs(size_t bytes, double baud) { return bytes * kBitsPerByte * 1000.0 / baud; }

// The directory is made on the first call and the path then stays the same for the whole process;
// each benchmark truncates the file and writes it afresh. mkdtemp fills in the X's in place, hence
// the mutable string.
std::string settingsFile() {
  static const std::string path = [] {
    std::string dir = (std::filesystem::temp_directory_path() / "qmx-sdk-bench-XXXXXX").string();
    if (!mkdtemp(dir.data())) std::abort();
    return dir + "/settings.toml";
  }();
  return path;
}

// Guards g_calledAt and g_calls, which the callback writes and the benchmark waits on.
std::mutex g_lock;
std::condition_variable g_cv;
Clock::time_point g_calledAt;
int g_calls = 0;
void OnResult(int32_t type, int32_t) {
  if (type != QMX_RESULT_BARCODE) return;
  BarcodeData_t r{};
  r.dwSize = sizeof r;
  int32_t t = 0;
  qmxGetAsyncResult(&t, &r);
  std::lock_guard<std::mutex> lk(g_lock);
  // Stamped after qmxGetAsyncResult, so the measured time includes fetching the result but not
  // waking the waiting benchmark.
  g_calledAt = Clock::now();
  ++g_calls;
  g_cv.notify_all();
}

// Maps COM7 to the simulator's pty through the settings file, connects, registers OnResult and
// then times one trigger per iteration, up to the moment the callback recorded.
void TriggerToCallbackSdk(benchmark::State& state) {
  imgsim::Device::Options o;
  o.pace = true;
  imgsim::Device dev(o);
  if (dev.start() != 0) return state.SkipWithError("no pty");
  // The temporary stream closes at the end of this statement, so the entry is on file before
  // qmxNamedConnect needs it.
  std::ofstream(settingsFile(), std::ios::trunc)
      << "[[ports]]\ndriver = '\\Device\\RORADU6'\nname = 'COM7'\npath = '" << dev.slavePath() << "'\n";
  setenv("QMX_SETTINGS", settingsFile().c_str(), 1);
  if (qmxNamedConnect("COM7", nullptr) != RESULT_SUCCESS) return state.SkipWithError("connect failed");
  qmxSetAsyncMethods(0, 0, OnResult);
  const std::string code(kCodeLength, 'C');
  for (auto _ : state) {
    // Queued before the clock starts, so the code is ready when the trigger arrives and queueing
    // is not timed.
    dev.queueBarcode(code);
    int before;
    {
      // The count is taken before the trigger. A callback that fires before wait_for begins has
      // then already raised g_calls above it, and the wait returns at once.
      std::lock_guard<std::mutex> lk(g_lock);
      before = g_calls;
    }
    const auto start = Clock::now();
    qmxCaptureBarcode(nullptr, 1000, 0);
    std::unique_lock<std::mutex> lk(g_lock);
    if (!g_cv.wait_for(lk, std::chrono::seconds(5), [&] { return g_calls > before; }))
      return state.SkipWithError("no callback");
    state.SetIterationTime(std::chrono::duration<double>(g_calledAt - start).count());
  }
  qmxSetAsyncMethods(0, 0, nullptr);
  qmxDisconnect();
  const double line = lineMs(imgsim::barcodeMessage({code, "j]C"}, true).size(), 115200);
  state.counters["line_ms"] = line;
}
BENCHMARK(TriggerToCallbackSdk)->Name("TriggerToCallback/sdk")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);

// The floor: the host writes the trigger frame and reads the slave until the message end.
void TriggerToCallbackFloor(benchmark::State& state) {
  imgsim::Device::Options o;
  o.pace = true;
  imgsim::Device dev(o);
  if (dev.start() != 0) return state.SkipWithError("no pty");
  dev.setSetting("DECHDR", "1");
  plat::SerialPort host;
  if (host.open(dev.slavePath()) != 0) return state.SkipWithError("open failed");
  // line_ms below is worked out for 115200 baud, so these default settings have to agree with that
  // rate.
  plat::LineSettings s;
  host.setSettings(s);
  const std::string code(kCodeLength, 'C');
  const std::string expect = imgsim::barcodeMessage({code, "j]C"}, true);
  for (auto _ : state) {
    dev.queueBarcode(code);
    const auto start = Clock::now();
    host.write("\x16T\r.", 4);
    std::string got;
    char buf[256];
    // A read may return only part of the message, so the pieces are added up to the expected
    // length. Asking for no more than the remainder keeps the loop from taking bytes past this
    // message: with 30 of 45 bytes in, the next read asks for 15. Only the length is checked, not
    // the content.
    while (got.size() < expect.size()) {
      plat::IoResult r = host.read(buf, std::min(sizeof buf, expect.size() - got.size()), 2000);
      if (r.count == 0) return state.SkipWithError("nothing came");
      got.append(buf, r.count);
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
  state.counters["line_ms"] = lineMs(expect.size(), 115200);
}
BENCHMARK(TriggerToCallbackFloor)->Name("TriggerToCallback/floor")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);

// imager-sim in a process of its own, registered as COM7 in the bench's settings file.
struct SimProcess {
  pid_t pid = -1;
  SimProcess() {
    // Emptied first, so a COM7 entry from an earlier benchmark cannot point to a pty that is gone.
    std::ofstream(settingsFile(), std::ios::trunc) << "";
    setenv("QMX_SETTINGS", settingsFile().c_str(), 1);
    const std::string sf = settingsFile();
    const char* argv[] = {IMAGER_SIM, "--settings", sf.c_str(), "--com", "7", nullptr};
    int fds[2];
    if (pipe(fds) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The child's standard output becomes the pipe, through which it reports that it is ready.
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    if (posix_spawn(&pid, IMAGER_SIM, &fa, nullptr, const_cast<char**>(argv), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    // The parent must drop its write end: otherwise, if the child exited early, the read below
    // would never see end of file and would block.
    close(fds[1]);
    // Two lines: the slave's path, then its COM name once it is registered.
    int lines = 0;
    char c;
    // Blocks until both lines are in, or until end of file if the child died or was not spawned.
    while (lines < 2 && read(fds[0], &c, 1) == 1)
      if (c == '\n') ++lines;
    close(fds[0]);
  }
  ~SimProcess() {
    // A pid of -1 must not reach kill, which would take it as every process it may signal. Waiting
    // afterwards reaps the child before another one is started.
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
};

// User plus system time of all threads in this process. The simulator runs as a separate process,
// so its work is not counted.
double cpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void IdleCpu(benchmark::State& state) {
  SimProcess sim;
  if (sim.pid <= 0) return state.SkipWithError("imager-sim did not start");
  if (qmxNamedConnect("COM7", nullptr) != RESULT_SUCCESS) return state.SkipWithError("connect failed");
  double percent = 0;
  for (auto _ : state) {
    const double cpu0 = cpuSeconds();
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(10));
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    // For example, 0.05 s of CPU over 10 s of wall time gives 0.5 percent. The target is only
    // reported beside it; nothing fails when it is exceeded.
    percent = (cpuSeconds() - cpu0) / wall * 100.0;
    state.SetIterationTime(wall);
  }
  qmxDisconnect();
  state.counters["cpu_percent"] = percent;
  state.counters["target_percent"] = 0.5;
}
BENCHMARK(IdleCpu)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

void Connect(benchmark::State& state) {
  SimProcess sim;
  if (sim.pid <= 0) return state.SkipWithError("imager-sim did not start");
  // Filled by position, so it depends on the field order of ConnectConfig_t.
  ConnectConfig_t c{sizeof c, 115200, 8, 'N', 1, 0};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    if (qmxNamedConnect("COM7", &c) != RESULT_SUCCESS) return state.SkipWithError("connect failed");
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
    // Outside the timed span, and needed so that the next iteration connects from the start.
    qmxDisconnect();
  }
  state.counters["mandatory_ms"] = kMandatoryConnectMs;
}
BENCHMARK(Connect)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// A bare host on a second simulated imager: writes a frame and reads until the
// reply's terminator after a status byte, or until the given end.
struct BareHost {
  imgsim::Device dev;
  plat::SerialPort port;
  explicit BareHost(bool pace) : dev([&] {
      imgsim::Device::Options o;
      o.pace = pace;
      return o;
    }()) {}
  bool start() {
    if (dev.start() != 0 || port.open(dev.slavePath()) != 0) return false;
    plat::LineSettings s;
    return port.setSettings(s) == 0;
  }
  // Reads until done(buffer) holds; false when nothing more came for 2 s.
  template <typename Done>
  bool exchange(const std::string& frame, Done done) {
    if (port.write(frame.data(), frame.size()).count != frame.size()) return false;
    std::string got;
    char buf[512];
    while (!done(got)) {
      // Each piece as it comes, as a host that looks at every byte would.
      plat::IoResult r = port.readAny(buf, sizeof buf, 2000);
      if (r.count == 0) return false;
      got.append(buf, r.count);
    }
    return true;
  }
};

bool menuReplyEnds(const std::string& g) {
  return g.size() >= 2 && (g.back() == '.' || g.back() == '!') &&
         (g[g.size() - 2] == 0x06 || g[g.size() - 2] == 0x15 || g[g.size() - 2] == 0x05);
}

// The SDK side, connected to a simulated imager of its own through COM7.
struct SdkSide {
  imgsim::Device dev;
  bool ok = false;
  explicit SdkSide(bool pace) : dev([&] {
      imgsim::Device::Options o;
      o.pace = pace;
      return o;
    }()) {
    if (dev.start() != 0) return;
    std::ofstream(settingsFile(), std::ios::trunc)
        << "[[ports]]\ndriver = '\\Device\\RORADU6'\nname = 'COM7'\npath = '" << dev.slavePath() << "'\n";
    setenv("QMX_SETTINGS", settingsFile().c_str(), 1);
    ok = qmxNamedConnect("COM7", nullptr) == RESULT_SUCCESS;
  }
  ~SdkSide() { qmxDisconnect(); }
};

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

double msSince(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// Runs sdk() and floor() in turn each iteration; the iteration time is the
// SDK's, the counters carry both medians and their ratio.
template <typename Sdk, typename Floor>
void interleave(benchmark::State& state, Sdk sdk, Floor floor) {
  std::vector<double> a, b;
  for (auto _ : state) {
    auto t0 = Clock::now();
    if (!sdk()) return state.SkipWithError("sdk side failed");
    const double s = msSince(t0);
    t0 = Clock::now();
    if (!floor()) return state.SkipWithError("bare host failed");
    b.push_back(msSince(t0));
    a.push_back(s);
    state.SetIterationTime(s / 1000.0);
  }
  state.counters["sdk_ms"] = median(a);
  state.counters["floor_ms"] = median(b);
  state.counters["ratio"] = median(b) > 0 ? median(a) / median(b) : 0;
}

void MenuCommand(benchmark::State& state) {
  const bool pace = state.range(0) != 0;
  SdkSide sdk(pace);
  if (!sdk.ok) return state.SkipWithError("connect failed");
  BareHost bare(pace);
  if (!bare.start()) return state.SkipWithError("no pty");
  const std::string frame = "\x16M\rBEPLVL?.";
  interleave(
      state,
      [] {
        char reply[64];
        uint32_t n = 0;
        return qmxSendMessage("BEPLVL?", 7, 0, reply, sizeof reply, &n) == RESULT_SUCCESS && n > 0;
      },
      [&] { return bare.exchange(frame, menuReplyEnds); });
}
BENCHMARK(MenuCommand)->Name("MenuCommand/unpaced")->Arg(0)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(400);
BENCHMARK(MenuCommand)->Name("MenuCommand/115200")->Arg(1)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(400);

// 10 000 commands in a loop: the whole loop's time, SDK and bare host each once per iteration.
void MenuLoop(benchmark::State& state) {
  SdkSide sdk(false);
  if (!sdk.ok) return state.SkipWithError("connect failed");
  BareHost bare(false);
  if (!bare.start()) return state.SkipWithError("no pty");
  const std::string frame = "\x16M\rBEPLVL?.";
  constexpr int kCommands = 10000;
  interleave(
      state,
      [] {
        char reply[64];
        uint32_t n = 0;
        for (int i = 0; i < kCommands; ++i)
          if (qmxSendMessage("BEPLVL?", 7, 0, reply, sizeof reply, &n) != RESULT_SUCCESS) return false;
        return true;
      },
      [&] {
        for (int i = 0; i < kCommands; ++i)
          if (!bare.exchange(frame, menuReplyEnds)) return false;
        return true;
      });
  state.counters["commands"] = kCommands;
}
BENCHMARK(MenuLoop)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

void ConfigRead(benchmark::State& state) {
  const bool pace = state.range(0) != 0;
  SdkSide sdk(pace);
  if (!sdk.ok) return state.SkipWithError("connect failed");
  BareHost bare(pace);
  if (!bare.start()) return state.SkipWithError("no pty");
  // The body the SDK sends for the beeper volume alone.
  const std::string frame = "\x16M\rBEPLVL?.";
  interleave(
      state,
      [] {
        BeeperConfig_t b{};
        b.dwStructSize = sizeof b;
        b.dwMask = 0x08;
        return qmxReadConfigItem(1, CONFIG_ITEM_BEEPER, &b) == RESULT_SUCCESS;
      },
      [&] { return bare.exchange(frame, menuReplyEnds); });
}
BENCHMARK(ConfigRead)->Name("ConfigRead/unpaced")->Arg(0)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(400);
BENCHMARK(ConfigRead)->Name("ConfigRead/115200")->Arg(1)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(400);

// A waiting capture beside the bare host's trigger frame and read of the message.
void CaptureWait(benchmark::State& state) {
  const bool pace = state.range(0) != 0;
  SdkSide sdk(pace);
  if (!sdk.ok) return state.SkipWithError("connect failed");
  BareHost bare(pace);
  if (!bare.start()) return state.SkipWithError("no pty");
  bare.dev.setSetting("DECHDR", "1");
  const std::string code(kCodeLength, 'C');
  const std::string expect = imgsim::barcodeMessage({code, "j]C"}, true);
  interleave(
      state,
      [&] {
        sdk.dev.queueBarcode(code);
        BarcodeData_t r{};
        r.dwSize = sizeof r;
        return qmxCaptureBarcode(&r, 1000, 1) == RESULT_SUCCESS;
      },
      [&] {
        bare.dev.queueBarcode(code);
        return bare.exchange("\x16T\r.", [&](const std::string& g) { return g.size() >= expect.size(); });
      });
}
BENCHMARK(CaptureWait)->Name("CaptureWait/unpaced")->Arg(0)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(CaptureWait)->Name("CaptureWait/115200")->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(200);
// --- images back to back ----------------------------------------------------

constexpr int kWindow = 64;
constexpr size_t kShipHeaderBytes = 15;  // SYN 0xFE, the length, CR and "IMGSHP2P"
constexpr size_t kDescriptorBytes = 8;   // counted in the header's length
const char kShipBody[] = "IMGSHP2P0L0T63R63B1S";

std::string registerSim(const imgsim::Device& dev) {
  std::ofstream(settingsFile(), std::ios::trunc)
      << "[[ports]]\ndriver = '\\Device\\RORADU6'\nname = 'COM7'\npath = '" << dev.slavePath() << "'\n";
  setenv("QMX_SETTINGS", settingsFile().c_str(), 1);
  return "COM7";
}

void imageCounters(benchmark::State& state, const std::vector<double>& ms, size_t wireBytes, uint32_t baud) {
  const double line = lineMs(wireBytes, baud);
  const double m = median(ms);
  state.counters["line_ms"] = line;
  state.counters["median_ms"] = m;
  state.counters["of_line"] = line > 0 ? m / line : 0;
  state.counters["goal_ms"] = 1.1 * line + 2.0;
}

std::unique_ptr<imgsim::Device> pacedSim(uint32_t baud) {
  imgsim::Device::Options o;
  o.pace = true;
  auto dev = std::make_unique<imgsim::Device>(std::move(o));
  if (dev->start() != 0) return nullptr;
  imgsim::LineState line = dev->line();
  line.baud = baud;
  dev->setLine(line);
  return dev;
}

void ImagesBackToBackSdk(benchmark::State& state) {
  const uint32_t baud = static_cast<uint32_t>(state.range(0));
  auto dev = pacedSim(baud);
  if (!dev) return state.SkipWithError("no pty");
  const ConnectConfig_t config{sizeof(ConnectConfig_t), baud, 8, 'N', 1, 0};
  if (qmxNamedConnect(registerSim(*dev).c_str(), &config) != RESULT_SUCCESS)
    return state.SkipWithError("connect failed");
  std::vector<unsigned char> pixels(1u << 20);
  ImageData_t image{};
  image.dwSize = sizeof image;
  image.pBuffer = pixels.data();
  image.dwBufferSize = static_cast<uint32_t>(pixels.size());
  image.dwFormat = FORMAT_RAW_8BIT;
  ImageTransferConfig_t transfer{};
  transfer.dwStructSize = sizeof transfer;
  transfer.dwMask = 0x0006;  // window and subsampling
  transfer.subsample = 1;
  transfer.windowRight = transfer.windowBottom = kWindow - 1;
  // One call first: each call measured follows another.
  if (qmxGetLastImage(&image, &transfer, 1) != RESULT_SUCCESS) return state.SkipWithError("image failed");
  std::vector<double> ms;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    if (qmxGetLastImage(&image, &transfer, 1) != RESULT_SUCCESS || image.dwImageSize != kWindow * kWindow)
      return state.SkipWithError("image failed");
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    ms.push_back(s * 1000.0);
    state.SetIterationTime(s);
  }
  qmxDisconnect();
  // The framed command as the component sends it: SYN 'M' CR, the body and '.'.
  const size_t wire = 3 + std::strlen(kShipBody) + 1 + kShipHeaderBytes + kDescriptorBytes + kWindow * kWindow;
  imageCounters(state, ms, wire, baud);
}
BENCHMARK(ImagesBackToBackSdk)->Name("ImagesBackToBack/sdk")->Arg(115200)->Arg(921600)->UseManualTime()
    ->Unit(benchmark::kMillisecond)->Iterations(30);

void ImagesBackToBackFloor(benchmark::State& state) {
  const uint32_t baud = static_cast<uint32_t>(state.range(0));
  auto dev = pacedSim(baud);
  if (!dev) return state.SkipWithError("no pty");
  plat::SerialPort host;
  if (host.open(dev->slavePath()) != 0) return state.SkipWithError("open failed");
  plat::LineSettings s;
  s.baud = baud;
  host.setSettings(s);
  const std::string command = std::string("\x16M\r") + kShipBody + ".";
  const size_t expect = kShipHeaderBytes + kDescriptorBytes + kWindow * kWindow;
  std::vector<char> buf(expect);
  std::vector<double> ms;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    host.write(command.data(), command.size());
    size_t got = 0;
    while (got < expect) {
      plat::IoResult r = host.read(buf.data() + got, expect - got, 2000);
      if (r.count == 0) return state.SkipWithError("nothing came");
      got += r.count;
    }
    const double sec = std::chrono::duration<double>(Clock::now() - t0).count();
    ms.push_back(sec * 1000.0);
    state.SetIterationTime(sec);
  }
  imageCounters(state, ms, command.size() + expect, baud);
}
BENCHMARK(ImagesBackToBackFloor)->Name("ImagesBackToBack/floor")->Arg(115200)->Arg(921600)->UseManualTime()
    ->Unit(benchmark::kMillisecond)->Iterations(30);

}  // namespace

BENCHMARK_MAIN();

