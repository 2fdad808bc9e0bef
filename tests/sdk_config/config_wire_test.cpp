// The exact bytes the configuration functions send, against a scripted device,
// and what they make of the replies.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "config/config_model.h"
#include "config/config_ops.h"
#include "frame/frame.h"
#include "frame/sdk_state.h"
#include "qmxImager.h"
#include "qmxImgrSdk.h"
#include "support/scripted_peer.h"

namespace {

using qmxtest::ScriptedPeer;
using qmxtest::Step;
// The control bytes are separate strings because a hex escape takes in as many hex digits as
// follow it: "\x06" run straight on into "BEP" would swallow the B and the E. In the scripts ACK
// follows an item the device took, NAK a value it refused and ENQ a tag it does not have.
const std::string ACK(1, '\x06'), NAK(1, '\x15'), ENQ(1, '\x05');

// A frame is the byte 0x16, the letter M, a carriage return, the body and one terminator, so
// framed("BEPLVL2", '!') gives "\x16M\rBEPLVL2!". M is not a hex digit, so the escape ends where
// it should.
std::string framed(const std::string& body, char term = '.') { return "\x16M\r" + body + term; }

// Gives a record with everything zero but its size and mask. The functions compare the size with
// the type they expect and answer a mismatch with an error. The mask bits choose which fields are
// asked for or sent, so a field whose bit is clear can hold anything.
template <typename T>
T Record(uint32_t mask) {
  T r{};
  r.dwStructSize = sizeof(T);
  r.dwMask = mask;
  return r;
}

// Each test gets a fresh pseudo-terminal: the SDK opens the slave side as its imager while a
// ScriptedPeer plays the device on the same pty. The SDK keeps its connection, cache and
// capability flags in globals, so setup and teardown both reset them to stop one test leaking into
// the next.
class ConfigWire : public ::testing::Test {
 protected:
  void SetUp() override {
    qmx::ResetConfigStateForTest();
    ASSERT_TRUE(pty.ok()) << pty.error();
    ASSERT_EQ(qmx::OpenDeviceForTest(pty.slavePath().c_str()), 0u);
    // These globals change what is sent: hardware flow control adds 232CTS1 to the line settings,
    // and a legacy engine makes SYM_4CB unsupported. The tests start from both being off and
    // switch them on where needed.
    g_bHwFlowControl = false;
    g_bLegacyEngine = false;
    g_capabilities.symbolDimension = 2;
    // The supported set is derived from the capabilities, so this has to come after the
    // assignments above. With a symbolDimension of 0, for instance, SYM_PLANET is refused.
    qmx::RecomputeSupportedSymbologies();
  }
  void TearDown() override {
    // The fixture's pty is a member and outlives TearDown, so the connection is let go while its
    // other end still exists.
    qmx::ReleaseConnection();
    qmx::ResetConfigStateForTest();
  }
  // Runs f against a device that must see exactly these steps.
  template <typename F>
  void expectWire(std::vector<Step> steps, F f) {
    // The peer has to exist before f runs, since f blocks on replies that the peer sends. An empty
    // step list is a test in itself: the call must return its result without putting a byte on the
    // wire.
    ScriptedPeer peer(pty, std::move(steps));
    f();
    EXPECT_TRUE(peer.finish(3000)) << peer.failure() << " received " << qmxtest::printable(peer.received());
  }
  qmxtest::PtyPair pty;
};

// The first argument of a read picks the query: 1 asks for current values with '?', 0 for defaults
// with '^'. Bit 0x02 stands for shortBeep and 0x08 for beeperVolume. The full mask 0x7F asks for
// whole groups instead of single tags.
TEST_F(ConfigWire, BeeperQueriesAndWrites) {
  BeeperConfig_t b = Record<BeeperConfig_t>(0x7F);
  expectWire({{framed("BEP?;MNUBEP?"), "BEPBIP1" + ACK + ",LVL2" + ACK + ";MNUBEP0" + ACK + "."}},
             [&] { EXPECT_EQ(qmxReadConfigItem(1, CONFIG_ITEM_BEEPER, &b), RESULT_SUCCESS); });
  // A group reply names its prefix once and then separates by commas: "BEPBIP1,LVL2" has to be
  // read as BEPBIP = 1 and BEPLVL = 2.
  EXPECT_EQ(b.shortBeep, 1);
  EXPECT_EQ(b.beeperVolume, 2);
  EXPECT_EQ(b.beepOnDecode, 0);  // not in the reply
  // The mask comes back as it was passed in, even though the reply held just some of the fields,
  // so it does not tell a caller which ones were filled.
  EXPECT_EQ(b.dwMask, 0x7Fu);

  b = Record<BeeperConfig_t>(0x08);
  expectWire({{framed("BEPLVL^"), "BEPLVL3" + ACK + "."}},
             [&] { EXPECT_EQ(qmxReadConfigItem(0, CONFIG_ITEM_BEEPER, &b), RESULT_SUCCESS); });
  EXPECT_EQ(b.beeperVolume, 3);

  // 0x0A is 0x02 | 0x08, so two items go out in one frame, joined by ';'. The device answers each
  // item on its own, which lets it accept one and refuse the other further down.
  b = Record<BeeperConfig_t>(0x0A);
  b.shortBeep = 1;
  b.beeperVolume = 2;
  expectWire({{framed("BEPBIP1;BEPLVL2"), "BEPBIP1" + ACK + ";BEPLVL2" + ACK + "."}},
             [&] { EXPECT_EQ(qmxWriteConfigItem(CONFIG_ITEM_BEEPER, &b, 0), RESULT_SUCCESS); });
  EXPECT_EQ(g_configCache.beeper.beeperVolume, 2);
  // A refused value: a failure, and the cache does not take it.
  b.beeperVolume = 9;
  expectWire({{framed("BEPBIP1;BEPLVL9", '!'), "BEPBIP1" + ACK + ";BEPLVL" + NAK + "!"}},
             [&] { EXPECT_EQ(qmxWriteConfigItem(CONFIG_ITEM_BEEPER, &b, 1), RESULT_COMMUNICATION_FAILED); });
  // One refused item fails the call although the other was accepted. The cache still holds the 2
  // from the write before, not the 9.
  EXPECT_EQ(g_configCache.beeper.beeperVolume, 2);
}

TEST_F(ConfigWire, PowerWriteSwitchesLowPower) {
  // In low power the component wakes the imager with a zero byte before each frame.
  const std::string wake(1, '\0');
  // The first write, TRGMOD2, enters low power, so the next frame carries the wake byte even
  // though it is the one that leaves low power. 0x0201 selects triggerMode, which Record left at
  // 0, and the field sent as 232LPT0. The beeper query that follows goes out without a wake byte.
  PowerConfig_t p = Record<PowerConfig_t>(0x0001);
  p.triggerMode = 2;
  PowerConfig_t off = Record<PowerConfig_t>(0x0201);
  BeeperConfig_t b = Record<BeeperConfig_t>(0x08);
  expectWire({{framed("TRGMOD2"), "TRGMOD2" + ACK + "."},
              {wake + framed("TRGMOD0;232LPT0"), "TRGMOD0" + ACK + ";232LPT0" + ACK + "."},
              {framed("BEPLVL?"), "BEPLVL3" + ACK + "."}},
             [&] {
               EXPECT_EQ(qmxWriteConfigItem(CONFIG_ITEM_POWER, &p, 0), RESULT_SUCCESS);
               EXPECT_EQ(qmxWriteConfigItem(CONFIG_ITEM_POWER, &off, 0), RESULT_SUCCESS);
               EXPECT_EQ(qmxReadConfigItem(1, CONFIG_ITEM_BEEPER, &b), RESULT_SUCCESS);
             });
}

// Bit 0x001 selects a field that can be read but not written. With nothing left to send the call
// reports a failure, so a caller is not told that a value was stored.
TEST_F(ConfigWire, DecoderWriteOfTheReadOnlySizeSendsNothing) {
  DecoderConfig_t d = Record<DecoderConfig_t>(0x001);
  expectWire({}, [&] { EXPECT_EQ(qmxWriteConfigItem(CONFIG_ITEM_DECODER, &d, 0), RESULT_COMMUNICATION_FAILED); });
}

// Changing the line settings involves both ends: the command goes out at the old rate, and the
// host port follows once the imager has accepted it. Each case therefore also reads the host's own
// port settings back.
TEST_F(ConfigWire, LineSettingsCommands) {
  struct Case {
    ConnectConfig_t record;
    bool hwFlow;
    std::string body;
  } cases[] = {
      {{24, 115200, 8, 'N', 1, 0}, false, "232BAD9;232WRD2"},
      {{24, 9600, 8, 'N', 1, 0}, true, "232BAD5;232CTS1;232WRD2"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.body);
    g_bHwFlowControl = c.hwFlow;
    std::string reply;
    // Builds the device's reply by putting an ACK after each item of the body. For
    // "232BAD9;232WRD2", 15 characters long, the items end at 7 and 15, and start becomes 8 and
    // then 16, which ends the loop.
    for (size_t start = 0; start <= c.body.size();) {
      size_t end = c.body.find(';', start);
      if (end == std::string::npos) end = c.body.size();
      reply += (start ? ";" : "") + c.body.substr(start, end - start) + ACK;
      start = end + 1;
    }
    expectWire({{framed(c.body, '!'), reply + "!"}},
               [&] { EXPECT_EQ(qmxWriteConfigItem(CONFIG_ITEM_SERIAL_PORT, &c.record, 1), RESULT_SUCCESS); });
    _tagRS232_PORT_CONFIG host{};
    ASSERT_EQ(g_pImager->GetCommPortConfig(&host), 1);
    EXPECT_EQ(host.dwBaudRate, c.record.dwBaudRate);  // a pty keeps the rate, not the word format
  }
  g_bHwFlowControl = false;
  // Not in the word-format table: 269, nothing sent.
  ConnectConfig_t eightTwo{24, 115200, 8, 'N', 2, 0};
  expectWire({}, [&] {
    EXPECT_EQ(qmxWriteConfigItem(CONFIG_ITEM_SERIAL_PORT, &eightTwo, 1), RESULT_PORT_SETTINGS_UNSUPPORTED);
  });
  // The imager takes the rate but refuses the word format: the host stays.
  ConnectConfig_t refused{24, 57600, 8, 'N', 1, 0};
  expectWire({{framed("232BAD8;232WRD2", '!'), "232BAD8" + ACK + ";232WRD" + NAK + "!"}}, [&] {
    EXPECT_EQ(qmxWriteConfigItem(CONFIG_ITEM_SERIAL_PORT, &refused, 1), RESULT_COMMUNICATION_FAILED);
  });
  _tagRS232_PORT_CONFIG host{};
  ASSERT_EQ(g_pImager->GetCommPortConfig(&host), 1);
  // The second case of the loop set 9600. Neither the unsupported 8N2 nor the refused 57600 may
  // move the host, or the two ends would stop understanding each other.
  EXPECT_EQ(host.dwBaudRate, 9600u);  // the last rate both ends took
}

// Checks the composed text with no device open. Rates and word formats become table indexes, such
// as 115200 to BAD9 and 8N1 to WRD2. A rate outside the table is an invalid parameter, while an
// unlisted word format has its own result, RESULT_PORT_SETTINGS_UNSUPPORTED.
TEST(LineSettingsCommand, RateAndWordFormatIndexes) {
  struct Case {
    ConnectConfig_t record;
    bool hwFlow;
    Result_t result;
    const char* body;
  } cases[] = {
      {{24, 115200, 8, 'N', 1, 0}, false, RESULT_SUCCESS, "232BAD9;232WRD2"},
      {{24, 115200, 7, 'N', 2, 0}, false, RESULT_SUCCESS, "232BAD9;232WRD1"},
      {{24, 300, 8, 'M', 1, 0}, true, RESULT_SUCCESS, "232BAD0;232CTS1;232WRD14"},
      {{24, 921600, 7, 'E', 1, 1}, false, RESULT_SUCCESS, "232BAD12;232WRD3"},
      {{24, 115200, 8, 'N', 2, 0}, false, RESULT_PORT_SETTINGS_UNSUPPORTED, nullptr},
      {{24, 115200, 8, 'X', 1, 0}, false, RESULT_PORT_SETTINGS_UNSUPPORTED, nullptr},
      {{24, 12345, 8, 'N', 1, 0}, false, RESULT_INVALID_PARAMETER, nullptr},
  };
  for (const Case& c : cases) {
    g_bHwFlowControl = c.hwFlow;
    uint32_t n = 0;
    EXPECT_EQ(qmx::ComposeSerialPortCommand(c.record, &n), c.result);
    if (c.body) {
      // The command is left in the global g_szCommand with its length in n, so it has to be looked
      // at before the next case composes over it.
      EXPECT_EQ(std::string(g_szCommand, n), c.body);
    }
  }
  // A plain TEST has no TearDown to put the flag back.
  g_bHwFlowControl = false;
}

TEST_F(ConfigWire, ImageTransferCompressionAndFilters) {
  // With all three filters absent, their mask bits add nothing to the frame and do not fail the
  // call, even though speckleFilter is set to 1. What remains are the compression and flip items.
  g_bHasSpeckleFilter = g_bHasUnsharpenFilter = g_bHasAdaptiveTextFilter = false;
  ImageTransferConfig_t t = Record<ImageTransferConfig_t>(0x0008 | 0x1000 | 0x2000 | 0x4000 | 0x8000);
  t.compressionMode = 1;
  t.flipImage = 1;
  t.speckleFilter = 1;
  expectWire({{framed("IMGFMT9;IMGROT2"), "IMGFMT9" + ACK + ";IMGROT2" + ACK + "."}},
             [&] { EXPECT_EQ(qmxWriteConfigItem(CONFIG_ITEM_IMAGE_TRANSFER, &t, 0), RESULT_SUCCESS); });
  // The record and the wire use different numbers: compressionMode 1 travels as IMGFMT9, and the
  // read below turns the 9 back into 1. The cache keeps the record's number.
  EXPECT_EQ(g_imageTransfer.compressionMode, 1);
  EXPECT_EQ(g_imageTransfer.flipImage, 1);

  t = Record<ImageTransferConfig_t>(0x0008);
  expectWire({{framed("IMGFMT?"), "IMGFMT9" + ACK + "."}},
             [&] { EXPECT_EQ(qmxReadConfigItem(1, CONFIG_ITEM_IMAGE_TRANSFER, &t), RESULT_SUCCESS); });
  EXPECT_EQ(t.compressionMode, 1);
  // A reply with no room for a value: 4, not 0 with the record untouched.
  t.compressionMode = 42;
  expectWire({{framed("IMGFMT?"), "IMGFMT" + ENQ + "."}},
             [&] { EXPECT_EQ(qmxReadConfigItem(1, CONFIG_ITEM_IMAGE_TRANSFER, &t), RESULT_COMMUNICATION_FAILED); });
  // The 42 was put in beforehand as a marker, which shows that the failed read left the field
  // alone.
  EXPECT_EQ(t.compressionMode, 42);
}

TEST_F(ConfigWire, SequenceBlock) {
  SequenceConfig_t s = Record<SequenceConfig_t>(0x2);
  s.entryCount = 1;
  // The entry becomes 62, the symbology's code in hex, then 0010, the length as four decimal
  // digits, then 41424344, the bytes of "ABCD" in hex. FFFF closes the block.
  s.entries[0] = SequenceEntry_t{SYM_CODE39, 10, "ABCD"};
  expectWire({{framed("SEQBLK62001041424344FFFF"), "SEQBLK62001041424344FFFF" + ACK + "."}},
             [&] { EXPECT_EQ(qmxWriteConfigItem(CONFIG_ITEM_SEQUENCE, &s, 0), RESULT_SUCCESS); });
  EXPECT_EQ(g_configCache.sequence.entryCount, 1);

  // Read back through the parser.
  SequenceConfig_t r = Record<SequenceConfig_t>(0x3);
  // Mask 0x3 asks for the enable switch (0x1) and the block (0x2) as two items of one frame.
  expectWire({{framed("SEQ_EN?;SEQBLK?"), "SEQ_EN1" + ACK + ";SEQBLK62001041424344FFFF" + ACK + "."}},
             [&] { EXPECT_EQ(qmxReadConfigItem(1, CONFIG_ITEM_SEQUENCE, &r), RESULT_SUCCESS); });
  EXPECT_EQ(r.sequenceEnable, 1);
  ASSERT_EQ(r.entryCount, 1);
  EXPECT_EQ(r.entries[0].symbology, SYM_CODE39);
  EXPECT_EQ(r.entries[0].length, 10);
  EXPECT_STREQ(r.entries[0].matchString, "ABCD");
  // A block the parser cannot read is a failed read.
  expectWire({{framed("SEQ_EN?;SEQBLK?"), "SEQ_EN1" + ACK + ";SEQBLK01001041FFFF" + ACK + "."}},
             [&] { EXPECT_EQ(qmxReadConfigItem(1, CONFIG_ITEM_SEQUENCE, &r), RESULT_COMMUNICATION_FAILED); });

  // Blocks that cannot be sent whole are refused, never cut.
  s.entryCount = 12;
  // Each entry takes 2 + 4 + 40 characters, so twelve of them make 552, and 556 with the closing
  // FFFF. A shortened block would still look like a valid one to the device, with entries missing.
  for (auto& e : s.entries) {
    e = SequenceEntry_t{SYM_CODE128, 20, {}};
    std::memset(e.matchString, 'x', 20);
  }
  expectWire({}, [&] { EXPECT_EQ(qmxWriteConfigItem(CONFIG_ITEM_SEQUENCE, &s, 0), RESULT_INVALID_PARAMETER); });
}

TEST(BuildSequenceBlock, Cases) {
  // The text is taken over on success alone, so after a refusal it still holds the result of the
  // earlier case.
  auto build = [](const SequenceConfig_t& s, std::string* text) {
    char out[600];
    const Result_t r = qmx::BuildSequenceBlock(&s, out, sizeof out, 256);
    if (r == RESULT_SUCCESS) *text = out;
    return r;
  };
  SequenceConfig_t s{};
  std::string text;
  EXPECT_EQ(build(s, &text), RESULT_SUCCESS);
  EXPECT_EQ(text, "FFFF");
  s.entryCount = 1;
  // An entry with the value 47 is left out without an error, which leaves the bare end mark that
  // an empty list also gives. The 100 further down is refused instead.
  s.entries[0].symbology = static_cast<Symbology_t>(47);
  EXPECT_EQ(build(s, &text), RESULT_SUCCESS);
  EXPECT_EQ(text, "FFFF");
  s.entries[0] = SequenceEntry_t{SYM_AZTEC, 0, "z"};
  s.entries[1] = SequenceEntry_t{SYM_UPCA, 9999, ""};
  s.entryCount = 2;
  EXPECT_EQ(build(s, &text), RESULT_SUCCESS);
  // Read as 7a 0000 7a, then FF between the entries, then 63 9999 with no match string, then FFFF.
  // Lengths 0 and 9999 are the two ends of what four digits can hold.
  EXPECT_EQ(text, "7a00007aFF639999FFFF");
  // A match string that fills its field is read within it, 31 characters at most.
  std::memset(s.entries[0].matchString, 'A', sizeof s.entries[0].matchString);
  s.entryCount = 1;
  EXPECT_EQ(build(s, &text), RESULT_SUCCESS);
  std::string pairs;
  for (int i = 0; i < 31; ++i) pairs += "41";
  EXPECT_EQ(text, "7a0000" + pairs + "FFFF");
  // The count is checked before it is used to walk the fixed entries array, so a negative or
  // oversized one is refused rather than read past the end.
  for (int32_t count : {-1, 13, 1000}) {
    s.entryCount = count;
    EXPECT_EQ(build(s, &text), RESULT_INVALID_PARAMETER) << count;
  }
  s.entryCount = 1;
  // In turn: an unknown symbology, a negative length, a length that needs five digits, and a match
  // byte 0xFF, which in hex would look like the mark between entries.
  for (auto bad : {SequenceEntry_t{static_cast<Symbology_t>(100), 1, ""}, SequenceEntry_t{SYM_QR, -1, ""},
                   SequenceEntry_t{SYM_QR, 10000, ""}, SequenceEntry_t{SYM_QR, 1, "\xFF"}}) {
    s.entries[0] = bad;
    EXPECT_EQ(build(s, &text), RESULT_INVALID_PARAMETER);
  }
  EXPECT_EQ(qmx::BuildSequenceBlock(nullptr, nullptr, 0), RESULT_INVALID_PARAMETER);
}

// ---------------------------------------------------------------------------
// Symbologies.

TEST_F(ConfigWire, SymbologyReadsAndWrites) {
  // In a range record 0x1 stands for the flags, 0x2 for minLength and 0x4 for maxLength. The
  // maximum is asked for before the minimum, which is not the order of the bits.
  SymbologyRangeConfig_t c = Record<SymbologyRangeConfig_t>(0x7);
  expectWire({{framed("128ENA?;128MAX?;128MIN?"),
               "128ENA1" + ACK + ";128MAX80" + ACK + ";128MIN2" + ACK + "."}},
             [&] { EXPECT_EQ(qmxReadSymbologyConfig(1, SYM_CODE128, &c), RESULT_SUCCESS); });
  EXPECT_EQ(c.flags, 1u);
  EXPECT_EQ(c.maxLength, 80);
  EXPECT_EQ(c.minLength, 2);
  expectWire({{framed("128ENA?;128MAX?;128MIN?"), "128ENA1" + ACK + ";128MAX80" + ACK + ";128MIN" + ENQ + "."}},
             [&] { EXPECT_EQ(qmxReadSymbologyConfig(1, SYM_CODE128, &c), RESULT_UNSUPPORTED_FUNCTION); });

  SymbologyFlagsConfig_t a = Record<SymbologyFlagsConfig_t>(0x1);
  // A flags write sends the whole set of options, not just those switched on: AUSBAR0 goes out
  // because its flag is clear. The C table choice is a value of one tag, AUSINT2.
  a.flags = SYMBOLOGY_ENABLE | SYMBOLOGY_AUS_POST_ALPHANUMERIC_C_TABLE;
  expectWire({{framed("AUSENA1;AUSBAR0;AUSINT2"), "AUSENA1" + ACK + ";AUSBAR0" + ACK + ";AUSINT2" + ACK + "."}},
             [&] { EXPECT_EQ(qmxWriteSymbologyConfig(SYM_AUSPOST, &a, 0), RESULT_SUCCESS); });
  EXPECT_EQ(g_configCache.symbology.ausPost.flags, a.flags);

  SymbologyRangeConfig_t c39 = Record<SymbologyRangeConfig_t>(0x1);
  c39.flags = SYMBOLOGY_ENABLE | SYMBOLOGY_CHECK_CHAR | SYMBOLOGY_ENABLE_FULLASCII;
  expectWire({{framed("C39ENA1;C39APP0;C39SSX0;C39ASC1;C39CK21"),
               "C39ENA1" + ACK + ";C39APP0" + ACK + ";C39SSX0" + ACK + ";C39ASC1" + ACK + ";C39CK21" + ACK + "."}},
             [&] { EXPECT_EQ(qmxWriteSymbologyConfig(SYM_CODE39, &c39, 0), RESULT_SUCCESS); });

  // Wrong sizes, values outside the enumeration, a mask of 0, an engine without the symbology.
  EXPECT_EQ(qmxReadSymbologyConfig(1, SYM_CODE128, &a), RESULT_STRUCT_SIZE_MISMATCH);
  EXPECT_EQ(qmxReadSymbologyConfig(1, static_cast<Symbology_t>(48), &a), RESULT_INVALID_PARAMETER);
  EXPECT_EQ(qmxReadSymbologyConfig(1, static_cast<Symbology_t>(-1), &a), RESULT_INVALID_PARAMETER);
  // A mask of 0 selects nothing and counts as a caller's mistake, not as a write that succeeds
  // without doing anything.
  a.dwMask = 0;
  EXPECT_EQ(qmxWriteSymbologyConfig(SYM_PLANET, &a, 0), RESULT_INVALID_PARAMETER);
  // Changing the capability has no effect until the supported set is computed again. The mask is
  // put back to 1 so that the missing symbology is what gets the call refused.
  g_capabilities.symbolDimension = 0;
  qmx::RecomputeSupportedSymbologies();
  a.dwMask = 1;
  expectWire({}, [&] { EXPECT_EQ(qmxReadSymbologyConfig(1, SYM_PLANET, &a), RESULT_UNSUPPORTED_FUNCTION); });
}

// The write option picks the terminator of the stream and of symbology
// writes as it does for the items: '.' stored, '!' running value only.
TEST_F(ConfigWire, WriteOptionChoosesTheTerminatorOfStreamsAndSymbologies) {
  // The frame that restores the data mode ends in '!' for both options. The option applies to the
  // caller's own stream and not to this frame.
  const std::string dataMode = "\x16M\rBUFMOD0;SHWNRD1;DECHDR1;IMGXFR2;HIBAUD1!";
  const std::string dataModeReply =
      "BUFMOD0" + ACK + ";SHWNRD1" + ACK + ";DECHDR1" + ACK + ";IMGXFR2" + ACK + ";HIBAUD1" + ACK + "!";
  for (int option : {0, 1}) {
    SCOPED_TRACE(option);
    const char term = option ? '!' : '.';
    const std::string text = "BEPLVL2;128ENA1";
    expectWire({{framed(text, term), "BEPLVL2" + ACK + ";128ENA1" + ACK + term}, {dataMode, dataModeReply}}, [&] {
      EXPECT_EQ(qmxWriteConfigStream(text.data(), static_cast<int32_t>(text.size()), option), RESULT_SUCCESS);
    });
    SymbologyRangeConfig_t c = Record<SymbologyRangeConfig_t>(0x2);
    c.minLength = 4;
    expectWire({{framed("128MIN4", term), "128MIN4" + ACK + term}},
               [&] { EXPECT_EQ(qmxWriteSymbologyConfig(SYM_CODE128, &c, option), RESULT_SUCCESS); });
  }
}

// Each length bit alone sends its own tag with its own field, and nothing else.
TEST_F(ConfigWire, EachLengthBitSendsItsOwnTag) {
  struct Case {
    uint32_t mask;
    std::string body;
  } cases[] = {{0x2, "C39MIN3"}, {0x4, "C39MAX48"}, {0x6, "C39MAX48;C39MIN3"}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.body);
    SymbologyRangeConfig_t c = Record<SymbologyRangeConfig_t>(k.mask);
    // The enable flag is set but its bit 0x1 is in none of the masks, so a C39ENA item on the wire
    // would mean that the mask was ignored.
    c.flags = SYMBOLOGY_ENABLE;
    c.minLength = 3;
    c.maxLength = 48;
    std::string reply;
    for (size_t at = 0, next; at <= k.body.size(); at = next + 1) {
      next = k.body.find(';', at);
      if (next == std::string::npos) next = k.body.size();
      reply += (at ? ";" : "") + k.body.substr(at, next - at) + ACK;
    }
    expectWire({{framed(k.body), reply + "."}},
               [&] { EXPECT_EQ(qmxWriteSymbologyConfig(SYM_CODE39, &c, 0), RESULT_SUCCESS); });
    if (k.mask & 0x2) {
      EXPECT_EQ(g_configCache.symbology.code39.minLength, 3);
    }
    if (k.mask & 0x4) {
      EXPECT_EQ(g_configCache.symbology.code39.maxLength, 48);
    }
  }
}

