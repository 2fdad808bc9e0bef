// The reply parser: every tag it knows, with the value it stores, the mask bit
// it sets and the log line it writes, then tokenising and the limits.
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "parser_fixture.h"

namespace {

using namespace qmx;
using namespace qmx::test;

// What a row looks at after the parse.
struct Probe {
  // The kind has to match the real type behind the pointer, because show() and Apply() cast on it
  // alone. A signed field probed as Unsigned would show -1 as 4294967295 and no longer match the
  // value written in a row.
  enum Kind { None, Int, Unsigned, Text, Flag } kind = None;
  // This is a borrowed, untyped pointer to a live global. Nothing is copied when the Probe is
  // built, so a table built once still shows the value present at the moment show() is called.
  const void* p = nullptr;
  std::string show() const {
    switch (kind) {
      case Int: return std::to_string(*static_cast<const int32_t*>(p));
      case Unsigned: return std::to_string(*static_cast<const uint32_t*>(p));
      // The quotes make an empty text show as two quote characters, which differs from the empty
      // string that None gives. Apply() strips them again, so both places must keep the same form.
      // The text has to be zero-terminated.
      case Text: return std::string("\"") + static_cast<const char*>(p) + "\"";
      case Flag: return *static_cast<const bool*>(p) ? "true" : "false";
      case None: break;
    }
    return "";
  }
};
Probe I(const int32_t* p) { return {Probe::Int, p}; }
Probe U(const uint32_t* p) { return {Probe::Unsigned, p}; }
Probe T(const char* p) { return {Probe::Text, p}; }
Probe F(const bool* p) { return {Probe::Flag, p}; }

// One more place a tag writes: a field with its value (as Probe::show prints
// it) and the mask bit that says so.
struct Effect {
  Probe field;
  std::string value;
  // Null means that the second place is written without a mask bit, as for the SDK-side copies of
  // the image records. SetBit() then ignores the bit below.
  const uint32_t* mask = nullptr;
  uint32_t bit = 0;
};

// The table fills this aggregate by position, so the order of the members is part of the table's
// format. The last member has a default, which lets a tag that writes a single place leave it out.
struct Row {
  const char* token;  // sent as token + ACK + '.'
  Probe field;
  std::string value;  // as Probe::show prints it
  const uint32_t* mask;  // null: no mask bit
  // This is the exact bit expected in the mask word, not a minimum. The test compares whole
  // records, so a further bit set by the parser in the same word fails the row.
  uint32_t bit;
  std::string log;  // without the CR LF of each line; "" for no line
  std::vector<Effect> also = {};  // every other place the tag writes
};

// Both names are references into the global cache, so addresses taken through them stay valid for
// the whole run and show whatever the last reset or parse left there.
AllConfig_t& C = g_configCache;
AllSymbologyConfig_t& S = g_configCache.symbology;
// Gives an expected text the same form as Probe::show(), so Q("3.02") is the six characters "3.02"
// with its quotes and can be compared and applied directly.
std::string Q(const char* s) { return std::string("\"") + s + "\""; }

// The log of "ENGFSL03640" on an engine of no known size on a serial interface.
std::string EngineDump640() {
  // The reply carries field 03 alone, so Aimer X is 640, other numbers print as 0 and texts are
  // empty. The LED color reads Green because a color other than 1, here the absent field's 0, is
  // logged that way.
  const char* lines[] = {"EngineInfo_t:",           "\tEngine Id:        ",     "\tQLN Serial #:     ",
                         "\tCustom Serial #:  ",     "\tAimer X:          640",  "\tAimer Y:          0",
                         "\tLaser Power:      0",    "\tFirmware CkSum:   ",     "\tFirmware Rev:     ",
                         "\tLED Control Mode: 0",    "\tLED Color:        Green", "\tPWM Clock Freq:   0",
                         "\tRed LED mA:       0",    "\tRed LED Max mA:   0",    "\tGreen LED mA:     0",
                         "\tGreen LED Max mA: 0",    "\tAimer mA:         0",    "\tAimer Max mA:     0",
                         "\tPixel Clock:      0",    "\tRegister ChkSum:  "};
  std::string dump;
  // CR LF goes between the lines and not after the last one, because the test appends the final CR
  // LF to a row's log itself. The first line is not empty, so the empty check is true once.
  for (const char* line : lines) dump += std::string(dump.empty() ? "" : "\r\n") + line;
  return dump;
}

// The table is built on the first call and shared afterwards. Its rows keep pointers into global
// records and no values from them, so one table serves after any number of resets.
const std::vector<Row>& Rows() {
  // Flag values are written in decimal while the log prints them in hexadecimal. RSEENA1 stores
  // 8388609, which is 0x800000 plus the common enable bit 0x1, and logs 800000, the kind bit
  // alone. C39CK22 stores 6, which is 0x2 plus 0x4. Some lines log a different part of the word
  // than the tag changed: AZTRUN1 sets 0x4000 and still logs "Aztec Enable: 0".
  static const std::vector<Row> rows = {
      // Beeper, trigger, power and decoder.
      {"BEPBIP1", I(&C.beeper.shortBeep), "1", &C.beeper.dwMask, 0x02, "Short Beep: 1"},
      {"BEPRPT3", I(&C.beeper.beepOnDecode), "3", &C.beeper.dwMask, 0x01, "Beep On Decode: 3"},
      {"BEPERR2", I(&C.beeper.beepsOnError), "2", &C.beeper.dwMask, 0x20, "Beeps On Error: 2"},
      {"BEPFQ12700", I(&C.beeper.goodReadFrequency), "2700", &C.beeper.dwMask, 0x10, "Good Read Beep Frequency: 2700"},
      {"BEPFQ2250", I(&C.beeper.errorFrequency), "250", &C.beeper.dwMask, 0x40, "Error Beep Frequency: 250"},
      {"BEPLVL7", I(&C.beeper.beeperVolume), "7", &C.beeper.dwMask, 0x08, "Beeper Volume: 7"},
      {"MNUBEP1", I(&C.beeper.beepOnMenuCommand), "1", &C.beeper.dwMask, 0x04, "Beep On Menu Cmd: 1"},
      {"TRGMOD2", I(&C.trigger.triggerMode), "2", &C.trigger.dwMask, 0x1, "Trigger Mode: 2",
       {{I(&C.power.triggerMode), "2", &C.power.dwMask, 0x1}, {I(&g_triggerSession.triggerMode), "2", &g_triggerSession.dwMask, 0x1}}},
      {"TRGSTO30000", I(&C.trigger.triggerTimeout), "30000", &C.trigger.dwMask, 0x2, "Trigger Timeout: 30000",
       {{I(&C.power.triggerTimeout), "30000", &C.power.dwMask, 0x2}, {I(&g_triggerSession.triggerTimeout), "30000", &g_triggerSession.dwMask, 0x2}}},
      {"TRGLPT120", I(&C.power.triggerLowPowerTimeout), "120", &C.power.dwMask, 0x0004, "Trigger Low Power Timeout: 120"},
      {"PWRLDC80", I(&C.power.ledIntensity), "80", &C.power.dwMask, 0x0008, "LED Intensity Percent: 80%"},
      {"PWRSPD96", I(&C.power.systemSpeed), "96", &C.power.dwMask, 0x0010, "SYS Speed: 96 Mhz"},
      {"SCNAIM2", I(&C.decoder.aimersDuringDecode), "2", &C.decoder.dwMask, 0x004, "Aimers During Decode: 2",
       {{I(&C.power.aimerMode), "2", &C.power.dwMask, 0x0020}}},
      {"SCNADR400", I(&C.power.aimerDuration), "400", &C.power.dwMask, 0x0040, "Aimer Duration: 400"},
      {"SCNDLY150", I(&C.power.aimerDelay), "150", &C.power.dwMask, 0x0080, "Aimer Delay: 150"},
      {"SCNAAM15", I(&C.power.autoAimerTimeout), "15", &C.power.dwMask, 0x1000, "Auto Aimer Timeout: 15"},
      {"SDRTIM500", I(&C.power.scanDriverTimeout), "500", &C.power.dwMask, 0x0100, "Trigger Low Power Timeout: 500"},
      {"232LPT60", I(&C.power.rs232LowPowerTimeout), "60", nullptr, 0, "RS-232 Idle Timeout: 60"},
      {"MSG_MX4096", I(&C.decoder.maxMessageSize), "4096", &C.decoder.dwMask, 0x001, "Max Message Size: 4096"},
      {"SHOTGN1", I(&C.decoder.decodeMultiple), "1", &C.decoder.dwMask, 0x002, "Decode Multiple: 1"},
      {"PRTWGT4", I(&C.decoder.printWeight), "4", &C.decoder.dwMask, 0x008, "Print Weight: 4"},
      {"DECMOD3", I(&C.decoder.decodeMethod), "3", &C.decoder.dwMask, 0x010, "Decode Method: 3"},
      {"DECWIN1", I(&C.decoder.centerDecode), "1", &C.decoder.dwMask, 0x020, "Center Decode: 1"},
      {"DECLFT40", I(&C.decoder.centerWindowLeft), "40", &C.decoder.dwMask, 0x040, "Center Window LFT: 40"},
      {"DECTOP45", I(&C.decoder.centerWindowTop), "45", &C.decoder.dwMask, 0x040, "Center Window TOP: 45"},
      {"DECRGT60", I(&C.decoder.centerWindowRight), "60", &C.decoder.dwMask, 0x040, "Center Window RGT: 60"},
      {"DECBOT55", I(&C.decoder.centerWindowBottom), "55", &C.decoder.dwMask, 0x040, "Center Window BOT: 55"},
      {"ENGILL1", I(&C.decoder.illumination), "1", &C.decoder.dwMask, 0x080, "Illumination LED: Primary LEDs"},
      {"ENGILL0", I(&C.decoder.illumination), "0", &C.decoder.dwMask, 0x080, "Illumination LED: Secondary LEDs"},
      {"DLYADD11", I(&C.decoder.upcAddendaDelay), "11", &C.decoder.dwMask, 0x100, "UPC Addenda Delay: 11"},
      {"DLYCOM12", I(&C.decoder.compositeDelay), "12", &C.decoder.dwMask, 0x200, "Composite Code Delay: 12"},
      {"DLYCCT13", I(&C.decoder.concatenateDelay), "13", &C.decoder.dwMask, 0x400, "Concatenate Code Delay: 13"},

      // Identity, version and serial port.
      {"REV_SW$ProjectRevision: 3.02 $", T(C.version.firmwareRevision), Q("3.02"), &C.version.dwMask, 0x02,
       "Firmware Revision 3.02"},
      {"REV_WAxxWA 1.7", T(C.version.firmwareRevisionWa), Q("WA 1.7"), &C.version.dwMask, 0x04,
       "Firmware Revision WA 1.7"},
      {"REV_BT$Revision: BC 2.1 $", T(C.version.bootRevision), Q("BC 2.1"), &C.version.dwMask, 0x08,
       "Boot Code Revision BC 2.1"},
      {"REV_DR$Rev: 5.5$", T(C.version.decoderRevision), Q("5.5"), &C.version.dwMask, 0x40, "Decoder Revision 5.5"},
      {"REV_SD$Rev:SD9 $", T(C.version.scanDriverRevision), Q("SD9"), &C.version.dwMask, 0x80,
       "Scan Driver Revision SD9"},
      {"P_NAME5180", T(C.version.deviceName), Q("5180"), &C.version.dwMask, 0x10, "Device Id Name: 5180",
       {{T(g_szEngineId), Q("5180")}, {F(&g_bLegacyEngine), "false"}}},
      {"HDWTOK1A2B", T(g_szDeviceToken), Q("1A2B"), nullptr, 0, "Device Token: 0x1A2B"},
      {"TERMID1", F(&g_bSerialImager), "false", nullptr, 0, "Serial Imager: FALSE"},
      {"TERMID0", F(&g_bSerialImager), "true", nullptr, 0, "Serial Imager: TRUE"},
      {"232BAD9", U(&g_serialPort.dwBaudRate), "115200", nullptr, 0, "Baud Rate: 115200"},
      {"232WRD2", U(&g_serialPort.dwDataBits), "8", nullptr, 0, "Data Bits: 8  Parity: 78  StopBits: 1",
       {{U(&g_serialPort.dwParity), "78"}, {U(&g_serialPort.dwStopBits), "1"}}},

      {"ENGFSL03640", I(&g_engineInfo.aimerX), "640", nullptr, 0, EngineDump640(),
       {{U(&g_engineInfo.dwStructSize), "140"}, {F(&g_bLegacyEngine), "false"}, {I(&g_capabilities.engineCode), "110"}}},

      // Image acquisition: g_imgAcqu and item 7.
      {"SNPWHT125", I(&g_imgAcqu.dwWhiteValue), "125", nullptr, 0, "g_imgAcqu.dwWhiteValue: 125"},
      {"SNPDEL30", I(&C.imageAcquisition.dwWhiteWindow), "30", &C.imageAcquisition.dwMask, 0x0002,
       "g_imgAcqu.dwWhiteWindow: 30",
       {{I(&g_imgAcqu.dwWhiteWindow), "30"}}},
      {"SNPTRY6", I(&g_imgAcqu.dwMaxNumExposures), "6", nullptr, 0, "g_imgAcqu.dwMaxNumExposures: 6"},
      {"SNPLED2", I(&C.imageAcquisition.illuminatCycle), "2", &C.imageAcquisition.dwMask, 0x0008,
       "g_imgAcqu.illuminatCycle: 2",
       {{I(&g_imgAcqu.illuminatCycle), "2"}}},
      {"SNPAIM3", I(&C.imageAcquisition.aimerCycle), "3", &C.imageAcquisition.dwMask, 0x0010,
       "g_imgAcqu.aimerCycle: 3",
       {{I(&g_imgAcqu.aimerCycle), "3"}}},
      {"SNPGAN4", I(&C.imageAcquisition.dwFixedGain), "4", &C.imageAcquisition.dwMask, 0x0020,
       "g_imgAcqu.dwFixedGain: 4",
       {{I(&g_imgAcqu.dwFixedGain), "4"}}},
      {"SNPEXP7874", I(&C.imageAcquisition.dwFixedExposure), "7874", &C.imageAcquisition.dwMask, 0x0040,
       "g_imgAcqu.dwFixedExposure: 7874",
       {{I(&g_imgAcqu.dwFixedExposure), "7874"}}},
      {"SNPFRM15", I(&C.imageAcquisition.frameRate), "15", &C.imageAcquisition.dwMask, 0x0080,
       "g_imgAcqu.frameRate: 15",
       {{I(&g_imgAcqu.frameRate), "15"}}},
      {"SNPSTY1", I(&C.imageAcquisition.captureMode), "1", &C.imageAcquisition.dwMask, 0x0100,
       "g_imgAcqu.captureMode: 1",
       {{I(&g_imgAcqu.captureMode), "1"}}},
      {"SNPPCT50", I(&C.imageAcquisition.dwTargetPercentile), "50", &C.imageAcquisition.dwMask, 0x1000,
       "g_imgAcqu.dwTargetPercentile: 50",
       {{I(&g_imgAcqu.dwTargetPercentile), "50"}}},
      {"SNPBEP1", I(&C.imageAcquisition.bBeepOnCapture), "1", &C.imageAcquisition.dwMask, 0x2000,
       "g_imgAcqu.bBeepOnCapture: 1",
       {{I(&g_imgAcqu.bBeepOnCapture), "1"}}},
      {"IMGVGA0", I(&g_imgAcqu.forceVga), "0", &C.imageAcquisition.dwMask, 0x0800,
       "Force VGA 640x480 Max Image: 0",
       {{I(&C.imageAcquisition.forceVga), "0"}}},

      // Image transfer and capabilities.
      {"IMGMXX752", I(&g_capabilities.imageColumns), "752", nullptr, 0, "Imager Caps: Image Cols: 752"},
      {"IMGMXY480", I(&g_capabilities.imageRows), "480", nullptr, 0, "Imager Caps: Image Rows: 480"},
      {"IMGBPP1", I(&g_capabilities.bitsPerPixel), "1", nullptr, 0, "Imager Caps: Bits Per Pixel: 1",
       {{I(&g_imageTransfer.bitsPerPixel), "1"}, {I(&C.imageTransfer.bitsPerPixel), "1"}}},
      {"IMGSUB2", I(&C.imageTransfer.subsample), "2", &C.imageTransfer.dwMask, 0x0002, "Subsample Val: 2",
       {{I(&g_imageTransfer.subsample), "2"}}},
      {"IMGWNL10", I(&C.imageTransfer.windowLeft), "10", &C.imageTransfer.dwMask, 0x0004, "Image Window Left: 10",
       {{I(&g_imageTransfer.windowLeft), "10"}}},
      {"IMGWNT20", I(&C.imageTransfer.windowTop), "20", &C.imageTransfer.dwMask, 0x0004, "Image Window Top: 20",
       {{I(&g_imageTransfer.windowTop), "20"}}},
      {"IMGWNR630", I(&C.imageTransfer.windowRight), "630", &C.imageTransfer.dwMask, 0x0004,
       "Image Window Right: 630",
       {{I(&g_imageTransfer.windowRight), "630"}}},
      {"IMGWNB470", I(&C.imageTransfer.windowBottom), "470", &C.imageTransfer.dwMask, 0x0004,
       "Image Window Bottom: 470",
       {{I(&g_imageTransfer.windowBottom), "470"}}},
      {"IMGHIS0", I(&g_imageTransfer.histogramStretch), "0", &C.imageTransfer.dwMask, 0x0010, "Histogram Stretch: 0",
       {{I(&C.imageTransfer.histogramStretch), "0"}}},
      {"IMGFMT9", I(&C.imageTransfer.compressionMode), "1", &C.imageTransfer.dwMask, 0x0008, "Compression Mode: 1",
       {{I(&g_imageTransfer.compressionMode), "1"}}},
      {"IMGJQF75", I(&C.imageTransfer.jpegQuality), "75", &C.imageTransfer.dwMask, 0x0020, "JPEG Qual Factor: 75",
       {{I(&g_imageTransfer.jpegQuality), "75"}}},
      {"IMGEDG3", I(&C.imageTransfer.edgeEnhancement), "3", &C.imageTransfer.dwMask, 0x0100,
       "Image Edge Enhancement: 3",
       {{I(&g_imageTransfer.edgeEnhancement), "3"}}},
      {"IMGGAM2", I(&C.imageTransfer.gammaCorrection), "2", &C.imageTransfer.dwMask, 0x0200,
       "Image GAMA Correction: 2",
       {{I(&g_imageTransfer.gammaCorrection), "2"}}},
      {"IMGUSH1", I(&C.imageTransfer.ultraTextFilter), "1", &C.imageTransfer.dwMask, 0x0400, "Ultra Text Filter: 1",
       {{I(&g_imageTransfer.ultraTextFilter), "1"}}},
      {"IMGINF1", I(&C.imageTransfer.infinityFilter), "1", &C.imageTransfer.dwMask, 0x0800,
       "Image Infinity Filter: 1",
       {{I(&g_imageTransfer.infinityFilter), "1"}}},
      {"IMGROT2", I(&C.imageTransfer.flipImage), "1", &C.imageTransfer.dwMask, 0x1000, "Flip Image: 1",
       {{I(&g_imageTransfer.flipImage), "1"}}},
      {"IMGFSP3", I(&C.imageTransfer.speckleFilter), "1", &C.imageTransfer.dwMask, 0x2000,
       "Noise (Speckle) Filter: 1",
       {{I(&g_imageTransfer.speckleFilter), "1"}}},
      {"IMGSNZ1", I(&C.imageTransfer.unsharpenFilter), "1", &C.imageTransfer.dwMask, 0x4000,
       "Unsharpen Brighten Filter: 1",
       {{I(&g_imageTransfer.unsharpenFilter), "1"}}},
      {"IMGAUT1", I(&C.imageTransfer.adaptiveTextFilter), "1", &C.imageTransfer.dwMask, 0x8000,
       "Adaptive Text Filter: 1",
       {{I(&g_imageTransfer.adaptiveTextFilter), "1"}}},

      // Sequence.
      {"SEQ_EN1", I(&C.sequence.sequenceEnable), "1", &C.sequence.dwMask, 0x1, "SequenceMode Enable: 1"},
      {"SEQBLK62001041424344FFFF", I(&C.sequence.entryCount), "1", &C.sequence.dwMask, 0x2,
       "Sequence Barcodes: 1\n\r\n\tSym Id: 5  Length: 10  MatchString: ABCD\n",
       {{I(reinterpret_cast<const int32_t*>(&C.sequence.entries[0].symbology)), "5"}, {I(&C.sequence.entries[0].length), "10"}, {T(C.sequence.entries[0].matchString), Q("ABCD")}}},

      // Symbology enable flags.
      {"128ENA1", U(&S.code128.flags), "1", &S.code128.dwMask, 0x1, "Code128 Enable: 1"},
      {"16KENA1", U(&S.code16k.flags), "1", &S.code16k.dwMask, 0x1, "Code16K Enable: 1"},
      {"4CBENA1", U(&S.fourCb.flags), "1", &S.fourCb.dwMask, 0x1, "4CB Code Enable: 1"},
      {"A25ENA1", U(&S.iata25.flags), "1", &S.iata25.dwMask, 0x1, "IATA25 Enable: 1"},
      {"AUSENA1", U(&S.ausPost.flags), "1", &S.ausPost.dwMask, 0x1, "Austalian Postal Enable: 1"},
      {"AZTENA1", U(&S.aztec.flags), "1", &S.aztec.dwMask, 0x1, "Aztec Enable: 1"},
      {"BPOENA1", U(&S.britishPost.flags), "1", &S.britishPost.dwMask, 0x1, "British Postal Enable: 1"},
      {"C11ENA1", U(&S.code11.flags), "1", &S.code11.dwMask, 0x1, "Code11 Enable: 1"},
      {"C39ENA1", U(&S.code39.flags), "1", &S.code39.dwMask, 0x1, "Code39 Enable: 1"},
      {"C39B321", U(&S.code32.flags), "1", &S.code32.dwMask, 0x1, "Code32 Enable: 1"},
      {"C49ENA1", U(&S.code49.flags), "1", &S.code49.dwMask, 0x1, "Code49 Enable: 1"},
      {"C93ENA1", U(&S.code93.flags), "1", &S.code93.dwMask, 0x1, "Code93 Enable: 1"},
      {"CANENA1", U(&S.canadaPost.flags), "1", &S.canadaPost.dwMask, 0x1, "CanadaPost Enable: 1"},
      {"CBFENA1", U(&S.codablock.flags), "1", &S.codablock.dwMask, 0x1, "Codablock Enable: 1"},
      {"CBRENA1", U(&S.codabar.flags), "1", &S.codabar.dwMask, 0x1, "Codabar Enable: 1"},
      {"COMENA1", U(&S.composite.flags), "1", &S.composite.dwMask, 0x1, "Composite Enable: 1"},
      {"CPCENA1", U(&S.chinaPost.flags), "1", &S.chinaPost.dwMask, 0x1, "China Post Enable: 1"},
      {"CPNENA1", U(&S.coupon.flags), "1", &S.coupon.dwMask, 0x1, "Coupon Code Enable: 1"},
      {"E13ENA1", U(&S.ean13.flags), "1", &S.ean13.dwMask, 0x1, "EAN-13 Enable: 1"},
      {"EA8ENA1", U(&S.ean8.flags), "1", &S.ean8.dwMask, 0x1, "EAN-8 Enable: 1"},
      {"I25ENA1", U(&S.int25.flags), "1", &S.int25.dwMask, 0x1, "Interleave 2 of 5 Enable: 1"},
      {"IDMENA1", U(&S.dataMatrix.flags), "1", &S.dataMatrix.dwMask, 0x1, "Datamatrix Enable: 1"},
      {"ISBENA1", U(&S.isbt.flags), "1", &S.isbt.dwMask, 0x1, "ISBT Code128 Enable: 1"},
      {"JAPENA1", U(&S.japanPost.flags), "1", &S.japanPost.dwMask, 0x1, "JapanPost Enable: 1"},
      {"KIXENA1", U(&S.dutchPost.flags), "1", &S.dutchPost.dwMask, 0x1, "DutchPost Enable: 1"},
      {"KPCENA1", U(&S.koreaPost.flags), "1", &S.koreaPost.dwMask, 0x1, "KoreaPost Enable: 1"},
      {"MAXENA1", U(&S.maxiCode.flags), "1", &S.maxiCode.dwMask, 0x1, "Maxicode Enable: 1"},
      {"MPDENA1", U(&S.microPdf.flags), "1", &S.microPdf.dwMask, 0x1, "MicroPDF Enable: 1"},
      {"MSIENA1", U(&S.msi.flags), "1", &S.msi.dwMask, 0x1, "MSI Enable: 1"},
      {"NETENA1", U(&S.postnet.flags), "1", &S.postnet.dwMask, 0x1, "US Postnet Enable: 1"},
      {"PDFENA1", U(&S.pdf417.flags), "1", &S.pdf417.dwMask, 0x1, "PDF417 Enable: 1"},
      {"PLNENA1", U(&S.planet.flags), "1", &S.planet.dwMask, 0x1, "US Planet Enable: 1"},
      {"PLSENA1", U(&S.plessey.flags), "1", &S.plessey.dwMask, 0x1, "Plessey Code Enable: 1"},
      {"POSENA1", U(&S.posiCode.flags), "1", &S.posiCode.dwMask, 0x1, "PosiCode Code Enable: 1"},
      {"QRCENA1", U(&S.qr.flags), "1", &S.qr.dwMask, 0x1, "QR Enable: 1"},
      {"R25ENA1", U(&S.straight25.flags), "1", &S.straight25.dwMask, 0x1, "Code2of5 Enable: 1"},
      {"RSEENA1", U(&S.rss.flags), "8388609", &S.rss.dwMask, 0x1, "RSE Enable: 800000"},
      {"RSLENA1", U(&S.rss.flags), "16777217", &S.rss.dwMask, 0x1, "RSL Enable: 1000000"},
      {"RSSENA1", U(&S.rss.flags), "33554433", &S.rss.dwMask, 0x1, "RSS Enable: 2000000"},
      {"T39ENA1", U(&S.tlCode39.flags), "1", &S.tlCode39.dwMask, 0x1, "TLCode39 Enable: 1"},
      {"TAGENA1", U(&S.upuId.flags), "1", &S.upuId.dwMask, 0x1, "UPU Id Tag Enable: 1"},
      {"TELENA1", U(&S.telepen.flags), "1", &S.telepen.dwMask, 0x1, "Telepen Enable: 1"},
      {"TRIENA1", U(&S.trioptic.flags), "1", &S.trioptic.dwMask, 0x1, "Trioptic Code Enable: 1"},
      {"UPAENA1", U(&S.upcA.flags), "1", &S.upcA.dwMask, 0x1, "UPC-A Enable: 1"},
      {"UPEEN01", U(&S.upcE.flags), "1", &S.upcE.dwMask, 0x1, "UPC-E Enable: 1"},
      {"UPEEN11", U(&S.upcE.flags), "4096", &S.upcE.dwMask, 0x1, "UPC-E1 Enable: 1000"},
      {"X25ENA1", U(&S.matrix25.flags), "1", &S.matrix25.dwMask, 0x1, "Matrix 2 of 5 Enable: 1"},

      // Length limits.
      {"128MIN2", I(&S.code128.minLength), "2", &S.code128.dwMask, 0x2, "Code128 Min Len: 2"},
      {"128MAX80", I(&S.code128.maxLength), "80", &S.code128.dwMask, 0x4, "Code128 Max Len: 80"},
      {"16KMIN1", I(&S.code16k.minLength), "1", &S.code16k.dwMask, 0x2, "Code16K Min Len: 1"},
      {"16KMAX160", I(&S.code16k.maxLength), "160", &S.code16k.dwMask, 0x4, "Code16K Max Len: 160"},
      {"A25MIN4", I(&S.iata25.minLength), "4", &S.iata25.dwMask, 0x2, "IATA25 Min Len: 4"},
      {"A25MAX48", I(&S.iata25.maxLength), "48", &S.iata25.dwMask, 0x4, "IATA25 Max Len: 48"},
      {"AZTMIN1", I(&S.aztec.minLength), "1", &S.aztec.dwMask, 0x2, "Aztec Min Len: 1"},
      {"AZTMAX3750", I(&S.aztec.maxLength), "3750", &S.aztec.dwMask, 0x4, "Aztec Max Len: 3750"},
      {"C11MIN4", I(&S.code11.minLength), "4", &S.code11.dwMask, 0x2, "Code11 Min Len: 4"},
      {"C11MAX80", I(&S.code11.maxLength), "80", &S.code11.dwMask, 0x4, "Code11 Max Len: 80"},
      {"C39MIN3", I(&S.code39.minLength), "3", &S.code39.dwMask, 0x2, "Code39 Min Len: 3"},
      {"C39MAX48", I(&S.code39.maxLength), "48", &S.code39.dwMask, 0x4, "Code39 Max Len: 48"},
      {"C49MIN1", I(&S.code49.minLength), "1", &S.code49.dwMask, 0x2, "Code49 Min Len: 1"},
      {"C49MAX81", I(&S.code49.maxLength), "81", &S.code49.dwMask, 0x4, "Code49 Max Len: 81"},
      {"C93MIN5", I(&S.code93.minLength), "5", &S.code93.dwMask, 0x2, "Code93 Min Len: 5"},
      {"C93MAX82", I(&S.code93.maxLength), "82", &S.code93.dwMask, 0x4, "Code93 Max Len: 82"},
      {"CBFMIN6", I(&S.codablock.minLength), "6", &S.codablock.dwMask, 0x2, "Codablock Min Len: 6"},
      {"CBFMAX2048", I(&S.codablock.maxLength), "2048", &S.codablock.dwMask, 0x4, "Codablock Max Len: 2048"},
      {"CBRMIN7", I(&S.codabar.minLength), "7", &S.codabar.dwMask, 0x2, "Codabar Min Len: 7"},
      {"CBRMAX60", I(&S.codabar.maxLength), "60", &S.codabar.dwMask, 0x4, "Codabar Max Len: 60"},
      {"COMMIN8", I(&S.composite.minLength), "8", &S.composite.dwMask, 0x2, "Composite Min Len: 8"},
      {"COMMAX2435", I(&S.composite.maxLength), "2435", &S.composite.dwMask, 0x4, "Composite Max Len: 2435"},
      {"CPCMIN9", I(&S.chinaPost.minLength), "9", &S.chinaPost.dwMask, 0x2, "China Post Min Len: 9"},
      {"CPCMAX61", I(&S.chinaPost.maxLength), "61", &S.chinaPost.dwMask, 0x4, "China Post Max Len: 61"},
      {"I25MIN10", I(&S.int25.minLength), "10", &S.int25.dwMask, 0x2, "Interleave 2 of 5 Min Len: 10"},
      {"I25MAX62", I(&S.int25.maxLength), "62", &S.int25.dwMask, 0x4, "Interleave 2 of 5 Max Len: 62"},
      {"IDMMIN11", I(&S.dataMatrix.minLength), "11", &S.dataMatrix.dwMask, 0x2, "Datamatrix Min Len: 11"},
      {"IDMMAX3116", I(&S.dataMatrix.maxLength), "3116", &S.dataMatrix.dwMask, 0x4, "Datamatrix Max Len: 3116"},
      {"KPCMIN12", I(&S.koreaPost.minLength), "12", &S.koreaPost.dwMask, 0x2, "KoreaPost Min Len: 12"},
      {"KPCMAX63", I(&S.koreaPost.maxLength), "63", &S.koreaPost.dwMask, 0x4, "KoreaPost Max Len: 63"},
      {"MAXMIN13", I(&S.maxiCode.minLength), "13", &S.maxiCode.dwMask, 0x2, "Maxicode Min Len: 13"},
      {"MAXMAX150", I(&S.maxiCode.maxLength), "150", &S.maxiCode.dwMask, 0x4, "Maxicode Max Len: 150"},
      {"MPDMIN14", I(&S.microPdf.minLength), "14", &S.microPdf.dwMask, 0x2, "MicroPDF Min Len: 14"},
      {"MPDMAX366", I(&S.microPdf.maxLength), "366", &S.microPdf.dwMask, 0x4, "MicroPDF Max Len: 366"},
      {"MSIMIN15", I(&S.msi.minLength), "15", &S.msi.dwMask, 0x2, "MSI Min Len: 15"},
      {"MSIMAX64", I(&S.msi.maxLength), "64", &S.msi.dwMask, 0x4, "MSI Max Len: 64"},
      {"PDFMIN16", I(&S.pdf417.minLength), "16", &S.pdf417.dwMask, 0x2, "PDF417 Min Len: 16"},
      {"PDFMAX2750", I(&S.pdf417.maxLength), "2750", &S.pdf417.dwMask, 0x4, "PDF417 Max Len: 2750"},
      {"PLSMIN17", I(&S.plessey.minLength), "17", &S.plessey.dwMask, 0x2, "Plessey Code Min Len: 17"},
      {"PLSMAX65", I(&S.plessey.maxLength), "65", &S.plessey.dwMask, 0x4, "Plessey Code Max Len: 65"},
      {"POSMIN18", I(&S.posiCode.minLength), "18", &S.posiCode.dwMask, 0x2, "PosiCode Min Len: 18"},
      {"POSMAX66", I(&S.posiCode.maxLength), "66", &S.posiCode.dwMask, 0x4, "PosiCode Max Len: 66"},
      {"QRCMIN19", I(&S.qr.minLength), "19", &S.qr.dwMask, 0x2, "QR Min Len: 19"},
      {"QRCMAX3500", I(&S.qr.maxLength), "3500", &S.qr.dwMask, 0x4, "QR Max Len: 3500"},
      {"R25MIN20", I(&S.straight25.minLength), "20", &S.straight25.dwMask, 0x2, "Code2of5 Min Len: 20"},
      {"R25MAX67", I(&S.straight25.maxLength), "67", &S.straight25.dwMask, 0x4, "Code2of5 Max Len: 67"},
      {"RSEMIN21", I(&S.rss.minLength), "21", &S.rss.dwMask, 0x2, "RSE Min Len: 21"},
      {"RSEMAX74", I(&S.rss.maxLength), "74", &S.rss.dwMask, 0x4, "RSE Max Len: 74"},
      {"TELMIN22", I(&S.telepen.minLength), "22", &S.telepen.dwMask, 0x2, "Telepen Min Len: 22"},
      {"TELMAX68", I(&S.telepen.maxLength), "68", &S.telepen.dwMask, 0x4, "Telepen Max Len: 68"},
      {"X25MIN23", I(&S.matrix25.minLength), "23", &S.matrix25.dwMask, 0x2, "Matrix 2 of 5 Min Len: 23"},
      {"X25MAX69", I(&S.matrix25.maxLength), "69", &S.matrix25.dwMask, 0x4, "Matrix 2 of 5 Max Len: 69"},

      // Option bits.
      {"AZTRUN1", U(&S.aztec.flags), "16384", &S.aztec.dwMask, 0x1, "Aztec Enable: 0"},
      {"CBRSSX1", U(&S.codabar.flags), "8", &S.codabar.dwMask, 0x1, "Codabar Transmit Start/Stop: 8"},
      {"CBRCK21", U(&S.codabar.flags), "2", &S.codabar.dwMask, 0x1, "Codabar CK2: 2"},
      {"CBRCK22", U(&S.codabar.flags), "6", &S.codabar.dwMask, 0x1, "Codabar CK2: 6"},
      {"CBRCCT1", U(&S.codabar.flags), "536870912", &S.codabar.dwMask, 0x1, "Codabar Concatenate: 20000000"},
      {"C11CK21", U(&S.code11.flags), "2", &S.code11.dwMask, 0x1, "Code11 CK2: 2"},
      {"C39APP1", U(&S.code39.flags), "16", &S.code39.dwMask, 0x1, "Code39 Append Mode Enable: 10"},
      {"C39SSX1", U(&S.code39.flags), "8", &S.code39.dwMask, 0x1, "Code39 Transmit Start/Stop: 8"},
      {"C39ASC1", U(&S.code39.flags), "32", &S.code39.dwMask, 0x1, "Code39 Full ASCII: 20"},
      {"C39CK22", U(&S.code39.flags), "6", &S.code39.dwMask, 0x1, "Code39 CK2: 6"},
      {"COMUPC1", U(&S.composite.flags), "8192", &S.composite.dwMask, 0x1, "Composite UPC Enable: 2000"},
      {"I25CK21", U(&S.int25.flags), "2", &S.int25.dwMask, 0x1, "Interleave 2 of 5 CK2: 2"},
      {"MSICHK1", U(&S.msi.flags), "6", &S.msi.dwMask, 0x1, "MSI CKX: 6"},
      {"NETCKX1", U(&S.postnet.flags), "4", &S.postnet.dwMask, 0x1, "US Postnet Check Transmit: 4"},
      {"PLNCKX1", U(&S.planet.flags), "4", &S.planet.dwMask, 0x1, "US Planet Check Transmit: 4"},
      {"AUSBAR1", U(&S.ausPost.flags), "65536", &S.ausPost.dwMask, 0x1, "Austalian Postal Bar Width: 10000"},
      {"AUSINT1", U(&S.ausPost.flags), "131072", &S.ausPost.dwMask, 0x1, "Austalian Postal Customer Int: 1"},
      {"AUSINT2", U(&S.ausPost.flags), "262144", &S.ausPost.dwMask, 0x1, "Austalian Postal Customer Int: 2"},
      {"AUSINT3", U(&S.ausPost.flags), "0", &S.ausPost.dwMask, 0x1, "Austalian Postal Customer Int: 3"},
      {"TELOLD1", U(&S.telepen.flags), "67108864", &S.telepen.dwMask, 0x1, "Telepen Old Style: 1"},
      {"POSLIM1", U(&S.posiCode.flags), "134217728", &S.posiCode.dwMask, 0x1, "PosiCode Code Enable: 0"},
      {"POSLIM2", U(&S.posiCode.flags), "268435456", &S.posiCode.dwMask, 0x1, "PosiCode Code Enable: 0"},
      {"1MSENA1", U(&S.mesa.flags), "262144", &S.mesa.dwMask, 0x1, ""},
      {"3MSENA1", U(&S.mesa.flags), "524288", &S.mesa.dwMask, 0x1, "Aztec Mesa 3MS: 80000"},
      {"9MSENA1", U(&S.mesa.flags), "1048576", &S.mesa.dwMask, 0x1, "Aztec Mesa 9MS: 100000"},
      {"IMSENA1", U(&S.mesa.flags), "131072", &S.mesa.dwMask, 0x1, "AztecMesa IMS Enable: 20000"},
      {"EMSENA1", U(&S.mesa.flags), "4194304", &S.mesa.dwMask, 0x1, "AztecMesa EMS Enable: 400000"},
      {"UMSENA1", U(&S.mesa.flags), "2097152", &S.mesa.dwMask, 0x1, "AztecMesa UMS Enable: 200000"},
      {"EA8CKX1", U(&S.ean8.flags), "4", &S.ean8.dwMask, 0x1, "EAN-8 Check Char Tranmit: 4"},
      {"EA8AD21", U(&S.ean8.flags), "128", &S.ean8.dwMask, 0x1, "EAN-8 2 Digit Addenda: 80"},
      {"EA8AD51", U(&S.ean8.flags), "256", &S.ean8.dwMask, 0x1, "EAN-8 5 Digit Addenda: 100"},
      {"EA8ARQ1", U(&S.ean8.flags), "512", &S.ean8.dwMask, 0x1, "EAN-8 Addenda Required: 200"},
      {"EA8ADS1", U(&S.ean8.flags), "1024", &S.ean8.dwMask, 0x1, "EAN-8 Addenda Separator: 400"},
      {"E13CKX1", U(&S.ean13.flags), "4", &S.ean13.dwMask, 0x1, "EAN-13 Check Char Tranmit: 4"},
      {"E13AD21", U(&S.ean13.flags), "128", &S.ean13.dwMask, 0x1, "EAN-13 2 Digit Addenda: 80"},
      {"E13AD51", U(&S.ean13.flags), "256", &S.ean13.dwMask, 0x1, "EAN-13 5 Digit Addenda: 100"},
      {"E13ARQ1", U(&S.ean13.flags), "512", &S.ean13.dwMask, 0x1, "EAN-13 Addenda Required: 200"},
      {"E13ADS1", U(&S.ean13.flags), "1024", &S.ean13.dwMask, 0x1, "EAN-13 Addenda Separator: 400"},
      {"UPACKX1", U(&S.upcA.flags), "4", &S.upcA.dwMask, 0x1, "UPC-A Check Char Tranmit: 4"},
      {"UPANSX1", U(&S.upcA.flags), "64", &S.upcA.dwMask, 0x1, "UPC-A Number System Transmit: 40"},
      {"UPAAD21", U(&S.upcA.flags), "128", &S.upcA.dwMask, 0x1, "UPC-A 2 Digit Addenda: 80"},
      {"UPAAD51", U(&S.upcA.flags), "256", &S.upcA.dwMask, 0x1, "UPC-A 5 Digit Addenda: 100"},
      {"UPAARQ1", U(&S.upcA.flags), "512", &S.upcA.dwMask, 0x1, "UPC-A Addenda Required: 200"},
      {"UPAADS1", U(&S.upcA.flags), "1024", &S.upcA.dwMask, 0x1, "UPC-A Addenda Separator: 400"},
      {"UPECKX1", U(&S.upcE.flags), "4", &S.upcE.dwMask, 0x1, "UPC-E Check Char Tranmit: 4"},
      {"UPENSX1", U(&S.upcE.flags), "64", &S.upcE.dwMask, 0x1, "UPC-E Number System Transmit: 40"},
      {"UPEEXP1", U(&S.upcE.flags), "2048", &S.upcE.dwMask, 0x1, "UPC-E Expanded UPC-E: 800"},
      {"UPEAD21", U(&S.upcE.flags), "128", &S.upcE.dwMask, 0x1, "UPC-E 2 Digit Addenda: 80"},
      {"UPEAD51", U(&S.upcE.flags), "256", &S.upcE.dwMask, 0x1, "UPC-E 5 Digit Addenda: 100"},
      {"UPEARQ1", U(&S.upcE.flags), "512", &S.upcE.dwMask, 0x1, "UPC-E Addenda Required: 200"},
      {"UPEADS1", U(&S.upcE.flags), "1024", &S.upcE.dwMask, 0x1, "UPC-E Addenda Separator: 400"},

      // OCR.
      {"OCRENA2", I(&S.ocr.mode), "2", &S.ocr.dwMask, 0x08, "OCR Mode: 2"},
      {"OCRDIR1", I(&S.ocr.direction), "1", &S.ocr.dwMask, 0x10, "OCR Direction: 1"},
      {"OCRTMP99999", T(S.ocr.ocrTemplate), Q("99999"), &S.ocr.dwMask, 0x20, "OCR Template: 99999"},
      {"OCRGPGabc", T(S.ocr.groupG), Q("abc"), &S.ocr.dwMask, 0x80, "OCR Group G: abc"},
      {"OCRGPHxyz", T(S.ocr.groupH), Q("xyz"), &S.ocr.dwMask, 0x40, "OCR Group H: xyz"},
      {"OCRCHK0123456789", T(S.ocr.checkChars), Q("0123456789"), &S.ocr.dwMask, 0x100,
       "OCR Check Chars: 0123456789"},
  };
  // A new tag needs its row here with all the places it writes. A write left out of the row shows
  // up as a byte difference, provided that the record is listed in Regions().
  return rows;
}

// Every record and flag the parser may write: the configuration cache and the
// SDK-side records, each as its bytes.
struct Region {
  // The name serves the failure text of Differences() and plays no part in the comparison.
  const char* name;
  void* live;
  size_t size;
};

// The position in this list links the helpers: string i of a State holds the bytes of region i,
// and Locate() and Differences() both index by it. A record that is not listed here is not
// compared, so a stray write to it would go unnoticed.
const std::vector<Region>& Regions() {
  // Arrays are passed by their name and single objects by address, but sizeof is taken of the
  // object itself in both cases, so a text buffer counts with its full capacity and not with the
  // length of its current text.
  static const std::vector<Region> regions = {
      {"g_configCache", &g_configCache, sizeof g_configCache},
      {"g_imgAcqu", &g_imgAcqu, sizeof g_imgAcqu},
      {"g_imageTransfer", &g_imageTransfer, sizeof g_imageTransfer},
      {"g_imageTransferDebug", &g_imageTransferDebug, sizeof g_imageTransferDebug},
      {"g_triggerSession", &g_triggerSession, sizeof g_triggerSession},
      {"g_serialPort", &g_serialPort, sizeof g_serialPort},
      {"g_capabilities", &g_capabilities, sizeof g_capabilities},
      {"g_engineInfo", &g_engineInfo, sizeof g_engineInfo},
      {"g_szEngineId", g_szEngineId, sizeof g_szEngineId},
      {"g_szDeviceToken", g_szDeviceToken, sizeof g_szDeviceToken},
      {"g_bSerialImager", &g_bSerialImager, sizeof g_bSerialImager},
      {"g_bLegacyEngine", &g_bLegacyEngine, sizeof g_bLegacyEngine},
      {"g_bSymbologySupported", g_bSymbologySupported, sizeof g_bSymbologySupported},
  };
  return regions;
}

using State = std::vector<std::string>;  // one string of bytes per region

// Takes a snapshot that later writes to the globals do not touch. The main test takes one before
// the parse, edits it into the expected result and compares it with a second one taken afterwards.
State Capture() {
  State state;
  // The length is passed explicitly because the records are full of zero bytes; building the
  // string from the pointer alone would stop at the first one. Padding between fields is copied
  // and compared too.
  for (const Region& r : Regions()) state.emplace_back(static_cast<const char*>(r.live), r.size);
  return state;
}

// Where the bytes of a live field lie in a captured state.
char* Locate(State& state, const void* live, size_t n) {
  // Translates a live address into the same offset of the snapshot. A field 12 bytes into
  // g_configCache, which is region 0, gives state[0].data() + 12.
  const auto* p = static_cast<const char*>(live);
  for (size_t i = 0; i < Regions().size(); ++i) {
    const auto* base = static_cast<const char*>(Regions()[i].live);
    // All n bytes have to lie within one region, so a field or text that would run over the end of
    // its record is refused instead of spilling past the end of the snapshot's string.
    if (p >= base && p + n <= base + Regions()[i].size) return state[i].data() + (p - base);
  }
  // ADD_FAILURE marks the test as failed but lets it run on, so the callers still need a place for
  // their memcpy.
  ADD_FAILURE() << "a field outside the parser's records";
  // The buffer is static so that the returned pointer outlives the call. What is written there is
  // not compared with anything. The longest value in the table, ten characters and a terminator,
  // fits with ample room.
  static char scratch[1024];
  return scratch;
}

// Writes a value, as Probe::show prints it, into the state.
void Apply(State& state, const Probe& field, const std::string& value) {
  // This is the inverse of Probe::show(): it turns the printed form back into the bytes the field
  // should hold. A new kind needs a branch in both places.
  switch (field.kind) {
    case Probe::Int: {
      // The value is read as 64 bits and then narrowed. Text that does not start with a number
      // makes std::stoll throw, which ends the test, so an Int row needs a decimal value.
      const auto v = static_cast<int32_t>(std::stoll(value));
      // memcpy is used because the snapshot is a plain run of characters, with no int32_t object
      // at that place and no promise about its alignment.
      std::memcpy(Locate(state, field.p, sizeof v), &v, sizeof v);
      break;
    }
    case Probe::Unsigned: {
      // The unsigned reader covers the whole 32-bit range, so a flag word with its top bit set
      // could be written in decimal as well. The largest one in the table is 536870912, which is
      // bit 29.
      const auto v = static_cast<uint32_t>(std::stoull(value));
      std::memcpy(Locate(state, field.p, sizeof v), &v, sizeof v);
      break;
    }
    case Probe::Text: {
      // For Q("3.02"), six characters long, this takes four characters from position 1 and leaves
      // 3.02.
      const std::string text = value.substr(1, value.size() - 2);  // without the quotes
      // The terminator is copied with the text. Bytes behind it keep their captured values, so the
      // later comparison also demands that the parser leaves the rest of the buffer as it was
      // after the reset.
      std::memcpy(Locate(state, field.p, text.size() + 1), text.c_str(), text.size() + 1);
      break;
    }
    case Probe::Flag: {
      const bool v = value == "true";
      std::memcpy(Locate(state, field.p, sizeof v), &v, sizeof v);
      break;
    }
    case Probe::None: break;
  }
}

// Is called for a row's own mask and for those of its further effects. A null mask means that no
// bit is expected, and the snapshot stays as it is.
void SetBit(State& state, const uint32_t* mask, uint32_t bit) {
  if (mask == nullptr) return;
  uint32_t word;
  char* at = Locate(state, mask, sizeof word);
  std::memcpy(&word, at, sizeof word);
  // The bit is added to the word already in the snapshot, so bits from the initial state, or from
  // an earlier effect on the same word, remain expected.
  word |= bit;
  std::memcpy(at, &word, sizeof word);
}

// The bytes that differ, by record and offset.
std::string Differences(const State& want, const State& got) {
  // Turns two snapshots into a readable list. Both must come from Capture(), since the loops take
  // the number of regions and their sizes from the first and index the second without a check.
  std::string out;
  // The counter sits behind the && in the condition, so it advances on differing bytes alone. The
  // first 12 are listed and later ones are left out of the text, which keeps a wholly wrong record
  // from flooding the output.
  int shown = 0;
  for (size_t i = 0; i < want.size(); ++i)
    for (size_t b = 0; b < want[i].size(); ++b)
      if (want[i][b] != got[i][b] && shown++ < 12) {
        char line[96];
        // The casts to unsigned char keep a byte such as 0xFF from being sign-extended, where char
        // is signed, and printed as FFFFFFFF. snprintf cuts the line at the buffer's size, so a
        // long name cannot overrun it.
        std::snprintf(line, sizeof line, "\n  %s+%zu: want %02X, got %02X", Regions()[i].name, b,
                      static_cast<unsigned char>(want[i][b]), static_cast<unsigned char>(got[i][b]));
        out += line;
      }
  return out;
}

TEST_F(ParserTest, EveryTagChangesExactlyItsFieldsItsMaskBitsAndLogsItsLine) {
  // Each row from the initial state: the whole cache and every SDK-side record
  // afterwards equal the state before with only the row's fields and mask
  // bits changed, so a tag that also sets a neighbouring bit or writes a
  // second field is caught.
  for (const Row& row : Rows()) {
    SCOPED_TRACE(row.token);
    // Without a reset for each row, bits and values left by earlier rows would still be in the
    // records, and a tag that failed to set its bit could pass on a bit set before.
    ResetConfigStateForTest();
    // This has to come before the snapshot, or the change would count as the parser's. The ENGFSL
    // row relies on it too: its engine code 110 is the one for a serial imager.
    g_bSerialImager = std::string(row.token) != "TERMID0";  // so that both TERMID rows change it
    // The expected state is complete before the parser runs, so nothing the parser does can leak
    // into it.
    State want = Capture();
    Apply(want, row.field, row.value);
    SetBit(want, row.mask, row.bit);
    for (const Effect& e : row.also) {
      Apply(want, e.field, e.value);
      SetBit(want, e.mask, e.bit);
    }
    const std::string log = Parse(Full(row.token));
    // The byte comparison below covers this field as well. This check comes first because its
    // failure shows the two values in readable form instead of as bytes at an offset.
    EXPECT_EQ(row.field.show(), row.value);
    const State got = Capture();
    // The states are compared inside EXPECT_TRUE because EXPECT_EQ would print the raw bytes of
    // every record when it fails. GoogleTest evaluates the streamed text on failure only, so
    // Differences() costs nothing for a row that passes.
    EXPECT_TRUE(got == want) << Differences(want, got);
    // An empty log in a row stands for no output at all, as for 1MSENA1, and not for a blank line.
    // Otherwise the CR LF that the table leaves out is added here.
    EXPECT_EQ(log, row.log.empty() ? "" : row.log + "\r\n");
  }
}

// This is a wide but shallow check: it shows that a tag reaches some symbology record, while the
// row table above checks which record and which value. A tag dropped from the parser's tables
// fails here by its name.
TEST_F(ParserTest, EveryTagOfTheFullListIsRecognised) {
  // The full list of symbology tags: each one sets its record's mask.
  const char* tags[] = {
      "128ENA", "128MAX", "128MIN", "16KENA", "16KMAX", "16KMIN", "1MSENA", "3MSENA", "4CBENA", "9MSENA",
      "A25ENA", "A25MAX", "A25MIN", "AUSBAR", "AUSENA", "AUSINT", "AZTENA", "AZTRUN", "AZTMAX", "AZTMIN",
      "BPOENA", "C11ENA", "C11MAX", "C11MIN", "C11CK2", "C39ENA", "C39APP", "C39SSX", "C39ASC", "C39MAX",
      "C39MIN", "C39CK2", "C39B32", "C49ENA", "C49MAX", "C49MIN", "C93ENA", "C93MAX", "C93MIN", "CANENA",
      "CBFENA", "CBFMAX", "CBFMIN", "CBRENA", "CBRSSX", "CBRMAX", "CBRMIN", "CBRCK2", "CBRCCT", "COMENA",
      "COMMAX", "COMMIN", "COMUPC", "CPCENA", "CPCMAX", "CPCMIN", "CPNENA", "E13ENA", "E13CKX", "E13AD2",
      "E13AD5", "E13ADS", "E13ARQ", "EA8ENA", "EA8CKX", "EA8AD2", "EA8AD5", "EA8ADS", "EA8ARQ", "EMSENA",
      "I25ENA", "I25MAX", "I25MIN", "I25CK2", "IDMENA", "IDMMAX", "IDMMIN", "ISBENA", "IMSENA", "JAPENA",
      "KIXENA", "KPCENA", "KPCMAX", "KPCMIN", "MAXENA", "MAXMAX", "MAXMIN", "MPDENA", "MPDMAX", "MPDMIN",
      "MSIENA", "MSIMAX", "MSIMIN", "MSICHK", "NETENA", "NETCKX", "OCRENA", "OCRDIR", "OCRCHK", "OCRTMP",
      "OCRGPG", "OCRGPH", "PDFENA", "PDFMAX", "PDFMIN", "PLNENA", "PLNCKX", "PLSENA", "PLSMAX", "PLSMIN",
      "POSENA", "POSLIM", "POSMAX", "POSMIN", "QRCENA", "QRCMAX", "QRCMIN", "R25ENA", "R25MAX", "R25MIN",
      "RSEENA", "RSEMAX", "RSEMIN", "RSLENA", "RSSENA", "T39ENA", "TAGENA", "TELENA", "TELMAX", "TELMIN",
      "TELOLD", "TRIENA", "UMSENA", "UPAENA", "UPACKX", "UPAAD2", "UPAAD5", "UPAADS", "UPAARQ", "UPANSX",
      "UPEEN0", "UPECKX", "UPENSX", "UPEEXP", "UPEEN1", "UPEAD2", "UPEAD5", "UPEADS", "UPEARQ", "X25ENA",
      "X25MAX", "X25MIN"};
  for (const char* tag : tags) {
    SCOPED_TRACE(tag);
    ResetConfigStateForTest();
    // The same "1" suits all tags of the list: it is a number for the enable, option and length
    // tags and a one-character text for the OCR ones.
    Parse(Full(std::string(tag) + "1"));
    // The masks of all symbologies are combined, so the check does not depend on which record a
    // tag belongs to. It works because the reset above cleared them; a bit left by the tag before
    // would hide an unknown one.
    uint32_t masks = 0;
    for (int i = 0; i < kSymbologyCount; ++i) masks |= *SymbologyMaskWord(g_configCache.symbology, i);
    EXPECT_NE(masks, 0u);
  }
}

// Checks that the model's table and the parser's tables agree, so a changed stem or log name in
// one of them alone is noticed.
TEST_F(ParserTest, EachSymbologyAnswersToTheStemOfTheModel) {
  // The model's stem, log name and record kind of each symbology, driven
  // through the parser's tables. Skipped: Mesa and OCR (tags of their own) and
  // the enable tags that are not stem + "ENA" (Code 32, UPC-E, RSS).
  for (int i = 0; i < kSymbologyCount; ++i) {
    const SymbologyInfo& s = kSymbologies[i];
    // Symbologies that have no stem in the model carry an empty text here and are passed over
    // below, since there would be nothing to put in front of "ENA".
    const std::string stem = s.stem;
    if (stem.empty() || s.kind == SymbologyRecordKind::Ocr || i == SYM_CODE32 || i == SYM_UPCE0 ||
        i == SYM_UPCE1 || i == SYM_RSS)
      continue;
    SCOPED_TRACE(s.logName);
    ResetConfigStateForTest();
    // PosiCode is the exception among the log names: its enable line says "PosiCode Code", while
    // its length lines use the plain name, as the check further down expects.
    const std::string enable = i == SYM_POSICODE ? "PosiCode Code" : s.logName;
    EXPECT_EQ(Parse(Full(stem + "ENA1")), enable + " Enable: 1\r\n");
    // After the reset the enable tag alone has run, so the whole flags word must be 1 and not
    // merely contain the bit.
    EXPECT_EQ(*SymbologyFlagsWord(g_configCache.symbology, i), 1u);
    EXPECT_EQ(*SymbologyMaskWord(g_configCache.symbology, i), 0x1u);
    // The model returns null for a symbology whose record has no length limits. The next check
    // holds that against the record kind, so the two descriptions cannot drift apart, and such
    // symbologies end their turn there.
    SymbologyRangeConfig_t* range = SymbologyRangeRecord(g_configCache.symbology, i);
    EXPECT_EQ(range != nullptr, s.kind == SymbologyRecordKind::Range);
    if (range == nullptr) continue;
    // The length limits, the second as a continuation of the stem's family.
    EXPECT_EQ(Parse(stem + "MIN4" + ACK + "," + "MAX60" + ACK + "."),
              std::string(s.logName) + " Min Len: 4\r\n" + s.logName + " Max Len: 60\r\n");
    EXPECT_EQ(range->minLength, 4);
    EXPECT_EQ(range->maxLength, 60);
    // There is no reset between the two parses, so the bits add up: 0x1 from the enable tag, 0x2
    // from the minimum and 0x4 from the maximum.
    EXPECT_EQ(range->dwMask, 0x7u);
  }
}

TEST_F(ParserTest, TagsThatFillSeveralPlaces) {
  // Each token ends in '.', so they are all full tokens in one reply and none borrows a stem. The
  // state is not reset in between, and the checks below look at the sum of all seven.
  Parse(Full("TRGMOD3") + Full("TRGSTO5000") + Full("SCNAIM1") + Full("IMGBPP8") + Full("SNPGAN3") +
        Full("IMGFMT5") + Full("SNPWHT90"));
  EXPECT_EQ(g_configCache.trigger.triggerMode, 3);
  EXPECT_EQ(g_configCache.power.triggerMode, 3);
  EXPECT_EQ(g_triggerSession.triggerMode, 3);
  EXPECT_EQ(g_triggerSession.triggerTimeout, 5000);
  EXPECT_EQ(g_configCache.power.triggerTimeout, 5000);
  EXPECT_EQ(g_triggerSession.dwMask, 0x3u);
  // 0x23 is 0x1 for the trigger mode, 0x2 for the trigger timeout and 0x20 for the aimer mode. The
  // word is masked first, so the check says nothing about its other bits.
  EXPECT_EQ(g_configCache.power.dwMask & 0x23u, 0x23u);
  EXPECT_EQ(g_configCache.power.aimerMode, 1);
  EXPECT_EQ(g_configCache.decoder.aimersDuringDecode, 1);
  EXPECT_EQ(g_capabilities.bitsPerPixel, 8);
  EXPECT_EQ(g_imageTransfer.bitsPerPixel, 8);
  EXPECT_EQ(g_configCache.imageTransfer.bitsPerPixel, 8);
  EXPECT_EQ(g_configCache.imageTransfer.dwMask & 0x1u, 0u) << "IMGBPP sets no mask bit";
  EXPECT_EQ(g_imgAcqu.dwFixedGain, 3);
  EXPECT_EQ(g_configCache.imageAcquisition.dwFixedGain, 3);
  // The number in the IMGFMT reply is not stored as it is: 5 is mapped to compression mode 0.
  EXPECT_EQ(g_imageTransfer.compressionMode, 0);
  EXPECT_EQ(g_imgAcqu.dwWhiteValue, 90);
  EXPECT_EQ(g_configCache.imageAcquisition.dwWhiteValue, 0) << "SNPWHT stays out of item 7";
  EXPECT_EQ(g_configCache.imageAcquisition.dwMask & 0x1u, 0u);
  EXPECT_EQ(g_imgAcqu.dwMask, 0u) << "g_imgAcqu's own mask is not the parser's";
}

TEST_F(ParserTest, UpcE0AndE1ReadTheSameRecord) {
  Parse(std::string("UPEEN01") + ACK + "," + "EN11" + ACK + "," + "CKX1" + ACK + ".");
  // The two continuations become UPEEN11 and UPECKX1. The result is 0x1 from UPEEN0, 0x1000 from
  // UPEEN1 and 0x4 from UPECKX, so the tags combine in one word instead of replacing each other.
  EXPECT_EQ(g_configCache.symbology.upcE.flags, 0x1005u);
  EXPECT_EQ(*SymbologyFlagsWord(g_configCache.symbology, SYM_UPCE0), 0x1005u);
  EXPECT_EQ(*SymbologyFlagsWord(g_configCache.symbology, SYM_UPCE1), 0x1005u);
  // This reads as the tag UPEEN1 with the value 0, not as UPEEN with 10. It clears 0x1000 and
  // leaves 0x1 and 0x4, which shows that switching one variant off keeps the other.
  Parse(Full("UPEEN10"));
  EXPECT_EQ(*SymbologyFlagsWord(g_configCache.symbology, SYM_UPCE0), 0x0005u);
  EXPECT_EQ(g_configCache.symbology.upcA.flags, 0u);
}

TEST_F(ParserTest, RssEnableFollowsItsThreeKinds) {
  Parse(Full("RSEENA1") + Full("RSLENA1"));
  // RSE has bit 23, RSL bit 24, and bit 0 says that at least one kind is on.
  EXPECT_EQ(g_configCache.symbology.rss.flags, (1u << 23) | (1u << 24) | 1u);
  Parse(Full("RSEENA0"));
  // Switching RSE off clears bit 23, but bit 0 has to stay because RSL is still on. Bit 0 goes
  // once the last kind is off, as the next step shows.
  EXPECT_EQ(g_configCache.symbology.rss.flags, (1u << 24) | 1u);
  Parse(Full("RSLENA0"));
  EXPECT_EQ(g_configCache.symbology.rss.flags, 0u);
}

TEST_F(ParserTest, BeeperVolumeExample) {
  EXPECT_EQ(Parse(std::string("BEPLVL7") + ACK + "."), "Beeper Volume: 7\r\n");
  EXPECT_EQ(g_configCache.beeper.beeperVolume, 7);
  EXPECT_EQ(g_configCache.beeper.dwMask, 0x08u);
}

TEST_F(ParserTest, ContinuationGetsTheStemOfTheFamily) {
  // A ',' after the status byte marks a continuation. The parser puts the stem of the token before
  // it in front, so LVL2 is read as BEPLVL2.
  const std::string log = Parse(std::string("BEPBIP0") + ACK + "," + "LVL2" + ACK + ".");
  EXPECT_EQ(log, "Short Beep: 0\r\nBeeper Volume: 2\r\n");
  EXPECT_EQ(g_configCache.beeper.beeperVolume, 2);

  // The start/stop bit 0x8 is set beforehand so that SSX0 has something to clear. From a zero word
  // the final 0x1 would also come out if the continuation were ignored.
  g_configCache.symbology.code39.flags = 0x8;
  Parse(std::string("C39ENA1") + ACK + "," + "SSX0" + ACK + ".");
  EXPECT_EQ(g_configCache.symbology.code39.flags, 0x1u);

  // The stem carries over a chain of continuations and through NAK and ENQ.
  Parse(std::string("IMGSUB2") + NAK + "," + "JQF60" + ENQ + "," + "HIS0" + ACK + ".");
  // The value is stored although NAK ended this token: the status byte closes a token and does not
  // decide whether its number is taken.
  EXPECT_EQ(g_configCache.imageTransfer.subsample, 2);
  EXPECT_EQ(g_configCache.imageTransfer.jpegQuality, 60);
  EXPECT_EQ(g_configCache.imageTransfer.histogramStretch, 0);
}

// Were "3MS" lent as a stem, ENA1 would become 3MSENA1 and its log line would appear twice; the
// exact log comparison rules that out. The last reply shows that ';' drops the stem, so LVL2
// leaves no line.
TEST_F(ParserTest, ContinuationAfterATokenWithoutStemGetsNothing) {
  // "3MSENA" has no stem: ",ENA1" stays "ENA1" and is skipped.
  EXPECT_EQ(Parse(std::string("3MSENA1") + ACK + "," + "ENA1" + ACK + "."), "Aztec Mesa 3MS: 80000\r\n");
  // A continuation that is itself a full tag is handled as one.
  EXPECT_EQ(Parse(std::string("SHOTGN1") + ACK + "," + "BEPLVL4" + ACK + "."),
            "Decode Multiple: 1\r\nBeeper Volume: 4\r\n");
  // A ';' separator starts a full token again.
  EXPECT_EQ(Parse(std::string("BEPBIP1") + ACK + ";" + "LVL2" + ACK + "."), "Short Beep: 1\r\n");
}

TEST_F(ParserTest, EveryFamilyWithAStemLendsItToItsContinuation) {
  // Each family of the stem list: a token of the family, then a continuation
  // without the stem. The result must be that of the two full tokens, and the
  // continuation must have changed something.
  struct Case {
    // The first three characters have to be the family's stem, because the test cuts the stem from
    // here.
    const char* first;
    // This has to change something that the first token did not already set, or the check against
    // the state after the first token fails. Families with a single tag therefore repeat it with
    // another value, as in 4CBENA0 followed by ENA1.
    const char* continuation;
  } cases[] = {
      {"128ENA1", "MIN4"},   {"16KENA1", "MIN4"},     {"232BAD9", "WRD2"},   {"4CBENA0", "ENA1"},
      {"A25ENA1", "MIN4"},   {"AUSENA1", "BAR1"},     {"AZTENA1", "MIN4"},   {"BEPBIP1", "LVL2"},
      {"C11ENA1", "MIN4"},   {"C39ENA1", "MIN4"},     {"C49ENA1", "MIN4"},   {"C93ENA1", "MIN4"},
      {"CBFENA1", "MIN4"},   {"CBRENA1", "MIN4"},     {"COMENA1", "MIN4"},   {"CPCENA1", "MIN4"},
      {"CPNENA0", "ENA1"},   {"DECMOD1", "WIN1"},     {"DLYADD5", "COM6"},   {"E13ENA1", "CKX1"},
      {"EA8ENA1", "CKX1"},   {"I25ENA1", "MIN4"},     {"IDMENA1", "MIN4"},   {"IMGSUB2", "JQF60"},
      {"KPCENA1", "MIN4"},   {"MAXENA1", "MIN4"},     {"MPDENA1", "MIN4"},   {"MSG_MX100", "_MX200"},
      {"MSIENA1", "MIN4"},   {"NETENA1", "CKX1"},     {"OCRENA1", "DIR2"},   {"PDFENA1", "MIN4"},
      {"PLNENA1", "CKX1"},   {"PLSENA1", "MIN4"},     {"POSENA1", "MIN4"},   {"PWRLDC50", "SPD96"},
      {"QRCENA1", "MIN4"},   {"R25ENA1", "MIN4"},     {"REV_SW$R: 1.0 $", "_BT$R: 2.0 $"},
      {"RSEENA1", "MIN4"},   {"SCNAIM1", "ADR300"},   {"SDRTIM10", "TIM20"}, {"SEQ_EN0", "_EN1"},
      {"SNPGAN2", "EXP300"}, {"T39ENA0", "ENA1"},     {"TELENA1", "MIN4"},   {"TRGMOD1", "STO900"},
      {"TRIENA0", "ENA1"},   {"UPAENA1", "CKX1"},     {"UPEEN01", "CKX1"},   {"X25ENA1", "MIN4"},
  };
  // The count is tied to the parser's stem list. A new family there needs a case here and a new
  // number, otherwise its continuation goes untested.
  static_assert(std::size(cases) == 51, "one case per family of the stem list");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first);
    // For MSG_MX100 this gives "MSG", so the continuation _MX200 is compared with the full token
    // MSG_MX200.
    const std::string stem(c.first, 3);
    ResetConfigStateForTest();
    const std::string firstLog = Parse(Full(c.first));
    // The state after the first token alone is kept so that the test can prove further down that
    // the second token had an effect of its own.
    const State afterFirst = Capture();
    ResetConfigStateForTest();
    // This is the reference: the same two settings written as full tokens, from the same initial
    // state. The continuation form must give the same bytes and the same log.
    const std::string fullLog = Parse(Full(c.first) + Full(stem + c.continuation));
    const State full = Capture();
    ResetConfigStateForTest();
    const std::string log = Parse(std::string(c.first) + ACK + "," + c.continuation + ACK + ".");
    const State got = Capture();
    EXPECT_TRUE(got == full) << Differences(full, got);
    EXPECT_EQ(log, fullLog);
    // Without this a pair would also pass if the parser ignored the second token in both forms,
    // since the two states would then be equal as well.
    EXPECT_FALSE(full == afterFirst) << "the continuation changed nothing";
    EXPECT_NE(fullLog, firstLog);
  }
}

