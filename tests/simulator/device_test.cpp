// The simulated imager on a real pty, driven with exact frames from the slave side.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <thread>

#include "host.h"
#include "imager_sim/device.h"

namespace {

using namespace simtest;
using imgsim::Device;
using std::string;

// The tests drive a device over two paths: host sends framed commands down the line and sees only
// what comes back on it, while dev is the control side that sets values, queues codes, switches
// faults and reads the log. Replies are compared byte for byte, control characters included. The
// device runs alongside the test, so a test that depends on its progress often polls a counter up
// to a deadline before it goes on. Fault tests use a derived fixture that starts the device only
// once the fault is known.
const string ACK(1, imgsim::kAck), NAK(1, imgsim::kNak), ENQ(1, imgsim::kEnq);

class SimDevice : public ::testing::Test {
 protected:
  // The device has to be started first, since Host opens the path it gives. A second call within a
  // test replaces the running device and then the host.
  void startWith(Device::Options o) {
    dev = std::make_unique<Device>(std::move(o));
    ASSERT_EQ(dev->start(), 0);
    host = std::make_unique<Host>(dev->slavePath());
  }
  void SetUp() override { startWith({}); }
  // Declared before host, so it is destroyed after it and the host never outlives its device.
  std::unique_ptr<Device> dev;
  std::unique_ptr<Host> host;
};

TEST_F(SimDevice, WriteReadBackDefaultAndRange) {
  EXPECT_EQ(host->exchange(menu("BEPLVL1!")), "BEPLVL1" + ACK + "!");
  EXPECT_EQ(host->exchange(menu("BEPLVL?.")), "BEPLVL1" + ACK + ".");
  EXPECT_EQ(dev->storedSetting("BEPLVL"), "3");  // '!' leaves the stored value
  EXPECT_EQ(host->exchange(menu("BEPLVL^.")), "BEPLVL3" + ACK + ".");
  EXPECT_EQ(host->exchange(menu("AZTMIN*;CBRMIN*.")), "AZTMIN1-3832" + ACK + ";CBRMIN2-60" + ACK + ".");
  // Ending in '.', the command changes the stored value as well: both now read 2, where after '!'
  // the active value was 1 and the stored one 3.
  EXPECT_EQ(host->exchange(menu("BEPLVL2.")), "BEPLVL2" + ACK + ".");
  EXPECT_EQ(dev->storedSetting("BEPLVL"), "2");
  EXPECT_EQ(dev->setting("BEPLVL"), "2");
}

TEST_F(SimDevice, FamilyQueryInCompressedForm) {
  // The family's name is given once and the later tags drop it, so ",RPT1" stands for BEPRPT. Each
  // value has an ACK of its own.
  EXPECT_EQ(host->exchange(menu("BEP?;MNUBEP?.")), "BEPBIP0" + ACK + ",RPT1" + ACK + ",ERR1" + ACK + ",FQ13250" +
                                                       ACK + ",FQ24200" + ACK + ",LVL3" + ACK + ";MNUBEP1" + ACK + ".");
  EXPECT_EQ(host->exchange(menu("TRG?.")),
            "TRGMOD0" + ACK + ",STO30000" + ACK + ",LPT120000" + ACK + ".");
}

TEST_F(SimDevice, UnknownTagGetsEnqAndRefusedValueNak) {
  EXPECT_EQ(host->exchange(menu("XYZABC?.")), "XYZABC" + ENQ + ".");
  // The refused 7 is answered by its tag and NAK without a value, and the commands after it in the
  // frame are still carried out.
  EXPECT_EQ(host->exchange(menu("BEPLVL7;BEPBIP1;IMGFSP?.")),
            "BEPLVL" + NAK + ";BEPBIP1" + ACK + ";IMGFSP0" + ACK + ".");
  EXPECT_EQ(dev->setting("BEPLVL"), "3");
  EXPECT_EQ(dev->setting("BEPBIP"), "1");
}

TEST_F(SimDevice, IdentityQueriesOfTheAlignmentProgram) {
  dev->setProfile({"rv50", "RV50S12345", "ENG5X80777", std::pair{640, 480}});
  EXPECT_EQ(host->exchange(menu("IMGCTR?.", 'Y'), 2000ms), "IMGCTR480" + ACK + ".");
  EXPECT_EQ(host->exchange(menu("IMGCTX?.", 'Y')), "IMGCTX640" + ACK + ".");
  EXPECT_EQ(host->exchange(menu("USBSRN?.")), "USBSRNRV50S12345" + ACK + ".");
  const string rev = host->exchange(menu("REVINF."));
  ASSERT_TRUE(rev.starts_with("REVINF")) << rev;
  EXPECT_TRUE(rev.ends_with(ACK + "."));
  EXPECT_LT(rev.size(), 500u);
  const size_t model = rev.find("RV50");
  const size_t engine = rev.find("Engine ");
  ASSERT_NE(model, string::npos);
  ASSERT_NE(engine, string::npos);
  EXPECT_LT(model, engine);
  // The serial number sits at a fixed distance from "Engine ": ten characters from offset 55, with
  // no letter or digit directly after them, so a reader that cuts it out by position gets it
  // whole.
  EXPECT_EQ(rev.substr(engine + 55, 10), "ENG5X80777");
  // The cast matters: isalnum is undefined for a negative char.
  EXPECT_FALSE(isalnum(static_cast<unsigned char>(rev[engine + 65])));
}

TEST_F(SimDevice, ProbeAnswersAtItsRateOnly) {
  // The literal is split because C is a hex digit and would otherwise become part of the \x16
  // escape.
  host->send(string("\x16" "C\r"));
  EXPECT_EQ(host->readCount(4), string("\x06\x15\x4E") + "2");
  EXPECT_EQ(host->readFor(50ms), "");  // exactly four bytes
  ASSERT_EQ(host->setBaud(38400), 0);
  host->send(string("\x16" "C\r"));
  // At the wrong rate the device gives no answer at all, to the probe or to the menu command that
  // follows.
  EXPECT_EQ(host->readFor(200ms), "");
  host->send(menu("BEPLVL?."));
  EXPECT_EQ(host->readFor(200ms), "");
  ASSERT_EQ(host->setBaud(115200), 0);
  // What was sent at the wrong rate must not have left half a frame behind to spoil this one.
  EXPECT_EQ(host->exchange(menu("BEPLVL?.")), "BEPLVL3" + ACK + ".");
}

TEST_F(SimDevice, BaudSearchFindsTheDeviceRate) {
  dev->setSetting("232BAD", "5");  // the device runs at 9600
  // The host's search: wake-up byte, then the probe, at each rate in turn.
  uint32_t found = 0;
  // 9600 comes fifth, so the four rates before it must each go unanswered for 100 ms.
  for (uint32_t rate : {115200u, 57600u, 38400u, 19200u, 9600u, 4800u}) {
    ASSERT_EQ(host->setBaud(rate), 0);
    host->send(string(1, '\0'));
    host->send(string("\x16" "C\r"));
    const string a = host->readCount(4, 100ms);
    // Only the first two bytes are checked, as the other two vary with the line's settings.
    if (a.size() == 4 && a[0] == imgsim::kAck && a[1] == imgsim::kNak) {
      found = rate;
      break;
    }
  }
  EXPECT_EQ(found, 9600u);
  EXPECT_EQ(host->exchange(menu("232BAD?.")), "232BAD5" + ACK + ".");
}

TEST_F(SimDevice, RateChangeBy232BadAfterTheReply) {
  // The host still listens at the old rate here, so reading the reply shows that it went out
  // before the switch.
  EXPECT_EQ(host->exchange(menu("232BAD5;232WRD5.")), "232BAD5" + ACK + ";232WRD5" + ACK + ".");
  EXPECT_EQ(dev->line().baud, 9600u);
  host->send(menu("232BAD?."));
  EXPECT_EQ(host->readFor(200ms), "");
  ASSERT_EQ(host->setBaud(9600), 0);
  EXPECT_EQ(host->exchange(menu("232BAD?;232WRD?.")), "232BAD5" + ACK + ";232WRD5" + ACK + ".");
  // The probe now reports 8 data bits with even parity.
  host->send(string("\x16" "C\r"));
  EXPECT_EQ(host->readCount(4), string("\x06\x15\x9F") + "5");
}

TEST_F(SimDevice, TriggerDeliversAQueuedCodeAndANoReadAfterTheTimeOut) {
  EXPECT_EQ(host->exchange(menu("DECHDR1;SHWNRD1;TRGSTO150!")), "DECHDR1" + ACK + ";SHWNRD1" + ACK + ";TRGSTO150" +
                                                                   ACK + "!");
  dev->queueBarcode("ABC-123", "j]C");
  host->send(string("\x16T\r."));
  // With the header on, a message is the length in four digits, the code's identifier, the data,
  // "MSGGET" and ACK. The length counts the data alone: 7 for ABC-123.
  const string msg = "0007j]CABC-123MSGGET" + ACK;
  EXPECT_EQ(host->readCount(msg.size()), msg);

  auto t0 = Clock::now();
  host->send(string("\x16T\r."));
  // The explicit 18 is needed because the text contains zero bytes, at which a plain C string
  // would end. The length 0004 counts "NR" with its carriage return and line feed.
  const string nr("0004\x9C\0\0NR\r\nMSGGET\x06", 18);
  EXPECT_EQ(host->readCount(nr.size()), nr);
  // 10 ms under the time-out of 150 set above, as slack for the clocks.
  EXPECT_GE(Clock::now() - t0, 140ms);

  // Trigger off ends the read before its time-out: no no-read.
  host->send(string("\x16T\r."));
  host->send(string("\x16U\r."));
  // 250 ms is well past the 150 ms time-out, so a no-read that was still coming would be seen.
  EXPECT_EQ(host->readFor(250ms), "");
}

TEST_F(SimDevice, DecodeMultipleKeepsSendingWhileTheTriggerIsOn) {
  host->exchange(menu("DECHDR1;SHOTGN1;TRGSTO0!"));
  dev->queueBarcode("one", "b]A");
  dev->queueBarcode("two", "b]A");
  host->send(string("\x16T\r."));
  const string two = "0003b]AoneMSGGET" + ACK + "0003b]AtwoMSGGET" + ACK;
  EXPECT_EQ(host->readCount(two.size()), two);
  dev->queueBarcode("three", "j]C");
  // Queued only after the first two were read, so its arrival shows that the read was still going
  // on. 4 + 3 + 5 + 6 + 1 makes the 19 bytes.
  EXPECT_EQ(host->readCount(19), "0005j]CthreeMSGGET" + ACK);
  host->send(string("\x16U\r."));
  // Waits until the device has the trigger-off. A code queued before that could still be sent.
  ASSERT_TRUE(dev->waitForFrame("^\\x16U\\r\\.$", 1000));
  dev->queueBarcode("four", "j]C");
  EXPECT_EQ(host->readFor(100ms), "");
}

TEST_F(SimDevice, HardwareTriggerSendsItsNotice) {
  host->exchange(menu("DECHDR1!"));
  dev->queueBarcode("HW", "j]C");
  dev->pressTrigger(true);
  // The notice comes ahead of the code that the same press delivers.
  const string expect = string("\x16TRGEVT:1\r") + "0002j]CHWMSGGET" + ACK;
  EXPECT_EQ(host->readCount(expect.size()), expect);
  dev->pressTrigger(false);
  EXPECT_EQ(host->readCount(10), string("\x16TRGEVT:0\r"));
  // At another rate the host receives only noise.
  ASSERT_EQ(host->setBaud(9600), 0);
  dev->pressTrigger(true);
  const string noise = host->readCount(10);
  ASSERT_EQ(noise.size(), 10u);
  // Every byte has its top bit set, so none can pass for the ASCII text that was sent. The cast is
  // for platforms where char is signed.
  for (char c : noise) EXPECT_GE(static_cast<uint8_t>(c), 0x80);
}

TEST_F(SimDevice, SurvivesTheHostClosingAndReopening) {
  EXPECT_EQ(host->exchange(menu("BEPLVL2!")), "BEPLVL2" + ACK + "!");
  host->port.close();
  std::this_thread::sleep_for(20ms);
  ASSERT_EQ(host->open(dev->slavePath()), 0);
  // The value was set with '!' and not stored, yet it outlasts the connection it was set on.
  EXPECT_EQ(host->exchange(menu("BEPLVL?.")), "BEPLVL2" + ACK + ".");
}

// Waits until the host has at least n bytes waiting to be read.
bool waitForInput(plat::SerialPort& port, size_t n) {
  for (auto end = Clock::now() + 5s; Clock::now() < end; std::this_thread::sleep_for(2ms)) {
    size_t waiting = 0;
    // Only asks for the count and consumes nothing, so the input is still there for the caller. An
    // error is taken as not yet, and tried again until the five seconds are up.
    if (port.bytesWaiting(waiting) == 0 && waiting >= n) return true;
  }
  return false;
}

TEST_F(SimDevice, WhatAHostLeftUnreadIsDroppedWhenItCloses) {
  const string stale = "BEPLVL3" + ACK + ".";
  for (int round = 0; round < 3; ++round) {
    host->send(menu("BEPLVL?."));
    // The reply has to be in the queue before the close, or there would be nothing stale to drop.
    ASSERT_TRUE(waitForInput(host->port, stale.size()));
    host->port.close();
    // As when one program ends and the next starts: the device has seen the close.
    for (auto end = Clock::now() + 5s; dev->hostCloses() <= static_cast<size_t>(round) && Clock::now() < end;)
      std::this_thread::sleep_for(1ms);
    ASSERT_EQ(dev->hostCloses(), static_cast<size_t>(round + 1));
    ASSERT_EQ(host->open(dev->slavePath()), 0);
    // A different query than the one left unread, so a leftover reply could not be mistaken for
    // the answer.
    EXPECT_EQ(host->exchange(menu("TRGSTO?.")), "TRGSTO30000" + ACK + ".");
  }
}

// A host that dies holding the line leaves no lock behind: the device clears the
// exclusive flag, which would keep every later opener but root out, and drops the
// reply it never read.
TEST_F(SimDevice, AKilledHostLeavesTheLineFreeForTheNext) {
  // Frees the line for the child that is to hold it.
  host->port.close();
  const string path = dev->slavePath();
  ASSERT_EQ(::chmod(path.c_str(), 0666), 0);  // for the opener that is not root
  // The child writes one byte here when it has the line and a reply waiting unread.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const string query = menu("BEPLVL?.");
  const pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    plat::SerialPort port;
    // The child leaves by _exit, which skips the exit handlers and test state it copied from the
    // parent.
    if (port.open(path) != 0 || port.write(query.data(), query.size()).error != 0) ::_exit(1);
    if (!waitForInput(port, 8)) ::_exit(2);
    [[maybe_unused]] auto w = ::write(ready[1], "k", 1);
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
  char c = 0;
  // The parent's write end is closed by now, so a child that gave up early shows as end of file,
  // and not as a read that blocks for ever.
  ASSERT_EQ(::read(ready[0], &c, 1), 1) << "the holder could not take the line";
  ::close(ready[0]);
  // SIGKILL cannot be caught, so the holder gets no chance to release the line itself.
  ASSERT_EQ(::kill(holder, SIGKILL), 0);
  ASSERT_EQ(::waitpid(holder, nullptr, 0), holder);

  const pid_t next = ::fork();
  ASSERT_GE(next, 0);
  if (next == 0) {
    // The group goes first: once the user is no longer root, the process may not change it. Exit
    // code 100 marks a failure to change identity, which happens when the tests lack the rights
    // for it.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(100);
    // Starts as an error so that the loop runs at least once. The last result becomes the exit
    // status, which the parent reads as an error number.
    int rc = EBUSY;
    // The device notices the death within a few milliseconds.
    for (auto end = Clock::now() + 5s; rc != 0 && Clock::now() < end; std::this_thread::sleep_for(5ms)) {
      // Lives for one attempt only, so even the successful one closes the line again before the
      // parent opens it.
      plat::SerialPort port;
      rc = port.open(path);
    }
    ::_exit(rc);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(next, &status, 0), next);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the opener that is not root: " << std::strerror(WEXITSTATUS(status));

  ASSERT_EQ(host->open(path), 0);
  EXPECT_EQ(host->exchange(menu("TRGSTO?.")), "TRGSTO30000" + ACK + ".");
}

// A host that stops reading holds up neither the control interface nor the end;
// what it leaves in the line's queue is given up after a while.
TEST_F(SimDevice, AHostThatDoesNotReadIsGivenUpOn) {
  // Sixty queries are sent without reading a single reply, so the replies pile up in the line.
  string flood;
  for (int i = 0; i < 60; ++i) flood += menu("?.");
  host->send(flood);
  for (auto end = Clock::now() + 5s; dev->framesReceivedCount() < 60 && Clock::now() < end;)
    std::this_thread::sleep_for(2ms);
  ASSERT_EQ(dev->framesReceivedCount(), 60u);
  ASSERT_TRUE(waitForInput(host->port, 4095));  // the queue fills
  const auto t0 = Clock::now();
  // A control call has to return promptly even while the device's output is stuck.
  EXPECT_EQ(dev->setting("BEPLVL"), "3");
  EXPECT_LT(Clock::now() - t0, 1000ms);
  for (auto end = Clock::now() + 10s; dev->outputDropped() == 0 && Clock::now() < end;)
    std::this_thread::sleep_for(5ms);
  EXPECT_GT(dev->outputDropped(), 0u);
  // Throws away the replies that did get through, so the next exchange starts from an empty queue.
  ASSERT_EQ(host->port.flushInput(), 0);
  EXPECT_EQ(host->exchange(menu("BEPLVL?.")), "BEPLVL3" + ACK + ".");
  const auto t1 = Clock::now();
  dev->stop();
  EXPECT_LT(Clock::now() - t1, 1000ms);
}

TEST_F(SimDevice, TheFrameLogKeepsTheLastFramesAndCountsTheRest) {
  // Each probe makes two log entries, the frame and its answer. For an even limit that is the
  // limit plus 200, so 200 entries must be dropped.
  const size_t probes = Device::kLogLimit / 2 + 100;
  string many;
  for (size_t i = 0; i < probes; ++i) many += "\x16" "C\r";
  host->send(many);
  ASSERT_EQ(host->readCount(4 * probes, 5000ms).size(), 4 * probes);
  // The host can have the last answer before its log entry is visible here, hence the wait.
  for (auto end = Clock::now() + 5s; dev->log().size() < Device::kLogLimit && Clock::now() < end;)
    std::this_thread::sleep_for(2ms);
  EXPECT_EQ(dev->log().size(), Device::kLogLimit);
  EXPECT_EQ(dev->logDropped(), 2 * probes - Device::kLogLimit);
  EXPECT_EQ(dev->framesReceivedCount(), probes);
  // Each dropped entry is at most one received frame, so at least this many must remain.
  EXPECT_GE(dev->framesReceived().size(), probes - dev->logDropped());
  // Frame indices go on counting past the dropped ones.
  host->send(menu("BEPLVL?."));
  // The third argument is the index to start from. Frames count from 0, so the first one after the
  // probes has index probes, although the log no longer holds them all.
  EXPECT_TRUE(dev->waitForFrame("BEPLVL", 2000, probes));
  // The probes contain a C but lie before the start index, so none of them may match.
  EXPECT_FALSE(dev->waitForFrame("C", 0, probes));
  dev->clearLog();
  EXPECT_EQ(dev->logDropped(), 0u);
  EXPECT_EQ(dev->framesReceivedCount(), 0u);
}

TEST_F(SimDevice, BadInputNeverStopsTheNextGoodFrame) {
  std::mt19937 rng(1234);
  string junk(20000, '\0');
  // The fixed seed gives the same junk on each run. About a quarter of the bytes are 0x16, which
  // opens a frame, so the parser meets many false starts.
  for (auto& c : junk) c = static_cast<char>(rng() % 4 == 0 ? 0x16 : rng() & 0xFF);
  host->send(junk);
  // An overlong frame and one cut in the middle.
  host->send(menu(string(20000, 'A')));
  host->send(menu("BEPL"));
  host->send(menu("BEPLVL?."));
  // Looks only at the end of what arrives, as pieces of the junk may have drawn answers of their
  // own.
  const string reply = host->readUntil([](const string& s) { return s.ends_with("BEPLVL3" + ACK + "."); }, 3000ms);
  EXPECT_TRUE(reply.ends_with("BEPLVL3" + ACK + ".")) << imgsim::describeBytes(reply.substr(0, 200));
  EXPECT_EQ(host->exchange(menu("BEPBIP?.")), "BEPBIP0" + ACK + ".");
  EXPECT_TRUE(dev->running());
}

TEST_F(SimDevice, GarbledFrameGetsNoAnswer) {
  host->send(menu("BEP\x01LVL?."));
  host->send(string("\x16Q\r."));
  EXPECT_EQ(host->readFor(150ms), "");
  auto frames = dev->framesReceived();
  // Frames that get no answer are still counted and logged as received.
  ASSERT_EQ(frames.size(), 2u);
  auto log = dev->log();
  EXPECT_EQ(log[0].kind, imgsim::ReceivedFrame::Kind::Garbled);
}

TEST_F(SimDevice, ControlWaitsForAFrameAndReadsTheLog) {
  EXPECT_EQ(host->exchange(menu("BEPLVL?.")), "BEPLVL3" + ACK + ".");
  host->send(menu("TRGSTO?."));
  // The pattern is a regular expression, so the question mark is escaped.
  auto f = dev->waitForFrame("TRGSTO\\?", 1000);
  ASSERT_TRUE(f);
  EXPECT_EQ(*f, menu("TRGSTO?."));
  // Index 2 would be a third frame. Only two were sent, so this must run into its 50 ms limit.
  EXPECT_FALSE(dev->waitForFrame("TRGSTO", 50, 2));
  // Takes the whole 13-byte reply, so that it has been sent before the log is read: two frames and
  // two answers make four entries.
  host->readCount(13);
  auto log = dev->log();
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[1].dir, imgsim::LogEntry::Dir::Sent);
  EXPECT_EQ(log[1].bytes, "BEPLVL3" + ACK + ".");
}