// Replies the completion rule takes as they are: parsed, not failed. A last
// item separator never completes a reply, but an answered item still counts.
TEST_F(ConfigWire, RepliesTheCompletionRuleTakes) {
  // In turn: a value with no ACK, an ACK with no terminator, an ACK followed by a separator, and a
  // '!' where the query ended in '.'. The first is wrapped in std::string because a braced list in
  // a range-for needs elements of one type.
  for (const std::string& reply : {std::string("BEPLVL9."), "BEPLVL7" + ACK, "BEPLVL7" + ACK + ";", "BEPLVL7" + ACK + "!"}) {
    SCOPED_TRACE(qmxtest::printable(reply));
    BeeperConfig_t b = Record<BeeperConfig_t>(0x08);
    expectWire({{framed("BEPLVL?"), reply}},
               [&] { EXPECT_EQ(qmxReadConfigItem(1, CONFIG_ITEM_BEEPER, &b), RESULT_SUCCESS); });
    // "BEPLVL" is six characters long, so reply[6] is the digit of the value.
    EXPECT_EQ(b.beeperVolume, reply[6] - '0');
  }
}

TEST_F(ConfigWire, UpcEOptionsGoOncePerCall) {
  AllSymbologyConfig_t all{};
  all.dwStructSize = sizeof all;
  // A size of 0 marks a symbology as not supplied, and it is then skipped. This has to run before
  // the three assignments below, since it clears their size words as well.
  for (int s = 0; s < qmx::kSymbologyCount; ++s) *qmx::SymbologySizeWord(all, s) = 0;
  all.upcE = SymbologyFlagsConfig_t{12, 0x1, SYMBOLOGY_ENABLE | SYMBOLOGY_UPCE1_ENABLE | SYMBOLOGY_EXPANDED_UPCE};
  all.dutchPost = SymbologyFlagsConfig_t{12, 0x1, SYMBOLOGY_ENABLE};
  all.planet = SymbologyFlagsConfig_t{12, 0x1, 0};
  const std::string body =
      "UPEEN01;UPECKX0;UPENSX0;UPEEXP1;UPEARQ0;UPEADS0;UPEAD20;UPEAD50;UPEEN11;PLNENA0;PLNCKX0;KIXENA1";
  // Some engines lack some tags: for every symbology that is still done.
  expectWire({{framed(body), "UPEEN01" + ACK + ";UPECKX" + ENQ + ";KIXENA1" + ACK + "."}},
             [&] { EXPECT_EQ(qmxWriteSymbologyConfig(SYM_ALL, &all, 0), RESULT_SUCCESS); });
  // KIXENA1 was answered after the item the device lacks, so the cache shows that the symbologies
  // behind the gap were still taken.
  EXPECT_EQ(g_configCache.symbology.dutchPost.flags, SYMBOLOGY_ENABLE);
}

