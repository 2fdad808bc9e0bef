// Connecting to the simulated imager through the port list: names and
// numbers, the baud search, the failures and what they leave behind, boot
// code, and the hardware-line library.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>
#include <chrono>
#include <cerrno>

#include "config/config_model.h"
#include "frame/sdk_state.h"
#include "platform/serial.h"
#include "qmxImager.h"
#include "qmxImgrSdk.h"
#include "sdk_fixture.h"
#include "support/pty_pair.h"
#include "transport/connect.h"
#include "transport/reader_thread.h"

namespace {

using sdktest::Config;
using sdktest::SimPort;
using sdktest::WaitFor;

// The build supplies this name. The library exports PreOpenConfigPort, SetHardwareTrigger and
// PostCloseConfigPort, and logs its calls to the file named in QMX_TRIGLINES_LOG.
const std::string kTrigLines = QMX_TRIGLINES_LIBRARY;

// The SDK keeps its connection, library and settings in globals, so whatever one test leaves
// behind would reach the next.
class Connect : public ::testing::Test {
 protected:
  void TearDown() override {
    // Disconnecting comes first, while the test's own stop timeout still applies and before the
    // library is changed.
    qmxDisconnect();
    // The first call puts the default name back. The null call then unloads the library but keeps
    // that name for later connections.
    qmxSetHardwareLineDllFileName(plat::platformLibraryName("TrigLines").c_str());
    qmxSetHardwareLineDllFileName(nullptr);
    qmx::SetReaderStopTimeoutForTest(0);
  }
};

TEST_F(Connect, ByNumberWithTheDefaultLineSettings) {
  SimPort sim(1);
  ASSERT_TRUE(sim.ok());
  ASSERT_EQ(qmxConnect(0, nullptr), RESULT_SUCCESS);
  // Port numbers count from 0 and COM names from 1, so 0 opens COM1.
  EXPECT_STREQ(g_szPortName, "COM1:");
  EXPECT_EQ(g_nPortIndex, 0);
  EXPECT_EQ(qmxEngineConnected(), 1);
  EXPECT_TRUE(qmx::ReaderThreadRunning());
  EXPECT_EQ(g_nDataMode, 0);
  EXPECT_EQ(sim.dev->setting("DECHDR"), "1");  // direct data mode with headers
  const imgsim::LineState line = sim.dev->line();
  EXPECT_EQ(line.baud, 115200u);
  EXPECT_EQ(line.word.dataBits, 8);
  EXPECT_EQ(line.word.stopBits, 1);
  // The link was checked with the probe before any menu command.
  const auto frames = sim.dev->framesReceived();
  ASSERT_FALSE(frames.empty());
  // The literal is split because C is a hex digit: written in one piece, \x16C would be read as a
  // single escape.
  EXPECT_EQ(frames[0], "\x16" "C\r");
  EXPECT_EQ(qmxDisconnect(), RESULT_SUCCESS);
  EXPECT_EQ(qmxEngineConnected(), 0);
  EXPECT_FALSE(qmx::ReaderThreadRunning());
}

TEST_F(Connect, PortNumbersAboveNineAndOutOfRange) {
  SimPort sim(10);
  ASSERT_EQ(qmxConnect(9, nullptr), RESULT_SUCCESS);
  // Names above COM9 need the device prefix on Windows, and this form has no colon at the end.
  EXPECT_STREQ(g_szPortName, "\\\\.\\COM10");
  EXPECT_EQ(g_nPortIndex, 9);
  // The range is checked before the standing connection is closed.
  EXPECT_EQ(qmxConnect(255, nullptr), RESULT_INVALID_PARAMETER);
  EXPECT_EQ(qmxConnect(-1, nullptr), RESULT_INVALID_PARAMETER);
  EXPECT_EQ(qmxEngineConnected(), 1);  // the refused calls left the connection alone
}

TEST_F(Connect, NamesWithoutAPortOpenNothing) {
  SimPort sim(30);
  // Only COM30 exists. COM3 and COM300 must not match it by a shared beginning, COM257 and COM0
  // are outside the range, and a second colon spoils an otherwise good name.
  for (const char* name : {"COM3", "COM3:", "\\\\.\\COM3", "COM300", "COM257", "COM0", "COM", "", "COM30::",
                           "/dev/no-such-tty"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(qmxNamedConnect(name, nullptr), RESULT_CONNECTION_NOT_SUPPORTED);
  }
  // No frame reached the imager, so none of these names opened its port.
  EXPECT_EQ(sim.dev->framesReceivedCount(), 0u);
  EXPECT_EQ(qmxNamedConnect(nullptr, nullptr), RESULT_INVALID_PARAMETER);
  // Every trailing digit counts.
  EXPECT_EQ(qmx::PortIndexOfName("COM100"), 99);
  EXPECT_EQ(qmx::PortIndexOfName("COM100:"), 99);
  // COM256 is the highest name with an index. Larger numbers give -1, just as names without a port
  // do.
  EXPECT_EQ(qmx::PortIndexOfName("\\\\.\\COM256"), 255);
  EXPECT_EQ(qmx::PortIndexOfName("COM1000"), -1);
}

TEST_F(Connect, NamesAndPathsFindTheirOwnEntry) {
  // COM1 is another device: COM10 must not be taken for it, nor it for COM10.
  qmxtest::PtyPair other;
  SimPort sim(10);
  // This replaces the single entry SimPort wrote, so that both names are in the list at once.
  sim.settings.Write(sdktest::PortToml("\\Device\\RORADU0", "COM1", other.slavePath()) +
                     sdktest::PortToml("\\Device\\RORADU9", "COM10", sim.dev->slavePath()));
  ASSERT_EQ(qmxNamedConnect("COM10", nullptr), RESULT_SUCCESS);
  EXPECT_EQ(g_nPortIndex, 9);
  // A device path gets the COM number of its entry.
  ASSERT_EQ(qmxNamedConnect(sim.dev->slavePath().c_str(), nullptr), RESULT_SUCCESS);
  EXPECT_EQ(g_nPortIndex, 9);
  EXPECT_EQ(g_szPortName, sim.dev->slavePath());
}

TEST_F(Connect, BaudSearchFindsAn9600Imager) {
  imgsim::Device::Options o;
  SimPort sim(5, o, "\\Device\\Serial4");  // a plain port: the table from 115200 down
  // The imager now talks at 9600 only, so a probe at any other rate gets no usable answer.
  sim.dev->setLine({9600, {}});
  ConnectConfig_t c = Config(115200, 0);
  // With auto baud off only the requested 115200 is tried, although the imager would answer
  // further down the table.
  EXPECT_EQ(qmxNamedConnect("COM5", &c), RESULT_NOT_CONNECTED);
  c.bAutoBaud = 1;
  ASSERT_EQ(qmxNamedConnect("COM5", &c), RESULT_SUCCESS);
  // The link rate is the one that was found, not the 115200 in the caller's record.
  EXPECT_EQ(g_dwLinkBaud, 9600u);
  EXPECT_FALSE(g_bSkipProbeDrain);
}

TEST_F(Connect, SilentImagerLeavesNothingOpen) {
  const std::string log =
      std::string(::testing::TempDir()) + "/silent-triglines-" + std::to_string(::getpid()) + ".log";
  std::remove(log.c_str());
  ::setenv("QMX_TRIGLINES_LOG", log.c_str(), 1);
  SimPort sim(7);
  imgsim::Faults f;
  f.silent = true;
  sim.dev->setFaults(f);
  ASSERT_EQ(qmxSetHardwareLineDllFileName(kTrigLines.c_str()), RESULT_SUCCESS);
  qmxSetHardwareLineDllFileName(nullptr);  // loaded and released: only the name stays
  const std::string slave = sim.dev->slavePath();
  const size_t fds = sdktest::OpenDescriptors(slave), threads = sdktest::Threads();
  ConnectConfig_t c = Config();
  EXPECT_EQ(qmxNamedConnect("COM7", &c), RESULT_NOT_CONNECTED);
  EXPECT_EQ(sdktest::OpenDescriptors(slave), fds);
  EXPECT_EQ(sdktest::Threads(), threads);
  EXPECT_FALSE(sdktest::LibraryMapped("libTrigLines"));
  EXPECT_EQ(g_pImager, nullptr);
  EXPECT_EQ(g_pReplyBuffer, nullptr);
  EXPECT_EQ(g_hHardwareLineDll, nullptr);
  EXPECT_FALSE(g_bConnected);
  EXPECT_EQ(sdktest::ReadFile(log), "PreOpenConfigPort 6\n");
  // The port is free again for the next program.
  plat::SerialPort port;
  EXPECT_EQ(port.open(sim.dev->slavePath()), 0);
  ::unsetenv("QMX_TRIGLINES_LOG");
}

TEST_F(Connect, PortHeldByAnotherProgram) {
  SimPort sim(7);
  plat::SerialPort holder;
  // An open port is held exclusively, so the SDK's own attempt has to fail. The result names that
  // cause instead of reporting a silent imager.
  ASSERT_EQ(holder.open(sim.dev->slavePath()), 0);
  EXPECT_EQ(qmxNamedConnect("COM7", nullptr), RESULT_PORT_IN_USE);
  EXPECT_EQ(g_pImager, nullptr);
}

TEST_F(Connect, BootCodeIsAConnectionWithAWarning) {
  imgsim::Device::Options o;
  o.profile.name = "bootcode";
  SimPort sim(7, o);
  // The result is not RESULT_SUCCESS, yet the port stays open and the caller still has to
  // disconnect.
  EXPECT_EQ(qmxNamedConnect("COM7", nullptr), RESULT_BOOT_CODE_RUNNING);
  EXPECT_TRUE(g_bBootCode);
  EXPECT_TRUE(g_bConnected);
  EXPECT_EQ(qmxEngineConnected(), 1);
  // The boot code serves no menu command: none was sent.
  for (const auto& frame : sim.dev->framesReceived()) EXPECT_EQ(frame, "\x16" "C\r");
  EXPECT_EQ(qmxDisconnect(), RESULT_SUCCESS);
}

TEST_F(Connect, ConnectingTwiceClosesTheFirst) {
  SimPort sim(7);
  ASSERT_EQ(qmxNamedConnect("COM7", nullptr), RESULT_SUCCESS);
  const std::string slave = sim.dev->slavePath();
  // The counts are taken with one connection up. Equal counts after the second connect mean that
  // the first one's thread and descriptor are gone.
  const size_t threads = sdktest::Threads(), fds = sdktest::OpenDescriptors(slave);
  ASSERT_EQ(qmxNamedConnect("COM7", nullptr), RESULT_SUCCESS);
  EXPECT_EQ(sdktest::Threads(), threads);
  EXPECT_EQ(sdktest::OpenDescriptors(slave), fds);
  EXPECT_TRUE(qmx::ReaderThreadRunning());
}

TEST_F(Connect, RecordsAndRatesRefusedBeforeOpening) {
  SimPort sim(3, {}, "\\Device\\Serial2");
  // This plain serial port refuses 460800 outright. A port of the USB family would let it through
  // to the imager.
  ConnectConfig_t c = Config(460800);
  EXPECT_EQ(qmxNamedConnect("COM3", &c), RESULT_BAUD_TOO_FAST);
  // A fresh record makes the wrong size the only reason left for a refusal.
  c = Config();
  c.dwSize = 20;
  EXPECT_EQ(qmxNamedConnect("COM3", &c), RESULT_STRUCT_SIZE_MISMATCH);
  EXPECT_EQ(sim.dev->framesReceivedCount(), 0u);
  EXPECT_EQ(g_pImager, nullptr);
}

TEST_F(Connect, ProbeJunkIsDrainedAndProbedAgain) {
  SimPort sim(7);
  imgsim::Faults f;
  f.probeJunk = 1;
  sim.dev->setFaults(f);
  // The first probe's answer is junk: the probe at the next rate of the list finds the imager.
  ASSERT_EQ(qmxNamedConnect("COM7", nullptr), RESULT_SUCCESS);
  // Two answers were counted: the junk one, and the good one after the drain.
  EXPECT_EQ(sim.dev->probesAnswered(), 2);
}

TEST_F(Connect, DisconnectWhileNotConnectedReleasesTheLibrary) {
  EXPECT_EQ(qmxDisconnect(), RESULT_SUCCESS);
  ASSERT_EQ(qmxSetHardwareLineDllFileName(kTrigLines.c_str()), RESULT_SUCCESS);
  EXPECT_NE(g_hHardwareLineDll, nullptr);
  EXPECT_NE(g_pfnPreOpenConfigPort, nullptr);
  // Even with no connection to close, the call lets go of a loaded library.
  EXPECT_EQ(qmxDisconnect(), RESULT_SUCCESS);
  EXPECT_EQ(g_hHardwareLineDll, nullptr);
  EXPECT_FALSE(sdktest::LibraryMapped("libTrigLines"));
}

TEST_F(Connect, HardwareLineLibraryNames) {
  // Not connected: always 0; kept only with "PreOpenConfigPort".
  EXPECT_EQ(qmxSetHardwareLineDllFileName("/no/such/library.so"), RESULT_SUCCESS);
  EXPECT_EQ(g_hHardwareLineDll, nullptr);
  EXPECT_EQ(qmxSetHardwareLineDllFileName(QMX_HWLINE_PROBE), RESULT_SUCCESS);  // exports PostCloseConfigPort only
  EXPECT_EQ(g_hHardwareLineDll, nullptr);
  // A null or empty name unloads and never opens the program itself.
  ASSERT_EQ(qmxSetHardwareLineDllFileName(kTrigLines.c_str()), RESULT_SUCCESS);
  EXPECT_NE(g_hHardwareLineDll, nullptr);
  EXPECT_EQ(qmxSetHardwareLineDllFileName(""), RESULT_SUCCESS);
  EXPECT_EQ(g_hHardwareLineDll, nullptr);
  EXPECT_EQ(qmxSetHardwareLineDllFileName(nullptr), RESULT_SUCCESS);
  EXPECT_EQ(g_hHardwareLineDll, nullptr);

  SimPort sim(7);
  ASSERT_EQ(qmxNamedConnect("COM7", nullptr), RESULT_SUCCESS);
  // Once connected, a library that can't be loaded is reported. Before a connection the same call
  // returned success.
  EXPECT_EQ(qmxSetHardwareLineDllFileName("/no/such/library.so"), RESULT_DLL_NOT_FOUND);
  EXPECT_EQ(qmxSetHardwareLineDllFileName(kTrigLines.c_str()), RESULT_SUCCESS);
  EXPECT_NE(g_pfnSetHardwareTrigger, nullptr);
  EXPECT_NE(g_pfnPostCloseConfigPort, nullptr);
  EXPECT_EQ(qmxSetHardwareLineDllFileName(nullptr), RESULT_SUCCESS);
  // The function pointers are cleared along with the library, since a call through an old one
  // would jump into unmapped code.
  EXPECT_EQ(g_pfnSetHardwareTrigger, nullptr);
  EXPECT_FALSE(sdktest::LibraryMapped("libTrigLines"));
}

// The callback runs on the reader thread while the test watches from its own, hence the atomics.
std::atomic<int> g_callbacks{0};
std::atomic<bool> g_inCallback{false};
std::atomic<bool> g_releaseCallback{false};
// g_inCallback goes up before the wait and comes down last. Seeing it true means the reader is
// held here, and seeing it false again means the callback has finished its work.
void SlowCallback(int32_t, int32_t) {
  g_inCallback = true;
  while (!g_releaseCallback) ::usleep(1000);
  ++g_callbacks;
  g_inCallback = false;
}

TEST_F(Connect, DisconnectWhileACallbackRuns) {
  SimPort sim(7);
  ASSERT_EQ(qmxNamedConnect("COM7", nullptr), RESULT_SUCCESS);
  g_releaseCallback = false;
  qmxSetAsyncMethods(0, 0, SlowCallback);
  sim.dev->scan("WHILE-CLOSING");
  // Without this wait the disconnect could finish before the callback had begun, and nothing would
  // be tested.
  ASSERT_TRUE(WaitFor([] { return g_inCallback.load(); }));
  // The test's own thread is about to block in qmxDisconnect, so another one must let the callback
  // go.
  std::thread release([] {
    ::usleep(200 * 1000);
    g_releaseCallback = true;
  });
  // The reader ends once the callback returns; nothing is freed under it.
  EXPECT_EQ(qmxDisconnect(), RESULT_SUCCESS);
  release.join();
  EXPECT_FALSE(g_inCallback.load());
  qmxSetAsyncMethods(0, 0, nullptr);
}

TEST_F(Connect, ReaderThatDoesNotStopKeepsItsObjects) {
  SimPort sim(7);
  ASSERT_EQ(qmxNamedConnect("COM7", nullptr), RESULT_SUCCESS);
  g_releaseCallback = false;
  qmxSetAsyncMethods(0, 0, SlowCallback);
  sim.dev->scan("STUCK");
  ASSERT_TRUE(WaitFor([] { return g_inCallback.load(); }));
  // The callback is held until after the disconnect, so this limit is bound to run out and the
  // call gives up on the reader.
  qmx::SetReaderStopTimeoutForTest(100);
  EXPECT_EQ(qmxDisconnect(), RESULT_ASYNC_STOP_FAILED);
  EXPECT_FALSE(g_bConnected);
  // The global is cleared although the old reader may still use its object, so a new connection
  // starts with its own.
  EXPECT_EQ(g_pImager, nullptr);
  // The SDK stays usable: the port is free and a new connection works.
  qmxSetAsyncMethods(0, 0, nullptr);
  ASSERT_EQ(qmxNamedConnect("COM7", nullptr), RESULT_SUCCESS);
  // The old reader is let go only now, with the new connection already up. Its late end must not
  // disturb that connection.
  g_releaseCallback = true;
  ASSERT_TRUE(WaitFor([] { return !g_inCallback.load(); }));
  EXPECT_EQ(qmxDisconnect(), RESULT_SUCCESS);
}

}  // namespace

namespace {

TEST_F(Connect, SettingsStoreTimeOutsKeepAllOnesApartFromAbsent) {
  sdktest::TempSettings settings;
  settings.Write(
      "[SOFTWARE.Quillon.VistaDemos]\nUseHardwareFlowControl = 1\n"
      "[SOFTWARE.Quillon.VistaDemos.CommPortTimeouts]\nReadIntervalTimeout = 4294967295\nReadTimeoutConstant = 0\n");
  // With false the settings are loaded. With true the result follows PowerUser: false while the
  // entry is absent, true once it is 1.
  ASSERT_TRUE(qmx::ReadRegistrySettings(false));
  EXPECT_TRUE(g_bWantHwFlowControl);
  // Presence has a flag of its own because both 0 and 0xFFFFFFFF are real time-outs, which leaves
  // no number to stand for absent. Entry 1 is missing from the file, and only its flag says so.
  EXPECT_TRUE(g_bCommPortTimeoutSet[0]);
  EXPECT_EQ(g_dwCommPortTimeouts[0], 0xFFFFFFFFu);  // "return at once" is a value
  EXPECT_FALSE(g_bCommPortTimeoutSet[1]);
  EXPECT_TRUE(g_bCommPortTimeoutSet[2]);
  EXPECT_EQ(g_dwCommPortTimeouts[2], 0u);
  EXPECT_FALSE(qmx::ReadRegistrySettings(true));
  settings.Write("[SOFTWARE.Quillon.VistaDemos]\nPowerUser = 1\n");
  EXPECT_TRUE(qmx::ReadRegistrySettings(true));
  // Loading again must also clear the flags and the flow control choice that the earlier file had
  // set.
  ASSERT_TRUE(qmx::ReadRegistrySettings(false));
  EXPECT_FALSE(g_bWantHwFlowControl);
  for (bool set : g_bCommPortTimeoutSet) EXPECT_FALSE(set);
}

TEST_F(Connect, ANewConnectionReleasesTheOldPortUnderItsOwnNumber) {
  // Of this process: another test program (a sanitizer build) may run this test at the same time.
  const std::string log =
      std::string(::testing::TempDir()) + "/switch-triglines-" + std::to_string(::getpid()) + ".log";
  std::remove(log.c_str());
  ::setenv("QMX_TRIGLINES_LOG", log.c_str(), 1);
  imgsim::Device second;
  ASSERT_EQ(second.start(), 0);
  SimPort sim(7);
  sim.settings.Write(sdktest::PortToml("\\Device\\RORADU6", "COM7", sim.dev->slavePath()) +
                     sdktest::PortToml("\\Device\\RORADU11", "COM12", second.slavePath()));
  ASSERT_EQ(qmxSetHardwareLineDllFileName(kTrigLines.c_str()), RESULT_SUCCESS);
  ASSERT_EQ(qmxNamedConnect("COM7", nullptr), RESULT_SUCCESS);
  // A name that fails its checks leaves the standing connection as it is.
  EXPECT_EQ(qmxNamedConnect("COM99", nullptr), RESULT_CONNECTION_NOT_SUPPORTED);
  EXPECT_EQ(g_nPortIndex, 6);
  ASSERT_EQ(qmxNamedConnect("COM12", nullptr), RESULT_SUCCESS);
  EXPECT_EQ(qmxDisconnect(), RESULT_SUCCESS);
  EXPECT_EQ(sdktest::ReadFile(log),
            "PreOpenConfigPort 6\nPostCloseConfigPort 6\nPreOpenConfigPort 11\nPostCloseConfigPort 11\n");
  ::unsetenv("QMX_TRIGLINES_LOG");
}

TEST_F(Connect, EngineWithoutImagingCapsGetsAPrefixThatFits) {
  imgsim::Device::Options o;
  o.profile.name = "legacy";  // no engine information, so no engine type is derived
  SimPort sim(7, o);
  sim.dev->setSetting("IMGMXX", "0");
  // The 26 letters are there to overfill the engine id once the prefix is put in front.
  sim.dev->setSetting("P_NAME", "ABCDEFGHIJKLMNOPQRSTUVWXYZ");
  ASSERT_EQ(qmxNamedConnect("COM7", nullptr), RESULT_SUCCESS);
  EXPECT_TRUE(g_bNoImagingCaps);
  // rfind from position 0 can match only at the start, so this asks whether the id begins with EV.
  EXPECT_EQ(std::string(g_szEngineId).rfind("EV", 0), 0u) << g_szEngineId;
  // A length below the array size means the terminator lies inside the array.
  EXPECT_LT(strnlen(g_szEngineId, sizeof g_szEngineId), sizeof g_szEngineId);
}

}  // namespace

namespace {

TEST_F(Connect, ParityAndStopBitsOutsideTheirLettersCountAsNoneAndOne) {
  SimPort sim(7);
  // X is no parity letter and 3 is no stop bit count. Both are replaced, in the imager's setting
  // and in the SDK's own record.
  ConnectConfig_t c = Config(115200, 0, 8, 'X', 3);
  ASSERT_EQ(qmxNamedConnect("COM7", &c), RESULT_SUCCESS);
  EXPECT_EQ(sim.dev->setting("232WRD"), "2");  // 8N1
  EXPECT_EQ(g_serialPort.dwParity, uint32_t('N'));
  EXPECT_EQ(g_serialPort.dwStopBits, 1u);
}

// The size is columns times rows times 3 / 2, plus 16384. For 640 by 480 that is 460800 + 16384 =
// 477184 bytes.
TEST_F(Connect, ImageBufferFromCheckedDimensions) {
  struct Case {
    const char* profile;
    const char* columns;
    uint32_t size;
  } cases[] = {{"legacy", nullptr, 640u * 480u * 3 / 2 + 16384},
               {"default", nullptr, 1280u * 1024u * 3 / 2 + 16384},
               {"default", "100000", 1280u * 1280u * 3 / 2 + 16384}};  // beyond any engine: the preset
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.profile) + " " + (k.columns ? k.columns : ""));
    imgsim::Device::Options o;
    o.profile.name = k.profile;
    SimPort sim(7, o);
    // The value must be in place before connecting, because the buffer is sized during the
    // connection. 100000 columns are not multiplied out; the size falls back to 1280 by 1280.
    if (k.columns) sim.dev->setSetting("IMGMXX", k.columns);
    ASSERT_EQ(qmxNamedConnect("COM7", nullptr), RESULT_SUCCESS);
    EXPECT_EQ(g_dwImageBufferSize, k.size);
    EXPECT_NE(g_pImageBuffer, nullptr);
    // The simulated imager goes away at the end of each pass, so the connection has to be closed
    // first.
    EXPECT_EQ(qmxDisconnect(), RESULT_SUCCESS);
  }
}

