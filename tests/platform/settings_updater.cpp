// Adds one port entry to a settings file under the store's lock, in a process
// of its own, for the test of many processes at once where fork is not there
// (Windows):  settings_updater FILE INDEX GO-FILE
// waits (at most 20 s) until GO-FILE exists, then adds "\Device\RORADU<i>",
// "COM<10 + i>". Exits with 0, 2 when GO-FILE never came, 3 when the update failed.
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/port_list.h"
#include "platform/settings.h"

int main(int argc, char** argv) {
  if (argc != 4) return 1;
  const std::string path = argv[1];
  const int i = std::stoi(argv[2]);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!std::filesystem::exists(argv[3])) {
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
