// The pseudo-terminal pair of the tests.
#include "support/pty_pair.h"

#include <cstdio>

#include "platform/error.h"

namespace qmxtest {

PtyPair::PtyPair() {
  openError_ = master_.open();
  // Copied while the master is open; a failed open leaves it empty.
  if (openError_ == 0) path_ = master_.slavePath();
}

std::string PtyPair::error() const {
  return openError_ == 0 ? std::string() : "cannot open a pseudo-terminal: " + plat::errorText(openError_);
}

void PtyTest::SetUp() {
  ASSERT_TRUE(pty.ok()) << pty.error();
  const int e = host.open(pty.slavePath());
  ASSERT_EQ(e, 0) << pty.slavePath() << ": " << plat::errorText(e);
}

std::string printable(const std::string& bytes) {
  std::string out;
  // Where char is signed, 0xE9 would otherwise widen to a negative int and print eight digits.
  for (unsigned char c : bytes) {
    // '<' is escaped too, as <3C>, so it cannot be taken for the start of an escaped byte.
    if (c >= 0x20 && c < 0x7F && c != '<') {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "<%02X>", c);
      out += hex;
    }
  }
  return out;
}

}  // namespace qmxtest
