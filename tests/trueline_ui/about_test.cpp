// The About box, the version information it reads, and screenshots of both
// dialogs for reviewers (written into <build>/screenshots).
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QPixmap>
#include <QTest>

#include <gtest/gtest.h>

#include "ui/AboutDlg.h"
#include "ui/version_info.h"
#include "ui_test_support.h"

namespace {

using namespace tl_test;

// Checks the version record and the About box against the same expected texts, then saves pictures
// of both dialogs. Shown reads a label's text by control id, so the box is judged by what its
// widgets hold. The version block is state shared by the tests: the one that swaps in its own has
// to put the program's back before it ends. Tests that build widgets call App() first, and the
// screenshots use stubbed ports and a stubbed imager, so no device is needed.
QString Shown(const CAboutDlg& dlg, int id) { return qobject_cast<QLabel*>(dlg.Control(id))->text(); }

TEST(AboutBox, ShowsTheVersionLineDescriptionTitleAndLogo) {
  App();
  CAboutDlg dlg;
  EXPECT_EQ(dlg.windowTitle(), "About ");
  EXPECT_EQ(Shown(dlg, IDC_ABOUT_VERSION), "Version 1.0.0.4  (Build 15)");
  EXPECT_EQ(Shown(dlg, IDC_ABOUT_TITLE), "Trueline Alignment Application");
  // The label holds a single ampersand where FileDescription in the version record has two.
  EXPECT_EQ(Shown(dlg, IDC_ABOUT_DESCRIPTION),
            "Generates an imager alignment sheet (as a bitmap) based on the imager serial number & aimer coordinates.");
  const QFont title = dlg.Control(IDC_ABOUT_TITLE)->font();
  EXPECT_EQ(title.weight(), QFont::DemiBold);
  // pixelSize() is -1 for a font set in points, so the title's font must be set in pixels to pass.
  // fontInfo() gives the size really in use for the version label, however its font was set.
  EXPECT_GT(title.pixelSize(), dlg.Control(IDC_ABOUT_VERSION)->fontInfo().pixelSize());
  const QPixmap logo = qobject_cast<QLabel*>(dlg.Control(IDC_ABOUT_LOGO))->pixmap();
  EXPECT_EQ(logo.size(), QSize(220, 57));
  EXPECT_EQ(AboutLogo().toImage().depth(), 32);  // decoded from the 24-bit PNG
  EXPECT_FALSE(ApplicationIcon().isNull());
  // The box is 218 by 159 dialog units, and their size in pixels depends on the font, so the
  // expected size is worked out from the dialog's own font.
  EXPECT_EQ(dlg.size(), QSize(DialogBaseUnits::ForFont(dlg.font()).XToPixels(218),
                              DialogBaseUnits::ForFont(dlg.font()).YToPixels(159)));
}

TEST(VersionInfo, TheProgramsBlockHasTheTwelveKeys) {
  VersionInfoRecord r{};
  ASSERT_EQ(ReadVersionInfo(&r), kVersionInfoOk);
  EXPECT_STREQ(r.FileVersion, "1.0.0.4");
  EXPECT_STREQ(r.ProductVersion, "1.0.0.4");
  EXPECT_STREQ(r.ProductName, "Trueline Alignment Application");
  EXPECT_STREQ(r.FileDescription,
               "Generates an imager alignment sheet (as a bitmap) based on the imager serial number && aimer "
               "coordinates.");
  EXPECT_NE(r.CompanyName, nullptr);
  EXPECT_NE(r.LegalCopyright, nullptr);
  EXPECT_STREQ(r.Comments, "Alignment pages for the RV10 and RV50 readers");
  EXPECT_NE(r.LegalTrademark, nullptr);
#ifdef _WIN32
  EXPECT_STREQ(r.OriginalFilename, "trueline_ui_test.exe");  // the resource of this very program
#else
  EXPECT_STREQ(r.OriginalFilename, "trueline");
#endif
  EXPECT_STREQ(r.InternalName, "Trueline");
  // An empty string, not null: the key is there with no text, while a missing key reads as null.
  EXPECT_STREQ(r.PrivateBuild, "");
  EXPECT_STREQ(r.SpecialBuild, "");
  EXPECT_EQ(AboutVersionLine(r), "Version 1.0.0.4  (Build 15)");
  // A null record is accepted, so a caller can ask for the status alone.
  EXPECT_EQ(ReadVersionInfo(nullptr), kVersionInfoOk);
}


TEST(VersionInfo, TheTranslationNamesTheTableAndFailuresKeepTheTemplate) {
  App();
  // The Translation value names the table to read. FileVersion sits in the 040704e4 table and is
  // found; FileDescription sits only under 040904b0, so it must come back null.
  const VersionBlockEntry german[] = {
      {"\\VarFileInfo\\Translation", "040704e4"},
      {"\\StringFileInfo\\040704e4\\FileVersion", "2.3.4.5"},
      {"\\StringFileInfo\\040904b0\\FileDescription", "not this table"},
  };
  SetVersionBlockForTesting(german, 3);
  VersionInfoRecord r{};
  EXPECT_EQ(ReadVersionInfo(&r), kVersionInfoOk);
  EXPECT_STREQ(r.FileVersion, "2.3.4.5");
  EXPECT_EQ(r.FileDescription, nullptr);  // a missing key is null
  EXPECT_EQ(r.ProductName, nullptr);

  // The count also picks the failure: 0 entries reads as a missing block, and -1 further down as
  // an unreadable one.
  SetVersionBlockForTesting(german, 0);
  EXPECT_EQ(ReadVersionInfo(&r), kVersionInfoMissing);
  {
    // Built while the block is missing, so the label keeps its template text instead of the line
    // made from the record.
    CAboutDlg dlg;
    EXPECT_EQ(Shown(dlg, IDC_ABOUT_VERSION), "Version 1.01");
  }
  SetVersionBlockForTesting(german, -1);
  EXPECT_EQ(ReadVersionInfo(&r), kVersionInfoUnreadable);
  // A null block brings back the program's own, as the next check shows. Without this, later tests
  // in the same process would still get the unreadable block.
  SetVersionBlockForTesting(nullptr, 0);
  EXPECT_EQ(ReadVersionInfo(&r), kVersionInfoOk);
}

TEST(Screenshots, DialogAndAboutBox) {
  App();
  const QString dir = QString::fromStdString(BuildDir()) + "/screenshots";
  ASSERT_TRUE(QDir().mkpath(dir));

  // Declared before the dialog, which is given its address, so it is destroyed after it.
  FakeServices services;
  TruelineDlgEnvironment env;
  // Two made-up ports, 1 and 66, with 66 current; devicePathOf below gives 66 the path
  // /dev/ttyACM1.
  env.discoverPorts = [](trueline::PortTable& t) {
    t.entries[0] = {1, false};
    t.entries[1] = {66, true};
    t.nCount = 2;
    t.nCurrentPort = 66;
    return true;
  };
  env.devicePathOf = [](int n) { return n == 66 ? std::string("/dev/ttyACM1") : std::string("/dev/ttyS0"); };
  // Ignores the port it is given and returns a fixed identity, so the picture shows the same data
  // on each run.
  env.readIdentity = [](CSerialPort&, int) { return trueline::ImagerIdentity{640, 480, "21098765AB", "E1234567AB", 120}; };
  CTruelineDlgWindow dlg(&services, env);
  dlg.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
  // The product is chosen before the read, and the picture is taken after both clicks to show the
  // dialog as they leave it.
  QTest::mouseClick(dlg.Control(IDC_RV50), Qt::LeftButton);
  QTest::mouseClick(dlg.Control(IDC_READ_DATA), Qt::LeftButton);
  const QPixmap shot = dlg.grab();
  // The pictures are for people to look at: the test checks that they were taken and saved, not
  // what they show.
  EXPECT_FALSE(shot.isNull());
  EXPECT_TRUE(shot.save(dir + "/trueline-dialog.png"));

  CAboutDlg about;
  about.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&about));
  EXPECT_TRUE(about.grab().save(dir + "/trueline-about.png"));
}

}  // namespace
