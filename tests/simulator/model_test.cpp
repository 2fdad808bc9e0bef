// The simulated imager's model without a line: table, interpreter, frames, profiles.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "imager_sim/device.h"
#include "imager_sim/model.h"

namespace {

using namespace imgsim;
using std::string;

// The three status bytes as the tests below expect them: ACK for an item carried out or answered,
// NAK for a known one that is refused, ENQ for a name the imager does not have.
const string ACK(1, kAck), NAK(1, kNak), ENQ(1, kEnq);

// Compares the text built into the program with the table file byte for byte, so a change to one
// without the other fails. The file is opened in binary mode to keep line ends as they are.
TEST(SimTable, BuiltinCopyIsTheSourceFileAndParses) {
  std::ifstream in(QMX_SIM_TABLE_FILE, std::ios::binary);
  ASSERT_TRUE(in);
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_EQ(SettingsTable::builtinText(), ss.str());
  string error;
  auto t = SettingsTable::parse(SettingsTable::builtinText(), &error);
  ASSERT_TRUE(t) << error;
  EXPECT_GT(t->all().size(), 200u);
  // A few that the host software depends on.
  for (const char* tag : {"BEPLVL", "TRGSTO", "232BAD", "232WRD", "IMGMXX", "IMGMXY", "IMGBPP", "ENGFSL", "P_NAME",
                          "REV_WA", "SEQBLK", "UPEEN1", "4CBENA", "OCRTMP", "SHOTGN", "HIBAUD"})
    EXPECT_NE(t->find(tag), nullptr) << tag;
  EXPECT_EQ(t->number("IMGMXX"), 1280);
  EXPECT_EQ(t->number("IMGMXY"), 1024);
  EXPECT_EQ(t->number("IMGBPP"), 8);
}

// Each case holds one fault and a piece of the message it should cause. A fault reported for the
// wrong reason fails as well.
TEST(SimTable, MalformedLinesAreRefusedWithTheirLineNumber) {
  struct Case {
    const char* text;
    const char* why;
  } cases[] = {
      {"ABCDE num = 1 0-1", "six characters"},
      {"ABCDEF foo = 1 0-1", "unknown kind"},
      {"ABCDEF num = 5 0-1", "outside its range"},
      {"ABCDEF num 7 1 0-1", "outside its range"},
      {"ABCDEF num = 1 x-1", "bad range"},
      {"ABCDEF num = 1 3-1", "bad range"},
      {"ABCDEF text = \"abc 0-5", "double quote"},
      {"ABCDEF num = 1 0-1 q", "unknown flag"},
      {"ABCDEF num = 1", "expected"},
      {"ABCDEF num = 1 0-1\nABCDEF num = 1 0-1", "twice"},
      {"BEP;LV num = 1 0-1", "capital letters"},
      {"bepLVL num = 1 0-1", "capital letters"},
      {"BEP\x06LV num = 1 0-1", "capital letters"},
  };
  for (const auto& c : cases) {
    string error;
    // The bad line comes third, behind a comment and an empty line, both of which the parser has
    // to pass over without complaint.
    string text = string("# comment\n\n") + c.text + "\n";
    EXPECT_FALSE(SettingsTable::parse(text, &error)) << c.text;
    EXPECT_NE(error.find("line "), string::npos) << error;
    EXPECT_NE(error.find(c.why), string::npos) << c.text << ": " << error;
  }
  string error;
  // The range -10--1 has to be split at the dash after the first number, giving -10 to -1. The
  // flag r makes an entry read-only and h hides it. With two text values the first is the current
  // one.
  auto ok = SettingsTable::parse("ABCDEF num = -5 -10--1 r\nGHIJKL text \"a b\" \"\" 0-8 h\n", &error);
  ASSERT_TRUE(ok) << error;
  EXPECT_EQ(ok->find("ABCDEF")->min, -10);
  EXPECT_EQ(ok->find("ABCDEF")->max, -1);
  EXPECT_TRUE(ok->find("ABCDEF")->readOnly);
  EXPECT_EQ(ok->find("GHIJKL")->current, "a b");
  EXPECT_TRUE(ok->find("GHIJKL")->hidden);
}

// The host's acceptance rule for the probe's third byte.
bool hostAccepts(const string& answer, const WordFormat& host) {
  // The mask clears bits 4 and 5 before the comparison. The answer for word format 5 has 0x9F
  // here, which becomes 0x8F, while the 0x4E of format 2 stays as it is.
  const uint8_t c = static_cast<uint8_t>(answer[2]) & 0xCF;
  // 0xCE appears in this rule and in the next one. An answer that masks to it would be taken by
  // both classes of host and fail the test below.
  if (host.dataBits == 7 || host.parity == plat::Parity::None) return c == 0xCE || c == 0x4E;
  if (host.dataBits == 8) return c == 0x8F || c == 0xCE;
  return true;
}

TEST(SimProbe, ThirdByteAgreesWithTheHostExactlyWhenTheWordFormatsAgree) {
  // The host's rule tells two classes apart: 7 data bits or no parity, and 8 data bits with parity.
  auto cls = [](const WordFormat& w) { return w.dataBits == 8 && w.parity != plat::Parity::None; };
  // Runs each of the 15 word formats as the imager's against each as the host's, with and without
  // boot code. Acceptance has to match the class comparison both ways, so a wrongly accepted
  // answer fails just like a wrongly refused one.
  for (int d = 0; d < 15; ++d) {
    for (bool boot : {false, true}) {
      const string a = probeAnswer(wordFormat(d), boot);
      ASSERT_EQ(a.size(), 4u);
      EXPECT_EQ(a[0], kAck);
      EXPECT_EQ(a[1], kNak);
      // The fourth byte carries the format's number from 0x30 up, and boot code adds 0x40. Format
      // 5 thus gives 0x35, or 0x75 in boot code.
      EXPECT_EQ(static_cast<uint8_t>(a[3]), 0x30 + d + (boot ? 0x40 : 0));
      for (int h = 0; h < 15; ++h)
        EXPECT_EQ(hostAccepts(a, wordFormat(h)), cls(wordFormat(d)) == cls(wordFormat(h))) << d << " " << h;
    }
  }
  // The digit is a string of its own because a hex escape takes in every hex digit that follows
  // it.
  EXPECT_EQ(probeAnswer(wordFormat(2), false), string("\x06\x15\x4E") + "2");
  EXPECT_EQ(probeAnswer(wordFormat(5), false), string("\x06\x15\x9F") + "5");  // 8E1
}

// Items are answered in order and one refusal does not stop the next item. A question for a whole
// family gives the full tag once and then three-letter endings after commas. In the replies for
// UE0 and UE1 the last digit is the value: UPEEN01 is UPEEN0 = 1, and UPEEN10 is UPEEN1 = 0.
TEST(SimInterpreter, RepliesItemByItem) {
  struct Case {
    string body;
    char term;
    string reply;
  } cases[] = {
      {"BEPLVL?", '.', "BEPLVL3" + ACK + "."},
      {"BEPLVL^", '.', "BEPLVL3" + ACK + "."},
      {"BEPLVL*", '!', "BEPLVL0-3" + ACK + "!"},
      {"BEPLVL", '.', "BEPLVL3" + ACK + "."},
      {"BEPLVL2;BEPBIP1", '.', "BEPLVL2" + ACK + ";BEPBIP1" + ACK + "."},
      {"BEPLVL4;BEPBIP1", '.', "BEPLVL" + NAK + ";BEPBIP1" + ACK + "."},
      {"BEPLVL-1", '.', "BEPLVL" + NAK + "."},
      {"BEPLVL2x", '.', "BEPLVL" + NAK + "."},
      {"XYZABC?", '.', "XYZABC" + ENQ + "."},
      {"XYZABC5", '.', "XYZABC" + ENQ + "."},
      {"BEP", '.', "BEP" + ENQ + "."},
      {"", '.', ENQ + "."},
      {"IMGMXX640", '.', "IMGMXX" + NAK + "."},
      {"IMGMXX?;IMGMXY?;IMGBPP?", '.', "IMGMXX1280" + ACK + ";IMGMXY1024" + ACK + ";IMGBPP8" + ACK + "."},
      {"OCRTMP*", '.', "OCRTMP0-256" + ACK + "."},
      {"OCRTMP\"a;b.c\"", '.', "OCRTMP\"a;b.c\"" + ACK + "."},
      {"SEQBLK62001041424344FFFF", '.', "SEQBLK62001041424344FFFF" + ACK + "."},
      {"BEPEXE4", '.', "BEPEXE4" + ACK + "."},
      {"BEPEXE?", '.', "BEPEXE" + NAK + "."},
      {"BEPEXE10", '.', "BEPEXE" + NAK + "."},
      {"AZTDFT", '.', "AZTDFT" + ACK + "."},
      {"QQQDFT", '.', "QQQDFT" + ENQ + "."},
      {"PAPOPP", '.', "PAPOPP" + ACK + "."},
      {"UE0?", '.', "UPEEN01" + ACK + "."},
      {"UE1?", '.', "UPEEN10" + ACK + "."},
      {"XYZ?", '.', "XYZ" + ENQ + "."},
      {"232?", '.', "232BAD9" + ACK + ",WRD2" + ACK + ",CTS0" + ACK + ",LPT60" + ACK + "."},
      {"RSE*", '.', "RSEENA0-1" + ACK + ",MIN4-74" + ACK + ",MAX4-74" + ACK + "."},
      {"BEP^;MNUBEP^", '.',
       "BEPBIP0" + ACK + ",RPT1" + ACK + ",ERR1" + ACK + ",FQ13250" + ACK + ",FQ24200" + ACK + ",LVL3" + ACK +
           ";MNUBEP1" + ACK + "."},
      {"MSGGET", '.', "MSGGET" + NAK + "."},
      {"REV_SW?", '.', "REV_SW$ProjectRevision: 3.02 $" + ACK + "."},
  };
  for (const auto& c : cases) {
    // A new model for each case, since a write such as BEPLVL2 would otherwise still be in force
    // for the cases after it.
    Model m;
    EXPECT_EQ(m.menuReply(c.body, c.term), c.reply) << c.body;
  }
}

TEST(SimInterpreter, AReplyStaysNearTheHostsBuffer) {
  Model m;
  const string all = m.menuReply("?", '.');
  string body = "?";
  for (int i = 0; i < 20; ++i) body += ";?";
  body += ";BEPLVL?";
  const string reply = m.menuReply(body, '.');
  // As many whole dumps as fit, then refusals; a short answer still fits.
  const size_t whole = (Model::kMaxReply - 1) / all.size();
  // rfind searches backwards from the given position, so getting that same position back means
  // that the last whole dump starts exactly there, with the first refusal right behind it.
  EXPECT_EQ(reply.rfind(all.substr(0, all.size() - 1) + ";?" + NAK + ";", (whole - 1) * all.size()),
            (whole - 1) * all.size());
  EXPECT_TRUE(reply.ends_with(";?" + NAK + ";BEPLVL3" + ACK + ".")) << reply.substr(reply.size() - 20);
  EXPECT_LE(reply.size(), Model::kMaxReply);
  // Within the limit nothing is refused.
  EXPECT_EQ(m.menuReply("?;BEPLVL?", '.'), all.substr(0, all.size() - 1) + ";BEPLVL3" + ACK + ".");
}

// Joins n copies with semicolons and none at the end. The first copy is there before the loop
// starts, so n = 0 also gives one item.
string repeated(const string& item, size_t n) {
  string body = item;
  for (size_t i = 1; i < n; ++i) body += ";" + item;
  return body;
}

TEST(SimInterpreter, RefusalsCountAgainstTheReplyBoundToo) {
  // Bodies whose refusals alone would pass the bound: the reply ends where it is reached.
  for (const string& body : {repeated("A", 8192), repeated("ENGFSL?", 300), repeated("", 8193),
                             repeated("?", 40) + ";" + repeated("BEPLVL1", 2000)}) {
    Model m;
    const string reply = m.menuReply(body, '!');
    EXPECT_LE(reply.size(), Model::kMaxReply) << body.substr(0, 20);
    EXPECT_EQ(reply.back(), '!');
    // A reply cut off at the bound still ends behind a whole answer, with no separator left
    // hanging in front of the terminator.
    EXPECT_NE(reply[reply.size() - 2], ';');
  }
  // An item that changes something is not carried out when its answer would not fit,
  // whether it is refused or left out.
  Model m;
  string unanswered = repeated("A", 8000) + ";BEPLVL1";
  EXPECT_FALSE(m.menuReply(unanswered, '.').ends_with("BEPLVL1" + ACK + "."));
  // The write comes after 8000 refusals of three bytes each, far past the bound, so the setting
  // must still have its old value.
  EXPECT_EQ(m.table().find("BEPLVL")->current, "3");
  // A kept message that would not fit stays kept: the fetch is refused.
  m.menuReply("BUFMOD1", '.');
  std::vector<Emission> out;
  // The trigger goes on first, so the code queued next is read at once and, in buffered mode, kept
  // as a message.
  m.hardwareTrigger(true, Clock::now(), out);
  m.queueBarcode({string(100, 'x')}, Clock::now(), out);
  ASSERT_EQ(m.bufferedMessages(), 1u);
  // The 5441 refusals with their separators take 16323 bytes. The fetch would need 6 + 4 + 3 + 100
  // + 1 = 114 more, but its refusal takes only seven and still fits.
  const string reply = m.menuReply(repeated("A", 5441) + ";MSGGET", '.');  // 61 bytes of room left
  EXPECT_TRUE(reply.ends_with(";MSGGET" + NAK + ".")) << reply.substr(reply.size() - 20);
  EXPECT_EQ(m.bufferedMessages(), 1u);
  // The refused message is still there for the next fetch, which removes it. The four digits are
  // the length of the data, here 100.
  EXPECT_TRUE(m.menuReply("MSGGET", '.').starts_with("MSGGET0100j]C"));
  EXPECT_EQ(m.bufferedMessages(), 0u);
}

TEST(SimInterpreter, EveryFamilyDefaultCommandIsKnown) {
  Model m;
  for (const char* tag : {"128DFT", "AZTDFT", "C11DFT", "C39DFT", "CBRDFT", "E13DFT", "EA8DFT", "I25DFT", "MSIDFT",
                          "OCRDFT", "POSDFT", "RSEDFT", "RSLDFT", "RSSDFT", "TELDFT", "UPADFT", "UPEDFT", "C49DFT",
                          "C93DFT", "IDMDFT", "MAXDFT", "MPDDFT", "PDFDFT", "QRCDFT", "A25DFT", "CBFDFT", "X25DFT",
                          "KPCDFT", "R25DFT", "PLSDFT", "CPCDFT", "16KDFT", "SEQDFT", "DEFALT"})
    EXPECT_EQ(m.menuReply(tag, '.'), tag + ACK + ".") << tag;
  const string rev = m.menuReply("REV?", '.');
  EXPECT_EQ(rev.rfind("REV_SW", 0), 0u);
  // Family answers shorten the tags to their last three characters, so the report would show up as
  // INF and not under its full name.
  EXPECT_EQ(rev.find("INF"), string::npos);
}

// The terminator decides how long a write lasts: '!' changes only the current value, '.' the
// stored one too. A power cycle brings the current value back to the stored one.
TEST(SimInterpreter, TemporaryAndPermanentWritesAndDefaults) {
  Model m;
  m.menuReply("BEPLVL1", '!');
  EXPECT_EQ(m.table().find("BEPLVL")->current, "1");
  EXPECT_EQ(m.table().find("BEPLVL")->stored, "3");
  m.powerCycle();
  EXPECT_EQ(m.table().find("BEPLVL")->current, "3");
  m.menuReply("BEPLVL1;C39ENA0;128ENA0", '.');
  EXPECT_EQ(m.table().find("BEPLVL")->stored, "1");
  // A family default resets its own family and leaves others alone, so 128ENA keeps the 0 written
  // two steps before.
  m.menuReply("C39DFT", '.');
  EXPECT_EQ(m.table().find("C39ENA")->current, "1");
  EXPECT_EQ(m.table().find("128ENA")->current, "0");
  m.menuReply("DEFALT", '.');
  EXPECT_EQ(m.table().find("BEPLVL")->current, "3");
  EXPECT_EQ(m.table().find("BEPLVL")->stored, "3");
  EXPECT_EQ(m.table().find("128ENA")->current, "1");
  m.menuReply("ALLENA", '.');
  EXPECT_EQ(m.table().find("C11ENA")->current, "1");
  EXPECT_EQ(m.table().find("UPEEN1")->current, "1");
  EXPECT_EQ(m.table().find("OCRENA")->current, "0");  // a mode, not an enable
}

// The question mark asks for a report with status bytes and shortened tags, the dollar sign for a
// plain list of full tags and values. The second form can be sent back as a menu body, which the
// last part of the test does.
TEST(SimInterpreter, EverythingAndStreamListTheVisibleSettings) {
  Model m;
  const string all = m.menuReply("?", '.');
  EXPECT_EQ(all.rfind("BEPBIP0" + ACK + ",RPT1" + ACK + ",ERR1", 0), 0u);
  EXPECT_NE(all.find(";MNUBEP1" + ACK + ";TRGMOD0" + ACK + ",STO30000"), string::npos);
  EXPECT_NE(all.find(";3MSENA0" + ACK + ";9MSENA0"), string::npos);  // no stem to share
  // Everything but the revision report, read-only and identity values included.
  EXPECT_NE(all.find(";MSG_MX4096" + ACK + ";SHOTGN0"), string::npos);
  EXPECT_NE(all.find(";P_NAMEQL5X80" + ACK + ";"), string::npos);
  EXPECT_EQ(all.find("REVINF"), string::npos);
  EXPECT_EQ(all.back(), '.');

  const string stream = m.menuReply("$", '.');
  EXPECT_EQ(stream.rfind("BEPBIP0;BEPRPT1;", 0), 0u);
  EXPECT_NE(stream.find(";232BAD9;"), string::npos);
  EXPECT_NE(stream.find(";IMGMXX1280;"), string::npos);
  // A status byte in the list would make it useless as a command body.
  EXPECT_EQ(stream.find_first_of(ACK + NAK + ENQ), string::npos);
  EXPECT_EQ(stream.find("USBSRN"), string::npos);
  EXPECT_TRUE(stream.ends_with(";CPNENA0."));
  // An empty text is written as two quotes, so the item still carries a value when it is sent
  // back.
  EXPECT_NE(stream.find(";OCRTMP\"\";"), string::npos);

  // The stream written back restores every writable setting; only the read-only ones are refused.
  Model other;
  // Moves two settings away from the defaults first. Otherwise a restore that did nothing would
  // look the same as one that worked.
  other.menuReply("BEPLVL1;OCRTMP\"a.b\"", '.');
  // The list's final '.' is cut off because menuReply takes the terminator as a separate argument.
  const string back = other.menuReply(stream.substr(0, stream.size() - 1), '.');
  std::istringstream items(back);
  string item;
  int refused = 0;
  // Splitting at semicolons works because no value in this list contains one. A quoted text could,
  // so a changed default there would upset the count.
  while (std::getline(items, item, ';')) {
    // ENQ would mean that the list names a setting which the interpreter itself does not know.
    EXPECT_EQ(item.find(kEnq), string::npos) << item;
    if (item.find(kNak) == string::npos) continue;
    ++refused;
    EXPECT_TRUE(other.table().find(item.substr(0, 6))->readOnly) << item;
  }
  EXPECT_EQ(refused, 9);  // REV_SW .. REV_SD, DLX_XX, IMGMXX, IMGMXY, IMGBPP
  // Apart from counting refusals, the whole list is compared: the changed model has to end up
  // giving the same text as the untouched one.
  EXPECT_EQ(other.menuReply("$", '.'), stream);
}

// What one call of receive produced. The two lists do not run in step: a garbled frame is listed
// in frames but sends nothing, so an index in one says nothing about the other.
struct Fed {
  std::vector<ReceivedFrame> frames;
  std::vector<Emission> out;
};

Fed feed(Model& m, const string& bytes) {
  Fed f;
  m.receive(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), Clock::now(), f.frames, f.out);
  return f;
}

