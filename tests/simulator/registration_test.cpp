// imager-sim's entry in a shared settings file: many simulators at once keep
// each other's entries, a COM number in use is refused (until its simulator
// is gone), each removes only its own entry, the file keeps its text, and a
// settings path that is no regular file fails at once.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/port_list.h"
#include "platform/settings.h"
#include "support/child_process.h"

namespace {

using qmxtest::ChildProcess;
using std::string;

// Gives each test a directory of its own and the name of a settings file in it. The file is not
// created here, so a test can let a simulator create it, fill it beforehand or put something else
// in its place.
class Registration : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes over the six X in place, so it needs a writable string.
    string t = (std::filesystem::temp_directory_path() / "qmx-reg-XXXXXX").string();
    ASSERT_NE(::mkdtemp(t.data()), nullptr);
    dir = t;
    settings = dir + "/settings.toml";
  }
  void TearDown() override {
    std::error_code ec;
    // The overload with an error code does not throw, so a failed clean-up cannot fail the test.
    std::filesystem::remove_all(dir, ec);
  }
  std::unique_ptr<ChildProcess> sim(int com) {
    return std::make_unique<ChildProcess>(
        std::vector<string>{IMAGER_SIM_PATH, "--settings", settings, "--com", std::to_string(com)});
  }
  // Loads the file anew on each call, so the result is its state at that moment. A failed load
  // gives an empty list but also records a failure, so a test that expects no entries cannot pass
  // by it.
  std::vector<plat::PortEntry> entries() {
    string error;
    auto store = plat::SettingsStore::load(settings, &error);
    EXPECT_TRUE(store) << error;
    return store ? plat::listPorts(*store, false) : std::vector<plat::PortEntry>{};
  }
  string dir, settings;
};

TEST_F(Registration, TwelveSimulatorsAtOnceKeepEveryEntryAndRemoveTheirOwn) {
  std::vector<std::unique_ptr<ChildProcess>> sims;
  // All twelve are started before any output is read, so that their updates of the one file can
  // overlap.
  for (int i = 0; i < 12; ++i) sims.push_back(sim(20 + i));
  std::vector<string> paths;
  for (int i = 0; i < 12; ++i) {
    ASSERT_TRUE(sims[i]->started());
    paths.push_back(sims[i]->ReadLine(10000));
    ASSERT_EQ(sims[i]->ReadLine(10000), "COM" + std::to_string(20 + i)) << paths.back();
  }
  const auto listed = entries();
  ASSERT_EQ(listed.size(), 12u);
  for (int i = 0; i < 12; ++i) {
    const auto e = plat::resolvePort(listed, "COM" + std::to_string(20 + i));
    ASSERT_TRUE(e) << i;
    EXPECT_EQ(e->devicePath, paths[i]);
  }
  // Signal all before waiting for any, so that the removals can overlap too.
  for (auto& s : sims) ::kill(s->pid(), SIGTERM);
  for (auto& s : sims) EXPECT_EQ(s->Wait(), 0);
  EXPECT_TRUE(entries().empty());
}

TEST_F(Registration, ANumberInUseIsRefusedAndTheOwnerKeepsIt) {
  auto first = sim(7);
  const string path = first->ReadLine(10000);
  ASSERT_EQ(first->ReadLine(10000), "COM7");

  auto second = sim(7);
  const string secondPath = second->ReadLine(10000);
  const string message = second->ReadAll(10000);
  EXPECT_EQ(second->Wait(), 3);
  EXPECT_NE(message.find("cannot register COM7 in " + settings + ": COM7 is in use by " + path), string::npos)
      << message;
  auto listed = entries();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].devicePath, path);

  ::kill(first->pid(), SIGTERM);
  EXPECT_EQ(first->Wait(), 0);
  EXPECT_TRUE(entries().empty());
}

TEST_F(Registration, AStaleEntryIsTakenOverAndAnotherDevicesEntryIsLeft) {
  {
    plat::SettingsStore store(settings);
    // The path lies in the fresh directory and is never created, which makes the entry stale.
    plat::addPort(store, {"\\Device\\RORADU6", "COM7", dir + "/pts-of-a-killed-simulator"});
    string error;
    ASSERT_EQ(store.save(&error), 0) << error;
  }
  auto s = sim(7);
  const string path = s->ReadLine(10000);
  ASSERT_EQ(s->ReadLine(10000), "COM7");
  auto listed = entries();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].devicePath, path);

  // Someone else takes COM7 meanwhile: the simulator's exit leaves that entry.
  string error;
  // The new entry has the same COM number but another device path, and /dev/null exists, so it is
  // not stale. The simulator has to compare the path, not just the number, before it removes
  // anything.
  ASSERT_EQ(plat::SettingsStore::update(settings, [](plat::SettingsStore& store, std::string*) {
              plat::addPort(store, {"\\Device\\RORADU6", "COM7", "/dev/null"});
              return 0;
            }, &error), 0) << error;
  ::kill(s->pid(), SIGTERM);
  EXPECT_EQ(s->Wait(), 0);
  listed = entries();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].devicePath, "/dev/null");
}

