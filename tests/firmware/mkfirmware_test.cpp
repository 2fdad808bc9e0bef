// mkfirmware as a user runs it: builds files the format reader takes, checks
// files, and refuses what it cannot make.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "firmware_fixture.h"
#include "support/child_process.h"

namespace {

// Runs the mkfirmware program as a child process and judges it by exit code, printed text and the
// files it leaves. Each run goes through one helper that returns an Outcome; the tests then
// compare a built file with what the format library reads and builds itself, or check that a
// refused run left no output. Inputs and outputs live in a temporary folder that goes away with
// the test.
struct Outcome {
  int code;
  std::string output;
};

Outcome mkfirmware(std::vector<std::string> args) {
  // The argument list is taken by value, so putting the program's path in front does not change
  // the caller's copy.
  args.insert(args.begin(), MKFIRMWARE_PATH);
  qmxtest::ChildProcess p(args);
  std::string out = p.ReadAll(10000);
#ifdef _WIN32
  // A Windows program's text output ends its lines with CR LF.
  for (size_t at; (at = out.find("\r\n")) != std::string::npos;) out.erase(at, 1);
#endif
  return {p.Wait(), out};
}

// Binary mode keeps the bytes unchanged on Windows too; a file that cannot be opened gives an
// empty result.
fwtest::Bytes readBack(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return fwtest::Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(Mkfirmware, BuildsWhatTheReaderTakesAndChecksIt) {
  fwtest::TempDir dir;
  const fwtest::Bytes payload = fwtest::payload(5000);
  const std::string in = dir.write("payload.bin", payload);
  const std::string out = dir.file("boot.qfw");
  ASSERT_EQ(mkfirmware({"--kind", "boot", "--family", "4X52", "--version", "BT 1.05", in, out}).code, 0);

  fwfile::Image image;
  std::string why;
  ASSERT_EQ(fwfile::readFile(out, fwfile::Kind::BootCode, image, &why), fwfile::Check::Ok) << why;
  EXPECT_EQ(image.header.family, "4X52");
  EXPECT_EQ(image.header.version, "BT 1.05");
  // The payload starts after a 64-byte header, so 5000 payload bytes make a file of 5064.
  EXPECT_EQ(fwtest::Bytes(image.bytes.begin() + 64, image.bytes.end()), payload);
  EXPECT_EQ(image.bytes, fwfile::build(fwfile::Kind::BootCode, "4X52", "BT 1.05", payload.data(), payload.size()));

  const Outcome check = mkfirmware({"--check", out});
  EXPECT_EQ(check.code, 0) << check.output;
  EXPECT_NE(check.output.find("kind=boot\nfamily=4X52\nversion=BT 1.05\npayload_length=5000\n"), std::string::npos)
      << check.output;
  // An intact file still fails the check when --kind names another kind than its header does.
  EXPECT_EQ(mkfirmware({"--check", out, "--kind", "application"}).code, 2);

  // Flipping one bit of the last byte changes the payload but neither the header nor the length,
  // so only a check over the contents can notice it.
  fwtest::Bytes damaged = readBack(out);
  damaged.back() ^= 1;
  const Outcome bad = mkfirmware({"--check", dir.write("damaged.qfw", damaged)});
  EXPECT_EQ(bad.code, 2);
  EXPECT_NE(bad.output.find("damaged"), std::string::npos) << bad.output;
}

TEST(Mkfirmware, RefusesWhatItCannotMake) {
  fwtest::TempDir dir;
  const std::string in = dir.write("payload.bin", fwtest::payload(100));
  const std::string empty = dir.write("empty.bin", {});
  const std::string out = dir.file("out.qfw");
  // Exit code 1 stands for arguments that cannot be used, 2 for files: an empty payload, a missing
  // input, or an output folder that does not exist.
  struct Case {
    std::vector<std::string> args;
    int code;
  } cases[] = {
      {{in, out}, 1},                                             // no version
      {{"--version", "1.0", "--family", "5x80", in, out}, 1},     // small letters
      {{"--version", std::string(24, 'v'), in, out}, 1},          // version too long
      {{"--version", "1.0", "--kind", "boot2", in, out}, 1},
      {{"--version", "1.0", empty, out}, 2},
      {{"--version", "1.0", dir.file("missing.bin"), out}, 2},
      {{"--version", "1.0", in, dir.file("no/such/folder/out.qfw")}, 2},
  };
  for (const Case& c : cases) {
    const Outcome r = mkfirmware(c.args);
    EXPECT_EQ(r.code, c.code) << r.output;
    // The cases share this path, so a file left behind by one would fail the later ones as well.
    EXPECT_FALSE(std::filesystem::exists(out));
  }
}

}  // namespace