TEST_F(ConfigWire, OcrTextsAreQuotedWholeAndChecked) {
  OcrConfig_t o = Record<OcrConfig_t>(0x20);
  // Quotes delimit the value on the wire, so the one inside the text is dropped: ab"c is sent as
  // "abc".
  std::strcpy(o.ocrTemplate, "ab\"c");
  expectWire({{framed("OCRTMP\"abc\""), "OCRTMP\"abc\"" + ACK + "."}},
             [&] { EXPECT_EQ(qmxWriteSymbologyConfig(SYM_OCR, &o, 0), RESULT_SUCCESS); });
  // 255 characters: sent with both quotes.
  std::memset(o.ocrTemplate, 'd', 255);
  o.ocrTemplate[255] = '\0';
  // The item is 6 characters of tag, 2 quotes and 255 of text, 263 in all. A buffer sized for the
  // text alone would lose the closing quote.
  const std::string item = "OCRTMP\"" + std::string(255, 'd') + "\"";
  expectWire({{framed(item), item + ACK + "."}},
             [&] { EXPECT_EQ(qmxWriteSymbologyConfig(SYM_OCR, &o, 0), RESULT_SUCCESS); });
  // A control byte could end the frame or start another: refused, nothing sent.
  for (const char* bad : {"ab\rc", "a\x16M\rDEFALT.", "\x7F", "caf\xE9"}) {
    // The mask moves from the template to groupG (0x80), so the template can no longer be what
    // gets the call refused. The four texts hold a carriage return, a whole frame start, DEL and a
    // byte above 0x7F.
    std::memset(&o.ocrTemplate, 0, sizeof o.ocrTemplate);
    std::strcpy(o.groupG, bad);
    o.dwMask = 0x80;
    expectWire({}, [&] { EXPECT_EQ(qmxWriteSymbologyConfig(SYM_OCR, &o, 0), RESULT_INVALID_PARAMETER); });
  }
}

