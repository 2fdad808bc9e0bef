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
  ASSERT_EQ(plat::replaceFile(path, [](plat::OutputFile& f) { return f.write("new", 3); }), 0);
  std::ifstream in(path, std::ios::binary);
  std::stringstream got;
  got << in.rdbuf();
  EXPECT_EQ(got.str(), "new");
  in.close();
  // A failing writer leaves the file as it was.
  EXPECT_EQ(plat::replaceFile(path, [](plat::OutputFile&) { return plat::kErrIo; }), plat::kErrIo);
  plat::FileStatus st;
  ASSERT_EQ(plat::fileStatus(path, st), 0);
  EXPECT_TRUE(st.exists && st.regular);
  WIN32_FIND_DATAA fd;
  HANDLE find = ::FindFirstFileA((path + ".tmp*").c_str(), &fd);
  EXPECT_EQ(find, INVALID_HANDLE_VALUE) << "a temporary file stayed: " << fd.cFileName;
  if (find != INVALID_HANDLE_VALUE) ::FindClose(find);
  EXPECT_EQ(plat::removeFile(path), 0);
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
