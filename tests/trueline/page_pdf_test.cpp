// `trueline page --pdf` read back with poppler's tools: the page is the paper
// size, the image has the form's pixels at the form's resolution, and
// rendered at five device pixels per page pixel (where poppler samples
// without smoothing) every page pixel is where the BMP has it. On Windows,
// where poppler's Linux programs cannot be read from, the runs without them.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "platform/error.h"
#include "support/child_process.h"
#include "test_util.h"
#include "tools/page_decode.h"

namespace {

using trueline_test::Trueline;

// What the system says when a file's folder is missing.
#ifdef _WIN32
constexpr int kErrMissingFolder = 3;  // ERROR_PATH_NOT_FOUND
#else
constexpr int kErrMissingFolder = 2;  // ENOENT
#endif

using Child = qmxtest::ChildProcess;



std::string RunTool(const std::vector<std::string>& argv, int* code = nullptr) {
  Child c(argv);
  const std::string out = c.ReadAll(60000);
  const int rc = c.Wait();
  if (code != nullptr) *code = rc;
  return out;
}

#ifndef _WIN32
// A binary greymap (P5) as pdftoppm -gray writes it.
struct Greymap {
  int width = 0, height = 0;
  std::vector<unsigned char> px;
  bool dark(int x, int y) const { return px[static_cast<size_t>(y) * width + x] < 128; }
};

bool ReadGreymap(const std::string& path, Greymap& g) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int maxval = 0;
  in >> magic >> g.width >> g.height >> maxval;
  in.get();
  if (magic != "P5" || maxval != 255 || g.width <= 0 || g.height <= 0) return false;
  g.px.resize(static_cast<size_t>(g.width) * g.height);
  in.read(reinterpret_cast<char*>(g.px.data()), static_cast<std::streamsize>(g.px.size()));
  return static_cast<size_t>(in.gcount()) == g.px.size();
}

struct Case {
  const char* product;
  const char* paper;
  int width, height;
  const char* pageSize;  // as pdfinfo prints it
  const char* ppi;       // x-ppi and y-ppi as pdfimages -list prints them
  double dpiX, dpiY;
  int crossX, crossY;  // where the cross-hairs stand on the page
};

const Case kCases[] = {
    {"RV10", "letter", 1100, 850, "792 x 612 pts (letter)", "100   100", 100.0, 100.0, 589, 429},
    {"RV50", "letter", 2428, 1876, "792 x 612 pts (letter)", "221   221", 2428 / 11.0, 1876 / 8.5, 589, 465},
    {"RV50", "a4", 3508, 2480, "841.89 x 595.276 pts (A4)", "300   300", 300.0, 300.0, 799, 626},
};

