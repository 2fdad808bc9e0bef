// The saved page: header, palette, pixels, replacement and failed writes.
#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <filesystem>
#include <string>

#include "TruelineBitmapDll.h"
#include "base_forms.h"
#include "markgen/markgen.h"
#include "page_reader.h"
#include "platform/error_codes.h"

namespace {

// What the system says when a page's folder is missing.
#ifdef _WIN32
constexpr int kErrMissingFolder = 3;  // ERROR_PATH_NOT_FOUND
#else
constexpr int kErrMissingFolder = ENOENT;
#endif

using Access = CBitmapFuncsTestAccess;
using tlbtest::Bmp;
using tlbtest::readBmp;
using tlbtest::TempDir;

constexpr const char* kSymbolText = "12345678 ABCDEFGH";
constexpr const char* kCaption = "12345678\nABCDEFGH";

struct FormCase {
  int product, paper, form;
  int32_t width, height;
  uint32_t rowSize, fileSize;
};
const FormCase kForms[] = {
    {0, 0, 0, 1100, 850, 140, 119062},
    {1, 0, 1, 2428, 1876, 304, 570366},
    {1, 1, 2, 3508, 2480, 440, 1091262},
};

void expectHeader(const Bmp& b, const FormCase& f) {
  ASSERT_TRUE(b.ok);
  EXPECT_EQ(b.bytes.size(), f.fileSize);
  EXPECT_EQ(b.bytes[0], 'B');
  EXPECT_EQ(b.bytes[1], 'M');
  EXPECT_EQ(b.u32(2), f.fileSize);
  EXPECT_EQ(b.u16(6), 0u);
  EXPECT_EQ(b.u16(8), 0u);
  EXPECT_EQ(b.u32(10), 62u);
  EXPECT_EQ(b.u32(14), 40u);
  EXPECT_EQ(b.width(), f.width);
  EXPECT_EQ(b.height(), f.height);
  EXPECT_EQ(b.u16(26), 1u);
  EXPECT_EQ(b.u16(28), 1u);
  EXPECT_EQ(b.u32(30), 0u);
  EXPECT_EQ(b.u32(34), f.rowSize * static_cast<uint32_t>(f.height));
  EXPECT_EQ(b.u32(38), 0u);
  EXPECT_EQ(b.u32(42), 0u);
  EXPECT_EQ(b.u32(46), 2u);
  EXPECT_EQ(b.u32(50), 0u);
  const uint8_t palette[8] = {0, 0, 0, 0, 255, 255, 255, 0};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(b.bytes[54 + static_cast<std::size_t>(i)], palette[i]) << i;
  EXPECT_EQ(b.rowSize(), f.rowSize);
}

int differingPixels(const Bmp& b, const tlb::MonoBitmap& m) {
  int n = 0;
  for (int y = 0; y < m.height(); ++y)
    for (int x = 0; x < m.width(); ++x) n += b.black(x, y) != !m.isWhite(x, y);
  return n;
}

TEST(SaveBitmap, EveryFormReadsBackWithItsHeaderAndPixels) {
  TempDir dir;
  for (const FormCase& f : kForms) {
    SCOPED_TRACE("form " + std::to_string(f.form));
    CBitmapFuncs b;
    ASSERT_TRUE(b.SetBaseFormID(f.product, f.paper));
    ASSERT_TRUE(b.LoadBaseForm());
    const std::string blank = dir.file("blank" + std::to_string(f.form) + ".bmp");
    ASSERT_TRUE(b.SaveBitmap(blank.c_str()));
    const Bmp untouched = readBmp(blank);
    expectHeader(untouched, f);
    EXPECT_EQ(differingPixels(untouched, *tlb::blankForm(f.form)), 0);
    // The top-left corner of the caption is the last rows of the file: bottom row first.
    TruelinePoint p{640, 480};
    ASSERT_TRUE(b.AddBarcodeAndCrossHairsToBitmap(kSymbolText, kCaption, &p));
    const std::string page = dir.file("page" + std::to_string(f.form) + ".bmp");
    ASSERT_TRUE(b.SaveBitmap(page.c_str()));
    const Bmp composed = readBmp(page);
    expectHeader(composed, f);
    EXPECT_EQ(differingPixels(composed, *Access::sheet(b)), 0);
    EXPECT_GT(differingPixels(composed, *tlb::blankForm(f.form)), 1000);
    EXPECT_EQ(b.m_lastError, 0);
  }
  // Only the pages themselves are left in the folder.
  EXPECT_EQ(dir.entries().size(), 6u);
}

TEST(SaveBitmap, TheSymbolOfEveryFormDecodesFromTheFile) {
  TempDir dir;
  struct Case {
    int form;
    TruelinePoint p;
    int half, module;
  };
  const Case cases[] = {{0, {500, 400}, 75, 3}, {1, {1200, 900}, 100, 7}, {2, {1200, 900}, 100, 7}};
  for (const Case& c : cases) {
    SCOPED_TRACE("form " + std::to_string(c.form));
    const FormCase& f = kForms[c.form];
    CBitmapFuncs b;
    ASSERT_TRUE(b.SetBaseFormID(f.product, f.paper));
    ASSERT_TRUE(b.LoadBaseForm());
    const std::string blankPath = dir.file("blank.bmp"), path = dir.file("form.bmp");
    ASSERT_TRUE(b.SaveBitmap(blankPath.c_str()));
    TruelinePoint p = c.p;
    ASSERT_TRUE(b.AddBarcodeAndCrossHairsToBitmap(kSymbolText, kCaption, &p));
    ASSERT_TRUE(b.SaveBitmap(path.c_str()));
    const Bmp page = readBmp(path), blank = readBmp(blankPath);
    ASSERT_TRUE(page.ok && blank.ok);
    // The symbol is what changed above and left of the bars' ends; decode a
    // crop around it with a light margin of a few modules.
    const int right = c.p.x - c.half, bottom = c.p.y - c.half;
    int x0 = right, y0 = bottom, x1 = -1, y1 = -1;
    for (int y = 0; y < bottom; ++y)
      for (int x = 0; x < right; ++x)
        if (page.black(x, y) != blank.black(x, y)) {
          x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
        }
    ASSERT_GT(x1, x0);
    EXPECT_EQ(y1, bottom - 1);  // the symbol's lower edge meets the vertical bar
    EXPECT_EQ(x1 - x0, y1 - y0);
    const int margin = 4 * c.module;
    EXPECT_EQ(tlbtest::decodeRegion(page, x0 - margin, y0 - margin, x1 - x0 + 1 + 2 * margin,
                                    y1 - y0 + 1 + 2 * margin),
              std::string("DIAALN") + kSymbolText + ".");
  }
}

TEST(SaveBitmap, SavingAgainReplacesTheFile) {
  TempDir dir;
  const std::string path = dir.file("page.bmp");
  CBitmapFuncs b;
  ASSERT_TRUE(b.SetBaseFormID(1, 0));
  ASSERT_TRUE(b.LoadBaseForm());
  ASSERT_TRUE(b.SaveBitmap(path.c_str()));
  EXPECT_EQ(std::filesystem::file_size(path), 570366u);
  ASSERT_TRUE(b.SetBaseFormID(0, 0));
  ASSERT_TRUE(b.LoadBaseForm());
  b.m_lastError = 1234;
  ASSERT_TRUE(b.SaveBitmap(path.c_str()));
  EXPECT_EQ(b.m_lastError, 1234);  // success leaves the code alone
  const Bmp again = readBmp(path);
  expectHeader(again, kForms[0]);
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"page.bmp"});
}