// --- faults ---

struct SimFaultDevice : SimDevice {
  // Empty on purpose: no device runs until withFault starts one, and a test must call that first.
  void SetUp() override {}
  void withFault(const string& spec) {
    Device::Options o;
    string error;
    ASSERT_TRUE(imgsim::parseFault(spec, o.faults, &error)) << error;
    startWith(std::move(o));
  }
};

TEST_F(SimFaultDevice, SilentStillObeys) {
  withFault("silent");
  host->send(menu("BEPLVL1."));
  EXPECT_EQ(host->readFor(150ms), "");
  // The fault holds back only the answer; the command itself has been carried out.
  EXPECT_EQ(dev->setting("BEPLVL"), "1");
}

TEST_F(SimFaultDevice, DelayHoldsEveryReply) {
  withFault("delay=200");
  auto t0 = Clock::now();
  host->send(menu("BEPLVL?."));
  // 120 ms is shorter than the delay, so even one early byte would show here.
  EXPECT_EQ(host->readFor(120ms), "");
  const string r = host->readCount(9, 2000ms);
  EXPECT_EQ(r, "BEPLVL3" + ACK + ".");
  EXPECT_GE(Clock::now() - t0, 200ms);
}

TEST_F(SimFaultDevice, SplitSendsPiecesWithGaps) {
  withFault("split=4,150");
  host->send(menu("BEPLVL?;BEPBIP?."));
  const string expect = "BEPLVL3" + ACK + ";BEPBIP0" + ACK + ".";
  const string first = host->readCount(1);
  // The wait starts at the piece's first byte and is shorter than the 150 ms gap, so it collects
  // the rest of this piece and nothing of the next.
  const string more = host->readFor(40ms);
  EXPECT_EQ((first + more).size(), 4u);
  EXPECT_EQ(first + more + host->readCount(expect.size() - 4), expect);
}

