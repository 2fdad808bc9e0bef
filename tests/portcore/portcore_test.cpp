// CComImager on a pty: what goes on the wire and which error each failure leaves.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "platform/port_list.h"
#include "platform/settings.h"
#include "platform/system.h"
#include "qmxImager.h"
#include "support/scripted_peer.h"

namespace {

using qmxtest::ScriptedPeer;

// Drives CComImager on one end of a pseudo-terminal while a scripted peer on the other end waits
// for given bytes and sends its replies. The fixture opens the port first; expectWire then runs
// the calls under test beside the peer and checks what reached the wire. A step that expects an
// empty string sends unasked, and the short sleep around it lets the bytes arrive before the next
// call looks for them. Failures are checked twice, by the call's result and by the code that
// GetLastError gives afterwards.
PortOpenRecord recordFor(const std::string& name, uint32_t baud = 115200) {
  PortOpenRecord r{};
  std::snprintf(r.szName, sizeof r.szName, "%s", name.c_str());
  r.dwBaudRate = baud;
  r.bDataBits = 8;
  r.dwOpenParam = 500;
  return r;
}

class PortCoreTest : public ::testing::Test {
 protected:
  // A fatal assertion here keeps the test body from running without an open port.
  void SetUp() override {
    ASSERT_TRUE(pty.ok()) << pty.error();
    PortOpenRecord r = recordFor(pty.slavePath());
    ASSERT_EQ(com.OpenDriver(reinterpret_cast<char*>(&r)), 1) << std::hex << com.GetLastError();
    ASSERT_TRUE(com.IsPortOpen());
  }
  // The peer has to exist before f runs, because calls in f may wait for its replies. An empty
  // list of steps serves to show that f sends nothing.
  template <typename F>
  void expectWire(std::vector<qmxtest::Step> steps, F f) {
    ScriptedPeer peer(pty, std::move(steps));
    f();
    EXPECT_TRUE(peer.finish(3000)) << peer.failure() << " received " << qmxtest::printable(peer.received());
  }
  // Declared before com so that it is destroyed after it: the port is closed while its other end
  // still exists.
  qmxtest::PtyPair pty;
  CComImager com;
};

TEST_F(PortCoreTest, BareTextIsFramed) {
  // temporary picks the terminator, '.' for 0 and '!' for 1, unless the text brings its own:
  // "TRGSTO?." keeps its '.' although 1 is passed.
  struct Case {
    std::string command;
    int temporary;
    std::string wire;
  } cases[] = {
      {"REVINF", 0, "\x16M\rREVINF."},
      {"BUFMOD0;HIBAUD1", 1, "\x16M\rBUFMOD0;HIBAUD1!"},
      {"TRGSTO?.", 1, "\x16M\rTRGSTO?."},  // its own terminator stays alone
      {"\x16Y\rP_NAME?.", 0, "\x16Y\rP_NAME?."},  // begins with SYN: unchanged
  };
  for (const Case& c : cases) {
    char reply[32];
    uint32_t got = 0;
    expectWire({{c.wire, "OK\x06."}}, [&] {
      EXPECT_EQ(com.WriteReadBulkData(const_cast<char*>(c.command.data()), static_cast<uint32_t>(c.command.size()), reply, sizeof reply,
                                      &got, c.temporary),
                1);
    });
    EXPECT_EQ(std::string(reply, got), "OK\x06.");
  }
}

TEST_F(PortCoreTest, ReadsEndWhenTheLineGoesQuiet) {
  char reply[64];
  uint32_t got = 0;
  // "first" comes in five pieces 5 ms apart and must count as one reply. "late" follows after 150
  // ms: the first call has to return on the quiet line before that, while the second call, with
  // 400 ms to wait, still gets it.
  com.SetIoTimeOut(400);
  expectWire({{"\x16M\rA.", "first", {.pieceSize = 1, .pieceGapMs = 5}}, {"", "late", {.delayMs = 150}}}, [&] {
    EXPECT_EQ(com.WriteReadBulkData(const_cast<char*>("A"), 1, reply, sizeof reply, &got), 1);
    EXPECT_EQ(std::string(reply, got), "first");
    EXPECT_EQ(com.ReadBulkData(reply, sizeof reply, &got), 1);
    EXPECT_EQ(std::string(reply, got), "late");
  });
}

TEST_F(PortCoreTest, SilenceAndShortReads) {
  char buf[8];
  // Starts at 9 so that the 0 checked below must have been written by the call.
  uint32_t got = 9;
  com.SetIoTimeOut(60);
  EXPECT_EQ(com.ReadBulkData(buf, sizeof buf, &got), 0);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(com.GetLastError(), portcore::kErrorNoReply);
  expectWire({{"", "abc"}}, [&] { plat::sleepMs(30); });
  EXPECT_EQ(com.ReadBulkData(buf, 4, &got, 1), 0);  // exactly 4 wanted
  // A short read still delivers what came: the three bytes are counted, although the call fails.
  EXPECT_EQ(got, 3u);
  EXPECT_EQ(com.GetLastError(), portcore::kErrorShortReply);
  // A time-out of 0 takes what is there without waiting.
  com.SetIoTimeOut(0);
  EXPECT_EQ(com.ReadBulkData(buf, sizeof buf, &got), 0);
  EXPECT_EQ(com.GetLastError(), portcore::kErrorNoReply);
  expectWire({{"", "xy"}}, [&] { plat::sleepMs(30); });
  EXPECT_EQ(com.ReadBulkData(buf, sizeof buf, &got), 1);
  EXPECT_EQ(std::string(buf, got), "xy");
  // A length of 0 is refused although the pointer is valid.
  EXPECT_EQ(com.WriteReadBulkData(const_cast<char*>("X"), 0, buf, sizeof buf, &got), 0);
  EXPECT_EQ(com.GetLastError(), portcore::kErrorBadArgument);
}

TEST_F(PortCoreTest, DataPendingKinds) {
  unsigned char buf[4096];
  uint32_t got = 0;
  // Starts with a kind that no case in the table expects, so a value left untouched cannot pass
  // the first check.
  DataType_t kind = DATA_TYPE_MORE_FOLLOWS;
  EXPECT_EQ(com.DataPending(buf, sizeof buf, &got, &kind), 0);  // nothing waiting
  // The count is set to 0 even though the call fails.
  EXPECT_EQ(got, 0u);
  struct Case {
    std::string bytes;
    DataType_t kind;
  } cases[] = {
      {"\x16TRGEVT:1\r", DATA_TYPE_TRIGGER_NOTICE},
      {std::string("2P\x10\x00\x00\x00\x00\x00", 8), DATA_TYPE_IMAGE_NOTICE},
      {"0004abcNR\r\nMSGGET\x06", DATA_TYPE_DATA},
  };
  for (const Case& c : cases) {
    expectWire({{"", c.bytes}}, [&] { plat::sleepMs(30); });
    ASSERT_EQ(com.DataPending(buf, sizeof buf, &got, &kind), 1) << qmxtest::printable(c.bytes);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), got), c.bytes);
    EXPECT_EQ(kind, c.kind) << qmxtest::printable(c.bytes);
  }
  // More than fits: the caller learns that the rest follows.
  expectWire({{"", std::string(64, 'd')}}, [&] { plat::sleepMs(30); });
  // The buffer takes 16 of the 64 bytes; the other 48 are still to be fetched.
  ASSERT_EQ(com.DataPending(buf, 16, &got, &kind), 1);
  EXPECT_EQ(got, 16u);
  EXPECT_EQ(kind, DATA_TYPE_MORE_FOLLOWS);
}

