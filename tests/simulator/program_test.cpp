// The imager-sim program as a user runs it: options, its port line, the port
// list entry, a query through the slave, a clean end on SIGTERM.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <thread>

#include "host.h"
#include "platform/port_list.h"
#include "platform/settings.h"

namespace {

using namespace simtest;
using std::string;

// A string and not a char, so that it joins to the expected replies with +. The single-command
// replies below end in this byte and then the '.' that closed the query.
const string ACK(1, imgsim::kAck);

// A child process with its standard output (and optionally error) on pipes.
struct Child {
  // Stays -1 while there is no child to reap. wait() puts it back to -1 after reaping, so the
  // destructor cannot signal a process id that the system has given to someone else.
  pid_t pid = -1;
  // Read end of the pipe, owned by this object and closed in the destructor.
  int out = -1;

  // asNobody: the program runs as the user nobody, as on a bench without root.
  bool start(const std::vector<string>& args, bool asNobody = false) {
    int p[2];
    if (pipe(p) != 0) return false;
    pid = fork();
    if (pid == 0) {
      // The group goes first, because after setuid the process no longer has the right to change
      // its group. Status 126 marks a failure here and 127 a failed execv, and _exit keeps the
      // forked copy from running the test program's exit handlers.
      if (asNobody && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(126);
      dup2(p[1], 1);
      close(p[0]);
      close(p[1]);
      std::vector<char*> argv;
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    // The parent must drop its copy of the write end, or rest() would never see end of file after
    // the child ends.
    close(p[1]);
    out = p[0];
    return pid > 0;
  }
  // One line of standard output, waiting at most ms.
  string line(int ms = 5000) {
    string s;
    char c;
    auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < end) {
      // Poll in slices of 50 ms so that the deadline is looked at even when nothing arrives. One
      // byte is read at a time, which leaves whatever follows the newline in the pipe for the next
      // call of line() or rest().
      struct pollfd pfd {out, POLLIN, 0};
      if (poll(&pfd, 1, 50) <= 0) continue;
      if (read(out, &c, 1) != 1) break;
      if (c == '\n') return s;
      s += c;
    }
    // After a timeout or end of file the caller gets what came so far, possibly an empty string.
    return s;
  }
  // Reads until the last write end of the pipe closes and has no time limit, so it suits a program
  // that ends by itself.
  string rest() {
    string s;
    char buf[4096];
    ssize_t n;
    while ((n = read(out, buf, sizeof buf)) > 0) s.append(buf, n);
    return s;
  }
  // Exit status, or -1 when it did not end within ms.
  int wait(int ms = 5000) {
    auto end = Clock::now() + std::chrono::milliseconds(ms);
    int status = 0;
    while (Clock::now() < end) {
      if (waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        // Death by a signal is reported as a shell does it: SIGKILL, number 9, gives 137, so it
        // cannot pass for a clean exit with 0.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(10ms);
    }
    return -1;
  }
  // A failed ASSERT leaves the test early with the program still running, so the child is killed
  // and reaped here.
  ~Child() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    if (out >= 0) close(out);
  }
};

string tempFile(const string& name) {
  // The process id in the directory name keeps test programs that run at the same time apart. The
  // directory is created when missing, the file itself is not.
  auto dir = std::filesystem::temp_directory_path() / ("imager-sim-test-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  return (dir / name).string();
}

TEST(SimProgram, Rv50ProfilePrintsItsPortRegistersItAndAnswers) {
  const string settings = tempFile("settings.toml");
  {
    std::ofstream f(settings);
    // A value that has nothing to do with ports. It must still be there after the program has
    // added its entry and after it has removed it. The closing brace closes the stream, so the
    // text is on file before the program starts.
    f << "[SOFTWARE.Quillon.VistaDemos]\nPowerUser = 1\n";
  }
  Child sim;
  ASSERT_TRUE(sim.start({IMAGER_SIM_PATH, "--profile", "rv50", "--device-serial", "RV50X00042", "--engine-serial",
                         "5X80Q77001", "--aimer", "640,480", "--settings", settings, "--com", "9"}));
  const string path = sim.line();
  ASSERT_TRUE(path.starts_with("/dev/")) << path;
  // The file is loaded right after this line is read, so the program has to save its entry before
  // it prints the COM name.
  EXPECT_EQ(sim.line(), "COM9");

  string error;
  auto store = plat::SettingsStore::load(settings, &error);
  ASSERT_TRUE(store) << error;
  auto entry = plat::resolvePort(plat::listPorts(*store, false), "COM9");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->devicePath, path);
  EXPECT_EQ(entry->driver, "\\Device\\RORADU8");
  EXPECT_EQ(store->dword({"SOFTWARE", "Quillon", "VistaDemos"}, "PowerUser"), 1u);

  {
    Host host(path);
    EXPECT_EQ(host.exchange(menu("IMGCTX?.", 'Y')), "IMGCTX640" + ACK + ".");
    EXPECT_EQ(host.exchange(menu("IMGCTR?.", 'Y')), "IMGCTR480" + ACK + ".");
    EXPECT_EQ(host.exchange(menu("USBSRN?.")), "USBSRNRV50X00042" + ACK + ".");
    const string rev = host.exchange(menu("REVINF."));
    // The serial number is found by column: ten characters, 55 after the start of "Engine ". The
    // check for npos has to come before the substr, since npos + 55 wraps round to 54 and would
    // read some other place in the reply.
    const size_t e = rev.find("Engine ");
    ASSERT_NE(e, string::npos);
    EXPECT_EQ(rev.substr(e + 55, 10), "5X80Q77001");
  }
  ASSERT_EQ(kill(sim.pid, SIGTERM), 0);
  EXPECT_EQ(sim.wait(), 0);

  // The store loaded earlier holds the state from before the exit, so the file is read again.
  store = plat::SettingsStore::load(settings, &error);
  ASSERT_TRUE(store) << error;
  EXPECT_FALSE(plat::resolvePort(plat::listPorts(*store, false), "COM9"));
  EXPECT_EQ(store->dword({"SOFTWARE", "Quillon", "VistaDemos"}, "PowerUser"), 1u);
}

TEST(SimProgram, OptionsReachTheDeviceAndSigintEndsIt) {
  const string logFile = tempFile("frames.log");
  // An old log left under the same name could satisfy the searches at the end.
  std::filesystem::remove(logFile);
  Child sim;
  ASSERT_TRUE(sim.start({IMAGER_SIM_PATH, "--baud", "9600", "--set", "DECHDR=1", "--barcode", "HELLO",
                         "--fault", "delay=10", "--log-file", logFile}));
  const string path = sim.line();
  ASSERT_TRUE(path.starts_with("/dev/")) << path;
  {
    Host host(path, 9600);
    host.send(string("\x16T\r."));
    // This reply ends in ACK without a '.', so it is read by length: 4 digits, 3 characters "j]C",
    // 5 of HELLO, 6 of MSGGET and the ACK make 19.
    EXPECT_EQ(host.readCount(19), "0005j]CHELLOMSGGET" + ACK);
    EXPECT_EQ(host.exchange(menu("232BAD?.")), "232BAD5" + ACK + ".");
  }
  ASSERT_EQ(kill(sim.pid, SIGINT), 0);
  // The log is read after the program has ended, when it can write nothing more.
  EXPECT_EQ(sim.wait(), 0);
  std::ifstream in(logFile);
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_NE(ss.str().find("RX  <SYN>T<CR>."), string::npos) << ss.str();
  EXPECT_NE(ss.str().find("TX  232BAD5<ACK>."), string::npos) << ss.str();
}

// Runs fn in a child process as the user nobody; its result, or -1 when the child did not end normally.
int runAsNobody(const std::function<int()>& fn) {
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(126);
    // The result travels as an exit status, which keeps 8 bits; errno values and the codes 200 and
    // 201 used below fit.
    _exit(fn());
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// On a bench without root the simulator cannot open a line a dead host left exclusive:
// it must never have let go of it. A host killed holding the line locks out nobody.
TEST(SimProgram, WithoutRootAKilledHostLocksOutNoOne) {
  Child sim;
  ASSERT_TRUE(sim.start({IMAGER_SIM_PATH}, true));
  const string path = sim.line();
  // An empty line with status 127 means that execv failed for nobody, for instance because the
  // build directory is closed to that user, so there is nothing to test.
  if (path.empty() && sim.wait() == 127) GTEST_SKIP() << "the user nobody cannot run " << IMAGER_SIM_PATH;
  ASSERT_TRUE(path.starts_with("/dev/")) << path;

  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(126);
    plat::SerialPort port;
    const string query = menu("BEPLVL?.");
    if (port.open(path) != 0 || port.write(query.data(), query.size()).error != 0) _exit(1);
    size_t waiting = 0;
    // Waits until the reply lies unread in the line, so that the kill leaves stale bytes behind
    // for the next host to stumble over. A BEPLVL reply with a one-digit value has nine
    // characters.
    for (auto end = Clock::now() + 5s; waiting < 8 && Clock::now() < end; std::this_thread::sleep_for(2ms))
      port.bytesWaiting(waiting);
    [[maybe_unused]] auto w = write(ready[1], "k", 1);
    pause();
    _exit(0);
  }
  // Without this close the read below would block for good if the holder exits before it writes
  // its byte.
  close(ready[1]);
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1) << "the first host could not take the line";
  close(ready[0]);
  ASSERT_EQ(kill(holder, SIGKILL), 0);
  // Once the holder is reaped, the kernel has closed its descriptors, so the line has lost its
  // host before the next one tries.
  ASSERT_EQ(waitpid(holder, nullptr, 0), holder);

