// CDebugPrint: outputs, file names, banners and closing lines across
// instances and processes, the lock name and the message limit.
#include "support/debug_print.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "platform/sync.h"
#include "platform/system.h"
#include "support/child_process.h"
#include "test_support.h"

struct CDebugPrintTestAccess {
  static uint32_t CreateMutexName(CDebugPrint& log, char* destination, uint32_t size) {
    return log.CreateMutexName(destination, size);
  }
  // The pointer leads into the instance's own buffer, so it is good only while log lives and its
  // text changes with the next line that is formatted.
  static const char* TextBuffer(CDebugPrint& log) { return log.m_szText; }
};

namespace {

using namespace qmx::test;

const std::string kStars(79, '*');
// Built from kStars, so it must stand below it: globals of one source file are initialised from
// top to bottom. It is 2 + 79 + 2 = 83 bytes long.
const std::string kOpening = "\r\n" + kStars + "\r\n";

// "  <banner> - MM/DD/YYYY  HH:MM:SS\r\n"
const std::regex kBannerLine(R"(  (.*) - (\d\d)/(\d\d)/(\d{4})  (\d\d):(\d\d):(\d\d)\r\n)");

// Splits a log file into its runs: the banner text of each and the lines between.
struct LogRun {
  std::string banner;
  std::vector<std::string> lines;
  // Stays false when the text ends, or the next opening begins, before a line of 79 asterisks is
  // met.
  bool closed = false;
};

// Walks the text once with pos as its cursor: opening, banner line, asterisks, then message lines
// up to the closing asterisks. A format error is reported with ADD_FAILURE, because the fatal
// assertions cannot be used in a function that returns a value; the runs read so far are returned,
// so callers check the count before they index, or use at(0), which throws on an empty result.
std::vector<LogRun> Runs(const std::string& text) {
  std::vector<LogRun> runs;
  size_t pos = 0;
  while (pos < text.size()) {
    if (text.compare(pos, kOpening.size(), kOpening) != 0) {
      ADD_FAILURE() << "expected an opening at " << pos << " of:\n" << text;
      return runs;
    }
    pos += kOpening.size();
    const size_t lineEnd = text.find("\r\n", pos);
    std::smatch m;
    // Without a line end, lineEnd is npos and the count wraps round to a huge number, so substr
    // yields the rest of the text. That rest has no line end, the pattern does not match, and the
    // function returns before pos is moved by npos.
    const std::string bannerLine = text.substr(pos, lineEnd + 2 - pos);
    if (!std::regex_match(bannerLine, m, kBannerLine)) {
      ADD_FAILURE() << "bad banner line: " << bannerLine;
      return runs;
    }
    LogRun run;
    run.banner = m[1];
    pos = lineEnd + 2;
    if (text.compare(pos, kStars.size() + 2, kStars + "\r\n") != 0) {
      ADD_FAILURE() << "no asterisks after the banner";
      return runs;
    }
    pos += kStars.size() + 2;
    // A line end right at pos is the start of the next opening, so the run stops there with closed
    // still false. For the same reason an empty message in a log would be taken for a new opening;
    // the tests here write none.
    while (pos < text.size() && text.compare(pos, 2, "\r\n") != 0) {
      size_t end = text.find("\r\n", pos);
      // A last line without its line end still counts as a line; pos then lands past the size of
      // the text and both loops stop.
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(pos, end - pos);
      pos = end + 2;
      // The closing line is not stored among the lines. A message of exactly 79 asterisks would be
      // read as the end of the run.
      if (line == kStars) {
        run.closed = true;
        break;
      }
      run.lines.push_back(line);
    }
    runs.push_back(run);
  }
  return runs;
}

class DebugPrintTest : public ::testing::Test {
 protected:
  // The sinks that tests install capture a vector on the test's stack by reference. The sink has
  // to be replaced before another test prints, or it would write to a vector that is gone.
  void TearDown() override { plat::setDebugSink({}); }
  std::string LogFile(const std::string& name = "test.log") { return dir_.file(name); }

