// qmxUpgradeFirmware and qmxUpgradeBootCode: through the test entry point
// (a device object without the connect sequence or a reader thread) for the
// argument checks and the mapping of every outcome, and through a real
// connect to the simulated imager for the whole path with the reader thread.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "firmware_fixture.h"
#include "frame/frame.h"
#include "frame/sdk_state.h"
#include "imager_sim/device.h"
#include "platform/system.h"
#include "qmxImager.h"
#include "qmxImgrSdk.h"
#include "sdk/sdk_fixture.h"
#include "transport/firmware_upgrade.h"
#include "transport/reader_thread.h"

namespace {

using fwfile::Kind;
using imgsim::Device;
using sdktest::WaitFor;

const std::string ACK(1, '\x06');
// qmxUpgradeBootCode answers RESULT_UNSUPPORTED_FUNCTION unless the settings hold this switch with
// a value other than 0.
const char* kPowerUser = "[SOFTWARE.Quillon.VistaDemos]\nPowerUser = 1\n";

// Gives the reply to a menu command, cut to the length the call reports. A failed call gives
// "result" and its number instead, so a comparison that fails shows which error came.
std::string send(const std::string& body) {
  char reply[256];
  uint32_t length = 0;
  const Result_t r = qmxSendMessage(body.data(), static_cast<int32_t>(body.size()), 0, reply, sizeof reply, &length);
  return r == RESULT_SUCCESS ? std::string(reply, length) : "result " + std::to_string(r);
}

// Numbers its files fw0, fw1 and so on within one temporary folder, so a test can keep several
// paths at once. The folder and its files go when the object does.
class Files {
 public:
  std::string make(Kind kind, size_t size, const std::string& family = "5X80") {
    return dir_.write("fw" + std::to_string(n_++), fwtest::firmware(kind, size, "3.02.0046", family));
  }
  const fwtest::TempDir& dir() const { return dir_; }

 private:
  fwtest::TempDir dir_;
  int n_ = 0;
};

// --- the device object alone ------------------------------------------------

class Upgrade : public ::testing::Test {
 protected:
  // Starts a simulated imager and opens its line directly, so no reader thread runs in these
  // tests. A test that wants boot code or faults asks for them here.
  void startWith(const std::string& profile, imgsim::Faults faults = {}) {
    Device::Options o;
    o.profile.name = profile;
    o.faults = faults;
    dev = std::make_unique<Device>(std::move(o));
    ASSERT_EQ(dev->start(), 0);
    ASSERT_EQ(qmx::OpenDeviceForTest(dev->slavePath().c_str()), 0u);
  }
  // The connection is released before the simulator whose line it uses is destroyed. The reader
  // pause outlives the test object, so it is put back to 0 for the next test.
  void TearDown() override {
    qmx::ReleaseConnection();
    qmx::SetUpgradeReaderPauseForTest(0);
    dev.reset();
  }
  // Returns a copy taken inside withModel, because the device goes on working while the test
  // looks. The copy does not change afterwards, so call this again for newer counts.
  imgsim::DownloadReceiver receiver() {
    imgsim::DownloadReceiver r;
    dev->withModel([&](imgsim::Model& m) { r = m.download(); });
    return r;
  }
  bool deviceInBootCode() {
    bool b = false;
    dev->withModel([&](imgsim::Model& m) { b = m.bootCode(); });
    return b;
  }

