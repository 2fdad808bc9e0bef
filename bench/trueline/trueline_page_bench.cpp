// `trueline page` as a bench user runs it, a whole process from start to exit,
// against the zint program and ImageMagick's convert making the same page (the
// symbol, its caption and the cross-hairs on the blank form). Each reports the
// peak memory of its processes (peak_MiB, the largest resident size of one).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "TruelineBitmapDll.h"

extern char** environ;

namespace {

const std::string& workDir() {
  static const std::string dir = [] {
    std::string t = (std::filesystem::temp_directory_path() / "trueline-bench-XXXXXX").string();
    if (mkdtemp(t.data()) == nullptr) std::abort();
    return t;
  }();
  return dir;
}

// Runs a program to its end; its peak resident size in KiB, or -1 when it failed.
long run(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return usage.ru_maxrss;
}

// The page both sides make: RV50 with the aimer centre 640,480 (the composer's
// point 589,465 on the Letter form, 640,480 converted to 799,626 on A4).
struct Page {
  const char* paper;
  int formProduct, formPaper;
  int symbolX, symbolY;  // the composer's point for the symbol's placement
  int crossX, crossY;    // where the cross-hairs stand
};
const Page kPages[] = {{"letter", 1, 0, 589, 465, 589, 465}, {"a4", 1, 1, 640, 480, 799, 626}};
constexpr const char* kDevice = "12345678";
constexpr const char* kEngine = "ABCDEFGH";

void truelinePage(benchmark::State& state) {
  const Page& p = kPages[state.range(0)];
  const std::string out = workDir() + "/trueline-" + p.paper + ".bmp";
  const std::vector<std::string> args = {QMX_TRUELINE_PROGRAM, "page", "--product", "RV50", "--paper", p.paper,
                                         "--device-serial", kDevice, "--engine-serial", kEngine, "--aimer",
                                         "640,480", "--out", out};
  long peak = 0;
  for (auto _ : state) {
    const long kib = run(args);
    if (kib < 0) {
      state.SkipWithError("trueline page failed");
      break;
    }
    peak = std::max(peak, kib);
  }
  state.counters["peak_MiB"] = static_cast<double>(peak) / 1024.0;
}

void zintAndConvert(benchmark::State& state) {
  const std::string zint = QMX_ZINT_PROGRAM, convert = QMX_CONVERT_PROGRAM;
  if (zint.empty() || convert.empty()) {
    state.SkipWithError("zint or ImageMagick convert not installed: pipeline not measured");
    return;
  }
  const Page& p = kPages[state.range(0)];
  const std::string dir = workDir(), blank = dir + "/blank-" + p.paper + ".bmp",
                    symbol = dir + "/symbol-" + p.paper + ".png", out = dir + "/pipeline-" + p.paper + ".bmp";
  {
    CBitmapFuncs b;
    if (!b.SetBaseFormID(p.formProduct, p.formPaper) || !b.LoadBaseForm() || !b.SaveBitmap(blank.c_str())) {
      state.SkipWithError("blank form not saved");
      return;
    }
  }
  // The library's geometry: a 19 x 19 module symbol of 7 pixels, rows padded
  // to 16 bits; it hangs below the cross-hair, whose bars are 200 long.
  constexpr int kSide = 19 * 7, kPadded = (kSide + 15) / 16 * 16, kHalf = 100;
  const int left = p.symbolX - kHalf - kPadded, top = p.symbolY + kHalf;
  std::string strokes;
  for (int i = -1; i <= 1; ++i) {
    const int x0 = std::max(0, p.crossX - kHalf) + i, y0 = std::max(0, p.crossY - kHalf) + i;
    strokes += "line " + std::to_string(x0) + "," + std::to_string(p.crossY + i) + " " +
               std::to_string(x0 + 2 * kHalf - 1) + "," + std::to_string(p.crossY + i) + " ";
    strokes += "line " + std::to_string(p.crossX + i) + "," + std::to_string(y0) + " " + std::to_string(p.crossX + i) +
               "," + std::to_string(y0 + 2 * kHalf - 1) + " ";
  }
  const std::vector<std::string> zintArgs = {
      zint, "-b", "92", "--scale=3.5", "-d", std::string("DIAALN") + kDevice + " " + kEngine + ".", "-o", symbol};
  const std::vector<std::string> convertArgs = {
      convert, blank, symbol, "-geometry", "+" + std::to_string(left) + "+" + std::to_string(top), "-composite",
      "-font", "DejaVu-Sans-Bold", "-pointsize", "14", "-gravity", "NorthWest", "-annotate",
      "+" + std::to_string(left + 30) + "+" + std::to_string(top + kSide + 5), std::string(kDevice) + "\n" + kEngine,
      "-stroke", "black", "-strokewidth", "1", "-draw", strokes, "-type", "bilevel", "BMP3:" + out};
  long peak = 0;
  for (auto _ : state) {
    const long a = run(zintArgs), b = a < 0 ? -1 : run(convertArgs);
    if (a < 0 || b < 0) {
      state.SkipWithError("zint or convert failed");
      break;
    }
    peak = std::max({peak, a, b});
  }
  state.counters["peak_MiB"] = static_cast<double>(peak) / 1024.0;
}

}  // namespace

BENCHMARK(truelinePage)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(zintAndConvert)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->Iterations(10);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(workDir());
  return 0;
}
