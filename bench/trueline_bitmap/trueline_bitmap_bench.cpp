// The alignment page per form: composed and saved by the library, against
// (a) writing a buffer of the file's size (the floor) and (b) the same page
// made by the zint program and ImageMagick's convert. The save alone is
// measured against two floors, on disk and on tmpfs: the bare write, and a
// write as durable as the save (a new file beside the target, fsync, rename,
// fsync of the folder). The ratios are printed at the end.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <stdlib.h>
#include <fcntl.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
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

// Where the save and its floors write: 0 a folder on the disk (beside the
// system's temporary folder), 1 a folder on tmpfs (/dev/shm), when there is one.
const std::string& placeDir(int place) {
  static const std::string dirs[2] = {
      [] {
        std::string t = "/var/tmp/tlb-bench-XXXXXX";
        return mkdtemp(t.data()) != nullptr ? t : std::string();
      }(),
      [] {
        struct statfs fs{};
        if (statfs("/dev/shm", &fs) != 0 || fs.f_type != 0x01021994 /* TMPFS_MAGIC */) return std::string();
        std::string t = "/dev/shm/tlb-bench-XXXXXX";
        return mkdtemp(t.data()) != nullptr ? t : std::string();
      }()};
  return dirs[place];
}
const char* placeName(int place) { return place == 0 ? "disk" : "tmpfs"; }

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

// The file's bytes written plainly, or as durably as the save writes them: a
// new file beside the target, fsync, rename, fsync of the folder.
bool writeFloor(const std::string& dir, const std::string& path, const std::vector<unsigned char>& buffer,
                bool durable) {
  const std::string temp = path + ".new";
  const std::string& target = durable ? temp : path;
  const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  bool ok = fd >= 0 && ::write(fd, buffer.data(), buffer.size()) == static_cast<ssize_t>(buffer.size());
  if (ok && durable) ok = ::fsync(fd) == 0;
  if (fd >= 0) ok = ::close(fd) == 0 && ok;
  if (ok && durable) {
    ok = ::rename(temp.c_str(), path.c_str()) == 0;
    const int d = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ok = ok && d >= 0 && ::fsync(d) == 0;
    if (d >= 0) ::close(d);
  }
  return ok;
}

// The page of the form, composed in b.
bool composePage(CBitmapFuncs& b, const Form& f) {
  TruelinePoint p = f.aimer;
  return b.SetBaseFormID(f.product, f.paper) && b.LoadBaseForm() &&
         b.AddBarcodeAndCrossHairsToBitmap(kSymbolText, kCaption, &p);
}

// The composed page saved, again and again, over the same name.
void save(benchmark::State& state) {
  const Form& f = kForms[state.range(0)];
  const std::string& dir = placeDir(static_cast<int>(state.range(1)));
  if (dir.empty()) {
    state.SkipWithError("no such place here");
    return;
  }
  state.SetLabel(placeName(static_cast<int>(state.range(1))));
  const std::string path = dir + "/page" + std::to_string(state.range(0)) + ".bmp";
  CBitmapFuncs b;
  if (!composePage(b, f)) {
    state.SkipWithError("composing failed");
    return;
  }
  for (auto _ : state)
    if (!b.SaveBitmap(path.c_str())) {
      state.SkipWithError("save failed");
      break;
    }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.fileSize));
}

