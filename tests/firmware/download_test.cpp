// PortCore's downloads: against the simulated imager on a pty for what the
// device makes of them, and against a scripted peer for the exact bytes.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "firmware_fixture.h"
#include "imager_sim/device.h"
#include "platform/system.h"
#include "qmxImager.h"
#include "support/scripted_peer.h"

namespace {

using fwfile::Kind;
using fwtest::Bytes;
using imgsim::Device;

// Checks what CComImager reports and what state the device is left in when a download succeeds, is
// cancelled or fails. The DownloadTest cases start a simulated Device with a profile and faults,
// open its pty and download a generated file, then compare the component's result and error code
// with the receiver's record and the boot code flag in the model. The DownloadWireTest cases put a
// ScriptedPeer at the other end, which holds the bytes to expect and the answer to each. Several
// tests also send a menu command afterwards, because the component refuses it with kErrorBootCode
// while it believes the device to be in its boot code.
const std::string ACK(1, '\x06'), NAK(1, '\x15'), CAN(1, '\x18'), EOT(1, '\x04');

PortOpenRecord recordFor(const std::string& name, uint32_t baud = 115200) {
  PortOpenRecord r{};
  // snprintf cuts a name that is too long and still ends it with a zero.
  std::snprintf(r.szName, sizeof r.szName, "%s", name.c_str());
  r.dwBaudRate = baud;
  r.bDataBits = 8;
  r.dwOpenParam = 500;
  return r;
}

bool open(CComImager& com, const std::string& path, uint32_t baud = 115200) {
  PortOpenRecord r = recordFor(path, baud);
  return com.OpenDriver(reinterpret_cast<char*>(&r)) == 1;
}

// The component's answer to a menu command: the reply, or empty with its error.
std::string menu(CComImager& com, const char* body) {
  char reply[128];
  uint32_t got = 0;
  if (!com.WriteReadBulkData(const_cast<char*>(body), static_cast<uint32_t>(std::strlen(body)), reply, sizeof reply, &got))
    return {};
  // Built from the count, not as a C string, so control bytes such as ACK stay in and no closing
  // zero is needed.
  return std::string(reply, got);
}

void probe(CComImager& com) {
  unsigned char reply[8];
  uint32_t got = 0;
  // The literal is in two parts because C is a hex digit: written together, \x16C would be read as
  // a single escape. The same holds for the frames in the scripts below.
  ASSERT_EQ(com.WriteReadBulkData(const_cast<char*>("\x16""C\r"), 3, reply, sizeof reply, &got), 1);
}

// Waits for a condition that the device thread brings about; false after the limit.
template <typename F>
bool eventually(F f, int ms = 5000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  // The condition is tested before the clock, so it is evaluated at least once even with a limit
  // of 0.
  while (!f()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// One device and one component per test. Members are destroyed in reverse order, so the component
// goes before the device it talks to, and the directory with the files goes last. Each test calls
// startWith() itself, since profile, faults and speed differ.
class DownloadTest : public ::testing::Test {
 protected:
  void startWith(const std::string& profile, imgsim::Faults faults = {}, uint32_t baud = 115200) {
    Device::Options o;
    o.profile.name = profile;
    o.faults = faults;
    dev = std::make_unique<Device>(std::move(o));
    // The setting holds an index, not the rate itself. It is set before start(), so the device
    // begins at the speed with which the component opens the port two lines below.
    ASSERT_TRUE(dev->setSetting("232BAD", std::to_string(imgsim::baudIndex(baud))));
    ASSERT_EQ(dev->start(), 0);
    ASSERT_TRUE(open(com, dev->slavePath(), baud)) << std::hex << com.GetLastError();
  }
  void SetUp() override { ASSERT_FALSE(dir.path().empty()); }
  std::string file(Kind kind, size_t size, const std::string& version = "3.02.0046",
                   const std::string& family = "5X80") {
    // The counter gives each file a name of its own, so a second download in a test does not
    // overwrite the first file.
    return dir.write("fw" + std::to_string(n++), fwtest::firmware(kind, size, version, family));
  }
  bool deviceInBootCode() {
    bool b = false;
    // The device thread changes the model while a test runs, so the test reads it through
    // withModel() and takes away only a copy of the flag.
    dev->withModel([&](imgsim::Model& m) { b = m.bootCode(); });
    return b;
  }
  // Returns a snapshot, which does not follow the transfer. Whoever waits for a change must call
  // it again each time, as the lambdas given to eventually() do.
  imgsim::DownloadReceiver receiver() {
    imgsim::DownloadReceiver r;
    dev->withModel([&](imgsim::Model& m) { r = m.download(); });
    return r;
  }
  int download(Kind kind, const std::string& path) {
    return kind == Kind::BootCode ? com.DownloadBootCode(const_cast<char*>(path.c_str()))
                                  : com.DownloadFirmware(const_cast<char*>(path.c_str()), IMAGE_COMPRESS_NONE);
  }

  fwtest::TempDir dir;
  int n = 0;
  std::unique_ptr<Device> dev;
  CComImager com;
};

TEST_F(DownloadTest, ApplicationBringsAnImagerOutOfItsBootCode) {
  startWith("bootcode");
  // This answer tells the component that the device is in its boot code; the menu command that
  // follows is refused on that ground.
  probe(com);
  EXPECT_EQ(menu(com, "BEPLVL?"), "");
  EXPECT_EQ(com.GetLastError(), portcore::kErrorBootCode);

  // percent starts at neither 0 nor 100, so the 100 expected below must have been written through
  // the pointer.
  uint32_t percent = 7, done = 0, total = 0;
  com.SetPercentCompletePointer(&percent);
  com.SetTransferStatusPointers(&done, &total);
  const std::string path = file(Kind::Application, 200 * 1024 + 17, "3.02.0047");
  ASSERT_EQ(download(Kind::Application, path), 1) << std::hex << com.GetLastError();
  EXPECT_EQ(com.GetLastError(), portcore::kErrorNone);
  EXPECT_EQ(percent, 100u);
  // The 64 bytes are the file's header, which is sent too: 204817 bytes of payload make 204881 in
  // all.
  EXPECT_EQ(total, 200u * 1024 + 17 + 64);
  EXPECT_EQ(done, total);

  EXPECT_FALSE(deviceInBootCode());
  const auto r = receiver();
  ASSERT_TRUE(r.lastResult());
  EXPECT_TRUE(r.lastResult()->installed) << r.lastResult()->reason;
  EXPECT_EQ(r.lastResult()->version, "3.02.0047");
  // 204881 bytes fill 200 blocks of 1024 and leave 81 bytes for a last one.
  EXPECT_EQ(r.blocksTaken(), 201u);
  // The component knows that the application runs: menu commands go out again.
  EXPECT_EQ(menu(com, "BEPLVL?"), "BEPLVL3" + ACK + ".");
}

TEST_F(DownloadTest, BootCodeRestartsIntoTheBootCodeKeepingTheLine) {
  startWith("default", {}, 460800);
  // Differs from the 3 that other tests read from a fresh device, so the reply at the end shows
  // that the setting outlived both downloads.
  dev->setSetting("BEPLVL", "1");
  ASSERT_EQ(download(Kind::BootCode, file(Kind::BootCode, 3000, "BT 1.05")), 1) << std::hex << com.GetLastError();
  EXPECT_TRUE(deviceInBootCode());
  EXPECT_EQ(receiver().lastResult()->version, "BT 1.05");
  // The component probed the restarted device: menu commands are not sent.
  EXPECT_EQ(menu(com, "BEPLVL?"), "");
  EXPECT_EQ(com.GetLastError(), portcore::kErrorBootCode);

  ASSERT_EQ(download(Kind::Application, file(Kind::Application, 5000)), 1) << std::hex << com.GetLastError();
  EXPECT_FALSE(deviceInBootCode());
  EXPECT_EQ(menu(com, "BEPLVL?"), "BEPLVL1" + ACK + ".");  // settings kept
  // The speed is neither the fixture's default nor changed by the restarts; the component went on
  // over the port it had opened at the start.
  EXPECT_EQ(dev->line().baud, 460800u);
}

TEST_F(DownloadTest, ProgressGoesUpInOrderToOneHundred) {
  startWith("default");
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);  // room for every message of the download: nobody reads meanwhile
  uint32_t percent = 0;
  com.SetPercentCompletePointer(&percent);
  // The write end of the pipe stands in for the window handle; the messages are read from the
  // other end after the download.
  com.SetMessageHwnd(fds[1]);
  ASSERT_EQ(download(Kind::Application, file(Kind::Application, 300 * 1024)), 1) << std::hex << com.GetLastError();
  EXPECT_EQ(percent, 100u);

  std::vector<plat::WindowMessage> seen;
  plat::WindowMessage m;
  while (plat::readWindowMessage(fds[0], m, 0)) seen.push_back(m);
  ::close(fds[0]);
  ::close(fds[1]);
  // The start, the end and at least one message between, without which the check of the running
  // state below would test nothing.
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen.front().wParam, 0u);
  EXPECT_EQ(seen.front().lParam, QMX_DOWNLOAD_STARTED);
  EXPECT_EQ(seen.back().wParam, 100u);
  EXPECT_EQ(seen.back().lParam, QMX_DOWNLOAD_DONE);
  for (size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].message, uint32_t(QMX_DOWNLOAD_PROGRESS_MESSAGE));
    if (i > 0) {
      // Strictly greater, so no percentage is reported twice. The file makes 301 blocks, more than
      // there are percentages, so a message cannot go out for every block.
      EXPECT_GT(seen[i].wParam, seen[i - 1].wParam) << i;
    }
    if (i > 0 && i + 1 < seen.size()) {
      EXPECT_EQ(seen[i].lParam, QMX_DOWNLOAD_RUNNING);
      // 100 is kept for the last message, the one that says done.
      EXPECT_LT(seen[i].wParam, 100u);
    }
  }
}

