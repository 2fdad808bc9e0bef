// The message splitter and the reduction of intelligent images, on buffers alone.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "transport/message_splitter.h"
#include "transport/reader_thread.h"

namespace {

using qmx::MessageSplitter;
const std::string ACK(1, '\x06');

std::vector<std::string> Split(MessageSplitter& s, const std::string& data, MessageSplitter::Mode mode) {
  s.setMode(mode);
  s.split(reinterpret_cast<const unsigned char*>(data.data()), static_cast<uint32_t>(data.size()));
  std::vector<std::string> out;
  BarcodeData_t r{};
  r.dwSize = sizeof r;
  while (s.next(r)) out.emplace_back(r.szData, r.dwLength);
  return out;
}

TEST(Splitter, MessagesAndWhatFollowsThem) {
  MessageSplitter s;
  const std::string two = "0003j]CABCMSGGET" + ACK + "0002e]0xyMSGGET" + ACK;
  EXPECT_EQ(Split(s, two + "0009j]C12", MessageSplitter::Mode::Stream), (std::vector<std::string>{"ABC", "xy"}));
  EXPECT_TRUE(s.found());
  EXPECT_EQ(s.tailOffset(), two.size());
  EXPECT_EQ(s.tailLength(), 9u);

  // At most 16 messages are taken from one piece; the 17th is left to the caller, not dropped.
  std::string many;
  for (int i = 0; i < 17; ++i) many += "0002j]C" + std::string(2, char('a' + i)) + "MSGGET" + ACK;
  EXPECT_EQ(Split(s, many, MessageSplitter::Mode::Stream).size(), 16u);
  EXPECT_EQ(many.substr(s.tailOffset(), s.tailLength()), "0002j]CqqMSGGET" + ACK);
}

TEST(Splitter, RecordsOfEachKind) {
  MessageSplitter s;
  BarcodeData_t r{};
  r.dwSize = sizeof r;
  struct Case {
    std::string data;
    MessageSplitter::Mode mode;
    bool found;
    std::string text;
    uint32_t length;
    char id0;
  } cases[] = {
      // The no-read.
      {"0004\x9c" + std::string(2, '\0') + "NR\r\nMSGGET" + ACK, MessageSplitter::Mode::SingleReply, true,
       std::string("NR"), 4, '\x9c'},
      // Buffered mode's answer: the letters first, the first GS dropped.
      {"MSGGET0003j]C\x1d" "ABC" + ACK + ".", MessageSplitter::Mode::SingleReply, true, "ABC", 3, 'j'},
      // A message that announces more than arrived claims only what did.
      {"5000j]CshortMSGGET" + ACK, MessageSplitter::Mode::Stream, true, "short", 5, 'j'},
      // Without a length field the bytes are kept as they came, message end included.
      {"12x4j]CdataMSGGET" + ACK, MessageSplitter::Mode::Stream, true, "12x4j]CdataMSGGET" + ACK, 18, '\0'},
      // No message end: made into one message with identifiers 0.
      {"plain text", MessageSplitter::Mode::SingleReply, false, "plain text", 10, '\0'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    s.setMode(c.mode);
    ASSERT_EQ(s.split(reinterpret_cast<const unsigned char*>(c.data.data()), uint32_t(c.data.size())), 1);
    EXPECT_EQ(s.found(), c.found);
    ASSERT_TRUE(s.next(r));
    EXPECT_EQ(r.dwLength, c.length);
    EXPECT_EQ(std::string(r.szData), c.text);
    EXPECT_EQ(r.chId0, c.id0);
    EXPECT_FALSE(s.next(r));
  }
}

TEST(Reduce, AveragesKeepingTheAspectRatio) {
  unsigned char image[8] = {10, 20, 30, 40, 50, 60, 70, 80};
  uint32_t w = 4, h = 2;
  // The smaller factor (width: 1/2) is taken for both sides.
  EXPECT_EQ(qmx::ReduceIntelligentImage(image, w, h, 2, 2), 2u);
  EXPECT_EQ(w, 2u);
  EXPECT_EQ(h, 1u);
  EXPECT_EQ(image[0], 35);  // ((10+20)/2 + (50+60)/2) / 2, rounded
  EXPECT_EQ(image[1], 55);

  unsigned char small[4] = {1, 2, 3, 4};
  w = 2, h = 2;
  EXPECT_EQ(qmx::ReduceIntelligentImage(small, w, h, 4, 4), 4u);
  EXPECT_EQ(small[3], 4);
}

TEST(Reduce, WideTargetsFitAndStayInTheirRows) {
  const uint32_t W = 3000, H = 40;
  std::vector<unsigned char> image(W * H);
  for (uint32_t y = 0; y < H; ++y)
    for (uint32_t x = 0; x < W; ++x) image[y * W + x] = static_cast<unsigned char>(y);
  uint32_t w = W, h = H;
  const uint32_t n = qmx::ReduceIntelligentImage(image.data(), w, h, 2000, 100);
  EXPECT_EQ(w, 2000u);
  EXPECT_EQ(h, 27u);
  EXPECT_EQ(n, w * h);
  // Every output row is the average of its own source rows only.
  for (uint32_t y = 0; y < h; ++y) {
    const unsigned char v = image[y * w];
    for (uint32_t x = 0; x < w; ++x) ASSERT_EQ(image[y * w + x], v) << x << "," << y;
  }
}

}  // namespace