TEST_F(Connect, RefusedLineSettingsRollEverythingBack) {
  SimPort sim(7);  // the imager's USB port family runs above 115200
  // but this imager refuses such rates
  sim.dev->withModel([](imgsim::Model& m) { m.table().find("232BAD")->max = 9; });
  const std::string slave = sim.dev->slavePath();
  const size_t threads = sdktest::Threads(), fds = sdktest::OpenDescriptors(slave);
  // The port accepts this rate and only the imager turns it down, so the refusal comes after the
  // port was opened and everything set up by then has to be undone.
  ConnectConfig_t c = Config(460800);
  EXPECT_EQ(qmxNamedConnect("COM7", &c), RESULT_BAUD_TOO_FAST);
  EXPECT_FALSE(g_bConnected);
  EXPECT_EQ(g_pImager, nullptr);
  EXPECT_EQ(g_pImageBuffer, nullptr);
  EXPECT_EQ(g_hPollTriggerData, nullptr);
  EXPECT_FALSE(qmx::ReaderThreadRunning());
  EXPECT_EQ(sdktest::Threads(), threads);
  EXPECT_EQ(sdktest::OpenDescriptors(slave), fds);
  // At 115200 the same imager connects.
  EXPECT_EQ(qmxNamedConnect("COM7", nullptr), RESULT_SUCCESS);
}

}  // namespace

