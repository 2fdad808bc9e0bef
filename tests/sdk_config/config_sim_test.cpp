// The configuration functions through the public header against the simulated
// imager on a pty: what they read is what the device holds, what they write
// reaches it, and failures come back as results.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "config/config_model.h"
#include "frame/frame.h"
#include "frame/sdk_state.h"
#include "imager_sim/device.h"
#include "sdk/sdk_fixture.h"
#include "qmxImager.h"
#include "qmxImgrSdk.h"
#include "transport/menu_command.h"

namespace {

using imgsim::Device;

// A zeroed record with the two fields the configuration calls check first. It fits types that have
// a mask; the line settings and the records for all symbologies or all items are filled in by
// hand.
template <typename T>
T Record(uint32_t mask) {
  T r{};
  r.dwStructSize = sizeof(T);
  r.dwMask = mask;
  return r;
}

// Connected as an application connects: the simulated imager registered in a
// settings file of the test's own, qmxNamedConnect at the device's rate.
class ConfigSim : public ::testing::Test {
 protected:
  void start(const std::string& profile = "default", uint32_t baud = 115200) {
    // A test may call start again to change engine or rate, so the old link is closed while its
    // device still exists, and the SDK's globals are reset before the new one comes up.
    qmxDisconnect();
    dev.reset();
    qmx::ResetConfigStateForTest();
    Device::Options o;
    o.profile.name = profile;
    dev = std::make_unique<Device>(o);
    ASSERT_EQ(dev->start(), 0);
    // The device comes up at 115200. Any other rate is set on it before the connection, since both
    // ends have to agree for the first exchange.
    if (baud != 115200) {
      imgsim::LineState l = dev->line();
      l.baud = baud;
      dev->setLine(l);
    }
    // Written on each start, because a new device has a slave path of its own.
    settings.Write(sdktest::PortToml("\\Device\\RORADU6", "COM7", dev->slavePath()));
    ConnectConfig_t line{sizeof line, baud, 8, 'N', 1, 0};
    ASSERT_EQ(qmxNamedConnect("COM7", &line), RESULT_SUCCESS);
    // Forgets the frames of the connection, so counts and searches see those of the test.
    dev->clearLog();
  }
  void SetUp() override { start(); }
  void TearDown() override {
    // The result is not checked, as some tests have disconnected by themselves.
    qmxDisconnect();
    dev.reset();
    qmx::ResetConfigStateForTest();
  }
  // Calling this does more than read: it sets the globals that tell what the engine can do, such
  // as g_capabilities and g_bSymbologySupported. Tests that depend on them call it first, even
  // where the result is dropped.
  ImagerCapabilities_t caps() {
    ImagerCapabilities_t c{};
    c.dwStructSize = sizeof c;
    EXPECT_EQ(qmxReadImagerCapabilities(&c), RESULT_SUCCESS);
    return c;
  }
  // A setting that the device lacks gives -99, a number no test expects. A value that is not a
  // number makes stoi throw.
  int number(const char* tag) { return std::stoi(dev->setting(tag).value_or("-99")); }
  // Asks the host's port object directly, so a change of rate can be checked at both ends. It
  // needs a standing connection, since g_pImager is dereferenced.
  uint32_t hostBaud() {
    _tagRS232_PORT_CONFIG p{};
    EXPECT_EQ(g_pImager->GetCommPortConfig(&p), 1);
    return p.dwBaudRate;
  }
  // Searches the whole frame, because one frame can carry several settings and the text may stand
  // in the middle.
  bool sawFrameWith(const std::string& text) {
    for (const auto& f : dev->framesReceived())
      if (f.find(text) != std::string::npos) return true;
    return false;
  }

