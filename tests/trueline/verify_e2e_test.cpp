// `trueline verify` as a program against `imager-sim` with a page on its tray.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <ostream>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "test_util.h"

namespace {

// Runs the built programs as child processes and checks their exit codes and output. In the
// measuring tests `trueline page` first writes a bitmap into a temporary folder, `imager-sim` then
// takes it as the page on its tray and answers as COM9, and `trueline verify` measures it through
// that port. The temporary settings file is named both by QMX_SETTINGS and by the simulator's
// --settings, and has to outlive the children. The simulator's two opening lines are read before
// verify starts. The last two tests need no simulator, since they look at failures and at loaded
// libraries.
std::string BinDir() {
  if (const char* dir = std::getenv("QMX_BUILD_DIR"); dir && *dir) return std::string(dir) + "/bin";
  std::error_code ec;
  // Two parent steps drop the file name and its folder, so <build>/tests/x gives <build>/bin. If
  // the link can't be read, the path is empty and the result is the relative "bin".
  return (std::filesystem::read_symlink("/proc/self/exe", ec).parent_path().parent_path() / "bin").string();
}

using Child = qmxtest::ChildProcess;

// The file is named after the device serial, so pages of different devices can share a folder. A
// failed run is recorded with EXPECT only, so the path comes back even then and the caller goes
// on.
std::string MakePage(const std::string& dir, const std::string& device, const std::string& engine) {
  const std::string path = dir + "/" + device + ".bmp";
  // The JSON test expects this aimer point back as aimer_px, so the two must change together.
  Child page({BinDir() + "/trueline", "page", "--product", "RV50", "--paper", "letter", "--aimer", "640,512",
              "--device-serial", device, "--engine-serial", engine, "--out", path});
  const std::string out = page.ReadAll(20000);
  EXPECT_EQ(page.Wait(), 0) << out;
  return path;
}

struct Case {
  const char* name;
  std::vector<std::string> tray;  // imager-sim options after --tray PAGE
  // True puts a page made for RV50000077 on the tray, while the simulator keeps the serials ending
  // in 42.
  bool otherPage;
  // Expected exit code of verify: 0 aligned, 1 not aligned, 4 not measured, 5 aligned but with
  // another imager's page.
  int code;
  // An empty secondLine means that the output must end after the first line.
  std::string firstLine, secondLine;
  std::vector<std::string> verifyArgs = {};
};

// The symbol text is DIAALN, the device serial, a space, the engine serial and a full stop; that
// stop belongs to the symbol.
const char* const kMine = "page of this imager: the symbol reads DIAALNRV50000042 5X80R50042.";
const Case kCases[] = {
    {"aligned", {"--tray-offset", "0.2,-0.1", "--tray-angle", "0.3"}, false, 0,
     "aligned: offset 0.20 mm right, 0.10 mm up, rotation 0.3\u00b0", kMine},
    {"off", {"--tray-offset", "1.2,0.4", "--tray-angle", "-0.3"}, false, 1,
     "not aligned: move the tray 1.20 mm left and 0.40 mm up (offset 1.20 mm, 0.40 mm; rotation -0.3\u00b0)", kMine},
    // The whole image at 921600 baud: the symbol read from it.
    {"off, at 921600 baud", {"--tray-offset", "1.2,0.4", "--tray-angle", "-0.3"}, false, 1,
     "not aligned: move the tray 1.20 mm left and 0.40 mm up (offset 1.20 mm, 0.40 mm; rotation -0.3\u00b0)", kMine,
     {"--baud", "921600"}},
    {"another imager's page", {}, true, 5, "aligned: offset 0.00 mm right, 0.00 mm down, rotation 0.0\u00b0",
     "the page on the tray is another imager's: device serial RV50000077, engine serial 5X80R50077 (this imager: "
     "RV50000042, 5X80R50042)"},
    // At 115200 baud the image is a window of 640 pixels around the aimer: the crossing
    // 32 mm (384 px) below the aimer is out of it, the vertical bar's top part in it.
    {"one bar in view", {"--tray-offset", "0,32"}, false, 4,
     "not measured: only one bar of the cross-hairs is in view (the vertical one); the crossing is out of view", ""},
    {"no page", {"--tray-offset", "300,0"}, false, 4, "not measured: no cross-hairs found in the image", ""},
    // 1.2 mm and 0.4 mm: 1.265 mm off; the tolerance 0.02 mm above and below.
    {"inside a wider tolerance", {"--tray-offset", "1.2,0.4", "--tray-angle", "-0.3"}, false, 0,
     "aligned: offset 1.20 mm right, 0.40 mm down, rotation -0.3\u00b0", kMine, {"--tolerance", "1.285"}},
    {"outside it", {"--tray-offset", "1.2,0.4", "--tray-angle", "-0.3"}, false, 1,
     "not aligned: move the tray 1.20 mm left and 0.40 mm up (offset 1.20 mm, 0.40 mm; rotation -0.3\u00b0)", kMine,
     {"--tolerance", "1.245"}},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Case;
// without it a failure would print the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Each case a simulator of its own with the page on its tray (a test each, so
// that a slow sanitizer build keeps within a test's time).
class VerifyCases : public ::testing::TestWithParam<Case> {};

TEST_P(VerifyCases, SaysHowToMoveTheTrayAndWhosePageItIs) {
  const Case& c = GetParam();
  trueline_test::TempSettings settings;
  const std::string page = c.otherPage ? MakePage(settings.dir(), "RV50000077", "5X80R50077")
                                       : MakePage(settings.dir(), "RV50000042", "5X80R50042");
  // The serials are the same in each case, so otherPage changes nothing but the page.
  std::vector<std::string> args{BinDir() + "/imager-sim", "--profile", "rv50", "--device-serial", "RV50000042",
                                "--engine-serial", "5X80R50042", "--settings", settings.path(), "--com", "9",
                                "--tray", page};
  args.insert(args.end(), c.tray.begin(), c.tray.end());
  Child sim(args);
  ASSERT_TRUE(sim.started());
  // rfind with position 0 is a prefix test. Reading the device path and then the port name holds
  // verify back until the simulator has announced COM9.
  ASSERT_EQ(sim.ReadLine(5000).rfind("/dev/", 0), 0u);
  ASSERT_EQ(sim.ReadLine(5000), "COM9");
  std::vector<std::string> verifyArgs{BinDir() + "/trueline", "verify", "--port", "COM9"};
  verifyArgs.insert(verifyArgs.end(), c.verifyArgs.begin(), c.verifyArgs.end());
  Child verify(verifyArgs);
  const std::string out = verify.ReadAll(60000);
  EXPECT_EQ(verify.Wait(), c.code) << out;
  // The whole output is compared, so an extra line or message fails the case too.
  const std::string expected = c.firstLine + "\n" + (c.secondLine.empty() ? "" : c.secondLine + "\n");
  EXPECT_EQ(out, expected);
}

INSTANTIATE_TEST_SUITE_P(Tray, VerifyCases, ::testing::ValuesIn(kCases), [](const ::testing::TestParamInfo<Case>& info) {
  std::string name;
  // Test names may hold only letters, digits and underscores: "off, at 921600 baud" becomes
  // off__at_921600_baud. Two case names must not become equal this way. The cast is needed because
  // isalnum is undefined for negative char values.
  for (const char* p = info.param.name; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return name;
});

// --json: one object with every figure; --image: what the camera saw, as a PNG.
TEST(VerifyProgram, JsonAndImage) {
  trueline_test::TempSettings settings;
  const std::string own = MakePage(settings.dir(), "RV50000042", "5X80R50042");
  Child sim({BinDir() + "/imager-sim", "--profile", "rv50", "--device-serial", "RV50000042", "--engine-serial",
             "5X80R50042", "--settings", settings.path(), "--com", "9", "--tray", own, "--tray-offset", "1.2,0.4",
             "--tray-angle", "-0.3"});
  ASSERT_EQ(sim.ReadLine(5000).rfind("/dev/", 0), 0u);
  ASSERT_EQ(sim.ReadLine(5000), "COM9");
  const std::string png = settings.dir() + "/seen.png";
  Child verify({BinDir() + "/trueline", "verify", "--port", "COM9", "--json", "--image", png});
  const std::string out = verify.ReadAll(60000);
  // With --json the exit code still tells the result, here 1 for not aligned.
  EXPECT_EQ(verify.Wait(), 1) << out;
  ASSERT_EQ(out.find('\n'), out.size() - 1) << out;  // one line
  // Measured figures are cut to their leading digits to leave room for small deviations. At about
  // 12 pixels per mm, 1.2 mm is 14.4 pixels, which puts the centre near 640 + 14.4 = 654.4.
  for (const char* field :
       {"{\"aligned\": false, \"measured\": true, \"offset_mm\": {\"x\": 1.2", "\"offset_px\": {\"x\": 14.",
        "\"rotation_deg\": -0.", "\"centre_px\": {\"x\": 654.", "\"aimer_px\": {\"x\": 640, \"y\": 512}",
        "\"scale_px_per_mm\": 1", "\"symbol\": \"DIAALNRV50000042 5X80R50042.\", \"symbol_read_by\": \"imager\"", "\"device_serial\": \"RV50000042\"",
        "\"engine_serial\": \"5X80R50042\"", "\"page_of_this_imager\": true}"})
    EXPECT_NE(out.find(field), std::string::npos) << field << " in " << out;
  std::FILE* f = std::fopen(png.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  unsigned char head[8] = {};
  EXPECT_EQ(std::fread(head, 1, 8, f), 8u);
  std::fclose(f);
  // The eight bytes of the PNG signature; the length is given because head has no terminator.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(head), 8), "\x89PNG\r\n\x1a\n");
}

// --watch on a pipe: a line a measurement while the tray moves, until aligned,
// then whose page it is.
TEST(VerifyProgram, WatchFollowsTheTrayUntilAligned) {
  trueline_test::TempSettings settings;
  const std::string own = MakePage(settings.dir(), "RV50000042", "5X80R50042");
  const std::string path = settings.dir() + "/path.txt";
  {
    std::FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    // The first pose is well off and the one at 1500 ms is nearly centred. The file is closed
    // before the simulator starts, so the text is on disk by then.
    std::fputs("# ms dx dy angle\n0 2.0 1.0 0.5\n1500 0.1 0.1 0\n", f);
    std::fclose(f);
  }
  Child sim({BinDir() + "/imager-sim", "--profile", "rv50", "--device-serial", "RV50000042", "--engine-serial",
             "5X80R50042", "--settings", settings.path(), "--com", "9", "--tray", own, "--tray-path", path});
  ASSERT_TRUE(sim.started());
  ASSERT_EQ(sim.ReadLine(5000).rfind("/dev/", 0), 0u);
  ASSERT_EQ(sim.ReadLine(5000), "COM9");
  Child verify({BinDir() + "/trueline", "verify", "--port", "COM9", "--watch"});
  const std::string out = verify.ReadAll(60000);
  EXPECT_EQ(verify.Wait(), 0) << out;
  std::vector<std::string> lines;
  // Text after the last newline would be dropped.
  for (size_t at = 0, nl; (nl = out.find('\n', at)) != std::string::npos; at = nl + 1) lines.push_back(out.substr(at, nl - at));
  // At least one line before the move, the aligned line and the page line.
  ASSERT_GE(lines.size(), 3u) << out;
  // It ends with whose page it is, read by the imager once the tray is aligned.
  EXPECT_EQ(lines.back(), "page of this imager: the symbol reads DIAALNRV50000042 5X80R50042.");
  // Leaves the aligned line last; the loop below stops short of it.
  lines.pop_back();
  // Which frame the move falls between depends on timing; the figures of each pose are known.
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    EXPECT_EQ(lines[i].rfind("not aligned: move the tray ", 0), 0u) << lines[i];
    EXPECT_NE(lines[i].find(" mm left and "), std::string::npos) << lines[i];
    EXPECT_NE(lines[i].find(" mm up (offset 2."), std::string::npos) << lines[i];
  }
  EXPECT_EQ(lines.back().rfind("aligned: offset 0.", 0), 0u) << lines.back();
  EXPECT_NE(lines.back().find(" mm right, 0."), std::string::npos) << lines.back();
}

TEST(VerifyProgram, UsageAndPortFailures) {
  trueline_test::TempSettings settings;
  Child noPort({BinDir() + "/trueline", "verify"});
  noPort.ReadAll(10000);
  EXPECT_EQ(noPort.Wait(), 3);
  Child badTolerance({BinDir() + "/trueline", "verify", "--port", "COM9", "--tolerance", "-1"});
  badTolerance.ReadAll(10000);
  EXPECT_EQ(badTolerance.Wait(), 3);
  // No simulator runs here and the settings file is fresh, so the port can't be opened: 2, as
  // against 3 for wrong usage.
  Child missing({BinDir() + "/trueline", "verify", "--port", "COM250"});
  missing.ReadAll(10000);
  EXPECT_EQ(missing.Wait(), 2);
}

// The other subcommands start without the measurement, ZXing and the SDK.
TEST(VerifyProgram, OnlyVerifyLoadsItsModuleAndTheSdk) {
  trueline_test::TempSettings settings;
  ::setenv("LD_DEBUG", "files", 1);
  // Both children start while LD_DEBUG is set and inherit it, which makes the glibc loader report
  // the libraries it loads.
  Child page({BinDir() + "/trueline", "page", "--product", "RV50", "--paper", "letter", "--aimer", "640,480",
              "--device-serial", "S1", "--out", settings.dir() + "/page.bmp"});
  Child verify({BinDir() + "/trueline", "verify", "--port", "COM250"});
  ::unsetenv("LD_DEBUG");
  const std::string pageOut = page.ReadAll(20000), verifyOut = verify.ReadAll(20000);
  EXPECT_EQ(page.Wait(), 0) << pageOut;
  EXPECT_EQ(verify.Wait(), 2) << verifyOut;
  for (const char* lib : {"libtrueline_verify.so", "libZXing", "libqmxImgrSdk"}) EXPECT_EQ(pageOut.find(lib), std::string::npos) << lib;
  // Also shows that the loader's report reaches the captured output, without which the absence
  // checks above would prove nothing.
  EXPECT_NE(verifyOut.find("libtrueline_verify.so"), std::string::npos);
}

}  // namespace
