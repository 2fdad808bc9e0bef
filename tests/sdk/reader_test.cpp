// The reader thread on a pty with the device side written by the test: what
// it files in the result ring, in which order, and what it tells the
// application.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "frame/frame.h"
#include "frame/sdk_state.h"
#include "qmxImager.h"
#include "qmxImgrSdk.h"
#include "sdk_fixture.h"
#include "support/pty_pair.h"
#include "transport/reader_thread.h"

namespace {

using sdktest::WaitFor;
const std::string ACK(1, '\x06');

// The SDK calls Record on the reader thread while the test body counts and compares on its own
// thread, so g_seen is touched under this lock. The list is global and outlives a test, which is
// why SetUp clears it.
std::mutex g_seenLock;
std::vector<std::pair<int32_t, int32_t>> g_seen;
void Record(int32_t type, int32_t value) {
  std::lock_guard<std::mutex> lk(g_seenLock);
  g_seen.emplace_back(type, value);
}
size_t Seen() {
  std::lock_guard<std::mutex> lk(g_seenLock);
  return g_seen.size();
}

// Builds a message as the device sends it: four decimal digits, three identifier characters, the
// data, "MSGGET" and ACK. The digits count the data alone, so Message("FIRST") is
// "0005j]CFIRSTMSGGET" plus ACK. The modulo keeps the field four digits wide for any size.
std::string Message(const std::string& data, const std::string& id = "j]C") {
  char len[8];
  std::snprintf(len, sizeof len, "%04zu", data.size() % 10000);
  return std::string(len) + id + data + "MSGGET" + ACK;
}

// Runs the real reader thread against the slave end of a pty while the test plays the device on
// the master end. A test sends bytes, waits until Seen() shows the notices it expects, then
// fetches the results. Waiting on the count matters because filing happens on the other thread.
class Reader : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty.ok()) << pty.error();
    ASSERT_EQ(qmx::OpenDeviceForTest(pty.slavePath().c_str()), 0u);
    // The event, the mutex and the image buffer have to exist before StartReaderThread, as the
    // thread may use them from its first pass.
    g_hCancelEvent = new plat::Event(true, false);
    g_hDecodeBufferMutex = new plat::TimedMutex;
    g_dwImageBufferSize = 1280 * 1024 * 3 / 2 + 16384;
    g_pImageBuffer = new unsigned char[g_dwImageBufferSize];
    // Direct mode with the poll event set is the state in which the reader polls. Setting both by
    // hand keeps a data-mode command off the line, which no scripted device would answer here.
    g_nDataMode = 0;
    g_hPollTriggerData->set();
    {
      std::lock_guard<std::mutex> lk(g_seenLock);
      g_seen.clear();
    }
    // Registered before the thread starts, so that the first result is already counted.
    qmxSetAsyncMethods(0, 0, Record);
    ASSERT_TRUE(qmx::StartReaderThread());
  }
  void TearDown() override {
    EXPECT_EQ(qmxDisconnect(), RESULT_SUCCESS);
    qmxSetAsyncMethods(0, 0, nullptr);
  }
  void Send(const std::string& bytes) {
    // A short write fails here, but ASSERT leaves just this helper: the test body goes on and then
    // fails at its next wait.
    ASSERT_EQ(pty.master().write(bytes.data(), bytes.size()).count, bytes.size());
  }
  // Fetches the oldest waiting result and checks the return code and type together. dwSize must be
  // filled in first, since a record of another size is refused and stays in the ring.
  BarcodeData_t Take(Result_t expect = RESULT_SUCCESS, int32_t expectType = QMX_RESULT_BARCODE) {
    BarcodeData_t r{};
    r.dwSize = sizeof r;
    int32_t type = -1;
    EXPECT_EQ(qmxGetAsyncResult(&type, &r), expect);
    EXPECT_EQ(type, expectType);
    return r;
  }
  qmxtest::PtyPair pty;
};