TEST_F(ConfigWire, EnableDisable) {
  // SYM_ALL has a command of its own without a digit, not one item for each symbology.
  expectWire({{framed("ALLENA"), "ALLENA" + ACK + "."}},
             [&] { EXPECT_EQ(qmxEnableDisableSymbology(SYM_ALL, 1, 0), RESULT_SUCCESS); });
  // The 5 is passed on unchanged and the device decides. Its NAK becomes the failure.
  expectWire({{framed("C39ENA5"), "C39ENA" + NAK + "."}},
             [&] { EXPECT_EQ(qmxEnableDisableSymbology(SYM_CODE39, 5, 0), RESULT_COMMUNICATION_FAILED); });
  // SYM_RSS stands for three tags, which are switched together in one frame.
  expectWire({{framed("RSSENA0;RSLENA0;RSEENA0", '!'), "RSSENA0" + ACK + ";RSLENA0" + ACK + ";RSEENA0" + ACK + "!"}},
             [&] { EXPECT_EQ(qmxEnableDisableSymbology(SYM_RSS, 0, 1), RESULT_SUCCESS); });
  g_bLegacyEngine = true;
  expectWire({}, [&] { EXPECT_EQ(qmxEnableDisableSymbology(SYM_4CB, 1, 0), RESULT_UNSUPPORTED_FUNCTION); });
  EXPECT_EQ(qmxEnableDisableSymbology(static_cast<Symbology_t>(48), 1, 0), RESULT_INVALID_PARAMETER);
}