TEST_F(ParserTest, StemIsClearedByATokenWithoutOne) {
  // After a stemless token the previous family's stem is gone: "LVL2" is no
  // beeper tag then, whatever came before.
  for (const char* stemless : {"SHOTGN1", "3MSENA1", "P_NAME5180", "TERMID0", "ENGFSL0312", "ZZZZZZ1"}) {
    SCOPED_TRACE(stemless);
    ResetConfigStateForTest();
    // The reply is a beeper token, the stemless token and a continuation of the latter. If the
    // stem BEP had survived the middle token, LVL2 would set the volume to 2.
    Parse(Full("BEPBIP1") + stemless + ACK + "," + "LVL2" + ACK + ".");
    EXPECT_EQ(g_configCache.beeper.beeperVolume, 0);
    // The exact value 0x02 is the short beep bit of the first token. It shows that this token was
    // parsed and that no volume bit 0x08 joined it.
    EXPECT_EQ(g_configCache.beeper.dwMask, 0x02u);
  }
  // And a stemmed token after a stemless one brings its own.
  ResetConfigStateForTest();
  // SHOTGN1 leaves no stem, TRGMOD1 brings TRG, and STO900 is then read as TRGSTO900.
  Parse(Full("SHOTGN1") + "TRGMOD1" + ACK + "," + "STO900" + ACK + ".");
  EXPECT_EQ(g_configCache.trigger.triggerTimeout, 900);
}

