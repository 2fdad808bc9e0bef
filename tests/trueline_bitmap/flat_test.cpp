// The flat functions, called through the shared library by their plain names.
#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "TruelineBitmapDll.h"
#include "page_reader.h"

namespace {

// Whether the library exports the name: the global symbol table of the
// process on POSIX, the DLL's export table on Windows.
bool exported(const char* name) {
#ifdef _WIN32
  const HMODULE dll = ::GetModuleHandleW(L"TruelineBitmapDll.dll");
  return dll != nullptr && ::GetProcAddress(dll, name) != nullptr;
#else
  return dlsym(RTLD_DEFAULT, name) != nullptr;
#endif
}

// What the system says when a page's folder is missing.
#ifdef _WIN32
constexpr int kErrMissingFolder = 3;  // ERROR_PATH_NOT_FOUND
#else
constexpr int kErrMissingFolder = ENOENT;
#endif

// Runs first in its process: the shared instance does not exist yet.
TEST(FlatFunctions, FirstCallMakesTheSharedInstance) {
  EXPECT_EQ(SetBaseFormID(0, 0), 1);
  EXPECT_EQ(GetLastBitmapError(), 0);
  EXPECT_EQ(g_crossHairLength, 150u);
}

TEST(FlatFunctions, ExportedUnderPlainNames) {
  for (const char* name : {"SetBaseFormID", "LoadBaseForm", "AddBarcodeAndCrossHairsToBitmap", "SaveBitmap",
                           "GetLastBitmapError", "GetDllVersion", "g_crossHairLength"})
    EXPECT_TRUE(exported(name)) << name;
  // Every member of the class is exported by name, GetLastError included.
  for (const char* name : {"_ZN12CBitmapFuncsC1Ev", "_ZN12CBitmapFuncsD1Ev", "_ZN12CBitmapFuncs13SetBaseFormIDEii",
                           "_ZN12CBitmapFuncs12LoadBaseFormEv",
                           "_ZN12CBitmapFuncs31AddBarcodeAndCrossHairsToBitmapEPKcS1_P13TruelinePoint",
                           "_ZN12CBitmapFuncs10SaveBitmapEPKc", "_ZNK12CBitmapFuncs12GetLastErrorEv"})
    EXPECT_TRUE(exported(name)) << name;
  // The helpers behind them stay hidden.
  EXPECT_FALSE(exported("MarkGenEncodeSymbol"));
}

TEST(FlatFunctions, TheWholeSequenceOnTheSharedInstance) {
  tlbtest::TempDir dir;
  const std::string path = dir.file("page.bmp");
  ASSERT_EQ(SetBaseFormID(1, 0), 1);
  ASSERT_EQ(LoadBaseForm(), 1);
  TruelinePoint p{1200, 900};
  ASSERT_EQ(AddBarcodeAndCrossHairsToBitmap("SN1 ENG2", "SN1\nENG2", &p), 1);
  ASSERT_EQ(SaveBitmap(path.c_str()), 1);
  const tlbtest::Bmp page = tlbtest::readBmp(path);
  ASSERT_TRUE(page.ok);
  EXPECT_EQ(page.bytes.size(), 570366u);
  EXPECT_EQ(tlbtest::decodeRegion(page, 1100 - 160, 800 - 160, 164, 164), "DIAALNSN1 ENG2.");
  EXPECT_EQ(GetLastBitmapError(), 0);

  // The selection is kept by an unknown product, the sheet by the failures.
  EXPECT_EQ(SetBaseFormID(2, 0), 0);
  EXPECT_EQ(SaveBitmap(dir.file("missing/page.bmp").c_str()), 0);
  EXPECT_EQ(GetLastBitmapError(), kErrMissingFolder);
  // Mixed text of the longest length does not fit the encoder's buffer at 7 pixels per module.
  std::string text;
  for (int i = 0; text.size() < 248; ++i) text.push_back("aZ0y9%"[i % 6]);
  p = {640, 480};
  EXPECT_EQ(AddBarcodeAndCrossHairsToBitmap(text.c_str(), "", &p), 0);
  EXPECT_EQ(GetLastBitmapError(), -1);
  ASSERT_EQ(LoadBaseForm(), 1);
  ASSERT_EQ(SaveBitmap(path.c_str()), 1);
  EXPECT_EQ(std::filesystem::file_size(path), 570366u);
  EXPECT_EQ(GetLastBitmapError(), -1);
}

TEST(FlatFunctions, DllVersionNeedsFortyOneBytes) {
  char buf[64];
  std::memset(buf, '#', sizeof buf);
  EXPECT_EQ(GetDllVersion(buf, 40), -1);
  for (char c : buf) ASSERT_EQ(c, '#');
  EXPECT_EQ(GetDllVersion(nullptr, 64), -1);
  EXPECT_EQ(GetDllVersion(buf, 41), 40);
  EXPECT_STREQ(buf, "$ProjectRevision: Last Checkpoint: 1.2 $");
  EXPECT_EQ(buf[41], '#');
}

}  // namespace