TEST_F(ConfigWire, LengthRange) {
  int32_t lo = 0, hi = 0;
  // EAN-8 has no adjustable length. Both outputs become -1 instead of keeping the caller's 0,
  // which could be taken for a real limit.
  expectWire({}, [&] { EXPECT_EQ(qmxReadSymbologyRangeMaxMin(SYM_EAN8, &lo, &hi), RESULT_NO_MAX_MIN); });
  EXPECT_EQ(lo, -1);
  EXPECT_EQ(hi, -1);
  // '*' asks for the range of a tag. One query on the MIN tag is enough, as the answer "1-3832"
  // carries both limits, split at the dash.
  expectWire({{framed("AZTMIN*"), "AZTMIN1-3832" + ACK + "."}},
             [&] { EXPECT_EQ(qmxReadSymbologyRangeMaxMin(SYM_AZTEC, &lo, &hi), RESULT_SUCCESS); });
  EXPECT_EQ(lo, 1);
  EXPECT_EQ(hi, 3832);
  int32_t los[47], his[47];
  EXPECT_EQ(qmxReadSymbologyRangeMaxMin(SYM_ALL, los, nullptr), RESULT_INVALID_PARAMETER);
  EXPECT_EQ(qmxReadSymbologyRangeMaxMin(SYM_ALL, nullptr, his), RESULT_INVALID_PARAMETER);
  EXPECT_EQ(qmxReadSymbologyRangeMaxMin(static_cast<Symbology_t>(99), &lo, &hi), RESULT_INVALID_PARAMETER);
}