// The temporary file must not need a longer name than the target: a name of
// the longest length a folder takes still saves.
TEST(SaveBitmap, ANameOfTheLongestLengthSaves) {
  TempDir dir;
  const std::string name = std::string(251, 'p') + ".bmp";
  CBitmapFuncs b;
  ASSERT_TRUE(b.SetBaseFormID(0, 0));
  ASSERT_TRUE(b.LoadBaseForm());
  ASSERT_TRUE(b.SaveBitmap(dir.file(name).c_str())) << b.m_lastError;
  expectHeader(readBmp(dir.file(name)), kForms[0]);
  EXPECT_EQ(dir.entries(), std::vector<std::string>{name});
}

#ifndef _WIN32
// Saving through a link writes the file it names, as opening the path would;
// the link itself stays a link. (Windows refuses a reparse point at the path.)
TEST(SaveBitmap, ALinkIsFollowedNotReplaced) {
  TempDir dir;
  namespace fs = std::filesystem;
  fs::create_directory(dir.file("pages"));
  const std::string real = dir.file("pages/real.bmp"), link = dir.file("link.bmp"),
                    chained = dir.file("chained.bmp"), dangling = dir.file("dangling.bmp");
  CBitmapFuncs b;
  ASSERT_TRUE(b.SetBaseFormID(1, 0));
  ASSERT_TRUE(b.LoadBaseForm());
  ASSERT_TRUE(b.SaveBitmap(real.c_str()));
  fs::create_symlink("pages/real.bmp", link);
  fs::create_symlink("link.bmp", chained);
  ASSERT_TRUE(b.SetBaseFormID(0, 0));
  ASSERT_TRUE(b.LoadBaseForm());
  for (const std::string& path : {link, chained}) {
    SCOPED_TRACE(path);
    ASSERT_TRUE(b.SaveBitmap(path.c_str())) << b.m_lastError;
    EXPECT_TRUE(fs::is_symlink(path));
    expectHeader(readBmp(real), kForms[0]);
  }
  // A link to a file not yet there makes that file.
  fs::create_symlink("pages/new.bmp", dangling);
  ASSERT_TRUE(b.SaveBitmap(dangling.c_str())) << b.m_lastError;
  EXPECT_TRUE(fs::is_symlink(dangling));
  expectHeader(readBmp(dir.file("pages/new.bmp")), kForms[0]);
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"chained.bmp", "dangling.bmp", "link.bmp", "pages"}));
}
#else
// Windows follows a link of our own at the path, as POSIX does: the file it
// leads to gets the page, the link stays, and nothing is left beside them.
TEST(SaveBitmap, AnOwnLinkAtThePathIsFollowed) {
  TempDir dir;
  const std::string real = dir.file("real.bmp"), link = dir.file("link.bmp");
  CBitmapFuncs b;
  ASSERT_TRUE(b.SetBaseFormID(1, 0));
  ASSERT_TRUE(b.LoadBaseForm());
  ASSERT_TRUE(b.SaveBitmap(real.c_str()));
  constexpr DWORD kUnprivileged = 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
  const std::wstring wlink = std::filesystem::path(link).wstring();
  if (!::CreateSymbolicLinkW(wlink.c_str(), L"real.bmp", kUnprivileged))
    GTEST_SKIP() << "Windows makes no symbolic link for this user (error " << ::GetLastError() << ")";
  const DWORD attributes = ::GetFileAttributesW(wlink.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
    GTEST_SKIP() << "Wine differs from Windows: CreateSymbolicLinkW succeeds without making a link";
  ASSERT_TRUE(b.SetBaseFormID(0, 0));
  ASSERT_TRUE(b.LoadBaseForm());
  ASSERT_TRUE(b.SaveBitmap(link.c_str())) << b.m_lastError;
  EXPECT_NE(::GetFileAttributesW(wlink.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT, 0u);
  expectHeader(readBmp(real), kForms[0]);
  EXPECT_EQ(dir.entries(), (std::vector<std::string>{"link.bmp", "real.bmp"}));
}
#endif

TEST(SaveBitmap, UnwritablePathsGiveTheSystemCode) {
  TempDir dir;
  CBitmapFuncs b;
  ASSERT_TRUE(b.SetBaseFormID(0, 0));
  ASSERT_TRUE(b.LoadBaseForm());
  EXPECT_FALSE(b.SaveBitmap(dir.file("missing/page.bmp").c_str()));
  EXPECT_EQ(b.m_lastError, kErrMissingFolder);
  b.m_lastError = 0;
  EXPECT_FALSE(b.SaveBitmap(nullptr));
  EXPECT_EQ(b.m_lastError, plat::kErrInvalid);
  // A folder of the name is not replaced, and nothing is left beside it.
  std::filesystem::create_directory(dir.file("taken"));
  b.m_lastError = 0;
  EXPECT_FALSE(b.SaveBitmap(dir.file("taken").c_str()));
  EXPECT_NE(b.m_lastError, 0);
  EXPECT_TRUE(std::filesystem::is_directory(dir.file("taken")));
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"taken"});
}