TEST_F(ParserTest, TokenLimitIs543Characters) {
  // An engine information token of exactly 543 characters whose last one is
  // the last digit of a field: all of it is read. One character more is cut.
  // Fields 0x13 are no engine fields and only pad the token.
  std::string pad;
  while (pad.size() + 63 <= 533) pad += "13" + std::string(60, 'x') + ":";
  // The loop adds eight fields of 63 characters, 504 in all. This last one fills the rest: 2
  // digits, 26 letters and the ':' are 29 characters, which makes 533.
  pad += "13" + std::string(533 - pad.size() - 3, 'x') + ":";
  ASSERT_EQ(pad.size(), 533u);
  const std::string token543 = "ENGFSL" + pad + "0312";
  // The sum is 6 for the tag, 533 for the padding and 4 for "0312". The asserts stop the test if
  // the lengths slip, because it would then no longer sit on the limit.
  ASSERT_EQ(token543.size(), 543u);
  Parse(Full(token543));
  EXPECT_EQ(g_engineInfo.aimerX, 12);
  // With the extra digit read, field 03 would be "123". The record is filled afresh for each
  // reply, so the 12 checked next comes from this parse and is not left over from the one before.
  Parse(Full(token543 + "3"));
  EXPECT_EQ(g_engineInfo.aimerX, 12) << "the 544th character is not part of the token";
  // Through a continuation the stem put in front counts towards the limit: a
  // revision without a closing '$' runs to the end of the token.
  const std::string continuation = "_SW" + std::string(543 - 3 - 3 - 4, 'x') + "$:12";
  // The continuation has 3 + 533 + 4 = 540 characters, and the stem REV brings it to 543.
  ASSERT_EQ(3 + continuation.size(), 543u);
  // The second round is one character over the limit. Its text would be "123" if the stem were not
  // counted, so both rounds must give "12".
  for (const std::string& rest : {continuation, continuation + "3"}) {
    Parse(std::string("REV_BT$R: 1 $") + ACK + "," + rest + ACK + ".");
    EXPECT_STREQ(g_configCache.version.firmwareRevision, "12") << rest.size() << " characters after the stem";
  }
}