// An entry records its simulator's process: once that is gone the entry is
// stale, though a pty of its number is there (ptys are numbered again); while
// it runs the number stays refused.
TEST_F(Registration, AnEntryOfAProcessThatIsGoneIsStaleWhateverThePty) {
  int master = -1, slave = -1;
  char pty[256] = {};
  ASSERT_EQ(::openpty(&master, &slave, pty, nullptr, nullptr), 0);
  const pid_t gone = ::fork();
  if (gone == 0) _exit(0);
  ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
  struct Case {
    int pid;
    bool taken;
  };
  for (const Case& c : {Case{static_cast<int>(gone), true}, Case{static_cast<int>(::getpid()), false}}) {
    SCOPED_TRACE(c.pid);
    {
      plat::SettingsStore store(settings);
      plat::addPort(store, {"\\Device\\RORADU6", "COM7", pty, c.pid});
      string error;
      ASSERT_EQ(store.save(&error), 0) << error;
    }
    auto s = sim(7);
    const string path = s->ReadLine(10000);
    if (c.taken) {
      ASSERT_EQ(s->ReadLine(10000), "COM7");
      auto listed = entries();
      ASSERT_EQ(listed.size(), 1u);
      EXPECT_EQ(listed[0].devicePath, path);
      EXPECT_EQ(listed[0].processId, s->pid());
      ::kill(s->pid(), SIGTERM);
      EXPECT_EQ(s->Wait(), 0);
    } else {
      const string message = s->ReadAll(10000);
      EXPECT_EQ(s->Wait(), 3);  // the port could not be registered
      EXPECT_NE(message.find("COM7 is in use by " + string(pty)), string::npos) << message;
    }
  }
  ::close(master);
  ::close(slave);
}

// The simulator changes only the port list's lines: comments, the order of
// keys and the other tables stay, and on exit the file is as it was.
TEST_F(Registration, TheSettingsFileKeepsItsText) {
  const string text =
      "# Bench 4: the imager on the left\n"
      "[SOFTWARE.Quillon.VistaDemos]\n"
      "UseHardwareFlowControl = 1   # the cable has RTS/CTS\n"
      "PowerUser = 0\n"
      "\n"
      "[[ports]]\n"
      "# the real one\n"
      "driver = '\\Device\\RORADU0'\n"
      "name = \"COM5\"\n"
      "path = \"/dev/ttyACM0\"\n"
      "\n"
      "[SOFTWARE.Quillon.VistaDemos.CommPortTimeouts]\n"
      "ReadIntervalTimeout = 20\n";
  std::ofstream(settings) << text;
  auto s = sim(8);
  const string path = s->ReadLine(10000);
  ASSERT_EQ(s->ReadLine(10000), "COM8");
  std::stringstream during;
  during << std::ifstream(settings).rdbuf();
  const string entry = "\n[[ports]]\ndriver = '\\Device\\RORADU7'\nname = 'COM8'\npath = '" + path +
                       "'\npid = " + std::to_string(s->pid()) + "\n";
  // The new entry follows the last one of the list.
  string expected = text;
  expected.insert(expected.find("\n[SOFTWARE.Quillon.VistaDemos.CommPortTimeouts]"), entry);
  EXPECT_EQ(during.str(), expected);
  auto listed = entries();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].comName, "COM5");
  EXPECT_EQ(listed[1].devicePath, path);
  ::kill(s->pid(), SIGTERM);
  EXPECT_EQ(s->Wait(), 0);
  std::stringstream after;
  after << std::ifstream(settings).rdbuf();
  EXPECT_EQ(after.str(), text);
}

TEST_F(Registration, ASettingsPathThatIsNoRegularFileFailsAtOnce) {
  ASSERT_EQ(::mkfifo(settings.c_str(), 0600), 0);
  const auto t0 = std::chrono::steady_clock::now();
  auto s = sim(7);
  s->ReadLine(10000);  // the slave's path
  const string message = s->ReadAll(10000);
  EXPECT_EQ(s->Wait(), 3);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
  EXPECT_NE(message.find(settings + ": not a regular file"), string::npos) << message;
}

}  // namespace
