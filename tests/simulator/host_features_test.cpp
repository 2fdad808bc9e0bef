// What the simulated imager gives a host that connects and captures: the
// probe's answer for every word format at every rate, the probe-junk fault,
// and scans that no host asked for.
#include <gtest/gtest.h>

#include "host.h"
#include "imager_sim/device.h"

namespace {

using namespace simtest;
using imgsim::Device;
using std::string;

const string ACK(1, imgsim::kAck);

TEST(SimProbe, WordFormatAtEveryRate) {
  Device dev;
  ASSERT_EQ(dev.start(), 0);
  Host host(dev.slavePath());
  for (uint32_t rate : imgsim::kBaudTable) {
    for (int word : {0, 1, 2, 5, 8, 10, 14}) {
      SCOPED_TRACE(std::to_string(rate) + " word " + std::to_string(word));
      dev.setLine({rate, imgsim::wordFormat(word)});
      ASSERT_EQ(host.setBaud(rate), 0);
      host.send(string("\x16" "C\r"));
      EXPECT_EQ(host.readCount(4), imgsim::probeAnswer(imgsim::wordFormat(word), false));
    }
  }
}

TEST(SimProbe, JunkForAsManyProbesAsAsked) {
  Device::Options o;
  string error;
  ASSERT_TRUE(imgsim::parseFault("probejunk=2", o.faults, &error)) << error;
  EXPECT_FALSE(imgsim::parseFault("probejunk=0", o.faults, &error));
  Device dev(o);
  ASSERT_EQ(dev.start(), 0);
  Host host(dev.slavePath());
  for (int i = 0; i < 3; ++i) {
    host.send(string("\x16" "C\r"));
    const string a = host.readCount(4);
    ASSERT_EQ(a.size(), 4u);
    EXPECT_EQ(a.substr(0, 2) == string("\x06\x15"), i == 2) << i;
  }
  EXPECT_EQ(dev.probesAnswered(), 3);
  // Menu commands are not touched.
  EXPECT_EQ(host.exchange(menu("BEPLVL?.")), "BEPLVL3" + ACK + ".");
}

TEST(SimScan, UnaskedCodesInDirectAndBufferedMode) {
  Device dev;
  ASSERT_EQ(dev.start(), 0);
  Host host(dev.slavePath());
  ASSERT_EQ(host.exchange(menu("DECHDR1;BUFMOD0!")), "DECHDR1" + ACK + ";BUFMOD0" + ACK + "!");
  dev.scan("SCAN-1");
  const string expect = imgsim::triggerNotice(true) + imgsim::barcodeMessage({"SCAN-1", "j]C"}, true) +
                        imgsim::triggerNotice(false);
  EXPECT_EQ(host.readCount(expect.size()), expect);
  // Buffered: the notices still go out, the code waits to be fetched.
  ASSERT_EQ(host.exchange(menu("BUFMOD1!")), "BUFMOD1" + ACK + "!");
  dev.scan("SCAN-2");
  const string notices = imgsim::triggerNotice(true) + imgsim::triggerNotice(false);
  EXPECT_EQ(host.readCount(notices.size()), notices);
  EXPECT_EQ(host.exchange(menu("MSGGET.")), "MSGGET0006j]CSCAN-2" + ACK + ".");
}

}  // namespace
