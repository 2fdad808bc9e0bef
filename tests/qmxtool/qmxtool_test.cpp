// qmxtool as a user runs it, against imager-sim as a process: every
// subcommand in text and JSON, and the failures a bench meets (missing port,
// port in use, silent imager, refused value, unknown names, a file that is
// not a stream, Ctrl-C during a capture and a download).
#include "qmxtool_fixture.h"

namespace {

using namespace qmxtooltest;

// Runs without an imager, since neither help nor a usage error needs a port. The first list must
// appear in the top-level help, exit codes included. The second list holds the subcommands alone,
// each of which is then asked for its own help.
TEST_F(QmxTool, HelpHasAnExampleForEverySubcommandAndTheExitCodes) {
  Result top = Run({"--help"});
  EXPECT_EQ(top.exit, 0);
  for (const char* s : {"ports", "info", "get", "set", "symbology", "backup", "restore", "defaults", "capture",
                        "upgrade", "send", "image", "region", "130 cancelled", "3 no answer", "4 refused"})
    EXPECT_TRUE(Has(top.out, s)) << s;
  for (const char* s :
       {"ports", "info", "get", "set", "symbology", "backup", "restore", "defaults", "capture", "upgrade", "send",
        "image", "region"}) {
    Result r = Run({s, "--help"});
    EXPECT_EQ(r.exit, 0) << s;
    // The match includes the line break and the two-space indent, so a subcommand's example must
    // start directly below its heading and must call that same subcommand.
    EXPECT_TRUE(Has(r.out, "Example:\n  qmxtool " + string(s))) << s << ": " << r.out;
    EXPECT_TRUE(Has(r.out, "--json")) << s;
  }
  // A missing argument and an unknown subcommand both count as usage errors, exit 1.
  Result bad = Run({"get"});
  EXPECT_EQ(bad.exit, 1);
  EXPECT_EQ(Run({"nosuch"}).exit, 1);
}

TEST_F(QmxTool, PortsListsWhatTheSdkResolves) {
  const string slave = StartRv50();
  Result r = Run({"ports"});
  ASSERT_EQ(r.exit, 0) << r.err;
  EXPECT_TRUE(Has(r.out, "COM9    " + slave)) << r.out;
  EXPECT_TRUE(Has(r.out, "imager-usb  \\Device\\RORADU8  (above 115200)")) << r.out;

  Json j = RunJson({"ports"});
  string error;
  // The expected list is worked out here from the same settings file, because a machine's own
  // serial ports differ and cannot be written into the test. The size is asserted before the loop,
  // so a shorter JSON list stops the test instead of being indexed past its end.
  auto store = plat::SettingsStore::load(settings_, &error);
  ASSERT_TRUE(store) << error;
  const std::vector<plat::PortEntry> expected = plat::listPorts(*store);
  ASSERT_EQ(j["ports"].size(), expected.size()) << j.dump();
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(j["ports"][i]["name"], expected[i].comName);
    EXPECT_EQ(j["ports"][i]["path"], expected[i].devicePath);
    EXPECT_EQ(j["ports"][i]["driver"], expected[i].driver);
  }
  // Entry 0 must be the one that comes from the settings file.
  EXPECT_EQ(j["ports"][0]["kind"], "imager-usb");
  EXPECT_EQ(j["ports"][0]["fromSettings"], true);
  EXPECT_EQ(j["settings"], settings_);

  // A broken settings file is named with its line; the machine's ports stay.
  std::ofstream(settings_) << "[[ports]]\nname = \"COM7\"\npath = /dev/x\n";
  // The value on the file's third line has no quotes, hence the expected ":3:". Exit 0 makes this
  // a warning and not a failure. The step comes last because it overwrites the settings that the
  // runs above resolve their ports with.
  Result broken = Run({"ports"});
  EXPECT_EQ(broken.exit, 0);
  EXPECT_TRUE(Has(broken.err, settings_ + ":3:")) << broken.err;
}