TEST(SimFrames, RecognisesFramesAndDropsGarbledOnes) {
  using K = ReceivedFrame::Kind;
  Model m;
  // Stray bytes, a cut frame, a garbled one, then good ones in one stream.
  auto f = feed(m, string("\0\xFFxy", 4) + "\x16M\rBEPL" + "\x16M\rBEP\x01LVL?." + "\x16X\r" +
                       "\x16M\rBEPLVL?." + "\x16" "C\r" + "\x16T\r." + "\x16U\r." + "\x16N,ZF1\r" +
                       "\x16M\rOCRTMP\"x.y!\"!");
  std::vector<K> kinds;
  for (auto& fr : f.frames) kinds.push_back(fr.kind);
  // The bad pieces at the front yield three garbled entries, and each good frame behind them is
  // still recognised in order.
  EXPECT_EQ(kinds, (std::vector<K>{K::Garbled, K::Garbled, K::Garbled, K::Menu, K::Probe, K::TriggerOn,
                                   K::TriggerOff, K::Short, K::Menu}));
  // Nine frames give three emissions, from the two menu commands and the probe. The triggers send
  // nothing, as no code is waiting, and neither does the short frame.
  ASSERT_EQ(f.out.size(), 3u);
  EXPECT_EQ(f.out[0].bytes, "BEPLVL3" + ACK + ".");
  EXPECT_EQ(f.out[1].kind, Emission::Kind::Probe);
  // Inside quotes neither '.' nor '!' ends the frame. The final '!' does, and it also makes the
  // write temporary, which is why the stored text stays empty.
  EXPECT_EQ(f.out[2].bytes, "OCRTMP\"x.y!\"" + ACK + "!");
  EXPECT_EQ(m.table().find("OCRTMP")->current, "x.y!");
  EXPECT_EQ(m.table().find("OCRTMP")->stored, "");

  // A frame that never ends is dropped once it is longer than any body.
  auto g = feed(m, "\x16M\r" + string(Model::kMaxBody + 10, 'A') + "." + "\x16M\rBEPLVL?.");
  // One entry for the overlong frame and one for the good frame behind it: the rest of the dropped
  // bytes must not show up as further frames.
  ASSERT_EQ(g.frames.size(), 2u);
  EXPECT_EQ(g.frames[0].kind, K::Garbled);
  ASSERT_EQ(g.out.size(), 1u);
  EXPECT_EQ(g.out[0].bytes, "BEPLVL3" + ACK + ".");
  // The longest body is still a frame; one byte more is not.
  auto h = feed(m, "\x16M\r" + string(Model::kMaxBody, 'A') + "." + "\x16M\r" + string(Model::kMaxBody + 1, 'A') +
                       "." + "\x16M\rBEPLVL?.");
  ASSERT_EQ(h.frames.size(), 3u);
  EXPECT_EQ(h.frames[0].kind, K::Menu);
  EXPECT_EQ(h.frames[1].kind, K::Garbled);
  ASSERT_EQ(h.out.size(), 2u);
  // An unknown name is echoed with at most six characters, so even the longest body gets a short
  // refusal.
  EXPECT_EQ(h.out[0].bytes, "AAAAAA" + ENQ + ".");
}

