// The Windows backend's own services under Wine: error texts, named mutexes
// (abandoned = acquired, the last holder), events, files replaced whole, links
// and their owners.
#include <gtest/gtest.h>
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "../../platform/win32/file_security.h"
#include "../../platform/win32/win32_util.h"
#include "platform/error.h"
#include "platform/error_codes.h"
#include "platform/file.h"
#include "platform/open_file.h"
#include "platform/sync.h"
#include "platform/serial.h"
#include "platform/system.h"

namespace {

// Run as "win32_platform_test --qmx-writer=PATH EVENT", the program is a
// writer that FileWrite has in the middle of replacing PATH: it sets the named
// event once its bytes are out and then waits to be killed.
[[maybe_unused]] const int g_writerChild = [] {
  // The command line is PROGRAM "--qmx-writer=PATH" EVENT.
  const std::wstring line = ::GetCommandLineW();
  const size_t at = line.find(L"\"--qmx-writer=");
  const size_t end = at == std::wstring::npos ? at : line.find(L"\" ", at + 14);
  if (end == std::wstring::npos) return 0;
  const std::string path = plat::win32::narrow(line.substr(at + 14, end - at - 14));
  HANDLE ready = ::OpenEventW(EVENT_MODIFY_STATE, FALSE, line.substr(end + 2).c_str());
  plat::FileWrite w;
  if (ready == nullptr || w.prepare(path) != 0) ::ExitProcess(2);
  w.commit(64, [&](plat::OutputFile& f) {
    f.write("half of it", 10);
    ::SetEvent(ready);
    ::Sleep(INFINITE);
    return 0;
  });
  ::ExitProcess(3);
}();

std::string uniqueName(const char* what) {
  return std::string(what) + "-" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(::GetTickCount());
}

TEST(Win32Error, TextsAreTheSystemsWithoutTheLineEnd) {
  // The system's words differ between Windows and Wine; the form does not.
  for (int code : {ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_INVALID_PARAMETER}) {
    const std::string text = plat::errorText(code);
    ASSERT_FALSE(text.empty()) << code;
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
    EXPECT_NE(text.back(), '.') << text;
    EXPECT_NE(text.back(), ' ') << text;
  }
  EXPECT_EQ(plat::errorText(0x2FFFFFFF), "");  // no text for a code the system does not know
  plat::setLastError(ERROR_INVALID_HANDLE);
  EXPECT_EQ(plat::lastError(), ERROR_INVALID_HANDLE);
}

TEST(Win32NamedMutex, SecondHandleSeesTheFirstAndOnlyTheLastCloseIsLast) {
  const std::string name = uniqueName("mutex");
  bool existed = true;
  auto first = plat::NamedMutex::create(name, true, &existed);
  ASSERT_NE(first, nullptr);
  EXPECT_FALSE(existed);
  auto second = plat::NamedMutex::create(name, true, &existed);
  ASSERT_NE(second, nullptr);
  EXPECT_TRUE(existed);
  EXPECT_TRUE(plat::NamedMutex::exists(name));
  int ran = 0;
  EXPECT_FALSE(second->close(1000, [&] { ++ran; }));
  EXPECT_EQ(ran, 0);
  EXPECT_TRUE(first->close(1000, [&] { ++ran; }));
  EXPECT_EQ(ran, 1);
  EXPECT_FALSE(plat::NamedMutex::exists(name));
}

TEST(Win32NamedMutex, AHolderThatEndsWithoutReleasingLetsTheNextIn) {
  const std::string name = uniqueName("abandoned");
  auto mine = plat::NamedMutex::create(name, false, nullptr);
  ASSERT_NE(mine, nullptr);
  std::thread holder([&] {
    // A raw handle that owns the mutex and is never released: the thread's end abandons it.
    HANDLE h = ::OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE,
                            std::wstring(L"Global\\qmx-").append(name.begin(), name.end()).c_str());
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(::WaitForSingleObject(h, 1000), WAIT_OBJECT_0);
  });
  holder.join();
  EXPECT_TRUE(mine->lock(1000));
  mine->unlock();
}

