// The simulated tray: pages, timed paths, the optics' determinism and a read
// that decodes the page's symbol.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "TruelineBitmapDll.h"
#include "imager_sim/model.h"
#include "imager_sim/tray.h"
#include "support/env.h"

namespace {

using namespace imgsim;

// An RV50 Letter page for an engine with its aimer centre at (640, 512), as `trueline page` makes it.
const TrayPage& Letter() {
  static const TrayPage page = [] {
    const std::string dir = qmxtest::MakeTempDir("tray_test");
    if (dir.empty()) std::abort();
    const std::string path = dir + "/page.bmp";
    CBitmapFuncs b;
    b.SetBaseFormID(1, 0);
    b.LoadBaseForm();
    TruelinePoint p{640 - 51, 512 - 15};
    char text[] = "RV50000001 5X80R50001", caption[] = "RV50000001\n5X80R50001";
    b.AddBarcodeAndCrossHairsToBitmap(text, caption, &p);
    b.SaveBitmap(path.c_str());
    std::string error;
    auto page = loadTrayPage(path, &error);
    std::filesystem::remove_all(dir);
    if (!page) std::abort();
    return *page;
  }();
  return page;
}

TEST(Tray, PathLinesAndTheirErrors) {
  std::vector<std::pair<long, TrayPose>> path;
  std::string error;
  ASSERT_TRUE(parseTrayPath("# start\n0 1.5 -2\n\n500 0 0 0.7  # there\n", path, &error)) << error;
  ASSERT_EQ(path.size(), 2u);
  EXPECT_EQ(path[0].first, 0);
  EXPECT_DOUBLE_EQ(path[0].second.dxMm, 1.5);
  EXPECT_DOUBLE_EQ(path[0].second.dyMm, -2);
  EXPECT_DOUBLE_EQ(path[0].second.angleDeg, 0);
  EXPECT_EQ(path[1].first, 500);
  EXPECT_DOUBLE_EQ(path[1].second.angleDeg, 0.7);
  TraySetup setup{Letter(), {}, path};
  EXPECT_DOUBLE_EQ(setup.poseAt(499).dxMm, 1.5);
  EXPECT_DOUBLE_EQ(setup.poseAt(500).angleDeg, 0.7);

  const struct {
    const char* text;
    const char* error;
  } bad[] = {
      {"", "no poses"},
      {"0 1\n", "line 1: expected MS DX DY [ANGLE]"},
      {"0 1 2 3 4\n", "line 1: unexpected 4"},
      {"0 1 2\n0 1 2\n", "line 2: times rise from 0, offsets within 500 mm, angles within 90"},
      {"x 1 2\n", "line 1: expected MS DX DY [ANGLE]"},
      {"0 1 2 91\n", "line 1: times rise from 0, offsets within 500 mm, angles within 90"},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.text);
    EXPECT_FALSE(parseTrayPath(b.text, path, &error));
    EXPECT_EQ(error, b.error);
  }
}

TEST(Tray, RefusesFilesThatAreNoPage) {
  std::string error;
  EXPECT_FALSE(trayPageFromBmp(std::vector<uint8_t>(100, 'x'), &error));
  EXPECT_EQ(error, "not a BMP file");
  // A 1-bit BMP of another size.
  std::vector<uint8_t> bmp(62 + 4 * 8, 0);
  bmp[0] = 'B', bmp[1] = 'M';
  bmp[10] = 62, bmp[14] = 40, bmp[18] = 8, bmp[22] = 8, bmp[26] = 1, bmp[28] = 1;
  EXPECT_FALSE(trayPageFromBmp(bmp, &error));
  EXPECT_EQ(error, "not the size of an alignment page (1100 x 850, 2428 x 1876 or 3508 x 2480)");
  EXPECT_FALSE(loadTrayPage("/nonexistent/page.bmp", &error));
  EXPECT_EQ(error, "/nonexistent/page.bmp: No such file or directory");
}

TEST(Tray, TheOpticsAreDeterministicAndPlaceTheCrossHairsOnTheAimer) {
  Optics o;
  const GreyImage a = renderTray(Letter(), {}, o, 320, 256, 160, 128, 3);
  const GreyImage b = renderTray(Letter(), {}, o, 320, 256, 160, 128, 3);
  const GreyImage c = renderTray(Letter(), {}, o, 320, 256, 160, 128, 4);
  EXPECT_EQ(a.pixels, b.pixels);
  EXPECT_NE(a.pixels, c.pixels);
  // Without blur and noise: the page laid right puts ink on the aimer, paper beside it.
  o.blurSigma = 0;
  o.noiseSigma = 0;
  const GreyImage clean = renderTray(Letter(), {}, o, 1280, 1024, 640, 512, 0);
  // This engine's aimer is at (640, 512); the page's cross-hairs are at (589, 497) of the form.
  EXPECT_LT(clean.at(640, 512), 60);
  EXPECT_GT(clean.at(650, 522), 150);
  const auto [x, y] = trayCrossHairInImage(Letter(), {1, -2, 0}, o, 1280, 1024, 640, 512);
  EXPECT_NEAR(x, 640 + 12, 0.01);
  EXPECT_NEAR(y, 512 - 24, 0.01);
}

// A read with nothing queued decodes the tray page's symbol when it is in view.
TEST(Tray, ATriggerReadsThePagesSymbol) {
  Model m(SettingsTable::builtin(), Profile{"rv50"});
  m.camera().setTray(TraySetup{Letter(), {}, {{0, TrayPose{0.5, 0.5, 1}}}});
  std::vector<Emission> out;
  m.hardwareTrigger(true, Clock::now(), out);
  std::string all;
  for (const auto& e : out) all += e.bytes;
  EXPECT_NE(all.find("DIAALNRV50000001 5X80R50001."), std::string::npos) << all;
  m.hardwareTrigger(false, Clock::now(), out);

  // Moved off the camera's view: nothing to read.
  m.camera().setTrayPose({400, 0, 0});
  out.clear();
  m.hardwareTrigger(true, Clock::now(), out);
  all.clear();
  for (const auto& e : out) all += e.bytes;
  EXPECT_EQ(all.find("DIAALN"), std::string::npos) << all;
}

}  // namespace