// The 32 bytes include SYN and the closing CR: 1 + 1 + 29 + 1 is the longest that passes, and one
// more Z makes it garbled. Control bytes, 0x7F and bytes above it count as not printable.
TEST(SimFrames, AShortActionFrameIsPrintableAndAtMost32Bytes) {
  using K = ReceivedFrame::Kind;
  const struct {
    string frame;
    K kind;
  } cases[] = {
      {"\x16N,ZF1\r", K::Short},
      {"\x16N" + string(29, 'Z') + "\r", K::Short},  // 32 bytes
      {"\x16N" + string(30, 'Z') + "\r", K::Garbled},
      {"\x16N,Z\x01" "F1\r", K::Garbled},
      {"\x16N,ZF\xB1\r", K::Garbled},
      {"\x16N\x7F\r", K::Garbled},
  };
  for (const auto& c : cases) {
    Model m;
    // A good command follows each case in the same stream, to show that the receiver finds its
    // place again after a refused frame.
    auto f = feed(m, c.frame + "\x16M\rBEPLVL?.");
    ASSERT_EQ(f.frames.size(), 2u) << describeBytes(c.frame);
    EXPECT_EQ(f.frames[0].kind, c.kind) << describeBytes(c.frame);
    ASSERT_EQ(f.out.size(), 1u);  // the next good frame is answered
    EXPECT_EQ(f.out[0].bytes, "BEPLVL3" + ACK + ".");
  }
}