  sdktest::TempSettings settings;
  std::unique_ptr<Device> dev;
};

// ---------------------------------------------------------------------------
// Capabilities and engine information.

TEST_F(ConfigSim, CapabilitiesOfEachEngine) {
  struct Case {
    const char* profile;
    int32_t columns, rows, dimension, engineCode;
    bool aztec, pdf, upu;
  } cases[] = {
      {"default", 1280, 1024, 2, 260, true, true, true},
      {"752", 752, 480, 1, 110, false, true, false},
      {"legacy", 640, 480, 2, 50, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.profile);
    // Each engine gets a fresh device and connection, so nothing learned about the last one is
    // left.
    start(c.profile);
    const ImagerCapabilities_t got = caps();
    EXPECT_EQ(got.dwStructSize, 24u);
    EXPECT_EQ(got.imageColumns, c.columns);
    EXPECT_EQ(got.imageRows, c.rows);
    EXPECT_EQ(got.bitsPerPixel, 8);
    EXPECT_EQ(got.symbolDimension, c.dimension);
    EXPECT_EQ(got.engineCode, c.engineCode);
    // Support follows from dimension and engine together: the 752 reads in one dimension and lacks
    // Aztec and UPU Id Tag, while the legacy engine has two and lacks the tag alone.
    EXPECT_EQ(g_bSymbologySupported[SYM_AZTEC], c.aztec);
    EXPECT_EQ(g_bSymbologySupported[SYM_PDF417], c.pdf);
    EXPECT_EQ(g_bSymbologySupported[SYM_UPUID], c.upu);
    EXPECT_TRUE(g_bSymbologySupported[SYM_CODE128]);
  }
}

TEST_F(ConfigSim, EngineCodeWithoutEngineInformation) {
  start("752");
  // Without this setting the engine cannot answer the information query, so the code has to be
  // worked out another way. The result is 111 here, where the same profile gave 110 above.
  dev->withModel([](imgsim::Model& m) { m.table().erase("ENGFSL"); });
  // Set by hand after connecting, because nothing in this test has read the capabilities yet.
  g_bLegacyEngine = false;
  g_bSerialImager = false;  // a USB link
  EXPECT_EQ(caps().engineCode, 111);
  EXPECT_EQ(g_capabilities.engineCode, 111);
}

TEST_F(ConfigSim, CapabilitiesFailuresLeaveTheRecord) {
  imgsim::Faults f;
  f.silent = true;
  dev->setFaults(f);
  // The sevens are markers: a failed call must not have written over them.
  ImagerCapabilities_t c{24, 7, 7, 7, 7, 7};
  EXPECT_EQ(qmxReadImagerCapabilities(&c), RESULT_COMMUNICATION_FAILED);
  EXPECT_EQ(c.imageColumns, 7);
  c.dwStructSize = 23;
  // The device is still silent, yet the wrong size is what gets reported, so the record is checked
  // before anything is sent.
  EXPECT_EQ(qmxReadImagerCapabilities(&c), RESULT_STRUCT_SIZE_MISMATCH);
  EXPECT_EQ(qmxReadImagerCapabilities(nullptr), RESULT_INVALID_PARAMETER);
}

TEST_F(ConfigSim, EngineInformation) {
  caps();  // learns that the engine is not a legacy one
  EngineInfo_t e{};
  e.dwStructSize = sizeof e;
  ASSERT_EQ(qmxReadEngineInfo(&e), RESULT_SUCCESS);
  EXPECT_STREQ(e.engineId, "5X8");
  EXPECT_STREQ(e.serialNumber, "5X80A01234");
  EXPECT_EQ(e.aimerX, 640);
  EXPECT_EQ(e.aimerY, 512);
  EXPECT_STREQ(e.firmwareRevision, "3.02.0045");
  EXPECT_STREQ(e.registerChecksum, "A5C3");
  // One byte short of the 140 the record has.
  e.dwStructSize = 139;
  EXPECT_EQ(qmxReadEngineInfo(&e), RESULT_STRUCT_SIZE_MISMATCH);
}

TEST_F(ConfigSim, EngineInformationRefusedOrUnavailable) {
  // An engine that does not know the query: unsupported, not a record of zeros.
  dev->withModel([](imgsim::Model& m) { m.table().erase("ENGFSL"); });
  // The initial state takes the engine for a legacy one, which would be refused without a
  // question. Clearing the flag lets the query reach the device.
  g_bLegacyEngine = false;
  EngineInfo_t e{};
  e.dwStructSize = sizeof e;
  EXPECT_EQ(qmxReadEngineInfo(&e), RESULT_UNSUPPORTED_FUNCTION);
  // A legacy engine is not asked at all.
  g_bLegacyEngine = true;
  dev->clearLog();
  EXPECT_EQ(qmxReadEngineInfo(&e), RESULT_UNSUPPORTED_FUNCTION);
  // The first refusal came from the device, this one from the SDK: no frame has gone out.
  EXPECT_EQ(dev->framesReceivedCount(), 0u);
  // Without a device object: not connected, no crash.
  qmxDisconnect();
  EXPECT_EQ(qmxReadEngineInfo(&e), RESULT_NOT_CONNECTED);
}

// ---------------------------------------------------------------------------
// The items connect reads.

TEST_F(ConfigSim, VersionItem) {
  // Needed first, because what is read depends on the kind of engine; the legacy part below gets
  // no serial number.
  caps();
  VersionInfo_t v = Record<VersionInfo_t>(0xFF);
  ASSERT_EQ(qmxReadConfigItem(1, CONFIG_ITEM_VERSION, &v), RESULT_SUCCESS);
  EXPECT_STREQ(v.sdkRevision, "SDK Rev: Last Checkpoint: 1.3\r\nCom Rev: PortCore 1.0");
  EXPECT_STREQ(v.firmwareRevision, "3.02");
  EXPECT_STREQ(v.firmwareRevisionWa, "3.02.0045");
  EXPECT_STREQ(v.bootRevision, "BT 1.04");
  EXPECT_STREQ(v.deviceName, "QL5X80");
  EXPECT_STREQ(v.serialNumber, "5X80A01234");
  EXPECT_STREQ(v.decoderRevision, "8.11");
  EXPECT_STREQ(v.scanDriverRevision, "2.07");
  EXPECT_EQ(v.dwMask, 0xFFu);
  EXPECT_EQ(v.dwStructSize, 856u);
  // Read only.
  EXPECT_EQ(qmxWriteConfigItem(CONFIG_ITEM_VERSION, &v, 0), RESULT_UNSUPPORTED_FUNCTION);

  start("legacy");
  caps();
  // The mask asks for the serial number alone.
  v = Record<VersionInfo_t>(0x20);
  ASSERT_EQ(qmxReadConfigItem(1, CONFIG_ITEM_VERSION, &v), RESULT_SUCCESS);
  EXPECT_STREQ(v.serialNumber, "Unavailable");
}

TEST_F(ConfigSim, DecoderItem) {
  caps();
  // Both settings are moved off their defaults, so the two reads below can tell current values
  // from defaults.
  dev->setSetting("ENGILL", "0");
  dev->setSetting("DECWIN", "1");
  DecoderConfig_t d = Record<DecoderConfig_t>(0x7FF);
  ASSERT_EQ(qmxReadConfigItem(1, CONFIG_ITEM_DECODER, &d), RESULT_SUCCESS);
  EXPECT_EQ(d.maxMessageSize, 4096);
  EXPECT_EQ(d.printWeight, 4);
  EXPECT_EQ(d.decodeMethod, 1);
  EXPECT_EQ(d.centerDecode, 1);
  EXPECT_EQ(d.centerWindowLeft, 590);
  EXPECT_EQ(d.centerWindowBottom, 562);
  EXPECT_EQ(d.illumination, 0);
  // Defaults.
  ASSERT_EQ(qmxReadConfigItem(0, CONFIG_ITEM_DECODER, &d), RESULT_SUCCESS);
  EXPECT_EQ(d.illumination, 1);
  EXPECT_EQ(d.centerDecode, 0);

  // Without an illumination select: 1, and for the illumination alone nothing is asked.
  g_bHasSecondaryIllumination = false;
  d = Record<DecoderConfig_t>(0x080);
  // A marker that has to be replaced by 1 although no frame is exchanged.
  d.illumination = 5;
  dev->clearLog();
  ASSERT_EQ(qmxReadConfigItem(1, CONFIG_ITEM_DECODER, &d), RESULT_SUCCESS);
  EXPECT_EQ(d.illumination, 1);
  EXPECT_EQ(dev->framesReceivedCount(), 0u);
}

TEST_F(ConfigSim, ImageAcquisitionItem) {
  dev->setSetting("SNPEXP", "500");
  ImageAcquisitionConfig_t a = Record<ImageAcquisitionConfig_t>(0x3FFF);
  ASSERT_EQ(qmxReadConfigItem(1, CONFIG_ITEM_IMAGE_ACQUISITION, &a), RESULT_SUCCESS);
  EXPECT_EQ(a.dwWhiteValue, 125);
  EXPECT_EQ(a.dwWhiteWindow, 50);
  EXPECT_EQ(a.dwMaxNumExposures, 6);
  EXPECT_EQ(a.dwFixedExposure, 500);
  EXPECT_EQ(a.frameRate, 30);
  EXPECT_EQ(a.captureMode, 1);
  EXPECT_EQ(a.dwTargetPercentile, 50);
  EXPECT_EQ(a.forceVga, 0);

  // Two fields are selected. The exposure is checked in the device as well, while sdkSetting2 is
  // checked by reading it back.
  a = Record<ImageAcquisitionConfig_t>(0x0040 | 0x0400);
  a.dwFixedExposure = 700;
  a.sdkSetting2 = 9;
  ASSERT_EQ(qmxWriteConfigItem(CONFIG_ITEM_IMAGE_ACQUISITION, &a, 0), RESULT_SUCCESS);
  EXPECT_EQ(number("SNPEXP"), 700);
  ImageAcquisitionConfig_t b = Record<ImageAcquisitionConfig_t>(0x0040 | 0x0400);
  ASSERT_EQ(qmxReadConfigItem(1, CONFIG_ITEM_IMAGE_ACQUISITION, &b), RESULT_SUCCESS);
  EXPECT_EQ(b.dwFixedExposure, 700);
  EXPECT_EQ(b.sdkSetting2, 9);
  ASSERT_EQ(qmxReadConfigItem(0, CONFIG_ITEM_IMAGE_ACQUISITION, &b), RESULT_SUCCESS);
  // The default comes back and not the 700 just written, as it does for sdkSetting2.
  EXPECT_EQ(b.dwFixedExposure, 7874);
  EXPECT_EQ(b.sdkSetting2, 0);

  // A refused value is a failure and nothing is taken back into the record.
  a = Record<ImageAcquisitionConfig_t>(0x0040);
  a.dwFixedExposure = 99999;
  EXPECT_EQ(qmxWriteConfigItem(CONFIG_ITEM_IMAGE_ACQUISITION, &a, 0), RESULT_COMMUNICATION_FAILED);
  // The caller's record still holds the refused value.
  EXPECT_EQ(a.dwFixedExposure, 99999);
  imgsim::Faults f;
  f.silent = true;
  dev->setFaults(f);
  // A silent device gives RESULT_NO_RESPONSE for this item, where the capabilities, the image
  // transfer and the sequence give RESULT_COMMUNICATION_FAILED.
  EXPECT_EQ(qmxReadConfigItem(1, CONFIG_ITEM_IMAGE_ACQUISITION, &b), RESULT_NO_RESPONSE);
}

TEST_F(ConfigSim, ImageTransferItem) {
  // Device values and record values differ: format 9 reads as compression mode 1, and rotation 2
  // as flip 1.
  dev->setSetting("IMGFMT", "9");
  dev->setSetting("IMGROT", "2");
  ImageTransferConfig_t t = Record<ImageTransferConfig_t>(0xFF3F);
  ASSERT_EQ(qmxReadConfigItem(1, CONFIG_ITEM_IMAGE_TRANSFER, &t), RESULT_SUCCESS);
  EXPECT_EQ(t.bitsPerPixel, 8);
  EXPECT_EQ(t.windowRight, 1279);
  EXPECT_EQ(t.windowBottom, 1023);
  EXPECT_EQ(t.compressionMode, 1);
  EXPECT_EQ(t.flipImage, 1);
  EXPECT_EQ(t.jpegQuality, 50);
  EXPECT_EQ(t.adaptiveTextFilter, 0);

  // Write and read back, the mode and the flip in the device's own values.
  t = Record<ImageTransferConfig_t>(0x0008 | 0x1000 | 0x0004 | 0x8000);
  t.compressionMode = 0;
  t.flipImage = 0;
  t.windowLeft = 10;
  t.windowTop = 20;
  t.windowRight = 629;
  t.windowBottom = 459;
  t.adaptiveTextFilter = 1;
  ASSERT_EQ(qmxWriteConfigItem(CONFIG_ITEM_IMAGE_TRANSFER, &t, 0), RESULT_SUCCESS);
  // Mode 0 at eight bits is format 5 in the device, the same pair as in the command texts of the
  // acquisition tests.
  EXPECT_EQ(number("IMGFMT"), 5);
  EXPECT_EQ(number("IMGROT"), 0);
  EXPECT_EQ(number("IMGWNR"), 629);
  EXPECT_EQ(number("IMGAUT"), 1);
  // A successful write also updates the settings the SDK keeps for later transfers.
  EXPECT_EQ(g_imageTransfer.windowLeft, 10);

  // Filters the engine lacks read as -1, but only into a record that has the field.
  g_bHasAdaptiveTextFilter = g_bHasUnsharpenFilter = false;
  ImageTransferConfig_t shortRecord = Record<ImageTransferConfig_t>(0xC000);
  // The older, shorter record ends just before adaptiveTextFilter, so the 77 put there belongs to
  // the caller and must survive.
  shortRecord.dwStructSize = 80;
  shortRecord.adaptiveTextFilter = 77;  // beyond the caller's record
  EXPECT_EQ(qmxReadConfigItem(1, CONFIG_ITEM_IMAGE_TRANSFER, &shortRecord), RESULT_SUCCESS);
  EXPECT_EQ(shortRecord.adaptiveTextFilter, 77);
  EXPECT_EQ(shortRecord.unsharpenFilter, -1);
  t = Record<ImageTransferConfig_t>(0xC000);
  EXPECT_EQ(qmxReadConfigItem(1, CONFIG_ITEM_IMAGE_TRANSFER, &t), RESULT_SUCCESS);
  // With the full 84 bytes the field is part of the record, so the missing filter is reported in
  // it.
  EXPECT_EQ(t.adaptiveTextFilter, -1);
  // 80 is the smallest size accepted; one byte less is a mismatch.
  shortRecord.dwStructSize = 79;
  EXPECT_EQ(qmxReadConfigItem(1, CONFIG_ITEM_IMAGE_TRANSFER, &shortRecord), RESULT_STRUCT_SIZE_MISMATCH);
}

TEST_F(ConfigSim, ImageTransferReadFailuresAreFailures) {
  // A failed exchange and a reply too short to hold an answer: 4, record untouched.
  for (int truncate : {-1, 8, 0}) {
    SCOPED_TRACE(truncate);
    // Starts over for each case, since a setting erased from the model stays erased.
    start();
    imgsim::Faults f;
    // The loop value picks the failure: below 0 the device is silent, above 0 the reply is cut to
    // that many bytes, and at 0 the setting itself is gone.
    if (truncate < 0)
      f.silent = true;
    else if (truncate > 0)
      f.truncateTo = truncate;  // the reply never ends
    else  // "IMGSUB<ENQ>.": no room for a value
      dev->withModel([](imgsim::Model& m) { m.table().erase("IMGSUB"); });
    dev->setFaults(f);
    ImageTransferConfig_t t = Record<ImageTransferConfig_t>(0x0002);
    // A marker that has to outlast the failed read.
    t.subsample = 42;
    EXPECT_EQ(qmxReadConfigItem(1, CONFIG_ITEM_IMAGE_TRANSFER, &t), RESULT_COMMUNICATION_FAILED);
    EXPECT_EQ(t.subsample, 42);
  }
}

// ---------------------------------------------------------------------------
// Line settings.

TEST_F(ConfigSim, LineSettingsMoveBothEnds) {
  ConnectConfig_t c{24, 57600, 8, 'N', 1, 1};
  // Imager and host port have to change together. If one stayed at the old rate, the next exchange
  // would fail, which is why the read further down is part of the proof.
  ASSERT_EQ(qmxWriteConfigItem(CONFIG_ITEM_SERIAL_PORT, &c, 1), RESULT_SUCCESS);
  EXPECT_EQ(dev->line().baud, 57600u);
  EXPECT_EQ(hostBaud(), 57600u);
  EXPECT_EQ(dev->storedSetting("232BAD"), "9");  // write option 1: the running value only
  EXPECT_EQ(g_serialPort.dwBaudRate, 57600u);
  // The 5 is a marker in bAutoBaud, a field the read does not fill in.
  ConnectConfig_t r{24, 0, 0, 0, 0, 5};
  ASSERT_EQ(qmxReadConfigItem(1, CONFIG_ITEM_SERIAL_PORT, &r), RESULT_SUCCESS);
  EXPECT_EQ(r.dwBaudRate, 57600u);
  EXPECT_EQ(r.dwDataBits, 8u);
  EXPECT_EQ(r.dwParity, static_cast<uint32_t>('N'));
  EXPECT_EQ(r.dwStopBits, 1u);
  EXPECT_EQ(r.bAutoBaud, 5);
  ASSERT_EQ(qmxReadConfigItem(0, CONFIG_ITEM_SERIAL_PORT, &r), RESULT_SUCCESS);
  // The default rate and not the running one of 57600.
  EXPECT_EQ(r.dwBaudRate, 115200u);
}

TEST_F(ConfigSim, RefusedLineSettingsKeepTheLink) {
  // The imager refuses the rate: the host stays, the link holds.
  dev->setSetting("HIBAUD", "0");
  // With HIBAUD at 0 the simulated imager refuses this rate. The host must not have moved, or the
  // read that follows would find no one.
  ConnectConfig_t fast{24, 230400, 8, 'N', 1, 0};
  EXPECT_EQ(qmxWriteConfigItem(CONFIG_ITEM_SERIAL_PORT, &fast, 1), RESULT_COMMUNICATION_FAILED);
  EXPECT_EQ(hostBaud(), 115200u);
  EXPECT_EQ(dev->line().baud, 115200u);
  ConnectConfig_t r{24, 0, 0, 0, 0, 0};
  EXPECT_EQ(qmxReadConfigItem(1, CONFIG_ITEM_SERIAL_PORT, &r), RESULT_SUCCESS);
  EXPECT_EQ(r.dwBaudRate, 115200u);

  // Not in the word-format table: nothing reaches the imager.
  dev->clearLog();
  ConnectConfig_t eightTwo{24, 115200, 8, 'N', 2, 0};
  EXPECT_EQ(qmxWriteConfigItem(CONFIG_ITEM_SERIAL_PORT, &eightTwo, 1), RESULT_PORT_SETTINGS_UNSUPPORTED);
  // The tags of the line settings begin with 232, so this covers the rate and the word format at
  // once.
  EXPECT_FALSE(sawFrameWith("232"));
  EXPECT_EQ(hostBaud(), 115200u);
  // A word format the host port cannot run (a pty may keep 8N whatever it is
  // asked) never reaches the imager: both ends stay as they were.
  _tagRS232_PORT_CONFIG before{};
  ASSERT_EQ(g_pImager->GetCommPortConfig(&before), 1);
  // Tries the format on the host port directly and puts the old one back. The result tells which
  // of the two outcomes below to expect, as it depends on the system's pty.
  _tagRS232_PORT_CONFIG seven = before;
  seven.dwDataBits = 7;
  const bool hostTakesSeven = g_pImager->SetCommPortConfig(&seven) == 1;
  ASSERT_EQ(g_pImager->SetCommPortConfig(&before), 1);
  ConnectConfig_t sevenOne{24, 115200, 7, 'N', 1, 0};
  dev->clearLog();
  if (hostTakesSeven) {
    EXPECT_EQ(qmxWriteConfigItem(CONFIG_ITEM_SERIAL_PORT, &sevenOne, 1), RESULT_SUCCESS);
    EXPECT_EQ(dev->line().word.dataBits, 7);
  } else {
    EXPECT_EQ(qmxWriteConfigItem(CONFIG_ITEM_SERIAL_PORT, &sevenOne, 1), RESULT_PORT_SETTINGS_UNSUPPORTED);
    EXPECT_FALSE(sawFrameWith("232"));
    EXPECT_EQ(dev->line().word.dataBits, 8);
  }
  ConnectConfig_t odd{24, 12345, 8, 'N', 1, 0};
  // A rate that is not in the table is an invalid parameter, while a word format that is missing
  // has the code for unsupported settings.
  EXPECT_EQ(qmxWriteConfigItem(CONFIG_ITEM_SERIAL_PORT, &odd, 1), RESULT_INVALID_PARAMETER);
  ConnectConfig_t small{23, 115200, 8, 'N', 1, 0};
  EXPECT_EQ(qmxWriteConfigItem(CONFIG_ITEM_SERIAL_PORT, &small, 1), RESULT_STRUCT_SIZE_MISMATCH);
}

// ---------------------------------------------------------------------------
// Read, write, read back.

TEST_F(ConfigSim, BeeperTriggerPowerRoundTrip) {
  BeeperConfig_t b = Record<BeeperConfig_t>(0x7F);
  ASSERT_EQ(qmxReadConfigItem(1, CONFIG_ITEM_BEEPER, &b), RESULT_SUCCESS);
  EXPECT_EQ(b.goodReadFrequency, 3250);
  EXPECT_EQ(b.beepOnMenuCommand, 1);
  b.beeperVolume = 1;
  b.errorFrequency = 800;
  b.shortBeep = 1;
  ASSERT_EQ(qmxWriteConfigItem(CONFIG_ITEM_BEEPER, &b, 0), RESULT_SUCCESS);
  // The last argument 0 stores the value for good, so it is found in the stored settings and not
  // just in the running ones.
  EXPECT_EQ(dev->storedSetting("BEPFQ2"), "800");
  BeeperConfig_t back = Record<BeeperConfig_t>(0x7F);
  ASSERT_EQ(qmxReadConfigItem(1, CONFIG_ITEM_BEEPER, &back), RESULT_SUCCESS);
  // Compares whole records, size and mask included, so both have to be built with the same mask.
  EXPECT_EQ(std::memcmp(&back, &b, sizeof b), 0);
  ASSERT_EQ(qmxSetConfigItemToDefaults(CONFIG_ITEM_BEEPER, 0), RESULT_SUCCESS);
  EXPECT_EQ(number("BEPLVL"), 3);
  EXPECT_EQ(number("BEPFQ2"), 4200);
  EXPECT_EQ(number("BEPBIP"), 0);
  EXPECT_EQ(g_nDataMode, 0);  // sent again after the defaults

  // The trigger write notes in the session only what it sent.
  g_triggerSession = TriggerConfig_t{16, 0x3, 4, 1234};
  TriggerConfig_t t = Record<TriggerConfig_t>(0x2);
  // The mask 0x2 covers the timeout alone. The 7 must reach neither the device, which stays at 0,
  // nor the session, which keeps its 4.
  t.triggerMode = 7;
  t.triggerTimeout = 5000;
  ASSERT_EQ(qmxWriteConfigItem(CONFIG_ITEM_TRIGGER, &t, 0), RESULT_SUCCESS);
  EXPECT_EQ(g_triggerSession.triggerTimeout, 5000);
  EXPECT_EQ(g_triggerSession.triggerMode, 4);
  EXPECT_EQ(number("TRGMOD"), 0);
  t = Record<TriggerConfig_t>(0x3);
  ASSERT_EQ(qmxReadConfigItem(1, CONFIG_ITEM_TRIGGER, &t), RESULT_SUCCESS);
  EXPECT_EQ(t.triggerTimeout, 5000);

  // The mask comes to 0x13FF. It leaves out the power window and the power event, which are
  // written and read back further down.
  PowerConfig_t p = Record<PowerConfig_t>(0x1FFF & ~0x0C00);
  ASSERT_EQ(qmxReadConfigItem(1, CONFIG_ITEM_POWER, &p), RESULT_SUCCESS);
  EXPECT_EQ(p.triggerLowPowerTimeout, 120000);
  EXPECT_EQ(p.systemSpeed, 200);
  EXPECT_EQ(p.rs232LowPowerTimeout, 60);
  p.dwMask = 0x0008 | 0x0800 | 0x0400;
  p.ledIntensity = 80;
  p.powerWindow = 17;
  p.powerEvent = 23;
  ASSERT_EQ(qmxWriteConfigItem(CONFIG_ITEM_POWER, &p, 0), RESULT_SUCCESS);
  EXPECT_EQ(number("PWRLDC"), 80);
  PowerConfig_t q = Record<PowerConfig_t>(0x0008 | 0x0800 | 0x0400);
  ASSERT_EQ(qmxReadConfigItem(1, CONFIG_ITEM_POWER, &q), RESULT_SUCCESS);
  EXPECT_EQ(q.ledIntensity, 80);
  EXPECT_EQ(q.powerWindow, 17);
  EXPECT_EQ(q.powerEvent, 23);
}

TEST_F(ConfigSim, SequenceRoundTripAndDefaults) {
  SequenceConfig_t s = Record<SequenceConfig_t>(0x3);
  s.sequenceEnable = 1;
  s.entryCount = 2;
  s.entries[0] = SequenceEntry_t{SYM_CODE39, 10, "ABCD"};
  // An entry without a length or match string is valid as well and has to come back in its place.
  s.entries[1] = SequenceEntry_t{SYM_QR, 0, ""};
  ASSERT_EQ(qmxWriteConfigItem(CONFIG_ITEM_SEQUENCE, &s, 0), RESULT_SUCCESS);
  SequenceConfig_t r = Record<SequenceConfig_t>(0x3);
  ASSERT_EQ(qmxReadConfigItem(1, CONFIG_ITEM_SEQUENCE, &r), RESULT_SUCCESS);
  EXPECT_EQ(r.sequenceEnable, 1);
  ASSERT_EQ(r.entryCount, 2);
  EXPECT_EQ(r.entries[1].symbology, SYM_QR);
  EXPECT_STREQ(r.entries[0].matchString, "ABCD");
  ASSERT_EQ(qmxSetConfigItemToDefaults(CONFIG_ITEM_SEQUENCE, 0), RESULT_SUCCESS);
  // After the defaults the block holds its end mark alone, with no entries before it.
  EXPECT_EQ(dev->setting("SEQBLK"), "FFFF");
  EXPECT_EQ(number("SEQ_EN"), 0);

  // A failed exchange is a failure, the record stays.
  imgsim::Faults f;
  f.silent = true;
  dev->setFaults(f);
  // A marker: the failed read must leave it at 5.
  r.entryCount = 5;
  EXPECT_EQ(qmxReadConfigItem(1, CONFIG_ITEM_SEQUENCE, &r), RESULT_COMMUNICATION_FAILED);
  EXPECT_EQ(r.entryCount, 5);
}

TEST_F(ConfigSim, SymbologiesOfEachKind) {
  caps();
  SymbologyRangeConfig_t c = Record<SymbologyRangeConfig_t>(0x7);
  ASSERT_EQ(qmxReadSymbologyConfig(1, SYM_CODE128, &c), RESULT_SUCCESS);
  EXPECT_EQ(c.flags, SYMBOLOGY_ENABLE);
  EXPECT_EQ(c.maxLength, 80);
  EXPECT_EQ(c.minLength, 0);
  c.flags = 0;
  c.minLength = 4;
  ASSERT_EQ(qmxWriteSymbologyConfig(SYM_CODE128, &c, 0), RESULT_SUCCESS);
  EXPECT_EQ(number("128ENA"), 0);
  EXPECT_EQ(number("128MIN"), 4);

  SymbologyFlagsConfig_t e = Record<SymbologyFlagsConfig_t>(0x1);
  ASSERT_EQ(qmxReadSymbologyConfig(1, SYM_EAN13, &e), RESULT_SUCCESS);
  EXPECT_EQ(e.flags, SYMBOLOGY_ENABLE | SYMBOLOGY_CHECK_CHAR_TRANSMIT);
  // Turns one option on and drops another, so the write has to clear flags in the device as well
  // as set them.
  e.flags = SYMBOLOGY_ENABLE | SYMBOLOGY_5_DIGIT_ADDENDA;
  ASSERT_EQ(qmxWriteSymbologyConfig(SYM_EAN13, &e, 0), RESULT_SUCCESS);
  SymbologyFlagsConfig_t back = Record<SymbologyFlagsConfig_t>(0x1);
  ASSERT_EQ(qmxReadSymbologyConfig(1, SYM_EAN13, &back), RESULT_SUCCESS);
  EXPECT_EQ(back.flags, e.flags);

  // UPC-E0 and UPC-E1 share their record.
  SymbologyFlagsConfig_t u = Record<SymbologyFlagsConfig_t>(0x1);
  // Written through UPC-E1 with its own bit alone. The read through UPC-E0 still finds both bits,
  // so the write left the other symbology enabled.
  u.flags = SYMBOLOGY_UPCE1_ENABLE;
  ASSERT_EQ(qmxWriteSymbologyConfig(SYM_UPCE1, &u, 0), RESULT_SUCCESS);
  EXPECT_EQ(number("UPEEN1"), 1);
  SymbologyFlagsConfig_t u0 = Record<SymbologyFlagsConfig_t>(0x1);
  ASSERT_EQ(qmxReadSymbologyConfig(1, SYM_UPCE0, &u0), RESULT_SUCCESS);
  EXPECT_EQ(u0.flags & (SYMBOLOGY_ENABLE | SYMBOLOGY_UPCE1_ENABLE), SYMBOLOGY_ENABLE | SYMBOLOGY_UPCE1_ENABLE);

  OcrConfig_t o = Record<OcrConfig_t>(0x1F8);
  o.mode = 2;
  o.direction = 1;
  // The quotation marks do not come back: the template reads ddd.ddd;x afterwards.
  std::strcpy(o.ocrTemplate, "ddd.ddd;\"x\"");
  std::strcpy(o.checkChars, "0123456789");
  ASSERT_EQ(qmxWriteSymbologyConfig(SYM_OCR, &o, 0), RESULT_SUCCESS);
  OcrConfig_t ob = Record<OcrConfig_t>(0x1F8);
  ASSERT_EQ(qmxReadSymbologyConfig(1, SYM_OCR, &ob), RESULT_SUCCESS);
  EXPECT_EQ(ob.mode, 2);
  EXPECT_EQ(ob.direction, 1);
  EXPECT_STREQ(ob.ocrTemplate, "ddd.ddd;x");
  EXPECT_STREQ(ob.checkChars, "0123456789");

  // Defaults: one symbology by its command, one read and written, one by its enable bit, all of them.
  ASSERT_EQ(qmxSetSymbologyDefaults(SYM_CODE128, 0), RESULT_SUCCESS);
  EXPECT_EQ(number("128MIN"), 0);
  EXPECT_EQ(number("128ENA"), 1);
  // Moved off its default first, so the check can tell that the reset did something.
  dev->setSetting("AUSINT", "2");
  ASSERT_EQ(qmxSetSymbologyDefaults(SYM_AUSPOST, 0), RESULT_SUCCESS);
  EXPECT_EQ(number("AUSINT"), 0);
  dev->setSetting("ISBENA", "1");
  ASSERT_EQ(qmxSetSymbologyDefaults(SYM_ISBT, 0), RESULT_SUCCESS);
  EXPECT_EQ(number("ISBENA"), 0);
  // The number one past the last symbology counts as all of them, while 48 is refused.
  ASSERT_EQ(qmxSetSymbologyDefaults(static_cast<Symbology_t>(47), 0), RESULT_SUCCESS);
  EXPECT_EQ(number("UPEEN1"), 0);
  EXPECT_EQ(dev->setting("OCRTMP"), "");
  EXPECT_EQ(number("E13AD5"), 0);
  EXPECT_EQ(qmxSetSymbologyDefaults(static_cast<Symbology_t>(48), 0), RESULT_INVALID_PARAMETER);
}

TEST_F(ConfigSim, AllSymbologiesReadWrittenBack) {
  // Tells the SDK which symbologies the engine supports, and so which ones the calls for all of
  // them include.
  caps();
  AllSymbologyConfig_t all{};
  all.dwStructSize = sizeof all;
  ASSERT_EQ(qmxReadConfigItem(1, CONFIG_ITEM_SYMBOLOGY, &all), RESULT_SUCCESS);
  EXPECT_EQ(all.code39.maxLength, 48);
  EXPECT_EQ(all.rss.flags & SYMBOLOGY_ENABLE, SYMBOLOGY_ENABLE);
  all.dutchPost.flags = SYMBOLOGY_ENABLE;
  all.planet.flags = 0;
  all.qr.minLength = 3;
  // One record carries three changes, each in a different symbology, and all three are looked up
  // in the device.
  ASSERT_EQ(qmxWriteConfigItem(CONFIG_ITEM_SYMBOLOGY, &all, 0), RESULT_SUCCESS);
  EXPECT_EQ(number("KIXENA"), 1);
  EXPECT_EQ(number("PLNENA"), 0);
  EXPECT_EQ(number("QRCMIN"), 3);
  AllSymbologyConfig_t back{};
  back.dwStructSize = sizeof back;
  ASSERT_EQ(qmxReadSymbologyConfig(1, SYM_ALL, &back), RESULT_SUCCESS);
  // Holds for the whole record, so the write may not have disturbed any symbology that was not
  // meant to change.
  EXPECT_EQ(std::memcmp(&back, &all, sizeof all), 0);

  // Disable every supported symbology, then enable all.
  ASSERT_EQ(qmxEnableDisableSymbology(SYM_ALL, 0, 0), RESULT_SUCCESS);
  EXPECT_EQ(number("128ENA"), 0);
  EXPECT_EQ(number("4CBENA"), 0);
  EXPECT_EQ(number("UPEEN0"), 0);
  ASSERT_EQ(qmxEnableDisableSymbology(SYM_ALL, 1, 0), RESULT_SUCCESS);
  EXPECT_EQ(number("128ENA"), 1);
  EXPECT_EQ(number("KIXENA"), 1);

  // On an engine without the matrix codes only the others are written.
  start("752");
  caps();
  all.dwStructSize = sizeof all;
  ASSERT_EQ(qmxReadConfigItem(1, CONFIG_ITEM_SYMBOLOGY, &all), RESULT_SUCCESS);
  ASSERT_EQ(qmxWriteConfigItem(CONFIG_ITEM_SYMBOLOGY, &all, 0), RESULT_SUCCESS);
  SymbologyRangeConfig_t aztec = Record<SymbologyRangeConfig_t>(0x1);
  // Asked for by itself, a symbology the engine lacks is an error. In the record for all of them
  // it is left out and the call succeeds.
  EXPECT_EQ(qmxReadSymbologyConfig(1, SYM_AZTEC, &aztec), RESULT_UNSUPPORTED_FUNCTION);

  // A legacy engine has no UPU Id Tag and no 4CB: they are neither asked nor sent.
  start("legacy");
  caps();
  // The absence of two tags is checked below, so the log has to begin after the capabilities were
  // read.
  dev->clearLog();
  all.dwStructSize = sizeof all;
  ASSERT_EQ(qmxReadConfigItem(1, CONFIG_ITEM_SYMBOLOGY, &all), RESULT_SUCCESS);
  ASSERT_EQ(qmxWriteConfigItem(CONFIG_ITEM_SYMBOLOGY, &all, 0), RESULT_SUCCESS);
  ASSERT_EQ(qmxEnableDisableSymbology(SYM_ALL, 0, 0), RESULT_SUCCESS);
  EXPECT_FALSE(sawFrameWith("TAGENA"));
  EXPECT_FALSE(sawFrameWith("4CBENA"));
  // The other symbologies were still switched off, so leaving two out did not stop the rest.
  EXPECT_EQ(number("AZTENA"), 0);
}

TEST_F(ConfigSim, LengthRanges) {
  // One place for each of the 47 symbologies, indexed by its number.
  int32_t lo[47], hi[47];
  ASSERT_EQ(qmxReadSymbologyRangeMaxMin(SYM_ALL, lo, hi), RESULT_SUCCESS);
  EXPECT_EQ(lo[SYM_AZTEC], 1);
  EXPECT_EQ(hi[SYM_AZTEC], 3832);
  EXPECT_EQ(lo[SYM_CODABAR], 2);
  EXPECT_EQ(hi[SYM_CODABAR], 60);
  // EAN-8 has no adjustable length, which -1 stands for.
  EXPECT_EQ(lo[SYM_EAN8], -1);
  EXPECT_EQ(hi[SYM_RSS], 74);
  // An engine that lacks one in the middle: the others stay with their symbologies.
  dev->withModel([](imgsim::Model& m) { m.table().erase("CBRMIN"); });
  ASSERT_EQ(qmxReadSymbologyRangeMaxMin(static_cast<Symbology_t>(47), lo, hi), RESULT_SUCCESS);
  // With the minimum missing, the maximum is given up too, so a pair is either whole or -1 in both
  // places.
  EXPECT_EQ(lo[SYM_CODABAR], -1);
  EXPECT_EQ(hi[SYM_CODABAR], -1);
  EXPECT_EQ(lo[SYM_CODE11], 1);
  EXPECT_EQ(hi[SYM_CODE11], 80);
  EXPECT_EQ(hi[SYM_POSICODE], 80);
}

TEST_F(ConfigSim, EverythingReadAndWrittenBack) {
  caps();
  auto all = std::make_unique<AllConfig_t>();
  all->dwStructSize = sizeof(AllConfig_t);
  ASSERT_EQ(qmxReadConfigItem(1, CONFIG_ITEM_ALL, all.get()), RESULT_SUCCESS);
  EXPECT_EQ(all->beeper.beeperVolume, 3);
  EXPECT_EQ(all->decoder.maxMessageSize, 4096);
  EXPECT_STREQ(all->version.firmwareRevision, "3.02");
  EXPECT_EQ(all->symbology.code128.maxLength, 80);
  EXPECT_EQ(all->imageTransfer.windowRight, 1279);
  // One change in each of three parts shows that the write goes through the whole record.
  all->beeper.beeperVolume = 2;
  all->symbology.pdf417.flags = 0;
  all->imageAcquisition.frameRate = 15;
  ASSERT_EQ(qmxWriteConfigItem(CONFIG_ITEM_ALL, all.get(), 0), RESULT_SUCCESS);
  EXPECT_EQ(number("BEPLVL"), 2);
  EXPECT_EQ(number("PDFENA"), 0);
  EXPECT_EQ(number("SNPFRM"), 15);
  auto defaults = std::make_unique<AllConfig_t>();
  defaults->dwStructSize = sizeof(AllConfig_t);
  ASSERT_EQ(qmxReadConfigItem(0, CONFIG_ITEM_ALL, defaults.get()), RESULT_SUCCESS);
  // The volume was just set to 2 and the read of defaults still gives 3.
  EXPECT_EQ(defaults->beeper.beeperVolume, 3);
  EXPECT_EQ(defaults->symbology.pdf417.flags & SYMBOLOGY_ENABLE, SYMBOLOGY_ENABLE);
}

TEST_F(ConfigSim, EverythingAtALowRateIsReadWhole) {
  // At 9600 baud the reply of every setting takes longer than several reads.
  start("default", 9600);
  // Makes the device send at the pace of its line. At 9600 baud with ten bits to a byte that is
  // 960 bytes a second, so the reader has to keep going while data is still arriving.
  dev->setPace(true);
  auto all = std::make_unique<AllConfig_t>();
  all->dwStructSize = sizeof(AllConfig_t);
  ASSERT_EQ(qmxReadConfigItem(1, CONFIG_ITEM_ALL, all.get()), RESULT_SUCCESS);
  // Settings from the end of the device's list made it too.
  EXPECT_EQ(all->symbology.posiCode.maxLength, 48);
  EXPECT_EQ(all->symbology.coupon.dwMask, 0x1u);
}

TEST_F(ConfigSim, StreamReadChangedWrittenBack) {
  ASSERT_TRUE(qmx::SetDataMode(0, false));  // as connect leaves it
  std::string text(16384, '\0');
  int32_t length = 0;
  ASSERT_EQ(qmxReadConfigStream(text.data(), static_cast<uint32_t>(text.size()), &length), RESULT_SUCCESS);
  text.resize(static_cast<size_t>(length));
  // Line settings, revisions and the buffer mode are left out of the stream, so writing it back
  // cannot change the rate the link is running at.
  EXPECT_EQ(text.find("232"), std::string::npos);
  EXPECT_EQ(text.find("REV_"), std::string::npos);
  EXPECT_EQ(text.find("BUFMOD"), std::string::npos);
  // Both texts have the same length, so the stream keeps its size.
  const std::string from = "BEPLVL3", to = "BEPLVL1";
  const size_t at = text.find(from);
  ASSERT_NE(at, std::string::npos);
  text.replace(at, from.size(), to);
  ASSERT_EQ(qmxWriteConfigStream(text.data(), static_cast<int32_t>(text.size()), 0), RESULT_SUCCESS);
  EXPECT_EQ(number("BEPLVL"), 1);
  EXPECT_EQ(number("DECHDR"), 1);  // the data mode sent again
  std::string again(16384, '\0');
  ASSERT_EQ(qmxReadConfigStream(again.data(), static_cast<uint32_t>(again.size()), &length), RESULT_SUCCESS);
  again.resize(static_cast<size_t>(length));
  // The whole stream is compared, so the volume is the one setting that may have changed by
  // writing it back.
  EXPECT_EQ(again, text);

  // A stream cut short is a failure.
  imgsim::Faults f;
  f.truncateTo = 40;
  dev->setFaults(f);
  EXPECT_EQ(qmxReadConfigStream(again.data(), static_cast<uint32_t>(again.size()), &length),
            RESULT_COMMUNICATION_FAILED);
}

TEST_F(ConfigSim, EverythingToDefaultsKeepsTheLink) {
  // The imager and the port run at 57600; the imager's default is 115200.
  start("default", 57600);
  dev->setSetting("BEPLVL", "1");
  ASSERT_EQ(qmxSetConfigItemToDefaults(CONFIG_ITEM_ALL, 0), RESULT_SUCCESS);
  EXPECT_EQ(number("BEPLVL"), 3);
  EXPECT_TRUE(sawFrameWith("DEFALT"));
  // The reset would take the imager to 115200, so the rate has to be brought back to 57600 at both
  // ends.
  EXPECT_EQ(dev->line().baud, 57600u);
  EXPECT_EQ(hostBaud(), 57600u);
  BeeperConfig_t b = Record<BeeperConfig_t>(0x08);
  // A real exchange, which proves more than two equal rates do.
  EXPECT_EQ(qmxReadConfigItem(1, CONFIG_ITEM_BEEPER, &b), RESULT_SUCCESS);
  EXPECT_EQ(g_nDataMode, 0);
  EXPECT_EQ(number("DECHDR"), 1);

  // Line settings alone: changed only when they differ from the defaults.
  ASSERT_EQ(qmxSetConfigItemToDefaults(CONFIG_ITEM_SERIAL_PORT, 0), RESULT_SUCCESS);
  EXPECT_EQ(dev->line().baud, 115200u);
  EXPECT_EQ(hostBaud(), 115200u);
  // The line settings are at their defaults now. With a new log, the second call has to find
  // nothing to send.
  dev->clearLog();
  ASSERT_EQ(qmxSetConfigItemToDefaults(CONFIG_ITEM_SERIAL_PORT, 0), RESULT_SUCCESS);
  EXPECT_FALSE(sawFrameWith("232BAD"));
  EXPECT_EQ(qmxSetConfigItemToDefaults(CONFIG_ITEM_VERSION, 0), RESULT_UNSUPPORTED_FUNCTION);
}

TEST_F(ConfigSim, EverythingToDefaultsWhenTheDefaultRateIsRefused) {
  // The default rate cannot be reached: the imager is not reset, the link holds.
  start("default", 57600);
  // Gives the imager a default rate that it refuses while HIBAUD is 0.
  dev->withModel([](imgsim::Model& m) { m.table().find("232BAD")->def = "11"; });
  dev->setSetting("HIBAUD", "0");
  dev->setSetting("BEPLVL", "1");
  EXPECT_EQ(qmxSetConfigItemToDefaults(CONFIG_ITEM_ALL, 0), RESULT_COMMUNICATION_FAILED);
  // The rate has to be tried before the reset command. Once reset, the imager would be at a rate
  // the host could not follow.
  EXPECT_FALSE(sawFrameWith("DEFALT"));
  // Still the value set above, so no setting has been reset.
  EXPECT_EQ(number("BEPLVL"), 1);
  EXPECT_EQ(hostBaud(), 57600u);
  BeeperConfig_t b = Record<BeeperConfig_t>(0x08);
  EXPECT_EQ(qmxReadConfigItem(1, CONFIG_ITEM_BEEPER, &b), RESULT_SUCCESS);
}

// ---------------------------------------------------------------------------
// Checks every function makes before it reaches the imager.

TEST_F(ConfigSim, NotConnectedAndBadArguments) {
  BeeperConfig_t b = Record<BeeperConfig_t>(0x7F);
  EXPECT_EQ(qmxReadConfigItem(1, static_cast<ConfigItem_t>(11), &b), RESULT_INVALID_PARAMETER);
  EXPECT_EQ(qmxReadConfigItem(1, static_cast<ConfigItem_t>(-1), &b), RESULT_INVALID_PARAMETER);
  EXPECT_EQ(qmxWriteConfigItem(static_cast<ConfigItem_t>(11), &b, 0), RESULT_INVALID_PARAMETER);
  EXPECT_EQ(qmxReadConfigItem(1, CONFIG_ITEM_BEEPER, nullptr), RESULT_INVALID_PARAMETER);
  // One byte less and, further down, one byte more: the size has to match exactly and not just be
  // large enough.
  b.dwStructSize = 35;
  EXPECT_EQ(qmxReadConfigItem(1, CONFIG_ITEM_BEEPER, &b), RESULT_STRUCT_SIZE_MISMATCH);
  b.dwStructSize = 37;
  EXPECT_EQ(qmxWriteConfigItem(CONFIG_ITEM_BEEPER, &b, 0), RESULT_STRUCT_SIZE_MISMATCH);
  // With an empty mask there is nothing to read, which is an invalid parameter and not a success.
  b = Record<BeeperConfig_t>(0);
  EXPECT_EQ(qmxReadConfigItem(1, CONFIG_ITEM_BEEPER, &b), RESULT_INVALID_PARAMETER);
  AllConfig_t all{};
  all.dwStructSize = 3327;
  EXPECT_EQ(qmxReadConfigItem(1, CONFIG_ITEM_ALL, &all), RESULT_STRUCT_SIZE_MISMATCH);

  // From here on the arguments stop mattering. Some calls below get a beeper record for all
  // symbologies, and the missing connection is still what they report.
  qmxDisconnect();
  b = Record<BeeperConfig_t>(0x7F);
  ImagerCapabilities_t c{24, 0, 0, 0, 0, 0};
  EngineInfo_t e{};
  e.dwStructSize = sizeof e;
  char text[64];
  int32_t length = 0;
  int32_t lo[47], hi[47];
  EXPECT_EQ(qmxReadConfigItem(1, CONFIG_ITEM_BEEPER, &b), RESULT_NOT_CONNECTED);
  EXPECT_EQ(qmxWriteConfigItem(CONFIG_ITEM_BEEPER, &b, 0), RESULT_NOT_CONNECTED);
  EXPECT_EQ(qmxReadImagerCapabilities(&c), RESULT_NOT_CONNECTED);
  EXPECT_EQ(qmxReadEngineInfo(&e), RESULT_NOT_CONNECTED);
  EXPECT_EQ(qmxReadConfigStream(text, sizeof text, &length), RESULT_NOT_CONNECTED);
  EXPECT_EQ(qmxWriteConfigStream("BEPLVL1", 7, 0), RESULT_NOT_CONNECTED);
  EXPECT_EQ(qmxSetConfigItemToDefaults(CONFIG_ITEM_BEEPER, 0), RESULT_NOT_CONNECTED);
  EXPECT_EQ(qmxReadSymbologyConfig(1, SYM_ALL, &b), RESULT_NOT_CONNECTED);
  EXPECT_EQ(qmxWriteSymbologyConfig(SYM_ALL, &b, 0), RESULT_NOT_CONNECTED);
  EXPECT_EQ(qmxSetSymbologyDefaults(SYM_ALL, 0), RESULT_NOT_CONNECTED);
  EXPECT_EQ(qmxEnableDisableSymbology(SYM_ALL, 1, 0), RESULT_NOT_CONNECTED);
  EXPECT_EQ(qmxReadSymbologyRangeMaxMin(SYM_ALL, lo, hi), RESULT_NOT_CONNECTED);
}

}  // namespace