#ifndef _WIN32
// The size limit, permission bits, owners, users and FIFOs of POSIX.

// A write that fails part way (the file size limit stands in for a full disk)
// leaves the earlier page of the same name as it was.
TEST(SaveBitmap, AFailedWriteKeepsTheEarlierPage) {
  TempDir dir;
  const std::string path = dir.file("page.bmp");
  CBitmapFuncs b;
  ASSERT_TRUE(b.SetBaseFormID(0, 0));
  ASSERT_TRUE(b.LoadBaseForm());
  ASSERT_TRUE(b.SaveBitmap(path.c_str()));
  const Bmp before = readBmp(path);

  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  struct sigaction ignore {}, previous {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &previous), 0);
  rlimit small = old;
  small.rlim_cur = 300000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  ASSERT_TRUE(b.SetBaseFormID(1, 1));
  ASSERT_TRUE(b.LoadBaseForm());
  const bool saved = b.SaveBitmap(path.c_str());
  setrlimit(RLIMIT_FSIZE, &old);
  sigaction(SIGXFSZ, &previous, nullptr);

  EXPECT_FALSE(saved);
  EXPECT_EQ(b.m_lastError, EFBIG);
  EXPECT_EQ(readBmp(path).bytes, before.bytes);
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"page.bmp"});
  // With room again the same call succeeds.
  ASSERT_TRUE(b.SaveBitmap(path.c_str()));
  expectHeader(readBmp(path), kForms[2]);
}