TEST_F(ParserTest, RejectedSettingsStillSetTheirMaskBit) {
  // The enable flag is set beforehand so that the reply without a value can be seen to clear it.
  g_configCache.symbology.code128.flags = 1;
  Parse(std::string("BEPLVL") + NAK + "." + "128ENA" + ENQ + ".");
  // A token without digits reads as -1. A plain number field stores that -1, while an enable flag
  // treats it as not enabled and becomes 0. The mask bit is set in both cases, so it says that the
  // tag was answered and not that the value is usable.
  EXPECT_EQ(g_configCache.beeper.beeperVolume, -1);
  EXPECT_EQ(g_configCache.beeper.dwMask, 0x08u);
  EXPECT_EQ(g_configCache.symbology.code128.flags, 0u);
  EXPECT_EQ(g_configCache.symbology.code128.dwMask, 0x1u);
}

TEST_F(ParserTest, UnknownTokensAreSkippedAndTheRestParsed) {
  // The bad tokens cover an unknown family, an unknown tag in a known family, an empty token and a
  // bare stem. The good one comes last, so its log line shows that none of them ended the parse.
  const std::string log = Parse(Full("ZZZZZZ1") + Full("BEPXYZ1") + Full("") + Full("BEP") + Full("FOOBAR9") +
                                Full("BEPRPT1"));
  EXPECT_EQ(log, "Beep On Decode: 1\r\n");
}

