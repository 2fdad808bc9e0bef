// The simulated imager's replies read by the SDK's own reply parser: what the
// device answers to family, identity and range queries must come out of
// ParseReply as the values the device holds.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "config/config_model.h"
#include "config/reply_parser.h"
#include "frame/sdk_state.h"
#include "imager_sim/model.h"

namespace {

using imgsim::Model;
using imgsim::Profile;
using imgsim::SettingsTable;
using std::string;

const string ACK(1, imgsim::kAck);

class SimToSdk : public ::testing::Test {
 protected:
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }
  // The SDK keeps its configuration in globals, which would carry values from one test or one loop
  // pass into the next. Hence the reset before and after each test and at the top of each
  // profile's pass.
  static void reset() {
    qmx::ResetConfigStateForTest();
    std::strcpy(g_szEngineId, "70x0");
    // Left empty so that a token found later must have come from a reply.
    g_szDeviceToken[0] = '\0';
    g_bSerialImager = true;
  }
  // The device's reply to a body, parsed as the SDK parses what it reads.
  static string ask(Model& m, const string& body) {
    // Takes the reply straight from the model, with no line in between, and hands it to the parser
    // in one piece. It must fit the SDK's longest reply, and the parser reports success with 1.
    const string reply = m.menuReply(body, '.');
    EXPECT_LE(reply.size(), qmx::kMaxReplyLength) << body;
    EXPECT_EQ(qmx::ParseReply(reply.data(), reply.size()), 1) << body;
    return reply;
  }
  static void write(Model& m, const string& body) {
    const string reply = m.menuReply(body, '!');
    // A NAK or ENQ anywhere in the reply means that at least one command of the body was not
    // accepted. The ASSERT leaves this helper, not the test that called it.
    ASSERT_EQ(reply.find_first_of(string{imgsim::kNak, imgsim::kEnq}), string::npos) << body;
  }
  // What the device itself holds for a tag. Tests compare with this instead of a constant where
  // the value depends on the profile or on earlier writes. An unknown tag records a failure and
  // gives -99.
  static int32_t number(const Model& m, const char* tag) {
    auto n = m.table().number(tag);
    EXPECT_TRUE(n) << tag;
    return n ? static_cast<int32_t>(*n) : -99;
  }
};

TEST_F(SimToSdk, FamilyQueriesFillTheRecordsTheyStandFor) {
  Model m;
  // Some tags end in a digit, so the value starts later than it seems: "BEPFQ15000" is BEPFQ1 with
  // 5000 and "BEPFQ2800" is BEPFQ2 with 800.
  write(m, "BEPBIP1;BEPRPT0;BEPERR3;BEPFQ15000;BEPFQ2800;BEPLVL1;MNUBEP0");
  ask(m, "BEP?;MNUBEP?");
  const BeeperConfig_t& b = g_configCache.beeper;
  // Seven bits for the seven beeper fields checked below; a member lost from the reply leaves its
  // bit clear.
  EXPECT_EQ(b.dwMask, 0x7Fu);
  EXPECT_EQ(b.shortBeep, 1);
  EXPECT_EQ(b.beepOnDecode, 0);
  EXPECT_EQ(b.beepsOnError, 3);
  EXPECT_EQ(b.goodReadFrequency, 5000);
  EXPECT_EQ(b.errorFrequency, 800);
  EXPECT_EQ(b.beeperVolume, 1);
  EXPECT_EQ(b.beepOnMenuCommand, 0);

  // The decoder's family carries the centre window (and the data-mode DECHDR, which the host skips).
  write(m, "DECWIN1;DECLFT100;DECTOP90;DECRGT1100;DECBOT900;DECMOD2");
  ask(m, "DEC?");
  const DecoderConfig_t& d = g_configCache.decoder;
  // Just these three bits are compared; the other bits of the mask are left open here.
  EXPECT_EQ(d.dwMask & 0x70u, 0x70u);
  EXPECT_EQ(d.centerDecode, 1);
  EXPECT_EQ(d.centerWindowLeft, 100);
  EXPECT_EQ(d.centerWindowTop, 90);
  EXPECT_EQ(d.centerWindowRight, 1100);
  EXPECT_EQ(d.centerWindowBottom, 900);
  EXPECT_EQ(d.decodeMethod, 2);

  // Line settings as the item 6 read asks for them.
  write(m, "232BAD5;232WRD5");
  ask(m, "232?");
  // The device sends codes, not plain values: 232BAD5 becomes 9600 baud, and the single code
  // 232WRD5 fills data bits, parity and stop bits. Parity is kept as the character 'E'.
  EXPECT_EQ(g_serialPort.dwBaudRate, 9600u);
  EXPECT_EQ(g_serialPort.dwDataBits, 8u);
  EXPECT_EQ(g_serialPort.dwParity, static_cast<uint32_t>('E'));
  EXPECT_EQ(g_serialPort.dwStopBits, 1u);

  // Symbology families: option bits and the tags with a stem of their own ("C39B32", "UPEEN1").
  write(m, "C39ENA0;C39SSX1;C39ASC1;C39CK22;C39B321;C39MIN3;C39MAX40;UPEEN00;UPEEN11;UPEEXP1");
  ask(m, "C39?;UE0?;UPE?");
  const AllSymbologyConfig_t& s = g_configCache.symbology;
  // The flags are compared whole, so the missing SYMBOLOGY_ENABLE proves that C39ENA0 arrived.
  // C39CK2 with the value 2 accounts for both check character flags.
  EXPECT_EQ(s.code39.flags, SYMBOLOGY_CHECK_CHAR | SYMBOLOGY_CHECK_CHAR_TRANSMIT | SYMBOLOGY_START_STOP_XMIT |
                                SYMBOLOGY_ENABLE_FULLASCII);
  EXPECT_EQ(s.code39.minLength, 3);
  EXPECT_EQ(s.code39.maxLength, 40);
  // C39B32 comes with the C39 family but switches on a record of its own.
  EXPECT_EQ(s.code32.flags, SYMBOLOGY_ENABLE);
  // UPEEN0 is 0 and UPEEN1 is 1, so the plain enable bit must be clear while the one for UPC-E1 is
  // set. The mask leaves the other option bits out.
  EXPECT_EQ(s.upcE.flags & (SYMBOLOGY_ENABLE | SYMBOLOGY_UPCE1_ENABLE | SYMBOLOGY_EXPANDED_UPCE),
            SYMBOLOGY_UPCE1_ENABLE | SYMBOLOGY_EXPANDED_UPCE);
}

