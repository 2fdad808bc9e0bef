// Port discovery from the port list of a settings file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "core/port_discovery.h"
#include "platform/port_list.h"
#include "platform/registry.h"
#include "platform/settings.h"
#include "test_util.h"

using trueline::DiscoverPorts;
using trueline::PortTable;
using trueline_test::PortToml;
using trueline_test::TempSettings;

namespace {

// driver becomes the value name of a registry entry and name its text data, as RegistryKeyPathTest
// below shows.
struct Port {
  std::string driver, name;
};

// The machine's own ports follow the file's in the port list.
std::vector<plat::PortEntry> MachinePorts() {
  TempSettings empty;
  return plat::listPorts(true);
}

// Those of the machine's ports that come beside a file's: POSIX lists every
// discovered port, moving a number the file takes up to a free one; Windows
// leaves out a system port whose number the file names.
std::vector<plat::PortEntry> MachinePortsBeside(std::vector<plat::PortEntry> ports,
                                                [[maybe_unused]] const std::vector<Port>& file) {
#ifdef _WIN32
  const auto upper = [](std::string s) {
    for (char& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return s;
  };
  std::erase_if(ports, [&](const plat::PortEntry& e) {
    return std::any_of(file.begin(), file.end(), [&](const Port& p) { return upper(p.name) == upper(e.comName); });
  });
#endif
  return ports;
}

// What tells two lists of the machine's ports apart.
std::vector<std::string> ComNames(const std::vector<plat::PortEntry>& ports) {
  std::vector<std::string> names;
  for (const plat::PortEntry& e : ports) names.push_back(e.driver + "=" + e.comName);
  return names;
}

bool HasUsbPort(const std::vector<plat::PortEntry>& ports) {
  for (const plat::PortEntry& e : ports) {
    if (e.driver.rfind("\\Device\\RORADU", 0) == 0) return true;
  }
  return false;
}

std::string FileOf(const std::vector<Port>& ports) {
  std::string text;
  int i = 0;
  for (const Port& p : ports) text += PortToml(p.driver, p.name, "/nonexistent/tty" + std::to_string(i++));
  return text;
}

struct Expected {
  int32_t nPort;
  bool bFromUsb;
};

struct Case {
  const char* what;
  std::vector<Port> ports;
  std::vector<Expected> table;  // the entries that come from the file
  int32_t nCurrent;             // without a USB port of the machine
};

// gtest finds this overload by argument-dependent lookup and prints the case's title instead of
// its raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.what; }

class DiscoveryCases : public ::testing::TestWithParam<Case> {};

TEST_P(DiscoveryCases, FillsTableInListOrder) {
  const Case& c = GetParam();
  TempSettings settings(FileOf(c.ports));
  const plat::RegistryView view(settings.path());
  ASSERT_EQ(view.error(), "");
  // The machine's ports must stay the same during the call (the Windows tests'
  // simulator registers one when it starts): else the call is made again.
  std::vector<plat::PortEntry> machine;
  PortTable table;
  bool found = false;
  for (int attempt = 0; attempt < 3; ++attempt) {
    machine = MachinePorts();
    table = PortTable{};
    table.nCount = 99;
    found = DiscoverPorts(table, view);
    if (ComNames(MachinePorts()) == ComNames(machine)) break;
  }
  ASSERT_GE(table.nCount, static_cast<int>(c.table.size()));
  for (size_t i = 0; i < c.table.size(); ++i) {
    EXPECT_EQ(table.entries[i].nPort, c.table[i].nPort) << "entry " << i;
    EXPECT_EQ(table.entries[i].bFromUsb, c.table[i].bFromUsb) << "entry " << i;
  }
  EXPECT_EQ(table.nCount, static_cast<int>(c.table.size() + MachinePortsBeside(machine, c.ports).size()));
  EXPECT_EQ(found, table.nCount > 0);
  // A USB port of the machine would come last and win.
  if (!HasUsbPort(machine)) {
    EXPECT_EQ(table.nCurrentPort, c.nCurrent);
  }
}

// Together the cases fix how the data is read: it must begin with COM in upper case, and the
// digits after that count up to the first other character. COM5x gives 5, COMX gives 0, and
// COM99999999999 stops at INT32_MAX, 2147483647. USB is decided by the driver name alone, whatever
// follows the prefix.
INSTANTIATE_TEST_SUITE_P(
    PortList, DiscoveryCases,
    ::testing::Values(
        Case{"serial COM1, then USB COM7",
             {{"\\Device\\Serial0", "COM1"}, {"\\Device\\RORADU0", "COM7"}},
             {{1, false}, {7, true}},
             7},
        Case{"no USB port keeps port 1", {{"\\Device\\Serial0", "COM3"}, {"\\Device\\VCP0", "COM4"}}, {{3, false}, {4, false}}, 1},
        Case{"two-byte and LPT data are skipped",
             {{"\\Device\\Serial0", "CO"}, {"\\Device\\Serial3", "C"}, {"\\Device\\Parallel0", "LPT1"}, {"\\Device\\Serial1", "COM2"}},
             {{2, false}},
             1},
        Case{"prefix in lower case is USB", {{"\\device\\roradu3", "COM4"}}, {{4, true}}, 4},
        Case{"the last USB port wins",
             {{"\\Device\\RORADU0", "COM7"}, {"\\Device\\Serial0", "COM1"}, {"\\Device\\RORADUx", "COM12"}},
             {{7, true}, {1, false}, {12, true}},
             12},
        Case{"a letter after COM is port 0", {{"\\Device\\Serial0", "COMX"}, {"\\Device\\Serial1", "COM5x"}}, {{0, false}, {5, false}}, 1},
        Case{"prefix shorter than 14 characters is not USB", {{"\\Device\\RORAD", "COM8"}}, {{8, false}}, 1},
        Case{"com in lower case is skipped", {{"\\Device\\Serial0", "com3"}}, {}, 1},
        Case{"a number too large saturates", {{"\\Device\\Serial0", "COM99999999999"}}, {{INT32_MAX, false}}, 1}),
    [](const ::testing::TestParamInfo<Case>& info) {
      std::string name;
      // gtest names may hold letters, digits and underscores, so the first title becomes
      // serial_COM1__then_USB_COM7. Titles must stay distinct after this.
      for (const char* p = info.param.what; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
      return name;
    });

TEST(Discovery, ReadsAtMost64Values) {
  std::vector<Port> ports;
  for (int i = 1; i <= 65; ++i) ports.push_back({"\\Device\\Serial" + std::to_string(i), "COM" + std::to_string(i)});
  // The 65th is a USB port: were it read, it would become the current port.
  ports.back().driver = "\\Device\\RORADU0";
  TempSettings settings(FileOf(ports));
  const plat::RegistryView view(settings.path());
  PortTable table;
  EXPECT_TRUE(DiscoverPorts(table, view));
  // Exact even on a machine with ports of its own, since the file's 65 come first and use up the
  // limit.
  ASSERT_EQ(table.nCount, 64);
  EXPECT_EQ(table.entries[63].nPort, 64);
  EXPECT_EQ(table.nCurrentPort, 1);
}

TEST(Discovery, ValueNameTooLongEndsTheList) {
  const std::string longName = "\\Device\\RORADU" + std::string(60, 'x');  // 74 characters
  // COM2 stands after the long name: a table of one entry shows that reading stops there and does
  // not skip to the next value.
  TempSettings settings(FileOf({{"\\Device\\Serial0", "COM1"}, {longName, "COM7"}, {"\\Device\\Serial1", "COM2"}}));
  const plat::RegistryView view(settings.path());
  PortTable table;
  EXPECT_TRUE(DiscoverPorts(table, view));
  ASSERT_EQ(table.nCount, 1);
  EXPECT_EQ(table.entries[0].nPort, 1);
  EXPECT_EQ(table.nCurrentPort, 1);
}

TEST(Discovery, UnreadableStoreGivesEmptyTable) {
  // The first line lacks a closing bracket, so the file does not parse.
  TempSettings settings("[[ports]\nthis is not toml\n");
  const plat::RegistryView view(settings.path());
  ASSERT_NE(view.error(), "");
  PortTable table;
  // A leftover count must be cleared even when nothing can be read, while the current port keeps
  // 1.
  table.nCount = 3;
  table.nCurrentPort = 1;
  EXPECT_FALSE(DiscoverPorts(table, view));
  EXPECT_EQ(table.nCount, 0);
  EXPECT_EQ(table.nCurrentPort, 1);
}

TEST(RegistryKeyPathTest, EnumeratesTextDataWithTerminator) {
  TempSettings settings(PortToml("\\Device\\RORADU0", "COM7", "/nonexistent/ttyACM0"));
  const plat::RegistryView view(settings.path());
  RegistryKeyPath key(view, RegistryRoot::LocalMachine, {"HARDWARE", "DEVICEMAP", "SERIALCOMM"});
  std::vector<std::string> names;
  std::vector<std::vector<uint8_t>> data;
  std::vector<uint32_t> sizes;
  EXPECT_EQ(key.EnumValues(names, data, sizes), -1);  // not open yet
  ASSERT_TRUE(key.Open());
  // At least 1, as ports of the machine may follow; the file's entry is at index 0.
  ASSERT_GE(key.EnumValues(names, data, sizes), 1);
  EXPECT_EQ(names[0], "\\Device\\RORADU0");
  // Four characters and the terminating zero, which the size includes.
  EXPECT_EQ(sizes[0], 5u);
  EXPECT_EQ(data[0], (std::vector<uint8_t>{'C', 'O', 'M', '7', 0}));
}

}  // namespace
