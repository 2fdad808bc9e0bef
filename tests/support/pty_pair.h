// A pseudo-terminal pair for tests: the master is the device side, the slave
// path is what the code under test opens as its serial port.
//
//   #include "support/pty_pair.h"
//   qmxtest::PtyPair pty;                 // opened in the constructor
//   ASSERT_TRUE(pty.ok()) << pty.error();
//   plat::SerialPort host;
//   ASSERT_EQ(host.open(pty.slavePath()), 0);
//   pty.master().write("OK", 2);          // the device answers
//
// Or derive a test fixture from qmxtest::PtyTest, which opens the pair and a
// SerialPort `host` on its slave and fails the test when either cannot be opened.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "platform/pty.h"
#include "platform/serial.h"

namespace qmxtest {

class PtyPair {
 public:
  PtyPair();
  bool ok() const { return master_.isOpen(); }
  std::string error() const;
  plat::PtyMaster& master() { return master_; }
  const std::string& slavePath() const { return path_; }
  // Hang up the device side: the host then sees the line gone.
  void hangUp() { master_.close(); }

 private:
  plat::PtyMaster master_;
  std::string path_;  // kept after hangUp()
  int openError_ = 0;
};

class PtyTest : public ::testing::Test {
 protected:
  void SetUp() override;
  PtyPair pty;
  plat::SerialPort host;
};

// Bytes as text for failure messages: printable ASCII as is, the rest as <XX>.
std::string printable(const std::string& bytes);

}  // namespace qmxtest
