// A 1 MiB firmware download by PortCore to the simulated imager on a paced
// line at 921600 baud (8N1), against the line-rate floor: the same number of
// bytes streamed over the same line with nothing but a line probe at the end,
// whose answer cannot leave before every byte has arrived. The counter
// line_rate is the share of the line's byte rate that the payload reached
// (file bytes x 10 bits / baud, over the time taken); XMODEM-1K's own overhead
// (5 bytes a block, the ACK turnaround, the frames around it) is in it.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "firmware/firmware_file.h"
#include "imager_sim/device.h"
#include "qmxImager.h"

namespace {

constexpr uint32_t kBaud = 921600;
constexpr size_t kPayload = 1024 * 1024;

struct Rig {
  imgsim::Device device;
  CComImager com;
  std::string file;
  size_t fileSize = 0;

  static imgsim::Device::Options options() {
    imgsim::Device::Options o;
    o.pace = true;
    return o;
  }
  Rig() : device(options()) {
    device.setSetting("232BAD", std::to_string(imgsim::baudIndex(kBaud)));
    if (device.start() != 0) std::abort();
    PortOpenRecord r{};
    std::snprintf(r.szName, sizeof r.szName, "%s", device.slavePath().c_str());
    r.dwBaudRate = kBaud;
    r.bDataBits = 8;
    r.dwOpenParam = 500;
    if (!com.OpenDriver(reinterpret_cast<char*>(&r))) std::abort();
    std::vector<unsigned char> payload(kPayload);
    uint32_t x = 12345;
    for (auto& c : payload) c = static_cast<unsigned char>((x = x * 1103515245u + 12345u) >> 16);
    const auto bytes = fwfile::build(fwfile::Kind::Application, "5X80", "3.02.0046", payload.data(), payload.size());
    fileSize = bytes.size();
    std::string dir = (std::filesystem::temp_directory_path() / "fw-bench-XXXXXX").string();
    if (!mkdtemp(dir.data())) std::abort();
    file = dir + "/app.qfw";
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
  }
  ~Rig() {
    std::error_code ec;
    std::filesystem::remove_all(std::filesystem::path(file).parent_path(), ec);
  }
};

Rig& rig() {
  static Rig r;
  return r;
}

void report(benchmark::State& state, double seconds) {
  const double lineSeconds = double(rig().fileSize) * 10.0 / kBaud;
  state.counters["line_rate"] = lineSeconds / seconds;
  state.counters["payload_KiB_per_s"] = double(kPayload) / 1024.0 / seconds;
}

void BM_Download1MiB(benchmark::State& state) {
  Rig& r = rig();
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (!r.com.DownloadFirmware(const_cast<char*>(r.file.c_str()), IMAGE_COMPRESS_NONE)) {
      state.SkipWithError("download failed");
      return;
    }
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(s);
    report(state, s);
  }
}

// The same bytes as the file, as noise the device passes over, then the probe.
void BM_LineFloor1MiB(benchmark::State& state) {
  Rig& r = rig();
  std::vector<unsigned char> stream(r.fileSize, 0);
  stream.insert(stream.end(), {0x16, 'C', 0x0D});
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    unsigned char answer[4];
    uint32_t got = 0;
    r.com.SetIoTimeOut(60000);
    if (!r.com.WriteBulkData(stream.data(), static_cast<uint32_t>(stream.size())) ||
        !r.com.ReadBulkData(answer, sizeof answer, &got, 1)) {
      state.SkipWithError("stream failed");
      return;
    }
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.com.SetIoTimeOut(500);
    state.SetIterationTime(s);
    report(state, s);
  }
}

BENCHMARK(BM_LineFloor1MiB)->UseManualTime()->Iterations(1)->Repetitions(2)->Unit(benchmark::kSecond);
BENCHMARK(BM_Download1MiB)->UseManualTime()->Iterations(1)->Repetitions(2)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