TEST_F(DownloadTest, CancelBeforeTheFirstBlockIsNotLost) {
  startWith("default");
  // No download is running yet: the request has to be remembered until the next one starts.
  com.CancelCurrentIo();
  EXPECT_EQ(download(Kind::Application, file(Kind::Application, 5000)), 0);
  EXPECT_EQ(com.GetLastError(), portcore::kErrorCancelled);
  // The device never saw a transfer begin, which is why it still runs its application.
  EXPECT_EQ(receiver().transfersStarted(), 0u);
  EXPECT_FALSE(deviceInBootCode());
  // The cancel was used up by the download it ended.
  ASSERT_EQ(download(Kind::Application, file(Kind::Application, 5000)), 1) << std::hex << com.GetLastError();
}

TEST_F(DownloadTest, CancelInTheMiddleLeavesTheDeviceReadyForANewDownload) {
  imgsim::Faults f;
  f.download.stallAtBlock = 5;  // the device holds the transfer until the host gives up
  startWith("default", f);
  std::thread canceller([&] {
    // The cancel needs a thread of its own because download() blocks. Four blocks taken means that
    // the host has reached the block at which the device stalls. If that never happens, the wait
    // runs out and the thread still ends, so join() returns.
    if (eventually([&] { return receiver().blocksTaken() >= 4; })) com.CancelCurrentIo();
  });
  const int ok = download(Kind::Application, file(Kind::Application, 64 * 1024));
  canceller.join();
  EXPECT_EQ(ok, 0);
  EXPECT_EQ(com.GetLastError(), portcore::kErrorCancelled);
  // The device handles the cancel on its own thread, perhaps after download() has returned; its
  // result is read only once the transfer is over.
  ASSERT_TRUE(eventually([&] { return !receiver().active(); }));
  EXPECT_EQ(receiver().lastResult()->reason, "cancelled by the host");
  EXPECT_TRUE(deviceInBootCode());

  // Without this the next download would stall at block 5 again.
  dev->setFaults({});
  ASSERT_EQ(download(Kind::Application, file(Kind::Application, 64 * 1024)), 1) << std::hex << com.GetLastError();
  EXPECT_FALSE(deviceInBootCode());
  EXPECT_EQ(menu(com, "BEPLVL?"), "BEPLVL3" + ACK + ".");
}