TEST_F(PortCoreTest, NoticeAndDataInOneReadComeOutApart) {
  const std::string trigger = "\x16TRGEVT:1\r";
  const std::string message = "0004j]CABCDMSGGET\x06";
  // The length is given because the text holds zero bytes: 4 digits, 3 header bytes, the 4 counted
  // bytes of NR CR LF and the 7-byte trailer make 18.
  const std::string noRead = std::string("0004\x9C\0\0NR\r\nMSGGET\x06", 18);
  const std::string image = std::string("3P\0\0\0\0\0\0", 8);
  struct Piece {
    std::string bytes;
    DataType_t kind;
  };
  // Each case lists the pieces in the order in which DataPending must return them. Messages in a
  // row stay together, so message and noRead come out as one piece of 36 bytes, and only the
  // notice after them makes a cut.
  const std::vector<std::vector<Piece>> cases = {
      {{trigger, DATA_TYPE_TRIGGER_NOTICE}, {message, DATA_TYPE_DATA}},
      {{message, DATA_TYPE_DATA}, {"\x16TRGEVT:0\r", DATA_TYPE_TRIGGER_NOTICE}},
      {{message + noRead, DATA_TYPE_DATA}, {trigger, DATA_TYPE_TRIGGER_NOTICE}, {noRead, DATA_TYPE_DATA}},
      {{image, DATA_TYPE_IMAGE_NOTICE}, {std::string("\xFF\xD8\xFF\x00\x11", 5), DATA_TYPE_DATA}},
      {{trigger, DATA_TYPE_TRIGGER_NOTICE}, {"\x16TRGEVT:0\r", DATA_TYPE_TRIGGER_NOTICE}},
  };
  unsigned char buf[4096];
  for (const auto& pieces : cases) {
    std::string all;
    for (const Piece& p : pieces) all += p.bytes;
    // All pieces go out in one burst, so the second and later ones must come from what the earlier
    // calls left behind.
    expectWire({{"", all}}, [&] { plat::sleepMs(30); });
    for (const Piece& p : pieces) {
      uint32_t got = 0;
      DataType_t kind = DATA_TYPE_MORE_FOLLOWS;
      ASSERT_EQ(com.DataPending(buf, sizeof buf, &got, &kind), 1) << qmxtest::printable(all);
      EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), got), p.bytes) << qmxtest::printable(all);
      EXPECT_EQ(kind, p.kind) << qmxtest::printable(all);
    }
    // With the last piece gone nothing may be left over, neither bytes nor a count from before.
    uint32_t got = 9;
    DataType_t kind{};
    EXPECT_EQ(com.DataPending(buf, sizeof buf, &got, &kind), 0);
    EXPECT_EQ(got, 0u);
  }
  // What a notice left behind is read first by any read, and a flush drops it.
  expectWire({{"", trigger + message}}, [&] { plat::sleepMs(30); });
  uint32_t got = 0;
  DataType_t kind{};
  ASSERT_EQ(com.DataPending(buf, sizeof buf, &got, &kind), 1);
  char rest[64];
  com.SetIoTimeOut(100);
  // The notice left the 18 bytes of the message behind. This read takes 4 of them, and the flush
  // has to drop the other 14.
  ASSERT_EQ(com.ReadBulkData(rest, 4, &got), 1);
  EXPECT_EQ(std::string(rest, got), "0004");
  ASSERT_TRUE(com.FlushInputBuffer());
  EXPECT_EQ(com.DataPending(buf, sizeof buf, &got, &kind), 0);
  EXPECT_EQ(com.ReadBulkData(rest, sizeof rest, &got), 0);
  EXPECT_EQ(com.GetLastError(), portcore::kErrorNoReply);
}

