// The port list: stored entries merged with discovery below a fake /dev.
#include "platform/port_list.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <filesystem>

#include "platform/settings.h"
#ifndef _WIN32
#include "port_discovery.h"
#endif
#include "support/env.h"
#include "test_files.h"

namespace {

using namespace plat;
using qmxtest::TempDir;
namespace fs = std::filesystem;

#ifndef _WIN32
// Discovery below /dev and sysfs: Linux's (win32_platform_test reads SERIALCOMM).

// A fake /dev and /sys/class/tty. ttyS nodes count by the UART type sysfs
// gives them, whatever their driver (on current kernels every one is bound to
// the serial-base "port" driver): ttyS0 has a 16550A (4), ttyS1 and ttyS3 are
// empty slots (0), ttyS2 has no sysfs entry, ttyS4 a garbled type. USB
// converters and CDC-ACM ports are listed whenever present. The ttyS nodes
// are FIFOs: opening one to ask it would hang the test.
class Discovery : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir.path().empty());
    dev = dir.path() + "/dev";
    sys = dir.path() + "/sys";
    fs::create_directories(dev);
    for (const char* n : {"ttyUSB0", "ttyUSB2", "ttyACM0", "ttyACM1", "ttyUSBx", "tty0", "ttyACM"})
      dir.write("dev/" + std::string(n), "");
    for (const char* n : {"ttyS0", "ttyS1", "ttyS2", "ttyS3", "ttyS4"})
      ASSERT_EQ(::mkfifo((dev + "/" + n).c_str(), 0600), 0);
    plantTty("ttyS0", "4\n");
    plantTty("ttyS1", "0\n");
    plantTty("ttyS3", "0\n");
    plantTty("ttyS4", "x\n");
  }
  void plantTty(const std::string& name, const std::string& type) {
    const std::string entry = sys + "/" + name;
    fs::create_directories(entry);
    fs::create_directories(sys + "/devices/serial-base/" + name + "/drivers/port");
    fs::create_directory_symlink(sys + "/devices/serial-base/" + name + "/drivers/port", entry + "/driver");
    dir.write("sys/" + name + "/type", type);
  }
  TempDir dir;
  std::string dev, sys;
};

TEST_F(Discovery, FindsPortsWithHardwareAndNumbersThem) {
  const auto found = detail::discoverPorts(dev, sys);
  ASSERT_EQ(found.size(), 5u);
  const PortEntry expected[] = {
      {"\\Device\\Serial0", "COM1", dev + "/ttyS0"},  {"\\Device\\VCP0", "COM33", dev + "/ttyUSB0"},
      {"\\Device\\VCP2", "COM35", dev + "/ttyUSB2"},  {"\\Device\\RORADU0", "COM65", dev + "/ttyACM0"},
      {"\\Device\\RORADU1", "COM66", dev + "/ttyACM1"},
  };
  for (size_t i = 0; i < found.size(); ++i) {
    EXPECT_EQ(found[i].driver, expected[i].driver) << i;
    EXPECT_EQ(found[i].comName, expected[i].comName) << i;
    EXPECT_EQ(found[i].devicePath, expected[i].devicePath) << i;
  }
}

TEST_F(Discovery, StoredEntriesComeFirstAndTakenNumbersMoveUp) {
  const std::string path = dir.write("s.toml", "[[ports]]\n"
                                               "driver = '\\Device\\RORADU9'\n"
                                               "name = \"COM65\"\n"
                                               "path = \"/dev/pts/3\"\n"
                                               "[[ports]]\n"
                                               "driver = '\\Device\\VCP0'\n"
                                               "name = \"COM4\"\n"
                                               "path = \"" + dev + "/ttyUSB0\"\n");
  std::string error;
  auto store = SettingsStore::load(path, &error);
  ASSERT_TRUE(store) << error;
  const auto ports = detail::listPorts(*store, dev, sys);
  std::vector<std::string> got;
  for (const PortEntry& e : ports) got.push_back(e.comName + "=" + e.devicePath);
  // ttyUSB0 is listed once, under its stored name; ttyACM0 (COM65) and ttyACM1
  // (COM66) move up past the stored COM65.
  const std::vector<std::string> expected = {
      "COM65=/dev/pts/3",         "COM4=" + dev + "/ttyUSB0",  "COM1=" + dev + "/ttyS0",
      "COM35=" + dev + "/ttyUSB2", "COM66=" + dev + "/ttyACM0", "COM67=" + dev + "/ttyACM1",
  };
  EXPECT_EQ(got, expected);

  EXPECT_EQ(listPorts(*store, false).size(), 2u);
}