TEST_F(DownloadTest, TransferFailuresAndTheirCodes) {
  struct Case {
    const char* name;
    imgsim::DownloadFaults faults;
    const char* family;
    uint32_t error;
  } cases[] = {
      {"NAK storm", {.nakFromBlock = 3}, "5X80", portcore::kErrorDownloadRetries},
      {"bad CRC at the end", {.badCrcAtEnd = true}, "5X80", portcore::kErrorDownloadVerify},
      {"file for another engine", {}, "4X52", portcore::kErrorDownloadRefused},
  };
  // One device serves all cases, so from the second case on the download starts from the boot code
  // in which the failure before it left the device.
  startWith("default");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh set each round, so the fault of the round before does not carry over.
    imgsim::Faults f;
    f.download = c.faults;
    dev->setFaults(f);
    EXPECT_EQ(download(Kind::Application, file(Kind::Application, 20 * 1024, "3.02.0046", c.family)), 0);
    EXPECT_EQ(com.GetLastError(), c.error) << std::hex << com.GetLastError();
    ASSERT_TRUE(eventually([&] { return !receiver().active(); }));
    EXPECT_FALSE(receiver().lastResult()->installed);
    // This holds for the file meant for another engine too: a refused download also leaves the
    // device without its running application.
    EXPECT_TRUE(deviceInBootCode());
    // The component knows where the device is now.
    EXPECT_EQ(menu(com, "BEPLVL?"), "");
    EXPECT_EQ(com.GetLastError(), portcore::kErrorBootCode);
  }
  dev->setFaults({});
  // After three failures in a row a good file still goes through, with no restart of the device or
  // reopening of the port.
  ASSERT_EQ(download(Kind::Application, file(Kind::Application, 20 * 1024)), 1) << std::hex << com.GetLastError();
}