TEST_F(SimToSdk, CapabilitiesOfEachEngine) {
  struct Case {
    const char* profile;
    int columns, rows;
    int32_t dataMatrixMax, pdfMax;
  } cases[] = {{"default", 1280, 1024, 3116, 2750}, {"752", 752, 480, -1, 2750}, {"legacy", 640, 480, 3116, 2750}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.profile);
    reset();
    Model m(SettingsTable::builtin(), Profile{c.profile});
    // A mark that no length can equal. The 752 profile expects it to survive for Data Matrix,
    // which shows that the parser stored nothing there.
    g_configCache.symbology.dataMatrix.maxLength = -1;
    g_configCache.symbology.pdf417.maxLength = -1;
    ask(m, "IMG?;IDMMAX?;PDFMAX?");
    EXPECT_EQ(g_capabilities.imageColumns, c.columns);
    EXPECT_EQ(g_capabilities.imageRows, c.rows);
    EXPECT_EQ(g_capabilities.bitsPerPixel, 8);
    EXPECT_EQ(g_configCache.symbology.dataMatrix.maxLength, c.dataMatrixMax);
    EXPECT_EQ(g_configCache.symbology.pdf417.maxLength, c.pdfMax);
    // The whole image family reached the parser, its last member included.
    EXPECT_EQ(g_imageTransfer.windowRight, c.columns - 1);
    EXPECT_EQ(g_imageTransfer.windowBottom, c.rows - 1);
    EXPECT_EQ(g_imageTransfer.adaptiveTextFilter, 0);
    EXPECT_NE(g_configCache.imageTransfer.dwMask & 0x0004u, 0u);
  }
}