  sdktest::TempSettings settings;
  Files files;
  std::unique_ptr<Device> dev;
};

TEST_F(Upgrade, ChecksBeforeTheReaderIsTouched) {
  const std::string app = files.make(Kind::Application, 1000);
  // No device is open yet, and this comes before any look at the file: even the boot-code call
  // with an application file answers not connected.
  EXPECT_EQ(qmxUpgradeFirmware(app.c_str(), nullptr, 0), RESULT_NOT_CONNECTED);
  EXPECT_EQ(qmxUpgradeBootCode(app.c_str(), nullptr, 0), RESULT_NOT_CONNECTED);

  startWith("default");
  // Polling stopped here: a function that touched the reader would set it again on its way out.
  g_hPollTriggerData->reset();
  EXPECT_EQ(qmxUpgradeFirmware(nullptr, nullptr, 0), RESULT_INVALID_PARAMETER);
  EXPECT_EQ(qmxUpgradeBootCode(nullptr, nullptr, 0), RESULT_INVALID_PARAMETER);
  // A percent cell that cannot be touched is refused too, before anything else happens.
  void* page = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  // PROT_NONE gives an address that is not null but faults on every access, so the call must find
  // this out without crashing.
  ASSERT_NE(page, MAP_FAILED);
  EXPECT_EQ(qmxUpgradeFirmware(app.c_str(), static_cast<uint32_t*>(page), 0), RESULT_INVALID_PARAMETER);
  ::munmap(page, 4096);
  // No "PowerUser", then "PowerUser" 0: no boot code for this machine.
  const std::string boot = files.make(Kind::BootCode, 1000);
  EXPECT_EQ(qmxUpgradeBootCode(boot.c_str(), nullptr, 0), RESULT_UNSUPPORTED_FUNCTION);
  settings.Write("[SOFTWARE.Quillon.VistaDemos]\nPowerUser = 0\n");
  EXPECT_EQ(qmxUpgradeBootCode(boot.c_str(), nullptr, 0), RESULT_UNSUPPORTED_FUNCTION);
  // None of the refused calls above has set the event that was reset, so none of them reached the
  // reader.
  EXPECT_FALSE(g_hPollTriggerData->isSet());
  EXPECT_EQ(receiver().transfersStarted(), 0u);

  // The device stays open while the settings change, so the switch must be read at the call and
  // not kept from the time of opening.
  settings.Write(kPowerUser);
  EXPECT_EQ(qmxUpgradeBootCode(boot.c_str(), nullptr, 0), RESULT_SUCCESS);
  EXPECT_TRUE(deviceInBootCode());
  EXPECT_TRUE(g_hPollTriggerData->isSet());  // the reader polls again
}

TEST_F(Upgrade, EveryRefusedFileIsFileInvalidAndNothingIsSent) {
  startWith("default");
  // With the switch on, the boot-code calls get past that check and their answer comes from the
  // file.
  settings.Write(kPowerUser);
  fwtest::Bytes damaged = fwtest::firmware(Kind::Application, 3000);
  // Byte 100 lies in the payload, behind the 64-byte header, so the header still looks right and
  // the payload check has to refuse the file.
  damaged[100] ^= 1;
  const std::string cases[] = {
      files.dir().file("missing.qfw"),
      files.dir().path(),
      files.dir().write("text.txt", fwtest::Bytes{'h', 'i'}),
      files.dir().write("damaged.qfw", damaged),
  };
  for (const std::string& f : cases) {
    EXPECT_EQ(qmxUpgradeFirmware(f.c_str(), nullptr, 0), RESULT_FILE_INVALID) << f;
    EXPECT_EQ(qmxUpgradeBootCode(f.c_str(), nullptr, 0), RESULT_FILE_INVALID) << f;
  }
  // Each function takes only its own kind of file.
  EXPECT_EQ(qmxUpgradeFirmware(files.make(Kind::BootCode, 1000).c_str(), nullptr, 0), RESULT_FILE_INVALID);
  EXPECT_EQ(qmxUpgradeBootCode(files.make(Kind::Application, 1000).c_str(), nullptr, 0), RESULT_FILE_INVALID);
  EXPECT_EQ(receiver().transfersStarted(), 0u);
  // Not a single frame went out, so the file is judged before the imager is spoken to.
  EXPECT_EQ(dev->framesReceivedCount(), 0u);
}

TEST_F(Upgrade, FirmwareAfterBootCodeThenMenuCommandsWork) {
  startWith("bootcode");
  g_bBootCode = true;  // as a connect to this imager leaves it (result 267)
  // The write end of the pipe is passed as the window handle, and progress messages are read back
  // from the other end. With a timeout of 0 the loop takes what is already queued and then stops.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  uint32_t percent = 0;
  ASSERT_EQ(qmxUpgradeFirmware(files.make(Kind::Application, 100 * 1024).c_str(), &percent, fds[1]), RESULT_SUCCESS);
  EXPECT_FALSE(g_bBootCode);
  EXPECT_EQ(percent, 100u);
  std::vector<uint64_t> seen;
  plat::WindowMessage m;
  while (plat::readWindowMessage(fds[0], m, 0)) seen.push_back(m.wParam);
  // Two messages at least, so that the first (0) and the last (100) are not the same one.
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen.front(), 0u);
  EXPECT_EQ(seen.back(), 100u);
  // Equal neighbours are allowed; a percentage that falls is not.
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  // Boot code serves no menu commands, so this reply shows that the new application is running.
  EXPECT_EQ(send("BEPLVL?"), "BEPLVL3" + ACK + ".");

