// The alignment program from end to end against the simulated imager as a
// process: the dialog reads the imager, makes the page and saves it; the saved
// page's symbol decodes to the serial numbers and its cross-hairs stand where
// the aimer centre and the offsets put them. `trueline page --port` likewise.
#include <unistd.h>

#include <QComboBox>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/child_process.h"
#include "tools/page_decode.h"
#include "ui/alignment_page.h"
#include "ui_test_support.h"

namespace {

using namespace tl_test;

constexpr const char* kDeviceSerial = "21098765AB";
constexpr const char* kEngineSerial = "E1234567AB";

std::string BinDir() { return BuildDir() + "/bin"; }

// A child process with its standard output and error on a pipe; stopped when it goes.
using Child = qmxtest::ChildProcess;

// A temporary folder whose settings file is the process's settings store.
class TempWorld {
 public:
  TempWorld() {
    char tmpl[] = "/tmp/trueline-ui-e2e-XXXXXX";
    m_dir = ::mkdtemp(tmpl) != nullptr ? tmpl : "/tmp";
    m_settings = m_dir + "/settings.toml";
    std::ofstream(m_settings) << "";
    ::setenv("QMX_SETTINGS", m_settings.c_str(), 1);
  }
  ~TempWorld() {
    ::unsetenv("QMX_SETTINGS");
    std::error_code ec;
    std::filesystem::remove_all(m_dir, ec);
  }
  const std::string& dir() const { return m_dir; }
  const std::string& settings() const { return m_settings; }