namespace {

// -1 marks that the callback has not disconnected yet.
std::atomic<int> g_disconnectResult{-1};
void DisconnectingCallback(int32_t type, int32_t) {
  // Other events are passed over, so only the scanned code triggers the disconnect.
  if (type == QMX_RESULT_BARCODE) g_disconnectResult = qmxDisconnect();
}

TEST_F(Connect, DisconnectFromTheCallbackDoesNotWaitForItself) {
  SimPort sim(7);
  ASSERT_EQ(qmxNamedConnect("COM7", nullptr), RESULT_SUCCESS);
  g_disconnectResult = -1;
  qmxSetAsyncMethods(0, 0, DisconnectingCallback);
  sim.dev->scan("BYE");
  ASSERT_TRUE(WaitFor([] { return g_disconnectResult.load() != -1; }));
  // The callback runs on the reader thread, which can't wait for its own end. The call therefore
  // reports that the reader did not stop, but the connection is closed all the same.
  EXPECT_EQ(g_disconnectResult.load(), RESULT_ASYNC_STOP_FAILED);
  EXPECT_FALSE(g_bConnected);
  // Left in place, the callback would disconnect the next connection too at its first code.
  qmxSetAsyncMethods(0, 0, nullptr);
  // The SDK stays usable once that thread has gone.
  ASSERT_EQ(qmxNamedConnect("COM7", nullptr), RESULT_SUCCESS);
}

}  // namespace