  // The lock files of the test live under this folder: the guard test opens its guard file there,
  // and the writer programs on Windows get the path for setLockFolder. Processes that are to share
  // a run must use the same folder.
  PrivateLockFolder locks_;
  TempDir dir_;
};

TEST_F(DebugPrintTest, BothOutputsOffReturnsOneWithoutAnySystemCall) {
  CDebugPrint log;
  EXPECT_EQ(log.DebugPrintf("%s", "x"), 1);
  EXPECT_EQ(log.GetLastError(), 0u);

  // In a child that the kernel kills on any system call but read, write and exit,
  // a thousand lines must go through without formatting (the argument is no text).
#if defined(_WIN32)
  GTEST_SKIP() << "the system-call filter (seccomp) is Linux's";
#elif defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the thread sanitizer's runtime makes system calls of its own in a forked child";
#endif
#ifndef _WIN32
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Built before the filter goes on, so that only the DebugPrintf and GetLastError calls are
    // judged. The address 16 is not readable text: if %s were formatted, the child would crash and
    // the parent would see a signal instead of an exit.
    CDebugPrint quiet;
    const char* bogus = reinterpret_cast<const char*>(16);
    // From here on the kernel kills the child on a forbidden call. The child has to leave through
    // the bare exit call, because the C library's _exit uses exit_group, which strict mode does
    // not allow.
    if (::prctl(PR_SET_SECCOMP, SECCOMP_MODE_STRICT) != 0) ::_exit(3);
    long failures = 0;
    for (int i = 0; i < 1000; ++i)
      if (quiet.DebugPrintf("%s %d", bogus, i) != 1 || quiet.GetLastError() != 0) ++failures;
    ::syscall(SYS_exit, failures == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // A forbidden system call or a read of the bogus pointer ends the child by a signal, so it fails
  // here; a wrong return value or error shows in the exit status below.
  ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
#endif
}

TEST_F(DebugPrintTest, NullFormatWithAnOutputOn) {
  CDebugPrint log;
  ASSERT_EQ(log.SetDebugFileName(LogFile().c_str()), 1);
  log.SetWriteToLogFile(1);
  // Read through a volatile, the null is not known at compile time, so the compiler can neither
  // warn about the format nor assume anything from it.
  const char* volatile format = nullptr;
  EXPECT_EQ(log.DebugPrintf(format, 0), 0);
  EXPECT_EQ(log.GetLastError(), 87u);
  // The format is refused before the file is touched: not even a banner has been written.
  EXPECT_FALSE(FileExists(LogFile()));
}

TEST_F(DebugPrintTest, DefaultFileName) {
  CDebugPrint log;
  log.SetWriteToLogFile(1);
  EXPECT_STREQ(log.FileName(), "QLNDebug.log");
  // Turning the output off and on again keeps the default name; it is filled in when the output is
  // turned on with no name set, and a name set earlier stays, as the next instance shows.
  log.SetWriteToLogFile(0);
  log.SetWriteToLogFile(1);
  EXPECT_STREQ(log.FileName(), "QLNDebug.log");

  CDebugPrint named;
  ASSERT_EQ(named.SetDebugFileName("C:\\x\\a.log"), 1);
  named.SetWriteToLogFile(1);
  EXPECT_STREQ(named.FileName(), "C:\\x\\a.log");

  // The default file is relative to the current folder.
  const std::filesystem::path saved = std::filesystem::current_path();
  // The current folder belongs to the whole process. The checks until it is restored are EXPECT,
  // not ASSERT, so a failure cannot return from the test with the folder still changed.
  std::filesystem::current_path(dir_.path());
  {
    CDebugPrint here;
    here.SetWriteToLogFile(1);
    EXPECT_EQ(here.DebugPrintf("in the current folder"), 1);
  }
  std::filesystem::current_path(saved);
  const std::vector<LogRun> runs = Runs(ReadFile(dir_.file("QLNDebug.log")));
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].lines, std::vector<std::string>{"in the current folder"});
}

TEST_F(DebugPrintTest, FileNameErrors) {
  CDebugPrint log;
  ASSERT_EQ(log.SetDebugFileName(LogFile().c_str()), 1);
  EXPECT_EQ(log.SetDebugFileName(""), 0);
  EXPECT_EQ(log.GetLastError(), 87u);
  EXPECT_EQ(log.SetDebugFileName(nullptr), 0);
  EXPECT_EQ(log.GetLastError(), 87u);
  // The limit lies between 259 characters, accepted below, and 260, refused here with another
  // error than an empty or null name.
  EXPECT_EQ(log.SetDebugFileName(std::string(260, 'p').c_str()), 0);
  EXPECT_EQ(log.GetLastError(), 161u);
  // The three refused calls have left the earlier name in place.
  EXPECT_EQ(log.FileName(), LogFile());
  EXPECT_EQ(log.SetDebugFileName(std::string(259, 'p').c_str()), 1);

  // A file that cannot be created: the line is lost, the error kept, the next line tries again.
  ASSERT_EQ(log.SetDebugFileName(dir_.file("missing/folder.log").c_str()), 1);
  log.SetWriteToLogFile(1);
  EXPECT_EQ(log.DebugPrintf("lost"), 0);
  EXPECT_NE(log.GetLastError(), 0u);
  // The same instance goes on after the failure: with a usable name the next line is written and
  // the kept error goes back to 0.
  ASSERT_EQ(log.SetDebugFileName(LogFile().c_str()), 1);
  EXPECT_EQ(log.DebugPrintf("kept"), 1);
  EXPECT_EQ(log.GetLastError(), 0u);
}

TEST_F(DebugPrintTest, BannerText) {
  struct Case { const char* banner; std::string expected; };
  const std::string hundred(100, 'b');
  // A null banner gives an empty one, not the default again, and 100 characters are cut to 79, the
  // width of the asterisk line.
  const Case cases[] = {{nullptr, ""}, {"", ""}, {hundred.c_str(), hundred.substr(0, 79)}};
  int n = 0;
  for (const Case& c : cases) {
    // Each case gets a file of its own, since runs are appended and the check below expects
    // exactly one.
    const std::string file = LogFile("banner" + std::to_string(n++) + ".log");
    {
      CDebugPrint log;
      EXPECT_STREQ(log.Banner(), "QLN Verad Urav");
      log.SetDebugBanner(c.banner);
      ASSERT_EQ(log.SetDebugFileName(file.c_str()), 1);
      log.SetWriteToLogFile(1);
      EXPECT_EQ(log.DebugPrintf("line"), 1);
    }
    const std::vector<LogRun> runs = Runs(ReadFile(file));
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].banner, c.expected);
    EXPECT_TRUE(runs[0].closed);
  }
  // Two blanks directly followed by the blank, hyphen and blank before the date.
  EXPECT_EQ(ReadFile(LogFile("banner0.log")).substr(kOpening.size(), 5), "   - ");

  CDebugPrint log;
  log.SetDebugBanner("a much longer banner text");
  // The second text replaces the first completely; nothing of the longer one may remain behind the
  // shorter.
  log.SetDebugBanner("short");
  EXPECT_STREQ(log.Banner(), "short");
}