TEST(Win32AppEvent, SetResetAndWait) {
  plat::EventHandle e = plat::createAppEvent();
  ASSERT_NE(e, plat::kNoAppEvent);
  EXPECT_FALSE(plat::isAppEventSet(e));
  EXPECT_TRUE(plat::setAppEvent(e));
  EXPECT_TRUE(plat::waitAppEvent(e, 0));
  EXPECT_TRUE(plat::isAppEventSet(e));  // manual reset: a wait leaves it set
  EXPECT_TRUE(plat::resetAppEvent(e));
  EXPECT_FALSE(plat::waitAppEvent(e, 20));
  plat::closeAppEvent(e);
}

TEST(Win32Files, ReplaceWritesTheWholeFileAndLeavesNoTemporary) {
  char dir[MAX_PATH];
  ASSERT_GT(::GetTempPathA(sizeof dir, dir), 0u);
  const std::string path = std::string(dir) + uniqueName("replace") + ".txt";
  {
    std::ofstream(path) << "old contents, longer than the new";
  }
  ASSERT_EQ(plat::replaceFile(path, 3, [](plat::OutputFile& f) { return f.write("new", 3); }), 0);
  std::ifstream in(path, std::ios::binary);
  std::stringstream got;
  got << in.rdbuf();
  EXPECT_EQ(got.str(), "new");
  in.close();
  // A failing writer leaves the file as it was.
  EXPECT_EQ(plat::replaceFile(path, 3, [](plat::OutputFile&) { return plat::kErrIo; }), plat::kErrIo);
  plat::FileStatus st;
  ASSERT_EQ(plat::fileStatus(path, st), 0);
  EXPECT_TRUE(st.exists && st.regular);
  WIN32_FIND_DATAA fd;
  const std::string name = path.substr(path.find_last_of('\\') + 1);
  HANDLE find = ::FindFirstFileA((std::string(dir) + "." + name + ".*").c_str(), &fd);
  EXPECT_EQ(find, INVALID_HANDLE_VALUE) << "a temporary file stayed: " << fd.cFileName;
  if (find != INVALID_HANDLE_VALUE) ::FindClose(find);
  EXPECT_EQ(plat::removeFile(path), 0);
}

std::string contentsOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream got;
  got << in.rdbuf();
  return got.str();
}

TEST(Win32Files, FileWriteReplacesRegularFilesAndWritesDevicesInPlace) {
  char dir[MAX_PATH];
  ASSERT_GT(::GetTempPathA(sizeof dir, dir), 0u);
  const std::string path = std::string(dir) + uniqueName("filewrite") + ".bin";
  {
    std::ofstream(path, std::ios::binary) << "old";
  }
  {
    // A writer that puts out fewer bytes than it announced leaves the old file.
    plat::FileWrite w;
    ASSERT_EQ(w.prepare(path), 0);
    EXPECT_EQ(w.mode(), plat::WriteMode::Replace);
    EXPECT_EQ(w.commit(5, [](plat::OutputFile& f) { return f.write("ab", 2); }), plat::kErrIo);
  }
  EXPECT_EQ(contentsOf(path), "old");
  {
    // The two-piece write, counted, with bytes a text mode would change.
    plat::FileWrite w;
    ASSERT_EQ(w.prepare(path, true), 0);
    EXPECT_EQ(w.commit(6, [](plat::OutputFile& f) {
                const int e = f.write("a\n\x1A", 3, "\r\nz", 3);
                return e != 0 ? e : f.written() == 6 ? 0 : plat::kErrInvalid;
              }),
              0);
  }
  EXPECT_EQ(contentsOf(path), std::string("a\n\x1A\r\nz", 6));
  // Nothing half-made is left beside it.
  const std::string name = path.substr(path.find_last_of('\\') + 1);
  WIN32_FIND_DATAA fd;
  HANDLE find = ::FindFirstFileA((std::string(dir) + "." + name + ".*").c_str(), &fd);
  EXPECT_EQ(find, INVALID_HANDLE_VALUE) << "a temporary file stayed: " << fd.cFileName;
  if (find != INVALID_HANDLE_VALUE) ::FindClose(find);

  // A device is opened and written as it is, never replaced by a file; one
  // asked for as a regular file only is refused; so is a folder.
  {
    plat::FileWrite w;
    ASSERT_EQ(w.prepare("NUL"), 0);
    EXPECT_EQ(w.mode(), plat::WriteMode::InPlace);
    EXPECT_EQ(w.commit("xyz", 3), 0);
  }
  plat::FileWrite w;
  EXPECT_EQ(w.prepare("NUL", true), plat::kErrInvalid);
  EXPECT_EQ(w.prepare(dir), plat::kErrAccess);
  EXPECT_EQ(w.prepare(""), plat::kErrNoEntry);
  EXPECT_EQ(plat::replaceFile(path, "new", 3), 0);
  EXPECT_EQ(contentsOf(path), "new");
  EXPECT_EQ(plat::removeFile(path), 0);
}