TEST_F(SimFaultDevice, GarbleCorruptsBytesReproducibly) {
  withFault("garble=1.0,5");
  const string expect = "BEPLVL3" + ACK + ".";
  host->send(menu("BEPLVL?."));
  const string r = host->readCount(expect.size());
  ASSERT_EQ(r.size(), expect.size());
  // At a rate of 1.0 each byte must really change; one replaced by its own value would fail.
  for (size_t i = 0; i < r.size(); ++i) EXPECT_NE(r[i], expect[i]) << i;
  // The same seed garbles the same way.
  withFault("garble=1.0,5");
  host->send(menu("BEPLVL?."));
  EXPECT_EQ(host->readCount(expect.size()), r);
  // A low rate leaves most bytes alone.
  withFault("garble=0.2,9");
  host->send(menu("BEP?."));
  const string fam = host->readCount(45, 500ms);
  ASSERT_EQ(fam.size(), 45u);
  const string clean = "BEPBIP0" + ACK + ",RPT1" + ACK + ",ERR1" + ACK + ",FQ13250" + ACK + ",FQ24200" + ACK +
                       ",LVL3" + ACK + ".";
  ASSERT_EQ(clean.size(), 45u);
  size_t diff = 0;
  for (size_t i = 0; i < clean.size(); ++i) diff += fam[i] != clean[i];
  EXPECT_GT(diff, 0u);
  // A rate of 0.2 over 45 bytes gives about 9 changes. The limits are wide, but the fixed seed
  // makes the result the same each time.
  EXPECT_LT(diff, 30u);
}

