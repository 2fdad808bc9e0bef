// Module files beside the program.
#include "core/module_path.h"

#include <filesystem>

#include "platform/file.h"

namespace trueline {

std::string ModulePath(const std::string& name) {
  // This function's own address names the program or library that holds it.
  const std::string self = plat::loadedFileOf(reinterpret_cast<const void*>(&ModulePath));
  if (self.empty()) return name;
  const std::filesystem::path dir = std::filesystem::path(self).parent_path();
  // Installed: <prefix>/bin and the module folder of the prefix; built: bin/ and
  // lib/ of the build tree; a module asking for another: its own folder.
  for (const std::filesystem::path& candidate :
       {dir.parent_path() / TRUELINE_MODULE_DIR / name, dir.parent_path() / "lib" / name, dir / name}) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(candidate, ec)) return candidate.string();
  }
  return name;
}

}  // namespace trueline