std::string tempFolder() {
  char dir[MAX_PATH];
  return ::GetTempPathA(sizeof dir, dir) > 0 ? std::string(dir) : std::string();
}

// The names in folder that begin with prefix, sorted.
std::vector<std::string> namesLike(const std::string& folder, const std::string& prefix) {
  std::vector<std::string> names;
  WIN32_FIND_DATAA fd;
  HANDLE find = ::FindFirstFileA((folder + prefix + "*").c_str(), &fd);
  if (find == INVALID_HANDLE_VALUE) return names;
  do names.emplace_back(fd.cFileName);
  while (::FindNextFileA(find, &fd));
  ::FindClose(find);
  std::sort(names.begin(), names.end());
  return names;
}

void writeFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A writer killed in the middle leaves its temporary; the next write to the
// same target removes it, and nothing else: not a live writer's, not a name
// outside the pattern, not a folder, not one of a process that still runs.
TEST(Win32Files, AKilledWritersTemporaryIsRemovedByTheNextWrite) {
  const std::string dir = tempFolder(), name = uniqueName("killed") + ".bmp", path = dir + name;
  const std::string pattern = "." + name + ".";
  writeFile(path, "old page");
  const std::wstring event = L"qmx-test-writer-" + std::to_wstring(::GetCurrentProcessId());
  HANDLE ready = ::CreateEventW(nullptr, TRUE, FALSE, event.c_str());
  ASSERT_NE(ready, nullptr);
  wchar_t self[MAX_PATH];
  ASSERT_GT(::GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
  std::wstring command = L"\"" + std::wstring(self) + L"\" \"--qmx-writer=" +
                         std::wstring(path.begin(), path.end()) + L"\" " + event;
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  // A check that fails below does not leave the writer waiting forever.
  struct Reaper {
    HANDLE process;
    ~Reaper() {
      ::TerminateProcess(process, 9);
      ::CloseHandle(process);
    }
  } reaper{pi.hProcess};
  const HANDLE waits[2] = {ready, pi.hProcess};
  ASSERT_EQ(::WaitForMultipleObjects(2, waits, FALSE, 20000), WAIT_OBJECT_0) << "the writer did not get to its write";
  const std::vector<std::string> live = namesLike(dir, pattern);
  ASSERT_EQ(live.size(), 1u);
  EXPECT_EQ(live[0].rfind(pattern + std::to_string(pi.dwProcessId) + "-", 0), 0u) << live[0];

  // Names of the pattern or near it that are not a dead writer's temporary.
  const std::string mine = pattern + std::to_string(::GetCurrentProcessId()) + "-1";  // a writer that runs
  const std::string folder = pattern + "1-2", other = pattern + "old", noDash = pattern + "12";
  writeFile(dir + mine, "a running writer's");
  writeFile(dir + other, "x");
  writeFile(dir + noDash, "x");
  ASSERT_TRUE(::CreateDirectoryA((dir + folder).c_str(), nullptr));

  // While the writer lives its temporary stays.
  ASSERT_EQ(plat::replaceFile(path, "second", 6), 0);
  EXPECT_EQ(contentsOf(path), "second");
  std::vector<std::string> expected = {live[0], mine, other, noDash, folder};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(namesLike(dir, pattern), expected);

  ASSERT_TRUE(::TerminateProcess(pi.hProcess, 9));
  ASSERT_EQ(::WaitForSingleObject(pi.hProcess, 10000), WAIT_OBJECT_0);
  EXPECT_EQ(contentsOf(path), "second");  // the killed write changed nothing
  // A closed temporary of a writer that has gone, as one killed between its
  // close and the replace leaves.
  const std::string closedDead = pattern + std::to_string(pi.dwProcessId) + "-77";
  writeFile(dir + closedDead, "y");
  ASSERT_EQ(plat::replaceFile(path, "third", 5), 0);
  EXPECT_EQ(contentsOf(path), "third");
  expected = {mine, other, noDash, folder};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(namesLike(dir, pattern), expected);

  ::CloseHandle(pi.hThread);
  ::CloseHandle(ready);
  for (const std::string& n : {mine, other, noDash}) ::DeleteFileA((dir + n).c_str());
  ::RemoveDirectoryA((dir + folder).c_str());
  ::DeleteFileA(path.c_str());
}

std::string daclOf(const std::string& path) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  PACL dacl = nullptr;
  if (::GetNamedSecurityInfoA(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                              nullptr, &sd) != ERROR_SUCCESS)
    return "(unreadable)";
  LPSTR text = nullptr;
  ::ConvertSecurityDescriptorToStringSecurityDescriptorA(sd, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text,
                                                         nullptr);
  const std::string s = text != nullptr ? text : "";
  ::LocalFree(text);
  ::LocalFree(sd);
  return s;
}

