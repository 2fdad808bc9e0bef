// One `trueline verify` as a whole process against imager-sim pacing its line
// at the rate (a page on its tray), at 921600 and 115200 baud. The image's
// bytes at ten bits a byte dominate (1280 x 1024, or at 115200 a window of
// 640 x 640): transfer_share is that time against the whole run.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

pid_t Spawn(std::vector<std::string> args, const std::string& out) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

int WaitFor(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void VerifyEndToEnd(benchmark::State& state) {
  const unsigned baud = static_cast<unsigned>(state.range(0));
  char dir[] = "/tmp/verify_e2e_bench.XXXXXX";
  if (!mkdtemp(dir)) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const std::string d = dir, settings = d + "/settings.toml", page = d + "/page.bmp";
  setenv("QMX_SETTINGS", settings.c_str(), 1);
  std::ofstream(settings).close();
  if (WaitFor(Spawn({QMX_TRUELINE_PROGRAM, "page", "--product", "RV50", "--paper", "letter", "--device-serial",
                     "RV50000001", "--engine-serial", "5X80R50001", "--aimer", "640,512", "--out", page},
                    d + "/page.out")) != 0) {
    state.SkipWithError("trueline page failed");
    return;
  }
  const pid_t sim = Spawn({QMX_IMAGER_SIM_PROGRAM, "--profile", "rv50", "--settings", settings, "--com", "9", "--tray",
                           page, "--tray-offset", "1.2,-0.4", "--pace"},
                          d + "/sim.out");
  // Registered once its second line (COM9) is out.
  for (int i = 0; i < 100; ++i) {
    std::ifstream in(d + "/sim.out");
    std::string first, second;
    if (std::getline(in, first) && std::getline(in, second) && second == "COM9") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  double seconds = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    const int rc = WaitFor(Spawn({QMX_TRUELINE_PROGRAM, "verify", "--port", "COM9", "--baud", std::to_string(baud)},
                                 d + "/verify.out"));
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.SetIterationTime(seconds);
    if (rc != 1) state.SkipWithError("trueline verify did not answer \"not aligned\"");
  }
  // Below 460800 baud verify asks for a 640 x 640 window around the aimer.
  const double pixels = baud < 460800 ? 640.0 * 640.0 : 1280.0 * 1024.0;
  const double transfer = pixels * 10.0 / baud;
  state.counters["transfer_s"] = transfer;
  state.counters["transfer_share"] = transfer / seconds;
  kill(sim, SIGTERM);
  WaitFor(sim);
  std::remove(page.c_str());
  std::remove(settings.c_str());
  for (const char* f : {"/page.out", "/sim.out", "/verify.out"}) std::remove((d + f).c_str());
  rmdir(dir);
}
BENCHMARK(VerifyEndToEnd)->Arg(921600)->Arg(115200)->ArgName("baud")->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