#endif  // !_WIN32

TEST(PortList, ResolvesComNamesInEveryFormAndDevicePaths) {
  const std::vector<PortEntry> ports = {{"\\Device\\Serial0", "COM1", "/dev/ttyS0"},
                                        {"\\Device\\RORADU0", "COM12", "/dev/ttyACM0"}};
  for (const char* name : {"COM12", "com12", "COM12:", "\\\\.\\COM12", "Com012"}) {
    const auto e = resolvePort(ports, name);
    ASSERT_TRUE(e) << name;
    EXPECT_EQ(e->devicePath, "/dev/ttyACM0") << name;
  }
  for (const char* name : {"COM2", "COM", "COMX", "LPT1", "", "COM1x", "ttyS0"}) EXPECT_FALSE(resolvePort(ports, name)) << name;
  EXPECT_EQ(resolvePort(ports, "/dev/ttyS0")->comName, "COM1");
  const auto path = resolvePort(ports, "/dev/pts/4");
  ASSERT_TRUE(path);
  EXPECT_EQ(path->devicePath, "/dev/pts/4");
  EXPECT_EQ(path->comName, "");
}

TEST(PortList, AddReplacesByComNameAndRemoveDrops) {
  TempDir dir;
  SettingsStore store(dir.file("s.toml"));
  addPort(store, {"\\Device\\RORADU0", "COM7", "/dev/pts/1"});
  addPort(store, {"\\Device\\Serial0", "COM1", "/dev/ttyS0"});
  addPort(store, {"\\Device\\RORADU0", "com7", "/dev/pts/2"});
  auto ports = listPorts(store, false);
  ASSERT_EQ(ports.size(), 2u);
  EXPECT_EQ(ports[0].devicePath, "/dev/pts/2");
  EXPECT_EQ(ports[1].comName, "COM1");
  EXPECT_TRUE(removePort(store, "COM7"));
  EXPECT_FALSE(removePort(store, "COM7"));
  ports = listPorts(store, false);
  ASSERT_EQ(ports.size(), 1u);
  EXPECT_EQ(ports[0].comName, "COM1");
}

#ifndef _WIN32
// A registration is removed only by the one that made it (same device path);
// a live entry is one whose device is there (on Windows any path that exists:
// there a device is "\\.\COMn", no file of a folder).
TEST(PortList, RemoveByPathAndLiveEntries) {
  TempDir dir;
  SettingsStore store(dir.file("s.toml"));
  addPort(store, {"\\Device\\RORADU6", "COM7", "/dev/null"});
  addPort(store, {"\\Device\\RORADU7", "COM8", dir.file("gone")});
  addPort(store, {"\\Device\\RORADU8", "COM9", dir.path()});
  EXPECT_FALSE(removePort(store, "COM7", "/dev/pts/99"));
  EXPECT_EQ(listPorts(store, false).size(), 3u);

  const auto live = liveEntryFor(store, "com7:");
  ASSERT_TRUE(live);
  EXPECT_EQ(live->devicePath, "/dev/null");
  EXPECT_FALSE(liveEntryFor(store, "COM8")) << "its device has gone";
  EXPECT_FALSE(liveEntryFor(store, "COM9")) << "a folder is no device";
  EXPECT_FALSE(liveEntryFor(store, "COM10"));

  EXPECT_TRUE(removePort(store, "COM7", "/dev/null"));
  EXPECT_FALSE(liveEntryFor(store, "COM7"));
  EXPECT_EQ(listPorts(store, false).size(), 2u);
}

#endif  // !_WIN32

// Resolving through an unreadable store tells why the name may be missing.
TEST(PortList, UnreadableStoreIsReportedByResolve) {
  TempDir dir;
  // COM199: a number that no system port has (a test run may have mapped COM7).
  const std::string bad = dir.write("bad.toml", "[[ports]]\nname = \"COM199\"\n");
  qmxtest::SetEnv(kSettingsEnv, bad);
  std::string why = "unset";
  EXPECT_FALSE(resolvePort("COM199", &why));
  EXPECT_NE(why.find(bad + ":2: "), std::string::npos) << why;
  const std::string good = dir.write("good.toml", "");
  qmxtest::SetEnv(kSettingsEnv, good);
  EXPECT_FALSE(resolvePort("COM199", &why));
  EXPECT_EQ(why, "");
  qmxtest::UnsetEnv(kSettingsEnv);
}

}  // namespace