TEST_F(DebugPrintTest, DefaultBannerAndLocalTime) {
  const plat::LocalTime before = plat::localTime();
  {
    CDebugPrint log;
    ASSERT_EQ(log.SetDebugFileName(LogFile().c_str()), 1);
    log.SetWriteToLogFile(1);
    EXPECT_EQ(log.DebugPrintf("value %d", 42), 1);
  }
  const std::string text = ReadFile(LogFile());
  const std::vector<LogRun> runs = Runs(text);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].banner, "QLN Verad Urav");
  EXPECT_EQ(runs[0].lines, std::vector<std::string>{"value 42"});
  std::smatch m;
  // Cuts out the banner line with its line end, which the pattern requires: it starts at byte 83,
  // right after the opening, and the + 2 takes in the line end that find stops at.
  const std::string bannerLine = text.substr(kOpening.size(), text.find("\r\n", kOpening.size()) + 2 - kOpening.size());
  ASSERT_TRUE(std::regex_match(bannerLine, m, kBannerLine));
  // The groups follow the order month, day, year in the text, so the year is group 4. Minutes and
  // seconds can move on between the two clock readings and are matched by the pattern only.
  EXPECT_EQ(std::stoi(m[4]), before.year);
  EXPECT_EQ(std::stoi(m[2]), before.month);
  EXPECT_EQ(std::stoi(m[3]), before.day);
  EXPECT_EQ(std::stoi(m[5]), before.hour);
}

TEST_F(DebugPrintTest, TwoInstancesShareOneRun) {
  {
    // Held by pointers so that the test can end a while b lives on; with plain locals the last one
    // declared would go first.
    auto a = std::make_unique<CDebugPrint>();
    auto b = std::make_unique<CDebugPrint>();
    a->SetDebugBanner("first");
    b->SetDebugBanner("second");
    for (CDebugPrint* log : {a.get(), b.get()}) {
      ASSERT_EQ(log->SetDebugFileName(LogFile().c_str()), 1);
      log->SetWriteToLogFile(1);
    }
    // The first line written opens the run, so the banner in the file is a's. The banner of b
    // appears nowhere, although b writes into the same run.
    EXPECT_EQ(a->DebugPrintf("a %d", 1), 1);
    EXPECT_EQ(b->DebugPrintf("b %d", 1), 1);
    EXPECT_EQ(a->DebugPrintf("a %d", 2), 1);
    a.reset();  // b still holds the lock: no closing line yet
    EXPECT_FALSE(Runs(ReadFile(LogFile())).at(0).closed);
    EXPECT_EQ(b->DebugPrintf("b %d", 2), 1);
  }
  const std::vector<LogRun> runs = Runs(ReadFile(LogFile()));
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].banner, "first");
  EXPECT_EQ(runs[0].lines, (std::vector<std::string>{"a 1", "b 1", "a 2", "b 2"}));
  EXPECT_TRUE(runs[0].closed);

  // A new run appends its banner below the previous one.
  {
    CDebugPrint c;
    ASSERT_EQ(c.SetDebugFileName(LogFile().c_str()), 1);
    c.SetWriteToLogFile(1);
    EXPECT_EQ(c.DebugPrintf("c"), 1);
  }
  const std::vector<LogRun> two = Runs(ReadFile(LogFile()));
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[1].lines, std::vector<std::string>{"c"});
  EXPECT_TRUE(two[1].closed);
}

// The log of several writers: every run closed, every line inside a run,
// each writer's lines "w<writer> r<round> l<line>" in their order.
void ExpectWritersRuns(const std::string& text, int writers, int rounds, int linesPerRound) {
  const std::vector<LogRun> runs = Runs(text);
  ASSERT_FALSE(runs.empty());
  // An index runs through all rounds: with 3 lines per round, "w2 r5 l1" has index 5 * 3 + 1 = 16.
  // A writer not seen yet starts at 0 through the map's operator[], so its first line must be r0
  // l0.
  std::map<int, int> next;  // writer -> index of its next line (round * linesPerRound + line)
  size_t lines = 0;
  for (size_t i = 0; i < runs.size(); ++i) {
    EXPECT_TRUE(runs[i].closed) << "run " << i << " has no closing line";
    for (const std::string& line : runs[i].lines) {
      int w = -1, r = -1, l = -1;
      ASSERT_EQ(std::sscanf(line.c_str(), "w%d r%d l%d", &w, &r, &l), 3) << line;
      EXPECT_EQ(r * linesPerRound + l, next[w]) << "writer " << w << " out of order at " << line;
      // Taken from the line just read instead of counting up, so one gap is reported once and does
      // not make every later line of that writer fail.
      next[w] = r * linesPerRound + l + 1;
      ++lines;
    }
  }
  // The order check cannot notice lines missing at the end of a writer, or a writer missing
  // altogether; the total does. Six writers with 40 rounds of 3 lines give 720.
  EXPECT_EQ(lines, static_cast<size_t>(writers * rounds * linesPerRound));
}

