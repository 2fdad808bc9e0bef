// The pictures of README.md: docs/alignment-page.png, an RV50 Letter page from
// the composer at a quarter of its size in grey, compared pixel for pixel; and
// docs/trueline-dialog.png, the dialog as the screenshot test shows it, which
// depends on the machine's fonts and is only checked to be there. After an
// intended change of the page or the dialog, regenerate both with
//   QMX_REGENERATE_DOCS=1 build/tests/docs_pictures_test
// and look at them before committing them. docs/trueline-verify.png is the verify
// window on a page laid 4 mm right and 2.5 mm down on the simulator's tray,
// also only checked to be there.
#include <QImage>
#include <QPixmap>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "TruelineBitmapDll.h"
#include "imager_sim/tray.h"
#include "ui/VerifyWindow.h"
#include "page_reader.h"
#include "ui/resource.h"
#include "ui_test_support.h"

namespace {

constexpr int kScale = 4;

bool Regenerate() {
  const char* regen = std::getenv("QMX_REGENERATE_DOCS");
  return regen != nullptr && std::string(regen) == "1";
}

// Each grey pixel is the share of white in its kScale x kScale block: plain
// integer arithmetic, so the picture is the same on every machine.
QImage Reduce(const tlbtest::Bmp& page) {
  QImage grey(page.width() / kScale, page.height() / kScale, QImage::Format_Grayscale8);
  for (int y = 0; y < grey.height(); ++y) {
    uchar* row = grey.scanLine(y);
    for (int x = 0; x < grey.width(); ++x) {
      int white = 0;
      for (int dy = 0; dy < kScale; ++dy)
        for (int dx = 0; dx < kScale; ++dx) white += page.black(x * kScale + dx, y * kScale + dy) ? 0 : 1;
      row[x] = static_cast<uchar>(white * 255 / (kScale * kScale));
    }
  }
  return grey;
}

// What the simulated RV50 reports; an identity that counts the reply bytes
// gets some, so that it reads as an imager that answered.
template <typename T = trueline::ImagerIdentity>
T Identity() {
  T id;
  id.nAimerX = 640;
  id.nAimerY = 480;
  id.szDeviceSerial = "21098765AB";
  id.szEngineSerial = "E1234567AB";
  if constexpr (requires { id.nReplyBytes; }) id.nReplyBytes = 120;
  return id;
}

TEST(DocsPictures, AlignmentPage) {
  tlbtest::TempDir dir;
  CBitmapFuncs b;
  ASSERT_TRUE(b.SetBaseFormID(1, 0));
  ASSERT_TRUE(b.LoadBaseForm());
  TruelinePoint p = {589, 465};  // aimer centre 640,480 as the program hands it to the Letter form
  ASSERT_TRUE(b.AddBarcodeAndCrossHairsToBitmap("21098765AB E1234567AB", "21098765AB\nE1234567AB", &p));
  const std::string made = dir.file("page.bmp");
  ASSERT_TRUE(b.SaveBitmap(made.c_str()));
  const tlbtest::Bmp page = tlbtest::readBmp(made);
  ASSERT_TRUE(page.ok);
  const QImage picture = Reduce(page);
  const QString file = QMX_DOCS_DIR "/alignment-page.png";
  if (Regenerate()) {
    ASSERT_TRUE(picture.save(file));
    return;
  }
  const QImage committed = QImage(file).convertToFormat(QImage::Format_Grayscale8);
  ASSERT_FALSE(committed.isNull()) << "missing or unreadable " << file.toStdString();
  ASSERT_EQ(committed.size(), picture.size());
  long differing = 0;
  for (int y = 0; y < picture.height(); ++y)
    for (int x = 0; x < picture.width(); ++x) differing += committed.pixelColor(x, y) != picture.pixelColor(x, y);
  EXPECT_EQ(differing, 0) << "docs/alignment-page.png is not the page the composer makes";
}

TEST(DocsPictures, Dialog) {
  using namespace tl_test;
  App();
  FakeServices services;
  TruelineDlgEnvironment env;
  env.discoverPorts = [](trueline::PortTable& t) {
    t.entries[0] = {1, false};
    t.entries[1] = {66, true};
    t.nCount = 2;
    t.nCurrentPort = 66;
    return true;
  };
  env.devicePathOf = [](int n) { return n == 66 ? std::string("/dev/ttyACM1") : std::string("/dev/ttyS0"); };
  env.readIdentity = [](CSerialPort&, int) { return Identity(); };
  CTruelineDlgWindow dlg(&services, env);
  dlg.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
  QTest::mouseClick(dlg.Control(IDC_RV50), Qt::LeftButton);
  QTest::mouseClick(dlg.Control(IDC_READ_DATA), Qt::LeftButton);
  const QPixmap shot = dlg.grab();
  ASSERT_FALSE(shot.isNull());
  const QString file = QMX_DOCS_DIR "/trueline-dialog.png";
  if (Regenerate()) {
    ASSERT_TRUE(shot.save(file));
    return;
  }
  const QImage committed(file);
  ASSERT_FALSE(committed.isNull()) << "missing or unreadable " << file.toStdString();
  EXPECT_GT(committed.width(), 200);
  EXPECT_GT(committed.height(), 150);
}

TEST(DocsPictures, VerifyWindow) {
  tl_test::App();
  tlbtest::TempDir dir;
  CBitmapFuncs b;
  ASSERT_TRUE(b.SetBaseFormID(1, 0));
  ASSERT_TRUE(b.LoadBaseForm());
  TruelinePoint p = {589, 497};  // aimer centre 640,512
  ASSERT_TRUE(b.AddBarcodeAndCrossHairsToBitmap("21098765AB E1234567AB", "21098765AB\nE1234567AB", &p));
  const std::string made = dir.file("page.bmp");
  ASSERT_TRUE(b.SaveBitmap(made.c_str()));
  const auto page = imgsim::loadTrayPage(made, nullptr);
  ASSERT_TRUE(page.has_value());
  auto id = Identity();
  id.nAimerY = 512;
  CVerifyWindow window(
      [&](trueline::VerifyFrame& frame, std::string&) {
        const imgsim::GreyImage img = imgsim::renderTray(*page, {4.0, 2.5, 0.3}, imgsim::Optics{}, 1280, 1024, 640, 512, 1);
        frame.pixels = img.pixels;
        frame.width = img.width;
        frame.height = img.height;
        trueline::MeasureFrame(id, 1, 0, frame);
        return true;
      },
      id, 0.5);
  window.Refresh();
  const QPixmap shot = window.grab();
  ASSERT_FALSE(shot.isNull());
  const QString file = QMX_DOCS_DIR "/trueline-verify.png";
  if (Regenerate()) {
    ASSERT_TRUE(shot.save(file));
    return;
  }
  const QImage committed(file);
  ASSERT_FALSE(committed.isNull()) << "missing or unreadable " << file.toStdString();
  EXPECT_GT(committed.width(), 400);
  EXPECT_GT(committed.height(), 400);
}

}  // namespace
