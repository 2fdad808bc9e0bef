// The verify window on frames of the simulator's optics (a composed page on
// the tray, rendered in process) and against the simulator as a process.
#include <QLabel>
#include <QTest>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "TruelineBitmapDll.h"
#include "imager_sim/tray.h"
#include "ui/VerifyWindow.h"
#include "ui_test_support.h"

namespace {

imgsim::TrayPage LetterPage() {
  char dir[] = "/tmp/verify_window_test.XXXXXX";
  EXPECT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/page.bmp";
  CBitmapFuncs b;
  b.SetBaseFormID(1, 0);
  b.LoadBaseForm();
  TruelinePoint p{640 - 51, 512 - 15};
  char text[] = "RV50000042 5X80R50042", caption[] = "RV50000042\n5X80R50042";
  EXPECT_TRUE(b.AddBarcodeAndCrossHairsToBitmap(text, caption, &p));
  EXPECT_TRUE(b.SaveBitmap(path.c_str()));
  auto page = imgsim::loadTrayPage(path, nullptr);
  std::remove(path.c_str());
  rmdir(dir);
  return *page;
}

trueline::ImagerIdentity Rv50() {
  trueline::ImagerIdentity id;
  id.nAimerX = 640;
  id.nAimerY = 512;
  id.szDeviceSerial = "RV50000042";
  id.szEngineSerial = "5X80R50042";
  id.nReplyBytes = 100;
  return id;
}

// The operator moves the tray: the window follows, and turns green once aligned.
TEST(VerifyWindow, FollowsTheTrayAndTurnsGreenWhenAligned) {
  tl_test::App();
  const imgsim::TrayPage page = LetterPage();
  imgsim::TrayPose pose{1.2, 0.4, 0.3};
  int captures = 0;
  bool fail = false;
  CVerifyWindow window(
      [&](trueline::VerifyFrame& frame, std::string& error) {
        ++captures;
        if (fail) {
          error = "COM9: the imager does not answer";
          return false;
        }
        const imgsim::GreyImage img = imgsim::renderTray(page, pose, imgsim::Optics{}, 1280, 1024, 640, 512, 1);
        frame.pixels = img.pixels;
        frame.width = img.width;
        frame.height = img.height;
        trueline::MeasureFrame(Rv50(), 1, 0, frame);
        return true;
      },
      Rv50(), 0.5);
  window.Refresh();
  // The figures are measured: their last digit may differ by one.
  const std::string off = window.VerdictLabel()->text().toStdString();
  EXPECT_EQ(off.rfind("not aligned: move the tray 1.", 0), 0u) << off;
  EXPECT_NE(off.find(" mm left and 0."), std::string::npos) << off;
  EXPECT_NE(off.find(" mm up (offset 1."), std::string::npos) << off;
  EXPECT_FALSE(window.Aligned());
  EXPECT_NE(window.VerdictLabel()->styleSheet().indexOf("#b00000"), -1);
  const std::string figures = window.OffsetLabel()->text().toStdString();
  EXPECT_EQ(figures.rfind("x +1.", 0), 0u) << figures;
  EXPECT_NE(figures.find(" mm   y +0."), std::string::npos) << figures;
  EXPECT_NE(figures.find(" mm; tolerance 0.50 mm)"), std::string::npos) << figures;
  EXPECT_EQ(window.SymbolLabel()->text().toStdString(), "page of this imager: the symbol reads DIAALNRV50000042 5X80R50042.");

  pose = {0.1, -0.2, 0.0};
  window.Refresh();
  EXPECT_TRUE(window.Aligned());
  const std::string on = window.VerdictLabel()->text().toStdString();
  EXPECT_EQ(on.rfind("aligned: offset 0.", 0), 0u) << on;
  EXPECT_NE(on.find(" mm right, 0."), std::string::npos) << on;
  EXPECT_NE(on.find(" mm up, rotation "), std::string::npos) << on;
  EXPECT_NE(window.VerdictLabel()->styleSheet().indexOf("#008000"), -1);

  // Shown, the timer keeps taking images; a failed one says so and is not aligned.
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  const int before = captures;
  QTest::qWait(CVerifyWindow::kRefreshMs * 2 + 200);
  EXPECT_GE(captures, before + 2);
  fail = true;
  window.Refresh();
  EXPECT_FALSE(window.Aligned());
  EXPECT_EQ(window.VerdictLabel()->text().toStdString(), "no image: COM9: the imager does not answer");
  window.hide();
}

}  // namespace
