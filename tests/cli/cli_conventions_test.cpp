// trueline, qmxtool, imager-sim and mkfirmware: one version, one exit code for
// usage errors, the nearest name for a mistyped one; qmxtool's wire trace and
// the SDK log switch against the simulated imager.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "qmx_version.h"
#include "support/child_process.h"

namespace {

using qmxtest::ChildProcess;

std::string Bin(const std::string& program) {
  std::error_code ec;
  return (std::filesystem::read_symlink("/proc/self/exe", ec).parent_path().parent_path() / "bin" / program).string();
}

struct Outcome {
  int code;
  std::string output;  // standard output and error together
};

Outcome RunProgram(const std::vector<std::string>& argv, int timeoutMs = 20000) {
  std::vector<std::string> full = argv;
  full[0] = Bin(argv[0]);
  ChildProcess child(full);
  if (!child.started()) return {-2, {}};
  std::string out = child.ReadAll(timeoutMs);
  return {child.Wait(), out};
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A folder of its own with QMX_SETTINGS pointing into it.
class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qmx-cli-test-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    settings_ = dir_ + "/settings.toml";
    std::ofstream(settings_) << "";
    ::setenv("QMX_SETTINGS", settings_.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("QMX_SETTINGS");
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::string dir_, settings_;
};

TEST_F(CliTest, EveryProgramPrintsTheProjectVersion) {
  for (const char* program : {"trueline", "qmxtool", "imager-sim", "mkfirmware"}) {
    const Outcome r = RunProgram({program, "--version"});
    EXPECT_EQ(r.code, 0) << program;
    EXPECT_EQ(r.output, std::string(program) + " " QMX_PROJECT_VERSION "\n") << program;
  }
  // mkfirmware's --version with a value is still the firmware's version text.
  const Outcome r = RunProgram({"mkfirmware", "--version", "3.02", "--check", dir_ + "/none.qfw"});
  EXPECT_EQ(r.code, 2) << r.output;
}

TEST_F(CliTest, UsageErrorsExitWith1AndNameWhatWasMeant) {
  struct Case {
    std::vector<std::string> argv;
    std::string message;
  } cases[] = {
      {{"qmxtool", "inf"}, "qmxtool: unknown subcommand 'inf'; did you mean info?\n"},
      {{"qmxtool", "symbolgy", "COM7", "code39"}, "qmxtool: unknown subcommand 'symbolgy'; did you mean symbology?\n"},
      {{"qmxtool", "xyzzy"}, "qmxtool: unknown subcommand 'xyzzy' (subcommands: ports info get set symbology backup "
                             "restore defaults capture upgrade image region send)\n"},
      {{"trueline", "pag", "--product", "RV10"}, "trueline: unknown subcommand 'pag'; did you mean page?\n"},
      {{"trueline", "-p", "COM7", "raed"}, "trueline: unknown subcommand 'raed'; did you mean read?\n"},
      {{"imager-sim", "--profile", "nope"}, "imager-sim: --profile: nope not in {default,legacy,752,bootcode,rv10,rv50}\n"},
      {{"imager-sim", "--profil", "rv10"}, "imager-sim: unknown option '--profil'; did you mean --profile?\n"},
      {{"imager-sim", "--aimer", "640"}, "imager-sim: --aimer expects X,Y\n"},
      {{"mkfirmware", "--kind", "boot2", "a", "b"}, "mkfirmware: --kind: boot2 not in {application,boot}\n"},
      {{"qmxtool", "info", "COM7", "--baud", "0"}, "qmxtool: --baud: must be 1 or more, not 0\n"},
      {{"qmxtool", "image", "COM7", "--format", "bmp", "-o", "x.bmp", "--subsample", "-3"},
       "qmxtool: --subsample: must be 1 or more, not -3\n"},
      {{"qmxtool", "capture", "COM7", "--timeout", "300001"}, "qmxtool: --timeout: Value 300001 not in range 0 to 300000\n"},
  };
  for (const Case& c : cases) {
    const Outcome r = RunProgram(c.argv);
    EXPECT_EQ(r.code, 1) << c.argv[1] << ": " << r.output;
    EXPECT_EQ(r.output.rfind(c.message, 0), 0u) << r.output;
    EXPECT_EQ(r.output.find("e+308"), std::string::npos) << r.output;
  }
}

TEST_F(CliTest, JsonUsageErrorIsAnObjectOnStandardOutput) {
  for (const std::vector<std::string>& argv : {std::vector<std::string>{"qmxtool", "--json", "inf"},
                                               std::vector<std::string>{"qmxtool", "info", "COM7", "--baud", "0", "--json"}}) {
    const Outcome r = RunProgram(argv);
    EXPECT_EQ(r.code, 1);
    const std::string what = argv[2] == "inf" ? "unknown subcommand 'inf'; did you mean info?" : "--baud: must be 1 or more, not 0";
    EXPECT_NE(r.output.find("\n{\"error\":{\"exit\":1,\"what\":\"" + what + "\"}}\n"), std::string::npos) << r.output;
  }
}

TEST_F(CliTest, EveryHelpListsTheExitCodes) {
  struct Case {
    const char* program;
    std::string codes;
  } cases[] = {
      {"trueline", "Exit codes: 0 done, 1 usage, 2 port failure"},
      {"qmxtool", "Exit codes: 0 done, 1 usage"},
      {"imager-sim", "Exit codes: 0 ended by SIGINT or SIGTERM, 1 usage"},
      {"mkfirmware", "Exit codes: 0 done, 1 usage, 2 file"},
  };
  for (const Case& c : cases) {
    const Outcome r = RunProgram({c.program, "--help"});
    EXPECT_EQ(r.code, 0) << c.program;
    EXPECT_NE(r.output.find(c.codes), std::string::npos) << c.program << ": " << r.output;
  }
}

TEST_F(CliTest, PageWarnsWhenTheAimerPointLeavesThePage) {
  struct Case {
    const char* product;
    const char* paper;
    const char* aimer;
    bool crossHairs, symbol;
    const char* size;
  } cases[] = {
      {"RV10", "letter", "640,480", false, false, "1100 x 850"},
      {"RV10", "letter", "1040,480", false, false, "1100 x 850"},  // the bar ends 35 pixels before the edge
      {"RV10", "letter", "1090,480", true, false, "1100 x 850"},   // the bar runs past the right edge
      {"RV10", "letter", "52,52", true, false, "1100 x 850"},      // the crossing on the page's corner
      {"RV10", "letter", "127,127", false, false, "1100 x 850"},   // the bars start at column and row 0
      {"RV10", "letter", "126,300", true, false, "1100 x 850"},    // one column short of that
      {"RV10", "letter", "5000,5000", true, true, "1100 x 850"},
      {"RV50", "letter", "1200,900", false, false, "2428 x 1876"},
      {"RV50", "a4", "640,480", false, false, "3508 x 2480"},
      {"RV50", "a4", "2400,1800", true, false, "3508 x 2480"},     // within the Letter form, past the A4 one
  };
  for (const Case& c : cases) {
    const std::string page = dir_ + "/page.bmp";
    const Outcome r = RunProgram({"trueline", "page", "--product", c.product, "--paper", c.paper, "--device-serial",
                           "RV10000042", "--engine-serial", "5X80R10042", "--aimer", c.aimer, "-o", page});
    SCOPED_TRACE(std::string(c.product) + " " + c.paper + " " + c.aimer + ": " + r.output);
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(std::filesystem::exists(page));
    const std::string start = std::string("trueline page: warning: the aimer point ") + c.aimer + " puts the ";
    const std::string end = std::string(" partly or wholly outside the page (") + c.size +
                            " pixels): the page cannot align the imager\n";
    EXPECT_EQ(r.output.find(start + "cross-hairs" + end) != std::string::npos, c.crossHairs);
    EXPECT_EQ(r.output.find(start + "symbol" + end) != std::string::npos, c.symbol);
    EXPECT_EQ(r.output.find("warning") != std::string::npos, c.crossHairs || c.symbol);
    std::filesystem::remove(page);
  }
}

// The payloads of the lines of one direction, in order: "MS DIR  BYTES".
std::vector<std::string> Payloads(const std::string& log, const std::string& dir) {
  std::istringstream in(log);
  std::string line;
  std::vector<std::string> pieces;
  while (std::getline(in, line)) {
    const size_t space = line.find(' ');
    if (space == std::string::npos || line.compare(space + 1, dir.size() + 2, dir + "  ") != 0) continue;
    for (size_t i = 0; i < space; ++i)
      if (line[i] < '0' || line[i] > '9') return {"bad time in: " + line};
    pieces.push_back(line.substr(space + 1 + dir.size() + 2));
  }
  return pieces;
}

std::string Joined(const std::vector<std::string>& pieces) {
  std::string s;
  for (const std::string& p : pieces) s += p;
  return s;
}

class TraceTest : public CliTest {
 protected:
  void StartSim(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> argv = {Bin("imager-sim"), "--log-file", dir_ + "/sim.log", "--settings", settings_,
                                     "--com", "7"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    sim_ = std::make_unique<ChildProcess>(argv);
    ASSERT_TRUE(sim_->started());
    const std::string slave = sim_->ReadLine(5000);
    ASSERT_EQ(slave.rfind("/dev/", 0), 0u) << slave;
    ASSERT_EQ(sim_->ReadLine(5000), "COM7");
  }
  void StopSim() {
    ::kill(sim_->pid(), SIGTERM);
    EXPECT_EQ(sim_->Wait(), 0);
  }
  std::unique_ptr<ChildProcess> sim_;
  std::string port_ = "COM7";
};

// Every byte qmxtool sent is what the simulator received, and the other way
// round, in the same log format, through --trace and through QMX_TRACE.
TEST_F(TraceTest, TheTraceHoldsEveryByteBothWays) {
  StartSim();
  const std::string trace = dir_ + "/trace.log";
  const Outcome r = RunProgram({"qmxtool", "--trace", trace, "info", port_});
  EXPECT_EQ(r.code, 0) << r.output;
  const std::string viaEnvTrace = dir_ + "/env.log";
  ::setenv("QMX_TRACE", viaEnvTrace.c_str(), 1);
  const Outcome again = RunProgram({"qmxtool", "get", port_, "beeper"});
  ::unsetenv("QMX_TRACE");
  EXPECT_EQ(again.code, 0) << again.output;
  StopSim();

  const std::string host = ReadFile(trace) + ReadFile(viaEnvTrace);
  const std::string device = ReadFile(dir_ + "/sim.log");
  ASSERT_FALSE(Payloads(ReadFile(trace), "TX").empty()) << host;
  ASSERT_FALSE(Payloads(ReadFile(viaEnvTrace), "TX").empty()) << host;
  // Sent: all of it, in order; the device takes the wake-up NUL before a
  // connect's probe and the connect's clearing of an earlier host's transfer
  // (download cancel, image abort) as no frame and does not log them.
  std::string sent = Joined(Payloads(host, "TX"));
  for (const std::string noFrame : {"<NUL>", "<CAN>", "<ESC>"})
    for (size_t at; (at = sent.find(noFrame)) != std::string::npos;) sent.erase(at, noFrame.size());
  EXPECT_EQ(sent, Joined(Payloads(device, "RX")));
  const std::string tx = Joined(Payloads(host, "TX"));
  EXPECT_LT(tx.find("<CAN><CAN><ESC><ESC><ESC>"), tx.find("<SYN>C<CR>")) << host;
  EXPECT_NE(tx.find("<SYN>C<CR><SYN>M<CR>BUFMOD0!"), std::string::npos) << host;
  // Received: each piece is what the device sent, in order; what a flush of
  // the line discards before a read never reaches the trace.
  const std::string replies = Joined(Payloads(device, "TX"));
  size_t from = 0;
  for (const std::string& piece : Payloads(host, "RX")) {
    const size_t at = replies.find(piece, from);
    ASSERT_NE(at, std::string::npos) << piece << " not sent by the device after " << replies.substr(0, from);
    from = at + piece.size();
  }
  EXPECT_NE(Joined(Payloads(host, "RX")).find("BEPBIP0<ACK>,RPT1<ACK>"), std::string::npos) << host;
}

// A trace never empties or blocks on what is no plain file of this user: a
// FIFO, and (where the test may give a link away) another user's link to a
// file of ours, which keeps its contents.
TEST_F(TraceTest, ATraceLeavesAFifoAndAnotherUsersLinkAlone) {
  StartSim();
  std::vector<std::string> paths;
  const std::string fifo = dir_ + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  paths.push_back(fifo);
  const std::string victim = dir_ + "/victim.txt", link = dir_ + "/planted";
  std::ofstream(victim) << "keep me\n";
  ASSERT_EQ(::symlink(victim.c_str(), link.c_str()), 0);
  if (::geteuid() == 0 && ::lchown(link.c_str(), 65534, 65534) == 0) paths.push_back(link);
  for (const std::string& path : paths) {
    const auto t0 = std::chrono::steady_clock::now();
    const Outcome r = RunProgram({"qmxtool", "--trace", path, "info", port_});
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_NE(r.output.find("QMX_TRACE: " + path + ": not a file of this user; no wire trace"), std::string::npos)
        << r.output;
  }
  EXPECT_EQ(ReadFile(victim), "keep me\n");
  // A link of this user is followed.
  const std::string own = dir_ + "/own-link";
  ASSERT_EQ(::symlink((dir_ + "/traced.log").c_str(), own.c_str()), 0);
  const Outcome r = RunProgram({"qmxtool", "--trace", own, "info", port_});
  EXPECT_EQ(r.code, 0) << r.output;
  EXPECT_NE(ReadFile(dir_ + "/traced.log").find(" TX  <SYN>C<CR>"), std::string::npos);
  StopSim();
}

TEST_F(TraceTest, TheSdkLogIsSwitchedOnByTheEnvironmentOrTheSettings) {
  StartSim();
  const std::string byEnv = dir_ + "/env-debug.log";
  ::setenv("QMX_DEBUG_LOG", byEnv.c_str(), 1);
  Outcome r = RunProgram({"qmxtool", "info", port_});
  ::unsetenv("QMX_DEBUG_LOG");
  EXPECT_EQ(r.code, 0) << r.output;
  const std::string bySetting = dir_ + "/setting-debug.log";
  {
    // The simulator's port entry stays; the setting goes in front of it.
    const std::string ports = ReadFile(settings_);
    std::ofstream(settings_) << "[SOFTWARE.Quillon.VistaDemos]\nDebugLogFile = \"" << bySetting << "\"\n\n" << ports;
  }
  r = RunProgram({"qmxtool", "info", port_});
  EXPECT_EQ(r.code, 0) << r.output;
  StopSim();
  for (const std::string& log : {byEnv, bySetting}) {
    const std::string text = ReadFile(log);
    EXPECT_EQ(text.rfind("\r\n" + std::string(79, '*') + "\r\n  QLN Verad Urav - ", 0), 0u) << log << ": " << text;
    EXPECT_GT(std::count(text.begin(), text.end(), '\n'), 6) << text;
  }
}

TEST_F(TraceTest, CtrlCDuringTheConnectEndsAtOnceWith130) {
  StartSim({"--fault", "silent"});
  ChildProcess tool({Bin("qmxtool"), "info", port_});
  ASSERT_TRUE(tool.started());
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const auto t0 = std::chrono::steady_clock::now();
  ::kill(tool.pid(), SIGINT);
  tool.ReadAll(10000);
  EXPECT_EQ(tool.Wait(), 130);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1500));
  StopSim();
}

}  // namespace