TEST_F(DownloadTest, DeviceThatVanishesMidTransfer) {
  imgsim::Faults f;
  // 64 KiB and the header make 65 blocks, so the tenth falls well inside the transfer.
  f.download.vanishAtBlock = 10;
  startWith("default", f);
  EXPECT_EQ(download(Kind::Application, file(Kind::Application, 64 * 1024)), 0);
  EXPECT_EQ(com.GetLastError(), portcore::kErrorDeviceGone);
}

TEST_F(DownloadTest, SilentDeviceEndsTheDownloadWithinItsLimit) {
  imgsim::Faults f;
  f.silent = true;
  startWith("default", f);
  const uint32_t start = plat::tickCount();
  EXPECT_EQ(download(Kind::Application, file(Kind::Application, 5000)), 0);
  EXPECT_EQ(com.GetLastError(), portcore::kErrorNoReply);
  // The unsigned difference stays right even if the tick counter wraps around during the download.
  EXPECT_LT(plat::tickCount() - start, 10000u);  // three download frames, a second each
}

// At 9600 baud a block takes over a second on the line: the wait for its
// answer grows with it, so a slow line is not taken for a silent device.
TEST_F(DownloadTest, SlowLineGetsItsTime) {
  startWith("default", {}, 9600);
  // A pty passes bytes on at once whatever speed is set; pacing makes the speed count. At ten bits
  // a byte, a block's 1024 data bytes take about 1.07 seconds at 9600 baud.
  dev->setPace(true);
  ASSERT_EQ(download(Kind::Application, file(Kind::Application, 1500)), 1) << std::hex << com.GetLastError();
  EXPECT_EQ(receiver().naksSent(), 0u);
  EXPECT_EQ(receiver().repeatsSeen(), 0u);  // no block was sent again for want of patience
  // 1500 bytes and the 64 of the header are 1564, which is one full block and a second with 540
  // bytes.
  EXPECT_EQ(receiver().blocksTaken(), 2u);
}