TEST_F(SimToSdk, IdentityAndRevisionsOfConnect) {
  struct Case {
    Profile profile;
    const char* name;
    bool legacy;
  } cases[] = {
      {Profile{"rv50", "RV50S12345", "5X80E99887", std::pair{612, 498}}, "QL5X80", false},
      {Profile{"default"}, "QL5X80", false},
      {Profile{"legacy"}, "QL7010", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.profile.name);
    reset();
    Model m(SettingsTable::builtin(), c.profile);
    ask(m, "P_NAME?");
    EXPECT_STREQ(g_szEngineId, c.name);
    EXPECT_STREQ(g_configCache.version.deviceName, c.name);
    EXPECT_EQ(g_bLegacyEngine, c.legacy);

    // ENGFSL has to stay last in the body, because its status is looked for in the last two bytes
    // of the reply.
    const string reply = ask(m, "HDWTOK;TERMID?;IMGMXX?;ENGFSL");
    EXPECT_STREQ(g_szDeviceToken, "0x26");
    EXPECT_TRUE(g_bSerialImager);
    EXPECT_EQ(g_capabilities.imageColumns, number(m, "IMGMXX"));
    // The fallback of identification: neither of the last two bytes is ACK exactly when ENGFSL is missing.
    const bool fallback = reply[reply.size() - 1] != imgsim::kAck && reply[reply.size() - 2] != imgsim::kAck;
    // Two positions are looked at, since an ACK may be the last byte or stand before a closing
    // character. The legacy profile has to show it in neither.
    EXPECT_EQ(fallback, c.legacy);
    if (c.legacy) {
      EXPECT_EQ(g_engineInfo.serialNumber[0], '\0');
      EXPECT_TRUE(g_bLegacyEngine);
    } else {
      EXPECT_FALSE(g_bLegacyEngine);
      EXPECT_STREQ(g_engineInfo.engineId, "5X8");
      // A profile without a serial number of its own falls back to the device's built-in one.
      EXPECT_STREQ(g_engineInfo.serialNumber, c.profile.engineSerial.value_or("5X80A01234").c_str());
      EXPECT_STREQ(g_configCache.version.serialNumber, g_engineInfo.serialNumber);
      // Compared with the device's table because the rv50 case sets its own centre, 612 and 498,
      // while the default profile keeps the table's values.
      EXPECT_EQ(g_engineInfo.aimerX, number(m, "IMGCTX"));
      EXPECT_EQ(g_engineInfo.aimerY, number(m, "IMGCTR"));
      EXPECT_STREQ(g_engineInfo.firmwareRevision, "3.02.0045");
      EXPECT_STREQ(g_engineInfo.registerChecksum, "A5C3");
      EXPECT_EQ(g_engineInfo.ledColor, 1);
      EXPECT_EQ(g_capabilities.engineCode, 260);
    }

    ask(m, "REV_SW?;REV_WA?;REV_BT;REV_DR;REV_SD");
    // Two forms of the same revision go to separate fields: REV_SW gives the short one, REV_WA the
    // one with the build number.
    EXPECT_STREQ(g_configCache.version.firmwareRevision, "3.02");
    EXPECT_STREQ(g_configCache.version.firmwareRevisionWa, "3.02.0045");
    EXPECT_STREQ(g_configCache.version.bootRevision, "BT 1.04");
    EXPECT_STREQ(g_configCache.version.decoderRevision, "8.11");
    EXPECT_STREQ(g_configCache.version.scanDriverRevision, "2.07");
  }
}

// How the host turns a parsed value of a tag back into the device's value, where it maps it.
int32_t hostForm(const string& tag, int32_t v) {
  // The device's number goes in and the value expected in the SDK's field comes out. For IMGFMT, 9
  // gives 1, 5 gives 0 and anything else 2; tags not named here pass through unchanged.
  if (tag == "IMGFMT") return v == 9 ? 1 : v == 5 ? 0 : 2;
  if (tag == "IMGROT") return v == 2 ? 1 : 0;
  if (tag == "IMGFSP") return v > 0 ? 1 : 0;
  return v;
}

