// imager-sim --control: the running simulator driven from another process, as
// the Windows fault matrix drives it, and the effect seen by a host on its pty.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "qmxImgrSdk.h"
#include "sdk/sdk_fixture.h"
#include "support/child_process.h"

namespace {

std::string Bin(const std::string& name) { return std::string(std::getenv("QMX_BUILD_DIR")) + "/bin/" + name; }

// A connection to the control channel: one command line, one reply line.
class Control {
 public:
  explicit Control(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~Control() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  void Send(const std::string& bytes) { ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size())); }
  // The next reply line, "" after 3 s or at the end of the connection.
  std::string Line() {
    std::string line;
    char c = 0;
    while (Wait(3000) && ::recv(fd_, &c, 1, 0) == 1 && c != '\n') line += c;
    return line;
  }
  std::string Ask(const std::string& command) {
    Send(command + "\n");
    return Line();
  }
  // The peer closed the connection (within 3 s).
  bool Closed() {
    char c = 0;
    return Wait(3000) && ::recv(fd_, &c, 1, 0) == 0;
  }

 private:
  bool Wait(int ms) {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, ms) == 1;
  }
  int fd_ = -1;
};

class SimControl : public ::testing::Test {
 protected:
  void SetUp() override {
    sim_ = std::make_unique<qmxtest::ChildProcess>(std::vector<std::string>{
        Bin("imager-sim"), "--profile", "rv50", "--device-serial", "21098765AB", "--control", "0"});
    ASSERT_TRUE(sim_->started());
    pty_ = sim_->ReadLine(5000);
    const std::string control = sim_->ReadLine(5000);
    ASSERT_EQ(control.rfind("control 127.0.0.1:", 0), 0u) << control;
    port_ = std::stoi(control.substr(18));
    settings_.Write(sdktest::PortToml("\\Device\\RORADU6", "COM7", pty_));
  }
  void TearDown() override { qmxDisconnect(); }

  sdktest::TempSettings settings_;
  std::unique_ptr<qmxtest::ChildProcess> sim_;
  std::string pty_;
  int port_ = 0;
};

std::string Query(const std::string& body) {
  char reply[256] = {};
  uint32_t length = 0;
  const Result_t r = qmxSendMessage(body.data(), int32_t(body.size()), 0, reply, sizeof reply, &length);
  return r == RESULT_SUCCESS ? std::string(reply, length) : "result " + std::to_string(r);
}

TEST_F(SimControl, RepliesToEachCommandAndRefusesWhatTheDeviceWouldNot) {
  Control c(port_);
  ASSERT_TRUE(c.ok());
  const std::pair<const char*, const char*> cases[] = {
      {"get BEPLVL", "ok 3"},
      {"set BEPLVL 2", "ok"},
      {"get BEPLVL", "ok 2"},
      {"set BEPLVL 4", "error not a value of BEPLVL (range 0-3)"},
      {"get BEPLVL", "ok 2"},
      {"set NOSUCH 1", "error unknown tag NOSUCH"},
      {"set BEPLVL", "error set expects TAG VALUE"},
      {"get NOSUCH", "error unknown tag NOSUCH"},
      {"fault delay=x", "error --fault delay=x: expected delay=MS up to an hour"},
      {"fault", "error fault expects SPEC... or none"},
      {"fault silent split=4,150", "ok"},
      {"fault none", "ok"},
      {"rate 1234", "error rate expects one of the device's line rates"},
      {"rate 9600x", "error rate expects one of the device's line rates"},
      {"rate 115200", "ok"},
      {"profile nope", "error profile expects one of the profile names"},
      {"barcode", "error barcode expects TEXT of 1 to 9999 bytes"},
      {"", "error empty command"},
      {"reboot now", "error unknown command reboot (fault, rate, profile, barcode, set, get)"},
  };
  for (const auto& [command, reply] : cases) EXPECT_EQ(c.Ask(command), reply) << command;
  // A line ended by CR LF, and a second client beside the first.
  c.Send("get BEPLVL\r\n");
  EXPECT_EQ(c.Line(), "ok 2");
  Control other(port_);
  ASSERT_TRUE(other.ok());
  EXPECT_EQ(other.Ask("set BEPLVL 1"), "ok");
  EXPECT_EQ(c.Ask("get BEPLVL"), "ok 1");
}