 private:
  std::string m_dir;
  std::string m_settings;
};

struct Case {
  const char* profile;
  int productRadio;
  int paperRadio;
  int product;
  int paper;
  // Where the cross-hairs are drawn on the page and how long their bars are.
  int crossX, crossY, barLength;
  const char* name;
};

// The aimer centre 640,480: RV10 pages take off (51, 51), RV50 Letter (51, 15), and
// the A4 form converts (640, 480) to (799, 626).
const Case kCases[] = {
    {"rv50", IDC_RV50, IDC_LETTER, 1, 0, 589, 465, 200, "RV50_Letter"},
    {"rv50", IDC_RV50, IDC_A4, 1, 1, 799, 626, 200, "RV50_A4"},
    {"rv10", IDC_RV10, IDC_LETTER, 0, 0, 589, 429, 150, "RV10"},
};

// The three strokes of each bar, each shifted by its offset along the bar.
void ExpectCrossHairs(const trueline::PageImage& page, int x, int y, int length) {
  const int half = length / 2;
  const int left = std::max(0, x - half);
  const int top = std::max(0, y - half);
  for (int i = -1; i <= 1; ++i) {
    int missing = 0;
    for (int k = 0; k < length; ++k) {
      missing += page.IsBlack(left + i + k, y + i) ? 0 : 1;
      missing += page.IsBlack(x + i, top + i + k) ? 0 : 1;
    }
    EXPECT_EQ(missing, 0) << "stroke " << i << " of the cross-hairs at " << x << "," << y;
    EXPECT_FALSE(page.IsBlack(left + i + length + 1, y + i));  // the bar ends there
    EXPECT_FALSE(page.IsBlack(x + i, top + i + length + 1));
  }
  // The quarter right of and above the centre is blank.
  EXPECT_FALSE(page.IsBlack(x + half / 2, y - half / 2));
}

class DialogAgainstSimulator : public ::testing::TestWithParam<Case> {};

TEST_P(DialogAgainstSimulator, ReadCreateSaveAndDecode) {
  App();
  const Case& c = GetParam();
  TempWorld world;
  Child sim({BinDir() + "/imager-sim", "--profile", c.profile, "--device-serial", kDeviceSerial, "--engine-serial",
             kEngineSerial, "--aimer", "640,480", "--settings", world.settings(), "--com", "9"});
  const std::string slave = sim.ReadLine(10000);
  ASSERT_EQ(slave.rfind("/dev/", 0), 0u) << "imager-sim printed: " << slave;
  // The port is in the settings file once its name follows.
  ASSERT_EQ(sim.ReadLine(10000), "COM9");

  FakeServices services;
  const std::string file = world.dir() + "/page.bmp";
  services.saveAnswer = file;
  CTruelineDlgWindow dlg(&services);  // the real port list, identity query and composer
  dlg.Logic().PreferPort(9);
  dlg.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
  auto* ports = qobject_cast<QComboBox*>(dlg.Control(IDC_COM_PORT));
  ASSERT_GE(ports->currentIndex(), 0);
  EXPECT_EQ(ports->currentText(), "COM9 - USB");
  EXPECT_EQ(ports->toolTip().toStdString(), slave);

  QTest::mouseClick(dlg.Control(c.productRadio), Qt::LeftButton);
  QTest::mouseClick(dlg.Control(c.paperRadio), Qt::LeftButton);
  QTest::mouseClick(dlg.Control(IDC_READ_DATA), Qt::LeftButton);
  ASSERT_TRUE(services.messages.empty()) << services.messages[0];
  EXPECT_EQ(dlg.GetDlgItemText(IDC_AIMER_X), "640");
  EXPECT_EQ(dlg.GetDlgItemText(IDC_AIMER_Y), "480");
  EXPECT_EQ(dlg.GetDlgItemText(IDC_DEVICE_SERIAL), kDeviceSerial);
  EXPECT_EQ(dlg.GetDlgItemText(IDC_ENGINE_SERIAL), kEngineSerial);
  ASSERT_TRUE(dlg.Control(IDC_CREATE_PAGE)->isEnabled());

  QTest::mouseClick(dlg.Control(IDC_CREATE_PAGE), Qt::LeftButton);
  EXPECT_EQ(dlg.GetDlgItemText(IDC_STATUS), "Aligment Form Saved Successfully");

  trueline::PageImage page;
  std::string error;
  ASSERT_TRUE(trueline::ReadPageBmp(file, page, &error)) << error;
  const auto symbol = trueline::DecodePageSymbol(page);
  ASSERT_TRUE(symbol.has_value());
  EXPECT_EQ(symbol->text, std::string("DIAALN") + kDeviceSerial + " " + kEngineSerial + ".");
  ExpectCrossHairs(page, c.crossX, c.crossY, c.barLength);
  // Left of the cross-hairs; above them on the RV10 page, below them on the
  // RV50 pages, whose instructions reach further down.
  EXPECT_LE(symbol->right, c.crossX - c.barLength / 2);
  if (c.product == 0) {
    EXPECT_LE(symbol->bottom, c.crossY - c.barLength / 2);
  } else if (c.paper == 0) {
    EXPECT_GE(symbol->top, c.crossY + c.barLength / 2);
  }
}

INSTANTIATE_TEST_SUITE_P(Pages, DialogAgainstSimulator, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(PageCommand, ReadsTheImagerAndWritesAPageThatDecodes) {
  TempWorld world;
  Child sim({BinDir() + "/imager-sim", "--profile", "rv50", "--device-serial", kDeviceSerial, "--engine-serial",
             kEngineSerial, "--aimer", "700,400"});
  const std::string slave = sim.ReadLine(10000);
  ASSERT_EQ(slave.rfind("/dev/", 0), 0u) << "imager-sim printed: " << slave;
  const std::string file = world.dir() + "/alignment-page.bmp";
  Child page({BinDir() + "/trueline", "page", "--product", "RV50", "--paper", "letter", "--port", slave, "--out", file});
  const std::string out = page.ReadAll(20000);
  ASSERT_EQ(page.Wait(), 0) << out;
  EXPECT_NE(out.find("Aligment Form Saved Successfully"), std::string::npos) << out;
  Child decode({BinDir() + "/decode-page", file});
  EXPECT_EQ(decode.ReadAll(20000), std::string("DIAALN") + kDeviceSerial + " " + kEngineSerial + ".\n");
  EXPECT_EQ(decode.Wait(), 0);
  trueline::PageImage image;
  ASSERT_TRUE(trueline::ReadPageBmp(file, image, nullptr));
  ExpectCrossHairs(image, 700 - 51, 400 - 15, 200);
}

// An imager that reports no aimer point gives no page: a create failure, and no file.
TEST(PageCommand, AnImagerWithoutAnAimerPointIsACreateFailure) {
  TempWorld world;
  Child sim({BinDir() + "/imager-sim", "--profile", "rv50", "--device-serial", kDeviceSerial, "--engine-serial",
             kEngineSerial, "--aimer", "0,0"});
  const std::string slave = sim.ReadLine(10000);
  ASSERT_EQ(slave.rfind("/dev/", 0), 0u) << "imager-sim printed: " << slave;
  const std::string file = world.dir() + "/alignment-page.bmp";
  Child page({BinDir() + "/trueline", "page", "--product", "RV50", "--paper", "letter", "--port", slave, "--out", file});
  const std::string out = page.ReadAll(20000);
  EXPECT_EQ(page.Wait(), 3) << out;
  EXPECT_NE(out.find("aimer_x=0\naimer_y=0\n"), std::string::npos) << out;
  EXPECT_NE(out.find("no usable aimer point"), std::string::npos) << out;
  EXPECT_FALSE(std::filesystem::exists(file));
}

// Serial numbers from the imager that do not fit the page: a create failure
// that says why, and no file.
TEST(PageCommand, SerialNumbersTooLongForThePageExplainTheCreateFailure) {
  TempWorld world;
  Child sim({BinDir() + "/imager-sim", "--profile", "rv50", "--device-serial", kDeviceSerial, "--engine-serial",
             std::string(120, 'E'), "--aimer", "640,480"});
  const std::string slave = sim.ReadLine(10000);
  ASSERT_EQ(slave.rfind("/dev/", 0), 0u) << "imager-sim printed: " << slave;
  const std::string file = world.dir() + "/alignment-page.bmp";
  Child page({BinDir() + "/trueline", "page", "--product", "RV50", "--paper", "letter", "--port", slave, "--out", file});
  const std::string out = page.ReadAll(20000);
  EXPECT_EQ(page.Wait(), 3) << out;
  EXPECT_NE(out.find("Create Form Failed: 22 (Invalid argument)\n"), std::string::npos) << out;
  EXPECT_NE(out.find("the imager's serial numbers have 130 characters together; the page holds at most 126"),
            std::string::npos)
      << out;
  EXPECT_FALSE(std::filesystem::exists(file));
}

struct ExitCase {
  std::vector<std::string> args;
  int code;
  const char* says;
};

TEST(PageCommand, ExitCodes) {
  TempWorld world;
  const std::string out = world.dir() + "/p.bmp";
  const ExitCase cases[] = {
      {{"--product", "RV50", "--paper", "letter", "--device-serial", "A", "--engine-serial", "B", "--aimer", "640,480"},
       1, "--out"},
      {{"--product", "RV60", "--paper", "letter", "--aimer", "640,480", "--out", out}, 1, "RV60"},
      {{"--product", "RV50", "--paper", "letter", "--out", out}, 1, "either --port"},
      {{"--product", "RV10", "--paper", "letter", "--aimer", "640,480", "--out", out}, 1,
       "--engine-serial is missing: RV10 pages need the engine serial number"},
      {{"--product", "RV50", "--paper", "letter", "--aimer", "0,480", "--out", out}, 1, "must be above 0"},
      {{"--product", "RV50", "--paper", "letter", "--device-serial", "S1"}, 1, "--out FILE (the BMP) or --pdf FILE"},
      {{"--product", "RV50", "--paper", "letter", "--device-serial", "SN\xCE\xA9", "--aimer", "640,480", "--out", out},
       1, "The device serial number: \"\xCE\xA9\" (U+03A9) is not a character of the page's code page"},
      {{"--product", "RV50", "--paper", "letter", "--port", "COM250", "--out", out}, 2, "No such file or directory"},
      {{"--product", "RV50", "--paper", "a4", "--aimer", "640,480", "--out", world.dir() + "/missing/p.bmp"}, 4,
       "Save Form Failed: 2 (No such file or directory)"},
      {{"--product", "RV50", "--paper", "a4", "--aimer", "640,480", "--device-serial", "S1", "--out", out}, 0,
       "Aligment Form Saved Successfully"},
  };
  for (const ExitCase& c : cases) {
    std::vector<std::string> argv{BinDir() + "/trueline", "page"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    Child run(argv);
    const std::string text = run.ReadAll(20000);
    EXPECT_EQ(run.Wait(), c.code) << text;
    EXPECT_NE(text.find(c.says), std::string::npos) << text;
  }
}

// A serial number given in UTF-8 reaches the caption and the symbol as its
// Windows-1252 byte, and decodes back to the same character.
TEST(PageCommand, SerialNumbersAreDrawnInThePagesCodePage) {
  TempWorld world;
  const std::string file = world.dir() + "/p.bmp";
  Child page({BinDir() + "/trueline", "page", "--product", "RV50", "--paper", "letter", "--device-serial",
              "S\xC3\xA9RIE", "--engine-serial", "\xE2\x82\xAC" "1", "--aimer", "1200,900", "--out", file});
  const std::string out = page.ReadAll(20000);
  ASSERT_EQ(page.Wait(), 0) << out;
  Child decode({BinDir() + "/decode-page", file});
  EXPECT_EQ(decode.ReadAll(20000), "DIAALNS\xC3\xA9RIE \xE2\x82\xAC" "1.\n");
  EXPECT_EQ(decode.Wait(), 0);
}

}  // namespace
