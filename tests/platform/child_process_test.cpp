// The child-process helper of the end-to-end tests: what it reads, what it
// waits for, and that a child it gives up on does not outlive it.
#include "support/child_process.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>

namespace {

using qmxtest::ChildProcess;

TEST(ChildProcess, ReadsLinesThenTheRestAndTheExitCode) {
  ChildProcess child({"/bin/sh", "-c", "echo first; echo to-stderr >&2; printf 'no newline'; exit 3"});
  ASSERT_TRUE(child.started());
  EXPECT_EQ(child.ReadLine(5000), "first");
  EXPECT_EQ(child.ReadAll(5000), "to-stderr\nno newline");
  EXPECT_EQ(child.Wait(), 3);
  EXPECT_EQ(child.Wait(), 3);  // reaped once, answered again
}

TEST(ChildProcess, ReadsEndAfterTheirTimeOutAndARunningChildEndsWithTheObject) {
  pid_t pid = -1;
  {
    ChildProcess child({"/bin/sh", "-c", "echo ready; exec sleep 30"});
    ASSERT_TRUE(child.started());
    pid = child.pid();
    EXPECT_EQ(child.ReadLine(5000), "ready");
    EXPECT_EQ(child.ReadLine(30), "");
    EXPECT_EQ(child.ReadAll(30), "");
  }
  // Terminated and reaped: no such process any more.
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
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