TEST_F(Reader, TwoCodesInOneReadAreTwoResultsInOrder) {
  Send(Message("FIRST") + Message("SECOND-ONE", "e]0"));
  ASSERT_TRUE(WaitFor([] { return Seen() == 2; }));
  {
    std::lock_guard<std::mutex> lk(g_seenLock);
    // The value of a bar code notice is the length of its data: 5 for "FIRST", 10 for
    // "SECOND-ONE".
    EXPECT_EQ(g_seen[0], std::make_pair(QMX_RESULT_BARCODE, 5));
    EXPECT_EQ(g_seen[1], std::make_pair(QMX_RESULT_BARCODE, 10));
  }
  BarcodeData_t a = Take();
  EXPECT_STREQ(a.szData, "FIRST");
  EXPECT_EQ(a.dwLength, 5u);
  EXPECT_EQ(a.chId0, 'j');
  EXPECT_EQ(a.chId1, ']');
  EXPECT_EQ(a.chId2, 'C');
  BarcodeData_t b = Take();
  EXPECT_STREQ(b.szData, "SECOND-ONE");
  EXPECT_EQ(b.chId0, 'e');
  EXPECT_EQ(b.chId2, '0');
}

TEST_F(Reader, NoReadLeavesTheRecordAlone) {
  // A no-read has the shape of a bar code message whose four data bytes are "NR\r\n", with 0x9c
  // and two zero bytes as identifiers. The zeros come from a counted std::string because a plain
  // literal would end at the first of them.
  Send("0004\x9c" + std::string(2, '\0') + "NR\r\nMSGGET" + ACK);
  ASSERT_TRUE(WaitFor([] { return Seen() == 1; }));
  BarcodeData_t r{};
  r.dwSize = sizeof r;
  std::strcpy(r.szData, "untouched");
  int32_t type = -1;
  EXPECT_EQ(qmxGetAsyncResult(&type, &r), RESULT_NO_BAR_CODE);
  EXPECT_EQ(type, QMX_RESULT_BARCODE);
  EXPECT_STREQ(r.szData, "untouched");
  // The call used up the entry although it wrote nothing to the record.
  EXPECT_TRUE(qmx::RingEmpty());
}

// A polling application tells "nothing waiting" from a result and from a no-read.
TEST_F(Reader, AnEmptyRingIsNothingWaiting) {
  // An empty ring and a no-read both return RESULT_NO_BAR_CODE; the type tells them apart, NONE
  // against BARCODE. The 7 put in beforehand shows that the type really is written, and the null
  // record that none is needed when nothing waits.
  auto expectNothing = [] {
    BarcodeData_t r{};
    r.dwSize = sizeof r;
    std::strcpy(r.szData, "untouched");
    int32_t type = 7;
    EXPECT_EQ(qmxGetAsyncResult(&type, &r), RESULT_NO_BAR_CODE);
    EXPECT_EQ(type, QMX_RESULT_NONE);
    EXPECT_STREQ(r.szData, "untouched");
    EXPECT_EQ(r.dwLength, 0u);
    type = 7;
    EXPECT_EQ(qmxGetAsyncResult(&type, nullptr), RESULT_NO_BAR_CODE);
    EXPECT_EQ(type, QMX_RESULT_NONE);
  };
  expectNothing();
  Send(Message("ONLY"));
  ASSERT_TRUE(WaitFor([] { return Seen() == 1; }));
  EXPECT_STREQ(Take().szData, "ONLY");
  expectNothing();
  Send("0004\x9c" + std::string(2, '\0') + "NR\r\nMSGGET" + ACK);
  ASSERT_TRUE(WaitFor([] { return Seen() == 2; }));
  Take(RESULT_NO_BAR_CODE, QMX_RESULT_BARCODE);
  expectNothing();
}

