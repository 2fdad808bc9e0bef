// The child-process helper of the end-to-end tests: what it reads, what it
// waits for, and that a child it gives up on does not outlive it.
#include "support/child_process.h"

#include <gtest/gtest.h>

#include "platform/system.h"

namespace {

using qmxtest::ChildProcess;

TEST(ChildProcess, ReadsLinesThenTheRestAndTheExitCode) {
  ChildProcess child({QMX_CHILD_PROBE, "lines"});
  ASSERT_TRUE(child.started());
  EXPECT_EQ(child.ReadLine(5000), "first");
  EXPECT_EQ(child.ReadAll(5000), "to-stderr\nno newline");
  EXPECT_EQ(child.Wait(), 3);
  EXPECT_EQ(child.Wait(), 3);  // reaped once, answered again
}

TEST(ChildProcess, ReadsEndAfterTheirTimeOutAndARunningChildEndsWithTheObject) {
  int pid = -1;
  {
    ChildProcess child({QMX_CHILD_PROBE, "wait"});
    ASSERT_TRUE(child.started());
    pid = child.pid();
    ASSERT_GT(pid, 0);
    EXPECT_EQ(child.ReadLine(5000), "ready");
    EXPECT_EQ(child.ReadLine(30), "");
    EXPECT_EQ(child.ReadAll(30), "");
    EXPECT_TRUE(plat::processRunning(pid));
  }
  // Terminated and reaped: no such process any more.
  EXPECT_FALSE(plat::processRunning(pid));
}

TEST(ChildProcess, AProgramThatCannotRunExitsWith127) {
  ChildProcess child({"/qmx/no/such/program"});
  ASSERT_TRUE(child.started());
  EXPECT_EQ(child.ReadAll(5000), "");
  EXPECT_EQ(child.Wait(), 127);
  ChildProcess none({});
  EXPECT_FALSE(none.started());
  EXPECT_EQ(none.Wait(), -1);
}

}  // namespace
