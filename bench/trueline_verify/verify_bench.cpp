// The measurement of the cross-hairs on a camera image of the tray (1280 x 1024),
// with and without reading the symbol, and one memcpy of the image for scale.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "TruelineBitmapDll.h"
#include "imager_sim/tray.h"
#include "measure/alignment_measure.h"

namespace {

// Times MeasureAlignment on one rendered tray image, against a plain copy of the same pixels. The
// image is built on the first call and kept, before a timing loop starts, so drawing and rendering
// stay out of the figures. Both benchmarks count the image's bytes per iteration, which makes
// their rates comparable.
const imgsim::GreyImage& Frame() {
  static const imgsim::GreyImage img = [] {
    // A writable array, because mkdtemp replaces the X's in place.
    char dir[] = "/tmp/verify_bench.XXXXXX";
    if (!mkdtemp(dir)) std::abort();
    const std::string path = std::string(dir) + "/page.bmp";
    CBitmapFuncs b;
    b.SetBaseFormID(1, 0);
    b.LoadBaseForm();
    TruelinePoint p{640 - 51, 512 - 15};
    char text[] = "RV50000042 5X80R50042", caption[] = "RV50000042\n5X80R50042";
    b.AddBarcodeAndCrossHairsToBitmap(text, caption, &p);
    b.SaveBitmap(path.c_str());
    auto page = imgsim::loadTrayPage(path, nullptr);
    // The file goes first: rmdir removes only an empty folder.
    std::remove(path.c_str());
    rmdir(dir);
    imgsim::Optics o;
    return imgsim::renderTray(*page, {1.2, -0.4, 0.3}, o, 1280, 1024, 640, 512, 1);
  }();
  return img;
}

void Measure(benchmark::State& state) {
  const auto& img = Frame();
  trueline::measure::Options opt;
  // The benchmark's argument: 0 measures without reading the symbol, 1 reads it too.
  opt.decodeSymbol = state.range(0) != 0;
  for (auto _ : state) {
    auto m = trueline::measure::MeasureAlignment({img.pixels.data(), img.width, img.height, 0}, {640, 512}, 1, 0, opt);
    benchmark::DoNotOptimize(m);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(img.pixels.size()));
}
BENCHMARK(Measure)->Arg(0)->ArgName("symbol")->Unit(benchmark::kMillisecond);
BENCHMARK(Measure)->Arg(1)->ArgName("symbol")->Unit(benchmark::kMillisecond);

void Memcpy(benchmark::State& state) {
  const auto& img = Frame();
  // Zero-filled here, so first touching the memory is not timed.
  std::vector<uint8_t> out(img.pixels.size());
  for (auto _ : state) {
    std::memcpy(out.data(), img.pixels.data(), out.size());
    benchmark::DoNotOptimize(out.data());
    // Makes the copied bytes count as observed, or the compiler could drop the memcpy.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(out.size()));
}
BENCHMARK(Memcpy)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