#ifndef _WIN32
// Several processes at once (fork) on POSIX; programs of their own on Windows.

// Reads one byte; false at end of file.
bool Await(int fd) {
  // Blocks until a byte comes. End of file gives 0 and an error gives -1, and both count as no
  // signal.
  char c;
  return ::read(fd, &c, 1) == 1;
}
void Signal(int fd) {
  const char c = 'x';
  // Ends the calling process at once, without destructors. When a child fails here, the parent
  // finds 9 as its exit status, apart from the codes 2, 3 and 4 that the children use elsewhere.
  if (::write(fd, &c, 1) != 1) ::_exit(9);
}

// The two processes take strict turns over two pipes, one for each direction, where a byte means
// go on. That fixes the order of the lines, so the file can be compared exactly.
TEST_F(DebugPrintTest, TwoProcessesWritingInTurn) {
  int toChild[2], toParent[2];
  ASSERT_EQ(::pipe(toChild), 0);
  ASSERT_EQ(::pipe(toParent), 0);
  const std::string file = LogFile();
  auto parent = std::make_unique<CDebugPrint>();
  ASSERT_EQ(parent->SetDebugFileName(file.c_str()), 1);
  parent->SetWriteToLogFile(1);

  // The parent's instance is set up but has not written yet. The child gets a copy of it and must
  // leave through _exit, because a normal return would run the destructor of that copy too.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int code = 0;
    {
      CDebugPrint log;
      log.SetDebugBanner("child");
      log.SetDebugFileName(file.c_str());
      log.SetWriteToLogFile(1);
      // The child waits until the parent has written its first line, so it is the parent that
      // opens the run and the banner "child" must not appear in the file.
      if (!Await(toChild[0])) ::_exit(2);
      if (log.DebugPrintf("child %d", 1) != 1) code = 3;
      Signal(toParent[1]);
      if (!Await(toChild[0])) ::_exit(4);  // the parent has written and let go
    }
    // Sent after the inner block has ended the child's instance, so the closing line is in the
    // file before the parent is woken.
    Signal(toParent[1]);
    ::_exit(code);
  }

  EXPECT_EQ(parent->DebugPrintf("parent %d", 1), 1);
  Signal(toChild[1]);
  ASSERT_TRUE(Await(toParent[0]));
  EXPECT_EQ(parent->DebugPrintf("parent %d", 2), 1);
  parent.reset();  // the child still holds the lock: it ends the run
  // Read while the child is still waiting for its second byte: the parent's instance is gone, yet
  // the run is open because the child holds on to it.
  EXPECT_FALSE(Runs(ReadFile(file)).at(0).closed);
  Signal(toChild[1]);
  ASSERT_TRUE(Await(toParent[0]));
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  const std::vector<LogRun> runs = Runs(ReadFile(file));
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].banner, "QLN Verad Urav");
  EXPECT_EQ(runs[0].lines, (std::vector<std::string>{"parent 1", "child 1", "parent 2"}));
  EXPECT_TRUE(runs[0].closed);
  for (int fd : {toChild[0], toChild[1], toParent[0], toParent[1]}) ::close(fd);
}