// A reply has to leave at the rate the host is still using. The model therefore hangs the new line
// state on the emission and keeps its own until setLine is called, which the test does in the
// device's place.
TEST(SimFrames, LineChangesTakeEffectAfterTheReply) {
  Model m;
  auto f = feed(m, "\x16M\r232BAD5;232WRD5.");
  ASSERT_EQ(f.out.size(), 1u);
  EXPECT_EQ(f.out[0].bytes, "232BAD5" + ACK + ";232WRD5" + ACK + ".");
  ASSERT_TRUE(f.out[0].newLine);
  EXPECT_EQ(f.out[0].newLine->baud, 9600u);
  EXPECT_EQ(f.out[0].newLine->word.parity, plat::Parity::Even);
  EXPECT_EQ(m.line().baud, 115200u);  // until the device has sent the reply
  m.setLine(*f.out[0].newLine);
  // Restoring all defaults also changes the rate, so this reply carries a new line state too.
  auto g = feed(m, "\x16M\rDEFALT.");
  ASSERT_TRUE(g.out[0].newLine);
  EXPECT_EQ(g.out[0].newLine->baud, 115200u);
  // Rates above 115200 need HIBAUD.
  EXPECT_EQ(m.menuReply("HIBAUD0;232BAD11", '!'), "HIBAUD0" + ACK + ";232BAD" + NAK + "!");
  EXPECT_EQ(m.menuReply("HIBAUD1;232BAD11", '!'), "HIBAUD1" + ACK + ";232BAD11" + ACK + "!");
}

