// FileWrite's one-call forms, the same on both systems: each backend gives
// prepare and the general commit.
#include "platform/file.h"

namespace plat {

int FileWrite::commit(const void* data, std::size_t size) {
  return commit(size, [&](OutputFile& file) { return file.write(data, size); });
}

int replaceFile(const std::string& path, std::uint64_t size, const std::function<int(OutputFile&)>& write) {
  FileWrite file;
  if (const int err = file.prepare(path); err != 0) return err;
  return file.commit(size, write);
}

int replaceFile(const std::string& path, const void* data, std::size_t size) {
  FileWrite file;
  if (const int err = file.prepare(path); err != 0) return err;
  return file.commit(data, size);
}

}  // namespace plat