std::string ownUserSid() {
  HANDLE token = nullptr;
  ::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token);
  unsigned char buf[512];
  DWORD n = 0;
  ::GetTokenInformation(token, TokenUser, buf, sizeof buf, &n);
  ::CloseHandle(token);
  LPSTR text = nullptr;
  ::ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(buf)->User.Sid, &text);
  const std::string s = text;
  ::LocalFree(text);
  return s;
}

// The replaced file keeps who may read it: its DACL goes to the new file
// before the first byte and survives the replace. A replace that Windows
// refuses (the file is open without sharing) leaves the old file and no temporary.
TEST(Win32Files, AReplacedFileKeepsItsPermissionsAndARefusedReplaceKeepsTheFile) {
  const std::string dir = tempFolder(), name = uniqueName("dacl") + ".txt", path = dir + name;
  writeFile(path, "old");
  const std::string fresh = daclOf(path);
  // Everyone may write it, which the folder does not give a new file. (Wine
  // keeps a list as the Unix mode bits that it maps to.)
  PSECURITY_DESCRIPTOR sd = nullptr;
  ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorA(
      ("D:P(A;;FA;;;SY)(A;;FA;;;" + ownUserSid() + ")(A;;FA;;;WD)").c_str(), SDDL_REVISION_1, &sd, nullptr));
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  ASSERT_TRUE(::GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted));
  ASSERT_EQ(::SetNamedSecurityInfoA(const_cast<char*>(path.c_str()), SE_FILE_OBJECT,
                                    DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                    dacl, nullptr),
            static_cast<DWORD>(ERROR_SUCCESS));
  ::LocalFree(sd);
  const std::string set = daclOf(path);
  ASSERT_NE(set, fresh) << "the system did not take the list";
  ASSERT_EQ(plat::replaceFile(path, "new contents", 12), 0);
  EXPECT_EQ(contentsOf(path), "new contents");
  EXPECT_EQ(daclOf(path), set);

  HANDLE reader = ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  EXPECT_EQ(plat::replaceFile(path, "lost?", 5), ERROR_SHARING_VIOLATION);
  ::CloseHandle(reader);
  EXPECT_EQ(contentsOf(path), "new contents");
  EXPECT_EQ(namesLike(dir, "." + name + "."), std::vector<std::string>{});
  // A new name takes the folder's defaults.
  const std::string added = dir + uniqueName("dacl-new") + ".txt";
  ASSERT_EQ(plat::replaceFile(added, "n", 1), 0);
  EXPECT_EQ(daclOf(added), fresh);
  ::DeleteFileA(added.c_str());
  ::DeleteFileA(path.c_str());
}