TEST_F(PortCoreTest, BootCodeIsKnownFromTheProbe) {
  char reply[8];
  uint32_t got = 0;
  com.SetIoTimeOut(200);
  // The literal is split because C is a hex digit and would otherwise join the escape.
  const std::string probe = "\x16" "C\r";
  expectWire({{probe, std::string("\x06\x15\x4E\x72", 4)}}, [&] {
    EXPECT_EQ(com.WriteReadBulkData(const_cast<char*>(probe.data()), 3, reply, 4, &got), 1);
  });
  // Menu commands are then refused without being sent.
  expectWire({}, [&] {
    EXPECT_EQ(com.WriteReadBulkData(const_cast<char*>("BUFMOD0"), 7, reply, sizeof reply, &got, 1), 0);
    EXPECT_EQ(com.GetLastError(), portcore::kErrorBootCode);
    // A ready-made frame sent with WriteBulkData is refused too, so the check does not depend on
    // the component doing the framing.
    char frame[] = "\x16M\rBUFMOD0!";
    EXPECT_EQ(com.WriteBulkData(frame, 11), 0);
    EXPECT_EQ(com.GetLastError(), portcore::kErrorBootCode);
    char identify[] = "\x16Y\rP_NAME?.";
    EXPECT_EQ(com.WriteReadBulkData(identify, 12, reply, sizeof reply, &got), 0);
    EXPECT_EQ(com.GetLastError(), portcore::kErrorBootCode);
  });
  // A probe answered by the firmware clears it.
  expectWire({{probe, std::string("\x06\x15\x4E\x32", 4)}, {"\x16M\rBUFMOD0!", "BUFMOD0\x06!"}}, [&] {
    // The probe itself is still sent in the boot state; if it were refused as well, no answer
    // could ever end that state.
    EXPECT_EQ(com.WriteReadBulkData(const_cast<char*>(probe.data()), 3, reply, 4, &got), 1);
    EXPECT_EQ(com.WriteReadBulkData(const_cast<char*>("BUFMOD0"), 7, reply, sizeof reply, &got, 1), 1);
  });
}