TEST(SimReads, TriggerTimeOutAndDecodeMultiple) {
  Model m;
  m.menuReply("DECHDR1;SHWNRD1;TRGSTO100", '.');
  std::vector<Emission> out;
  // One fixed start time is passed to each call, so the time-out can be checked to the millisecond
  // without waiting.
  const auto t0 = Clock::now();
  std::vector<ReceivedFrame> frames;
  const string on = "\x16T\r.";
  m.receive(reinterpret_cast<const uint8_t*>(on.data()), on.size(), t0, frames, out);
  EXPECT_TRUE(out.empty());
  ASSERT_TRUE(m.nextDeadline());
  EXPECT_EQ(*m.nextDeadline(), t0 + std::chrono::milliseconds(100));
  // A tick one millisecond before the deadline must do nothing, and the one exactly on it ends the
  // read.
  m.tick(t0 + std::chrono::milliseconds(99), out);
  EXPECT_TRUE(out.empty());
  m.tick(t0 + std::chrono::milliseconds(100), out);
  ASSERT_EQ(out.size(), 1u);
  // The length 0004 counts NR, CR and LF. Three bytes, 0x9C and two zeros, stand where a code's
  // identifier would be. Because of the zeros the string is built with its length: 4 + 3 + 4 + 6 +
  // 1 = 18.
  EXPECT_EQ(out[0].bytes, string("0004\x9C\0\0NR\r\nMSGGET\x06", 18));
  EXPECT_FALSE(m.reading());

  // Decode multiple: every code while the trigger is on, no no-read afterwards.
  out.clear();
  m.menuReply("SHOTGN1", '!');
  // A1 is queued before the trigger and goes out when it comes on, B2 arrives while it is on. The
  // later time-out only ends the read, as codes have been sent.
  m.queueBarcode({"A1", "b]A"}, t0, out);
  EXPECT_TRUE(out.empty());  // nothing before the trigger
  m.receive(reinterpret_cast<const uint8_t*>(on.data()), on.size(), t0, frames, out);
  m.queueBarcode({"B2", "j]C"}, t0, out);
  m.tick(t0 + std::chrono::milliseconds(100), out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].bytes, "0002b]AA1MSGGET" + ACK);
  EXPECT_EQ(out[1].bytes, "0002j]CB2MSGGET" + ACK);
  EXPECT_FALSE(m.reading());

  // Buffered mode keeps messages for MSGGET; DECHDR off sends bare data.
  out.clear();
  // Goes back to one code per trigger before the buffer is tested, so the read ends with the first
  // message.
  m.menuReply("SHOTGN0;BUFMOD1", '!');
  m.queueBarcode({"XYZ", "j]C"}, t0, out);
  m.receive(reinterpret_cast<const uint8_t*>(on.data()), on.size(), t0, frames, out);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(m.menuReply("MSGGET", '.'), "MSGGET0003j]CXYZ" + ACK + ".");
  // A fetch takes the message out of the buffer, so asking again finds nothing and is refused.
  EXPECT_EQ(m.menuReply("MSGGET", '.'), "MSGGET" + NAK + ".");
  m.menuReply("BUFMOD0;DECHDR0", '!');
  m.queueBarcode({"PLAIN", "j]C"}, t0, out);
  m.receive(reinterpret_cast<const uint8_t*>(on.data()), on.size(), t0, frames, out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].bytes, "PLAIN");
}