// The page replaced keeps the permission bits and the owner of the one before.
TEST(SaveBitmap, TheReplacedPageKeepsItsPermissionsAndOwner) {
  TempDir dir;
  const std::string path = dir.file("page.bmp");
  CBitmapFuncs b;
  ASSERT_TRUE(b.SetBaseFormID(0, 0));
  ASSERT_TRUE(b.LoadBaseForm());
  ASSERT_TRUE(b.SaveBitmap(path.c_str()));
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(path.c_str(), 1234, 2345), 0);
  }
  ASSERT_TRUE(b.SetBaseFormID(1, 0));
  ASSERT_TRUE(b.LoadBaseForm());
  ASSERT_TRUE(b.SaveBitmap(path.c_str())) << b.m_lastError;
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  if (root) {
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 2345u);
  }
  expectHeader(readBmp(path), kForms[1]);
  // A new page gets what a new file gets.
  const mode_t mask = ::umask(027);
  ASSERT_TRUE(b.SaveBitmap(dir.file("new.bmp").c_str()));
  ::umask(mask);
  ASSERT_EQ(::stat(dir.file("new.bmp").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// Runs a save in a child process that is not root (tests run as root, who may
// create files anywhere): the folder is the system's user "nobody" may not
// write to, the page is one it may. Returns the child's m_lastError, 0 for
// success, or -1 when it did not end normally.
int SaveAsNobody(const std::string& path, int product, int paper, rlim_t sizeLimit) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) _exit(200);
    if (sizeLimit != RLIM_INFINITY) {
      ::signal(SIGXFSZ, SIG_IGN);
      rlimit limit{sizeLimit, sizeLimit};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(201);
    }
    CBitmapFuncs b;
    if (!b.SetBaseFormID(product, paper) || !b.LoadBaseForm()) _exit(202);
    _exit(b.SaveBitmap(path.c_str()) ? 0 : static_cast<int>(b.m_lastError) & 0xFF);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// A folder that does not let us create a file beside the page: the page is
// written in place, as a plain save would, and a failed write says why.
TEST(SaveBitmap, AFolderWithoutRoomForATemporaryFileIsWrittenInPlace) {
  TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  const std::string folder = dir.file("locked"), path = folder + "/page.bmp";
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  {
    CBitmapFuncs b;
    ASSERT_TRUE(b.SetBaseFormID(0, 0));
    ASSERT_TRUE(b.LoadBaseForm());
    ASSERT_TRUE(b.SaveBitmap(path.c_str()));
  }
  ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
  } else {
    ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
  }
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);

  EXPECT_EQ(SaveAsNobody(path, 1, 0, RLIM_INFINITY), 0);
  struct stat after {};
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);  // the same file, written in place
  EXPECT_EQ(after.st_mode & 07777, 0666u);
  expectHeader(readBmp(path), kForms[1]);
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(folder)) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"page.bmp"});

  // The room is reserved before the page is touched: a disk that cannot give
  // it leaves the earlier page whole, and the failure is reported.
  const Bmp written = readBmp(path);
  EXPECT_EQ(SaveAsNobody(path, 1, 1, 300000), EFBIG);
  EXPECT_EQ(readBmp(path).bytes, written.bytes);
  // A page it may not write either: the folder's refusal.
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
  EXPECT_EQ(SaveAsNobody(path, 0, 0, RLIM_INFINITY), EACCES);
  // No page yet: nothing to write in place.
  EXPECT_EQ(SaveAsNobody(folder + "/other.bmp", 0, 0, RLIM_INFINITY), EACCES);
  ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
}

// A FIFO at the path is written as it is, and without a reader the save fails
// at once instead of waiting for one.
TEST(SaveBitmap, AFifoWithoutAReaderFailsAtOnce) {
  TempDir dir;
  const std::string fifo = dir.file("fifo.bmp");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  CBitmapFuncs b;
  ASSERT_TRUE(b.SetBaseFormID(0, 0));
  ASSERT_TRUE(b.LoadBaseForm());
  EXPECT_FALSE(b.SaveBitmap(fifo.c_str()));
  EXPECT_EQ(b.m_lastError, ENXIO);
  struct stat st {};
  ASSERT_EQ(::stat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(dir.entries(), std::vector<std::string>{"fifo.bmp"});
}
#endif  // !_WIN32

}  // namespace
