// The settings store and its registry view.
#include "platform/settings.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "platform/registry.h"
#include "test_files.h"

namespace {

using namespace plat;
using qmxtest::TempDir;

const KeyPath kSdkKey{"SOFTWARE", "Quillon", "VistaDemos"};
const KeyPath kTimeoutsKey{"SOFTWARE", "Quillon", "VistaDemos", "CommPortTimeouts"};

TEST(Settings, MissingFileIsAnEmptyStoreAndMissingKeysHaveNoValues) {
  TempDir dir;
  std::string error;
  auto store = SettingsStore::load(dir.file("none.toml"), &error);
  ASSERT_TRUE(store) << error;
  EXPECT_FALSE(store->keyExists(kSdkKey));
  EXPECT_TRUE(store->values(kSdkKey).empty());
  EXPECT_FALSE(store->dword(kSdkKey, "PowerUser"));
}

TEST(Settings, ReadsNestedTablesCaseInsensitively) {
  TempDir dir;
  const std::string path = dir.write("s.toml", R"(
[SOFTWARE.Quillon.VistaDemos]
PowerUser = 1
UseHardwareFlowControl = true
Label = "bench 3"

[SOFTWARE.Quillon.VistaDemos.CommPortTimeouts]
ReadTimeoutConstant = 300
ReadIntervalTimeout = -1
)");
  std::string error;
  auto store = SettingsStore::load(path, &error);
  ASSERT_TRUE(store) << error;
  EXPECT_TRUE(store->keyExists({"software", "QUILLON", "vistademos"}));
  EXPECT_EQ(store->dword(kSdkKey, "poweruser"), 1u);
  EXPECT_EQ(store->dword(kSdkKey, "UseHardwareFlowControl"), 1u);
  EXPECT_EQ(store->text(kSdkKey, "Label"), "bench 3");
  EXPECT_FALSE(store->dword(kSdkKey, "Label"));
  EXPECT_EQ(store->dword(kTimeoutsKey, "ReadIntervalTimeout"), 0xFFFFFFFFu);

  // The values of a key, without its subkeys, ordered by name.
  const auto values = store->values(kSdkKey);
  ASSERT_EQ(values.size(), 3u);
  EXPECT_EQ(values[0].name, "Label");
  EXPECT_EQ(values[0].type, SettingsValue::Type::String);
  EXPECT_EQ(values[1].name, "PowerUser");
  EXPECT_EQ(values[2].name, "UseHardwareFlowControl");
  EXPECT_EQ(values[2].dword, 1u);
}

TEST(Settings, MalformedFileIsReportedWithNameAndLine) {
  TempDir dir;
  struct Case {
    const char* text;
    const char* line;
  } cases[] = {
      {"[SOFTWARE]\nA = 1\nB = \n", ":3"},
      {"[SOFTWARE]\nA = 1\n\n\nBig = 4294967296\n", ":5"},
      {"Small = -2147483649\n", ":1"},
      {"[[ports]]\ndriver = 'x'\nname = \"COM1\"\npath = \"/dev/a\"\n[[ports]]\nname = \"COM2\"\n", ":6"},
      {"[a\n", ":1"},
  };
  for (const Case& c : cases) {
    const std::string path = dir.write("bad.toml", c.text);
    std::string error;
    EXPECT_FALSE(SettingsStore::load(path, &error)) << c.text;
    EXPECT_NE(error.find(path + c.line), std::string::npos) << error;
  }
}

TEST(Settings, UnreadableFileIsAnErrorNotAnEmptyStore) {
  TempDir dir;
  std::string error;
  EXPECT_FALSE(SettingsStore::load(dir.path(), &error));
  EXPECT_NE(error.find(dir.path() + ": "), std::string::npos) << error;
}

TEST(Settings, SavesAndReadsBackValuesAndPorts) {
  TempDir dir;
  const std::string path = dir.file("sub/settings.toml");
  SettingsStore store(path);
  store.setDword(kSdkKey, "PowerUser", 1);
  store.setDword(kTimeoutsKey, "ReadTimeoutConstant", 0xFFFFFFFFu);
  store.setText(kSdkKey, "Label", "a \"quoted\" text");
  store.setPorts({{"\\Device\\RORADU0", "COM9", "/dev/pts/7"}, {"\\Device\\Serial0", "COM1", "/dev/ttyS0"}});
  std::string error;
  ASSERT_EQ(store.save(&error), 0) << error;

  // Same spelling reused; value replaced, not duplicated.
  auto back = SettingsStore::load(path, &error);
  ASSERT_TRUE(back) << error;
  back->setDword({"software", "quillon", "vistademos"}, "poweruser", 0);
  ASSERT_EQ(back->save(&error), 0) << error;
  back = SettingsStore::load(path, &error);
  ASSERT_TRUE(back) << error;
  EXPECT_EQ(back->dword(kSdkKey, "PowerUser"), 0u);
  EXPECT_EQ(back->values(kSdkKey).size(), 2u);
  EXPECT_EQ(back->dword(kTimeoutsKey, "ReadTimeoutConstant"), 0xFFFFFFFFu);
  EXPECT_EQ(back->text(kSdkKey, "Label"), "a \"quoted\" text");
  const auto ports = back->ports();
  ASSERT_EQ(ports.size(), 2u);  // in file order
  EXPECT_EQ(ports[0].name, "COM9");
  EXPECT_EQ(ports[0].driver, "\\Device\\RORADU0");
  EXPECT_EQ(ports[1].path, "/dev/ttyS0");

  EXPECT_TRUE(back->removeValue(kSdkKey, "label"));
  EXPECT_FALSE(back->removeValue(kSdkKey, "label"));
  EXPECT_FALSE(back->text(kSdkKey, "Label"));
}

TEST(Settings, PathComesFromTheEnvironment) {
  ::setenv(kSettingsEnv, "/tmp/qmx-elsewhere.toml", 1);
  EXPECT_EQ(settingsPath(), "/tmp/qmx-elsewhere.toml");
  ::setenv(kSettingsEnv, "", 1);
  EXPECT_EQ(settingsPath(), kDefaultSettingsPath);
  ::unsetenv(kSettingsEnv);
  EXPECT_EQ(settingsPath(), kDefaultSettingsPath);
}

TEST(Registry, PortListKeyListsDriverEntriesWithTheirComNames) {
  TempDir dir;
  const std::string path = dir.write("s.toml", R"(
[SOFTWARE.Quillon.VistaDemos]
PowerUser = 1

[[ports]]
driver = '\Device\Serial0'
name = "COM1"
path = "/dev/qmx-test-a"

[[ports]]
driver = '\Device\RORADU0'
name = "COM7"
path = "/dev/qmx-test-b"
)");
  RegistryView reg(path);
  ASSERT_EQ(reg.error(), "");
  const KeyPath serialComm{"HARDWARE", "DEVICEMAP", "SERIALCOMM"};
  EXPECT_TRUE(RegistryView::isPortListKey({"hardware", "devicemap", "serialcomm"}));
  EXPECT_TRUE(reg.keyExists(serialComm));
  EXPECT_TRUE(reg.keyExists({"HARDWARE"}));
  const auto values = reg.values(serialComm);
  ASSERT_GE(values.size(), 2u);
  EXPECT_EQ(values[0].name, "\\Device\\Serial0");
  EXPECT_EQ(values[0].text, "COM1");
  EXPECT_EQ(values[1].name, "\\Device\\RORADU0");
  EXPECT_EQ(values[1].text, "COM7");
  EXPECT_EQ(reg.dword(kSdkKey, "PowerUser"), 1u);
  EXPECT_FALSE(reg.keyExists({"SOFTWARE", "Other"}));
  EXPECT_TRUE(reg.values({"SOFTWARE", "Other"}).empty());
}

TEST(Registry, UnreadableStoreLeavesTheViewEmptyWithTheReason) {
  TempDir dir;
  const std::string path = dir.write("s.toml", "[SOFTWARE\n");
  RegistryView reg(path);
  EXPECT_NE(reg.error().find(path + ":1"), std::string::npos) << reg.error();
  EXPECT_FALSE(reg.keyExists({"HARDWARE", "DEVICEMAP", "SERIALCOMM"}));
  EXPECT_TRUE(reg.values({"HARDWARE", "DEVICEMAP", "SERIALCOMM"}).empty());
}

}  // namespace