TEST_F(PortCoreTest, LineSettingsRoundTrip) {
  _tagRS232_PORT_CONFIG c{};
  ASSERT_EQ(com.GetCommPortConfig(&c), 1);
  EXPECT_EQ(c.dwBaudRate, 115200u);
  EXPECT_EQ(c.dwDataBits, 8u);
  EXPECT_EQ(c.dwStopBits, 0u);
  c.dwBaudRate = 921600;
  c.dwStopBits = 2;
  ASSERT_EQ(com.SetCommPortConfig(&c), 1);
  plat::LineSettings seen;
  // Reads the settings from the other end of the pty, so a value that was merely remembered and
  // never applied would not pass.
  ASSERT_EQ(pty.master().slaveSettings(seen), 0);
  EXPECT_EQ(seen.baud, 921600u);
  EXPECT_EQ(seen.stopBits, 2);
  _tagRS232_PORT_CONFIG back{};
  ASSERT_EQ(com.GetCommPortConfig(&back), 1);
  EXPECT_EQ(back.dwBaudRate, 921600u);
  EXPECT_EQ(back.dwStopBits, 2u);
  c.dwBaudRate = 12345;  // no such rate
  EXPECT_EQ(com.SetCommPortConfig(&c), 0);
  EXPECT_EQ(com.GetLastError(), portcore::kErrorPortSettings);
}

// A lost device must be told apart from a silent one: the read reports kErrorDeviceGone, not
// kErrorNoReply, and so does the write.
TEST_F(PortCoreTest, VanishedDevice) {
  pty.hangUp();
  char buf[8];
  uint32_t got = 0;
  EXPECT_EQ(com.ReadBulkData(buf, sizeof buf, &got), 0);
  EXPECT_EQ(com.GetLastError(), portcore::kErrorDeviceGone);
  EXPECT_EQ(com.WriteBulkData(const_cast<char*>("x"), 1), 0);
  EXPECT_EQ(com.GetLastError(), portcore::kErrorDeviceGone);
}