TEST_F(ParserTest, LengthLimits) {
  // A length of zero gives 0 even though the pointer leads to a valid token: the length decides,
  // not the text. A null pointer gives 0 as well, whatever the length.
  EXPECT_EQ(ParseReply("BEPLVL1", 0), 0);
  EXPECT_EQ(ParseReply(nullptr, 5), 0);
  // A reply of exactly 16384 bytes is parsed, one byte more is not.
  std::string reply = Full("BEPLVL3");
  // The reply is filled up with separators, which add length but no settings, so the one log line
  // expected is that of BEPLVL3.
  reply.resize(kMaxReplyLength, ';');
  EXPECT_EQ(Parse(reply), "Beeper Volume: 3\r\n");
  reply.push_back(';');
  // The field is cleared because the parse before left 3 in it. If the overlong reply were parsed
  // after all, the 3 would come back.
  g_configCache.beeper.beeperVolume = 0;
  EXPECT_EQ(Parse(reply, 0), "");
  EXPECT_EQ(g_configCache.beeper.beeperVolume, 0);
  // Any reply with at least one token reads as parsed.
  EXPECT_EQ(ParseReply("x", 1), 1);
}

TEST_F(ParserTest, LongTokensAndNumbersAreCut) {
  // A 600-character token: the handler sees the first 543 characters.
  std::string longText(600, 'a');
  // The tag and the text make 606 characters. The cut at 543 leaves 537 for the value, still more
  // than the field takes, so the length checked next is set by the field and not by the token
  // limit.
  Parse(Full("OCRTMP" + longText));
  // 255 characters and the terminator are stored, so an overlong text still ends as a proper
  // string.
  EXPECT_EQ(std::strlen(g_configCache.symbology.ocr.ocrTemplate), 255u);
  EXPECT_EQ(g_configCache.symbology.ocr.groupG[0], '\0') << "nothing spilled into the next field";
  Parse(Full("OCRCHK" + longText));
  EXPECT_EQ(std::strlen(g_configCache.symbology.ocr.checkChars), 63u);
  // 60 digits: read as many as fit, no wrap-around.
  Parse(Full("BEPLVL" + std::string(60, '9')));
  EXPECT_EQ(g_configCache.beeper.beeperVolume, INT32_MAX);
  Parse(Full("BEPLVL2147483648"));
  // 2147483648 is one more than an int32_t can hold. It stops at the maximum, where a wrapped
  // value would be negative.
  EXPECT_EQ(g_configCache.beeper.beeperVolume, INT32_MAX);
  Parse(Full("BEPLVL2147483647"));
  EXPECT_EQ(g_configCache.beeper.beeperVolume, INT32_MAX);
  Parse(Full("BEPLVL-5"));
  // Reading starts right after the six-character tag and finds '-', which is no digit, so the
  // result is the -1 for "no number" and not -5.
  EXPECT_EQ(g_configCache.beeper.beeperVolume, -1) << "no sign is accepted";
  Parse(Full("BEPLVL12abc"));
  // The run of digits ends at the first other character, and what follows is ignored without an
  // error.
  EXPECT_EQ(g_configCache.beeper.beeperVolume, 12);
  // Without a status byte the reply's end ends the token.
  Parse("BEPLVL6");
  EXPECT_EQ(g_configCache.beeper.beeperVolume, 6);
}