namespace {

// A device on a bare pty that notes the rate of every line probe it hears and
// answers only the probe of the given number (from 1); it hangs up after its
// answer, so that the rest of the connect ends at once.
struct RateWatcher {
  qmxtest::PtyPair pty;
  size_t answerAt;
  std::vector<uint32_t> probed;
  std::atomic<bool> stop{false};
  bool ok = false;  // taken before the thread, which closes the pty at its end
  std::string slavePath;
  std::thread thread;
  explicit RateWatcher(size_t probe) : answerAt(probe) {
    ok = pty.ok();
    if (ok) slavePath = pty.slavePath();
    thread = std::thread([this] {
      std::string pending;
      char buf[256];
      while (!stop) {
        const plat::IoResult r = pty.master().read(buf, sizeof buf, 20);
        if (r.error == ENODEV) continue;  // no host yet, or between two
        pending.append(buf, r.count);
        for (size_t at; (at = pending.find("\x16" "C\r")) != std::string::npos;) {
          pending.erase(0, at + 3);
          plat::LineSettings s;
          pty.master().slaveSettings(s);
          probed.push_back(s.baud);
          if (probed.size() == answerAt) {
            pty.master().write("\x06\x15\xCE\x00", 4);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            pty.hangUp();
            return;
          }
        }
      }
    });
  }
  ~RateWatcher() {
    stop = true;
    thread.join();
  }
};

}  // namespace

