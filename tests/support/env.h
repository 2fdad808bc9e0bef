// Environment variables and temporary folders for tests, on either system.
//
//   qmxtest::ScopedEnv settings("QMX_SETTINGS", dir.file("settings.toml"));
//   std::string dir = qmxtest::MakeTempDir("qmx-plat");   // empty on failure
#pragma once
#include <optional>
#include <string>

namespace qmxtest {

// Sets (overwriting) or removes a variable of this process's environment,
// the one std::getenv reads and children inherit. The Windows C runtime
// keeps no empty variables: there an empty value removes it.
void SetEnv(const std::string& name, const std::string& value);
void UnsetEnv(const std::string& name);

// Sets a variable (or removes it, with std::nullopt) for the life of the
// object, then restores what was there before.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

// A new, empty folder of this user below the system's temporary folder,
// named prefix-XXXXXX; empty when none could be made.
std::string MakeTempDir(const std::string& prefix);

}  // namespace qmxtest