// What the alignment program takes from the revision report.
string engineSerialOf(const string& reply) {
  // Set once a product name has been passed. An engine line met before that gives an empty serial,
  // so the order of the fields in the report matters.
  bool model = false;
  for (size_t i = 0; i < reply.size(); ++i) {
    if (!model && (reply.compare(i, 4, "rv10") == 0 || reply.compare(i, 4, "RV50") == 0)) model = true;
    if (reply.compare(i, 7, "Engine ") == 0) {
      if (!model) return {};
      string s;
      // The serial starts 55 characters after the start of the word Engine and runs up to the
      // first character that is neither a digit nor a capital, or to the end of the reply.
      for (size_t k = i + 55; k < reply.size() && (isdigit(reply[k]) || isupper(reply[k])); ++k) s += reply[k];
      return s;
    }
  }
  return {};
}

// Each profile gives its model other identity values, limits or known tags, and the same questions
// show the difference. What an engine lacks is answered with ENQ, as if the name did not exist,
// and not with NAK.
TEST(SimProfiles, EnginesDifferAsTheirProfilesSay) {
  Model rv10(SettingsTable::builtin(), Profile{"rv10", "RV10ABC123", "E10XYZ987", std::pair{700, 400}});
  const string rev = rv10.menuReply("REVINF", '.');
  EXPECT_LT(rev.size(), 500u);
  EXPECT_EQ(engineSerialOf(rev), "E10XYZ987");
  EXPECT_EQ(rv10.menuReply("USBSRN?", '.'), "USBSRNRV10ABC123" + ACK + ".");
  EXPECT_EQ(rv10.menuReply("IMGCTX?;IMGCTR?", '.'), "IMGCTX700" + ACK + ";IMGCTR400" + ACK + ".");
  EXPECT_NE(rv10.menuReply("ENGFSL", '.').find(":03700:04400:"), string::npos);

  Model def;
  EXPECT_EQ(engineSerialOf(def.menuReply("REVINF", '.')), "");  // no product name before the engine line

  Model legacy(SettingsTable::builtin(), Profile{"legacy"});
  const string name = legacy.menuReply("P_NAME?", '.');
  // Six characters of tag come first, so this is the third character of the product name.
  EXPECT_EQ(name[6 + 2], '7');
  EXPECT_EQ(legacy.menuReply("ENGFSL;TAGENA?;4CBENA?;IMGMXX?", '.'),
            "ENGFSL" + ENQ + ";TAGENA" + ENQ + ";4CBENA" + ENQ + ";IMGMXX640" + ACK + ".");

  Model narrow(SettingsTable::builtin(), Profile{"752"});
  EXPECT_EQ(narrow.menuReply("IMGMXX?;IDMMAX?;PDFMAX?;AZT?", '.'),
            "IMGMXX752" + ACK + ";IDMMAX" + ENQ + ";PDFMAX2750" + ACK + ";AZT" + ENQ + ".");

  Model boot(SettingsTable::builtin(), Profile{"bootcode"});
  EXPECT_TRUE(boot.bootCode());
  // In boot code the menu command and the trigger stay unanswered and only the probe gets a reply.
  // Its last byte has 0x40 added: 0x72 instead of 0x32.
  auto f = feed(boot, "\x16M\rBEPLVL?.\x16T\r.\x16" "C\r");
  ASSERT_EQ(f.out.size(), 1u);
  EXPECT_EQ(f.out[0].bytes, probeAnswer(wordFormat(2), true));
}

