/*
 * Builds one list of ports from the settings file and the system's own devices, looks ports up by
 * COM number or path, and finds out who holds a device or may open it. ReadPortList takes the
 * stored entries first, since their COM numbers stay fixed while discovered ports move around
 * them. ComNumber is the shared key for names: it drives the numbering, the lookup and the Windows
 * sort, with 0 meaning no number. The holder and access queries work from a device path alone and
 * read the system's state afresh on each call.
 */
#include "port_list.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <toml++/toml.h>
#include <unistd.h>
#ifdef _WIN32
#include <windows.h>
#ifndef O_NONBLOCK
// Zero adds nothing to the open flags where the system has no such flag.
#define O_NONBLOCK 0
#endif
// The shared open call names O_CLOEXEC; here that slot carries O_BINARY, so the bytes are read
// without line-end translation.
#define O_CLOEXEC O_BINARY
#else
#include <dirent.h>
#include <grp.h>
#include <pwd.h>
#include <sys/sysmacros.h>
#endif

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

namespace qmxtool {
namespace {

constexpr size_t kMaxSettingsBytes = 1u << 20;

std::string Lower(std::string s) {
  // tolower is undefined for negative values, which a plain char above 0x7F may have.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool StartsWithNoCase(const std::string& s, const std::string& prefix) {
  return s.size() >= prefix.size() && Lower(s.substr(0, prefix.size())) == Lower(prefix);
}

// The number of "COM7", "com7:", "\\.\COM7"; 0 for anything else.
unsigned ComNumber(std::string s) {
  if (s.rfind("\\\\.\\", 0) == 0) s.erase(0, 4);
  if (!s.empty() && s.back() == ':') s.pop_back();
  // At least one digit must follow the prefix, so "COM" alone gives 0.
  if (s.size() < 4 || !StartsWithNoCase(s, "com")) return 0;
  unsigned long v = 0;
  for (size_t i = 3; i < s.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return 0;
    v = v * 10 + static_cast<unsigned>(s[i] - '0');
    // Checked after each digit, so v cannot overflow however long the name is. "COM0" also ends as
    // 0 and counts as no port.
    if (v > 0xFFFFFFu) return 0;
  }
  return static_cast<unsigned>(v);
}

// Both results depend on driver alone, so it must be set first. Prefixes are compared, so the unit
// number at the end does not matter. The two tests are independent: "\Device\SIO9500" is of kind
// "other" and still has highRate.
void Classify(PortInfo& p) {
  if (StartsWithNoCase(p.driver, "\\Device\\RORADU"))
    p.kind = "imager-usb";
  else if (StartsWithNoCase(p.driver, "\\Device\\VCP"))
    p.kind = "usb-serial";
  else if (StartsWithNoCase(p.driver, "\\Device\\Serial"))
    p.kind = "serial";
  else
    p.kind = "other";
  p.highRate = false;
  for (const char* f :
       {"\\Device\\SIO950", "\\Device\\SIOSCAN", "\\Device\\SIO_SCAN", "\\Device\\VCP", "\\Device\\RORADU"})
    if (StartsWithNoCase(p.driver, f)) p.highRate = true;
}

// The file's text; an absent file is an empty store. Anything but a regular
// file is refused without blocking on it.
bool ReadSettingsText(const std::string& path, std::string& text, std::string& error) {
  // O_NONBLOCK lets the open of a FIFO without a writer return at once. The type is then checked
  // on the descriptor, so the file examined is the one that is read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // True with text left empty: StoredPorts then returns no entries and sets no error.
    if (errno == ENOENT) return true;
    error = path + ": " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    error = path + ": not a regular file";
    return false;
  }
  char chunk[65536];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(chunk, static_cast<size_t>(n));
    // Tested after each chunk, so text exceeds the limit by one chunk at most before the reading
    // stops.
    if (text.size() > kMaxSettingsBytes) {
      ::close(fd);
      error = path + ": larger than 1 MiB, not a settings file";
      return false;
    }
  }
  ::close(fd);
  return true;
}

