// What libPortCore.so exports, read with the run-time loader: CComImager, its
// table and the type information of the interfaces it implements (so that a
// program can catch and cast across the library), and nothing of the internals.
#include <gtest/gtest.h>

#include "platform/system.h"

namespace {

TEST(PortCoreExports, TheClassesAndNothingOfTheInternals) {
  plat::Library lib;
  ASSERT_TRUE(lib.open(QMX_PORTCORE_LIBRARY)) << lib.error();
  for (const char* name : {"_ZN10CComImagerC1Ev", "_ZN10CComImagerD1Ev", "_ZN10CComImager10OpenDriverEPc",
                           "_ZN10CComImagerC1ERKS_", "_ZN10CComImageraSERKS_",
                           "_ZTV10CComImager", "_ZTV7CImager", "_ZTI10CComImager", "_ZTI5HCOMM",
                           "_ZTI16HTRANSFER_STATUS", "_ZTI16HCOMMAND_HANDLER"})
    EXPECT_NE(lib.symbol(name), nullptr) << name;
  for (const char* name : {"_ZN8portcore15ClassifyPendingEPKhmm", "_ZN8portcore19ProbeAnswerBootCodeEPKhm"})
    EXPECT_EQ(lib.symbol(name), nullptr) << name;
}

}  // namespace
