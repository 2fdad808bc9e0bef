// The device fault matrix on Windows: each row of fault_matrix.h through the
// SDK's DLL and trueline.exe, against the Linux imager-sim on a COM port of the
// row's own. fault-matrix-row starts the simulator with its control channel,
// maps its pty to the port and runs one row of this program:
//   QMX_MATRIX_COM      the COM number
//   QMX_MATRIX_CONTROL  the simulator's control port on 127.0.0.1
//   QMX_MATRIX_DIR      the row's folder
//   QMX_MATRIX_TRUELINE trueline.exe
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "fault_matrix.h"
#include "support/child_process.h"

namespace {

using faultmatrix::Row;

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// The simulator's control channel: one command line, one reply line.
class Control {
 public:
  explicit Control(int port) {
    WSADATA data;
    started_ = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    s_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s_ == INVALID_SOCKET) return;
    DWORD ms = 5000;
    ::setsockopt(s_, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<u_short>(port));
    if (::connect(s_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::closesocket(s_);
      s_ = INVALID_SOCKET;
    }
  }
  ~Control() {
    if (s_ != INVALID_SOCKET) ::closesocket(s_);
    if (started_) ::WSACleanup();
  }
  bool ok() const { return s_ != INVALID_SOCKET; }
  // The simulator may have ended (a vanish fault), its channel with it: what
  // is asked of it then does not matter, as nothing reaches a vanished imager.
  bool gone = false;
  // The reply's text after "ok" ("" for a bare "ok"); a failed command fails the test.
  std::string Ask(const std::string& command) {
    const std::string line = command + "\n";
    std::string reply;
    if (::send(s_, line.data(), int(line.size()), 0) == int(line.size())) {
      char c = 0;
      while (::recv(s_, &c, 1, 0) == 1 && c != '\n') reply += c;
    }
    if (!gone) {
      EXPECT_EQ(reply.rfind("ok", 0), 0u) << "control: " << command << ": " << reply;
    }
    return reply.size() > 3 ? reply.substr(3) : "";
  }

 private:
  bool started_ = false;
  SOCKET s_ = INVALID_SOCKET;
};

// The Linux simulator, reached through its control channel.
class RemoteImager : public faultmatrix::Imager {
 public:
  RemoteImager() : control(std::atoi(Env("QMX_MATRIX_CONTROL").c_str())), com_("COM" + Env("QMX_MATRIX_COM")) {}

  std::string port() const override { return com_; }
  std::string truelinePort() const override { return com_; }
  std::string workDir() const override { return Env("QMX_MATRIX_DIR"); }
  void apply(const std::string& fault) override {
    control.gone = fault.find("vanish") != std::string::npos;
    if (fault == "bootcode")
      control.Ask("profile bootcode");
    else if (fault.rfind("rate=", 0) == 0)
      control.Ask("rate " + fault.substr(5));
    else
      control.Ask("fault " + fault);
  }
  void clear(const std::string& fault) override {
    control.Ask("fault none");
    if (fault.rfind("rate=", 0) == 0) control.Ask("rate 115200");
  }
  void queueBarcode(const std::string& code) override { control.Ask("barcode " + code); }
  std::string setting(const std::string& tag) override { return control.Ask("get " + tag); }
  void setSetting(const std::string& tag, const std::string& value) override { control.Ask("set " + tag + " " + value); }
  int trueline(const std::vector<std::string>& args, std::string& output) override {
    std::vector<std::string> argv = {Env("QMX_MATRIX_TRUELINE")};
    argv.insert(argv.end(), args.begin(), args.end());
    qmxtest::ChildProcess p(argv);
    if (!p.started()) return -100;
    output.clear();
    // The console's line ends, as the Linux program prints them.
    for (char c : p.ReadAll(30000))
      if (c != '\r') output += c;
    return p.Wait();
  }

  Control control;

 private:
  std::string com_;
};

class FaultMatrix : public ::testing::TestWithParam<Row> {};

TEST_P(FaultMatrix, DocumentedCodeInBoundThenRecovers) {
  const Row& row = GetParam();
  ASSERT_FALSE(Env("QMX_MATRIX_COM").empty()) << "run through tests/windows/fault-matrix-row";
  RemoteImager imager;
  ASSERT_TRUE(imager.control.ok()) << "no control channel on 127.0.0.1:" << Env("QMX_MATRIX_CONTROL");
  faultmatrix::RunRow(imager, row);
}

INSTANTIATE_TEST_SUITE_P(Rows, FaultMatrix, ::testing::ValuesIn(faultmatrix::kRows),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

}  // namespace
