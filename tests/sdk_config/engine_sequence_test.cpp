// The engine information ("ENGFSL") and the sequence block ("SEQBLK").
#include <cstring>
#include <string>

#include "parser_fixture.h"

namespace {

using namespace qmx;
using namespace qmx::test;

// Field numbers are two hexadecimal characters: 0A is field 10, 12 is field 18.
const char kEngineValue[] =
    "0052A:01QLN1234567:02CUST99:03 -12:04+34:0550:06120:07130:0840:09ABCD1234:0AFW 9.9:0B2:0C1:0D1000:"
    "0E50:0F60:1070:1148000000:12DEADBEEF:13junk:zzjunk";

TEST_F(ParserTest, EngineInformationFillsItsRecordAndLogsIt) {
  g_capabilities.imageColumns = 1280;
  g_bSerialImager = false;
  g_configCache.decoder.illumination = 0;
  const std::string log = Parse(Full(std::string("ENGFSL") + kEngineValue));

  const EngineInfo_t& e = g_engineInfo;
  EXPECT_EQ(e.dwStructSize, 140u);
  EXPECT_STREQ(e.engineId, "52A");
  EXPECT_STREQ(e.serialNumber, "QLN1234567");
  EXPECT_STREQ(e.customSerialNumber, "CUST99");
  EXPECT_EQ(e.aimerX, -12);
  EXPECT_EQ(e.aimerY, 34);
  EXPECT_EQ(e.laserPower, 50);
  EXPECT_EQ(e.redLedMaxMa, 120);
  EXPECT_EQ(e.greenLedMaxMa, 130);
  EXPECT_EQ(e.aimerMaxMa, 40);
  EXPECT_STREQ(e.firmwareChecksum, "ABCD123") << "cut to its 8-byte field";
  EXPECT_STREQ(e.firmwareRevision, "FW 9.9");
  EXPECT_EQ(e.ledControlMode, 2);
  EXPECT_EQ(e.ledColor, 1);
  EXPECT_EQ(e.pwmClockFreq, 1000);
  EXPECT_EQ(e.redLedMa, 50);
  EXPECT_EQ(e.greenLedMa, 60);
  EXPECT_EQ(e.aimerMa, 70);
  EXPECT_EQ(e.pixelClock, 48000000);
  EXPECT_STREQ(e.registerChecksum, "DEADBEE");
  EXPECT_STREQ(g_configCache.version.serialNumber, "QLN1234567");
  EXPECT_EQ(g_configCache.decoder.illumination, 1);
  EXPECT_FALSE(g_bLegacyEngine);
  EXPECT_EQ(g_capabilities.engineCode, 261);

  EXPECT_EQ(log,
            "EngineInfo_t:\r\n"
            "\tEngine Id:        52A\r\n"
            "\tQLN Serial #:     QLN1234567\r\n"
            "\tCustom Serial #:  CUST99\r\n"
            "\tAimer X:          -12\r\n"
            "\tAimer Y:          34\r\n"
            "\tLaser Power:      50\r\n"
            "\tFirmware CkSum:   ABCD123\r\n"
            "\tFirmware Rev:     FW 9.9\r\n"
            "\tLED Control Mode: 2\r\n"
            "\tLED Color:        Red\r\n"
            "\tPWM Clock Freq:   1000\r\n"
            "\tRed LED mA:       50\r\n"
            "\tRed LED Max mA:   120\r\n"
            "\tGreen LED mA:     60\r\n"
            "\tGreen LED Max mA: 130\r\n"
            "\tAimer mA:         70\r\n"
            "\tAimer Max mA:     40\r\n"
            "\tPixel Clock:      48000000\r\n"
            "\tRegister ChkSum:  DEADBEE\r\n");
}

TEST_F(ParserTest, EngineInformationEdgeCases) {
  // An empty value is no engine information: nothing changes and nothing is logged.
  g_engineInfo.aimerX = 5;
  EXPECT_EQ(Parse(Full("ENGFSL")), "");
  EXPECT_EQ(g_engineInfo.aimerX, 5);
  EXPECT_TRUE(g_bLegacyEngine);

  // Every field starts from zero; numbers without digits are 0; LED color other than 1 is green.
  g_capabilities.imageColumns = 640;
  g_bSerialImager = true;
  const std::string log = Parse(Full("ENGFSL03abc:0C2:01" + std::string(80, 'S')));
  EXPECT_EQ(g_engineInfo.aimerX, 0);
  EXPECT_EQ(g_engineInfo.ledColor, 2);
  EXPECT_EQ(std::strlen(g_engineInfo.serialNumber), 15u);
  EXPECT_EQ(std::strlen(g_configCache.version.serialNumber), 15u);
  EXPECT_NE(log.find("\tLED Color:        Green\r\n"), std::string::npos);
  EXPECT_EQ(g_capabilities.engineCode, 110);

  struct Case { int32_t columns; bool serial; int32_t code; };
  for (const Case c : {Case{752, true, 110}, Case{753, true, 130}, Case{1280, true, 260}, Case{2048, false, 131}}) {
    g_capabilities.imageColumns = c.columns;
    g_bSerialImager = c.serial;
    ParseEngineInfo("0000", 4);
    EXPECT_EQ(g_capabilities.engineCode, c.code) << c.columns;
  }

  // Out-of-range numbers saturate instead of overflowing; a trailing odd character is ignored.
  ParseEngineInfo("1199999999999999:03-99999999999:1", 33);
  EXPECT_EQ(g_engineInfo.pixelClock, INT32_MAX);
  EXPECT_EQ(g_engineInfo.aimerX, INT32_MIN);
  ParseEngineInfo(nullptr, 10);
  EXPECT_EQ(g_engineInfo.dwStructSize, 140u);
}

TEST_F(ParserTest, EngineFieldNumberMustBeTwoHexadecimalDigits) {
  // A zero byte, a sign, a blank or a letter outside 0-9, A-F in the number:
  // the field is skipped (its value too), the fields around it are read.
  const std::string bad[] = {std::string("3\0", 2), std::string("\0" "3", 2), "-3", " 3", "3 ", "0G", "x3"};
  for (const std::string& number : bad) {
    SCOPED_TRACE(::testing::Message() << "number " << static_cast<int>(number[0]) << "," << static_cast<int>(number[1]));
    const std::string value = "0412:" + number + "77:0555";
    ParseEngineInfo(value.data(), value.size());
    EXPECT_EQ(g_engineInfo.aimerX, 0) << "not stored as field 3";
    EXPECT_EQ(g_engineInfo.aimerY, 12);
    EXPECT_EQ(g_engineInfo.laserPower, 55);
  }
  // Either case of the hexadecimal digits is a number.
  ParseEngineInfo("0c1:0B7", 7);
  EXPECT_EQ(g_engineInfo.ledColor, 1);
  EXPECT_EQ(g_engineInfo.ledControlMode, 7);
  // Through the parser, with the zero byte inside the reply.
  Parse(Full(std::string("ENGFSL0412:3\0" "77:0555", 20)));
  EXPECT_EQ(g_engineInfo.aimerX, 0);
  EXPECT_EQ(g_engineInfo.aimerY, 12);
  EXPECT_EQ(g_engineInfo.laserPower, 55);
}

std::string Hex(const std::string& s) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

TEST(SequenceBlock, Example) {
  SequenceConfig_t seq{};
  seq.entryCount = 5;
  EXPECT_EQ(ParseSequenceBlock("62001041424344FFFF", &seq), RESULT_SUCCESS);
  EXPECT_EQ(seq.entryCount, 1);
  EXPECT_EQ(seq.entries[0].symbology, SYM_CODE39);
  EXPECT_EQ(seq.entries[0].length, 10);
  EXPECT_STREQ(seq.entries[0].matchString, "ABCD");
}

TEST(SequenceBlock, EmptyListMarksTheFirstEntryEmpty) {
  SequenceConfig_t seq{};
  seq.entries[0].symbology = SYM_QR;
  std::strcpy(seq.entries[0].matchString, "old");
  EXPECT_EQ(ParseSequenceBlock("FFFF", &seq), RESULT_SUCCESS);
  EXPECT_EQ(seq.entryCount, 0);
  EXPECT_EQ(seq.entries[0].symbology, 47);
  EXPECT_EQ(seq.entries[0].length, 9999);
  EXPECT_STREQ(seq.entries[0].matchString, "");
  EXPECT_EQ(ParseSequenceBlock("ff", &seq), RESULT_SUCCESS);
}

TEST(SequenceBlock, SeveralEntriesLowerCaseEndsAndSharedLetters) {
  SequenceConfig_t seq{};
  // 'c' maps back to UPC-A, 'z' to Aztec, 'f' to IATA 2 of 5.
  const std::string block = "630012" + Hex("1234") + "ff" + "7a0005FF" + "669999" + Hex("x") + "fFFf";
  EXPECT_EQ(ParseSequenceBlock(block.c_str(), &seq), RESULT_SUCCESS);
  ASSERT_EQ(seq.entryCount, 3);
  EXPECT_EQ(seq.entries[0].symbology, SYM_UPCA);
  EXPECT_EQ(seq.entries[0].length, 12);
  EXPECT_STREQ(seq.entries[0].matchString, "1234");
  EXPECT_EQ(seq.entries[1].symbology, SYM_AZTEC);
  EXPECT_EQ(seq.entries[1].length, 5);
  EXPECT_STREQ(seq.entries[1].matchString, "");
  EXPECT_EQ(seq.entries[2].symbology, SYM_IATA25);
  EXPECT_EQ(seq.entries[2].length, 9999);
  EXPECT_STREQ(seq.entries[2].matchString, "x");
}

TEST(SequenceBlock, MatchStringsStopAfter31Characters) {
  SequenceConfig_t seq{};
  // Exactly 31 characters: the "FF" after them is the dropped pair.
  std::string block = "620010" + Hex(std::string(31, 'A')) + "FF" + "FF";
  EXPECT_EQ(ParseSequenceBlock(block.c_str(), &seq), RESULT_SUCCESS);
  EXPECT_EQ(seq.entryCount, 1);
  EXPECT_EQ(std::string(seq.entries[0].matchString), std::string(31, 'A'));
  // 32 characters: the 32nd is dropped and the next pair starts the next entry.
  block = "620010" + Hex(std::string(31, 'A')) + Hex("B") + "630001" + Hex("C") + "FF" + "FF";
  EXPECT_EQ(ParseSequenceBlock(block.c_str(), &seq), RESULT_SUCCESS);
  ASSERT_EQ(seq.entryCount, 2);
  EXPECT_EQ(std::string(seq.entries[0].matchString), std::string(31, 'A'));
  EXPECT_EQ(seq.entries[1].symbology, SYM_UPCA);
  EXPECT_STREQ(seq.entries[1].matchString, "C");
}

TEST(SequenceBlock, AtMostTwelveEntries) {
  std::string block;
  for (int i = 0; i < 14; ++i) block += "740003FF";  // 't' Telepen
  block += "FF";
  SequenceConfig_t seq{};
  EXPECT_EQ(ParseSequenceBlock(block.c_str(), &seq), RESULT_SUCCESS);
  EXPECT_EQ(seq.entryCount, 12);
  EXPECT_EQ(seq.entries[11].symbology, SYM_TELEPEN);
}

TEST(SequenceBlock, BadBlocksGiveInvalidParameterAndNoEntries) {
  const char* bad[] = {
      "750010FFFF",      // 'u' is no code letter
      "zz0010FFFF",      // not hexadecimal
      "6200a0FFFF",      // length not all digits
      "62001",           // length cut short
      "620010414243",    // match string without its end
      "6200104G42FFFF",  // a pair that is no hexadecimal byte
      "",                // nothing at all
      "0000",            // code 0
  };
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    SequenceConfig_t seq{};
    seq.entryCount = 3;
    EXPECT_EQ(ParseSequenceBlock(text, &seq), RESULT_INVALID_PARAMETER);
    EXPECT_EQ(seq.entryCount, 0);
  }
  SequenceConfig_t seq{};
  EXPECT_EQ(ParseSequenceBlock(nullptr, &seq), RESULT_INVALID_PARAMETER);
  EXPECT_EQ(ParseSequenceBlock("FFFF", nullptr), RESULT_INVALID_PARAMETER);
}

TEST_F(ParserTest, SequenceBlockReplyStillSetsItsBitWhenBad) {
  g_configCache.sequence.entryCount = 4;
  EXPECT_EQ(Parse(Full("SEQBLK750010FFFF")), "Sequence Barcodes: 0\n\r\n");
  EXPECT_EQ(g_configCache.sequence.entryCount, 0);
  EXPECT_EQ(g_configCache.sequence.dwMask, 0x2u);
  EXPECT_EQ(Parse(Full("SEQBLK7400034142FF620000FFFF")),
            "Sequence Barcodes: 2\n\r\n"
            "\tSym Id: 41  Length: 3  MatchString: AB\n\r\n"
            "\tSym Id: 5  Length: 0  MatchString: \n\r\n");
}

}  // namespace
