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
#include "qmxImager.h"
#include "qmxImgrSdk.h"

namespace {

using imgsim::Device;

template <typename T>
T Record(uint32_t mask) {
  T r{};
  r.dwStructSize = sizeof(T);
  r.dwMask = mask;
  return r;
}

class ConfigSim : public ::testing::Test {
 protected:
  void start(const std::string& profile = "default", uint32_t baud = 115200) {
    qmx::ReleaseConnection();
    dev.reset();
    qmx::ResetConfigStateForTest();
    std::strcpy(g_szEngineId, "QL5X80");
    g_bSerialImager = true;
    g_bHwFlowControl = false;
    const bool legacy = profile == "legacy";
    g_bHasSecondaryIllumination = !legacy && profile != "752";
    g_bHasSpeckleFilter = g_bHasUnsharpenFilter = g_bHasAdaptiveTextFilter = !legacy;
    Device::Options o;
    o.profile.name = profile;
    dev = std::make_unique<Device>(o);
    ASSERT_EQ(dev->start(), 0);
    if (baud != 115200) {
      imgsim::LineState l = dev->line();
      l.baud = baud;
      dev->setLine(l);
    }
    ASSERT_EQ(qmx::OpenDeviceForTest(dev->slavePath().c_str(), baud), 0u);
  }
  void SetUp() override { start(); }
  void TearDown() override {
    qmx::ReleaseConnection();
    dev.reset();
    qmx::ResetConfigStateForTest();
  }
  ImagerCapabilities_t caps() {
    ImagerCapabilities_t c{};
    c.dwStructSize = sizeof c;
    EXPECT_EQ(qmxReadImagerCapabilities(&c), RESULT_SUCCESS);
    return c;
  }
  int number(const char* tag) { return std::stoi(dev->setting(tag).value_or("-99")); }
  uint32_t hostBaud() {
    _tagRS232_PORT_CONFIG p{};
    EXPECT_EQ(g_pImager->GetCommPortConfig(&p), 1);
    return p.dwBaudRate;
  }
  bool sawFrameWith(const std::string& text) {
    for (const auto& f : dev->framesReceived())
      if (f.find(text) != std::string::npos) return true;
    return false;
  }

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
    start(c.profile);
    const ImagerCapabilities_t got = caps();
    EXPECT_EQ(got.dwStructSize, 24u);
    EXPECT_EQ(got.imageColumns, c.columns);
    EXPECT_EQ(got.imageRows, c.rows);
    EXPECT_EQ(got.bitsPerPixel, 8);
    EXPECT_EQ(got.symbolDimension, c.dimension);
    EXPECT_EQ(got.engineCode, c.engineCode);
    EXPECT_EQ(g_bSymbologySupported[SYM_AZTEC], c.aztec);
    EXPECT_EQ(g_bSymbologySupported[SYM_PDF417], c.pdf);
    EXPECT_EQ(g_bSymbologySupported[SYM_UPUID], c.upu);
    EXPECT_TRUE(g_bSymbologySupported[SYM_CODE128]);
  }
}

TEST_F(ConfigSim, EngineCodeWithoutEngineInformation) {
  start("752");
  dev->withModel([](imgsim::Model& m) { m.table().erase("ENGFSL"); });
  g_bLegacyEngine = false;
  g_bSerialImager = false;  // a USB link
  EXPECT_EQ(caps().engineCode, 111);
  EXPECT_EQ(g_capabilities.engineCode, 111);
}

TEST_F(ConfigSim, CapabilitiesFailuresLeaveTheRecord) {
  imgsim::Faults f;
  f.silent = true;
  dev->setFaults(f);
  ImagerCapabilities_t c{24, 7, 7, 7, 7, 7};
  EXPECT_EQ(qmxReadImagerCapabilities(&c), RESULT_COMMUNICATION_FAILED);
  EXPECT_EQ(c.imageColumns, 7);
  c.dwStructSize = 23;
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
  e.dwStructSize = 139;
  EXPECT_EQ(qmxReadEngineInfo(&e), RESULT_STRUCT_SIZE_MISMATCH);
}