// The probes at the record's rate, 115200 and 38400, then the whole table of
// the port's family in its order, down to its last rate.
TEST_F(Connect, BaudSearchProbesEveryRateOfTheTableInOrder) {
  struct Case {
    const char* driver;
    uint32_t requested;
    std::vector<uint32_t> order;
  } cases[] = {
      {"\\Device\\Serial4", 115200, {115200, 115200, 38400, 115200, 57600, 38400, 19200, 9600, 4800}},
      {"\\Device\\RORADU4", 921600, {921600, 115200, 38400, 921600, 460800, 230400, 115200, 38400}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.driver);
    RateWatcher peer(c.order.size());
    ASSERT_TRUE(peer.ok);
    sdktest::TempSettings settings;
    settings.Write(sdktest::PortToml(c.driver, "COM5", peer.slavePath));
    ConnectConfig_t config = Config(c.requested, 1);
    qmxNamedConnect("COM5", &config);  // the hang-up after the probe ends it
    peer.stop = true;
    peer.thread.join();
    peer.thread = std::thread([] {});
    EXPECT_EQ(peer.probed, c.order);
  }
}

// A download that an earlier program started and never finished (it was
// killed) holds the imager in its receiver, where the probe is noise: the
// connect cancels it first and reaches the imager.
TEST_F(Connect, ADownloadLeftRunningIsCancelledBeforeTheProbe) {
  SimPort sim(7);
  ASSERT_TRUE(sim.ok());
  {
    plat::SerialPort killed;
    ASSERT_EQ(killed.open(sim.dev->slavePath()), 0);
    ASSERT_EQ(killed.write("\x16" "D\rA.", 5).error, 0);
    auto downloading = [&] {
      bool active = false;
      sim.dev->withModel([&](imgsim::Model& m) { active = m.download().active(); });
      return active;
    };
    ASSERT_TRUE(WaitFor(downloading, 2000));
  }
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(qmxNamedConnect("COM7", nullptr), RESULT_BOOT_CODE_RUNNING);  // a cancelled download leaves the boot code
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  EXPECT_EQ(qmxConnectFoundLineBusy(), 0);
  const auto frames = sim.dev->framesReceived();
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames.back().substr(0, 3), "\x16" "C\r");
}

