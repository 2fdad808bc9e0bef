// The alignment page per form: composed and saved by the library, against
// (a) writing a buffer of the file's size (the floor) and (b) the same page
// made by the zint program and ImageMagick's convert.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "TruelineBitmapDll.h"

// Times the same job three ways for each row of one form table: composing and saving through the
// library, writing a plain buffer of equal size, and running two external programs. The benchmark
// argument is the row index, and the byte rates come from that row's file size, so they compare
// directly. Scratch files share one temporary directory, made on first use and removed at the end
// of main.
extern char** environ;

namespace {

struct Form {
  int product, paper;
  int width, height;
  // A whole 1-bit BMP: 62 bytes of headers and palette, then rows padded to 4 bytes. For 1100 x
  // 850 that is 140 * 850 + 62 = 119062.
  std::size_t fileSize;
  int module, half;
  TruelinePoint aimer;  // for form 2 in pixels of the Letter form
};
const Form kForms[] = {
    {0, 0, 1100, 850, 119062, 3, 75, {500, 400}},
    {1, 0, 2428, 1876, 570366, 7, 100, {1200, 900}},
    {1, 1, 3508, 2480, 1091262, 7, 100, {1200, 900}},
};
constexpr const char* kSymbolText = "12345678 ABCDEFGH";
constexpr const char* kCaption = "12345678\nABCDEFGH";

// mkdtemp replaces the X's inside t itself, so t is the real path; the static keeps it for later
// calls.
const std::string& workDir() {
  static const std::string dir = [] {
    std::string t = (std::filesystem::temp_directory_path() / "tlb-bench-XXXXXX").string();
    if (mkdtemp(t.data()) == nullptr) std::abort();
    return t;
  }();
  return dir;
}

// Uses no shell and no PATH search: argv[0] must be a path, and the caption's line break arrives
// unchanged. A child killed by a signal counts as failed.
bool run(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void composeAndSave(benchmark::State& state) {
  const Form& f = kForms[state.range(0)];
  const std::string path = workDir() + "/page" + std::to_string(state.range(0)) + ".bmp";
  CBitmapFuncs b;
  for (auto _ : state) {
    TruelinePoint p = f.aimer;
    if (!b.SetBaseFormID(f.product, f.paper) || !b.LoadBaseForm() ||
        !b.AddBarcodeAndCrossHairsToBitmap(kSymbolText, kCaption, &p) || !b.SaveBitmap(path.c_str())) {
      state.SkipWithError("composing failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.fileSize));
}

void floorWrite(benchmark::State& state) {
  const Form& f = kForms[state.range(0)];
  const std::string path = workDir() + "/floor" + std::to_string(state.range(0)) + ".bmp";
  std::vector<unsigned char> buffer(f.fileSize, 0xFF);
  for (auto _ : state) {
    // Opening with "wb" truncates, so each pass writes the full size again. Nothing forces the
    // data to disk.
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr || std::fwrite(buffer.data(), 1, buffer.size(), file) != buffer.size()) {
      state.SkipWithError("write failed");
      if (file != nullptr) std::fclose(file);
      break;
    }
    std::fclose(file);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.fileSize));
}

// zint draws the symbol at the same module size; convert puts it on the blank
// form, writes the caption, draws the three strokes of each bar and saves a
// 1-bit BMP.
void commandLinePipeline(benchmark::State& state) {
  const std::string zint = QMX_ZINT_PROGRAM, convert = QMX_CONVERT_PROGRAM;
  if (zint.empty() || convert.empty()) {
    state.SkipWithError("zint or ImageMagick convert not installed: pipeline not measured");
    return;
  }
  const int id = static_cast<int>(state.range(0));
  const Form& f = kForms[id];
  const std::string dir = workDir(), blank = dir + "/blank" + std::to_string(id) + ".bmp",
                    symbol = dir + "/symbol" + std::to_string(id) + ".png",
                    out = dir + "/pipeline" + std::to_string(id) + ".bmp";
  {
    // Saved before the timed loop, so the blank form's cost stays out of the result.
    CBitmapFuncs b;
    if (!b.SetBaseFormID(f.product, f.paper) || !b.LoadBaseForm() || !b.SaveBitmap(blank.c_str())) {
      state.SkipWithError("blank form not saved");
      return;
    }
  }
  // Same geometry as the library: the symbol above and left of the bars.
  const TruelinePoint p = f.aimer;
  const int symbolSide = 19 * f.module;  // the data gives a 19 x 19 module symbol
  // Rounds up to a multiple of 16: 57 pixels become 64, 133 become 144. Only left uses it; form 0
  // gets left = 500 - 75 - 64 = 361.
  const int padded = (symbolSide + 15) / 16 * 16;
  const int left = p.x - f.half - padded, top = p.y - f.half - symbolSide;
  const int length = 2 * f.half;
  std::string strokes;
  for (int i = -1; i <= 1; ++i) {
    // Each pass shifts both strokes one pixel across and along. On form 0, i = -1 draws the
    // horizontal from 424,399 to 573,399.
    const int x0 = std::max(0, p.x - f.half) + i, y0 = std::max(0, p.y - f.half) + i;
    strokes += "line " + std::to_string(x0) + "," + std::to_string(p.y + i) + " " + std::to_string(x0 + length - 1) +
               "," + std::to_string(p.y + i) + " ";
    strokes += "line " + std::to_string(p.x + i) + "," + std::to_string(y0) + " " + std::to_string(p.x + i) + "," +
               std::to_string(y0 + length - 1) + " ";
  }
  // zint's scale 1 is two pixels per module, so 3-pixel modules need 1.5.
  const std::vector<std::string> zintArgs = {zint, "-b", "92", "--scale=" + std::to_string(f.module / 2.0),
                                             "-d", std::string("DIAALN") + kSymbolText + ".", "-o", symbol};
  // convert applies its arguments in order: -stroke follows -annotate, so the caption gets no
  // outline while the bars do.
  const std::vector<std::string> convertArgs = {
      convert, blank, symbol, "-geometry", "+" + std::to_string(left) + "+" + std::to_string(top), "-composite",
      "-font", "DejaVu-Sans-Bold", "-pointsize", "14", "-gravity", "NorthWest", "-annotate",
      "+" + std::to_string(left + 20) + "+" + std::to_string(top + symbolSide + 5), kCaption, "-stroke", "black",
      "-strokewidth", "1", "-draw", strokes, "-type", "bilevel", "BMP3:" + out};
  for (auto _ : state) {
    if (!run(zintArgs) || !run(convertArgs)) {
      state.SkipWithError("zint or convert failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.fileSize));
}

}  // namespace

BENCHMARK(composeAndSave)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);
BENCHMARK(floorWrite)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);
// The children's CPU time is not counted in this process, so read the real time here. The fixed
// count also keeps the library from choosing iterations by that small CPU figure.
BENCHMARK(commandLinePipeline)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->Iterations(5);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Must follow the runs, which still use the directory; if no benchmark called workDir(), this
  // call creates it first.
  std::filesystem::remove_all(workDir());
  return 0;
}
