// A COM port given to FileWrite as the file to write, against the Linux
// imager-sim on COM7: the write claims the port as the serial open does, so
// that the SDK and the write never share the line (Wine would let both in).
#include <gtest/gtest.h>
#include <windows.h>

#include "platform/error_codes.h"
#include "platform/file.h"
#include "platform/serial.h"

namespace {

TEST(Win32FilePort, AWriteHoldsThePortAndAnOpenPortRefusesTheWrite) {
  plat::SerialPort port;
  {
    plat::FileWrite w;
    ASSERT_EQ(w.prepare("COM7"), 0);
    EXPECT_EQ(w.mode(), plat::WriteMode::InPlace);
    EXPECT_EQ(port.open("\\\\.\\COM7"), plat::kErrAccess);
    plat::FileWrite second;
    EXPECT_EQ(second.prepare("\\\\.\\com7"), plat::kErrAccess);
    // Nothing goes to the imager: the write ends without a byte.
    EXPECT_EQ(w.commit(0, [](plat::OutputFile&) { return 0; }), 0);
  }
  ASSERT_EQ(port.open("\\\\.\\COM7"), 0);
  for (const char* name : {"COM7", "com7:", "\\\\.\\COM7"}) {
    plat::FileWrite w;
    EXPECT_EQ(w.prepare(name), plat::kErrAccess) << name;
  }
  port.close();
  plat::FileWrite w;
  EXPECT_EQ(w.prepare("COM7"), 0);
  w.discard();
  EXPECT_EQ(port.open("COM7"), 0);
}

}  // namespace