  // The cell was the caller's for the call only: a later download leaves it alone.
  percent = 12345;
  const std::string again = files.make(Kind::Application, 5000);
  // Called on the imager object, where no percent cell is given. If the pointer from the earlier
  // upgrade were still held, this download would overwrite the 12345.
  ASSERT_EQ(g_pImager->DownloadFirmware(const_cast<char*>(again.c_str()), IMAGE_COMPRESS_NONE), 1);
  EXPECT_EQ(percent, 12345u);
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST_F(Upgrade, FailedTransfersGiveCorruptedOrLost) {
  struct Case {
    const char* name;
    imgsim::DownloadFaults faults;
    Result_t result;
  } cases[] = {
      {"NAK storm", {.nakFromBlock = 2}, RESULT_FIRMWARE_CORRUPTED},
      {"bad CRC at the end", {.badCrcAtEnd = true}, RESULT_FIRMWARE_CORRUPTED},
      {"vanished mid-transfer", {.vanishAtBlock = 4}, RESULT_COMMUNICATION_FAILED},  // last: the line is gone
  };
  startWith("default");
  // The payload with its header is 20544 bytes, which makes 21 blocks of 1024, so faults at blocks
  // 2 and 4 both fall inside the transfer.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    imgsim::Faults f;
    f.download = c.faults;
    // The whole set of faults is replaced each time, so the one from the case before does not act
    // again.
    dev->setFaults(f);
    EXPECT_EQ(qmxUpgradeFirmware(files.make(Kind::Application, 20 * 1024).c_str(), nullptr, 0), c.result);
    // A failed transfer must clean up like a good one: the active flag is cleared and polling is
    // switched on again, or later calls would find the reader stopped.
    EXPECT_FALSE(g_bDownloadActive);
    EXPECT_TRUE(g_hPollTriggerData->isSet());
  }
}

TEST_F(Upgrade, ACancelBeforeTheFirstBlockIsNotLost) {
  startWith("default");
  g_pImager->CancelCurrentIo();  // as qmxCancelIo does once the download is marked active
  // The cancel was asked for before the download began and must still count. It ends this upgrade
  // before the device sees a transfer start.
  EXPECT_EQ(qmxUpgradeFirmware(files.make(Kind::Application, 5000).c_str(), nullptr, 0), RESULT_FIRMWARE_CORRUPTED);
  EXPECT_EQ(receiver().transfersStarted(), 0u);
  // The cancel is used up by the upgrade it stopped, so the next one runs normally.
  EXPECT_EQ(qmxUpgradeFirmware(files.make(Kind::Application, 5000).c_str(), nullptr, 0), RESULT_SUCCESS);
}

TEST_F(Upgrade, AReaderThatDoesNotPauseFailsTheUpgradeInTime) {
  startWith("default");
  // Sets the pause limit for the reader, so the upgrade gives up while the line is still held.
  qmx::SetUpgradeReaderPauseForTest(100);
  std::atomic<bool> held{false}, release{false};
  // A reader cycle that does not end: it holds the line.
  std::thread reader([&] {
    qmx::LineLock line;
    held = true;
    while (!release) plat::sleepMs(1);
  });
  // The upgrade may start only once the line is held; otherwise it could take the line first and
  // succeed.
  ASSERT_TRUE(WaitFor([&] { return held.load(); }));
  EXPECT_EQ(qmxUpgradeFirmware(files.make(Kind::Application, 5000).c_str(), nullptr, 0), RESULT_ASYNC_STOP_FAILED);
  // The thread loops until it sees this flag, so it must be set before the join.
  release = true;
  reader.join();
  EXPECT_EQ(receiver().transfersStarted(), 0u);
  EXPECT_TRUE(g_hPollTriggerData->isSet());
}

// --- through a real connect ---------------------------------------------------

class UpgradeConnected : public ::testing::Test {
 protected:
  // Runs after the test body, also when an ASSERT ended it early. The SimPort is local to the
  // body, so it is already gone by now.
  void TearDown() override { qmxDisconnect(); }
  Files files;
};

std::atomic<int> g_codesNotified{0};
void CountCodes(int32_t type, int32_t) {
  if (type == QMX_RESULT_BARCODE) ++g_codesNotified;
}

