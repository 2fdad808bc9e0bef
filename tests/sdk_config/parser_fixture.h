// A fixture that points the SDK log at a private file and parses replies.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "config/config_model.h"
#include "config/reply_parser.h"
#include "frame/sdk_state.h"
#include "support/debug_print.h"
#include "test_support.h"

namespace qmx::test {

inline constexpr char ACK = 0x06;
inline constexpr char NAK = 0x15;
inline constexpr char ENQ = 0x05;

// token + ACK + '.'
inline std::string Full(const std::string& token) { return token + ACK + '.'; }

class ParserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetConfigStateForTest();
    g_bSerialImager = true;
    g_szEngineId[0] = '\0';
    g_szDeviceToken[0] = '\0';
    ASSERT_EQ(SdkLog().SetDebugFileName(dir_.file("parser.log").c_str()), 1);
    SdkLog().SetWriteToLogFile(1);
    ASSERT_EQ(SdkLog().DebugPrintf("start"), 1);
    offset_ = ReadFile(dir_.file("parser.log")).size();
  }
  void TearDown() override {
    SdkLog().SetWriteToLogFile(0);
    ResetConfigStateForTest();
  }
  // Parses a reply and returns what it added to the log.
  std::string Parse(const std::string& reply, int expectedResult = 1) {
    EXPECT_EQ(ParseReply(reply.data(), reply.size()), expectedResult);
    std::string all = ReadFile(dir_.file("parser.log"));
    std::string added = all.substr(offset_);
    offset_ = all.size();
    return added;
  }

  PrivateLockFolder locks_;
  TempDir dir_;
  size_t offset_ = 0;
};

}  // namespace qmx::test