TEST_F(ParserTest, BaudRateAndWordFormat) {
  Parse(Full("232BAD9"));
  // The number in the reply is an index into a table of rates and not a rate: 0 stands for 300, 5
  // for 9600, 9 for 115200 and 12 for 921600.
  EXPECT_EQ(g_serialPort.dwBaudRate, 115200u);
  Parse(Full("232BAD12"));
  EXPECT_EQ(g_serialPort.dwBaudRate, 921600u);
  // A missing number and a number outside the table are treated differently. Without digits the
  // old rate stays and is logged again, while 13 has no rate and stores 0xFFFFFFFF, logged as -1.
  EXPECT_EQ(Parse(Full("232BAD")), "Baud Rate: 921600\r\n") << "no digits leaves the rate";
  EXPECT_EQ(Parse(Full("232BAD13")), "Baud Rate: -1\r\n");
  EXPECT_EQ(g_serialPort.dwBaudRate, 0xFFFFFFFFu);
  Parse(Full("232BAD0"));
  EXPECT_EQ(g_serialPort.dwBaudRate, 300u);

  Parse(Full("232WRD2"));
  EXPECT_EQ(g_serialPort.dwDataBits, 8u);
  // The parity is held as the character code of its letter, which is why the log shows 78 for 'N'
  // and 77 for 'M'.
  EXPECT_EQ(g_serialPort.dwParity, static_cast<uint32_t>('N'));
  EXPECT_EQ(g_serialPort.dwStopBits, 1u);
  EXPECT_EQ(Parse(Full("232WRD13")), "Data Bits: 7  Parity: 77  StopBits: 2\r\n");
  // An index without an entry leaves all three values alone, so the line logged is that of WRD13
  // once more.
  EXPECT_EQ(Parse(Full("232WRD15")), "Data Bits: 7  Parity: 77  StopBits: 2\r\n") << "no entry: unchanged";
  EXPECT_EQ(g_serialPort.dwDataBits, 7u);
  Parse(Full("232WRD4"));
  EXPECT_EQ(g_serialPort.dwParity, static_cast<uint32_t>('E'));
  EXPECT_EQ(g_serialPort.dwStopBits, 2u);
  // Both in one family reply, the second as a continuation.
  Parse(std::string("232BAD5") + ACK + "," + "WRD8" + ACK + ".");
  EXPECT_EQ(g_serialPort.dwBaudRate, 9600u);
  EXPECT_EQ(g_serialPort.dwParity, static_cast<uint32_t>('O'));
}

