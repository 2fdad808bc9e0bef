// The upgrade functions are exported by the shared library under their plain names.
#include <gtest/gtest.h>

#include "platform/system.h"
#include "qmxImgrSdk.h"

namespace {

TEST(UpgradeExports, PlainNamesThatAnswerWithoutAConnection) {
  plat::Library lib;
  ASSERT_TRUE(lib.open(QMX_SDK_LIBRARY)) << lib.error();
  using Upgrade = Result_t (*)(const char*, uint32_t*, QmxWindowHandle);
  for (const char* name : {"qmxUpgradeFirmware", "qmxUpgradeBootCode"}) {
    auto f = reinterpret_cast<Upgrade>(lib.symbol(name));
    ASSERT_NE(f, nullptr) << name;
    EXPECT_EQ(f("app.qfw", nullptr, 0), RESULT_NOT_CONNECTED) << name;
  }
}

}  // namespace
