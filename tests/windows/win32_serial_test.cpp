// The Windows serial port against the Linux imager-sim on COM7 (the fixture of
// tests/windows): exclusive open and the COMMTIMEOUTS modes, which Windows
// documents and which the backend keeps also where Wine does not.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>

#include "platform/error_codes.h"
#include "platform/port_list.h"
#include "platform/serial.h"
#include "platform/settings.h"
#include "platform/system.h"

namespace {

constexpr const char* kPort = "COM7";

uint32_t since(DWORD start) { return ::GetTickCount() - start; }

TEST(Win32Serial, ASecondOpenIsRefusedAsWindowsDoes) {
  plat::SerialPort a, b;
  ASSERT_EQ(a.open(kPort), 0);
  // Wine itself would let the second open through.
  EXPECT_EQ(b.open(kPort), plat::kErrAccess);
  EXPECT_EQ(b.open("\\\\.\\com7"), plat::kErrAccess);
  a.close();
  EXPECT_EQ(b.open(kPort), 0);
}

TEST(Win32Serial, MissingPortIsNotFound) {
  plat::SerialPort p;
  const int e = p.open("COM199");
  EXPECT_TRUE(e == ERROR_FILE_NOT_FOUND || e == plat::kErrNoEntry) << e;
}

TEST(Win32Serial, TimeoutModesOnASilentLine) {
  plat::SerialPort p;
  ASSERT_EQ(p.open(kPort), 0);
  char buf[64];
  struct Case {
    plat::CommTimeouts t;
    uint32_t atLeast, atMost;
  } cases[] = {
      {{plat::kNoWait, 0, 0, 0, 0}, 0, 100},                   // at once
      {{50, 0, 300, 0, 0}, 280, 700},                          // the total, nothing came
      {{0, 2, 100, 0, 0}, 150, 600},                           // 2 x 64 + 100
      {{plat::kNoWait, plat::kNoWait, 250, 0, 0}, 230, 650},   // up to the constant for a first byte
  };
  for (const Case& c : cases) {
    ASSERT_EQ(p.replaceTimeouts(c.t), 0);
    const DWORD start = ::GetTickCount();
    const plat::IoResult r = p.read(buf, sizeof buf);
    const uint32_t took = since(start);
    EXPECT_EQ(r.error, 0);
    EXPECT_EQ(r.count, 0u);
    EXPECT_GE(took, c.atLeast) << c.t.readInterval << "," << c.t.readTotalMultiplier << "," << c.t.readTotalConstant;
    EXPECT_LE(took, c.atMost) << c.t.readInterval << "," << c.t.readTotalMultiplier << "," << c.t.readTotalConstant;
  }
}

// MAXDWORD, MAXDWORD, C returns as soon as the first bytes are there; Wine
// waits the whole constant, which the backend does not let through.
TEST(Win32Serial, FirstByteModeReturnsWithTheReplyNotAtTheConstant) {
  plat::SerialPort p;
  ASSERT_EQ(p.open(kPort), 0);
  ASSERT_EQ(p.flushInput(), 0);
  const char probe[] = "\x16M\rREVINF.";
  ASSERT_EQ(p.write(probe, std::strlen(probe)).error, 0);
  ASSERT_EQ(p.replaceTimeouts({plat::kNoWait, plat::kNoWait, 3000, 0, 0}), 0);
  char buf[512];
  const DWORD start = ::GetTickCount();
  const plat::IoResult r = p.read(buf, sizeof buf);
  EXPECT_EQ(r.error, 0);
  EXPECT_GT(r.count, 0u);
  EXPECT_LT(since(start), 1500u);
}

// readAny: what has come as soon as anything came, the time-out only on a
// silent line, and what is there now for 0.
TEST(Win32Serial, ReadAnyReturnsWithTheFirstPieceAndWaitsOnlyOnSilence) {
  plat::SerialPort p;
  ASSERT_EQ(p.open(kPort), 0);
  ASSERT_EQ(p.flushInput(), 0);
  char buf[512];
  DWORD start = ::GetTickCount();
  plat::IoResult r = p.readAny(buf, sizeof buf, 0);
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(r.count, 0u);
  EXPECT_LT(since(start), 100u);
  start = ::GetTickCount();
  r = p.readAny(buf, sizeof buf, 300);
  EXPECT_EQ(r.count, 0u);
  EXPECT_GE(since(start), 280u);
  EXPECT_LT(since(start), 800u);

  const char probe[] = "\x16M\rREVINF.";
  ASSERT_EQ(p.write(probe, std::strlen(probe)).error, 0);
  start = ::GetTickCount();
  r = p.readAny(buf, sizeof buf, 3000);
  EXPECT_EQ(r.error, 0);
  ASSERT_GT(r.count, 0u);
  EXPECT_LT(since(start), 1500u);
  // The rest follows in later pieces; together they are the reply.
  std::string reply(buf, r.count);
  for (int i = 0; i < 50; ++i) {
    r = p.readAny(buf, sizeof buf, 200);
    if (r.count == 0) break;
    reply.append(buf, r.count);
  }
  EXPECT_NE(reply.find("REVINF"), std::string::npos) << reply;
}

TEST(Win32Serial, InputOrEventWaitTellsWhichCame) {
  plat::SerialPort p;
  ASSERT_EQ(p.open(kPort), 0);
  ASSERT_EQ(p.flushInput(), 0);
  plat::EventHandle wake = plat::createAppEvent();
  ASSERT_NE(wake, plat::kNoAppEvent);
  DWORD start = ::GetTickCount();
  EXPECT_EQ(plat::waitForInputOrEvent(p.fd(), wake, 100), plat::InputWait::TimedOut);
  EXPECT_GE(since(start), 90u);
  ASSERT_TRUE(plat::setAppEvent(wake));
  EXPECT_EQ(plat::waitForInputOrEvent(p.fd(), wake, 1000), plat::InputWait::Event);
  ASSERT_TRUE(plat::resetAppEvent(wake));
  const char probe[] = "\x16M\rREVINF.";
  ASSERT_EQ(p.write(probe, std::strlen(probe)).error, 0);
  start = ::GetTickCount();
  EXPECT_EQ(plat::waitForInputOrEvent(p.fd(), wake, 3000), plat::InputWait::Input);
  EXPECT_LT(since(start), 1500u);
  EXPECT_EQ(plat::waitForInputOrEvent(0, plat::kNoAppEvent, 1000), plat::InputWait::Nothing);
  ::Sleep(300);
  ASSERT_EQ(p.flushInput(), 0);
  plat::closeAppEvent(wake);
}

TEST(Win32Serial, TheSystemPortListNamesTheImagerPort) {
  const plat::SettingsStore empty("unused.toml");
  bool found = false;
  for (const plat::PortEntry& e : plat::listPorts(empty))
    if (e.comName == "COM7") {
      found = true;
      EXPECT_EQ(e.driver, "\\Device\\RORADU6");
      EXPECT_EQ(e.devicePath, "\\\\.\\COM7");
    }
  EXPECT_TRUE(found);
}

}  // namespace