std::vector<PortInfo> StoredPorts(const std::string& path, std::string& error) {
  std::vector<PortInfo> out;
  std::string text;
  if (!ReadSettingsText(path, text, error) || text.empty()) return out;
  toml::table root;
  try {
    // The parser throws on the first syntax error; no entry has been stored by then, so a
    // malformed file gives an error and an empty list.
    root = toml::parse(text, std::string_view(path));
  } catch (const toml::parse_error& e) {
    std::ostringstream os;
    os << path << ":" << e.source().begin.line << ": " << e.description();
    error = os.str();
    return out;
  }
  const toml::array* ports = root["ports"].as_array();
  if (ports == nullptr) return out;
  for (const toml::node& n : *ports) {
    const toml::table* t = n.as_table();
    if (t == nullptr) continue;
    PortInfo p;
    // get_as gives null for a missing key and for a value of another type, so both become an empty
    // string and the entry is kept.
    p.driver = t->get_as<std::string>("driver") ? t->get_as<std::string>("driver")->get() : "";
    p.com = t->get_as<std::string>("name") ? t->get_as<std::string>("name")->get() : "";
    p.path = t->get_as<std::string>("path") ? t->get_as<std::string>("path")->get() : "";
    p.fromSettings = true;
    Classify(p);
    out.push_back(std::move(p));
  }
  return out;
}

// Accepts the prefix followed by digits only: for "ttyS", "ttyS12" gives 12, while "ttyS" and
// "ttyS1a" fail. n is written only on success.
[[maybe_unused]] bool DeviceNumber(const std::string& name, const std::string& prefix, unsigned& n) {  // POSIX discovery
  if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) return false;
  unsigned long v = 0;
  for (size_t i = prefix.size(); i < name.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(name[i]))) return false;
    v = v * 10 + static_cast<unsigned>(name[i] - '0');
    if (v > 100000) return false;
  }
  n = static_cast<unsigned>(v);
  return true;
}

#ifdef _WIN32
// The system's list of serial ports: a value per port in SERIALCOMM, named by
// its driver entry, holding "COMn"; ordered by COM number.
std::vector<PortInfo> DiscoveredPorts() {
  std::vector<PortInfo> out;
  HKEY key = nullptr;
  if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) != ERROR_SUCCESS)
    return out;
  for (DWORD i = 0;; ++i) {
    char name[256];
    DWORD nameLen = sizeof name;
    char data[64] = {};
    // One byte is held back from the zeroed buffer, so data ends in a NUL even when the registry
    // value was stored without one.
    DWORD dataLen = sizeof data - 1;
    DWORD type = 0;
    const LONG r = ::RegEnumValueA(key, i, name, &nameLen, nullptr, &type, reinterpret_cast<BYTE*>(data), &dataLen);
    if (r == ERROR_NO_MORE_ITEMS) break;
    // A skipped value does not end the loop; only ERROR_NO_MORE_ITEMS does.
    if (r != ERROR_SUCCESS || type != REG_SZ || ComNumber(data) == 0) continue;
    PortInfo p;
    p.driver = std::string(name, nameLen);
    p.com = data;
    p.path = "\\\\.\\" + p.com;
    Classify(p);
    out.push_back(std::move(p));
  }
  ::RegCloseKey(key);
  std::stable_sort(out.begin(), out.end(), [](const PortInfo& a, const PortInfo& b) { return ComNumber(a.com) < ComNumber(b.com); });
  return out;
}
#else
std::vector<PortInfo> DiscoveredPorts() {
  struct Kind {
    const char* prefix;
    const char* driver;
    unsigned comBase;
  };
  // The table order is also the list order. The unit number is added to comBase: ttyS0 becomes
  // COM1, ttyUSB0 COM33 and ttyACM2 COM67, before ReadPortList resolves clashes.
  static constexpr Kind kKinds[] = {
      {"ttyS", "\\Device\\Serial", 1}, {"ttyUSB", "\\Device\\VCP", 33}, {"ttyACM", "\\Device\\RORADU", 65}};
  struct Found {
    size_t kind;
    unsigned n;
    std::string name;
  };
  std::vector<Found> found;
  if (DIR* d = ::opendir("/dev")) {
    while (const dirent* e = ::readdir(d)) {
      for (size_t k = 0; k < std::size(kKinds); ++k) {
        unsigned n = 0;
        if (DeviceNumber(e->d_name, kKinds[k].prefix, n)) found.push_back({k, n, e->d_name});
      }
    }
    ::closedir(d);
  }
  // readdir promises no order. Sorting by number and not by name puts ttyUSB2 before ttyUSB10.
  std::sort(found.begin(), found.end(),
            [](const Found& a, const Found& b) { return a.kind != b.kind ? a.kind < b.kind : a.n < b.n; });
  std::vector<PortInfo> out;
  for (const Found& f : found) {
    if (f.kind == 0) {
      // Every ttyS slot has a node; the UART type in sysfs tells which have hardware (0: none).
      std::ifstream in("/sys/class/tty/" + f.name + "/type");
      unsigned long type = 0;
      // A type that cannot be read counts as no hardware, and the slot is left out.
      if (!(in >> type) || type == 0) continue;
    }
    PortInfo p;
    p.driver = kKinds[f.kind].driver + std::to_string(f.n);
    p.com = "COM" + std::to_string(kKinds[f.kind].comBase + f.n);
    p.path = "/dev/" + f.name;
    Classify(p);
    out.push_back(std::move(p));
  }
  return out;
}