TEST_F(Reader, FullRingKeepsTheNewestInOrder) {
  // Five taken first, so that the read position stands in the middle of the ring.
  for (int i = 0; i < 5; ++i) Send(Message("OLD" + std::to_string(i)));
  ASSERT_TRUE(WaitFor([] { return Seen() == 5; }));
  for (int i = 0; i < 5; ++i) EXPECT_STREQ(Take().szData, ("OLD" + std::to_string(i)).c_str());
  for (int i = 0; i < 20; ++i) {
    Send(Message("NEW" + std::to_string(i)));
    // Five OLD notices came before, so NEW0 makes six and NEW19 makes 25. Results that push out an
    // older one are notified as well.
    ASSERT_TRUE(WaitFor([&] { return Seen() == size_t(6 + i); }));
  }
  // 15 fit: the oldest five are gone, the rest come in the order they arrived.
  for (int i = 5; i < 20; ++i) EXPECT_STREQ(Take().szData, ("NEW" + std::to_string(i)).c_str());
  EXPECT_TRUE(qmx::RingEmpty());
}

TEST_F(Reader, BytesWithoutAMessageEndAreRawData) {
  Send("twenty bytes of text");
  ASSERT_TRUE(WaitFor([] { return Seen() == 1; }));
  RawData_t raw{};
  raw.dwSize = sizeof raw;
  int32_t type = -1;
  EXPECT_EQ(qmxGetAsyncResult(&type, &raw), RESULT_SUCCESS);
  EXPECT_EQ(type, QMX_RESULT_RAW_DATA);
  ASSERT_EQ(raw.dwLength, 20u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(raw.abData), 20), "twenty bytes of text");
}

TEST_F(Reader, WrongRecordSizeLeavesTheRing) {
  Send(Message("KEEP"));
  ASSERT_TRUE(WaitFor([] { return Seen() == 1; }));
  BarcodeData_t r{};
  // The size is checked before the entry is taken, so a caller can correct dwSize and fetch the
  // same result again.
  r.dwSize = 4000;
  EXPECT_EQ(qmxGetAsyncResult(nullptr, &r), RESULT_STRUCT_SIZE_MISMATCH);
  EXPECT_FALSE(qmx::RingEmpty());
  EXPECT_STREQ(Take().szData, "KEEP");
}

TEST_F(Reader, LongMessages) {
  struct Case {
    size_t length;
    uint32_t kept;  // bytes the bar code record holds
  } cases[] = {{4095, 4095}, {4096, 4096}, {5000, 4094}};
  // Notices add up across the cases, so the wait is relative to the count before sending. The
  // repeating alphabet makes shifted or missing bytes show in the comparison, which goes by length
  // because data that fill szData leave no room for a closing zero.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    std::string data(c.length, 'x');
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('A' + i % 26);
    const size_t before = Seen();
    Send(Message(data));
    ASSERT_TRUE(WaitFor([&] { return Seen() == before + 1; }));
    BarcodeData_t r = Take();
    ASSERT_EQ(r.dwLength, c.kept);
    EXPECT_EQ(std::string(r.szData, c.kept), data.substr(0, c.kept));
    // The terminator never runs into the identifiers.
    EXPECT_EQ(r.chId1, ']');
    if (c.kept < sizeof r.szData) {
      EXPECT_EQ(r.szData[c.kept], 0);
    }
  }
}

// The message is 4 + 3 + 9000 + 6 + 1 = 9014 bytes. The first raw result holds 8192 of them,
// length field and identifiers included, and the second the remaining 822.
TEST_F(Reader, MessageLongerThanTheWindowIsRawDataWithAllItsBytes) {
  std::string data(9000, 'q');
  const std::string m = Message(data);
  Send(m);
  ASSERT_TRUE(WaitFor([] { return Seen() >= 2; }));
  RawData_t raw{};
  raw.dwSize = sizeof raw;
  int32_t type = -1;
  ASSERT_EQ(qmxGetAsyncResult(&type, &raw), RESULT_SUCCESS);
  EXPECT_EQ(type, QMX_RESULT_RAW_DATA);
  ASSERT_EQ(raw.dwLength, 8192u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(raw.abData), 8192), m.substr(0, 8192));
  // The rest follows as a result of its own: nothing is dropped.
  ASSERT_EQ(qmxGetAsyncResult(&type, &raw), RESULT_SUCCESS);
  EXPECT_EQ(type, QMX_RESULT_RAW_DATA);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(raw.abData), raw.dwLength), m.substr(8192));
}