TEST_F(QmxTool, InfoShowsTheEngineInTextAndJson) {
  StartRv50();
  Result r = Run({"info", "COM9"});
  ASSERT_EQ(r.exit, 0) << r.err;
  for (const char* s : {"serialNumber: E1234567AB", "aimerX: 640", "aimerY: 480", "Capabilities: 1280 x 1024",
                        "Line: 115200 baud, 8N1", "firmwareRevisionWa: "})
    EXPECT_TRUE(Has(r.out, s)) << s << "\n" << r.out;
  // The JSON form keeps types apart: aimerY must be the number 480, while the serial number stays
  // a string. The serial number is expected both under engine and under version.
  Json j = RunJson({"info", "COM9"});
  EXPECT_EQ(j["engine"]["serialNumber"], "E1234567AB");
  EXPECT_EQ(j["engine"]["aimerY"], 480);
  EXPECT_EQ(j["capabilities"]["imageColumns"], 1280);
  EXPECT_EQ(j["line"]["baud"], 115200);
  EXPECT_EQ(j["version"]["serialNumber"], "E1234567AB");
  // --baud sets the line of both ends for the connection.
  Json fast = RunJson({"info", "COM9", "--baud", "460800"});
  EXPECT_EQ(fast["line"]["baud"], 460800);
}

// A legacy engine has no factory data: info says so and still succeeds.
TEST_F(QmxTool, InfoOnALegacyEngine) {
  // The simulator started with number 12 is reached as COM12; the default one from StartRv50 is
  // COM9.
  StartSim(12, {"--profile", "legacy"});
  Json j = RunJson({"info", "COM12"});
  EXPECT_TRUE(j["engine"].is_null()) << j.dump();
  EXPECT_EQ(j["capabilities"]["imageColumns"], 640);
  Result r = Run({"info", "COM12"});
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_TRUE(Has(r.out, "Engine information: not available on this engine")) << r.out;
}

TEST_F(QmxTool, SetAndGetRoundTripKeepingFieldsThatShareAMaskBit) {
  StartRv50();
  // One field is given by its name and the other by its menu tag, BEPFQ1. Both spellings are
  // accepted, but the output uses the field name goodReadFrequency either way.
  Result set = Run({"set", "COM9", "beeper", "beeperVolume=1", "BEPFQ1=3000"});
  ASSERT_EQ(set.exit, 0) << set.err;
  EXPECT_EQ(set.out, "beeperVolume=1\ngoodReadFrequency=3000\n");
  Result get = Run({"get", "COM9", "beeper", "beeperVolume", "goodReadFrequency"});
  EXPECT_EQ(get.out, "beeperVolume=1\ngoodReadFrequency=3000\n");

  // The four window edges go out under one bit: naming one keeps the others.
  Json before = RunJson({"get", "COM9", "decoder"});
  // The values are read before the write so that the other three edges are compared with what this
  // imager held, not with fixed numbers.
  Json after = RunJson({"set", "COM9", "decoder", "centerWindowLeft=500"});
  EXPECT_EQ(after["values"]["centerWindowLeft"], 500);
  // A separate run reads the imager again, so the check does not rest on what set itself printed.
  Json now = RunJson({"get", "COM9", "decoder"});
  EXPECT_EQ(now["values"]["centerWindowLeft"], 500);
  for (const char* edge : {"centerWindowTop", "centerWindowRight", "centerWindowBottom"})
    EXPECT_EQ(now["values"][edge], before["values"][edge]) << edge;

  // Only the first '=' separates field from value; the commas and colons belong to the value. It
  // holds two entries, and the last ends in an empty part, so the closing colon must come back
  // too.
  Json seq = RunJson({"set", "COM9", "sequence", "sequenceEnable=1", "entries=code128:0:AB,qr:10:"});
  EXPECT_EQ(seq["values"]["entries"], "code128:0:AB,qr:10:");
  Json line = RunJson({"get", "COM9", "line"});
  EXPECT_EQ(line["values"]["baud"], 115200);
  EXPECT_EQ(line["values"]["parity"], "N");
}