TEST_F(SimFaultDevice, TruncateCutsReplies) {
  withFault("truncate=5");
  host->send(menu("BEPLVL?."));
  EXPECT_EQ(host->readFor(150ms), "BEPLV");
}

TEST_F(SimFaultDevice, VanishAfterFrames) {
  withFault("vanish=2");
  EXPECT_EQ(host->exchange(menu("BEPLVL?.")), "BEPLVL3" + ACK + ".");
  host->send(menu("BEPBIP?."));
  int error = 0;
  // The condition is never met, so this reads until the line fails or the second is up, and error
  // tells which.
  const string r = host->readUntil([](const string&) { return false; }, 1000ms, &error);
  EXPECT_EQ(r, "BEPBIP0" + ACK + ".");
  EXPECT_EQ(error, ENODEV);
  EXPECT_TRUE(dev->waitEnded(1000));
  EXPECT_TRUE(dev->vanished());
}

TEST_F(SimFaultDevice, AVanishedDeviceStartsAgainOnANewLine) {
  withFault("vanish=1");
  EXPECT_EQ(host->exchange(menu("BEPLVL2!")), "BEPLVL2" + ACK + "!");
  ASSERT_TRUE(dev->waitEnded(2000));
  // Clears the fault before the restart, so that the new line is not set to vanish as well.
  dev->setFaults({});
  ASSERT_EQ(dev->start(), 0);
  EXPECT_FALSE(dev->vanished());
  // A new host is opened on the path that the restarted device now gives.
  host = std::make_unique<Host>(dev->slavePath());
  // Set with '!' and not stored, the value still survives, as the same Device object is started
  // again.
  EXPECT_EQ(host->exchange(menu("BEPLVL?.")), "BEPLVL2" + ACK + ".");
}

