// The soak: captures and configuration round trips against the simulated
// imager on one connection, with the process's descriptors, threads and
// resident memory sampled throughout and required flat. CI runs a short form;
// scripts/soak the full one (QMX_SOAK_CAPTURES, QMX_SOAK_CONFIG, and
// QMX_SOAK_SAMPLES for a file of the samples to plot).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "qmxImgrSdk.h"
#include "sdk/sdk_fixture.h"

// Under a sanitizer the allocator keeps freed memory in quarantine and shadow
// memory grows with it: resident memory says nothing there (LeakSanitizer
// watches for leaks instead), descriptors and threads still count.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kResidentMeaningful = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kResidentMeaningful = false;
#else
constexpr bool kResidentMeaningful = true;
#endif
#else
constexpr bool kResidentMeaningful = true;
#endif

namespace {

using sdktest::SimPort;

long EnvCount(const char* name, long fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::strtol(v, nullptr, 10) : fallback;
}

long ResidentKb() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

struct Sample {
  long step;
  double seconds;
  size_t descriptors;
  size_t threads;
  long residentKb;
};

TEST(Soak, CapturesAndConfigurationRoundTripsStayFlat) {
  const long captures = EnvCount("QMX_SOAK_CAPTURES", 100);
  const long configs = EnvCount("QMX_SOAK_CONFIG", 30);
  const long every = std::max(1L, (captures + configs) / 200);
  SimPort sim(7);
  ASSERT_TRUE(sim.ok());
  sim.dev->setSetting("TRGSTO", "1000");
  ASSERT_EQ(qmxNamedConnect(sim.name().c_str(), nullptr), RESULT_SUCCESS);

  std::vector<Sample> samples;
  const auto t0 = std::chrono::steady_clock::now();
  auto sample = [&](long step) {
    sim.dev->clearLog();  // the simulator's frame log lives in this process too
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    samples.push_back({step, s, sdktest::OpenDescriptors(sim.dev->slavePath()), sdktest::Threads(), ResidentKb()});
  };

  long step = 0, failures = 0;
  const long total = captures + configs;
  // Captures and round trips interleaved, so that each runs with the other's state.
  for (long c = 0, k = 0; c < captures || k < configs; ++step) {
    if (step % every == 0) sample(step);
    const bool doCapture = c < captures && (k >= configs || c * configs <= k * captures);
    if (doCapture) {
      const std::string code = "SOAK-" + std::to_string(c++);
      sim.dev->queueBarcode(code);
      BarcodeData_t r{};
      r.dwSize = sizeof r;
      const Result_t res = qmxCaptureBarcode(&r, 0xFFFFFFFFu, 1);
      if (res != RESULT_SUCCESS || std::string(r.szData, r.dwLength) != code) {
        ADD_FAILURE() << "capture " << c << ": " << res << " " << std::string(r.szData, r.dwLength);
        if (++failures > 5) break;
      }
    } else {
      const int32_t volume = static_cast<int32_t>(k++ % 3);
      BeeperConfig_t b{};
      b.dwStructSize = sizeof b;
      b.dwMask = 0x08;
      b.beeperVolume = volume;
      BeeperConfig_t back{};
      back.dwStructSize = sizeof back;
      back.dwMask = 0x08;
      back.beeperVolume = -1;
      const Result_t w = qmxWriteConfigItem(CONFIG_ITEM_BEEPER, &b, 1);
      const Result_t r = qmxReadConfigItem(1, CONFIG_ITEM_BEEPER, &back);
      if (w != RESULT_SUCCESS || r != RESULT_SUCCESS || back.beeperVolume != volume) {
        ADD_FAILURE() << "round trip " << k << ": " << w << " " << r << " " << back.beeperVolume;
        if (++failures > 5) break;
      }
    }
  }
  sample(step);
  EXPECT_EQ(step, total);
  EXPECT_EQ(qmxDisconnect(), RESULT_SUCCESS);

  if (const char* out = std::getenv("QMX_SOAK_SAMPLES")) {
    FILE* f = std::fopen(out, "w");
    ASSERT_NE(f, nullptr) << out;
    std::fprintf(f, "# step seconds descriptors threads resident_kb\n");
    for (const Sample& s : samples)
      std::fprintf(f, "%ld %.3f %zu %zu %ld\n", s.step, s.seconds, s.descriptors, s.threads, s.residentKb);
    std::fclose(f);
  }
  ASSERT_GE(samples.size(), 4u);
  // Flat: from the second sample on (the first call allocates what the
  // connection keeps) descriptors and threads do not move, and resident
  // memory of the last quarter stays within 1 MiB of the second sample's.
  const Sample& base = samples[1];
  for (size_t i = 1; i + 1 < samples.size(); ++i) {
    EXPECT_EQ(samples[i].descriptors, base.descriptors) << "step " << samples[i].step;
    EXPECT_EQ(samples[i].threads, base.threads) << "step " << samples[i].step;
  }
  long peakLate = 0;
  for (size_t i = samples.size() * 3 / 4; i + 1 < samples.size(); ++i) peakLate = std::max(peakLate, samples[i].residentKb);
  if (kResidentMeaningful) {
    EXPECT_LE(peakLate, base.residentKb + 1024) << "resident memory grew";
  }
  std::printf("soak: %ld captures, %ld round trips in %.1f s; descriptors %zu, threads %zu, resident %ld -> %ld KiB\n",
              captures, configs, samples.back().seconds, base.descriptors, base.threads, base.residentKb,
              samples[samples.size() - 2].residentKb);
}

}  // namespace