TEST_F(SimToSdk, EverythingQueryCarriesEveryNumberOfTheItems) {
  Model m;
  // Move every writable number away from its default, so that a value lost in the reply shows.
  for (const auto& s : m.table().all()) {
    if (s.kind != imgsim::SettingKind::Number || s.readOnly || !s.hasRange) continue;
    // These two hold codes that the SDK turns into line settings, so they keep their defaults and
    // are not in the list of fields below.
    if (s.tag == "232BAD" || s.tag == "232WRD") continue;
    const int64_t def = *imgsim::parseDecimal(s.def);
    // Takes the upper limit unless the default already is the upper limit, then the lower one. In
    // a range of 0 to 3, a default of 1 moves to 3 and a default of 3 moves to 0.
    const int64_t v = def < s.max ? s.max : s.min;
    write(m, s.tag + std::to_string(v));
  }
  // Has to follow the loop, which would otherwise overwrite both. The SDK's fields must then read
  // 1 and 1, by way of hostForm.
  write(m, "IMGFMT9;IMGROT2");
  ask(m, "?");

  AllConfig_t& c = g_configCache;
  // Pairs a tag with the place where the parser stores its value. TRGMOD, TRGSTO and SCNAIM appear
  // twice because two records keep a copy, and both copies must be filled from the one item in the
  // reply. A new number in the SDK's records needs a row here to be checked.
  struct Field {
    const char* tag;
    int32_t* at;
  } fields[] = {
      {"BEPBIP", &c.beeper.shortBeep},
      {"BEPRPT", &c.beeper.beepOnDecode},
      {"BEPERR", &c.beeper.beepsOnError},
      {"BEPFQ1", &c.beeper.goodReadFrequency},
      {"BEPFQ2", &c.beeper.errorFrequency},
      {"BEPLVL", &c.beeper.beeperVolume},
      {"MNUBEP", &c.beeper.beepOnMenuCommand},
      {"TRGMOD", &c.trigger.triggerMode},
      {"TRGSTO", &c.trigger.triggerTimeout},
      {"TRGMOD", &c.power.triggerMode},
      {"TRGSTO", &c.power.triggerTimeout},
      {"TRGLPT", &c.power.triggerLowPowerTimeout},
      {"PWRLDC", &c.power.ledIntensity},
      {"PWRSPD", &c.power.systemSpeed},
      {"SCNAIM", &c.power.aimerMode},
      {"SCNADR", &c.power.aimerDuration},
      {"SCNDLY", &c.power.aimerDelay},
      {"SCNAAM", &c.power.autoAimerTimeout},
      {"SDRTIM", &c.power.scanDriverTimeout},
      {"232LPT", &c.power.rs232LowPowerTimeout},
      {"MSG_MX", &c.decoder.maxMessageSize},
      {"SHOTGN", &c.decoder.decodeMultiple},
      {"SCNAIM", &c.decoder.aimersDuringDecode},
      {"PRTWGT", &c.decoder.printWeight},
      {"DECMOD", &c.decoder.decodeMethod},
      {"DECWIN", &c.decoder.centerDecode},
      {"DECLFT", &c.decoder.centerWindowLeft},
      {"DECTOP", &c.decoder.centerWindowTop},
      {"DECRGT", &c.decoder.centerWindowRight},
      {"DECBOT", &c.decoder.centerWindowBottom},
      {"ENGILL", &c.decoder.illumination},
      {"DLYADD", &c.decoder.upcAddendaDelay},
      {"DLYCOM", &c.decoder.compositeDelay},
      {"DLYCCT", &c.decoder.concatenateDelay},
      {"SNPWHT", &g_imgAcqu.dwWhiteValue},
      {"SNPDEL", &g_imgAcqu.dwWhiteWindow},
      {"SNPTRY", &g_imgAcqu.dwMaxNumExposures},
      {"SNPLED", &g_imgAcqu.illuminatCycle},
      {"SNPAIM", &g_imgAcqu.aimerCycle},
      {"SNPGAN", &g_imgAcqu.dwFixedGain},
      {"SNPEXP", &g_imgAcqu.dwFixedExposure},
      {"SNPFRM", &g_imgAcqu.frameRate},
      {"SNPSTY", &g_imgAcqu.captureMode},
      {"SNPPCT", &g_imgAcqu.dwTargetPercentile},
      {"SNPBEP", &g_imgAcqu.bBeepOnCapture},
      {"IMGVGA", &g_imgAcqu.forceVga},
      {"IMGMXX", &g_capabilities.imageColumns},
      {"IMGMXY", &g_capabilities.imageRows},
      {"IMGBPP", &g_capabilities.bitsPerPixel},
      {"IMGSUB", &g_imageTransfer.subsample},
      {"IMGWNL", &g_imageTransfer.windowLeft},
      {"IMGWNT", &g_imageTransfer.windowTop},
      {"IMGWNR", &g_imageTransfer.windowRight},
      {"IMGWNB", &g_imageTransfer.windowBottom},
      {"IMGHIS", &g_imageTransfer.histogramStretch},
      {"IMGFMT", &g_imageTransfer.compressionMode},
      {"IMGJQF", &g_imageTransfer.jpegQuality},
      {"IMGEDG", &g_imageTransfer.edgeEnhancement},
      {"IMGGAM", &g_imageTransfer.gammaCorrection},
      {"IMGUSH", &g_imageTransfer.ultraTextFilter},
      {"IMGINF", &g_imageTransfer.infinityFilter},
      {"IMGROT", &g_imageTransfer.flipImage},
      {"IMGFSP", &g_imageTransfer.speckleFilter},
      {"IMGSNZ", &g_imageTransfer.unsharpenFilter},
      {"IMGAUT", &g_imageTransfer.adaptiveTextFilter},
      {"SEQ_EN", &c.sequence.sequenceEnable},
  };
  // Expected values come from the model after the writes, so the rows need no change when a
  // default or a limit does.
  for (const auto& f : fields) EXPECT_EQ(*f.at, hostForm(f.tag, number(m, f.tag))) << f.tag;
  EXPECT_EQ(c.beeper.dwMask, 0x7Fu);
  EXPECT_EQ(c.decoder.dwMask, 0x7FFu);
  // Bits 0, 6 and 7 are outside the comparison.
  EXPECT_EQ(c.imageTransfer.dwMask & 0xFF3Eu, 0xFF3Eu);  // IMGBPP sets no bit

  // The length range of every symbology that has one.
  for (const auto& sym : qmx::kSymbologies) {
    // Records of other kinds are skipped, as sym.range is used below as the pointer to the member
    // that holds the lengths.
    if (sym.kind != qmx::SymbologyRecordKind::Range) continue;
    // The device's length tags for SYM_RSS begin with RSE and not with the stem in the SDK's
    // table.
    const string stem = sym.id == SYM_RSS ? "RSE" : sym.stem;
    const SymbologyRangeConfig_t& r = c.symbology.*sym.range;
    EXPECT_EQ(r.minLength, number(m, (stem + "MIN").c_str())) << stem;
    EXPECT_EQ(r.maxLength, number(m, (stem + "MAX").c_str())) << stem;
  }
  // Identity and revisions come along (the revision family compressed like any other).
  EXPECT_STREQ(g_szEngineId, "QL5X80");
  EXPECT_STREQ(g_engineInfo.serialNumber, "5X80A01234");
  EXPECT_STREQ(c.version.firmwareRevision, "3.02");
  EXPECT_STREQ(c.version.scanDriverRevision, "2.07");
}