TEST_F(SimFaultDevice, VanishInTheMiddleOfAReply) {
  withFault("vanish=1,mid");
  host->send(menu("BEP?."));
  int error = 0;
  const string r = host->readUntil([](const string&) { return false; }, 1000ms, &error);
  EXPECT_EQ(r, string("BEPBIP0\x06,RPT1\x06,ERR1\x06,F"));  // 22 of 45 bytes
  EXPECT_EQ(error, ENODEV);
}

// The reply to a rate change is dropped when its host goes first; the change is not.
TEST_F(SimFaultDevice, ALineChangeWhoseReplyIsDroppedStillTakesEffect) {
  // The delay keeps the reply pending long enough for the host to close before it is sent.
  withFault("delay=300");
  host->send(menu("232BAD5."));
  ASSERT_TRUE(dev->waitForFrame("232BAD5", 2000));
  host->port.close();
  for (auto end = Clock::now() + 5s; dev->hostCloses() == 0 && Clock::now() < end;) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(dev->hostCloses(), 1u);
  // Checked without a further wait: once the close is counted, the new rate must already be in
  // force.
  EXPECT_EQ(dev->line().baud, 9600u);
  ASSERT_EQ(host->open(dev->slavePath(), 9600), 0);
  EXPECT_EQ(host->exchange(menu("232BAD?.")), "232BAD5" + ACK + ".");
}