// Each case is a process of its own against one shared imager. All the listed pieces of text must
// be on standard error, typically the cause and then the valid names or range that help the user
// on.
TEST_F(QmxTool, FailuresGiveTheirExitCodeTheSdkTextAndWhatToDo) {
  StartRv50();
  struct Case {
    std::vector<string> args;
    int exit;
    std::vector<string> err;
  };
  // The exit code tells who refused. beeperVolume=loud is no number, so it fails as usage with 1.
  // beeperVolume=9 is well formed and is written; the imager turns it down, which gives result 4,
  // exit 4 and the range 0-3.
  const Case cases[] = {
      {{"info", "COM33"}, 2, {"COM33: Connection Not Supported. (result 2)", "qmxtool ports"}},
      {{"get", "COM9", "nosuch"}, 1, {"unknown item 'nosuch'", "beeper, trigger"}},
      {{"get", "COM9", "beeper", "volume"}, 1, {"unknown field 'volume' of beeper", "beeperVolume"}},
      {{"set", "COM9", "beeper", "beeperVolume=loud"}, 1, {"not a whole number"}},
      {{"set", "COM9", "beeper", "beeperVolume"}, 1, {"no FIELD=VALUE"}},
      {{"set", "COM9", "version", "deviceName=x"}, 1, {"read only"}},
      {{"set", "COM9", "beeper", "beeperVolume=9"},
       4,
       {"writing beeper: Failed To Communicate With Imager. (result 4)", "refused", "beeperVolume 0-3"}},
      {{"symbology", "COM9", "code99"}, 1, {"unknown symbology 'code99'"}},
      {{"symbology", "COM9", "code39", "set", "bogus=1"}, 1, {"unknown field 'bogus'", "check-char"}},
      {{"symbology", "COM9", "code39", "set", "minLength=99"}, 4, {"refused", "0 to 48"}},
      {{"send", "COM9", "BEPLVL9"}, 4, {"refused part of the command"}},
  };
  for (const Case& c : cases) {
    Result r = Run(c.args);
    EXPECT_EQ(r.exit, c.exit) << c.args[0] << " " << c.args.back() << "\n" << r.err;
    for (const string& s : c.err) EXPECT_TRUE(Has(r.err, s)) << s << "\n" << r.err;
  }
  // The second argument is the exit code the run must end with. The error object carries the
  // tool's exit code and the SDK's result separately: both are 4 here, but a silent imager gives
  // exit 3 with result 14.
  Json j = RunJson({"set", "COM9", "beeper", "beeperVolume=9"}, 4);
  EXPECT_EQ(j["error"]["exit"], 4);
  EXPECT_EQ(j["error"]["result"], 4);
  EXPECT_EQ(j["error"]["message"], "Failed To Communicate With Imager.");
  Json none = RunJson({"info", "COM33"}, 2);
  EXPECT_EQ(none["error"]["result"], 2);
  // The refused value changed nothing.
  EXPECT_EQ(Run({"get", "COM9", "beeper", "beeperVolume"}).out, "beeperVolume=3\n");
}

// The port itself opens here, so the outcome must be exit 3, no answer, and not the 2 that stands
// for a port that cannot be opened.
TEST_F(QmxTool, SilentImagerIsNoAnswer) {
  StartSim(10, {"--fault", "silent"});
  Result r = Run({"info", "COM10"});
  EXPECT_EQ(r.exit, 3) << r.err;
  EXPECT_TRUE(Has(r.err, "Imager Not Connected. (result 14)")) << r.err;
  EXPECT_TRUE(Has(r.err, "No imager answered")) << r.err;
}

