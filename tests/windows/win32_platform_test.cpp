// The Windows backend's own services under Wine: error texts, named mutexes
// (abandoned = acquired, the last holder), events, files replaced whole.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/error.h"
#include "platform/error_codes.h"
#include "platform/file.h"
#include "platform/sync.h"
#include "platform/system.h"

namespace {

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
