// What the qmxtool tests share: a qmxtool run as a process, and the fixture
// that starts imager-sim as a process registered in a settings file of its own.
#pragma once
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/port_list.h"
#include "platform/settings.h"
#include "support/child_process.h"

namespace qmxtooltest {

using Json = nlohmann::json;
using std::string;
using Clock = std::chrono::steady_clock;

// A qmxtool run with standard output and error apart (error optionally on a
// pseudo-terminal, where the progress bar is drawn).
class Tool {
 public:
  // asUser: run as that user and group (0: as the test).
  Tool(const std::vector<string>& args, const string& settings, bool errOnTerminal = false, uid_t asUser = 0) {
    // cargv holds pointers into the strings of argv, so argv must be complete before they are
    // taken and must stay alive until execv. The null pointer at the end marks the end of the list
    // for execv.
    std::vector<string> argv{QMXTOOL_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (const string& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
    cargv.push_back(nullptr);
    const string env = "QMX_SETTINGS=" + settings;
    // O_CLOEXEC keeps the original descriptors out of the tool. The copies dup2 makes on 1 and 2
    // do not carry the flag, so only those stay open across execv.
    int out[2], err[2] = {-1, -1};
    int master = -1, slave = -1;
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    if (errOnTerminal) {
      if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return;
    } else if (::pipe2(err, O_CLOEXEC) != 0) {
      return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      ::putenv(const_cast<char*>(env.c_str()));
      // The order matters: once setuid has given up root, the process may no longer change its
      // groups. Exit code 126 means this switch failed, 127 that execv did.
      if (asUser != 0 && (::setgroups(0, nullptr) != 0 || ::setgid(asUser) != 0 || ::setuid(asUser) != 0)) ::_exit(126);
      ::dup2(out[1], 1);
      ::dup2(errOnTerminal ? slave : err[1], 2);
      ::execv(cargv[0], cargv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    // The parent closes its copies of the write ends; while one stayed open, Pump would never see
    // the end of that output.
    outFd_ = out[0];
    if (errOnTerminal) {
      ::close(slave);
      errFd_ = master;
    } else {
      ::close(err[1]);
      errFd_ = err[0];
    }
  }
  ~Tool() {
    // A tool that was not reaped, say after a failed assertion or a Finish that timed out, is
    // killed here, so it does not outlive the test and keep the port.
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (outFd_ >= 0) ::close(outFd_);
    if (errFd_ >= 0) ::close(errFd_);
  }
  pid_t pid() const { return pid_; }

  // Reads until out (or err) holds needle, at most ms.
  bool WaitFor(const string& needle, bool inErr, int ms) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while ((inErr ? err : out).find(needle) == string::npos) {
      // The text is searched once more after the last round, because that round may have brought
      // the needle together with the end of the output.
      if (Clock::now() >= end || !Pump(50)) return (inErr ? err : out).find(needle) != string::npos;
    }
    return true;
  }
  // Waits for the end (at most ms): the exit code, 128 + signal, or -1.
  int Finish(int ms = 60000) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    // Both outputs are drained before waiting for the exit, since a tool blocked on a full pipe
    // would never end. The two loops share one deadline.
    while (Clock::now() < end && Pump(50)) {
    }
    int status = 0;
    while (Clock::now() < end) {
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        reaped_ = true;
        // Death by SIGINT would give 128 + 2 = 130, the same number the tool uses for a cancel, so
        // the Ctrl-C tests check the message as well.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return -1;
  }

  // Everything read so far; WaitFor removes nothing, so a needle found once is found again.
  string out, err;

 private:
  // One round of reading; false once both outputs have ended.
  bool Pump(int ms) {
    struct pollfd p[2] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
    if (outFd_ < 0 && errFd_ < 0) return false;
    // A time-out counts as "not ended yet"; the callers watch their own deadlines.
    if (::poll(p, 2, ms) <= 0) return true;
    char buf[4096];
    for (int i = 0; i < 2; ++i) {
      if (p[i].fd < 0 || !(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      // A hang-up can arrive with data still unread, so reading goes on until read gives 0, or
      // fails, as a pseudo-terminal's master does once the slave side is closed.
      const ssize_t n = ::read(p[i].fd, buf, sizeof buf);
      if (n > 0) {
        (i == 0 ? out : err).append(buf, static_cast<size_t>(n));
      } else {
        ::close(p[i].fd);
        (i == 0 ? outFd_ : errFd_) = -1;
      }
    }
    return outFd_ >= 0 || errFd_ >= 0;
  }
  pid_t pid_ = -1;
  int outFd_ = -1, errFd_ = -1;
  bool reaped_ = false;
};

struct Result {
  int exit;
  string out, err;
};

class QmxTool : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the six X, so this has to be a writable array.
    char tmpl[] = "/tmp/qmxtool-test-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    settings_ = dir_ + "/settings.toml";
    std::ofstream(settings_) << "";
  }
  void TearDown() override {
    // The simulators go first, as they are registered in the settings file inside the folder
    // removed next.
    sims_.clear();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // Starts imager-sim registered as COM<com>; its slave path.
  string StartSim(int com, std::vector<string> extra = {}) {
    std::vector<string> argv{IMAGER_SIM_PATH, "--settings", settings_, "--com", std::to_string(com)};
    argv.insert(argv.end(), extra.begin(), extra.end());
    sims_.push_back(std::make_unique<qmxtest::ChildProcess>(argv));
    // The simulator prints its slave path first and its COM name second; the reads must keep that
    // order.
    const string path = sims_.back()->ReadLine(10000);
    EXPECT_EQ(path.rfind("/dev/", 0), 0u) << path;
    EXPECT_EQ(sims_.back()->ReadLine(10000), "COM" + std::to_string(com));
    return path;
  }
  string StartRv50(std::vector<string> extra = {}) {
    std::vector<string> args{"--profile",       "rv50",       "--device-serial", "21098765AB",
                             "--engine-serial", "E1234567AB", "--aimer",         "640,480"};
    args.insert(args.end(), extra.begin(), extra.end());
    return StartSim(9, args);
  }

  Result Run(const std::vector<string>& args) {
    Tool t(args, settings_);
    const int rc = t.Finish();
    return {rc, t.out, t.err};
  }
  Json RunJson(const std::vector<string>& args, int expectExit = 0) {
    std::vector<string> a = args;
    a.push_back("--json");
    Result r = Run(a);
    EXPECT_EQ(r.exit, expectExit) << r.out << r.err;
    // With exceptions turned off, output that is not exactly one JSON value gives a discarded
    // value, which the next check reports with the text itself.
    Json j = Json::parse(r.out, nullptr, false);
    EXPECT_FALSE(j.is_discarded()) << r.out;
    return j;
  }
  string File(const string& name) const { return dir_ + "/" + name; }

  string dir_, settings_;
  std::vector<std::unique_ptr<qmxtest::ChildProcess>> sims_;
};

inline bool Has(const string& text, const string& part) { return text.find(part) != string::npos; }

}  // namespace qmxtooltest
