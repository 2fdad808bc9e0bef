// Result texts, the frame's small exports and the load-time state.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <atomic>

#include "frame/frame.h"
#include "frame/sdk_state.h"
#include "qmxImgrSdk.h"
#include "support/no_access.h"

namespace {

// Checks the result-text lookup, two small exports, the starting values of the SDK's globals and
// the hardware-line lock. Two tests walk the table of codes and texts below: one compares the
// texts, the other derives the smallest accepted buffer from each text's length. The state test
// reads process-wide globals, so a test that changes one has to put it back before that test runs
// in the same process.
struct TextCase {
  int32_t code;
  const char* text;
};

// Every code of the table, and values around and between them.
const TextCase kTexts[] = {
    {0, "Success"},
    {1, "Bad File Name"},
    {2, "Connection Not Supported."},
    {3, "Invalid Image Region Was Specified."},
    {4, "Failed To Communicate With Imager."},
    {5, "Undefined Error"},
    {6, "Error Cccurred During A File Operation."},
    {7, "Selected File Is Incompatible With Imager."},
    {8, "Selected File Is Invalid Or Corrupt."},
    {9, "Unable To Allocate Memory."},
    {10, "No Bar Code Found."},
    {11, "Error Opening Selected Port."},
    {12, "No Image Available From Imager."},
    {13, "Critical Error!  Imager Did Not Respond."},
    {14, "Imager Not Connected."},
    {15, "An Invalid Function Parameter Was Specified."},
    {16, "Unsupported Function."},
    {17, "An Error Occurred While Attempting To Upgrade Engine Firmware."},
    {18, "A Menu Symbol Was Decoded."},
    {19, "The Imager Firmware Is Corrupted And Should Be Re-Flashed."},
    {20, "Trigger Released."},
    {21, "The Device Did Not Capture A Valid Image For Intelligent Imaging."},
    {22, "The Captured Image Is Too Large To Perform Intelligent Imaging"},
    {23, "Buffer For Returned Data Too Small"},
    {24, "Port Access Denied, Already In Use"},
    {25, "Undefined Error"},
    {256, "Undefined Error"},
    {257, "Start Async Read Thread Failed"},
    {258, "Stop Async Read Thread Failed"},
    {259, "Async Read Thread Not Initialized"},
    {260, "Structure Size Mismatch"},
    {261, "Action Cancelled By User"},
    {262, "Menu Command Failed"},
    {263, "Compress Data Failed"},
    {264, "Decompress Data Failed"},
    {265, "Capture Image Failed"},
    {266, "Retrieve Image Failed"},
    {267, "Connected: Imager Running Boot Code"},
    {268, "Baud Rate Too Fast For Driver"},
    {269, "Data Bits,Parity,Stopbits Combination Not Supported"},
    {270, "Unicode Code Pages Unsupported"},
    {271, "Unspecified Error"},
    {272, "No Intelligent Image Decode"},
    {273, "The Device Did Not Capture A Valid Image For Intelligent Imaging."},
    {274, "Error Transferring Intelligent Image"},
    {275, "DLL File Not Found Or No Useable Functions"},
    {276, "Undefined Error"},
    {277, "Undefined Error"},
    {278, "Undefined Error"},
    {279, "Symbology Has No Max/Min"},
    {280, "Received Barcode Data Corrupt"},
    {281, "Undefined Error"},
    {1000, "Undefined Error"},
    {-1, "Undefined Error"},
};

TEST(ErrorMessage, EveryCodeGivesItsText) {
  for (const TextCase& c : kTexts) {
    char buf[128];
    // With no zero byte in the buffer beforehand, the string comparison can only match if the call
    // writes its own terminator.
    std::memset(buf, 'x', sizeof buf);
    // An assertion, because after a failed call the buffer holds no terminator and must not be
    // compared as a string.
    ASSERT_EQ(qmxGetErrorMessage(static_cast<Result_t>(c.code), buf, sizeof buf), RESULT_SUCCESS) << c.code;
    EXPECT_STREQ(buf, c.text) << c.code;
  }
}

TEST(ErrorMessage, SizeMustExceedTheTextLength) {
  for (const TextCase& c : kTexts) {
    // Length without the terminator. The check of buf[len + 1] below needs it to be at most 126
    // for the 128-byte buffer.
    const uint32_t len = static_cast<uint32_t>(std::strlen(c.text));
    char buf[128];
    std::memset(buf, 'x', sizeof buf);
    // Exactly the length: no room for the terminator; destination untouched.
    EXPECT_EQ(qmxGetErrorMessage(static_cast<Result_t>(c.code), buf, len), RESULT_BUFFER_TOO_SMALL) << c.code;
    // Compares all 128 bytes, so a truncated copy made before the refusal would show up too.
    EXPECT_EQ(std::string(buf, sizeof buf), std::string(sizeof buf, 'x')) << c.code;
    // One more byte is enough, and nothing past the terminator is written.
    EXPECT_EQ(qmxGetErrorMessage(static_cast<Result_t>(c.code), buf, len + 1), RESULT_SUCCESS) << c.code;
    EXPECT_EQ(std::string(buf), c.text);
    // For "Success" the length is 7: a size of 8 fills buf[0] to buf[7], and buf[8] must still be
    // 'x'.
    EXPECT_EQ(buf[len + 1], 'x');
  }
  char buf[8];
  EXPECT_EQ(qmxGetErrorMessage(RESULT_SUCCESS, buf, 8), RESULT_SUCCESS);
  EXPECT_STREQ(buf, "Success");
  EXPECT_EQ(qmxGetErrorMessage(RESULT_SUCCESS, buf, 7), RESULT_BUFFER_TOO_SMALL);
  // A size of zero with a usable pointer counts as too small, not as an invalid parameter.
  EXPECT_EQ(qmxGetErrorMessage(RESULT_SUCCESS, buf, 0), RESULT_BUFFER_TOO_SMALL);
}

TEST(ErrorMessage, NullOrUnreadableDestination) {
  EXPECT_EQ(qmxGetErrorMessage(RESULT_SUCCESS, nullptr, 100), RESULT_INVALID_PARAMETER);
  // This pointer is not null but its memory can't be accessed, so a null check alone is not
  // enough: the call has to return an error instead of faulting.
  const qmxtest::NoAccessPage page;
  ASSERT_NE(page.get(), nullptr);
  EXPECT_EQ(qmxGetErrorMessage(RESULT_SUCCESS, static_cast<char*>(page.get()), 100), RESULT_INVALID_PARAMETER);
}

TEST(Frame, SmallExports) {
  EXPECT_EQ(DotNetCharSize(), 1);
  for (uint32_t cp : {0u, 437u, 1200u, 1252u, 65001u, 0xFFFFFFFFu})
    EXPECT_EQ(qmxSetBarcodeDataCodePage(cp), RESULT_UNICODE_UNSUPPORTED) << cp;
  // Sets the flag directly, without a connection, to show that the refusal does not depend on it.
  // It is cleared again because LoadTimeState expects false.
  g_bConnected = true;
  EXPECT_EQ(qmxSetBarcodeDataCodePage(1252), RESULT_UNICODE_UNSUPPORTED);
  g_bConnected = false;
}

TEST(Frame, LoadTimeState) {
  EXPECT_FALSE(g_bConnected);
  EXPECT_EQ(g_pImager, nullptr);
  EXPECT_EQ(g_pReplyBuffer, nullptr);
  EXPECT_EQ(g_pImageBuffer, nullptr);
  EXPECT_EQ(g_dwImageBufferSize, 0u);
  EXPECT_STREQ(g_szPortName, "");
  // The library name is preset while its handle is still null: having a name does not mean the
  // library is loaded.
  EXPECT_STREQ(g_szHardwareLineDll, plat::platformLibraryName("TrigLines").c_str());
  EXPECT_EQ(g_hHardwareLineDll, nullptr);
  EXPECT_FALSE(g_bHardwareLineBusy.load());
  EXPECT_EQ(g_nDataMode, 0);
  EXPECT_FALSE(g_bBootCode);
  EXPECT_TRUE(g_bSkipProbeDrain);
  EXPECT_TRUE(g_bSerialImager);
  EXPECT_STREQ(g_szEngineId, "70x0");
  EXPECT_STREQ(g_szDeviceToken, "");
  for (bool set : g_bCommPortTimeoutSet) EXPECT_FALSE(set);
  EXPECT_EQ(g_nWritePos, 0);
  EXPECT_EQ(g_nReadPos, 0);
  EXPECT_EQ(g_RawData.dwSize, sizeof(RawData_t));
  // Compares with the empty value of whatever type the atomic holds, so the check does not depend
  // on how the handle is defined.
  EXPECT_EQ(g_hUserEvent.load(), decltype(g_hUserEvent.load()){});
  EXPECT_EQ(g_pfnUserCallback.load(), nullptr);
  EXPECT_EQ(g_hPollTriggerData, nullptr);
  EXPECT_EQ(g_hCancelEvent, nullptr);
  EXPECT_EQ(g_hDecodeBufferMutex, nullptr);
}

TEST(Frame, HardwareLineLockExcludes) {
  qmx::LockHardwareLine();
  EXPECT_TRUE(g_bHardwareLineBusy.load());
  std::atomic<bool> taken{false};
  std::thread other([&] {
    qmx::LockHardwareLine();
    taken = true;
    qmx::UnlockHardwareLine();
  });
  // Gives the other thread time to reach the lock. If it starts late, the next check still passes,
  // so a slow machine can't cause a false failure.
  plat::sleepMs(20);
  EXPECT_FALSE(taken.load());
  // Has to come before the join: the other thread can't finish until it gets the lock held here.
  qmx::UnlockHardwareLine();
  other.join();
  EXPECT_TRUE(taken.load());
  EXPECT_FALSE(g_bHardwareLineBusy.load());
}

}  // namespace