// A closed port is no bad file: the upgrade must not report the file.
TEST_F(DownloadTest, ClosedPortIsNotABadFile) {
  CComImager closed;
  // The file is a valid one, so only the port can be the reason for the failure. The temporary
  // path lives until the call has returned.
  EXPECT_EQ(closed.DownloadFirmware(const_cast<char*>(file(Kind::Application, 100).c_str()), IMAGE_COMPRESS_NONE), 0);
  EXPECT_EQ(closed.GetLastError(), portcore::kErrorNotOpen);
  // A caller has only the code to tell the two causes apart, so no file code may equal a port
  // code.
  for (uint32_t fileCode : {portcore::kErrorFileUnreadable, portcore::kErrorFileFormat, portcore::kErrorFileDamaged})
    for (uint32_t portCode : {portcore::kErrorNotOpen, portcore::kErrorPortNotFound, portcore::kErrorOpenFailed})
      EXPECT_NE(fileCode, portCode);
}

// --- exact bytes -------------------------------------------------------------

class DownloadWireTest : public ::testing::Test {
 protected:
  // No simulated device runs here: the component opens the slave side and a ScriptedPeer made in
  // each test answers on the pair.
  void SetUp() override {
    ASSERT_TRUE(pty.ok()) << pty.error();
    ASSERT_TRUE(open(com, pty.slavePath()));
  }
  qmxtest::PtyPair pty;
  CComImager com;
  fwtest::TempDir dir;
};

TEST_F(DownloadWireTest, FrameBlocksEndAndProbe) {
  const Bytes fw = fwtest::firmware(Kind::Application, 1500);  // two blocks, the second padded
  const std::string path = dir.write("app.qfw", fw);
  {
    // Each entry pairs the bytes expected from the component with the answer to them. Block 1
    // stands twice because the first copy is answered with NAK. The last entry is the frame that
    // probe() sends, here sent by the component itself once the transfer has ended.
    qmxtest::ScriptedPeer peer(pty, {
                                        {"\x16" "D\rA.", "C"},
                                        {fwtest::block(fw, 1), NAK},  // sent again after a NAK
                                        {fwtest::block(fw, 1), "C" + ACK},  // a late 'C' means nothing
                                        {fwtest::block(fw, 2), ACK},
                                        {EOT, ACK + ACK},
                                        {"\x16" "C\r", "\x06\x15N2"},
                                    });
    ASSERT_EQ(com.DownloadFirmware(const_cast<char*>(path.c_str()), IMAGE_COMPRESS_NONE), 1)
        << std::hex << com.GetLastError() << " " << peer.failure();
    EXPECT_TRUE(peer.finish(3000)) << peer.failure() << " received " << qmxtest::printable(peer.received());
  }
}

TEST_F(DownloadWireTest, BootCodeFrameAndRefusal) {
  const Bytes fw = fwtest::firmware(Kind::BootCode, 100);
  const std::string path = dir.write("boot.qfw", fw);
  {
    // The frame differs from that of an application only in its letter, B in place of A. 164 bytes
    // fit into one block, and after the two CAN bytes the script expects neither EOT nor a probe.
    qmxtest::ScriptedPeer peer(pty, {{"\x16" "D\rB.", "C"}, {fwtest::block(fw, 1), CAN + CAN}});
    EXPECT_EQ(com.DownloadBootCode(const_cast<char*>(path.c_str())), 0);
    EXPECT_EQ(com.GetLastError(), portcore::kErrorDownloadRefused);
    EXPECT_TRUE(peer.finish(3000)) << peer.failure() << " received " << qmxtest::printable(peer.received());
  }
}