std::string CommandLine(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  while (!s.empty() && s.back() == '\0') s.pop_back();
  // The kernel separates arguments with NULs. The trailing ones are gone by now, so the text does
  // not end in spaces.
  std::replace(s.begin(), s.end(), '\0', ' ');
  if (s.size() > 200) s = s.substr(0, 200) + "...";
  return s;
}

// The process holding a lock on the node, from /proc/locks (the SDK takes one
// on every port it opens): "1: FLOCK ADVISORY WRITE <pid> <maj>:<min>:<inode> 0 EOF".
pid_t LockHolder(const struct stat& st) {
  std::ifstream in("/proc/locks");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    std::string id, type, mode, access, where;
    long pid = 0;
    if (!(ls >> id >> type)) continue;
    // The arrow is a word of its own; reading one more keeps the following fields aligned.
    if (type == "->") ls >> type;  // a waiter
    if (!(ls >> mode >> access >> pid >> where)) continue;
    unsigned maj = 0, min = 0;
    unsigned long long ino = 0;
    // Device numbers are hexadecimal and the inode is decimal: "fd:00:1234" is major 253, minor 0,
    // inode 1234.
    if (std::sscanf(where.c_str(), "%x:%x:%llu", &maj, &min, &ino) != 3) continue;
    // st_dev is the file system that holds the node, not the device the node stands for. Locks
    // owned by an open file description are listed with pid -1 and are passed over.
    if (maj == major(st.st_dev) && min == minor(st.st_dev) && ino == st.st_ino && pid > 0)
      return static_cast<pid_t>(pid);
  }
  return 0;
}
#endif

}  // namespace

PortList ReadPortList() {
  PortList list;
  // A variable that is set but empty counts as unset.
  const char* env = std::getenv("QMX_SETTINGS");
#ifdef _WIN32
  list.settingsPath = env && *env ? env : "C:\\ProgramData\\qmx\\settings.toml";
#else
  list.settingsPath = env && *env ? env : "/etc/qmx/settings.toml";
#endif
  list.ports = StoredPorts(list.settingsPath, list.settingsError);
  std::set<unsigned> taken;
  std::set<std::string> paths;
  for (const PortInfo& p : list.ports) {
    // Stored entries without a usable COM number stay in the list but reserve nothing.
    if (unsigned n = ComNumber(p.com)) taken.insert(n);
    paths.insert(p.path);
  }
  for (PortInfo p : DiscoveredPorts()) {
    // A device already named in the settings keeps that entry and is not listed twice. Paths are
    // compared as text, so another name for the same node does not match.
    if (paths.count(p.path)) continue;
    // With COM65 stored in the settings, ttyACM0 moves from 65 to 66, and ttyACM1, finding 66
    // taken, moves to 67.
    unsigned n = ComNumber(p.com);
    while (taken.count(n)) ++n;
    taken.insert(n);
    p.com = "COM" + std::to_string(n);
    list.ports.push_back(std::move(p));
  }
  return list;
}