  // The next host gets in and finds only its own reply.
  const int next = runAsNobody([&] {
    plat::SerialPort port;
    // Any value but 0 gets the loop started. The open is repeated for up to 5 s, as the simulator
    // may need a moment to notice that the first host is gone.
    int rc = EBUSY;
    for (auto end = Clock::now() + 5s; rc != 0 && Clock::now() < end; std::this_thread::sleep_for(5ms))
      rc = port.open(path);
    if (rc != 0) return rc;
    const string query = menu("TRGSTO?.");
    if (port.write(query.data(), query.size()).error != 0) return 200;
    string got;
    char buf[64];
    for (auto end = Clock::now() + 2s; !got.ends_with(ACK + ".") && Clock::now() < end;)
      got.append(buf, port.read(buf, sizeof buf, 20).count);
    // The whole text is compared, so a left-over BEPLVL reply in front of the new one gives 201.
    return got == "TRGSTO30000" + ACK + "." ? 0 : 201;
  });
  EXPECT_EQ(next, 0) << (next > 0 && next < 200 ? std::strerror(next) : "a stale or missing reply");
  ASSERT_EQ(kill(sim.pid, SIGTERM), 0);
  EXPECT_EQ(sim.wait(), 0);
}

// A host that stops reading while the device has megabytes to send does not keep it from ending.
TEST(SimProgram, SigtermEndsItWhileTheHostDoesNotRead) {
  Child sim;
  ASSERT_TRUE(sim.start({IMAGER_SIM_PATH}));
  const string path = sim.line();
  ASSERT_TRUE(path.starts_with("/dev/")) << path;
  Host host(path);
  string flood;
  for (int i = 0; i < 200; ++i) flood += menu("?.");
  host.send(flood);
  size_t waiting = 0;
  // Signalling before the queue is full would prove nothing, as the program might not yet be stuck
  // in its output. The host stays open and unread until the program has ended.
  for (auto end = Clock::now() + 5s; waiting < 4095 && Clock::now() < end; std::this_thread::sleep_for(2ms))
    host.port.bytesWaiting(waiting);
  ASSERT_GE(waiting, 4095u) << "the line's queue did not fill";
  ASSERT_EQ(kill(sim.pid, SIGTERM), 0);
  EXPECT_EQ(sim.wait(5000), 0);
}

TEST(SimProgram, HelpNamesEveryOptionAndBadOptionsAreRefused) {
  Child help;
  ASSERT_TRUE(help.start({IMAGER_SIM_PATH, "--help"}));
  // Output is drained before the wait, so a long help text cannot block the program on a full
  // pipe.
  const string text = help.rest();
  EXPECT_EQ(help.wait(), 0);
  for (const char* opt : {"--profile", "--device-serial", "--engine-serial", "--aimer", "--settings", "--com",
                          "--driver", "--table", "--set", "--baud", "--barcode", "--pace", "--fault", "--log",
                          "--log-file", "silent", "delay=MS", "split=BYTES", "garble=RATE", "truncate=BYTES",
                          "vanish=FRAMES", "rv10", "rv50", "bootcode", "legacy", "752"})
    EXPECT_NE(text.find(opt), string::npos) << opt;

  // The first element names its type because bare braced lists alone would give the loop no
  // element type to deduce. The serial number "ab;CD.x" holds the characters that separate and end
  // menu commands.
  for (std::vector<string> bad : {std::vector<string>{"--profile", "rv99"}, {"--fault", "explode"},
                                  {"--aimer", "12"}, {"--baud", "1234"}, {"--set", "NOSUCH=1"},
                                  {"--set", "BEPLVL=9"}, {"--set", "TRGSTO=soon"}, {"--device-serial", "ab;CD.x"},
                                  {"--engine-serial", "5X80:0C1"}, {"--aimer", "5000,-7"}}) {
    bad.insert(bad.begin(), IMAGER_SIM_PATH);
    Child c;
    ASSERT_TRUE(c.start(bad));
    EXPECT_NE(c.wait(), 0) << bad[1] << " " << bad[2];
    EXPECT_EQ(c.rest(), "");  // no port line
  }
}

}  // namespace