// A device may cut its output anywhere, also inside the length field or one
// byte after a message end: the pieces still make whole messages, in order.
TEST_F(Reader, MessagesCutAnywhereAreWholeResults) {
  // The first message is 24 bytes and the second 18. Cuts are ascending offsets into the whole
  // stream: {3, 6, 20} sends pieces of 3, 3, 14 and 4 bytes, the last cut falling inside "MSGGET".
  const std::string first = Message("0123456789");
  const std::string second = Message("NEXT", "e]0");
  struct Case {
    const char* name;
    std::string stream;
    std::vector<size_t> cuts;  // where the stream is cut into reads
    std::vector<std::string> codes;
  } cases[] = {
      {"inside the data", first, {12}, {"0123456789"}},
      {"after one digit", first, {1}, {"0123456789"}},
      {"after three digits", first, {3}, {"0123456789"}},
      {"after three digits, then two more cuts", first, {3, 6, 20}, {"0123456789"}},
      {"one byte into the next message", first + second, {first.size() + 1}, {"0123456789", "NEXT"}},
      {"a byte, then two, into the next message", first + second, {first.size() + 1, first.size() + 3},
       {"0123456789", "NEXT"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A case that failed leaves nothing behind for the next.
    ASSERT_TRUE(g_hDecodeBufferMutex->lock(2000));
    // The reader is running and files under the same mutex, so the positions are reset while it is
    // held.
    qmx::ResetRingPositions();
    g_hDecodeBufferMutex->unlock();
    const size_t before = Seen();
    size_t at = 0;
    for (size_t cut : c.cuts) {
      Send(c.stream.substr(at, cut - at));
      at = cut;
      ::usleep(80 * 1000);  // longer than a read's quiet gap: each piece comes in a read of its own
    }
    Send(c.stream.substr(at));
    ASSERT_TRUE(WaitFor([&] { return Seen() == before + c.codes.size(); }));
    ::usleep(100 * 1000);  // nothing more is filed: no piece became a result of its own
    EXPECT_EQ(Seen(), before + c.codes.size());
    for (const std::string& code : c.codes) EXPECT_EQ(std::string(Take().szData), code);
    EXPECT_TRUE(qmx::RingEmpty());
  }
}

TEST_F(Reader, TriggerNoticesAreTriggerEvents) {
  Send("\x16TRGEVT:1\r");
  ASSERT_TRUE(WaitFor([] { return Seen() == 1; }));
  Send("\x16TRGEVT:0\r");
  ASSERT_TRUE(WaitFor([] { return Seen() == 2; }));
  int32_t pressed = -1, type = -1;
  EXPECT_EQ(qmxGetAsyncResult(&type, &pressed), RESULT_SUCCESS);
  EXPECT_EQ(type, QMX_RESULT_TRIGGER);
  EXPECT_EQ(pressed, 1);
  EXPECT_EQ(qmxGetAsyncResult(&type, &pressed), RESULT_SUCCESS);
  EXPECT_EQ(pressed, 0);
  std::lock_guard<std::mutex> lk(g_seenLock);
  // The notice carries 0 even for the press; whether the trigger is down comes from fetching the
  // result.
  EXPECT_EQ(g_seen[0], std::make_pair(QMX_RESULT_TRIGGER, 0));
}

TEST_F(Reader, EventWindowAndCallbackAreAllTold) {
  const int event = plat::createAppEvent();
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  // The pipe's write end serves as the window target, so the message can be read back from the
  // other end.
  qmxSetAsyncMethods(event, pipeFds[1], Record);
  Send(Message("ABC"));
  ASSERT_TRUE(WaitFor([] { return Seen() == 1; }));
  // Checked without a wait: this relies on the event being set before the callback runs.
  EXPECT_TRUE(plat::isAppEventSet(event));
  plat::WindowMessage m{};
  ASSERT_TRUE(plat::readWindowMessage(pipeFds[0], m, 2000));
  EXPECT_EQ(m.message, uint32_t(QMX_ASYNC_MESSAGE));
  EXPECT_EQ(m.wParam, uint64_t(QMX_RESULT_BARCODE));
  EXPECT_EQ(m.lParam, 3);
  EXPECT_STREQ(Take().szData, "ABC");
  EXPECT_FALSE(plat::isAppEventSet(event));  // taking the result resets it
  // Targets of 0 and below are none: nothing is written to descriptor 0.
  qmxSetAsyncMethods(-1, 0, Record);
  EXPECT_EQ(g_hUserEvent.load(), 0);
  EXPECT_EQ(g_hUserWnd.load(), 0);
  qmxSetAsyncMethods(0, 0, Record);
  // Closed after both targets are withdrawn, so that no later notice goes to a closed or reused
  // descriptor.
  plat::closeAppEvent(event);
  ::close(pipeFds[0]);
  ::close(pipeFds[1]);
}

TEST_F(Reader, NoReplyToAnExchangeIsFiledAsData) {
  // The device answers every command; the reader polls all the while.
  std::thread device([&] {
    char buf[256];
    for (int i = 0; i < 20; ++i) {
      // The time-out ends the loop if the commands stop coming, so that join() returns.
      plat::IoResult r = pty.master().read(buf, sizeof buf, 2000);
      if (r.count == 0) break;
      const std::string reply = "BEPLVL3" + ACK + ".";
      pty.master().write(reply.data(), reply.size());
    }
  });
  // Exchanges follow one another without a pause while the reader polls the same line. A reply
  // taken by the reader would show as a failed exchange or as a notice.
  for (int i = 0; i < 20; ++i) {
    char reply[64];
    uint32_t length = 0;
    ASSERT_EQ(qmxSendMessage("BEPLVL?", 7, 0, reply, sizeof reply, &length), RESULT_SUCCESS);
    EXPECT_EQ(std::string(reply, length), "BEPLVL3" + ACK + ".");
  }
  device.join();
  ::usleep(50 * 1000);
  EXPECT_EQ(Seen(), 0u);
  EXPECT_TRUE(qmx::RingEmpty());
}

// Sets up without the fixture and registers no callback, so progress is watched through g_bPolling
// and the ring.
TEST(ReaderStop, PausedReaderLeavesTheLine) {
  qmxtest::PtyPair pty;
  ASSERT_EQ(qmx::OpenDeviceForTest(pty.slavePath().c_str()), 0u);
  g_hDecodeBufferMutex = new plat::TimedMutex;
  g_hCancelEvent = new plat::Event(true, false);
  g_dwImageBufferSize = 65536;
  g_pImageBuffer = new unsigned char[g_dwImageBufferSize];
  g_hPollTriggerData->set();
  ASSERT_TRUE(qmx::StartReaderThread());
  // Pausing before the reader has begun to poll would prove nothing about it leaving the line.
  ASSERT_TRUE(WaitFor([] { return g_bPolling.load(); }));
  EXPECT_TRUE(qmx::PauseReader(2000));
  EXPECT_FALSE(g_bPolling.load());
  // Bytes sent while paused wait for the reader to go on.
  const std::string m = Message("LATER");
  pty.master().write(m.data(), m.size());
  ::usleep(50 * 1000);
  EXPECT_TRUE(qmx::RingEmpty());
  qmx::ResumeReader();
  ASSERT_TRUE(WaitFor([] { return !qmx::RingEmpty(); }));
  EXPECT_EQ(qmxDisconnect(), RESULT_SUCCESS);
}

}  // namespace
