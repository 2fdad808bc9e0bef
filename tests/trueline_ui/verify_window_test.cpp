// The verify window on frames of the simulator's optics (a composed page on
// the tray, rendered in process) and against the simulator as a process.
#include <QLabel>
#include <QTest>
#include <QTimer>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "TruelineBitmapDll.h"
#include "imager_sim/tray.h"
#include "support/child_process.h"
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
  // Read on the window's worker thread.
  std::atomic<int> captures{0};
  std::atomic<bool> fail{false};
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
  EXPECT_TRUE(QTest::qWaitFor([&] { return captures >= before + 2; }, 30000));
  fail = true;
  window.Refresh();
  EXPECT_FALSE(window.Aligned());
  EXPECT_EQ(window.VerdictLabel()->text().toStdString(), "no image: COM9: the imager does not answer");
  window.hide();
}

// An image at 115200 baud takes about 36 s (a window of 640 x 640 pixels): the
// GUI thread keeps running its timers and painting meanwhile, and closing the
// window cancels the transfer through the SDK instead of waiting it out.
TEST(VerifyWindow, StaysLiveDuringASlowImageAndClosingCancelsIt) {
  tl_test::App();
  // The SDK connects by port name: the simulator registers COM9 in a settings file of the test's own.
  char dir[] = "/tmp/verify_window_test.XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string settings = std::string(dir) + "/settings.toml";
  std::FILE* f = std::fopen(settings.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  setenv("QMX_SETTINGS", settings.c_str(), 1);
  struct Cleanup {
    std::string dir, settings;
    ~Cleanup() {
      unsetenv("QMX_SETTINGS");
      std::remove(settings.c_str());
      rmdir(dir.c_str());
    }
  } cleanup{dir, settings};
  qmxtest::ChildProcess sim({tl_test::BuildDir() + "/bin/imager-sim", "--profile", "rv50", "--device-serial",
                             "RV50000042", "--engine-serial", "5X80R50042", "--aimer", "640,512", "--settings",
                             settings, "--com", "9", "--pace"});
  const std::string slave = sim.ReadLine(10000);
  ASSERT_EQ(slave.rfind("/dev/", 0), 0u) << "imager-sim printed: " << slave;
  ASSERT_EQ(sim.ReadLine(5000), "COM9");
  auto session = std::make_shared<trueline::VerifySession>();
  std::string error;
  ASSERT_TRUE(session->Open("COM9", 115200, error)) << error;

  std::mutex mutex;
  std::string captureError;
  bool captureEnded = false, captured = false;
  auto window = std::make_unique<CVerifyWindow>(
      [&](trueline::VerifyFrame& frame, std::string& why) {
        const bool ok = session->Capture(1, 0, frame, why);
        std::lock_guard<std::mutex> lock(mutex);
        captureEnded = true;
        captured = ok;
        captureError = why;
        return ok;
      },
      [&] { session->Cancel(); }, session->Identity(), 0.5);
  auto ended = [&] {
    std::lock_guard<std::mutex> lock(mutex);
    return captureEnded;
  };
  int ticks = 0;
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
  ticker.start(20);
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  ASSERT_TRUE(QTest::qWaitFor([&] { return window->StatusLabel()->text() == "Taking an image..."; }, 5000));
  // A second of the transfer: the timer fires, the window moves and repaints.
  const int before = ticks;
  QTest::qWait(1000);
  EXPECT_GE(ticks, before + 10);
  window->move(window->pos() + QPoint(40, 30));
  window->repaint();
  EXPECT_FALSE(window->grab().isNull());
  ASSERT_FALSE(ended()) << "the image came before it could be watched";
  EXPECT_EQ(window->StatusLabel()->text().toStdString(), "Taking an image...");
  EXPECT_TRUE(window->VerdictLabel()->text().isEmpty());

  // Closing ends the transfer; destroying the window joins its worker.
  const auto closed = std::chrono::steady_clock::now();
  window->close();
  window.reset();
  const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - closed).count();
  {
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_TRUE(captureEnded);
    EXPECT_FALSE(captured);
    EXPECT_EQ(captureError, "COM9: Action Cancelled By User");
  }
  // Well before the transfer would have ended by itself.
  EXPECT_LT(seconds, 15.0);
  session->Close();
}

}  // namespace
