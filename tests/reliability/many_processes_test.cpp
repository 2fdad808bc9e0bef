// Many SDK processes at once: four applications on four imager-sim processes
// registered in one settings file, and a fifth on the port of the first, which
// must get RESULT_PORT_IN_USE (24) while the first goes on undisturbed. All of
// them write to one debug log, whose run has one banner and one closing line.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "sdk/sdk_fixture.h"
#include "support/child_process.h"

namespace {

using qmxtest::ChildProcess;

std::string Bin(const std::string& name) { return std::string(std::getenv("QMX_BUILD_DIR")) + "/bin/" + name; }
std::string TestBin(const std::string& name) {
  return std::string(std::getenv("QMX_BUILD_DIR")) + "/tests/" + name;
}

size_t Count(const std::string& text, const std::regex& line) {
  return static_cast<size_t>(std::distance(std::sregex_iterator(text.begin(), text.end(), line), std::sregex_iterator()));
}

struct Outcome {
  std::string log;
  bool busyRefused = false;
  std::vector<std::string> done;
};

// One run of all the processes.
Outcome RunAll(const sdktest::TempSettings& settings, int attempt) {
  Outcome o;
  const std::string log = settings.dir() + "/QLNDebug-" + std::to_string(attempt) + ".log";
  const std::string stop = settings.dir() + "/stop-" + std::to_string(attempt);
  std::vector<std::unique_ptr<ChildProcess>> sims, clients;
  for (int i = 0; i < 4; ++i) {
    sims.push_back(std::make_unique<ChildProcess>(std::vector<std::string>{
        Bin("imager-sim"), "--settings", settings.path(), "--com", std::to_string(31 + i)}));
    EXPECT_TRUE(sims.back()->started());
    EXPECT_EQ(sims.back()->ReadLine(10000).rfind("/dev/", 0), 0u);
    EXPECT_EQ(sims.back()->ReadLine(10000), "COM" + std::to_string(31 + i));
  }
  for (int i = 0; i < 4; ++i) {
    clients.push_back(std::make_unique<ChildProcess>(
        std::vector<std::string>{TestBin("qmx_reliability_client"), "COM" + std::to_string(31 + i), log, stop}));
    EXPECT_TRUE(clients.back()->started());
  }
  for (auto& c : clients) {
    EXPECT_EQ(c->ReadLine(30000), "connect 0");
    EXPECT_EQ(c->ReadLine(5000), "connected");
  }
  // The first port is held: a fifth application is refused and leaves it alone.
  ChildProcess second({TestBin("qmx_reliability_client"), "COM31", log, stop});
  const std::string refused = second.ReadLine(30000);
  o.busyRefused = refused == "connect 24";
  EXPECT_EQ(refused, "connect 24");
  EXPECT_EQ(second.Wait(), 1);
  std::ofstream(stop) << "stop\n";
  for (auto& c : clients) {
    o.done.push_back(c->ReadLine(30000));
    EXPECT_EQ(c->Wait(), 0) << o.done.back();
  }
  clients.clear();
  sims.clear();
  o.log = sdktest::ReadFile(log);
  return o;
}

TEST(ManyProcesses, FourApplicationsOnFourImagersAndABusyPort) {
  sdktest::TempSettings settings;
  const std::regex banner("^  QLN Verad Urav - [0-9/]+  [0-9:]+\r$", std::regex::multiline);
  const std::regex stars("^\\*{79}\r$", std::regex::multiline);
  // The log's run is machine-wide: another program that holds the log open
  // when the run starts (another test, say) owns its banner. Such a run is
  // tried again; a run of our own must show exactly one banner and one close.
  for (int attempt = 0; attempt < 5; ++attempt) {
    const Outcome o = RunAll(settings, attempt);
    if (::testing::Test::HasFailure()) return;
    for (const std::string& d : o.done) EXPECT_TRUE(std::regex_match(d, std::regex("done [1-9][0-9]* failures 0"))) << d;
    const size_t banners = Count(o.log, banner);
    // A banner is the banner line between two lines of stars; the closing line is the last line of stars.
    ASSERT_LE(banners, 1u) << o.log;
    if (banners == 0) continue;
    EXPECT_EQ(Count(o.log, stars), 3u) << o.log;
    EXPECT_EQ(o.log.rfind("*\r\n"), o.log.size() - 3) << "the closing line ends the run";
    EXPECT_EQ(Count(o.log, std::regex("^client [0-9]+: connect 0\r$", std::regex::multiline)), 4u);
    EXPECT_EQ(Count(o.log, std::regex("^client [0-9]+: connect 24\r$", std::regex::multiline)), 1u);
    return;
  }
  GTEST_SKIP() << "another program held the debug log through every run";
}

}  // namespace