// Every bad file is refused with its code before a byte goes out.
TEST_F(DownloadWireTest, BadFilesAreRefusedBeforeAnythingIsSent) {
  using fwfile::kHeaderSize;
  const Bytes good = fwtest::firmware(Kind::Application, 4000);
  // Changes one byte in a copy of the good file, so such a case is wrong in that one place only.
  auto with = [&](size_t at, unsigned char value) {
    Bytes b = good;
    b[at] = value;
    return b;
  };
  Bytes longer = good;
  longer.push_back(0);
  Bytes shorter(good.begin(), good.end() - 1);
  struct Case {
    const char* name;
    Bytes bytes;
    uint32_t error;
  } cases[] = {
      {"empty", {}, portcore::kErrorFileFormat},
      {"half a header", Bytes(good.begin(), good.begin() + 40), portcore::kErrorFileFormat},
      {"other magic", with(0, 'X'), portcore::kErrorFileFormat},
      {"format 2", with(4, 2), portcore::kErrorFileFormat},
      {"header size 65", with(6, 65), portcore::kErrorFileFormat},
      {"kind 3", with(8, 3), portcore::kErrorFileFormat},
      {"boot code", fwtest::firmware(Kind::BootCode, 4000), portcore::kErrorFileFormat},
      {"small letters in the family", with(12, 'x'), portcore::kErrorFileFormat},
      {"family without its zero", [&] { Bytes b = good; for (size_t i = 12; i < 28; ++i) b[i] = 'A'; return b; }(),
       portcore::kErrorFileFormat},
      {"bytes after the family", with(27, 'A'), portcore::kErrorFileFormat},
      {"control byte in the version", with(29, 0x07), portcore::kErrorFileFormat},
      {"empty version", with(28, 0), portcore::kErrorFileFormat},
      {"reserved set", with(57, 1), portcore::kErrorFileFormat},
      {"length 0", [&] { Bytes b = good; for (size_t i = 52; i < 56; ++i) b[i] = 0; return b; }(),
       portcore::kErrorFileFormat},
      {"a byte more than the length", longer, portcore::kErrorFileFormat},
      {"a byte less than the length", shorter, portcore::kErrorFileFormat},
      {"payload byte changed", with(kHeaderSize + 3999, good[kHeaderSize + 3999] ^ 0x80), portcore::kErrorFileDamaged},
      {"version changed", with(30, '9'), portcore::kErrorFileDamaged},
      {"CRC changed", with(60, good[60] ^ 1), portcore::kErrorFileDamaged},
  };
  // The probe after the cases must be the first bytes the peer sees.
  qmxtest::ScriptedPeer peer(pty, {{"\x16" "C\r", "\x06\x15N2"}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.write("bad.qfw", c.bytes);
    EXPECT_EQ(com.DownloadFirmware(const_cast<char*>(path.c_str()), IMAGE_COMPRESS_NONE), 0);
    // The case with the changed version shows that the checksum covers the header as well. A wrong
    // header field would thus fail it too, so kErrorFileFormat for those cases means that the
    // format is judged before the checksum.
    EXPECT_EQ(com.GetLastError(), c.error) << std::hex << com.GetLastError();
  }
  const std::string app = dir.write("app.qfw", good);
  // The opposite mix-up to the boot code case above: a good application file handed to the boot
  // code download.
  EXPECT_EQ(com.DownloadBootCode(const_cast<char*>(app.c_str())), 0);
  EXPECT_EQ(com.GetLastError(), portcore::kErrorFileFormat);
  // A path that names a directory counts as unreadable, just like a file that does not exist.
  for (const std::string& path : {dir.file("missing.qfw"), dir.path()}) {
    EXPECT_EQ(com.DownloadFirmware(const_cast<char*>(path.c_str()), IMAGE_COMPRESS_NONE), 0) << path;
    EXPECT_EQ(com.GetLastError(), portcore::kErrorFileUnreadable) << path;
  }
  probe(com);
  EXPECT_TRUE(peer.finish(3000)) << peer.failure() << " received " << qmxtest::printable(peer.received());
}

}  // namespace