TEST_F(SimFaultDevice, ControlInterfaceSwitchesFaults) {
  withFault("none");
  imgsim::Faults f;
  f.truncateTo = 3;
  dev->setFaults(f);
  host->send(menu("BEPLVL?."));
  // The change applies to the running device, without a restart or a new connection.
  EXPECT_EQ(host->readFor(100ms), "BEP");
  dev->setFaults({});
  EXPECT_EQ(host->exchange(menu("BEPLVL?.")), "BEPLVL3" + ACK + ".");
}

TEST_F(SimFaultDevice, PacingFollowsTheLineRate) {
  withFault("none");
  dev->setPace(true);
  dev->setSetting("232BAD", "7");  // 38400 baud, 8N1: 3840 bytes a second
  ASSERT_EQ(host->setBaud(38400), 0);
  auto t0 = Clock::now();
  host->send(menu("$."));
  const string stream = host->readUntil([](const string& s) { return s.ends_with("CPNENA0."); }, 5000ms);
  auto took = Clock::now() - t0;
  ASSERT_TRUE(stream.ends_with("CPNENA0.")) << stream.size();
  // The bytes cannot have come faster than the line carries them.
  EXPECT_GE(took, std::chrono::milliseconds(stream.size() * 1000 / 3840));

  // The first byte arrives after its own line time too: 33 ms a byte at 300 baud.
  dev->setSetting("232BAD", "0");
  ASSERT_EQ(host->setBaud(300), 0);
  const auto t1 = Clock::now();
  host->send("\x16" "C\r");
  ASSERT_EQ(host->readCount(1).size(), 1u);
  EXPECT_GE(Clock::now() - t1, 33ms);
  ASSERT_EQ(host->readCount(3).size(), 3u);
  // Four bytes of ten bits each at 300 baud take 133 ms, counted from before the probe was sent.
  EXPECT_GE(Clock::now() - t1, 133ms);
}

}  // namespace