// An identity value that passes the check must come back from the device unchanged. The cases sit
// on both sides of the limits: 15 and 16 characters for the device serial, row 1023 as the last,
// column 1280 as the first one outside.
TEST(SimProfiles, IdentityValuesMustFitTheDevicesOwnAnswers) {
  const struct {
    Profile profile;
    bool ok;
  } cases[] = {
      {{"rv50", "RV50000042", "5X80R50042", std::pair{640, 480}}, true},
      {{"rv10", "ABCDEFGHIJKLMNO", std::nullopt, std::pair{0, 1023}}, true},  // 15 characters, the last row
      {{"rv50", "ab;CD.x", std::nullopt, std::nullopt}, false},
      {{"rv50", "ABCDEFGHIJKLMNOP", std::nullopt, std::nullopt}, false},  // 16: USBSRN holds 15
      {{"rv50", "", std::nullopt, std::nullopt}, false},
      {{"rv50", std::nullopt, "5X80:0C1", std::nullopt}, false},  // the illumination field's marker
      {{"rv50", std::nullopt, "5X80 R5", std::nullopt}, false},
      {{"rv50", std::nullopt, string(300, 'A'), std::nullopt}, false},  // the revision report stays under 500
      {{"rv50", std::nullopt, std::nullopt, std::pair{5000, -7}}, false},
      {{"rv50", std::nullopt, std::nullopt, std::pair{1280, 0}}, false},
      {{"legacy", std::nullopt, std::nullopt, std::pair{640, 100}}, false},  // a 640 x 480 engine
      {{"legacy", std::nullopt, "7010C00412", std::pair{639, 479}}, true},
  };
  for (const auto& c : cases) {
    // An empty result means that the profile is usable, otherwise it holds the reason for the
    // refusal.
    const auto problem = profileProblem(c.profile, SettingsTable::builtin());
    EXPECT_EQ(!problem, c.ok) << c.profile.name << " " << c.profile.deviceSerial.value_or("-") << " "
                              << c.profile.engineSerial.value_or("-") << ": " << problem.value_or("");
    if (!c.ok) continue;
    // What passes reads back unchanged through the device's own answers.
    Model m(SettingsTable::builtin(), c.profile);
    if (c.profile.deviceSerial) {
      EXPECT_EQ(m.menuReply("USBSRN?", '.'), "USBSRN" + *c.profile.deviceSerial + ACK + ".");
    }
    if (c.profile.aimer) {
      EXPECT_EQ(m.menuReply("IMGCTX?;IMGCTR?", '.'), "IMGCTX" + std::to_string(c.profile.aimer->first) + ACK +
                                                      ";IMGCTR" + std::to_string(c.profile.aimer->second) + ACK + ".");
    }
  }
}