// A device that goes on sending through the whole drain: the connect says so.
TEST_F(Connect, ALineThatKeepsSendingIsReported) {
  qmxtest::PtyPair pty;
  ASSERT_TRUE(pty.ok());
  sdktest::TempSettings settings;
  settings.Write(sdktest::PortToml("\\Device\\Serial4", "COM5", pty.slavePath()));
  std::atomic<bool> stop{false};
  std::string heard;
  std::thread sender([&] {
    // What a transfer that ignores the cancel looks like: a byte every 10 ms,
    // a little longer than the drain lasts, then silence.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(qmx::kClearLineMs + 700);
    char buf[64];
    while (!stop && std::chrono::steady_clock::now() < until) {
      pty.master().write("\xA5", 1);
      const plat::IoResult r = pty.master().read(buf, sizeof buf, 10);
      heard.append(buf, r.count);
    }
    while (!stop) {
      const plat::IoResult r = pty.master().read(buf, sizeof buf, 20);
      heard.append(buf, r.count);
    }
  });
  ConnectConfig_t c = Config(115200, 0);
  EXPECT_EQ(qmxNamedConnect("COM5", &c), RESULT_NOT_CONNECTED);
  EXPECT_EQ(qmxConnectFoundLineBusy(), 1);
  stop = true;
  sender.join();
  // The cancel and the abort went out before the first probe.
  EXPECT_EQ(heard.find("\x18\x18\x1B\x1B\x1B"), 1u) << qmxtest::printable(heard);  // after the wake-up byte
  EXPECT_GT(heard.find("\x16" "C\r"), heard.find("\x1B\x1B\x1B"));
}