// The wake-up byte goes before a write only in low-power mode and only while it is asked for.
TEST_F(PortCoreTest, WakeupByteOnlyInLowPower) {
  // Asked for here, but low power is still off, so "A" goes out alone.
  com.SetSendWakeupChar(1);
  com.SetSendWakeupCharTimeout(5);
  expectWire({{"A", ""}}, [&] { EXPECT_EQ(com.WriteBulkData(const_cast<char*>("A"), 1), 1); });
  com.EnableLowPower(1);
  // The explicit length of 2 is needed because the string begins with a zero byte, the wake-up
  // byte itself.
  expectWire({{std::string("\0B", 2), ""}}, [&] { EXPECT_EQ(com.WriteBulkData(const_cast<char*>("B"), 1), 1); });
  // Low power stays on; withdrawing the request is enough to stop the extra byte.
  com.SetSendWakeupChar(0);
  expectWire({{"C", ""}}, [&] { EXPECT_EQ(com.WriteBulkData(const_cast<char*>("C"), 1), 1); });
}

TEST_F(PortCoreTest, VerifyConnectionNeedsAnOpenPort) {
  EXPECT_EQ(com.VerifyConnection(), 1);
  com.CloseDriver();
  EXPECT_EQ(com.VerifyConnection(), 0);
  EXPECT_EQ(com.GetLastError(), portcore::kErrorNotOpen);
}

TEST_F(PortCoreTest, SecondOpenIsAccessDenied) {
  CComImager other;
  // The same record is used for both attempts, so the only difference between refusal and success
  // is that com has let go of the port.
  PortOpenRecord r = recordFor(pty.slavePath());
  EXPECT_EQ(other.OpenDriver(reinterpret_cast<char*>(&r)), 0);
  uint32_t e = 0;
  // This overload returns 1 for its own success and puts the error code in e.
  EXPECT_EQ(other.GetLastError(&e), 1);
  EXPECT_EQ(e, portcore::kErrorAccessDenied);
  com.CloseDriver();
  EXPECT_FALSE(com.IsPortOpen());
  EXPECT_EQ(com.FlushInputBuffer(), false);
  EXPECT_EQ(com.GetLastError(), portcore::kErrorNotOpen);
  EXPECT_EQ(other.OpenDriver(reinterpret_cast<char*>(&r)), 1);
}

// A frame the port refuses fails the open instead of running another one.
TEST_F(PortCoreTest, RefusedFrameFailsTheOpen) {
  // SetUp opened the port without parity; the attempts below have to begin with it closed.
  com.CloseDriver();
  for (uint32_t baud : {115200u, 921600u}) {
    SCOPED_TRACE(baud);
    PortOpenRecord r = recordFor(pty.slavePath(), baud);
    r.dwParity = 2;  // even: a pty takes no parity
    EXPECT_EQ(com.OpenDriver(reinterpret_cast<char*>(&r)), 0);
    EXPECT_EQ(com.GetLastError(), portcore::kErrorPortSettings);
    EXPECT_FALSE(com.IsPortOpen());
  }
  // The same rate opens without parity. So parity was the cause of the refusal, and the failed
  // opens did not keep hold of the port.
  PortOpenRecord r = recordFor(pty.slavePath(), 921600);
  EXPECT_EQ(com.OpenDriver(reinterpret_cast<char*>(&r)), 1);
}

TEST_F(PortCoreTest, CancelEndsAWait) {
  char buf[8];
  uint32_t got = 0;
  // Far longer than the 2 s allowed below, so the read can only pass by being cancelled, after
  // about 50 ms, and not by running out of time.
  com.SetIoTimeOut(5000);
  std::thread canceller([&] {
    plat::sleepMs(50);
    com.CancelCurrentIo();
  });
  const uint32_t start = plat::tickCount();
  EXPECT_EQ(com.ReadBulkData(buf, sizeof buf, &got), 0);
  // Joined before the checks that follow, as the thread uses com and must not outlive the test.
  canceller.join();
  EXPECT_EQ(com.GetLastError(), portcore::kErrorCancelled);
  EXPECT_LT(plat::tickCount() - start, 2000u);
}