TEST_F(SimControl, WhatItSetsIsWhatTheHostMeets) {
  Control c(port_);
  ASSERT_TRUE(c.ok());
  ASSERT_EQ(qmxNamedConnect("COM7", nullptr), RESULT_SUCCESS);

  EXPECT_EQ(c.Ask("set BEPLVL 1"), "ok");
  EXPECT_EQ(Query("BEPLVL?"), "BEPLVL1\x06.");
  // The host's write shows in the value read back.
  BeeperConfig_t b{};
  b.dwStructSize = sizeof b;
  b.dwMask = 0x08;
  b.beeperVolume = 2;
  ASSERT_EQ(qmxWriteConfigItem(CONFIG_ITEM_BEEPER, &b, 1), RESULT_SUCCESS);
  EXPECT_EQ(c.Ask("get BEPLVL"), "ok 2");

  // Queued codes in order, with their spaces.
  EXPECT_EQ(c.Ask("barcode CONTROL ONE"), "ok");
  EXPECT_EQ(c.Ask("barcode CONTROL-2"), "ok");
  for (const char* want : {"CONTROL ONE", "CONTROL-2"}) {
    BarcodeData_t r{};
    r.dwSize = sizeof r;
    ASSERT_EQ(qmxCaptureBarcode(&r, 0xFFFFFFFFu, 1), RESULT_SUCCESS);
    EXPECT_EQ(std::string(r.szData, r.dwLength), want);
  }

  // A silent device, then one at another rate than the host's, then both cleared.
  EXPECT_EQ(c.Ask("fault silent"), "ok");
  EXPECT_EQ(Query("BEPLVL?"), "result 4");
  EXPECT_EQ(c.Ask("fault none"), "ok");
  EXPECT_EQ(c.Ask("rate 9600"), "ok");
  EXPECT_EQ(Query("BEPLVL?"), "result 4");
  EXPECT_EQ(c.Ask("rate 115200"), "ok");
  EXPECT_EQ(Query("BEPLVL?"), "BEPLVL2\x06.");

  // The boot code answers no menu command; the identity stays for the next profile.
  EXPECT_EQ(c.Ask("profile bootcode"), "ok");
  EXPECT_EQ(Query("BEPLVL?"), "result 4");
  EXPECT_EQ(c.Ask("profile rv50"), "ok");
  EXPECT_EQ(Query("USBSRN?"), "USBSRN21098765AB\x06.");
}

TEST_F(SimControl, AnEndlessLineIsRefusedAndTheSimulatorStillEndsOnSigterm) {
  Control c(port_);
  ASSERT_TRUE(c.ok());
  c.Send(std::string(5000, 'x'));
  EXPECT_EQ(c.Line(), "error line longer than 4096 bytes");
  EXPECT_TRUE(c.Closed());
  // Another client is served meanwhile, and one holding its connection open does not hold up the exit.
  Control d(port_);
  EXPECT_EQ(d.Ask("get BEPLVL"), "ok 3");
  ::kill(sim_->pid(), SIGTERM);
  EXPECT_EQ(sim_->Wait(), 0);
  EXPECT_TRUE(d.Closed());
}

TEST(SimControlPort, APortInUseIsRefusedWithExitCode3) {
  qmxtest::ChildProcess first({Bin("imager-sim"), "--control", "0"});
  first.ReadLine(5000);
  const std::string line = first.ReadLine(5000);
  ASSERT_EQ(line.rfind("control 127.0.0.1:", 0), 0u) << line;
  qmxtest::ChildProcess second({Bin("imager-sim"), "--control", line.substr(18)});
  const std::string out = second.ReadAll(5000);
  EXPECT_NE(out.find("imager-sim: cannot listen on 127.0.0.1:" + line.substr(18) + ": Address already in use\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(second.Wait(), 3);
}

}  // namespace