// Writers in several processes that start and stop at the same moment, round
// after round: each run has one banner and one closing line with every line
// inside it, and each writer's lines keep their order.
TEST_F(DebugPrintTest, SeveralProcessesWritingAtOnce) {
  constexpr int kWriters = 6, kRounds = 40, kLines = 3;
  const std::string file = LogFile();
  std::vector<pid_t> children;
  std::vector<int> go, done;
  for (int w = 0; w < kWriters; ++w) {
    int toChild[2], toParent[2];
    ASSERT_EQ(::pipe(toChild), 0);
    ASSERT_EQ(::pipe(toParent), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(toChild[1]);
      ::close(toParent[0]);
      int code = 0;
      // Every round makes a new instance and ends it again, so the opening and the closing of runs
      // are contested 40 times and not just once.
      for (int r = 0; r < kRounds; ++r) {
        if (!Await(toChild[0])) ::_exit(2);
        {
          CDebugPrint log;
          log.SetDebugFileName(file.c_str());
          log.SetWriteToLogFile(1);
          for (int l = 0; l < kLines; ++l)
            if (log.DebugPrintf("w%d r%d l%d", w, r, l) != 1) code = 3;
        }
        // Comes after the instance has ended. Once the parent has a byte from every writer, no
        // instance is left and the next round begins with no run open.
        Signal(toParent[1]);
      }
      ::_exit(code);
    }
    ::close(toChild[0]);
    ::close(toParent[1]);
    children.push_back(child);
    go.push_back(toChild[1]);
    done.push_back(toParent[0]);
  }
  for (int r = 0; r < kRounds; ++r) {
    // All writers are released before the first answer is awaited, so that their rounds overlap;
    // waiting for each one in turn would make them write one after the other.
    for (int fd : go) Signal(fd);
    for (int fd : done) ASSERT_TRUE(Await(fd)) << "round " << r;
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  for (int fd : go) ::close(fd);
  for (int fd : done) ::close(fd);
  // Read only after every child has been waited for, so no writer can still add to the file.
  ExpectWritersRuns(ReadFile(file), kWriters, kRounds, kLines);
}

#else  // _WIN32

// A child process (a writer program) joins the parent's run, writes between
// the parent's lines and, holding the log last, writes the closing line.
TEST_F(DebugPrintTest, TwoProcessesWritingInTurn) {
  const std::string file = LogFile();
  const std::string turns = dir_.file("turns");
  ASSERT_TRUE(std::filesystem::create_directory(turns));
  // The fatal check inside the lambda returns from the lambda only, not from the test. The file's
  // existence is the whole message; it stays empty.
  auto mark = [&](const char* name) {
    std::FILE* f = std::fopen((turns + "/" + name).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
  };
  auto parent = std::make_unique<CDebugPrint>();
  ASSERT_EQ(parent->SetDebugFileName(file.c_str()), 1);
  parent->SetWriteToLogFile(1);
  // These arguments give the writer program the five entries its "turn" mode asks for. It needs
  // the lock folder of this test, or it would not find the parent's lock and would open a run of
  // its own.
  qmxtest::ChildProcess child({QMX_DEBUG_LOG_WRITER, "turn", file, locks_.path(), turns});
  ASSERT_TRUE(child.started());

  EXPECT_EQ(parent->DebugPrintf("parent %d", 1), 1);
  mark("go1");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!std::filesystem::exists(turns + "/done1") && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The loop ends both when the file is there and when 20 s are over; this check tells the two
  // apart and prints the child's output.
  ASSERT_TRUE(std::filesystem::exists(turns + "/done1")) << child.ReadAll(0);
  EXPECT_EQ(parent->DebugPrintf("parent %d", 2), 1);
  parent.reset();  // the child still holds the lock: it ends the run
  EXPECT_FALSE(Runs(ReadFile(file)).at(0).closed);
  mark("go2");
  // The writer's instance ends in an inner block before the program returns, so after this wait
  // the closing line has been written.
  EXPECT_EQ(child.Wait(), 0);

  const std::vector<LogRun> runs = Runs(ReadFile(file));
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].banner, "QLN Verad Urav");
  EXPECT_EQ(runs[0].lines, (std::vector<std::string>{"parent 1", "child 1", "parent 2"}));
  EXPECT_TRUE(runs[0].closed);
}

// Writers in several processes (programs of their own) that start at the same
// moment and open and end their instance each round: each run has one banner
// and one closing line with every line inside it, and each writer's lines
// keep their order.
TEST_F(DebugPrintTest, SeveralProcessesWritingAtOnce) {
  constexpr int kWriters = 6, kRounds = 40, kLines = 3;
  const std::string file = LogFile();
  const std::string go = dir_.file("go");
  std::vector<std::unique_ptr<qmxtest::ChildProcess>> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.push_back(std::make_unique<qmxtest::ChildProcess>(std::vector<std::string>{
        QMX_DEBUG_LOG_WRITER, file, locks_.path(), std::to_string(w), std::to_string(kRounds),
        std::to_string(kLines), go}));
    ASSERT_TRUE(writers.back()->started());
  }
  // The go file is made only after all writers have been started. They look for it every
  // millisecond and so begin nearly together; after that each runs through its rounds at its own
  // pace.
  std::FILE* f = std::fopen(go.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  for (auto& w : writers) EXPECT_EQ(w->Wait(), 0) << w->ReadAll(0);
  ExpectWritersRuns(ReadFile(file), kWriters, kRounds, kLines);
}

#endif  // _WIN32

// Between two lines the lock is free: another writer takes it at once.
TEST_F(DebugPrintTest, TheLockIsLetGoAfterEachLine) {
  CDebugPrint log;
  ASSERT_EQ(log.SetDebugFileName(LogFile().c_str()), 1);
  log.SetWriteToLogFile(1);
  for (int i = 0; i < 2; ++i) {  // the line that starts the run, and a later one
    ASSERT_EQ(log.DebugPrintf("line %d", i), 1);
    bool existed = false;
    // The lock already exists because log keeps it open between lines; existed shows that this is
    // the same lock and not a fresh one. The second handle goes out of scope before the next line
    // is written.
    auto other = plat::NamedMutex::create("DbgPrtMutex", false, &existed);
    ASSERT_TRUE(other);
    EXPECT_TRUE(existed);
    // With a wait of 0 this succeeds only if nobody owns the lock at this moment.
    EXPECT_TRUE(other->lock(0)) << "after line " << i;
  }
}