// The open is refused with EACCES, which the SDK reports as a port in use;
// the tool tells the two apart and names the group that may open the device.
TEST_F(QmxTool, PermissionDeniedNamesTheGroupToJoin) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the tool as another user";
  const string slave = StartRv50();
  // The tool runs as another user and must still enter the folder and read the settings to resolve
  // COM9. Without these modes it would fail before it reached the device whose refusal is tested.
  ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
  ASSERT_EQ(::chmod(settings_.c_str(), 0644), 0);
  const struct group* tty = ::getgrnam("tty");
  ASSERT_NE(tty, nullptr);
  // With root as owner, tty as group and mode 0660, the other user falls under the last digit and
  // has no access, while a member of the group could read and write. That makes joining the group
  // the right advice.
  ASSERT_EQ(::chown(slave.c_str(), 0, tty->gr_gid), 0);
  ASSERT_EQ(::chmod(slave.c_str(), 0660), 0);
  const uid_t nobody = 65534;
  {
    // The inner scope ends the first tool before the mode of the device changes.
    Tool t({"info", "COM9"}, settings_, false, nobody);
    EXPECT_EQ(t.Finish(), 2) << t.err;
    EXPECT_TRUE(Has(t.err, "Permission denied: this user may not open " + slave)) << t.err;
    EXPECT_TRUE(Has(t.err, "group 'tty': join it (sudo usermod -aG tty $USER)")) << t.err;
  }
  // Mode 0600 leaves the group nothing, so joining it would no longer help and the message must
  // name the owner instead.
  ASSERT_EQ(::chmod(slave.c_str(), 0600), 0);
  Tool t({"info", "COM9"}, settings_, false, nobody);
  EXPECT_EQ(t.Finish(), 2) << t.err;
  EXPECT_TRUE(Has(t.err, "Only its owner (root) may open it")) << t.err;
}

TEST_F(QmxTool, CaptureReadsQueuedCodesAndCtrlCCancelsAWaitingOne) {
  // The codes queue in the simulator and outlive each run: the first capture takes two, the raw
  // one takes the next, and the one left running takes THIRD. Adding or reordering a capture
  // shifts what the later ones receive.
  StartRv50({"--barcode", "HELLO", "--barcode", "WORLD 2", "--barcode", "RAW", "--barcode", "THIRD"});
  Result two = Run({"capture", "COM9", "--count", "2"});
  EXPECT_EQ(two.exit, 0) << two.err;
  // A text line is the identifiers, one space, then the data, which may hold spaces itself, as
  // WORLD 2 does. With --raw the identifiers are left out.
  EXPECT_EQ(two.out, "j]C HELLO\nj]C WORLD 2\n");
  Result raw = Run({"capture", "COM9", "--raw"});
  EXPECT_EQ(raw.exit, 0) << raw.err;
  EXPECT_EQ(raw.out, "RAW\n");

  // Until Ctrl-C: the third code, then a wait that the signal ends; meanwhile
  // the port is in use, and a second program says by whom.
  Tool capture({"capture", "COM9", "--count", "0", "--json"}, settings_);
  // Waiting for the line break ensures a complete JSON object to parse. It also proves that the
  // capture has the port open, which the check for a busy port below depends on.
  ASSERT_TRUE(capture.WaitFor("\n", false, 20000)) << capture.err;
  Json code = Json::parse(capture.out);
  EXPECT_EQ(code["data"], "THIRD");
  EXPECT_EQ(code["ids"], "j]C");
  EXPECT_EQ(code["length"], 5);

  // This must run while the capture is still waiting. The message is compared with that process's
  // own number and command line, so naming some other holder would fail.
  Result busy = Run({"info", "COM9"});
  EXPECT_EQ(busy.exit, 2);
  EXPECT_TRUE(Has(busy.err, "Port Access Denied, Already In Use (result 24)")) << busy.err;
  EXPECT_TRUE(Has(busy.err, "held by process " + std::to_string(capture.pid()) + " (")) << busy.err;
  EXPECT_TRUE(Has(busy.err, "capture COM9 --count 0")) << busy.err;

  // 130 is the shell's convention for a program ended by SIGINT, 128 + 2.
  ASSERT_EQ(::kill(capture.pid(), SIGINT), 0);
  EXPECT_EQ(capture.Finish(20000), 130);
  EXPECT_TRUE(Has(capture.err, "Action Cancelled By User (result 261)")) << capture.err;
  // The port was closed: the next program gets it.
  Result after = Run({"get", "COM9", "trigger"});
  EXPECT_EQ(after.exit, 0) << after.err;

  // The four queued codes are used up by now, so the imager answers but finds nothing. That is
  // exit 6, kept apart from the 3 of an imager that does not answer.
  Result none = Run({"capture", "COM9", "--timeout", "1000"});
  EXPECT_EQ(none.exit, 6);
  EXPECT_TRUE(Has(none.err, "No Bar Code Found.")) << none.err;
}

