// A 1280 x 1024 image shipped by the simulated imager at a paced 921600 baud and
// received by the component, raw and in blocks. The counter "of_line" is the
// share of the line's rate reached: the bytes that crossed (header, descriptor,
// pixels and, for blocks, their framing) at 10 bits a byte, against the time taken.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <fstream>
#include <stdlib.h>
#include <unistd.h>

#include "imager_sim/device.h"
#include "qmxImager.h"
#include "qmxImgrSdk.h"

namespace {

constexpr uint32_t kBaud = 921600;

struct Rig {
  explicit Rig(int protocol) {
    imgsim::Device::Options o;
    o.pace = true;
    o.imageProtocol = protocol;
    dev = std::make_unique<imgsim::Device>(std::move(o));
    dev->start();
    imgsim::LineState line;
    line.baud = kBaud;
    dev->setLine(line);
    PortOpenRecord r{};
    std::snprintf(r.szName, sizeof r.szName, "%s", dev->slavePath().c_str());
    r.dwBaudRate = kBaud;
    r.bDataBits = 8;
    r.dwOpenParam = 500;
    com.OpenDriver(reinterpret_cast<char*>(&r));
  }
  std::unique_ptr<imgsim::Device> dev;
  CComImager com;
};

void ship(benchmark::State& state) {
  const int protocol = static_cast<int>(state.range(0));
  Rig rig(protocol);
  std::vector<unsigned char> buf(1280 * 1024 + 16384);
  uint64_t wireBytes = 0;
  for (auto _ : state) {
    char command[] = "IMGSHP2P1S";
    rig.com.WriteBulkData(command, sizeof command - 1, 0, 0);
    char header[15];
    uint32_t got = 0;
    for (char& b : header) rig.com.ReadBulkData(&b, 1, &got, 0);
    uint32_t length = 0;
    std::memcpy(&length, header + 2, 4);
    _tagReadImageData_t r{};
    r.dwTransferMode = protocol == 2 ? 0 : 1;
    r.pBuffer = buf.data();
    r.dwBufferSize = static_cast<uint32_t>(buf.size());
    r.dwLength = protocol == 2 ? length - 8 : 0;
    if (!rig.com.ReadImageData(&r) || r.dwLength != 1280u * 1024) {
      state.SkipWithError("transfer failed");
      return;
    }
    const uint64_t blocks = protocol == 3 ? (length + 4095) / 4096 : 0;
    wireBytes += 15 + length + blocks * 6 + (protocol == 3 ? 1 : 0);
  }
  const double lineSeconds = static_cast<double>(wireBytes) * 10.0 / kBaud;
  state.counters["line_s"] = benchmark::Counter(lineSeconds / static_cast<double>(state.iterations()));
  state.counters["of_line"] = benchmark::Counter(lineSeconds, benchmark::Counter::kIsRate);
  state.SetLabel(protocol == 2 ? "raw" : "blocks");
}

// The SDK's own share of an image: the whole qmxGetLastImage of an unpaced
// simulator (ship command, header, reader hand-over, copy into the caller's
// buffer, conversion) beside the component's bare transfer of the same image.
// Their difference is what the SDK adds after the last byte arrived.
void sdkHandOver(benchmark::State& state) {
  const uint32_t format = static_cast<uint32_t>(state.range(0));
  imgsim::Device dev;
  dev.start();
  const std::string settings = "/tmp/qmx-bench-" + std::to_string(::getpid()) + ".toml";
  std::ofstream(settings) << "[[ports]]\ndriver = '\\Device\\RORADU6'\nname = 'COM7'\npath = '" << dev.slavePath()
                          << "'\n";
  ::setenv("QMX_SETTINGS", settings.c_str(), 1);
  if (qmxNamedConnect("COM7", nullptr) != RESULT_SUCCESS) {
    state.SkipWithError("connect failed");
    return;
  }
  std::vector<unsigned char> buf(4u << 20);
  ImageData_t image{};
  image.dwSize = sizeof image;
  image.pBuffer = buf.data();
  image.dwBufferSize = static_cast<uint32_t>(buf.size());
  image.dwFormat = format;
  for (auto _ : state)
    if (qmxGetLastImage(&image, nullptr, 1) != RESULT_SUCCESS) {
      state.SkipWithError("image failed");
      break;
    }
  qmxDisconnect();
  ::unlink(settings.c_str());
}

void bareTransfer(benchmark::State& state) {
  imgsim::Device dev;
  dev.start();
  PortOpenRecord r{};
  std::snprintf(r.szName, sizeof r.szName, "%s", dev.slavePath().c_str());
  r.dwBaudRate = 115200;
  r.bDataBits = 8;
  r.dwOpenParam = 500;
  CComImager com;
  com.OpenDriver(reinterpret_cast<char*>(&r));
  std::vector<unsigned char> buf(4u << 20);
  for (auto _ : state) {
    char command[] = "IMGSHP2P1S";
    com.WriteBulkData(command, sizeof command - 1, 0, 0);
    char header[15];
    uint32_t got = 0;
    for (char& b : header) com.ReadBulkData(&b, 1, &got, 0);
    uint32_t length = 0;
    std::memcpy(&length, header + 2, 4);
    _tagReadImageData_t req{};
    req.pBuffer = buf.data();
    req.dwBufferSize = static_cast<uint32_t>(buf.size());
    req.dwLength = length - 8;
    if (!com.ReadImageData(&req)) {
      state.SkipWithError("transfer failed");
      break;
    }
  }
}

}  // namespace

BENCHMARK(ship)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(bareTransfer)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(sdkHandOver)->Arg(FORMAT_RAW_8BIT)->Arg(FORMAT_TIFF_8BIT)->Arg(FORMAT_BMP_8BIT)->Arg(FORMAT_JPEG)
    ->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
