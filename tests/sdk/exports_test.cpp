// What the shared library exports: the flat functions under their plain names,
// the code-page function under its C++ name, the class interfaces' members,
// and nothing of the internals.
#include <gtest/gtest.h>

#include "platform/system.h"
#include "qmxImgrSdk.h"

namespace {

TEST(Exports, NamesOfTheSharedLibrary) {
  plat::Library lib;
  ASSERT_TRUE(lib.open(QMX_SDK_LIBRARY)) << lib.error();
  for (const char* name : {"qmxGetErrorMessage", "DotNetCharSize", "qmxSendMessage", "qmxSendActionCommand",
                           "qmxSendPlugAndPlayCommand"})
    EXPECT_NE(lib.symbol(name), nullptr) << name;
  for (const char* name : {"qmxConnect", "qmxNamedConnect", "qmxDisconnect", "qmxEngineConnected",
                           "qmxSetHardwareLineDllFileName", "qmxSetAsyncMethods", "qmxGetAsyncResult",
                           "qmxCaptureBarcode", "qmxCaptureRawBarcode", "qmxCancelIo"})
    EXPECT_NE(lib.symbol(name), nullptr) << name;
  EXPECT_EQ(lib.symbol("_ZN3qmx17StartReaderThreadEv"), nullptr);
  // Decorated with its argument type, as g++ does: unsigned int -> 'j'.
  EXPECT_NE(lib.symbol("_Z25qmxSetBarcodeDataCodePagej"), nullptr);
  EXPECT_EQ(lib.symbol("qmxSetBarcodeDataCodePage"), nullptr);
  // Inline members and tables of the class interfaces.
  EXPECT_NE(lib.symbol("_ZN7CImager10IsPortOpenEv") ? lib.symbol("_ZN7CImager10IsPortOpenEv")
                                                      : lib.symbol("_ZNK7CImager10IsPortOpenEv"),
            nullptr);
  EXPECT_NE(lib.symbol("_ZTV7CImager"), nullptr);
  EXPECT_NE(lib.symbol("_ZTV5HCOMM"), nullptr);
  EXPECT_NE(lib.symbol("_ZTV16HTRANSFER_STATUS"), nullptr);
  EXPECT_NE(lib.symbol("_ZTV16HCOMMAND_HANDLER"), nullptr);
  for (const char* name : {"_ZN10CComImager17SetDebugSleepFlagEi", "_ZN10CComImager17ImagerIsConnectedEv",
                           "_ZN10CComImager12GetPowerHwndEv", "_ZN10CComImager25SetXmodemWaitForSecondAckEi"})
    EXPECT_NE(lib.symbol(name), nullptr) << name;
  // The copies and copy assignments of the four interface classes, and the
  // log class's inline accessors.
  for (const char* name : {"_ZN7CImagerC1ERKS_", "_ZN7CImageraSERKS_", "_ZN5HCOMMC1ERKS_", "_ZN5HCOMMaSERKS_",
                           "_ZN16HTRANSFER_STATUSC1ERKS_", "_ZN16HTRANSFER_STATUSaSERKS_",
                           "_ZN16HCOMMAND_HANDLERC1ERKS_", "_ZN16HCOMMAND_HANDLERaSERKS_",
                           "_ZNK11CDebugPrint12GetLastErrorEv", "_ZNK11CDebugPrint8FileNameEv",
                           "_ZNK11CDebugPrint8LockNameEv", "_ZNK11CDebugPrint6BannerEv"})
    EXPECT_NE(lib.symbol(name), nullptr) << name;
  // Internals stay hidden.
  EXPECT_EQ(lib.symbol("g_bConnected"), nullptr);
  EXPECT_EQ(lib.symbol("_ZN3qmx17OpenDeviceForTestEPKcj"), nullptr);
  EXPECT_EQ(lib.symbol("_ZN3qmx13CompleteReplyEj"), nullptr);

  using GetText = Result_t (*)(Result_t, char*, uint32_t);
  auto get = reinterpret_cast<GetText>(lib.symbol("qmxGetErrorMessage"));
  ASSERT_NE(get, nullptr);
  char text[32];
  EXPECT_EQ(get(RESULT_TRIGGER_RELEASED, text, sizeof text), RESULT_SUCCESS);
  EXPECT_STREQ(text, "Trigger Released.");
  using CodePage = Result_t (*)(uint32_t);
  auto cp = reinterpret_cast<CodePage>(lib.symbol("_Z25qmxSetBarcodeDataCodePagej"));
  ASSERT_NE(cp, nullptr);
  EXPECT_EQ(cp(1252), RESULT_UNICODE_UNSUPPORTED);
}

}  // namespace