// The trigger time-out a capture sends: none without --timeout (the imager's
// own), the given one otherwise, and --timeout 0, a capture without limit,
// sends 0 and not the imager's own time-out.
TEST_F(QmxTool, CaptureSendsTheTimeoutAskedFor) {
  // The simulator logs the frames it receives, so the test sees what went over the line and not
  // what the tool says it sent. One code is queued for each of the four cases, so every capture
  // can succeed.
  const string frames = File("frames.log");
  StartRv50({"--log-file", frames, "--barcode", "A", "--barcode", "B", "--barcode", "C", "--barcode", "D"});
  struct Case {
    std::vector<string> extra;
    string timeoutFrame;  // empty: no TRGSTO frame
  };
  // 2500 goes out as given and 500 goes out as 1000, while 0 stays 0 and is not raised. The
  // closing '!' marks a temporary change, so the time-out asked for is not stored as the imager's
  // own.
  const Case cases[] = {{{}, ""},
                        {{"--timeout", "0"}, "<SYN>M<CR>TRGSTO0!\n"},
                        {{"--timeout", "2500"}, "<SYN>M<CR>TRGSTO2500!\n"},
                        {{"--timeout", "500"}, "<SYN>M<CR>TRGSTO1000!\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.timeoutFrame);
    // The log is emptied before each run, so a frame of the case before cannot be found in its
    // place.
    std::ofstream(frames, std::ios::trunc).flush();
    std::vector<string> args{"capture", "COM9"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    Result r = Run(args);
    EXPECT_EQ(r.exit, 0) << r.err;
    std::stringstream log;
    log << std::ifstream(frames).rdbuf();
    const string l = log.str();
    const size_t trigger = l.find("RX  <SYN>T<CR>.\n");
    ASSERT_NE(trigger, string::npos) << l;
    if (c.timeoutFrame.empty()) {
      // Connect asks for the imager's own (TRGSTO?); nothing sets one.
      for (size_t at = l.find("<CR>TRGSTO"); at != string::npos; at = l.find("<CR>TRGSTO", at + 1))
        EXPECT_EQ(l.compare(at, 12, "<CR>TRGSTO?."), 0) << l.substr(at, 30);
    } else {
      const size_t timeout = l.find("RX  " + c.timeoutFrame);
      ASSERT_NE(timeout, string::npos) << l;
      EXPECT_LT(timeout, trigger) << "the time-out goes out before the trigger\n" << l;
    }
  }
}

TEST_F(QmxTool, BackupRestoreAndDefaults) {
  StartRv50();
  const string saved = File("imager.cfg");
  Result backup = Run({"backup", "COM9", saved});
  ASSERT_EQ(backup.exit, 0) << backup.err;
  EXPECT_TRUE(Has(backup.out, "Saved ")) << backup.out;
  std::stringstream text;
  text << std::ifstream(saved).rdbuf();
  ASSERT_TRUE(Has(text.str(), "BEPLVL3;")) << text.str();

  // The volume is moved away from the saved 3 first; otherwise the value read back would prove
  // nothing about the restore.
  ASSERT_EQ(Run({"set", "COM9", "beeper", "beeperVolume=0"}).exit, 0);
  Json restored = RunJson({"restore", "COM9", saved});
  EXPECT_EQ(restored["refused"], Json::array());
  EXPECT_EQ(Run({"get", "COM9", "beeper", "beeperVolume"}).out, "beeperVolume=3\n");

  // Not a stream: refused before anything is sent.
  std::ofstream(File("notes.txt")) << "hello world\n";
  Result notStream = Run({"restore", "COM9", File("notes.txt")});
  EXPECT_EQ(notStream.exit, 5);
  EXPECT_TRUE(Has(notStream.err, "is not a configuration stream")) << notStream.err;
  EXPECT_TRUE(Has(notStream.err, "nothing was sent")) << notStream.err;
  EXPECT_EQ(Run({"restore", "COM9", File("absent.cfg")}).exit, 5);

  // One entry the imager refuses is named; the others are taken.
  string edited = text.str();
  // The replaced lengths cover tag and value together: BEPFQ13250 is the tag BEPFQ1 with the value
  // 3250, which becomes 3000. The new volume 7 lies outside 0-3, so exactly one of the two edited
  // entries is refused.
  edited.replace(edited.find("BEPLVL3"), 7, "BEPLVL7");
  edited.replace(edited.find("BEPFQ13250"), 10, "BEPFQ13000");
  std::ofstream(File("edited.cfg")) << edited;
  Result refused = Run({"restore", "COM9", File("edited.cfg")});
  // One refused entry is enough for exit 4, although the rest of the stream has been written, as
  // the new frequency shows.
  EXPECT_EQ(refused.exit, 4);
  EXPECT_TRUE(Has(refused.err, "The imager refused 1 of the entries: BEPLVL7.")) << refused.err;
  EXPECT_EQ(Run({"get", "COM9", "beeper", "goodReadFrequency"}).out, "goodReadFrequency=3000\n");
  Json j = RunJson({"restore", "COM9", File("edited.cfg")}, 4);
  EXPECT_EQ(j["error"]["refused"], Json::array({"BEPLVL7"}));

  // With the volume at 1 here and the frequency at 3000 from the edited stream, both fields are
  // away from their defaults, 3 and 3250, before the defaults are asked for.
  ASSERT_EQ(Run({"set", "COM9", "beeper", "beeperVolume=1"}).exit, 0);
  Result defaults = Run({"defaults", "COM9", "beeper"});
  EXPECT_EQ(defaults.exit, 0) << defaults.err;
  EXPECT_EQ(Run({"get", "COM9", "beeper", "beeperVolume", "goodReadFrequency"}).out,
            "beeperVolume=3\ngoodReadFrequency=3250\n");
  Json all = RunJson({"defaults", "COM9"});
  EXPECT_EQ(all["defaults"], "all");
  EXPECT_EQ(Run({"defaults", "COM9", "nosuch"}).exit, 1);
}

// restore reads the file as the imager reads a command: a text in quotes may
// hold ';', '.' and '!'; a terminator before the end, a last one of the other
// kind than the restore's, or an open quote make a bad file (exit 5) and
// nothing is sent; the count is the entries the imager took.
TEST_F(QmxTool, RestoreReadsTheStreamAsTheImagerDoes) {
  const string frames = File("frames.log");
  StartRv50({"--log-file", frames});
  // The quoted text holds all three characters that have a meaning in a command. Read without
  // regard to the quotes, the '.' after ab would already end it.
  ASSERT_EQ(Run({"send", "COM9", "OCRTMP\"ab.cd;x!\""}).exit, 0);
  const string saved = File("quoted.cfg");
  Json backup = RunJson({"backup", "COM9", saved});
  std::stringstream text;
  text << std::ifstream(saved).rdbuf();
  ASSERT_TRUE(Has(text.str(), "OCRTMP\"ab.cd;x!\"")) << text.str();
  // Another text replaces the first one, so finding it again later can only be the work of the
  // restore.
  ASSERT_EQ(Run({"send", "COM9", "OCRTMPzz"}).exit, 0);
  Json restored = RunJson({"restore", "COM9", saved});
  EXPECT_EQ(restored["entries"], backup["entries"]);
  EXPECT_EQ(restored["refused"], Json::array());
  EXPECT_TRUE(Has(Run({"send", "COM9", "OCRTMP?"}).out, "ab.cd;x!")) << "the text came back whole";

  struct Case {
    string file;
    bool temporary;
    int exit;
    string said;   // on standard output, or standard error for a failure
    string frame;  // the frame the imager received, empty when nothing may be sent
  };
  // Byte positions count from 0: BEPLVL1 fills bytes 0 to 6, so the '.' after it is byte 7, and
  // the quote after OCRTMP is byte 6. In the last case three ';' appear but one is inside quotes,
  // which leaves three entries and not four.
  const Case cases[] = {
      {"BEPLVL1.BEPLVL2;TRGSTO5000", false, 5, "the '.' at byte 7 would end the command there", ""},
      {"BEPLVL1!BEPLVL2", true, 5, "the '!' at byte 7 would end the command there", ""},
      {"BEPLVL2!", false, 5, "it ends in '!', a temporary change; restore it with --temporary", ""},
      {"BEPLVL2.", true, 5, "it ends in '.', a permanent change; restore it without --temporary", ""},
      {"OCRTMP\"ab;BEPLVL2", false, 5, "the quote at byte 6 is not closed", ""},
      {"BEPLVL2!", true, 0, "Restored 1 entries", "<SYN>M<CR>BEPLVL2!\n"},
      {"BEPLVL1;OCRTMP\"a;b.c\";TRGSTO5000.", false, 0, "Restored 3 entries",
       "<SYN>M<CR>BEPLVL1;OCRTMP\"a;b.c\";TRGSTO5000.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // The line break written after the text must not count as something that follows the
    // terminator: BEPLVL2! with --temporary is still a good file.
    std::ofstream(File("case.cfg"), std::ios::trunc) << c.file << "\n";
    std::ofstream(frames, std::ios::trunc).flush();
    std::vector<string> args{"restore", "COM9", File("case.cfg")};
    if (c.temporary) args.push_back("--temporary");
    Result r = Run(args);
    EXPECT_EQ(r.exit, c.exit) << r.err;
    EXPECT_TRUE(Has(c.exit == 0 ? r.out : r.err, c.said)) << r.out << r.err;
    std::stringstream log;
    log << std::ifstream(frames).rdbuf();
    if (c.frame.empty()) {
      // The log need not be empty, only free of the stream. Two searches are needed because the
      // refused streams begin either with a BEPLVL entry or with the open quoted text.
      EXPECT_FALSE(Has(log.str(), "RX  <SYN>M<CR>BEPLVL")) << log.str();
      EXPECT_FALSE(Has(log.str(), "OCRTMP\"ab;")) << log.str();
    } else {
      EXPECT_TRUE(Has(log.str(), "RX  " + c.frame)) << log.str();
    }
  }
  // The volume is that of the last case, the permanent BEPLVL1, and not the 2 that the temporary
  // restore before it sent.
  EXPECT_EQ(Run({"get", "COM9", "beeper", "beeperVolume"}).out, "beeperVolume=1\n");
}

// The steps build on each other: the defaults are read, changed by off and set, and must come back
// exactly as first printed once defaults has run.
TEST_F(QmxTool, SymbologyOnOffSetRangeDefaults) {
  StartRv50();
  EXPECT_EQ(Run({"symbology", "COM9", "code39"}).out, "flags=0x00000001 (enable)\nminLength=0\nmaxLength=48\n");
  EXPECT_EQ(Run({"symbology", "COM9", "code39", "off"}).exit, 0);
  Json off = RunJson({"symbology", "COM9", "code39", "get"});
  EXPECT_EQ(off["values"]["flags"], 0);
  // The step before left flags at 0, so enable has to be named again beside full-ascii, and the
  // names that come back must be just these two.
  Json set = RunJson({"symbology", "COM9", "code39", "set", "enable=1", "full-ascii=1", "minLength=4"});
  EXPECT_EQ(set["values"]["flagNames"], Json::array({"enable", "full-ascii"}));
  EXPECT_EQ(set["values"]["minLength"], 4);
  Json range = RunJson({"symbology", "COM9", "code39", "range"});
  EXPECT_EQ(range["ranges"]["code39"]["lowest"], 0);
  EXPECT_EQ(range["ranges"]["code39"]["highest"], 48);
  EXPECT_EQ(Run({"symbology", "COM9", "code39", "defaults"}).exit, 0);
  EXPECT_EQ(Run({"symbology", "COM9", "code39"}).out, "flags=0x00000001 (enable)\nminLength=0\nmaxLength=48\n");
  Json flags = RunJson({"symbology", "COM9", "ean13"});
  // This symbology has no length limits to set, so the field is left out of the output instead of
  // being shown with a made-up value.
  EXPECT_TRUE(flags["values"].contains("flags"));
  EXPECT_FALSE(flags["values"].contains("minLength"));
  EXPECT_EQ(Run({"symbology", "COM9", "all", "on"}).exit, 0);
}

TEST_F(QmxTool, SendShowsControlBytes) {
  StartRv50();
  Result r = Run({"send", "COM9", "BEPLVL?"});
  EXPECT_EQ(r.exit, 0) << r.err;
  EXPECT_EQ(r.out, "BEPLVL3<ACK>.\n");
  // Each part of a command gets its own answer. BEPLVL? is acknowledged and NOSUCH? gets ENQ, and
  // that single ENQ makes the whole command not accepted with exit 4, though the reply is still
  // shown in full.
  Json j = RunJson({"send", "COM9", "BEPLVL?;NOSUCH?"}, 4);
  EXPECT_EQ(j["reply"], "BEPLVL3<ACK>;NOSUCH<ENQ>.");
  EXPECT_EQ(j["accepted"], false);
  // The tool receives BAD\q, with one backslash. An escape it does not know is a usage error.
  EXPECT_EQ(Run({"send", "COM9", "BAD\\q"}).exit, 1);
}

TEST_F(QmxTool, UpgradeLoadsAFileShowsProgressAndCtrlCCancelsIt) {
  // 240 KiB at the paced 115200 baud takes about 20 s: time to interrupt it.
  std::string payload(240 * 1024, '\0');
  // The second term adds 1 for every 512 bytes. Without it the pattern would repeat every 256
  // bytes and all blocks of that size would be alike.
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 7 + (i >> 9));
  std::ofstream(File("payload.bin"), std::ios::binary) << payload;
  qmxtest::ChildProcess mk({MKFIRMWARE_PATH, "--version", "3.02.0046", File("payload.bin"), File("app.qfw")});
  ASSERT_EQ(mk.Wait(), 0) << mk.ReadAll(1000);

  // Pacing holds the simulator to the speed of a real line: 245760 bytes at 10 bits each and
  // 115200 baud take about 21 s.
  StartRv50({"--pace"});
  // The bare payload lacks the wrapping that the firmware tool adds, so it is refused as a file,
  // exit 5, and the imager can still take the good file next.
  Result bad = Run({"upgrade", "COM9", File("payload.bin")});
  EXPECT_EQ(bad.exit, 5);
  EXPECT_TRUE(Has(bad.err, "Selected File Is Invalid Or Corrupt. (result 8)")) << bad.err;

  Tool up({"upgrade", "COM9", File("app.qfw")}, settings_, true);
  // The first mark of the progress bar shows that the download is under way, so the signal
  // interrupts a transfer and not the connect before it.
  ASSERT_TRUE(up.WaitFor("firmware [#", true, 30000)) << up.err;
  ASSERT_EQ(::kill(up.pid(), SIGINT), 0);
  // A cancelled download leaves the imager in its boot code, so the message has to say so; the
  // next test shows the way back.
  EXPECT_EQ(up.Finish(30000), 130);
  EXPECT_TRUE(Has(up.err, "upgrade cancelled")) << up.err;
  EXPECT_TRUE(Has(up.err, "runs its boot code")) << up.err;
}

// An imager in its boot code takes only a download; after it, it answers.
TEST_F(QmxTool, ImagerInBootCodeIsBroughtBackByAnUpgrade) {
  std::ofstream(File("small.bin"), std::ios::binary) << std::string(3000, 'x');
  qmxtest::ChildProcess mk({MKFIRMWARE_PATH, "--version", "3.02.0046", File("small.bin"), File("small.qfw")});
  ASSERT_EQ(mk.Wait(), 0);
  StartSim(10, {"--profile", "bootcode"});
  // Exit 7 keeps this state apart from a silent imager, since the imager does answer, and the
  // message gives the command that helps, with the port filled in.
  Result boot = Run({"get", "COM10", "beeper"});
  EXPECT_EQ(boot.exit, 7);
  EXPECT_TRUE(Has(boot.err, "Connected: Imager Running Boot Code (result 267)")) << boot.err;
  EXPECT_TRUE(Has(boot.err, "qmxtool upgrade COM10 FILE")) << boot.err;
  Json j = RunJson({"upgrade", "COM10", File("small.qfw")});
  EXPECT_EQ(j["kind"], "firmware");
  EXPECT_EQ(j["percent"], 100);
  // The same command that failed with 7 now succeeds, which shows that the imager left its boot
  // code after the download.
  Result after = Run({"get", "COM10", "beeper", "beeperVolume"});
  EXPECT_EQ(after.exit, 0) << after.err;
}

}  // namespace