TEST_F(UpgradeConnected, ImagerInBootCodeIsBroughtBack) {
  Device::Options o;
  o.profile.name = "bootcode";
  sdktest::SimPort sim(7, std::move(o));
  ASSERT_TRUE(sim.ok());
  const ConnectConfig_t line = sdktest::Config(57600);
  ASSERT_EQ(qmxNamedConnect(sim.name().c_str(), &line), RESULT_BOOT_CODE_RUNNING);
  EXPECT_TRUE(qmx::ReaderThreadRunning());
  // The boot code reads no codes: a capture is refused, and no trigger goes out.
  BarcodeData_t code{};
  code.dwSize = sizeof code;
  EXPECT_EQ(qmxCaptureBarcode(&code, 1000, 1), RESULT_BOOT_CODE_RUNNING);
  EXPECT_EQ(qmxCaptureBarcode(nullptr, 1000, 0), RESULT_BOOT_CODE_RUNNING);
  for (const auto& f : sim.dev->framesReceived()) EXPECT_NE(f, "\x16T\r.");

  uint32_t percent = 0;
  ASSERT_EQ(qmxUpgradeFirmware(files.make(Kind::Application, 64 * 1024).c_str(), &percent, 0), RESULT_SUCCESS);
  EXPECT_EQ(percent, 100u);
  EXPECT_FALSE(g_bBootCode);
  // The rest of the connect followed: the line settings it was given, the
  // engine's size, a reader with the image buffer.
  EXPECT_EQ(sim.dev->line().baud, 57600u);
  EXPECT_EQ(g_dwImageBufferSize, 1280u * 1024 * 3 / 2 + 16384);
  EXPECT_EQ(send("BEPLVL?"), "BEPLVL3" + ACK + ".");

  // Without a new connect: a waiting capture, a notified one, a whole image.
  sim.dev->queueBarcode("FW-WAIT");
  ASSERT_EQ(qmxCaptureBarcode(&code, 2000, 1), RESULT_SUCCESS);
  EXPECT_STREQ(code.szData, "FW-WAIT");
  g_codesNotified = 0;
  qmxSetAsyncMethods(0, 0, CountCodes);
  sim.dev->queueBarcode("FW-ASYNC");
  ASSERT_EQ(qmxCaptureBarcode(nullptr, 2000, 0), RESULT_SUCCESS);
  ASSERT_TRUE(WaitFor([] { return g_codesNotified.load() == 1; }));
  qmxSetAsyncMethods(0, 0, nullptr);
  int32_t type = -1;
  ASSERT_EQ(qmxGetAsyncResult(&type, &code), RESULT_SUCCESS);
  EXPECT_EQ(type, QMX_RESULT_BARCODE);
  EXPECT_STREQ(code.szData, "FW-ASYNC");
  std::vector<unsigned char> pixels(4u << 20);
  ImageData_t image{};
  image.dwSize = sizeof image;
  image.pBuffer = pixels.data();
  image.dwBufferSize = static_cast<uint32_t>(pixels.size());
  image.dwFormat = FORMAT_RAW_8BIT;
  ASSERT_EQ(qmxGetLastImage(&image, nullptr, 1), RESULT_SUCCESS);
  EXPECT_EQ(image.dwWidth, 1280u);
  EXPECT_EQ(image.dwHeight, 1024u);
  EXPECT_EQ(image.dwImageSize, 1280u * 1024);

  // The next connect finds the application.
  EXPECT_EQ(qmxDisconnect(), RESULT_SUCCESS);
  ASSERT_EQ(qmxNamedConnect(sim.name().c_str(), &line), RESULT_SUCCESS);
  sim.dev->queueBarcode("FW-OK");
  ASSERT_EQ(qmxCaptureBarcode(&code, 2000, 1), RESULT_SUCCESS);
  EXPECT_STREQ(code.szData, "FW-OK");
}

// The application refuses the line settings that connect was given: the
// download stands, the set-up does not, and the connection stays as the boot
// code left it until a new connect.
TEST_F(UpgradeConnected, SetUpRefusedAfterTheDownload) {
  Device::Options o;
  o.profile.name = "bootcode";
  sdktest::SimPort sim(7, std::move(o));
  ASSERT_TRUE(sim.ok());
  sim.dev->withModel([](imgsim::Model& m) { m.table().find("232BAD")->max = 9; });
  const ConnectConfig_t fast = sdktest::Config(460800);
  ASSERT_EQ(qmxNamedConnect(sim.name().c_str(), &fast), RESULT_BOOT_CODE_RUNNING);
  EXPECT_EQ(qmxUpgradeFirmware(files.make(Kind::Application, 8 * 1024).c_str(), nullptr, 0), RESULT_BAUD_TOO_FAST);
  EXPECT_FALSE(g_bBootCode);
  EXPECT_TRUE(g_hPollTriggerData->isSet());
  BarcodeData_t code{};
  code.dwSize = sizeof code;
  EXPECT_EQ(qmxCaptureBarcode(&code, 1000, 1), RESULT_BOOT_CODE_RUNNING);
  EXPECT_EQ(send("BEPLVL?"), "BEPLVL3" + ACK + ".");
  ASSERT_EQ(qmxNamedConnect(sim.name().c_str(), nullptr), RESULT_SUCCESS);
  sim.dev->queueBarcode("AFTER");
  ASSERT_EQ(qmxCaptureBarcode(&code, 2000, 1), RESULT_SUCCESS);
  EXPECT_STREQ(code.szData, "AFTER");
}