#ifdef _WIN32
// The lock held by another thread (a Windows mutex belongs to a thread): the
// line waits 2,500 ms and is then written without the lock.
TEST_F(DebugPrintTest, LockHeldFromOutsideFallsBackAfterTheWait) {
  const std::string file = LogFile("lock.log");
  plat::Event held, release;
  bool ok = false;
  std::thread holder([&] {
    // Starts as true, so that a create that fails without setting it is not taken for a new lock.
    // The holder must be the one that made the lock, as owner from the start.
    bool existed = true;
    auto mutex = plat::NamedMutex::create("DbgPrtMutex", true, &existed);
    ok = mutex && !existed;
    held.set();
    release.wait(20000);  // let go when told, at the latest after 20 s
  });
  ASSERT_TRUE(held.wait(5000));
  {
    CDebugPrint log;
    ASSERT_EQ(log.SetDebugFileName(file.c_str()), 1);
    log.SetWriteToLogFile(1);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(log.DebugPrintf("without the lock"), 1);
    const auto took = std::chrono::steady_clock::now() - t0;
    // The lower bound leaves 100 ms for timers that fire early, the upper one leaves room for a
    // slow machine.
    EXPECT_GE(took, std::chrono::milliseconds(2400));
    EXPECT_LT(took, std::chrono::milliseconds(8000)) << "waited past 2,500 ms";
    EXPECT_NE(ReadFile(file).find("without the lock\r\n"), std::string::npos);
  }
  release.set();
  holder.join();
  // Read only after join, so the holder thread's write to it is complete and visible.
  EXPECT_TRUE(ok);
}
#else
// The lock or its guard held from outside: the line waits 2,500 ms in all and
// is then written without the lock.
TEST_F(DebugPrintTest, LockHeldFromOutsideFallsBackAfterTheWait) {
  for (const bool guard : {false, true}) {
    SCOPED_TRACE(guard ? "guard held" : "lock held");
    const std::string file = LogFile(guard ? "guard.log" : "lock.log");
    int ready[2], release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(release[1]);
      // Declared outside the branches so that the lock stays held until the child exits and is not
      // released at the end of the else block.
      std::unique_ptr<plat::NamedMutex> held;
      bool ok = false;
      if (guard) {
        const std::string path = locks_.path() + "/qmx-DbgPrtMutex.guard";
        // The guard file may not exist yet, hence O_CREAT. The descriptor is deliberately left
        // open, because an flock lasts until its descriptor is closed, here by the exit of the
        // child.
        const int fd = ::open(path.c_str(), O_RDONLY | O_CREAT, 0644);
        ok = fd >= 0 && ::flock(fd, LOCK_EX) == 0;
      } else {
        bool existed = true;
        held = plat::NamedMutex::create("DbgPrtMutex", true, &existed);
        ok = held && !existed;
      }
      if (!ok) ::_exit(2);
      Signal(ready[1]);
      // The parent sends no byte: it closes its writing end, and poll also returns on that
      // hang-up. This works because the child closed its own copy of the writing end at the start.
      struct pollfd p {release[0], POLLIN, 0};
      ::poll(&p, 1, 20000);  // let go when told, at the latest after 20 s
      ::_exit(0);
    }
    ::close(release[0]);
    ASSERT_TRUE(Await(ready[0]));
    {
      CDebugPrint log;
      ASSERT_EQ(log.SetDebugFileName(file.c_str()), 1);
      log.SetWriteToLogFile(1);
      const auto t0 = std::chrono::steady_clock::now();
      // The result is 1 although the lock was not obtained: a held lock delays the line but does
      // not lose it.
      EXPECT_EQ(log.DebugPrintf("without the lock"), 1);
      const auto took = std::chrono::steady_clock::now() - t0;
      EXPECT_GE(took, std::chrono::milliseconds(2400));
      EXPECT_LT(took, std::chrono::milliseconds(8000)) << "waited past 2,500 ms";
      EXPECT_NE(ReadFile(file).find("without the lock\r\n"), std::string::npos);
    }
    ::close(release[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ::close(ready[0]);
    ::close(ready[1]);
  }
}

// A link at the file's path is followed only when this process's user owns
// it; a FIFO there fails the line at once instead of blocking it.
TEST_F(DebugPrintTest, OtherUsersLinksAreNotFollowed) {
  const std::string target = LogFile("target.log");
  {
    std::FILE* f = std::fopen(target.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("kept\r\n", f);
    std::fclose(f);
  }
  const std::string own = LogFile("own.log");
  // The target is given relative to the folder of the link, not to the current folder.
  ASSERT_EQ(::symlink("target.log", own.c_str()), 0);
  {
    CDebugPrint log;
    ASSERT_EQ(log.SetDebugFileName(own.c_str()), 1);
    log.SetWriteToLogFile(1);
    EXPECT_EQ(log.DebugPrintf("through our link"), 1);
  }
  const std::string text = ReadFile(target);
  // The old content must still be at the very start: the log was appended through the link and the
  // target was not emptied.
  EXPECT_EQ(text.rfind("kept\r\n", 0), 0u);
  EXPECT_NE(text.find("through our link\r\n"), std::string::npos);
  struct stat st {};
  // lstat looks at the link itself, where stat would follow it and report the target.
  ASSERT_EQ(::lstat(own.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays";

  const std::string fifo = LogFile("fifo.log");
  // Opening a FIFO for writing normally waits for a reader, and there is none here, so a plain
  // open would hang the test.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  {
    CDebugPrint log;
    ASSERT_EQ(log.SetDebugFileName(fifo.c_str()), 1);
    log.SetWriteToLogFile(1);
    EXPECT_EQ(log.DebugPrintf("nobody reads"), 0);
    EXPECT_NE(log.GetLastError(), 0u);
  }

  const struct passwd* nobody = ::getpwnam("nobody");
  if (::geteuid() != 0 || nobody == nullptr) GTEST_SKIP() << "needs root and the user nobody to plant a link";
  const std::string planted = LogFile("planted.log");
  ASSERT_EQ(::symlink(target.c_str(), planted.c_str()), 0);
  // Changes the owner of the link and not of the file it leads to, which only root may do; hence
  // the skip above.
  ASSERT_EQ(::lchown(planted.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
  const std::string before = ReadFile(target);
  {
    CDebugPrint log;
    ASSERT_EQ(log.SetDebugFileName(planted.c_str()), 1);
    log.SetWriteToLogFile(1);
    EXPECT_EQ(log.DebugPrintf("must not arrive"), 0);
    EXPECT_EQ(log.GetLastError(), static_cast<uint32_t>(EACCES));
  }
  // Compares the whole content, so a banner or closing line that got through would be noticed as
  // well.
  EXPECT_EQ(ReadFile(target), before);
  // A link of ours that leads to their link is refused as well.
  const std::string chain = LogFile("chain.log");
  // The first link passes the owner check, so the refusal has to come from the second one: the
  // owner is checked at every step of the chain, not just at the given path.
  ASSERT_EQ(::symlink(planted.c_str(), chain.c_str()), 0);
  CDebugPrint log;
  ASSERT_EQ(log.SetDebugFileName(chain.c_str()), 1);
  log.SetWriteToLogFile(1);
  EXPECT_EQ(log.DebugPrintf("must not arrive"), 0);
  EXPECT_EQ(ReadFile(target), before);
}

#endif  // _WIN32

TEST_F(DebugPrintTest, FileNameChangeDuringARun) {
  const std::string first = LogFile("first.log");
  const std::string second = LogFile("second.log");
  {
    CDebugPrint log;
    ASSERT_EQ(log.SetDebugFileName(first.c_str()), 1);
    log.SetWriteToLogFile(1);
    EXPECT_EQ(log.DebugPrintf("one"), 1);
    // The change of name itself ends the run: the closing line is in the old file before anything
    // is written to the new one.
    ASSERT_EQ(log.SetDebugFileName(second.c_str()), 1);
    // The old file's run ended with this instance, its only holder.
    const std::vector<LogRun> old = Runs(ReadFile(first));
    ASSERT_EQ(old.size(), 1u);
    EXPECT_EQ(old[0].lines, std::vector<std::string>{"one"});
    EXPECT_TRUE(old[0].closed);
    EXPECT_EQ(log.DebugPrintf("two"), 1);
    EXPECT_TRUE(std::string(log.LockName()).ends_with("_second_log")) << log.LockName();
  }
  const std::vector<LogRun> fresh = Runs(ReadFile(second));
  ASSERT_EQ(fresh.size(), 1u);
  EXPECT_EQ(fresh[0].lines, std::vector<std::string>{"two"});
  EXPECT_TRUE(fresh[0].closed);
  // Ending the instance after the change has added nothing to the first file.
  EXPECT_EQ(Runs(ReadFile(first)).size(), 1u);
}

TEST_F(DebugPrintTest, FileNameChangeWhileAnotherInstanceHoldsTheLock) {
  const std::string first = LogFile("first.log");
  const std::string second = LogFile("second.log");
  CDebugPrint other;
  ASSERT_EQ(other.SetDebugFileName(first.c_str()), 1);
  other.SetWriteToLogFile(1);
  EXPECT_EQ(other.DebugPrintf("other"), 1);
  {
    CDebugPrint log;
    ASSERT_EQ(log.SetDebugFileName(first.c_str()), 1);
    log.SetWriteToLogFile(1);
    EXPECT_EQ(log.DebugPrintf("one"), 1);
    ASSERT_EQ(log.SetDebugFileName(second.c_str()), 1);
    // other still holds the lock, so this line counts as part of the open run and gets no banner,
    // even though its file is new.
    EXPECT_EQ(log.DebugPrintf("two"), 1);
  }
  // No closing line in the old file and no banner in the new one: the run goes on.
  EXPECT_FALSE(Runs(ReadFile(first)).at(0).closed);
  EXPECT_EQ(ReadFile(second), "two\r\n");
  // Setting the same name again changes nothing.
  ASSERT_EQ(other.SetDebugFileName(first.c_str()), 1);
  EXPECT_FALSE(Runs(ReadFile(first)).at(0).closed);
}

// The name is "DbgPrtMutex" plus up to 16 characters from the end of the path, with colons,
// slashes, backslashes and dots turned into underscores. From "C:\\logs\\QLNDebug.log" these are
// "ogs_QLNDebug_log". With size 20, 19 characters fit before the terminator; 11 go to the prefix,
// which leaves the 8 of "ebug_log".
TEST_F(DebugPrintTest, LockNameExamples) {
  struct Case { const char* file; uint32_t size; const char* name; };
  const Case cases[] = {
      {"QLNDebug.log", 260, "DbgPrtMutexQLNDebug_log"},
      {"C:\\logs\\QLNDebug.log", 260, "DbgPrtMutexogs_QLNDebug_log"},
      {"/var/tmp/qmx/QLNDebug.log", 260, "DbgPrtMutexqmx_QLNDebug_log"},
      {"a.b", 260, "DbgPrtMutexa_b"},
      {"QLNDebug.log", 20, "DbgPrtMutexebug_log"},  // the tail is cut from the front
      {"QLNDebug.log", 12, "DbgPrtMutex"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    CDebugPrint log;
    ASSERT_EQ(log.SetDebugFileName(c.file), 1);
    char name[300];
    // The filler makes a write past the end visible: the byte at index size must still be '#'. The
    // array of 300 leaves room for that check with the largest size, 260.
    std::memset(name, '#', sizeof(name));
    EXPECT_EQ(CDebugPrintTestAccess::CreateMutexName(log, name, c.size), std::strlen(c.name));
    EXPECT_STREQ(name, c.name);
    EXPECT_EQ(name[c.size], '#') << "nothing written past the destination";
  }
  CDebugPrint log;
  char name[16];
  // The prefix of 11 characters and its terminator need 12 bytes, so 12 above is the smallest size
  // that works and 11 is refused.
  EXPECT_EQ(CDebugPrintTestAccess::CreateMutexName(log, name, 11), 0u);
  EXPECT_EQ(log.GetLastError(), 87u);
  EXPECT_EQ(CDebugPrintTestAccess::CreateMutexName(log, nullptr, 100), 0u);
  EXPECT_EQ(CDebugPrintTestAccess::CreateMutexName(log, name, 0), 0u);
}

TEST_F(DebugPrintTest, LongMessageIsCutTo259Bytes) {
  std::vector<std::string> screen;
  plat::setDebugSink([&](const char* text) { screen.emplace_back(text); });
  CDebugPrint log;
  ASSERT_EQ(log.SetDebugFileName(LogFile().c_str()), 1);
  log.SetWriteToLogFile(1);
  log.DebugToScreen(1);
  const std::string message(300, 'm');
  EXPECT_EQ(log.DebugPrintf("short"), 1);
  // Copied into a string, so the comparison after the long message is with the old text and not
  // with the field itself.
  const std::string lockName = log.LockName();
  // Cutting the message is no error: the call still returns 1, and both outputs get the same 259
  // bytes.
  EXPECT_EQ(log.DebugPrintf("%s", message.c_str()), 1);
  EXPECT_EQ(log.LockName(), lockName) << "the field after the buffer is intact";
  EXPECT_EQ(std::strlen(CDebugPrintTestAccess::TextBuffer(log)), 259u);
  ASSERT_FALSE(screen.empty());
  EXPECT_EQ(screen.back(), message.substr(0, 259));
  const std::vector<LogRun> runs = Runs(ReadFile(LogFile()));
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].lines, (std::vector<std::string>{"short", message.substr(0, 259)}));
}

TEST_F(DebugPrintTest, DebuggerOutputBannerOncePerRunAndNoAddedLineEnds) {
  std::vector<std::string> screen;
  plat::setDebugSink([&](const char* text) { screen.emplace_back(text); });
  {
    CDebugPrint a;
    a.SetDebugBanner("scr");
    a.DebugToScreen(1);
    EXPECT_EQ(a.DebugPrintf("one %d", 1), 1);
    EXPECT_EQ(a.DebugPrintf("two"), 1);
    CDebugPrint b;
    b.DebugToScreen(1);
    EXPECT_EQ(b.DebugPrintf("three"), 1);
  }
  // Three pieces of banner, three messages and two pieces of closing line. b writes into the run
  // that a opened and adds no banner of its own.
  ASSERT_EQ(screen.size(), 8u);
  // The debugger output ends its banner lines with a bare line feed, unlike the file, which has a
  // carriage return before it.
  EXPECT_EQ(screen[0], "\n" + kStars + "\n");
  EXPECT_TRUE(std::regex_match(screen[1], std::regex(R"(  scr - \d\d/\d\d/\d{4}  \d\d:\d\d:\d\d\n)"))) << screen[1];
  EXPECT_EQ(screen[2], kStars + "\n");
  EXPECT_EQ(screen[3], "one 1");
  EXPECT_EQ(screen[4], "two");
  EXPECT_EQ(screen[5], "three");
  // b goes first and finds a still there; a is the last and closes the run.
  EXPECT_EQ(screen[6], kStars);
  EXPECT_EQ(screen[7], "\n");
}

TEST_F(DebugPrintTest, BothOutputsOnGiveTheDebuggerOutputsResult) {
  std::vector<std::string> screen;
  plat::setDebugSink([&](const char* text) { screen.emplace_back(text); });
  CDebugPrint log;
  ASSERT_EQ(log.SetDebugFileName(dir_.file("no/such/folder.log").c_str()), 1);
  log.SetWriteToLogFile(1);
  log.DebugToScreen(1);
  // The folder does not exist, so the file output fails, yet the result is 1 because the debugger
  // output took the line. With that output off, the same failure gives 0 below.
  EXPECT_EQ(log.DebugPrintf("both"), 1);
  EXPECT_EQ(screen.back(), "both");
  log.DebugToScreen(0);
  EXPECT_EQ(log.DebugPrintf("file only"), 0);
}

TEST(SdkLog, StartsWithBothOutputsOff) {
  // This instance is shared by the whole process and outlives every test. The check holds only as
  // long as no test that ran before has left one of its outputs on.
  EXPECT_EQ(qmx::SdkLog().DebugPrintf("%s", "nothing"), 1);
  EXPECT_EQ(qmx::SdkLog().GetLastError(), 0u);
  EXPECT_EQ(&qmx::SdkLog(), &g_sdkLog);
}

}  // namespace