// The floors of the save: the file's bytes written plainly (range(2) 0), or
// as durably as the save writes them (range(2) 1).
void floorPlace(benchmark::State& state) {
  const Form& f = kForms[state.range(0)];
  const std::string& dir = placeDir(static_cast<int>(state.range(1)));
  if (dir.empty()) {
    state.SkipWithError("no such place here");
    return;
  }
  const bool durable = state.range(2) != 0;
  state.SetLabel(placeName(static_cast<int>(state.range(1))));
  const std::string path = dir + "/floor" + std::to_string(state.range(0)) + ".bmp";
  std::vector<unsigned char> buffer(f.fileSize, 0xFF);
  for (auto _ : state) {
    if (!writeFloor(dir, path, buffer, durable)) {
      state.SkipWithError("write failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.fileSize));
}

// The save and its two floors in turns, in the same loop and in rotating
// order, so that load from other processes falls on all three alike; the
// counters are the medians and the save's ratio to each floor.
double medianOf(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

void saveInTurns(benchmark::State& state) {
  const Form& f = kForms[state.range(0)];
  const std::string& dir = placeDir(static_cast<int>(state.range(1)));
  if (dir.empty()) {
    state.SkipWithError("no such place here");
    return;
  }
  state.SetLabel(placeName(static_cast<int>(state.range(1))));
  const std::string page = dir + "/turns" + std::to_string(state.range(0)) + ".bmp",
                    floor = dir + "/turns-floor" + std::to_string(state.range(0)) + ".bmp";
  CBitmapFuncs b;
  if (!composePage(b, f)) {
    state.SkipWithError("composing failed");
    return;
  }
  std::vector<unsigned char> buffer(f.fileSize, 0xFF);
  std::vector<double> saves, bares, durables;
  int turn = 0;
  for (auto _ : state) {
    double t[3] = {};
    for (int k = 0; k < 3; ++k) {
      const int which = (turn + k) % 3;
      const auto t0 = std::chrono::steady_clock::now();
      const bool ok = which == 0 ? b.SaveBitmap(page.c_str()) : writeFloor(dir, floor, buffer, which == 2);
      t[which] = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
      if (!ok) {
        state.SkipWithError("write failed");
        return;
      }
    }
    ++turn;
    saves.push_back(t[0]);
    bares.push_back(t[1]);
    durables.push_back(t[2]);
  }
  const double sv = medianOf(saves), bv = medianOf(bares), dv = medianOf(durables);
  state.counters["save_us"] = sv;
  state.counters["bare_us"] = bv;
  state.counters["durable_us"] = dv;
  state.counters["per_bare"] = bv > 0 ? sv / bv : 0;
  state.counters["per_durable"] = dv > 0 ? sv / dv : 0;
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
BENCHMARK(commandLinePipeline)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->Iterations(5);
// Form, place; then the floors' kind. Interleaved by form and place, so that
// each save stands next to its floors in time.
BENCHMARK(save)->ArgsProduct({{0, 1, 2}, {0, 1}})->Unit(benchmark::kMicrosecond);
BENCHMARK(floorPlace)->ArgsProduct({{0, 1, 2}, {0, 1}, {0, 1}})->Unit(benchmark::kMicrosecond);
BENCHMARK(saveInTurns)->ArgsProduct({{0, 1, 2}, {0, 1}})->Unit(benchmark::kMicrosecond)->MinTime(2.0);

namespace {

// The console table, then the save against each of its floors (medians when
// the run has repetitions).
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.error_occurred) continue;
      const std::string name = r.run_name.function_name + "/" + r.run_name.args;
      if (r.run_type == Run::RT_Iteration && r.run_name.function_name == "saveInTurns" && r.counters.count("save_us")) {
        std::map<std::string, double>& c = turns_[r.run_name.args + " " + r.report_label];
        for (const char* k : {"save_us", "bare_us", "durable_us", "per_bare", "per_durable"}) c[k] = r.counters.at(k).value;
      }
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median")
        median_[name] = r.GetAdjustedRealTime();
      else if (r.run_type == Run::RT_Iteration)
        single_[name] = r.GetAdjustedRealTime();
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n%-6s %-6s %10s %10s %10s %8s %8s  %s\n", "form", "place", "save_us", "bare_us", "durable_us",
                "/bare", "/durable", "target /durable");
    for (const auto& [name, c] : turns_)
      std::printf("%-13s %10.1f %10.1f %10.1f %8.3f %8.3f  %s  (in turns)\n", name.c_str(), c.at("save_us"),
                  c.at("bare_us"), c.at("durable_us"), c.at("per_bare"), c.at("per_durable"), "<= 1.05");
    for (int form = 0; form < 3; ++form)
      for (int place = 0; place < 2; ++place) {
        const std::string fp = std::to_string(form) + "/" + std::to_string(place);
        const double s = time("save/" + fp), b = time("floorPlace/" + fp + "/0"), d = time("floorPlace/" + fp + "/1");
        if (s <= 0 || b <= 0 || d <= 0) continue;
        std::printf("%-6d %-6s %10.1f %10.1f %10.1f %8.3f %8.3f  %s\n", form, placeName(place), s, b, d, s / b, s / d,
                    "<= 1.05");
      }
  }

 private:
  double time(const std::string& name) const {
    auto m = median_.find(name);
    if (m != median_.end()) return m->second;
    auto s = single_.find(name);
    return s != single_.end() ? s->second : 0;
  }
  std::map<std::string, double> median_, single_;
  std::map<std::string, std::map<std::string, double>> turns_;  // "form/place label" of the runs in turns
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::filesystem::remove_all(workDir());
  for (int place = 0; place < 2; ++place)
    if (!placeDir(place).empty()) std::filesystem::remove_all(placeDir(place));
  return 0;
}
