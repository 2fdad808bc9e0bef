// CSerialPort and CSerialException; the line itself on pseudo-terminals (not on Windows).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/exception.h"
#include "core/serial_port.h"
#include "platform/error.h"
#include "platform/error_codes.h"
#include "platform/pty.h"
#include "platform/serial.h"
#include "test_util.h"

using trueline_test::PortToml;
using trueline_test::TempSettings;

namespace {

// A device path where no device is.
#ifdef _WIN32
const char* const kMissingDevice = "\\\\.\\no-such-port";
#else
const char* const kMissingDevice = "/dev/no-such-tty";
#endif

// Runs f and returns the error code of the CSerialException it throws (0 when none).
template <typename F>
uint32_t ThrownCode(F&& f, std::string* text = nullptr) {
  // Only CSerialException is caught; an exception of another type passes through and fails the
  // calling test. Callers that expect a non-zero code thereby also prove that something was
  // thrown.
  try {
    f();
  } catch (CSerialException* e) {
    const uint32_t code = e->m_errorCode;
    if (text) *text = trueline::ExceptionText(*e);
    // The code and the text are copied out first, because the object must not be used after
    // Delete.
    e->Delete();
    return code;
  }
  return 0;
}

TEST(SerialException, MessageIsTheSystemTextCutToTheBuffer) {
  CSerialException e(plat::kErrNoEntry);
  const std::string text = plat::errorText(plat::kErrNoEntry);
  ASSERT_GT(text.size(), 4u);
  char buf[64];
  unsigned help = 77;
  ASSERT_TRUE(e.GetErrorMessage(buf, sizeof buf, &help));
  EXPECT_EQ(buf, text);
  EXPECT_EQ(help, 0u);

  char small[5];
  ASSERT_TRUE(e.GetErrorMessage(small, sizeof small, nullptr));
  EXPECT_EQ(std::string(small), text.substr(0, 4));

  EXPECT_TRUE(e.IsKindOf(&CException::classCException));
  EXPECT_TRUE(e.IsKindOf(&CObject::classCObject));
  EXPECT_STREQ(e.GetRuntimeClass()->m_lpszClassName, "CSerialException");
}

TEST(SerialException, ThrowErrorZeroTakesTheLastSystemError) {
  plat::setLastError(plat::kErrAccess);
  EXPECT_EQ(ThrownCode([] { CSerialPort::ThrowError(0); }), static_cast<uint32_t>(plat::kErrAccess));
  EXPECT_EQ(ThrownCode([] { CSerialPort::ThrowError(plat::kErrIo); }), static_cast<uint32_t>(plat::kErrIo));
}

// Counts its deletions, to show that the guard releases what it caught.
struct CountedException : CException {
  // The counter belongs to the test and has to outlive the exception, whose destructor writes to
  // it.
  explicit CountedException(int* deleted) : deleted_(deleted) {}
  ~CountedException() override { ++*deleted_; }
  bool GetErrorMessage(char* sz, unsigned n, unsigned* help) const override {
    if (help) *help = 0;
    std::snprintf(sz, n, "counted");
    return true;
  }
  int* deleted_;
};

TEST(CommandGuard, ShowsTheTextAndDeletesTheException) {
  int deleted = 0;
  std::string shown;
  // The guard takes over the exception allocated here: it passes the text to the second callback,
  // deletes the object and returns false.
  const bool ok = trueline::RunGuarded([&] { throw new CountedException(&deleted); },
                                       [&](const std::string& t) { shown = t; });
  EXPECT_FALSE(ok);
  EXPECT_EQ(shown, "counted");
  EXPECT_EQ(deleted, 1);
  // Without an exception the guard returns true and leaves the second callback alone, so shown
  // keeps the text from the first call.
  EXPECT_TRUE(trueline::RunGuarded([] {}, [&](const std::string&) { shown = "called"; }));
  EXPECT_EQ(shown, "counted");
}

TEST(SerialPort, OpeningAMissingPortFailsWithFileNotFound) {
  TempSettings settings;
  CSerialPort port;
  std::string text;
  EXPECT_EQ(ThrownCode([&] { port.Open(250); }, &text), static_cast<uint32_t>(plat::kErrNoEntry));
  EXPECT_EQ(text, plat::errorText(plat::kErrNoEntry));
  EXPECT_FALSE(port.IsOpen());
  EXPECT_EQ(ThrownCode([&] { port.Open(std::string(kMissingDevice)); }), static_cast<uint32_t>(plat::kErrNoEntry));
  // A COM name listed with a device that is not there.
  settings.Write(PortToml("\\Device\\Serial9", "COM9", std::string(kMissingDevice) + "9"));
  EXPECT_EQ(ThrownCode([&] { port.Open(9); }), static_cast<uint32_t>(plat::kErrNoEntry));
}

#ifndef _WIN32

TEST(SerialPort, OpenResolvesTheComNameAndSetsTheLine) {
  plat::PtyMaster pty;
  ASSERT_EQ(pty.open(), 0);
  {
    // Leave the line as another program might: slow, two stop bits, flow control on.
    plat::SerialPort other;
    ASSERT_EQ(other.open(pty.slavePath()), 0);
    plat::LineSettings s;
    ASSERT_EQ(other.getSettings(s), 0);
    s.baud = 9600;
    s.stopBits = 2;
    s.rtsCts = true;
    s.xonXoff = true;
    ASSERT_EQ(other.setSettings(s), 0);
  }
  TempSettings settings(PortToml("\\Device\\RORADU0", "COM42", pty.slavePath()));
  CSerialPort port;
  port.Open(42);
  ASSERT_TRUE(port.IsOpen());
  EXPECT_EQ(port.DevicePath(), pty.slavePath());
  plat::LineSettings s;
  ASSERT_EQ(pty.slaveSettings(s), 0);
  EXPECT_EQ(s.baud, 115200u);
  EXPECT_EQ(s.dataBits, 8);
  EXPECT_EQ(s.stopBits, 1);
  EXPECT_FALSE(s.rtsCts);
  EXPECT_FALSE(s.xonXoff);

  // Open again closes first: the exclusive open does not refuse us.
  port.Open(std::string("\\\\.\\COM42"));
  EXPECT_TRUE(port.IsOpen());
  // Anyone else is refused while we hold it, with the system's own "busy".
  CSerialPort second;
  EXPECT_EQ(ThrownCode([&] { second.Open(42); }), static_cast<uint32_t>(plat::kErrBusy));
  port.Close();
  port.Close();  // closing a closed port is harmless
  EXPECT_FALSE(port.IsOpen());
  second.Open(42);
  EXPECT_TRUE(second.IsOpen());
}

TEST(SerialPort, ReadReturnsWhatArrivedAndWriteSendsAll) {
  plat::PtyMaster pty;
  ASSERT_EQ(pty.open(), 0);
  CSerialPort port;
  port.Open(pty.slavePath());
  port.Write("\x16M\rREVINF.", 10);
  char got[16] = {};
  size_t n = 0;
  // The bytes may arrive in pieces, so each read appends at offset n. The loop ends at 10 bytes or
  // after 50 reads of up to 100 ms, about 5 seconds, so a lost write fails instead of hanging.
  for (int i = 0; i < 50 && n < 10; ++i) n += pty.read(got + n, sizeof got - n, 100).count;
  EXPECT_EQ(std::string(got, n), std::string("\x16M\rREVINF.", 10));

  ASSERT_EQ(pty.write("ABCDE", 5).error, 0);
  char buf[500];
  EXPECT_EQ(port.Read(buf, sizeof buf), 5u);  // fewer than asked: the line went quiet
  EXPECT_EQ(std::string(buf, 5), "ABCDE");
}

TEST(SerialPort, ReadOfASilentDeviceEndsAfterTheTotalTimeOut) {
  plat::PtyMaster pty;
  ASSERT_EQ(pty.open(), 0);
  CSerialPort port;
  port.Open(pty.slavePath());
  char buf[60];
  // Silence is a result of 0 bytes and not an exception; the caller has to decide whether an empty
  // reply is an error.
  EXPECT_EQ(port.Read(buf, sizeof buf), 0u);
}

TEST(SerialPort, ADeviceThatWentAwayThrows) {
  plat::PtyMaster pty;
  ASSERT_EQ(pty.open(), 0);
  CSerialPort port;
  port.Open(pty.slavePath());
  pty.close();
  char buf[60];
  EXPECT_NE(ThrownCode([&] { port.Read(buf, sizeof buf); }), 0u);
  EXPECT_TRUE(port.IsOpen());  // an exception leaves an open port open
}

#endif  // !_WIN32

TEST(SerialPort, CallsOnAClosedPortThrow) {
  CSerialPort port;
  char buf[4];
  EXPECT_EQ(ThrownCode([&] { port.Read(buf, sizeof buf); }), static_cast<uint32_t>(plat::kErrBadHandle));
  EXPECT_EQ(ThrownCode([&] { port.Write("x", 1); }), static_cast<uint32_t>(plat::kErrBadHandle));
}

}  // namespace