// ---------------------------------------------------------------------------
// Streams and defaults.

TEST_F(ConfigWire, StreamFilter) {
  // '$' asks for the whole configuration. Entries for the line settings and the revision are
  // removed before the caller sees it, so 7 + 1 + 7 = 15 characters remain. The '.' inside 3.02
  // must not be taken for the end of the reply.
  const std::string stream = "BEPLVL2;232BAD9;REV_SW3.02;128ENA1";
  char buffer[64];
  int32_t length = 0;
  expectWire({{framed("$"), stream + "."}},
             [&] { EXPECT_EQ(qmxReadConfigStream(buffer, sizeof buffer, &length), RESULT_SUCCESS); });
  EXPECT_EQ(length, 15);
  EXPECT_EQ(std::string(buffer, 15), "BEPLVL2;128ENA1");
  // A buffer of exactly the reply's length is too small: its length is reported, the buffer untouched.
  std::memset(buffer, 'x', sizeof buffer);
  expectWire({{framed("$"), stream + "."}}, [&] {
    EXPECT_EQ(qmxReadConfigStream(buffer, static_cast<uint32_t>(stream.size()), &length), RESULT_BUFFER_TOO_SMALL);
  });
  // The size check uses the unfiltered reply, 34 characters here, although just 15 would be handed
  // over. A caller who allocates the reported length plus one succeeds on the next try.
  EXPECT_EQ(length, static_cast<int32_t>(stream.size()));
  EXPECT_EQ(buffer[0], 'x');
  // One byte more is enough.
  expectWire({{framed("$"), stream + "."}}, [&] {
    EXPECT_EQ(qmxReadConfigStream(buffer, static_cast<uint32_t>(stream.size()) + 1, &length), RESULT_SUCCESS);
  });
  // A quoted ';' belongs to its value; an excluded last entry leaves no separator behind.
  expectWire({{framed("$"), "OCRTMP\"a;232\";SHWNRD0."}},
             [&] { EXPECT_EQ(qmxReadConfigStream(buffer, sizeof buffer, &length), RESULT_SUCCESS); });
  // Splitting at each ';' would have treated 232" as a line setting and cut the quoted text in
  // two.
  EXPECT_EQ(std::string(buffer, length), "OCRTMP\"a;232\"");
}

