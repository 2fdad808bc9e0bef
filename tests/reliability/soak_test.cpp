// The soak: captures, images and configuration round trips against the
// simulated imager on one connection, with the process's descriptors, threads
// and resident memory sampled throughout and required flat. CI runs a short
// form; scripts/soak the full one (QMX_SOAK_CAPTURES, QMX_SOAK_IMAGES,
// QMX_SOAK_CONFIG, and QMX_SOAK_SAMPLES for a file of the samples to plot).
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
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

// Waits for the eventfd the reader thread sets and resets it.
bool WaitEvent(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, ms) != 1) return false;
  uint64_t v = 0;
  return ::read(fd, &v, sizeof v) == sizeof v;
}

TEST(Soak, CapturesImagesAndConfigurationRoundTripsStayFlat) {
  const long captures = EnvCount("QMX_SOAK_CAPTURES", 100);
  const long images = EnvCount("QMX_SOAK_IMAGES", 6);
  const long configs = EnvCount("QMX_SOAK_CONFIG", 30);
  const long total = captures + images + configs;
  const long every = std::max(1L, total / 200);
  SimPort sim(7);
  ASSERT_TRUE(sim.ok());
  sim.dev->setSetting("TRGSTO", "1000");
  ASSERT_EQ(qmxNamedConnect(sim.name().c_str(), nullptr), RESULT_SUCCESS);
  // Asynchronous images notify through an event, as an application's loop waits for it.
  const int event = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  ASSERT_GE(event, 0);
  std::vector<unsigned char> pixels(4u << 20);
  imgsim::GreyImage scene;
  sim.dev->withModel([&](imgsim::Model& m) { scene = m.camera().lastImage(); });
  ASSERT_FALSE(scene.pixels.empty());

  std::vector<Sample> samples;
  const auto t0 = std::chrono::steady_clock::now();
  auto sample = [&](long step) {
    sim.dev->clearLog();  // the simulator's frame log lives in this process too
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    samples.push_back({step, s, sdktest::OpenDescriptors(sim.dev->slavePath()), sdktest::Threads(), ResidentKb()});
  };

  // Each call and its check; false after a failure it reported.
  auto capture = [&](long n) {
    const std::string code = "SOAK-" + std::to_string(n);
    sim.dev->queueBarcode(code);
    BarcodeData_t r{};
    r.dwSize = sizeof r;
    const Result_t res = qmxCaptureBarcode(&r, 0xFFFFFFFFu, 1);
    if (res == RESULT_SUCCESS && std::string(r.szData, r.dwLength) == code) return true;
    ADD_FAILURE() << "capture " << n << ": " << res << " " << std::string(r.szData, r.dwLength);
    return false;
  };
  // Raw and waited for, JPEG and waited for, raw with the event: the image paths in turn.
  auto image = [&](long n) {
    ImageData_t rec{};
    rec.dwSize = sizeof rec;
    rec.pBuffer = pixels.data();
    rec.dwBufferSize = static_cast<uint32_t>(pixels.size());
    rec.dwFormat = n % 3 == 1 ? FORMAT_JPEG : FORMAT_RAW_8BIT;
    Result_t res;
    if (n % 3 == 2) {
      qmxSetAsyncMethods(event, 0, nullptr);
      res = qmxGetLastImage(nullptr, nullptr, 0);
      if (res == RESULT_SUCCESS) {
        res = RESULT_NO_IMAGE;
        int32_t type = -1;
        if (WaitEvent(event, 15000)) res = qmxGetAsyncResult(&type, &rec);
        if (res == RESULT_SUCCESS && type != QMX_RESULT_IMAGE) res = RESULT_UNSPECIFIED_ERROR;
      }
      qmxSetAsyncMethods(0, 0, nullptr);
    } else {
      res = qmxGetLastImage(&rec, nullptr, 1);
    }
    const bool whole = rec.dwFormat == FORMAT_RAW_8BIT
                           ? rec.dwImageSize == scene.pixels.size() &&
                                 std::memcmp(pixels.data(), scene.pixels.data(), scene.pixels.size()) == 0
                           : rec.dwImageSize > 2 && pixels[0] == 0xFF && pixels[1] == 0xD8;
    if (res == RESULT_SUCCESS && whole) return true;
    ADD_FAILURE() << "image " << n << ": " << res << ", " << rec.dwImageSize << " bytes";
    return false;
  };
  auto roundTrip = [&](long n) {
    const int32_t volume = static_cast<int32_t>(n % 3);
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
    if (w == RESULT_SUCCESS && r == RESULT_SUCCESS && back.beeperVolume == volume) return true;
    ADD_FAILURE() << "round trip " << n << ": " << w << " " << r << " " << back.beeperVolume;
    return false;
  };
  // What the first call of each kind allocates and keeps (buffers, the JPEG
  // coder) is taken before the samples begin.
  ASSERT_TRUE(capture(-1));
  for (long n = 0; n < 6; ++n) ASSERT_TRUE(image(n));
  ASSERT_TRUE(roundTrip(0));

  const long goal[3] = {captures, images, configs};
  long done[3] = {};
  long step = 0, failures = 0;
  // The three interleaved, each kept to its share, so that each runs with the others' state.
  for (; step < total; ++step) {
    if (step % every == 0) sample(step);
    int kind = -1;
    for (int k = 0; k < 3; ++k)
      if (done[k] < goal[k] && (kind < 0 || done[k] * goal[kind] < done[kind] * goal[k])) kind = k;
    const long n = done[kind]++;
    const bool ok = kind == 0 ? capture(n) : kind == 1 ? image(n) : roundTrip(n);
    if (!ok && ++failures > 5) break;
  }
  sample(step);
  EXPECT_EQ(step, total);
  EXPECT_EQ(qmxDisconnect(), RESULT_SUCCESS);
  ::close(event);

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
  std::printf("soak: %ld captures, %ld images, %ld round trips in %.1f s; descriptors %zu, threads %zu, resident %ld -> %ld KiB\n",
              captures, images, configs, samples.back().seconds, base.descriptors, base.threads, base.residentKb,
              samples[samples.size() - 2].residentKb);
}

}  // namespace
