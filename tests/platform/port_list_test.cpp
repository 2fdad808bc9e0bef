// The port list: stored entries merged with discovery below a fake /dev.
#include "platform/port_list.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "platform/settings.h"
#include "port_discovery.h"
#include "test_files.h"

namespace {

using namespace plat;
using qmxtest::TempDir;
namespace fs = std::filesystem;

// A fake /dev and /sys/class/tty: ttyS0 has a UART on a PnP device, ttyS1 is
// one of the legacy driver's empty slots, ttyS2 has no sysfs entry and is no
// terminal; USB converters and CDC-ACM ports are listed whenever present.
class Discovery : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir.path().empty());
    dev = dir.path() + "/dev";
    sys = dir.path() + "/sys";
    fs::create_directories(dev);
    fs::create_directories(sys + "/devices/pnp0/00:05/driver_serial");
    fs::create_directories(sys + "/devices/platform/serial8250/driver_8250");
    for (const char* n : {"ttyS0", "ttyS1", "ttyS2", "ttyUSB0", "ttyUSB2", "ttyACM0", "ttyACM1", "ttyUSBx", "tty0",
                          "ttyACM"})
      dir.write("dev/" + std::string(n), "");
    plantTty("ttyS0", "devices/pnp0/00:05", "serial");
    plantTty("ttyS1", "devices/platform/serial8250", "serial8250");
  }
  void plantTty(const std::string& name, const std::string& device, const std::string& driverName) {
    fs::create_directories(sys + "/" + name);
    const std::string devDir = sys + "/" + device;
    fs::remove(devDir + "/driver");
    fs::create_directories(sys + "/drivers/" + driverName);
    fs::create_directory_symlink(sys + "/drivers/" + driverName, devDir + "/driver");
    fs::create_directory_symlink(devDir, sys + "/" + name + "/device");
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

}  // namespace