TEST_F(PortCoreTest, CountedStringReadAndWrite) {
  // The counted calls are made through the HCOMM interface, as a program that knows only the base
  // class would make them.
  HCOMM& comm = com;
  char buf[8] = {};
  unsigned got = 0;
  char out[] = "abc";
  expectWire({{"abc", "helloworld!"}}, [&] {
    EXPECT_TRUE(comm.Write(out, 3));
    EXPECT_TRUE(comm.Read(buf, &got, 8, 300));
  });
  // Filled to the last byte of the caller's buffer and no further.
  EXPECT_EQ(got, 8u);
  EXPECT_EQ(std::string(buf, 8), "hellowor");
  // The peer sent 11 bytes and 8 fitted; the last 3 must still be there for this read.
  EXPECT_TRUE(comm.Read(buf, &got, 8, 300));
  EXPECT_EQ(std::string(buf, got), "ld!");
  EXPECT_FALSE(comm.Read(buf, &got, 8, 50));
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(com.GetLastError(), portcore::kErrorNoReply);
  EXPECT_FALSE(comm.Write(static_cast<HSTRING*>(nullptr)));
  EXPECT_EQ(com.GetLastError(), portcore::kErrorBadArgument);
  EXPECT_FALSE(comm.Read(nullptr, &got, 8, 10));  // no buffer: refused, nothing read
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(com.GetLastError(), portcore::kErrorBadArgument);
  // A success clears the last error.
  EXPECT_TRUE(comm.Write(out, 3));
  EXPECT_EQ(com.GetLastError(), portcore::kErrorNone);
}

TEST_F(PortCoreTest, HardwareLineLibrary) {
  EXPECT_EQ(com.LoadHardwareLineFile(const_cast<char*>("libqmx-no-such-library.so")), 0);
  EXPECT_EQ(com.GetLastError(), portcore::kErrorLibraryLoad);
  // The C library's own math library serves as one that the loader finds by name alone.
  EXPECT_EQ(com.LoadHardwareLineFile(const_cast<char*>("libm.so.6")), 1);
  // A null name counts as success, not as a bad argument.
  EXPECT_EQ(com.LoadHardwareLineFile(nullptr), 1);
}

TEST(PortCoreOpen, NamesResolveThroughThePortList) {
  qmxtest::PtyPair pty;
  ASSERT_TRUE(pty.ok());
  char dir[] = "/tmp/portcore-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string file = std::string(dir) + "/settings.toml";
  {
    plat::SettingsStore store(file);
    // Ties the name COM37 to the pty's path. The loop below then tries it plain, with the device
    // prefix and with a trailing colon.
    plat::addPort(store, {"\\Device\\VCP7", "COM37", pty.slavePath()});
    std::string err;
    ASSERT_EQ(store.save(&err), 0) << err;
  }
  // Has to be set before OpenDriver resolves a name, since it leads the lookup to this test's
  // file.
  setenv(plat::kSettingsEnv, file.c_str(), 1);
  CComImager com;
  for (const char* name : {"COM37", "\\\\.\\COM37", "COM37:"}) {
    PortOpenRecord r = recordFor(name);
    EXPECT_EQ(com.OpenDriver(reinterpret_cast<char*>(&r)), 1) << name;
    // Closed after each spelling, so that the next one has to resolve and open the port anew.
    com.CloseDriver();
  }
  // COM3 is not in the list, and the open reports that instead of falling back to another port.
  PortOpenRecord missing = recordFor("COM3");
  EXPECT_EQ(com.OpenDriver(reinterpret_cast<char*>(&missing)), 0);
  EXPECT_EQ(com.GetLastError(), portcore::kErrorPortNotFound);
  // The environment belongs to the whole process: left set, it would point later tests to a
  // deleted file.
  unsetenv(plat::kSettingsEnv);
  std::remove(file.c_str());
  // rmdir removes only an empty directory, so the file has to go first.
  rmdir(dir);
}

}  // namespace
