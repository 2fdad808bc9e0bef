// `trueline read` as a program against `imager-sim` as a process; on Windows
// only the runs that need no line.
#ifndef _WIN32
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/error_codes.h"
#include "platform/serial.h"
#include "support/child_process.h"
#include "test_util.h"
#ifndef _WIN32
#include "support/pty_pair.h"
#endif

namespace {

using trueline_test::BinDir;
using trueline_test::Trueline;



// A child process with its standard output and error on a pipe; stopped when it goes.
using Child = qmxtest::ChildProcess;

#if TRUELINE_TEST_WITH_SIM
struct Profile {
  const char* name;
};

void PrintTo(const Profile& p, std::ostream* os) { *os << p.name; }

class ReadAgainstSimulator : public ::testing::TestWithParam<Profile> {};

TEST_P(ReadAgainstSimulator, PrintsTheSimulatorsValues) {
  trueline_test::TempSettings settings;
  Child sim({BinDir() + "/imager-sim", "--profile", GetParam().name, "--device-serial", "21098765AB",
             "--engine-serial", "E1234567AB", "--aimer", "640,480"});
  ASSERT_TRUE(sim.started());
  const std::string slave = sim.ReadLine(5000);
  ASSERT_EQ(slave.rfind("/dev/", 0), 0u) << "imager-sim printed: " << slave;

  Child read({Trueline(), "read", "--port", slave});
  ASSERT_TRUE(read.started());
  const std::string out = read.ReadAll(10000);
  EXPECT_EQ(read.Wait(), 0) << out;
  EXPECT_EQ(out,
            "aimer_x=640\naimer_y=480\ndevice_serial=21098765AB\nengine_serial=E1234567AB\n"
            "Serial Numbers & Aimer Point Read Successfully.\n");
}

INSTANTIATE_TEST_SUITE_P(Products, ReadAgainstSimulator, ::testing::Values(Profile{"rv50"}, Profile{"rv10"}),
                         [](const ::testing::TestParamInfo<Profile>& info) { return std::string(info.param.name); });
#endif

TEST(ReadProgram, PortFailureExitsWith2AndTheSystemText) {
  trueline_test::TempSettings settings;
  Child read({Trueline(), "read", "--port", "COM250"});
  ASSERT_TRUE(read.started());
  const std::string out = read.ReadAll(10000);
  EXPECT_EQ(read.Wait(), 2);
  EXPECT_NE(out.find(plat::errorText(plat::kErrNoEntry)), std::string::npos) << out;
  EXPECT_EQ(out.find("aimer_x="), std::string::npos) << out;
}

// A malformed settings file: the COM name is missing because of it, and the
// message says where the file is broken. (A number no system lists: Wine's
// prefix has the Windows tests' simulator on COM7.)
TEST(ReadProgram, MalformedSettingsFileIsNamedWithItsLine) {
  trueline_test::TempSettings settings("[[ports]]\ndriver = '\\Device\\RORADU6'\nname = \"COM247\"\npath = /dev/x\n");
  Child read({Trueline(), "read", "--port", "COM247"});
  ASSERT_TRUE(read.started());
  const std::string out = read.ReadAll(10000);
  EXPECT_EQ(read.Wait(), 2);
  EXPECT_NE(out.find("trueline: COM247: " + plat::errorText(plat::kErrNoEntry) + " (port list incomplete: " +
                     settings.path() + ":4: "),
            std::string::npos)
      << out;
}

TEST(TruelineProgram, HelpNamesEverySubcommandAndOption) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> says;
  };
  const Case cases[] = {
      {{"--help"}, {"read", "page", "--port", "opens the dialog", "$QMX_SETTINGS"}},
      {{"read", "--help"}, {"--port", "aimer_x=", "engine_serial=", "Exit code 2"}},
      {{"page", "--help"},
       {"--product", "--paper", "--out", "--port", "--device-serial", "--engine-serial", "--aimer", "3 create failure",
        "4 save failure", "126"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv{Trueline()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    Child help(argv);
    ASSERT_TRUE(help.started());
    const std::string out = help.ReadAll(10000);
    EXPECT_EQ(help.Wait(), 0) << out;
    for (const std::string& s : c.says) EXPECT_NE(out.find(s), std::string::npos) << c.args[0] << ": " << s;
  }
}

#ifndef _WIN32
// A port that another program holds is "Device or resource busy", with the
// program that holds it: here this test itself.
TEST(ReadProgram, APortInUseIsBusyAndNamesItsHolder) {
  qmxtest::PtyPair pty;
  ASSERT_TRUE(pty.ok()) << pty.error();
  plat::SerialPort holder;
  ASSERT_EQ(holder.open(pty.slavePath()), 0);
  Child read({Trueline(), "read", "--port", pty.slavePath()});
  const std::string out = read.ReadAll(10000);
  EXPECT_EQ(read.Wait(), 2) << out;
  EXPECT_NE(out.find(pty.slavePath() + ": Device or resource busy; the port is held by "), std::string::npos) << out;
  EXPECT_NE(out.find("(process " + std::to_string(::getpid()) + ")"), std::string::npos) << out;
  EXPECT_EQ(out.find("Permission denied"), std::string::npos) << out;
}

// Not one byte back to any of the four queries: exit 2, not zeros and success.
// (Each query waits for the read's total time-out: about 4 s in all.)
TEST(ReadProgram, ASilentImagerIsAFailure) {
  qmxtest::PtyPair pty;
  ASSERT_TRUE(pty.ok()) << pty.error();
  Child read({Trueline(), "read", "--port", pty.slavePath()});
  const std::string out = read.ReadAll(20000);
  EXPECT_EQ(read.Wait(), 2) << out;
  EXPECT_EQ(out, "trueline: The imager on " + pty.slavePath() + " did not answer.\n");
}

// The subcommands start without Qt (the dialog is a module of its own), so
// they run on a bench where Qt is not installed; only the dialog loads it.
TEST(TruelineProgram, TheSubcommandsLoadNoQt) {
  trueline_test::TempSettings settings;
  ::setenv("LD_DEBUG", "files", 1);
  Child page({Trueline(), "page", "--product", "RV50", "--paper", "letter", "--aimer", "640,480",
              "--device-serial", "S1", "--out", settings.dir() + "/page.bmp"});
  Child read({Trueline(), "read", "--port", "COM250"});
  ::unsetenv("LD_DEBUG");
  const std::string pageOut = page.ReadAll(20000), readOut = read.ReadAll(20000);
  EXPECT_EQ(page.Wait(), 0) << pageOut;
  EXPECT_EQ(read.Wait(), 2) << readOut;
  for (const std::string* out : {&pageOut, &readOut}) {
    EXPECT_NE(out->find("libTruelineBitmapDll.so"), std::string::npos);  // the loader did report
    EXPECT_EQ(out->find("libQt6"), std::string::npos) << *out;
    EXPECT_EQ(out->find("libcairo"), std::string::npos) << *out;
  }
}

#if TRUELINE_TEST_WITH_GUI
TEST(TruelineProgram, TheDialogLoadsItsModuleAndQt) {
  trueline_test::TempSettings settings;
  ::setenv("LD_DEBUG", "files", 1);
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  Child dialog({Trueline()});
  ::unsetenv("LD_DEBUG");
  std::string seen;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (seen.find("libQt6Widgets") == std::string::npos && std::chrono::steady_clock::now() < until) {
    const std::string line = dialog.ReadLine(10000);
    if (line.find("libtrueline_dialog.so") != std::string::npos || line.find("libQt6Widgets") != std::string::npos)
      seen += line + "\n";
  }
  EXPECT_NE(seen.find("libtrueline_dialog.so"), std::string::npos) << seen;
  EXPECT_NE(seen.find("libQt6Widgets"), std::string::npos) << seen;
  // The modal dialog is still open: the child is stopped when it goes.
}
#endif
#endif  // !_WIN32

}  // namespace
