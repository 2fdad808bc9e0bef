// Work for the platform tests in a process of its own, where fork is not
// there (Windows):
//   platform_helper update FILE INDEX GO-FILE
//     waits (at most 20 s) until GO-FILE exists, then adds the port entry
//     "\Device\RORADU<i>", "COM<10 + i>" to the settings file under its lock;
//     exits with 0, 2 when GO-FILE never came, 3 when the update failed.
//   platform_helper hold-mutex LOCK-FOLDER NAME
//     creates and owns the named mutex, prints "ready" (or "taken" when it
//     existed) and waits 30 s to be ended from outside.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/port_list.h"
#include "platform/settings.h"
#include "platform/sync.h"

namespace {

int update(const std::string& path, int i, const char* go) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!std::filesystem::exists(go)) {
    if (std::chrono::steady_clock::now() >= deadline) return 2;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::string error;
  const int r = plat::SettingsStore::update(path, [&](plat::SettingsStore& s, std::string*) {
    plat::addPort(s, {"\\Device\\RORADU" + std::to_string(i), "COM" + std::to_string(10 + i), "/dev/pts/" + std::to_string(i)});
    return 0;
  }, &error);
  return r == 0 ? 0 : 3;
}

int holdMutex(const char* folder, const char* name) {
  plat::NamedMutex::setLockFolder(folder);
  bool existed = true;
  auto m = plat::NamedMutex::create(name, true, &existed);
  std::puts(m && !existed ? "ready" : "taken");
  std::fflush(stdout);
  std::this_thread::sleep_for(std::chrono::seconds(30));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "update") == 0) return update(argv[2], std::stoi(argv[3]), argv[4]);
  if (argc == 4 && std::strcmp(argv[1], "hold-mutex") == 0) return holdMutex(argv[2], argv[3]);
  std::fputs("usage: platform_helper update FILE INDEX GO-FILE | hold-mutex LOCK-FOLDER NAME\n", stderr);
  return 1;
}