TEST_F(ConfigWire, StreamWriteSendsTheDataModeAfter) {
  const std::string text = "BEPLVL2;128ENA1";
  expectWire({{framed(text), "BEPLVL2" + ACK + ";128ENA1" + ACK + "."},
              {"\x16M\rBUFMOD0;SHWNRD1;DECHDR1;IMGXFR2;HIBAUD1!",
               "BUFMOD0" + ACK + ";SHWNRD1" + ACK + ";DECHDR1" + ACK + ";IMGXFR2" + ACK + ";HIBAUD1" + ACK + "!"}},
             [&] { EXPECT_EQ(qmxWriteConfigStream(text.data(), static_cast<int32_t>(text.size()), 0), RESULT_SUCCESS); });
  // After a successful stream write the data mode is sent again, since the stream may have changed
  // the settings it depends on.
  EXPECT_EQ(g_nDataMode, 0);
  // A failed write is not followed by it.
  expectWire({{framed(text), "BEPLVL" + NAK + ";128ENA1" + ACK + "."}}, [&] {
    EXPECT_EQ(qmxWriteConfigStream(text.data(), static_cast<int32_t>(text.size()), 0), RESULT_COMMUNICATION_FAILED);
  });
  // A carriage return or a frame start inside the text is refused before anything is sent, as is a
  // length of 0.
  for (const std::string& bad : {std::string("BEPLVL2\r"), std::string("\x16M\rDEFALT.")})
    EXPECT_EQ(qmxWriteConfigStream(bad.data(), static_cast<int32_t>(bad.size()), 0), RESULT_INVALID_PARAMETER);
  EXPECT_EQ(qmxWriteConfigStream(text.data(), 0, 0), RESULT_INVALID_PARAMETER);
}

