// CBitmapFuncs::SaveBitmap: the sheet as a 1-bit BMP with a 62-byte header.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "TruelineBitmapDll.h"
#include "mono_bitmap.h"
#include "platform/file.h"

namespace {

constexpr std::size_t kHeaderSize = 62;  // file header 14, information header 40, two palette entries

void put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
  put16(p, v);
  put16(p + 2, v >> 16);
}

// A name in the folder of path that no other file has; created exclusively by
// the caller. Short and independent of the target's own name, so that a target
// whose name is near the longest a folder allows still gets one.
std::string temporaryName(const std::string& path, unsigned attempt) {
  static std::atomic<unsigned> counter{0};
  const auto t = static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
  char name[48];
  std::snprintf(name, sizeof name, ".tlb-%llx-%x-%x.tmp", t & 0xFFFFFFFFFFull, counter.fetch_add(1), attempt);
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string(name) : path.substr(0, slash + 1) + name;
}

// The file that opening path would write: a link is followed (a chain of them
// as well, a dangling one to the file it names), so that saving replaces the
// linked page instead of the link.
std::string resolveLinks(const std::string& path) {
  namespace fs = std::filesystem;
  fs::path p(path);
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(p, ec))) break;
    const fs::path to = fs::read_symlink(p, ec);
    if (ec) break;
    p = to.is_absolute() ? to : p.parent_path() / to;
  }
  return p.string();
}

}  // namespace

bool CBitmapFuncs::SaveBitmap(const char* path) {
  if (path == nullptr || *path == '\0') {
    m_lastError = path == nullptr ? EINVAL : ENOENT;
    return false;
  }
  if (m_hBaseForm == nullptr) {
    m_lastError = EBADF;
    return false;
  }
  const tlb::MonoBitmap& bm = *m_hBaseForm;
  const uint32_t width = static_cast<uint32_t>(bm.width()), height = static_cast<uint32_t>(bm.height());
  const std::size_t rowSize = ((width + 31) & ~31u) / 8;
  const std::size_t pixelSize = rowSize * height;

  uint8_t h[kHeaderSize] = {};
  h[0] = 'B';
  h[1] = 'M';
  put32(h + 2, static_cast<uint32_t>(kHeaderSize + pixelSize));
  put32(h + 10, kHeaderSize);
  put32(h + 14, 40);
  put32(h + 18, width);
  put32(h + 22, height);  // positive: bottom row first
  put16(h + 26, 1);
  put16(h + 28, 1);
  put32(h + 34, static_cast<uint32_t>(pixelSize));
  put32(h + 46, 2);
  // Palette: entry 0 black (already zero), entry 1 white.
  h[58] = h[59] = h[60] = 0xFF;
  // The sheet keeps its rows as the file does: bottom first, 32-bit aligned.
  if (bm.stride() != rowSize || bm.byteSize() != pixelSize) {
    m_lastError = EINVAL;
    return false;
  }

  const uint8_t* const rows = bm.bottomUpRows();
  auto writePage = [&](plat::OutputFile& file) {
    int err = file.write(h, kHeaderSize);
    if (err == 0) err = file.write(rows, pixelSize);
    return err;
  };
  // As a plain save does: the target emptied and written, flushed and closed.
  auto writeInPlace = [&](const std::string& target) {
    plat::OutputFile file;
    int err = file.openExisting(target);
    if (err == 0) err = writePage(file);
    if (err == 0) err = file.sync();
    const int closed = file.isOpen() ? file.close() : 0;
    if (err == 0) err = closed;
    if (err == 0) return true;
    m_lastError = err;
    return false;
  };
  auto failed = [&](int code) {
    m_lastError = code != 0 ? code : EIO;
    return false;
  };

  // Written beside the target and renamed over it when complete, so that a
  // failed write or a power cut leaves an earlier page of the same name intact.
  const std::string target = resolveLinks(path);
  plat::FileStatus old;
  if (const int err = plat::fileStatus(target, old); err != 0) return failed(err);
  // A device or FIFO is written as it is, never replaced by a file.
  if (old.exists && !old.regular && !old.directory) return writeInPlace(target);

  plat::OutputFile file;
  std::string temp;
  int err = EEXIST;
  for (unsigned attempt = 0; attempt < 16 && err == EEXIST; ++attempt) {
    temp = temporaryName(target, attempt);
    err = file.createNew(temp);
  }
  if (err != 0) {
    // A folder that lets us write the page but not create files beside it: a
    // plain save into the page itself.
    if ((err == EACCES || err == EPERM) && old.regular) return writeInPlace(target);
    return failed(err);
  }
  auto discard = [&](int code) {
    file.close();
    plat::removeFile(temp);
    return failed(code);
  };
  if ((err = writePage(file)) != 0) return discard(err);
  if (old.exists) {
    // The page replaced keeps its permissions, and its owner where the process may give it away.
    if ((err = file.setOwner(old.uid, old.gid)) != 0 && err != EPERM) return discard(err);
    if ((err = file.setMode(old.mode)) != 0) return discard(err);
  }
  if ((err = file.sync()) != 0) return discard(err);
  if ((err = file.close()) != 0) return discard(err);
  if ((err = plat::renameFile(temp, target)) != 0) {
    plat::removeFile(temp);
    return failed(err);
  }
  // The new name on the disk too; the page itself is already there, so a
  // folder that cannot be flushed is no failure of the save.
  const std::size_t slash = target.find_last_of('/');
  plat::syncFolder(slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : target.substr(0, slash));
  return true;
}