// The length-range walk of the host: from just after the first tag, the digits of the lowest and of
// the highest value, then six characters on to the next item (its status, separator and the
// first four characters of its tag).
int32_t rangeValue(const string& r, size_t& pos) {
  while (pos < r.size() && (r[pos] < '0' || r[pos] > '9')) ++pos;
  // Reached at a digit or at the end of the text; -1 tells that no number was left.
  if (pos >= r.size() || r[pos] < '0' || r[pos] > '9') return -1;
  int32_t v = 0;
  // pos is the caller's and stops at the first character after the digits, so a second call goes
  // on from there. With "0-48" the first call gives 0 and stops at '-', the second skips it and
  // gives 48.
  for (int n = 0; pos < r.size() && r[pos] >= '0' && r[pos] <= '9' && n < 15; ++pos, ++n) v = v * 10 + (r[pos] - '0');
  return v;
}

TEST_F(SimToSdk, RangeQueryOfAllSymbologiesReadsAsTheHostWalksIt) {
  Model m;
  string body;
  std::vector<string> asked;
  for (const auto& sym : qmx::kSymbologies) {
    if (sym.kind != qmx::SymbologyRecordKind::Range) continue;
    const string tag = (sym.id == SYM_RSS ? string("RSE") : string(sym.stem)) + "MIN";
    // Joins one range query for each symbology, such as "C39MIN*;" and the next, without a
    // separator at the end. The order of asked is the order in which the reply is walked.
    body += (body.empty() ? "" : ";") + tag + "*";
    asked.push_back(tag);
  }
  const string reply = m.menuReply(body, '.');
  ASSERT_LE(reply.size(), 2048u);  // the host's buffer for this reply
  // Past the six characters of the first tag, a stem of three and MIN.
  size_t pos = 6;
  for (const string& tag : asked) {
    SCOPED_TRACE(tag);
    ASSERT_LT(pos, reply.size());
    ASSERT_NE(reply[pos], imgsim::kNak);
    const imgsim::Setting* s = m.table().find(tag);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(rangeValue(reply, pos), s->min);
    EXPECT_EQ(rangeValue(reply, pos), s->max);
    // Stepping over the first four characters of the next tag matters where a stem holds digits:
    // after "C39M" the walk meets "IN", which rangeValue skips, while starting at the tag itself
    // it would read 39 as the lower limit.
    pos += 6;
  }
}

}  // namespace