TEST_F(ConfigSim, EngineInformationRefusedOrUnavailable) {
  // An engine that does not know the query: unsupported, not a record of zeros.
  dev->withModel([](imgsim::Model& m) { m.table().erase("ENGFSL"); });
  g_bLegacyEngine = false;
  EngineInfo_t e{};
  e.dwStructSize = sizeof e;
  EXPECT_EQ(qmxReadEngineInfo(&e), RESULT_UNSUPPORTED_FUNCTION);
  // A legacy engine is not asked at all.
  g_bLegacyEngine = true;
  dev->clearLog();
  EXPECT_EQ(qmxReadEngineInfo(&e), RESULT_UNSUPPORTED_FUNCTION);
  EXPECT_EQ(dev->framesReceivedCount(), 0u);
  // Without a device object: not connected, no crash.
  qmx::ReleaseConnection();
  EXPECT_EQ(qmxReadEngineInfo(&e), RESULT_NOT_CONNECTED);
}

// ---------------------------------------------------------------------------
// The items connect reads.

TEST_F(ConfigSim, VersionItem) {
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
  v = Record<VersionInfo_t>(0x20);
  ASSERT_EQ(qmxReadConfigItem(1, CONFIG_ITEM_VERSION, &v), RESULT_SUCCESS);
  EXPECT_STREQ(v.serialNumber, "Unavailable");
}

TEST_F(ConfigSim, DecoderItem) {
  caps();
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
  EXPECT_EQ(b.dwFixedExposure, 7874);
  EXPECT_EQ(b.sdkSetting2, 0);

  // A refused value is a failure and nothing is taken back into the record.
  a = Record<ImageAcquisitionConfig_t>(0x0040);
  a.dwFixedExposure = 99999;
  EXPECT_EQ(qmxWriteConfigItem(CONFIG_ITEM_IMAGE_ACQUISITION, &a, 0), RESULT_COMMUNICATION_FAILED);
  EXPECT_EQ(a.dwFixedExposure, 99999);
  imgsim::Faults f;
  f.silent = true;
  dev->setFaults(f);
  EXPECT_EQ(qmxReadConfigItem(1, CONFIG_ITEM_IMAGE_ACQUISITION, &b), RESULT_NO_RESPONSE);
}

TEST_F(ConfigSim, ImageTransferItem) {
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
  EXPECT_EQ(number("IMGFMT"), 5);
  EXPECT_EQ(number("IMGROT"), 0);
  EXPECT_EQ(number("IMGWNR"), 629);
  EXPECT_EQ(number("IMGAUT"), 1);
  EXPECT_EQ(g_imageTransfer.windowLeft, 10);

  // Filters the engine lacks read as -1, but only into a record that has the field.
  g_bHasAdaptiveTextFilter = g_bHasUnsharpenFilter = false;
  ImageTransferConfig_t shortRecord = Record<ImageTransferConfig_t>(0xC000);
  shortRecord.dwStructSize = 80;
  shortRecord.adaptiveTextFilter = 77;  // beyond the caller's record
  EXPECT_EQ(qmxReadConfigItem(1, CONFIG_ITEM_IMAGE_TRANSFER, &shortRecord), RESULT_SUCCESS);
  EXPECT_EQ(shortRecord.adaptiveTextFilter, 77);
  EXPECT_EQ(shortRecord.unsharpenFilter, -1);
  t = Record<ImageTransferConfig_t>(0xC000);
  EXPECT_EQ(qmxReadConfigItem(1, CONFIG_ITEM_IMAGE_TRANSFER, &t), RESULT_SUCCESS);
  EXPECT_EQ(t.adaptiveTextFilter, -1);
  shortRecord.dwStructSize = 79;
  EXPECT_EQ(qmxReadConfigItem(1, CONFIG_ITEM_IMAGE_TRANSFER, &shortRecord), RESULT_STRUCT_SIZE_MISMATCH);
}

TEST_F(ConfigSim, ImageTransferReadFailuresAreFailures) {
  // A failed exchange and a reply too short to hold an answer: 4, record untouched.
  for (int truncate : {-1, 8, 0}) {
    SCOPED_TRACE(truncate);
    start();
    imgsim::Faults f;
    if (truncate < 0)
      f.silent = true;
    else if (truncate > 0)
      f.truncateTo = truncate;  // the reply never ends
    else  // "IMGSUB<ENQ>.": no room for a value
      dev->withModel([](imgsim::Model& m) { m.table().erase("IMGSUB"); });
    dev->setFaults(f);
    ImageTransferConfig_t t = Record<ImageTransferConfig_t>(0x0002);
    t.subsample = 42;
    EXPECT_EQ(qmxReadConfigItem(1, CONFIG_ITEM_IMAGE_TRANSFER, &t), RESULT_COMMUNICATION_FAILED);
    EXPECT_EQ(t.subsample, 42);
  }
}

