// examples/capture run as a program against the simulated imager: it connects
// by the port's name, prints each scanned code through the callback, and
// finds the hardware-line library by its default name on the library path.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "sdk_fixture.h"
#include "platform/serial.h"
#include "support/child_process.h"

namespace {

using sdktest::SimPort;

TEST(CaptureExample, PrintsEachCodeAsItArrives) {
  SimPort sim(7);
  ASSERT_TRUE(sim.ok());
  // The last argument is the number of codes after which the program ends by itself.
  qmxtest::ChildProcess program({CAPTURE_EXAMPLE, "COM7", "2"});
  ASSERT_TRUE(program.started());
  // The scan waits for this line, since the program has no connection to receive a code before it.
  ASSERT_EQ(program.ReadLine(15000), "connected to COM7");
  sim.dev->scan("FIRST-CODE");
  EXPECT_EQ(program.ReadLine(10000), "j]C FIRST-CODE");
  // The second argument replaces the default j]C that is printed in front of the code.
  sim.dev->scan("SECOND", "e]0");
  EXPECT_EQ(program.ReadLine(10000), "e]0 SECOND");
  EXPECT_EQ(program.Wait(), 0);
}

TEST(CaptureExample, FailsWithTheResultText) {
  sdktest::TempSettings settings;
  qmxtest::ChildProcess program({CAPTURE_EXAMPLE, "COM9"});
  ASSERT_TRUE(program.started());
  // The settings hold no port, so COM9 is not found. The number in brackets is also the exit
  // status.
  EXPECT_EQ(program.ReadAll(15000), "COM9: Connection Not Supported. (2)\n");
  EXPECT_EQ(program.Wait(), 2);
}

TEST(CaptureExample, LoadsTheHardwareLineLibraryByItsDefaultName) {
  SimPort sim(12);
  const std::string log = sim.settings.dir() + "/calls.log";
  ::setenv("QMX_TRIGLINES_LOG", log.c_str(), 1);
  ::setenv("LD_LIBRARY_PATH", TRIGLINES_DIR, 1);
  // The child takes its environment when it starts, so the variables are set just before and can
  // be removed straight after.
  qmxtest::ChildProcess program({CAPTURE_EXAMPLE, "COM12", "1"});
  ::unsetenv("LD_LIBRARY_PATH");
  ::unsetenv("QMX_TRIGLINES_LOG");
  ASSERT_TRUE(program.started());
  ASSERT_EQ(program.ReadLine(15000), "connected to COM12");
  sim.dev->scan("HW");
  EXPECT_EQ(program.ReadLine(10000), "j]C HW");
  EXPECT_EQ(program.Wait(), 0);
  // The code arrived: the reader released the hardware trigger.
  EXPECT_EQ(sdktest::ReadFile(log), "PreOpenConfigPort 11\nSetHardwareTrigger 0\nPostCloseConfigPort 11\n");
}

}  // namespace

namespace {

TEST(Unload, EndingAProgramWhileConnectedClosesEverything) {
  SimPort sim(12);
  const std::string log = sim.settings.dir() + "/calls.log";
  ::setenv("QMX_TRIGLINES_LOG", log.c_str(), 1);
  ::setenv("LD_LIBRARY_PATH", TRIGLINES_DIR, 1);
  qmxtest::ChildProcess program({EXIT_CONNECTED, "COM12"});
  ::unsetenv("LD_LIBRARY_PATH");
  ::unsetenv("QMX_TRIGLINES_LOG");
  ASSERT_TRUE(program.started());
  // The program ends without disconnecting, and the library is still told that port 11 was closed.
  // No trigger line is logged because no code was scanned.
  EXPECT_EQ(program.ReadAll(15000), "connect 0\n");
  EXPECT_EQ(program.Wait(), 0);
  EXPECT_EQ(sdktest::ReadFile(log), "PreOpenConfigPort 11\nPostCloseConfigPort 11\n");
  plat::SerialPort port;
  EXPECT_EQ(port.open(sim.dev->slavePath()), 0);
}

}  // namespace

namespace {

TEST(CaptureExample, PullsTheTriggerItselfWithDashT) {
  SimPort sim(7);
  // Queued codes wait in the imager until a trigger asks for them, so this test never calls scan.
  sim.dev->queueBarcode("QUEUED-1");
  sim.dev->queueBarcode("QUEUED-2");
  qmxtest::ChildProcess program({CAPTURE_EXAMPLE, "-t", "COM7", "2"});
  ASSERT_TRUE(program.started());
  ASSERT_EQ(program.ReadLine(15000), "connected to COM7");
  EXPECT_EQ(program.ReadLine(10000), "j]C QUEUED-1");
  EXPECT_EQ(program.ReadLine(10000), "j]C QUEUED-2");
  EXPECT_EQ(program.Wait(), 0);
  EXPECT_GE(sim.dev->framesReceived().size(), 2u);
}

}  // namespace