std::optional<PortInfo> FindPort(const PortList& list, const std::string& name) {
  if (!name.empty() && name[0] == '/') {
    for (const PortInfo& p : list.ports)
      if (p.path == name) return p;
    // A path outside the list is still accepted, with only path filled in: com, driver and kind
    // stay empty.
    PortInfo p;
    p.path = name;
    return p;
  }
  const unsigned n = ComNumber(name);
  // Without this test a malformed name would match a stored entry whose own name also gives 0.
  if (n == 0) return std::nullopt;
  for (const PortInfo& p : list.ports)
    if (ComNumber(p.com) == n) return p;
  return std::nullopt;
}

#ifdef _WIN32
// Windows names no holder of a COM port, and its ports have no owner or mode bits.
std::vector<Holder> PortHolders(const std::string&) { return {}; }
bool DeviceAccessOf(const std::string&, DeviceAccess&) { return false; }
bool MayOpen(const std::string&) { return true; }
#else
// Finds holders by identity, not by name: a descriptor counts when its device and inode equal
// those of the node, whichever path it was opened by. The lock holder is added first and skipped
// in the scan, so it appears once.
std::vector<Holder> PortHolders(const std::string& devicePath) {
  std::vector<Holder> out;
  struct stat dev {};
  if (devicePath.empty() || ::stat(devicePath.c_str(), &dev) != 0) return out;
  const pid_t self = ::getpid();
  const pid_t locker = LockHolder(dev);
  if (locker > 0 && locker != self) out.push_back({locker, CommandLine(locker)});
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return out;
  while (const dirent* e = ::readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(e->d_name, &end, 10);
    // Entries of /proc that are not plain numbers, such as "self", are no processes.
    if (pid <= 0 || *end != '\0' || pid == self || pid == locker) continue;
    const std::string fdDir = std::string("/proc/") + e->d_name + "/fd";
    DIR* fds = ::opendir(fdDir.c_str());
    // The process may have ended or belong to another user; it is left out and the scan goes on.
    if (fds == nullptr) continue;
    bool holds = false;
    while (const dirent* f = ::readdir(fds)) {
      struct stat st {};
      // stat follows the descriptor's link to the open file itself, which is what must be
      // compared.
      if (f->d_name[0] == '.' || ::stat((fdDir + "/" + f->d_name).c_str(), &st) != 0) continue;
      if (st.st_dev == dev.st_dev && st.st_ino == dev.st_ino) {
        holds = true;
        break;
      }
    }
    ::closedir(fds);
    if (holds) out.push_back({static_cast<pid_t>(pid), CommandLine(static_cast<pid_t>(pid))});
  }
  ::closedir(proc);
  return out;
}

bool DeviceAccessOf(const std::string& devicePath, DeviceAccess& out) {
  struct stat st {};
  if (devicePath.empty() || ::stat(devicePath.c_str(), &st) != 0) return false;
  // The result points to storage the library may reuse, so the name is copied at once. An id
  // without an entry gives null and is shown as a number.
  const struct passwd* pw = ::getpwuid(st.st_uid);
  out.owner = pw ? pw->pw_name : std::to_string(st.st_uid);
  const struct group* g = ::getgrgid(st.st_gid);
  out.group = g ? g->gr_name : std::to_string(st.st_gid);
  // Both bits must be set: mode 0660 passes, 0640 does not.
  out.groupMayOpen = (st.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP);
  return true;
}

// access judges by the real user and group ids, not the effective ones, and also fails when the
// node is absent.
bool MayOpen(const std::string& devicePath) { return ::access(devicePath.c_str(), R_OK | W_OK) == 0; }
#endif

}  // namespace qmxtool