TEST(PagePdf, PaperSizeImageAndPlacementAreExact) {
  for (const char* tool : {"/usr/bin/pdfinfo", "/usr/bin/pdfimages", "/usr/bin/pdftoppm"})
    ASSERT_TRUE(std::filesystem::exists(tool)) << tool << " missing (Debian: poppler-utils; scripts/bootstrap)";
  trueline_test::TempSettings settings;
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.product) + " " + c.paper);
    const std::string bmp = settings.dir() + "/page.bmp", pdf = settings.dir() + "/page.pdf";
    int code = -1;
    const std::string made = RunTool({Trueline(), "page", "--product", c.product, "--paper", c.paper,
                                  "--device-serial", "21098765AB", "--engine-serial", "E1234567AB", "--aimer",
                                  "640,480", "--out", bmp, "--pdf", pdf},
                                 &code);
    ASSERT_EQ(code, 0) << made;

    const std::string info = RunTool({"/usr/bin/pdfinfo", pdf});
    EXPECT_NE(info.find("Pages:           1\n"), std::string::npos) << info;
    EXPECT_NE(info.find(std::string("Page size:       ") + c.pageSize), std::string::npos) << info;
    // One image of the form's pixels, one bit deep, at the form's resolution.
    const std::string images = RunTool({"/usr/bin/pdfimages", "-list", pdf});
    std::istringstream lines(images);
    std::vector<std::string> rows;
    for (std::string line; std::getline(lines, line);) rows.push_back(line);
    ASSERT_EQ(rows.size(), 3u) << images;
    std::istringstream fields(rows[2]);
    std::string page, num, type, width, height, color, comp, bpc;
    fields >> page >> num >> type >> width >> height >> color >> comp >> bpc;
    EXPECT_EQ(type, "image");
    EXPECT_EQ(width, std::to_string(c.width));
    EXPECT_EQ(height, std::to_string(c.height));
    EXPECT_EQ(bpc, "1");
    EXPECT_NE(rows[2].find(c.ppi), std::string::npos) << rows[2];

    trueline::PageImage page0;
    ASSERT_TRUE(trueline::ReadPageBmp(bmp, page0, nullptr));
    // One region from the page's corner (the instructions) past the
    // cross-hairs, the symbol and its caption: its origin and its far side
    // both have to land on their pixels.
    const int rw = std::min(c.width, c.crossX + 160), rh = std::min(c.height, c.crossY + 300);
    const std::string out = settings.dir() + "/region";
    char rx[32], ry[32];
    std::snprintf(rx, sizeof rx, "%.7f", 5 * c.dpiX);
    std::snprintf(ry, sizeof ry, "%.7f", 5 * c.dpiY);
    RunTool({"/usr/bin/pdftoppm", "-gray", "-singlefile", "-rx", rx, "-ry", ry, "-x", "0", "-y", "0", "-W",
             std::to_string(5 * rw), "-H", std::to_string(5 * rh), pdf, out},
            &code);
    ASSERT_EQ(code, 0);
    Greymap g;
    ASSERT_TRUE(ReadGreymap(out + ".pgm", g));
    ASSERT_EQ(g.width, 5 * rw);
    ASSERT_EQ(g.height, 5 * rh);
    int differing = 0, black = 0;
    for (int y = 0; y < rh; ++y)
      for (int x = 0; x < rw; ++x) {
        black += page0.IsBlack(x, y);
        differing += g.dark(5 * x + 2, 5 * y + 2) != page0.IsBlack(x, y);
      }
    EXPECT_EQ(differing, 0);
    EXPECT_GT(black, 10000);
  }
}

#endif  // !_WIN32

TEST(PagePdf, APdfOnlyAndAFailedPdfSave) {
  trueline_test::TempSettings settings;
  int code = -1;
  const std::string pdf = settings.dir() + "/only.pdf";
  std::string out = RunTool({Trueline(), "page", "--product", "RV10", "--paper", "a4", "--engine-serial",
                         "E1", "--aimer", "640,480", "--pdf", pdf},
                        &code);
  EXPECT_EQ(code, 0) << out;
  std::ifstream in(pdf, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(bytes.substr(0, 5), "%PDF-");
  EXPECT_FALSE(std::filesystem::exists(settings.dir() + "/only.bmp"));
  out = RunTool({Trueline(), "page", "--product", "RV10", "--paper", "a4", "--engine-serial", "E1", "--aimer",
             "640,480", "--pdf", settings.dir() + "/missing/p.pdf"},
            &code);
  EXPECT_EQ(code, 4) << out;
  EXPECT_NE(out.find("Save Form Failed: " + std::to_string(kErrMissingFolder) + " (" +
                     plat::errorText(kErrMissingFolder) + ")"),
            std::string::npos)
      << out;
}

#ifndef _WIN32

// In a shared folder another user's link at the name is not followed: the
// page and the PDF it would have replaced stay as they were, and the message
// names the link.
TEST(PagePdf, ALinkPlantedByAnotherUserIsNotFollowed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a link to another user";
  trueline_test::TempSettings settings;
  const std::string dir = settings.dir();
  ASSERT_EQ(::chmod(dir.c_str(), 01777), 0);
  const std::string victim = dir + "/victim";
  std::ofstream(victim) << "precious";
  for (const char* option : {"--out", "--pdf"}) {
    SCOPED_TRACE(option);
    const std::string planted = dir + "/planted" + option;
    ASSERT_EQ(::symlink(victim.c_str(), planted.c_str()), 0);
    ASSERT_EQ(::lchown(planted.c_str(), 65534, 65534), 0);
    int code = -1;
    const std::string out = RunTool({Trueline(), "page", "--product", "RV10", "--paper", "letter",
                                     "--engine-serial", "E1", "--aimer", "640,480", option, planted},
                                    &code);
    EXPECT_EQ(code, 4) << out;
    EXPECT_NE(out.find("Save Form Failed: 13 (Permission denied)"), std::string::npos) << out;
    EXPECT_NE(out.find(planted + " is a link of another user (uid 65534), which is not followed"), std::string::npos)
        << out;
    std::ifstream in(victim);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), "precious");
  }
}
#endif  // !_WIN32

}  // namespace