// The options add up in one Faults object, so several can be in force at once. Only none sets it
// back.
TEST(SimFaults, OptionsParse) {
  Faults f;
  string error;
  EXPECT_TRUE(parseFault("silent", f, &error));
  EXPECT_TRUE(parseFault("delay=250", f, &error));
  // Optional second values follow a comma: here pieces of 4 bytes with a gap of 15 ms, and in the
  // next line a rate and a seed.
  EXPECT_TRUE(parseFault("split=4,15", f, &error));
  EXPECT_TRUE(parseFault("garble=0.25,7", f, &error));
  EXPECT_TRUE(parseFault("truncate=5", f, &error));
  EXPECT_TRUE(parseFault("vanish=3,mid", f, &error));
  EXPECT_TRUE(f.silent);
  EXPECT_EQ(f.delayMs, 250);
  EXPECT_EQ(f.splitBytes, 4u);
  EXPECT_EQ(f.splitGapMs, 15);
  EXPECT_DOUBLE_EQ(f.garbleRate, 0.25);
  EXPECT_EQ(f.garbleSeed, 7u);
  EXPECT_EQ(f.truncateTo, 5);
  EXPECT_EQ(f.vanishAfter, 3);
  EXPECT_TRUE(f.vanishMidway);
  EXPECT_TRUE(parseFault("none", f, &error));
  EXPECT_FALSE(f.silent);
  // Refused are values on plain switches, missing or negative numbers, zero where at least one is
  // needed, a rate above 1, unknown words, and times that are too long.
  for (const char* bad : {"silent=1", "delay", "delay=-1", "split=0", "garble=2", "garble=x", "truncate=a",
                          "vanish=0", "vanish=2,end", "explode", "delay=99999999999", "split=4,3600001"}) {
    EXPECT_FALSE(parseFault(bad, f, &error)) << bad;
    EXPECT_NE(error.find(bad), string::npos);
  }
}

TEST(SimLog, ControlBytesAreNamed) {
  // A plain '<' is written as <3C>, so it cannot be mistaken in the log for the start of a named
  // byte.
  EXPECT_EQ(describeBytes(string("\x16M\rA<\x06\x9C", 7)), "<SYN>M<CR>A<3C><ACK><9C>");
}

}  // namespace

namespace {

// A rate set with '!' is used on the line but must not survive a power cycle. Value 8 is 57600
// baud, and the stored 9 is 115200.
TEST(SimFrames, ATemporaryLineChangeIsNotStored) {
  Model m;
  auto f = feed(m, "\x16M\r232BAD8!");
  ASSERT_EQ(f.out.size(), 1u);
  ASSERT_TRUE(f.out[0].newLine);
  m.setLine(*f.out[0].newLine);  // as the device does once the reply is out
  EXPECT_EQ(m.line().baud, 57600u);
  EXPECT_EQ(m.table().find("232BAD")->current, "8");
  EXPECT_EQ(m.table().find("232BAD")->stored, "9");
  m.powerCycle();
  EXPECT_EQ(m.line().baud, 115200u);
  // A change through the control interface is a setting of its own, kept as such.
  LineState l = m.line();
  l.baud = 9600;
  m.setLine(l);
  // Value 5 is 9600 baud. The setLine call further up stored nothing, because there the table
  // already had 8 as its current value.
  EXPECT_EQ(m.table().find("232BAD")->stored, "5");
}

}  // namespace