TEST_F(ParserTest, CompressionFlipAndSpeckleMappings) {
  struct Case { const char* token; const int32_t* field; int32_t want; };
  // The pointers in the cases lead into the live cache through this reference, so each comparison
  // reads the value after its own parse.
  const ImageTransferConfig_t& t = g_configCache.imageTransfer;
  const Case cases[] = {
      {"IMGFMT9", &t.compressionMode, 1}, {"IMGFMT5", &t.compressionMode, 0}, {"IMGFMT6", &t.compressionMode, 2},
      {"IMGFMT", &t.compressionMode, 2},  {"IMGROT2", &t.flipImage, 1},       {"IMGROT1", &t.flipImage, 0},
      {"IMGROT0", &t.flipImage, 0},       {"IMGROT3", &t.flipImage, 0},       {"IMGFSP0", &t.speckleFilter, 0},
      {"IMGFSP", &t.speckleFilter, 0},    {"IMGFSP7", &t.speckleFilter, 1},
  };
  // The state is not reset between the cases, so their order matters: IMGFMT5 expects 0 after
  // IMGFMT9 has left 1. The mappings differ in kind: for IMGROT 2 alone gives 1, while for IMGFSP
  // a number above 0 gives 1 and a missing one gives 0.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.token);
    Parse(Full(c.token));
    EXPECT_EQ(*c.field, c.want);
  }
  // The last IMGFMT case left mode 2 behind, so the 1 expected here has to come from this reply.
  // The check looks at the SDK-side copy, which the cases above do not cover.
  Parse(Full("IMGFMT9"));
  EXPECT_EQ(g_imageTransfer.compressionMode, 1);
}

