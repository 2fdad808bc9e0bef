// `trueline read` as a program against `imager-sim` as a process.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "test_util.h"

namespace {

// Programs are built into <build>/bin, tests into <build>/tests.
std::string BinDir() {
  if (const char* dir = std::getenv("QMX_BUILD_DIR"); dir && *dir) return std::string(dir) + "/bin";
  std::error_code ec;
  return (std::filesystem::read_symlink("/proc/self/exe", ec).parent_path().parent_path() / "bin").string();
}

// A child process with its standard output (and error) on a pipe.
class Child {
 public:
  explicit Child(const std::vector<std::string>& argv) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(fds[1], 1);
      ::dup2(fds[1], 2);
      std::vector<char*> args;
      for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
    ::close(fds[1]);
    fd_ = fds[0];
  }
  ~Child() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGTERM);
      Wait();
    }
    if (fd_ >= 0) ::close(fd_);
  }

  // Reads until a newline, the end of the output, or timeoutMs without data.
  std::string ReadLine(int timeoutMs) {
    std::string line;
    char c;
    while (Ready(timeoutMs) && ::read(fd_, &c, 1) == 1) {
      if (c == '\n') break;
      line += c;
    }
    return line;
  }
  std::string ReadAll(int timeoutMs) {
    std::string out;
    char buf[512];
    ssize_t n;
    while (Ready(timeoutMs) && (n = ::read(fd_, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    return out;
  }
  int Wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    reaped_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  bool started() const { return pid_ > 0 && fd_ >= 0; }

 private:
  bool Ready(int timeoutMs) {
    struct pollfd p {fd_, POLLIN, 0};
    return ::poll(&p, 1, timeoutMs) > 0;
  }
  pid_t pid_ = -1;
  int fd_ = -1;
  bool reaped_ = false;
};

#if TRUELINE_TEST_WITH_SIM
struct Profile {
  const char* name;
};

void PrintTo(const Profile& p, std::ostream* os) { *os << p.name; }

class ReadAgainstSimulator : public ::testing::TestWithParam<Profile> {};

TEST_P(ReadAgainstSimulator, PrintsTheSimulatorsValues) {
  trueline_test::TempSettings settings;
  Child sim({BinDir() + "/imager-sim", "--profile", GetParam().name, "--device-serial", "21098765AB",
             "--engine-serial", "E1234567AB", "--aimer", "640,480"});
  ASSERT_TRUE(sim.started());
  const std::string slave = sim.ReadLine(5000);
  ASSERT_EQ(slave.rfind("/dev/", 0), 0u) << "imager-sim printed: " << slave;

  Child read({BinDir() + "/trueline", "read", "--port", slave});
  ASSERT_TRUE(read.started());
  const std::string out = read.ReadAll(10000);
  EXPECT_EQ(read.Wait(), 0) << out;
  EXPECT_EQ(out,
            "aimer_x=640\naimer_y=480\ndevice_serial=21098765AB\nengine_serial=E1234567AB\n"
            "Serial Numbers & Aimer Point Read Successfully.\n");
}

INSTANTIATE_TEST_SUITE_P(Products, ReadAgainstSimulator, ::testing::Values(Profile{"rv50"}, Profile{"rv10"}),
                         [](const ::testing::TestParamInfo<Profile>& info) { return std::string(info.param.name); });
#endif

TEST(ReadProgram, PortFailureExitsWith2AndTheSystemText) {
  trueline_test::TempSettings settings;
  Child read({BinDir() + "/trueline", "read", "--port", "COM250"});
  ASSERT_TRUE(read.started());
  const std::string out = read.ReadAll(10000);
  EXPECT_EQ(read.Wait(), 2);
  EXPECT_NE(out.find("No such file or directory"), std::string::npos) << out;
  EXPECT_EQ(out.find("aimer_x="), std::string::npos) << out;
}

}  // namespace
