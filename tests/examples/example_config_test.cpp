// examples/config.cpp against imager-sim: what it prints, and the menu
// commands the device received, in order.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace {

using qmxtest::ChildProcess;

// Runs the config example as a child process against a simulated imager and checks its output, its
// exit code and what the simulator logged. The fixture gives each test a fresh temporary folder
// and points QMX_SETTINGS at a settings file in it; the simulator gets the same path as an
// argument, while the example's own arguments name only a port and a volume.
class ConfigExample : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qmx-config-example-XXXXXX";
    // mkdtemp writes the final name over the X's, so the template must be a writable array.
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ::setenv("QMX_SETTINGS", (dir_ + "/settings.toml").c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("QMX_SETTINGS");
    // With an error code remove_all does not throw, so a failed cleanup cannot fail the test.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::string dir_;
};

TEST_F(ConfigExample, ChangesTheVolumeReadsItBackTwiceAndPutsItBack) {
  ChildProcess sim({IMAGER_SIM, "--settings", dir_ + "/settings.toml", "--com", "7", "--set", "BEPLVL=2",
                    "--log-file", dir_ + "/sim.log"});
  ASSERT_TRUE(sim.started());
  // Waiting for both lines, the device path and then the COM name, keeps the example from starting
  // before the simulator has announced its port.
  ASSERT_EQ(sim.ReadLine(5000).rfind("/dev/", 0), 0u);
  ASSERT_EQ(sim.ReadLine(5000), "COM7");

  ChildProcess config({CONFIG_EXAMPLE, "COM7", "1"});
  ASSERT_TRUE(config.started());
  const std::string out = config.ReadAll(20000);
  EXPECT_EQ(config.Wait(), 0) << out;
  EXPECT_EQ(out,
            "beeperVolume=2 beepOnDecode=1 shortBeep=0 goodReadFrequency=3250\n"
            "written beeperVolume=1, read back 1, BEPLVL? answers 1\n"
            "beeperVolume=2 again\n");
  ::kill(sim.pid(), SIGTERM);
  // The log is read only after the simulator has exited, so no line is still to be written.
  EXPECT_EQ(sim.Wait(), 0);

  // The volume's own commands: a running-value write ('!'), the query, the
  // write that puts the old value back.
  std::ifstream log(dir_ + "/sim.log");
  // The marker is five characters long, so adding 5 to its position leaves just the frame, such as
  // <SYN>M<CR>BEPLVL?.
  std::string line;
  std::vector<std::string> volume;
  while (std::getline(log, line))
    if (line.find(" RX  ") != std::string::npos && line.find("BEPLVL") != std::string::npos)
      volume.push_back(line.substr(line.find(" RX  ") + 5));
  // Comparing whole vectors also fails on an extra, missing or reordered volume command.
  EXPECT_EQ(volume, (std::vector<std::string>{"<SYN>M<CR>BEPLVL1!", "<SYN>M<CR>BEPLVL?.", "<SYN>M<CR>BEPLVL2!"}));
}

TEST_F(ConfigExample, UsageAndAMissingPortHaveTheirExitCodes) {
  // No simulator runs here, so COM7 is absent as well; its cases still give 1 and not 2 because
  // the arguments are judged before the port is opened.
  struct Case {
    std::vector<std::string> args;
    int code;
  } cases[] = {{{"COM7"}, 1}, {{"COM7", "loud"}, 1}, {{"COM7", "101"}, 1}, {{"COM250", "4"}, 2}};
  for (const Case& c : cases) {
    std::vector<std::string> argv = {CONFIG_EXAMPLE};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    ChildProcess config(argv);
    ASSERT_TRUE(config.started());
    const std::string out = config.ReadAll(20000);
    EXPECT_EQ(config.Wait(), c.code) << out;
  }
}

}  // namespace
