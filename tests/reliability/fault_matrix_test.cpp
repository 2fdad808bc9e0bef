// The device fault matrix on Linux: each row of fault_matrix.h against the
// simulated imager in this process, on a pty, registered as COM7 in a settings
// file of the row's own. Each row runs as a test process of its own, so ctest
// runs them side by side.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "fault_matrix.h"
#include "imager_sim/device.h"
#include "sdk/sdk_fixture.h"
#include "support/child_process.h"

namespace {

using faultmatrix::Row;

std::string Bin(const std::string& name) { return std::string(std::getenv("QMX_BUILD_DIR")) + "/bin/" + name; }

// The fault of a row as the simulator takes it.
struct Fault {
  imgsim::Faults faults;
  uint32_t rate = 0;     // the imager's line rate, when set
  bool bootCode = false;
};

Fault ParseFault(const std::string& text) {
  Fault f;
  if (text == "bootcode") {
    f.bootCode = true;
  } else if (text.rfind("rate=", 0) == 0) {
    f.rate = static_cast<uint32_t>(std::stoul(text.substr(5)));
  } else {
    std::string why;
    EXPECT_TRUE(imgsim::parseFault(text, f.faults, &why)) << why;
  }
  return f;
}

// The in-process imager, reached through its control interface.
class InProcessImager : public faultmatrix::Imager {
 public:
  InProcessImager() {
    imgsim::Device::Options o;
    o.profile.name = "rv50";
    o.profile.deviceSerial = "21098765AB";
    o.profile.engineSerial = "E1234567AB";
    o.profile.aimer = std::make_pair(640, 480);
    // QMX_MATRIX_LOG=1 shows the imager's side of a row.
    if (std::getenv("QMX_MATRIX_LOG")) o.log = [](const std::string& line) { std::fprintf(stderr, "sim: %s\n", line.c_str()); };
    sim = std::make_unique<sdktest::SimPort>(7, std::move(o));
  }

  std::string port() const override { return sim->name(); }
  std::string truelinePort() const override { return sim->dev->slavePath(); }
  std::string workDir() const override { return sim->settings.dir(); }
  void apply(const std::string& text) override {
    const Fault f = ParseFault(text);
    sim->dev->setFaults(f.faults);
    if (f.rate != 0) {
      imgsim::LineState line = sim->dev->line();
      line.baud = f.rate;
      sim->dev->setLine(line);
    }
    if (f.bootCode) {
      imgsim::Profile p;
      p.name = "bootcode";
      sim->dev->setProfile(p);
    }
  }
  void clear(const std::string& text) override {
    sim->dev->setFaults({});
    if (ParseFault(text).rate != 0) {
      imgsim::LineState line = sim->dev->line();
      line.baud = 115200;
      sim->dev->setLine(line);
    }
  }
  void queueBarcode(const std::string& code) override { sim->dev->queueBarcode(code); }
  std::string setting(const std::string& tag) override { return sim->dev->setting(tag).value_or(""); }
  void setSetting(const std::string& tag, const std::string& value) override { sim->dev->setSetting(tag, value); }
  int trueline(const std::vector<std::string>& args, std::string& output) override {
    std::vector<std::string> argv = {Bin("trueline")};
    argv.insert(argv.end(), args.begin(), args.end());
    qmxtest::ChildProcess p(argv);
    if (!p.started()) return -100;
    output = p.ReadAll(30000);
    return p.Wait();
  }

  std::unique_ptr<sdktest::SimPort> sim;
};

class FaultMatrix : public ::testing::TestWithParam<Row> {};

TEST_P(FaultMatrix, DocumentedCodeInBoundThenRecovers) {
  InProcessImager imager;
  ASSERT_TRUE(imager.sim->ok());
  faultmatrix::RunRow(imager, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Rows, FaultMatrix, ::testing::ValuesIn(faultmatrix::kRows),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

}  // namespace