// Every form of a COM port's name is the port: one whose claim another handle
// holds is refused as the serial open refuses it (the device is never
// opened), and a write that fails lets go of the claim.
TEST(Win32Files, AComPortInUseIsRefusedInEveryFormOfItsName) {
  // COM1 to COM9 are device names (in a folder too, before Windows 11); a
  // higher number is a port only in the device form (COM97 alone is a file).
  struct Case {
    const wchar_t* claim;
    std::vector<const char*> names;
    std::string inFolder;  // the device where the system says so
  } cases[] = {
      {L"Global\\qmx-port-COM9", {"COM9", "com9", "COM9:", "\\\\.\\COM9"}, "C:\\anywhere\\COM9"},
      {L"Global\\qmx-port-COM97", {"\\\\.\\COM97", "\\\\.\\com97"}, ""},
  };
  for (const Case& c : cases) {
    HANDLE held = ::CreateMutexW(nullptr, FALSE, c.claim);
    ASSERT_NE(held, nullptr);
    ASSERT_NE(::GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    for (const char* name : c.names) {
      SCOPED_TRACE(name);
      plat::FileWrite w;
      EXPECT_EQ(w.prepare(name), plat::kErrAccess);
      EXPECT_EQ(w.prepare(name, true), plat::kErrInvalid);
    }
    char full[MAX_PATH];
    if (!c.inFolder.empty() && ::GetFullPathNameA(c.inFolder.c_str(), MAX_PATH, full, nullptr) > 0 &&
        std::string(full).rfind("\\\\.\\", 0) == 0) {
      plat::FileWrite w;
      EXPECT_EQ(w.prepare(c.inFolder), plat::kErrAccess) << c.inFolder;
    }
    plat::SerialPort port;
    EXPECT_EQ(port.open(c.names.back()), plat::kErrAccess);
    ::CloseHandle(held);
    // No such device: the open fails, and the claim goes with it.
    plat::FileWrite w;
    const int e = w.prepare(c.names.back());
    EXPECT_TRUE(e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) << e;
    HANDLE left = ::OpenMutexW(SYNCHRONIZE, FALSE, c.claim);
    EXPECT_EQ(left, nullptr);
    if (left != nullptr) ::CloseHandle(left);
  }
  // Names that only look like a port are files.
  for (const char* name : {"COM", "COMX", "COM97", "C:\\x\\COM12"})
    EXPECT_EQ(plat::win32::comPortOf(name), "") << name;
  EXPECT_EQ(plat::win32::comPortOf("\\\\.\\com12"), "COM12");
}

// Whose links are followed, and how an owner is named in a message.
TEST(Win32Links, OwnAndAdministratorsLinksAreTrustedAndOwnersNamed) {
  struct Case {
    const char* sid;
    bool trusted;
    const char* name;  // nullptr: the system's own words, not checked
  } cases[] = {
      {"S-1-5-32-544", true, "BUILTIN\\Administrators"},  // its English name
      {"S-1-5-18", true, nullptr},           // SYSTEM
      {"S-1-1-0", false, nullptr},           // Everyone
      {"S-1-5-7", false, nullptr},           // anonymous: Wine's owner of another Unix user's file
      {"S-1-5-21-11-22-33-1001", false, "S-1-5-21-11-22-33-1001"},  // nobody this system knows
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sid);
    PSID sid = nullptr;
    ASSERT_TRUE(::ConvertStringSidToSidA(c.sid, &sid));
    EXPECT_EQ(plat::win32::isTrustedLinkOwner(sid), c.trusted);
    const std::string name = plat::win32::accountName(sid);
    const bool english = PRIMARYLANGID(::GetUserDefaultUILanguage()) == LANG_ENGLISH;
    if (c.name != nullptr && (english || c.name[0] == 'S')) EXPECT_EQ(name, c.name);
    else EXPECT_FALSE(name.empty() || name.rfind("S-1-", 0) == 0) << name;
    ::LocalFree(sid);
  }
  PSID me = nullptr;
  ASSERT_TRUE(::ConvertStringSidToSidA(ownUserSid().c_str(), &me));
  EXPECT_TRUE(plat::win32::isOwnSid(me));
  EXPECT_TRUE(plat::win32::isTrustedLinkOwner(me));
  ::LocalFree(me);
  // A file of this process's is its own.
  const std::string path = tempFolder() + uniqueName("owned");
  writeFile(path, "x");
  HANDLE h = ::CreateFileA(path.c_str(), READ_CONTROL, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  plat::win32::SidBytes owner;
  ASSERT_TRUE(plat::win32::ownerOf(h, owner));
  EXPECT_TRUE(plat::win32::isOwnSid(owner.data()));
  ::CloseHandle(h);
  ::DeleteFileA(path.c_str());
}

// Where a link's text leads: the forms FSCTL_GET_REPARSE_POINT gives.
TEST(Win32Links, ALinksTextNamesItsDestination) {
  struct Case {
    const wchar_t* text;
    bool relative;
    const char* to;
  } cases[] = {
      {L"C:\\data\\page.bmp", false, "C:\\data\\page.bmp"},                  // a print name
      {L"\\??\\C:\\data\\page.bmp", false, "C:\\data\\page.bmp"},            // a substitute name
      {L"\\??\\d:\\x", false, "d:\\x"},
      {L"\\??\\UNC\\server\\share\\p.bmp", false, "\\\\server\\share\\p.bmp"},
      {L"\\??\\Volume{0123}\\p.bmp", false, "\\\\?\\Volume{0123}\\p.bmp"},
      {L"page.bmp", true, "C:\\links\\page.bmp"},                            // beside the link
      {L"..\\other\\page.bmp", true, "C:\\links\\..\\other\\page.bmp"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(plat::win32::linkDestination("C:\\links\\link.bmp", c.text, c.relative), c.to);
  EXPECT_EQ(plat::win32::linkDestination("link.bmp", L"page.bmp", true), "page.bmp");
}

bool enablePrivilege(const wchar_t* name) {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) return false;
  TOKEN_PRIVILEGES tp{};
  tp.PrivilegeCount = 1;
  tp.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  bool ok = ::LookupPrivilegeValueW(nullptr, name, &tp.Privileges[0].Luid) &&
            ::AdjustTokenPrivileges(token, FALSE, &tp, 0, nullptr, nullptr) && ::GetLastError() == ERROR_SUCCESS;
  ::CloseHandle(token);
  return ok;
}

// A symbolic link of this user's is written through, to the file it names,
// and stays a link; one of another owner is refused, named with its owner,
// and the file it names is left alone.
TEST(Win32Links, OwnLinksAreFollowedAndAnotherOwnersRefused) {
  const std::string dir = tempFolder();
  const std::string target = dir + uniqueName("link-target"), link = dir + uniqueName("link");
  writeFile(target, "precious");
  const BOOL made = ::CreateSymbolicLinkA(link.c_str(), target.c_str(), SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
  const DWORD a = ::GetFileAttributesA(link.c_str());
  if (made && a == INVALID_FILE_ATTRIBUTES) {
    ::DeleteFileA(target.c_str());
    GTEST_SKIP() << "Wine differs from Windows: CreateSymbolicLinkW succeeds and makes no link (docs/platform.md)";
  }
  if (!made) {
    ::DeleteFileA(target.c_str());
    GTEST_SKIP() << "this user may not create symbolic links (developer mode or the privilege): "
                 << plat::errorText(static_cast<int>(::GetLastError()));
  }
  ASSERT_NE(a & FILE_ATTRIBUTE_REPARSE_POINT, 0u);
  std::string resolved;
  ASSERT_EQ(plat::resolveOwnLinks(link, &resolved), 0);
  EXPECT_EQ(resolved, target);
  ASSERT_EQ(plat::replaceFile(link, "through", 7), 0);
  EXPECT_EQ(contentsOf(target), "through");
  EXPECT_NE(::GetFileAttributesA(link.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT, 0u);
  EXPECT_FALSE(plat::foreignLinkOn(link, nullptr, nullptr));

  // Everyone as the link's owner: a user that is not this one.
  PSID everyone = nullptr;
  ASSERT_TRUE(::ConvertStringSidToSidA("S-1-1-0", &everyone));
  const bool given = enablePrivilege(L"SeRestorePrivilege") &&
                     ::SetNamedSecurityInfoA(const_cast<char*>(link.c_str()), SE_FILE_OBJECT,
                                             OWNER_SECURITY_INFORMATION, everyone, nullptr, nullptr, nullptr) ==
                         ERROR_SUCCESS;
  if (given) {
    EXPECT_EQ(plat::replaceFile(link, "planted", 7), plat::kErrAccess);
    EXPECT_EQ(contentsOf(target), "through");
    std::string named, owner;
    ASSERT_TRUE(plat::foreignLinkOn(link, &named, &owner));
    EXPECT_EQ(named, link);
    EXPECT_EQ(owner, plat::win32::accountName(everyone));
    int e = 0;
    EXPECT_EQ(plat::openForAppend(link, &e), nullptr);
    EXPECT_EQ(e, plat::kErrAccess);
  }
  ::LocalFree(everyone);
  ::DeleteFileA(link.c_str());
  ::DeleteFileA(target.c_str());
  if (!given) GTEST_SKIP() << "a link of another owner needs SeRestorePrivilege; the own link passed";
}

TEST(Win32Files, ReserveAndTruncateKeepTheStart) {
  char dir[MAX_PATH];
  ASSERT_GT(::GetTempPathA(sizeof dir, dir), 0u);
  const std::string path = std::string(dir) + uniqueName("reserve") + ".bin";
  {
    std::ofstream(path, std::ios::binary) << "0123456789";
  }
  plat::OutputFile f;
  HANDLE h = ::CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  ::CloseHandle(h);
  // openExisting empties; the two calls are looked at on a file written again.
  ASSERT_EQ(f.openExisting(path), 0);
  ASSERT_EQ(f.write("0123456789", 10), 0);
  EXPECT_EQ(f.reserve(4), 0);  // smaller than the file: nothing changes
  EXPECT_EQ(f.reserve(64), 0);
  EXPECT_EQ(f.truncate(4), 0);
  ASSERT_EQ(f.close(), 0);
  EXPECT_EQ(contentsOf(path), "0123");
  EXPECT_EQ(plat::removeFile(path), 0);
}

TEST(Win32AppEvent, WaitForAnyGivesTheIndexOfTheSetOne) {
  plat::EventHandle a = plat::createAppEvent(), b = plat::createAppEvent();
  ASSERT_NE(a, plat::kNoAppEvent);
  ASSERT_NE(b, plat::kNoAppEvent);
  const plat::EventHandle handles[3] = {a, plat::kNoAppEvent, b};
  const DWORD start = ::GetTickCount();
  EXPECT_EQ(plat::waitAppEvents(handles, 3, 60), -1);
  EXPECT_GE(::GetTickCount() - start, 50u);
  ASSERT_TRUE(plat::setAppEvent(b));
  EXPECT_EQ(plat::waitAppEvents(handles, 3, 1000), 2);  // its place among the three, the empty one counted
  ASSERT_TRUE(plat::setAppEvent(a));
  EXPECT_EQ(plat::waitAppEvents(handles, 3, 1000), 0);  // the first of those set
  std::thread later([&] {
    ::Sleep(30);
    plat::setAppEvent(b);
  });
  ASSERT_TRUE(plat::resetAppEvent(a));
  ASSERT_TRUE(plat::resetAppEvent(b));
  EXPECT_EQ(plat::waitAppEvents(handles, 3, 2000), 2);
  later.join();
  EXPECT_EQ(plat::waitAppEvents(handles, 0, 0), -1);
  plat::closeAppEvent(a);
  plat::closeAppEvent(b);
}

TEST(Win32System, ProcessRunningSeesThisOneAndNotOneThatEnded) {
  EXPECT_TRUE(plat::processRunning(static_cast<int>(::GetCurrentProcessId())));
  EXPECT_FALSE(plat::processRunning(0));
  EXPECT_FALSE(plat::processRunning(-5));
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  wchar_t command[] = L"cmd.exe /c exit 3";
  ASSERT_TRUE(::CreateProcessW(nullptr, command, nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi));
  ASSERT_EQ(::WaitForSingleObject(pi.hProcess, 10000), WAIT_OBJECT_0);
  // Its object is still open here: exited all the same.
  EXPECT_FALSE(plat::processRunning(static_cast<int>(pi.dwProcessId)));
  ::CloseHandle(pi.hThread);
  ::CloseHandle(pi.hProcess);
}

TEST(Win32System, LibraryNamesAndLoading) {
  EXPECT_EQ(plat::platformLibraryName("TrigLines"), "TrigLines.dll");
  plat::Library lib;
  EXPECT_FALSE(lib.open("NoSuchLibraryHere.dll"));
  EXPECT_NE(lib.error().find("NoSuchLibraryHere.dll"), std::string::npos);
  ASSERT_TRUE(lib.open("kernel32.dll"));
  EXPECT_NE(lib.symbol("GetTickCount"), nullptr);
}

}  // namespace