// Defaults are applied by asking for them with '^' and writing the answers back as ordinary
// values, followed by the data mode frame. The sequence item has its own command, SEQDFT, and the
// serial port first compares defaults with current values.
TEST_F(ConfigWire, DefaultsOfOneItem) {
  g_nDataMode = 0;
  // The default query ends in '.' and so does the write that repeats its answers, TRGMOD0 and
  // TRGSTO30000. The reply to the data mode frame leaves out the middle items and the call still
  // succeeds.
  expectWire({{framed("TRGMOD^;TRGSTO^"), "TRGMOD0" + ACK + ";TRGSTO30000" + ACK + "."},
              {framed("TRGMOD0;TRGSTO30000"), "TRGMOD0" + ACK + ";TRGSTO30000" + ACK + "."},
              {"\x16M\rBUFMOD0;SHWNRD1;DECHDR1;IMGXFR2;HIBAUD1!", "BUFMOD0" + ACK + ";HIBAUD1" + ACK + "!"}},
             [&] { EXPECT_EQ(qmxSetConfigItemToDefaults(CONFIG_ITEM_TRIGGER, 0), RESULT_SUCCESS); });
  expectWire({{framed("SEQDFT", '!'), "SEQDFT" + ACK + "!"},
              {"\x16M\rBUFMOD0;SHWNRD1;DECHDR1;IMGXFR2;HIBAUD1!", "BUFMOD0" + ACK + ";HIBAUD1" + ACK + "!"}},
             [&] { EXPECT_EQ(qmxSetConfigItemToDefaults(CONFIG_ITEM_SEQUENCE, 1), RESULT_SUCCESS); });
  // The same line settings as the defaults: no line command.
  expectWire({{framed("232^", '!'), "232BAD9" + ACK + ",WRD2" + ACK + "!"},
              {framed("232?", '!'), "232BAD9" + ACK + ",WRD2" + ACK + "!"},
              {"\x16M\rBUFMOD0;SHWNRD1;DECHDR1;IMGXFR2;HIBAUD1!", "BUFMOD0" + ACK + ";HIBAUD1" + ACK + "!"}},
             [&] { EXPECT_EQ(qmxSetConfigItemToDefaults(CONFIG_ITEM_SERIAL_PORT, 0), RESULT_SUCCESS); });
  // 11 is not a valid item, so nothing is queried or reset, yet the data mode frame still goes out
  // before the error is returned.
  expectWire({{"\x16M\rBUFMOD0;SHWNRD1;DECHDR1;IMGXFR2;HIBAUD1!", "BUFMOD0" + ACK + ";HIBAUD1" + ACK + "!"}},
             [&] { EXPECT_EQ(qmxSetConfigItemToDefaults(static_cast<ConfigItem_t>(11), 0), RESULT_INVALID_PARAMETER); });
}

}  // namespace