TEST_F(ParserTest, DeviceNameDecidesTheLegacyFlag) {
  // The flag starts out false, so the first name must really set it. AB7C and AB5C differ in the
  // third character alone, so that character makes the difference here.
  g_bLegacyEngine = false;
  Parse(Full("P_NAMEAB7C"));
  EXPECT_TRUE(g_bLegacyEngine);
  EXPECT_STREQ(g_szEngineId, "AB7C");
  EXPECT_STREQ(g_configCache.version.deviceName, "AB7C");
  Parse(Full("P_NAMEAB5C"));
  EXPECT_FALSE(g_bLegacyEngine);
  Parse(Full("P_NAMEAB"));
  // A name too short to have a third character does not set the flag.
  EXPECT_FALSE(g_bLegacyEngine);
  // A long name is cut to 15 characters in both places.
  Parse(Full("P_NAME0123456789ABCDEFGH"));
  EXPECT_STREQ(g_szEngineId, "0123456789ABCDE");
  EXPECT_STREQ(g_configCache.version.deviceName, "0123456789ABCDE");

  Parse(Full("P_NAMEAB7C"));
  // The next step expects the flag to be cleared, which proves nothing unless it is set now;
  // ASSERT ends the test if it is not.
  ASSERT_TRUE(g_bLegacyEngine);
  Parse(Full("ENGFSL0070x0:01ABC123"));
  EXPECT_FALSE(g_bLegacyEngine) << "engine information only comes from a current engine";
}

TEST_F(ParserTest, DeviceTokenAndTerminalId) {
  EXPECT_EQ(Parse(Full("HDWTOK")), "");
  EXPECT_STREQ(g_szDeviceToken, "");
  Parse(Full("HDWTOKBEEF"));
  EXPECT_EQ(Parse(Full("HDWTOK")), "") << "an empty value changes nothing";
  // The token from the earlier reply has to survive the empty one, so an empty value means
  // "nothing reported" and not "clear".
  EXPECT_STREQ(g_szDeviceToken, "BEEF");
  Parse(Full("HDWTOK0123456789abcdefXYZ"));
  // 15 characters and the terminator are kept. The text is copied as it is, lower case included,
  // with no check for hexadecimal digits.
  EXPECT_STREQ(g_szDeviceToken, "0123456789abcde");

  Parse(Full("TERMID0"));
  EXPECT_TRUE(g_bSerialImager);
  // Without digits the number reads as -1. Since 0 alone means serial, that -1 switches the flag
  // off, although it was true just before.
  EXPECT_EQ(Parse(Full("TERMID")), "Serial Imager: FALSE\r\n") << "no digits counts as non-zero";
  EXPECT_FALSE(g_bSerialImager);
}

TEST_F(ParserTest, RevisionTexts) {
  // These are the four shapes of a revision reply: a complete one, one without '$', one with '$'
  // but no ':', and one without the closing '$'. The first gives the text between ':' and '$'
  // without its blanks, the middle two give an empty text, and the last runs to the end of the
  // token.
  Parse(Full("REV_SW$ProjectRevision: 3.02 $") + Full("REV_BTno dollar") + Full("REV_DR$nocolon $") +
        Full("REV_SD$Rev: open ended"));
  EXPECT_STREQ(g_configCache.version.firmwareRevision, "3.02");
  EXPECT_STREQ(g_configCache.version.bootRevision, "");
  EXPECT_STREQ(g_configCache.version.decoderRevision, "");
  EXPECT_STREQ(g_configCache.version.scanDriverRevision, "open ended");
  // The bits of all four tags are set, including the two whose text came out empty, so a set bit
  // does not promise a text.
  EXPECT_EQ(g_configCache.version.dwMask, 0x02u | 0x08u | 0x40u | 0x80u);

  Parse(Full("REV_SW$R: " + std::string(300, '7') + " $"));
  EXPECT_EQ(std::strlen(g_configCache.version.firmwareRevision), 127u);
  // The WA revision skips two characters before its text, as in "xxWA 1.7". A value of one
  // character has nothing behind them and gives an empty text.
  Parse(Full("REV_WA1"));
  EXPECT_STREQ(g_configCache.version.firmwareRevisionWa, "");
}

TEST(ValueReaders, ReadRevisionText) {
  char out[128];
  // The search for ':' starts at the '$', so the one in "SDK Revision:" does not count. The text
  // begins after the first ':' behind the '$'; the later one after "Checkpoint" belongs to it.
  // Without the blanks at both ends 20 characters remain.
  const char* sdk = "SDK Revision: $ProjectRevision: Last Checkpoint: 1.3 $";
  EXPECT_EQ(ReadRevisionText(sdk, std::strlen(sdk), out, sizeof(out)), 20u);
  EXPECT_STREQ(out, "Last Checkpoint: 1.3");
  // A text that starts with a digit is taken as it stands, without any '$'. It ends at the first
  // character outside the printable range it accepts, here the byte 0x01, so "tail" is dropped and
  // 12 characters remain.
  const char* digits = "4.10.2 build\x01tail";
  EXPECT_EQ(ReadRevisionText(digits, std::strlen(digits), out, sizeof(out)), 12u);
  EXPECT_STREQ(out, "4.10.2 build");
  EXPECT_EQ(ReadRevisionText("7~x", 3, out, sizeof(out)), 1u) << "'~' lies above '}'";
  // A text with neither a leading digit nor a '$' gives length 0. The destination still held "7",
  // so the next check shows that it is emptied and not left alone.
  EXPECT_EQ(ReadRevisionText("abc", 3, out, sizeof(out)), 0u);
  EXPECT_STREQ(out, "");
  // A destination of 2 bytes holds one character and the terminator, so the one-character text
  // just fits. The case below has two characters to store and loses the second.
  EXPECT_EQ(ReadRevisionText("$a:b$", 5, out, 2), 1u);
  EXPECT_STREQ(out, "b");
  EXPECT_EQ(ReadRevisionText("$a: xy $", 8, out, 2), 1u) << "cut to the destination";
  EXPECT_STREQ(out, "x");
  // The length bounds the search even when a '$' follows.
  EXPECT_EQ(ReadRevisionText("$a: xy $zz", 6, out, sizeof(out)), 2u);
  // The six characters are "$a: xy", so the blank and the '$' behind them are out of reach and the
  // length itself ends the text.
  EXPECT_STREQ(out, "xy");
}

TEST(ValueReaders, NumbersTextsAndHex) {
  // The number and text readers take the whole token and skip its six-character tag themselves.
  // The length counts the tag too, so 8 leaves two digits and 6 leaves none.
  EXPECT_EQ(ReadNumber("BEPLVL42", 8), 42);
  EXPECT_EQ(ReadNumber("BEPLVL42", 7), 4) << "the length ends the run";
  EXPECT_EQ(ReadNumber("BEPLVL", 6), -1);
  EXPECT_EQ(ReadNumber("BEPLVL x", 8), -1);
  // A real 0 has to stay distinct from -1, the result for a token without a number.
  EXPECT_EQ(ReadNumber("BEPLVL0", 7), 0);

  // With 4 bytes, three characters and the terminator fit, so the text below is cut after "abc".
  char buf[4];
  EXPECT_EQ(ReadText("BEPLVLabcdef", 12, buf, sizeof(buf)), 3u);
  EXPECT_STREQ(buf, "abc");
  // A token shorter than the tag has no value. The buffer still held "abc", so the check below
  // shows that it is cleared.
  EXPECT_EQ(ReadText("BEP", 3, buf, sizeof(buf)), 0u);
  EXPECT_STREQ(buf, "");

  EXPECT_EQ(ReadFixedField("0a", 2, true), 10);
  EXPECT_EQ(ReadFixedField("FF", 2, true), 255);
  // The last argument selects the base: with false "0010" is ten in decimal, not sixteen.
  EXPECT_EQ(ReadFixedField("0010", 4, false), 10);
  // A fixed field must consist of digits throughout. This differs from ReadNumber(), which would
  // stop at the 'a' and keep what came before it.
  EXPECT_EQ(ReadFixedField("00a0", 4, false), -1);
  EXPECT_EQ(ReadFixedField("1", 2, true), -1) << "the terminator is no digit";
  EXPECT_EQ(ReadFixedField("1", 32, true), -1) << "at most 31 characters";
  // A value too large for int32_t stops at the maximum here as well, so an overlong field cannot
  // turn negative and be taken for the -1 of a bad one.
  EXPECT_EQ(ReadFixedField("7FFFFFFFFFFFFFFF", 16, true), INT32_MAX);

  EXPECT_EQ(ParseHexText("1f"), 31);
  EXPECT_EQ(ParseHexText("A0"), 160);
  // One bad character spoils the whole text; the valid '1' in front of it is not returned.
  EXPECT_EQ(ParseHexText("1g"), -1);
  // A leading blank is refused, whereas strtol would skip it and return 1.
  EXPECT_EQ(ParseHexText(" 1"), -1);
  EXPECT_EQ(ParseHexText(nullptr), -1);
}

}  // namespace