// ---------------------------------------------------------------------------
// Line settings.

TEST_F(ConfigSim, LineSettingsMoveBothEnds) {
  ConnectConfig_t c{24, 57600, 8, 'N', 1, 1};
  ASSERT_EQ(qmxWriteConfigItem(CONFIG_ITEM_SERIAL_PORT, &c, 1), RESULT_SUCCESS);
  EXPECT_EQ(dev->line().baud, 57600u);
  EXPECT_EQ(hostBaud(), 57600u);
  EXPECT_EQ(dev->storedSetting("232BAD"), "9");  // write option 1: the running value only
  EXPECT_EQ(g_serialPort.dwBaudRate, 57600u);
  ConnectConfig_t r{24, 0, 0, 0, 0, 5};
  ASSERT_EQ(qmxReadConfigItem(1, CONFIG_ITEM_SERIAL_PORT, &r), RESULT_SUCCESS);
  EXPECT_EQ(r.dwBaudRate, 57600u);
  EXPECT_EQ(r.dwDataBits, 8u);
  EXPECT_EQ(r.dwParity, static_cast<uint32_t>('N'));
  EXPECT_EQ(r.dwStopBits, 1u);
  EXPECT_EQ(r.bAutoBaud, 5);
  ASSERT_EQ(qmxReadConfigItem(0, CONFIG_ITEM_SERIAL_PORT, &r), RESULT_SUCCESS);
  EXPECT_EQ(r.dwBaudRate, 115200u);
}

TEST_F(ConfigSim, RefusedLineSettingsKeepTheLink) {
  // The imager refuses the rate: the host stays, the link holds.
  dev->setSetting("HIBAUD", "0");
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
  EXPECT_FALSE(sawFrameWith("232"));
  EXPECT_EQ(hostBaud(), 115200u);
  ConnectConfig_t odd{24, 12345, 8, 'N', 1, 0};
  EXPECT_EQ(qmxWriteConfigItem(CONFIG_ITEM_SERIAL_PORT, &odd, 1), RESULT_INVALID_PARAMETER);
  ConnectConfig_t small{23, 115200, 8, 'N', 1, 0};
  EXPECT_EQ(qmxWriteConfigItem(CONFIG_ITEM_SERIAL_PORT, &small, 1), RESULT_STRUCT_SIZE_MISMATCH);
}

// ---------------------------------------------------------------------------
// Checks every function makes before it reaches the imager.

TEST_F(ConfigSim, NotConnectedAndBadArguments) {
  BeeperConfig_t b = Record<BeeperConfig_t>(0x7F);
  EXPECT_EQ(qmxReadConfigItem(1, static_cast<ConfigItem_t>(11), &b), RESULT_INVALID_PARAMETER);
  EXPECT_EQ(qmxReadConfigItem(1, static_cast<ConfigItem_t>(-1), &b), RESULT_INVALID_PARAMETER);
  EXPECT_EQ(qmxWriteConfigItem(static_cast<ConfigItem_t>(11), &b, 0), RESULT_INVALID_PARAMETER);
  EXPECT_EQ(qmxReadConfigItem(1, CONFIG_ITEM_BEEPER, nullptr), RESULT_INVALID_PARAMETER);
  b.dwStructSize = 35;
  EXPECT_EQ(qmxReadConfigItem(1, CONFIG_ITEM_BEEPER, &b), RESULT_STRUCT_SIZE_MISMATCH);
  b.dwStructSize = 37;
  EXPECT_EQ(qmxWriteConfigItem(CONFIG_ITEM_BEEPER, &b, 0), RESULT_STRUCT_SIZE_MISMATCH);
  b = Record<BeeperConfig_t>(0);
  EXPECT_EQ(qmxReadConfigItem(1, CONFIG_ITEM_BEEPER, &b), RESULT_INVALID_PARAMETER);
  AllConfig_t all{};
  all.dwStructSize = 3327;
  EXPECT_EQ(qmxReadConfigItem(1, CONFIG_ITEM_ALL, &all), RESULT_STRUCT_SIZE_MISMATCH);

  qmx::ReleaseConnection();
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