TEST_F(UpgradeConnected, BootCodeThenApplication) {
  sdktest::SimPort sim(7);
  ASSERT_TRUE(sim.ok());
  // The old text is written back with the switch added at its end, so the settings SimPort needs
  // for the connect are kept.
  sim.settings.Write(sdktest::ReadFile(sim.settings.path()) + kPowerUser);
  ASSERT_EQ(qmxNamedConnect(sim.name().c_str(), nullptr), RESULT_SUCCESS);
  ASSERT_EQ(qmxUpgradeBootCode(files.make(Kind::BootCode, 8 * 1024).c_str(), nullptr, 0), RESULT_SUCCESS);
  bool boot = false;
  sim.dev->withModel([&](imgsim::Model& m) { boot = m.bootCode(); });
  EXPECT_TRUE(boot);
  // The same connection brings the imager back from boot code to the application, with no
  // disconnect between the two upgrades.
  ASSERT_EQ(qmxUpgradeFirmware(files.make(Kind::Application, 8 * 1024).c_str(), nullptr, 0), RESULT_SUCCESS);
  EXPECT_EQ(send("BEPLVL?"), "BEPLVL3" + ACK + ".");
}

TEST_F(UpgradeConnected, CancelInTheMiddleThenANewDownload) {
  Device::Options o;
  // The device takes five blocks and stalls at the sixth. The canceller waits for a count of 5, so
  // the cancel arrives in the middle of the transfer and not after its end.
  o.faults.download.stallAtBlock = 6;
  sdktest::SimPort sim(7, std::move(o));
  ASSERT_TRUE(sim.ok());
  ASSERT_EQ(qmxNamedConnect(sim.name().c_str(), nullptr), RESULT_SUCCESS);
  // The count is read inside withModel because the simulator changes it while the transfer runs.
  auto taken = [&] {
    size_t n = 0;
    sim.dev->withModel([&](imgsim::Model& m) { n = m.download().blocksTaken(); });
    return n;
  };
  std::thread canceller([&] {
    if (WaitFor([&] { return taken() >= 5; })) qmxCancelIo();
  });
  EXPECT_EQ(qmxUpgradeFirmware(files.make(Kind::Application, 64 * 1024).c_str(), nullptr, 0), RESULT_FIRMWARE_CORRUPTED);
  canceller.join();
  // Without the stall the second transfer can finish, and it uses the connection that the
  // cancelled one left behind.
  sim.dev->setFaults({});
  ASSERT_EQ(qmxUpgradeFirmware(files.make(Kind::Application, 64 * 1024).c_str(), nullptr, 0), RESULT_SUCCESS);
  EXPECT_EQ(send("BEPLVL?"), "BEPLVL3" + ACK + ".");
}

// A boot-code download is not cancelled: qmxCancelIo goes to the capture path.
TEST_F(UpgradeConnected, BootCodeIsNotCancelled) {
  imgsim::Device::Options o;
  o.faults.delayMs = 2;  // a transfer long enough for the cancel to come in the middle
  sdktest::SimPort sim(7, std::move(o));
  ASSERT_TRUE(sim.ok());
  sim.settings.Write(sdktest::ReadFile(sim.settings.path()) + kPowerUser);
  ASSERT_EQ(qmxNamedConnect(sim.name().c_str(), nullptr), RESULT_SUCCESS);
  std::atomic<bool> done{false};
  std::thread canceller([&] {
    // Waits for two blocks out of 101 (100 KiB and the header), so nearly all of the transfer is
    // still to come. Watching done as well ends the wait soon if the upgrade returns early.
    if (WaitFor([&] {
          bool active = false;
          sim.dev->withModel([&](imgsim::Model& m) { active = m.download().blocksTaken() >= 2; });
          return active || done;
        }))
      qmxCancelIo();
  });
  // Success is the point here: the cancel from the other thread must not stop the transfer.
  EXPECT_EQ(qmxUpgradeBootCode(files.make(Kind::BootCode, 100 * 1024).c_str(), nullptr, 0), RESULT_SUCCESS);
  done = true;
  canceller.join();
}

}  // namespace
