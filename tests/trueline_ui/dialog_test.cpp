// The main dialog on the offscreen platform: its template, start state, button
// rules, port list, page making through the composer and the save step.
#include <QAbstractButton>
#include <QApplication>
#include <QCursor>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "core/serial_port.h"
#include "platform/error.h"
#include "tools/page_decode.h"
#include "ui/UpDownCtrl.h"
#include "ui/alignment_page.h"
#include "ui_test_support.h"

namespace {

using namespace tl_test;
using trueline::PortTable;

// The system's codes and texts that the dialog shows.
#ifdef _WIN32
constexpr int kNoSuchFile = 2;    // ERROR_FILE_NOT_FOUND
constexpr int kNoSuchFolder = 3;  // ERROR_PATH_NOT_FOUND
constexpr int kPortBusy = 170;    // ERROR_BUSY
constexpr int kInvalid = 87;      // ERROR_INVALID_PARAMETER
const std::string kNoSuchFileText = plat::errorText(kNoSuchFile);  // Wine's texts are not Windows' own
const std::string kPortBusyText = plat::errorText(kPortBusy);
#else
// On POSIX a missing file and a missing folder give the same code, ENOENT, while Windows has one
// for each. The two constants stay separate so that a test can name the case it means on both
// systems.
constexpr int kNoSuchFile = ENOENT;
constexpr int kNoSuchFolder = ENOENT;
constexpr int kPortBusy = EBUSY;
constexpr int kInvalid = EINVAL;
const std::string kNoSuchFileText = "No such file or directory";
const std::string kPortBusyText = "Device or resource busy";
#endif
// The std::string on the right turns the sum into a string, so a plain literal can be passed. With
// code 22, "Save Form Failed: " becomes "Save Form Failed: 22".
std::string Numbered(const char* text, int code) { return text + std::to_string(code); }

struct Port {
  int number;
  bool usb;
};

// A test sets what it needs in the members and then calls Make. The stubs capture this, so
// identity and readError may be changed between two clicks, while failEncoder is read once, inside
// Make. The dialog is declared last and so destroyed first, while the services and the call record
// it was given still exist.
class DialogTest : public ::testing::Test {
 protected:
  // Qt needs an application object before a widget is built.
  void SetUp() override { App(); }

  // A dialog over the given port list; the composer records its calls unless replaced.
  void Make(std::vector<Port> ports, int current = 1) {
    TruelineDlgEnvironment env;
    // The list and the current port are captured by value, so the function stays valid after Make
    // has returned. nCount is both the write index and the final count, and an empty list reports
    // false.
    env.discoverPorts = [ports, current](PortTable& t) {
      t.nCount = 0;
      t.nCurrentPort = current;
      for (const Port& p : ports) t.entries[static_cast<size_t>(t.nCount++)] = {p.number, p.usb};
      return t.nCount > 0;
    };
    env.devicePathOf = [](int n) { return "/dev/ttyTEST" + std::to_string(n); };
    // Decided here and not in a stub, so setting failEncoder after Make has no effect on the
    // dialog already built.
    if (failEncoder) {
      env.makeComposer = [] { return std::make_unique<EncoderFailingComposer>(); };
    } else {
      // The composer writes into the fixture's own record, so the test can read the calls after
      // the composer has gone.
      env.makeComposer = [this] { return std::make_unique<RecordingComposer>(calls); };
    }
    // Stands in for the query to the imager. The port and cursor are noted before the error is
    // raised, so a failed read is counted in readPorts too.
    env.readIdentity = [this](CSerialPort&, int port) {
      readPorts.push_back(port);
      const QCursor* cursor = QApplication::overrideCursor();
      // Qt returns null when no override cursor is set; that is noted as the plain arrow, so a
      // missing busy cursor shows up as a wrong shape and not as a crash.
      cursorWhileReading.push_back(cursor != nullptr ? cursor->shape() : Qt::ArrowCursor);
      if (readError != 0) CSerialPort::ThrowError(static_cast<uint32_t>(readError));
      return identity;
    };
    dlg = std::make_unique<CTruelineDlgWindow>(&services, env);
    dlg->show();
    // A failed ASSERT returns from Make alone and the calling test runs on, so look at this
    // failure first when several are reported together.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dlg.get()));
  }
  QWidget* C(int id) const { return dlg->Control(id); }
  QString Text(int id) const { return QString::fromStdString(dlg->GetDlgItemText(id)); }
  bool Enabled(int id) const { return C(id)->isEnabled(); }
  bool Checked(int id) const { return qobject_cast<QAbstractButton*>(C(id))->isChecked(); }
  // Sends real mouse events, which a disabled control ignores. A test that must reach a handler
  // behind a disabled button calls OnCommand instead.
  void Click(int id) { QTest::mouseClick(C(id), Qt::LeftButton); }
  // The text held by the label itself. Text() gives the dialog's version, in which an ampersand in
  // the status line is still doubled.
  QString Shown(int id) const { return qobject_cast<QLabel*>(C(id))->text(); }

  FakeServices services;
  ComposerCalls calls;
  bool failEncoder = false;
  // The default value means that nothing came back, which the dialog reports as a silent imager. A
  // successful read needs the last member to be other than zero.
  trueline::ImagerIdentity identity;
  int readError = 0;
  std::vector<int> readPorts;
  std::vector<Qt::CursorShape> cursorWhileReading;
  std::unique_ptr<CTruelineDlgWindow> dlg;
};

TEST_F(DialogTest, TemplateControlsCaptionsIdsAndGeometry) {
  Make({{1, false}});
  // The template's rectangles are in dialog units, which depend on the font, so the expected
  // pixels are worked out from the font the dialog really uses.
  const DialogBaseUnits u = DialogBaseUnits::ForFont(dlg->font());
  ASSERT_GT(u.x, 0);
  ASSERT_GT(u.y, 0);
  EXPECT_EQ(dlg->windowTitle(), "Trueline Alignment Application");
  for (const ControlTemplate& c : MainDialogTemplate().controls) {
    // Labels share this id, so it does not lead to one particular widget.
    if (c.id == IDC_STATIC) continue;
    QWidget* w = C(c.id);
    ASSERT_NE(w, nullptr) << c.id;
    EXPECT_EQ(w->objectName(), QString::number(c.id));
    // The object name is the decimal id, so looking a control up by name must lead to the same
    // widget as looking it up by id.
    EXPECT_EQ(w, dlg->findChild<QWidget*>(QString::number(c.id)));
    const QRect want = u.ToPixels(c.rect);
    // Combo boxes are one line high; up-downs and their buddies are checked below.
    if (c.kind == ControlKind::UpDown || c.id == IDC_AIMER_X || c.id == IDC_AIMER_Y) continue;
    if (c.kind == ControlKind::ComboDropDown) {
      EXPECT_EQ(w->geometry().topLeft(), want.topLeft());
      EXPECT_EQ(w->geometry().width(), want.width());
      continue;
    }
    EXPECT_EQ(w->geometry(), want) << c.id;
  }
  EXPECT_EQ(Text(IDC_READ_DATA), "Read Data From Imager");
  EXPECT_EQ(Text(IDC_CREATE_PAGE), "Create Alignment Page");
  EXPECT_EQ(qobject_cast<QGroupBox*>(C(IDC_IMAGER_DATA_GROUP))->title(), "Imager Data");
  EXPECT_EQ(qobject_cast<QGroupBox*>(C(IDC_AIMER_GROUP))->title(), "Aimer Coordinates");
  for (int hidden : {IDOK, IDCANCEL, IDC_BUTTON1}) EXPECT_FALSE(C(hidden)->isVisible()) << hidden;
  EXPECT_TRUE(qobject_cast<QPushButton*>(C(IDC_BUTTON1))->isDefault());
  // The serial number edits are bordered; the coordinate edits are centred without a border.
  for (int id : {IDC_DEVICE_SERIAL, IDC_ENGINE_SERIAL}) EXPECT_TRUE(qobject_cast<QLineEdit*>(C(id))->hasFrame()) << id;
  for (int id : {IDC_AIMER_X, IDC_AIMER_Y}) {
    EXPECT_FALSE(qobject_cast<QLineEdit*>(C(id))->hasFrame()) << id;
    // alignment() also carries the vertical bits, so the mask is needed before comparing with a
    // purely horizontal value.
    EXPECT_EQ(qobject_cast<QLineEdit*>(C(id))->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter) << id;
  }
  EXPECT_EQ(qobject_cast<QLabel*>(C(IDC_STATUS))->frameShadow(), QFrame::Sunken);

  // The up-downs sit at the right edge of their buddies, which give up that width.
  for (auto [spin, edit] : {std::pair{IDC_AIMER_X_SPIN, IDC_AIMER_X}, std::pair{IDC_AIMER_Y_SPIN, IDC_AIMER_Y}}) {
    auto* ud = qobject_cast<CUpDownCtrl*>(C(spin));
    ASSERT_NE(ud, nullptr);
    EXPECT_EQ(ud->Buddy(), C(edit));
    const QRect buddy = u.ToPixels(FindControl(MainDialogTemplate(), edit)->rect);
    EXPECT_EQ(ud->geometry().right(), buddy.right());
    // QRect's right() is the last pixel inside the rectangle. If the edit ends at pixel 99, the
    // up-down has to start at 100, with neither a gap nor an overlap.
    EXPECT_EQ(C(edit)->geometry().right() + 1, ud->geometry().left());
    EXPECT_EQ(ud->geometry().height(), buddy.height());
  }
  EXPECT_EQ(qobject_cast<CUpDownCtrl*>(C(IDC_AIMER_X_SPIN))->Lower(), -1);
  EXPECT_EQ(qobject_cast<CUpDownCtrl*>(C(IDC_AIMER_X_SPIN))->Upper(), 1279);
  EXPECT_EQ(qobject_cast<CUpDownCtrl*>(C(IDC_AIMER_Y_SPIN))->Upper(), 959);

  // Tab order follows the template over the controls that take focus.
  std::vector<int> order;
  QWidget* w = C(IDC_RV10);
  // The focus chain is a ring, so the walk ends on coming back to its first widget. The limit of
  // 40 is a stop in case the chain does not lead back there.
  do {
    bool ok = false;
    const int id = w->objectName().toInt(&ok);
    // Qt's inner widgets have no numeric name and drop out through ok; the ids below 1000 are
    // those of the standard buttons. Enabled state is not tested, which is why the Create button
    // is in the expected list although it is disabled at the start.
    if (ok && id >= 1000 && w->isVisible() && w->focusPolicy() != Qt::NoFocus) order.push_back(id);
    w = w->nextInFocusChain();
  } while (w != C(IDC_RV10) && order.size() < 40);
  const std::vector<int> expected{IDC_RV10, IDC_RV50, IDC_DEVICE_SERIAL, IDC_AIMER_X, IDC_ENGINE_SERIAL, IDC_AIMER_Y,
                                  IDC_COM_PORT, IDC_READ_DATA, IDC_LETTER, IDC_A4, IDC_CREATE_PAGE};
  EXPECT_EQ(order, expected);
}

TEST_F(DialogTest, StartState) {
  Make({{1, false}});
  EXPECT_EQ(Text(IDC_AIMER_X), "-1");
  EXPECT_EQ(Text(IDC_AIMER_Y), "-1");
  EXPECT_TRUE(Checked(IDC_RV10));
  EXPECT_FALSE(Checked(IDC_RV50));
  EXPECT_TRUE(Checked(IDC_LETTER));
  EXPECT_FALSE(Checked(IDC_A4));
  EXPECT_EQ(Text(IDC_STATUS), "");
  EXPECT_EQ(Text(IDC_DEVICE_SERIAL), "");
  // Both coordinates still hold -1 and RV10 has no engine serial number yet, so a page cannot be
  // made.
  EXPECT_FALSE(Enabled(IDC_CREATE_PAGE));
  EXPECT_TRUE(Enabled(IDC_READ_DATA));
  EXPECT_TRUE(dlg->Logic().IsInitialized());
  // The PDF and About items of the window's menu; F1 is the About item's.
  const QList<QAction*> items = dlg->SystemMenu()->actions();
  ASSERT_EQ(items.size(), 4);
  EXPECT_TRUE(items[0]->isSeparator());
  EXPECT_EQ(items[1]->text(), "Save for Printing (PDF)...");
  EXPECT_EQ(items[2]->text(), "Verify Alignment...");
  EXPECT_EQ(items[3]->text(), "&About Trueline...\tF1");
  items[3]->trigger();
  EXPECT_EQ(services.aboutShown, 1);
  // A window shortcut needs the window active, which another program's
  // window on the same display may have taken meanwhile.
  dlg->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(dlg.get()));
  QTest::keyClick(dlg.get(), Qt::Key_F1);
  EXPECT_EQ(services.aboutShown, 2);
  EXPECT_TRUE(services.messages.empty());
}

// Qt makes radio buttons with the same parent exclusive unless they are grouped. Without two
// separate groups the click on A4 would clear RV50. The logic's values are positions within each
// group, so the second button gives 1.
TEST_F(DialogTest, RadioGroupsAreApart) {
  Make({{1, false}});
  Click(IDC_RV50);
  Click(IDC_A4);
  EXPECT_FALSE(Checked(IDC_RV10));
  EXPECT_TRUE(Checked(IDC_RV50));
  EXPECT_FALSE(Checked(IDC_LETTER));
  EXPECT_TRUE(Checked(IDC_A4));
  EXPECT_EQ(dlg->Logic().m_productType, 1);
  EXPECT_EQ(dlg->Logic().m_paperSize, 1);
}

TEST(PreferredPort, ComNamesAndDevicePathsThroughThePortList) {
  // The process id keeps test runs going on at the same time from sharing one settings file.
  const std::string file =
      (std::filesystem::temp_directory_path() / ("tl-ui-settings-" + std::to_string(getpid()) + ".toml")).string();
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the lookups read it.
  std::ofstream(file) << "[[ports]]\ndriver = '\\Device\\RORADU11'\nname = 'COM12'\npath = '/dev/pts/97'\n";
  SetEnv("QMX_SETTINGS", file);
  EXPECT_EQ(PortNumberOf("COM12"), 12);
  EXPECT_EQ(PortNumberOf("/dev/pts/97"), 12);
  // A well-formed name is not enough: a port missing from the list gives no number, not 250.
  EXPECT_EQ(PortNumberOf("COM250"), std::nullopt);
  // The variable belongs to the whole process, so it is removed to keep later tests from reading
  // this port list.
  UnsetEnv("QMX_SETTINGS");
  std::filesystem::remove(file);
}

TEST_F(DialogTest, NoPortsLeavesReadDisabled) {
  Make({});
  EXPECT_EQ(qobject_cast<QComboBox*>(C(IDC_COM_PORT))->count(), 0);
  EXPECT_FALSE(Enabled(IDC_READ_DATA));
  // The current port is still 1 although the list is empty. The number therefore does not tell
  // whether a port can be used; the combo box selection does.
  EXPECT_EQ(dlg->Logic().m_currentPort, 1);
}

TEST_F(DialogTest, CreateEnablingRules) {
  Make({{1, false}});
  // RV50 with both coordinates and no serial numbers.
  Click(IDC_RV50);
  TypeInto(C(IDC_AIMER_X), "640");
  EXPECT_FALSE(Enabled(IDC_CREATE_PAGE));  // Y is still -1
  TypeInto(C(IDC_AIMER_Y), "480");
  EXPECT_TRUE(Enabled(IDC_CREATE_PAGE));

  // Back to RV10: the radio buttons refresh nothing, the next coordinate edit does.
  Click(IDC_RV10);
  EXPECT_TRUE(Enabled(IDC_CREATE_PAGE));
  TypeInto(C(IDC_AIMER_X), "641");
  EXPECT_FALSE(Enabled(IDC_CREATE_PAGE));
  // The engine serial number alone refreshes nothing either.
  TypeInto(C(IDC_ENGINE_SERIAL), "E123");
  EXPECT_FALSE(Enabled(IDC_CREATE_PAGE));
  // This edit brings no new condition of its own. It causes the refresh that finally takes the
  // engine serial number typed above into account.
  TypeInto(C(IDC_AIMER_X), "640");
  EXPECT_TRUE(Enabled(IDC_CREATE_PAGE));
  // Zero is not a coordinate.
  TypeInto(C(IDC_AIMER_Y), "0");
  EXPECT_FALSE(Enabled(IDC_CREATE_PAGE));
  // The device serial number is never required.
  EXPECT_EQ(Text(IDC_DEVICE_SERIAL), "");
  EXPECT_TRUE(services.messages.empty());
}

TEST_F(DialogTest, CoordinateEditsTakeDigitsAndReportAnEmptyField) {
  Make({{1, false}});
  // The characters arrive one at a time, so the letter and the minus sign are dropped and the
  // digits on either side of them remain.
  TypeInto(C(IDC_AIMER_X), "6a4-0");
  EXPECT_EQ(Text(IDC_AIMER_X), "640");
  TypeInto(C(IDC_AIMER_X), "");
  ASSERT_EQ(services.messages.size(), 1u);
  EXPECT_EQ(services.messages[0], "Please enter an integer.");
  // A page is not made from the previous value while the field is empty.
  Click(IDC_RV50);
  TypeInto(C(IDC_AIMER_Y), "480");
  // X is still empty while Y is typed, which may add messages of its own. They are cleared so that
  // the next check sees just those of the create command.
  services.messages.clear();
  // Calls the handler directly, because a click would do nothing if the button is disabled. The
  // handler has to refuse an empty field by itself.
  dlg->Logic().OnCommand(IDC_CREATE_PAGE, BN_CLICKED);
  EXPECT_EQ(services.messages, std::vector<std::string>{"Please enter an integer."});
  EXPECT_TRUE(calls.points.empty());
  EXPECT_TRUE(services.saveRequests.empty());
}

TEST_F(DialogTest, CoordinateEditsRefuseTypedNonDigitsOnly) {
  Make({{1, false}});
  // The start value -1 can be edited key by key, as a digits-only edit allows.
  auto* x = qobject_cast<QLineEdit*>(C(IDC_AIMER_X));
  x->setFocus();
  x->end(false);
  QTest::keyClicks(x, "a-");
  EXPECT_EQ(Text(IDC_AIMER_X), "-1");
  // The check applies to characters being entered, not to the text as a whole. So "-1" may become
  // "-" and then "-5", although a typed minus sign is refused.
  QTest::keyClick(x, Qt::Key_Backspace);
  EXPECT_EQ(Text(IDC_AIMER_X), "-");
  QTest::keyClicks(x, "5");
  EXPECT_EQ(Text(IDC_AIMER_X), "-5");
  x->home(false);
  QTest::keyClick(x, Qt::Key_Delete);
  EXPECT_EQ(Text(IDC_AIMER_X), "5");
  // After Home and Delete the cursor stands before the 5, so the accepted 1 goes in front of it
  // and gives "15"; the other three characters are refused.
  QTest::keyClicks(x, "1+.e");
  EXPECT_EQ(Text(IDC_AIMER_X), "15");
}

TEST_F(DialogTest, SerialNumbersReadBeyondTheLimitCanBeShortened) {
  // 57 and 100 characters make 157 together, above the 126 that typing allows. What the imager
  // sends is shown in full all the same.
  identity = {640, 480, std::string(57, 'D'), std::string(100, 'E'), 200};
  Make({{1, false}});
  Click(IDC_READ_DATA);
  ASSERT_EQ(Text(IDC_ENGINE_SERIAL).size(), 100);
  auto* engine = qobject_cast<QLineEdit*>(C(IDC_ENGINE_SERIAL));
  engine->setFocus();
  engine->end(false);
  // 57 + 99 is still above the limit, so a rule looking just at the resulting length would block
  // this key and leave the user unable to shorten the text.
  QTest::keyClick(engine, Qt::Key_Backspace);
  EXPECT_EQ(Text(IDC_ENGINE_SERIAL).size(), 99);
  // Nothing can be added while the two are too long together.
  QTest::keyClicks(engine, "X");
  engine->insert("YZ");
  QTest::keyClicks(qobject_cast<QLineEdit*>(C(IDC_DEVICE_SERIAL)), "X");
  EXPECT_EQ(Text(IDC_DEVICE_SERIAL).size(), 57);
  EXPECT_EQ(Text(IDC_ENGINE_SERIAL), QString(99, 'E'));
  // Once they fit again, typing is held to the limit.
  engine->setSelection(69, 30);
  // Removes the 30 selected characters of 99. The remaining 69 and the device's 57 make exactly
  // 126, so the letters typed next find no room.
  QTest::keyClick(engine, Qt::Key_Backspace);
  QTest::keyClicks(engine, "XYZ");
  EXPECT_EQ(Text(IDC_ENGINE_SERIAL), QString(69, 'E'));
}

TEST_F(DialogTest, UpDownStepsItsBuddyWithinTheRange) {
  Make({{1, false}});
  auto* ud = qobject_cast<CUpDownCtrl*>(C(IDC_AIMER_X_SPIN));
  QTest::mouseClick(ud->findChild<QWidget*>("up"), Qt::LeftButton);
  EXPECT_EQ(Text(IDC_AIMER_X), "0");
  QTest::keyClick(C(IDC_AIMER_X), Qt::Key_Up);
  EXPECT_EQ(Text(IDC_AIMER_X), "1");
  // Three steps down from 1 give 0, -1 and again -1: the value stops at the lower end and does not
  // wrap round to the top.
  QTest::mouseClick(ud->findChild<QWidget*>("down"), Qt::LeftButton);
  QTest::mouseClick(ud->findChild<QWidget*>("down"), Qt::LeftButton);
  QTest::mouseClick(ud->findChild<QWidget*>("down"), Qt::LeftButton);
  EXPECT_EQ(Text(IDC_AIMER_X), "-1");
  TypeInto(C(IDC_AIMER_Y), "959");
  QTest::keyClick(C(IDC_AIMER_Y), Qt::Key_Up);
  EXPECT_EQ(Text(IDC_AIMER_Y), "959");
  QTest::keyClick(C(IDC_AIMER_Y), Qt::Key_Down);
  EXPECT_EQ(Text(IDC_AIMER_Y), "958");
}

TEST_F(DialogTest, PortListOrderSelectionAndTooltips) {
  Make({{1, false}, {7, true}}, 7);
  auto* ports = qobject_cast<QComboBox*>(C(IDC_COM_PORT));
  ASSERT_EQ(ports->count(), 2);
  EXPECT_EQ(ports->itemText(0), "COM1 - Serial");
  EXPECT_EQ(ports->itemText(1), "COM7 - USB");
  // The dialog selects the entry whose number equals the current port, not the first one in the
  // list.
  EXPECT_EQ(ports->currentIndex(), 1);
  EXPECT_EQ(dlg->Logic().m_currentPort, 7);
  EXPECT_EQ(ports->itemData(0, Qt::ToolTipRole).toString(), "/dev/ttyTEST1");
  EXPECT_EQ(ports->toolTip(), "/dev/ttyTEST7");

  // Choosing an entry takes its port; typing into the field leaves no selection.
  ports->setFocus();
  QTest::keyClick(ports, Qt::Key_Up);
  EXPECT_EQ(dlg->Logic().m_currentPort, 1);
  EXPECT_TRUE(Enabled(IDC_READ_DATA));
  TypeInto(ports, "COM9");
  EXPECT_FALSE(Enabled(IDC_READ_DATA));
  // Typed text clears the selection but not the remembered port, so reading is held back by the
  // disabled button and not by the port number.
  EXPECT_EQ(dlg->Logic().m_currentPort, 1);
}

TEST_F(DialogTest, WithoutAUsbPortTheFirstEntryIsSelected) {
  // The current port, 1, is not in the list. The selection falls back to the first entry, and the
  // logic has to take over that entry's number, 3.
  Make({{3, false}, {4, false}}, 1);
  EXPECT_EQ(qobject_cast<QComboBox*>(C(IDC_COM_PORT))->currentIndex(), 0);
  EXPECT_EQ(dlg->Logic().m_currentPort, 3);
}

TEST_F(DialogTest, ReadDataFillsTheFieldsAndAPortFailureChangesNothing) {
  Make({{1, false}, {7, true}}, 7);
  readError = kNoSuchFile;
  Click(IDC_READ_DATA);
  ASSERT_EQ(services.messages.size(), 1u);
  EXPECT_EQ(services.messages[0], kNoSuchFileText);
  EXPECT_EQ(Text(IDC_AIMER_X), "-1");
  EXPECT_EQ(Text(IDC_STATUS), "");

  readError = 0;
  identity = {640, 480, "21098765AB", "E1234567AB", 120};
  Click(IDC_READ_DATA);
  EXPECT_EQ(readPorts, (std::vector<int>{7, 7}));
  EXPECT_EQ(Text(IDC_AIMER_X), "640");
  EXPECT_EQ(Text(IDC_AIMER_Y), "480");
  EXPECT_EQ(Text(IDC_DEVICE_SERIAL), "21098765AB");
  EXPECT_EQ(Text(IDC_ENGINE_SERIAL), "E1234567AB");
  // A label takes a single ampersand as the mark of a shortcut key, so the status text doubles it
  // and the user sees one.
  EXPECT_EQ(Text(IDC_STATUS), "Serial Numbers && Aimer Point Read Successfully.");
  EXPECT_EQ(Shown(IDC_STATUS), "Serial Numbers & Aimer Point Read Successfully.");
  EXPECT_TRUE(Enabled(IDC_CREATE_PAGE));  // refreshed after the read, RV10 with an engine serial
}

// Not one byte back to any query: a message box, and the fields and status
// stay as they were. The busy cursor shows while the queries run, and only then.
TEST_F(DialogTest, ASilentImagerIsReportedAndChangesNothing) {
  Make({{1, false}, {7, true}}, 7);
  identity = {640, 480, "21098765AB", "E1234567AB", 120};
  Click(IDC_READ_DATA);
  EXPECT_EQ(Text(IDC_AIMER_X), "640");
  identity = {};  // nothing came back
  // A value that did not come from the imager, to tell fields left alone from fields filled again
  // with the same data.
  TypeInto(C(IDC_DEVICE_SERIAL), "KEPT");
  Click(IDC_READ_DATA);
  ASSERT_EQ(services.messages, std::vector<std::string>{"The imager on COM7 did not answer."});
  EXPECT_EQ(Text(IDC_AIMER_X), "640");
  EXPECT_EQ(Text(IDC_DEVICE_SERIAL), "KEPT");
  EXPECT_EQ(Text(IDC_STATUS), "Serial Numbers && Aimer Point Read Successfully.");
  // A reply without its marker is still an answer.
  identity = {0, 0, "", "", 3};
  Click(IDC_READ_DATA);
  EXPECT_EQ(services.messages.size(), 1u);
  EXPECT_EQ(Text(IDC_AIMER_X), "0");
  // Three reads have run by now: the good one, the silent one and the one without a marker. The
  // parentheses make a vector of three wait cursors.
  EXPECT_EQ(cursorWhileReading, (std::vector<Qt::CursorShape>(3, Qt::WaitCursor)));
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  // A port failure restores the cursor too; a port in use says so, not "Permission denied".
  readError = kPortBusy;
  Click(IDC_READ_DATA);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  ASSERT_EQ(services.messages.size(), 2u);
  EXPECT_EQ(services.messages[1], kPortBusyText);
}

// Typed serial numbers are UTF-8; the page gets their Windows-1252 bytes, and a
// character that code page cannot hold is refused before anything is drawn.
TEST_F(DialogTest, SerialNumbersAreConvertedToThePagesCodePage) {
  Make({{1, false}});
  // No answer stands for a cancelled save dialog, so the run ends after the page has been composed
  // and no file is written.
  services.saveAnswer = std::nullopt;
  Click(IDC_RV50);
  TypeInto(C(IDC_AIMER_X), "640");
  TypeInto(C(IDC_AIMER_Y), "480");
  // Typed as an input method would, beyond the keys the test tool can press.
  auto typeText = [&](int id, const char* utf8) {
    auto* e = qobject_cast<QLineEdit*>(C(id));
    e->setFocus();
    e->selectAll();
    e->insert(QString::fromUtf8(utf8));
  };
  typeText(IDC_DEVICE_SERIAL, "S\xC3\xA9rie");
  // The literal is split because a hex escape takes as many hex digits as follow; joined, the 1
  // would become part of the last byte.
  typeText(IDC_ENGINE_SERIAL, "\xE2\x82\xAC" "1");
  Click(IDC_CREATE_PAGE);
  ASSERT_EQ(calls.symbols.size(), 1u);
  // In Windows-1252 é is the byte E9 and the euro sign is 80. The symbol joins the two numbers
  // with a space, the caption with a line break.
  EXPECT_EQ(calls.symbols[0], "S\xE9rie \x80" "1");
  EXPECT_EQ(calls.captions[0], "S\xE9rie\n\x80" "1");
  EXPECT_TRUE(services.messages.empty());

  typeText(IDC_ENGINE_SERIAL, "E\xCE\xA9");
  Click(IDC_CREATE_PAGE);
  EXPECT_EQ(calls.symbols.size(), 1u);  // nothing composed
  ASSERT_EQ(services.messages.size(), 1u);
  EXPECT_EQ(services.messages[0],
            "The engine serial number: \"\xCE\xA9\" (U+03A9) is not a character of the page's code page "
            "(Windows-1252).");
  EXPECT_EQ(Text(IDC_STATUS), QString::fromStdString(Numbered("Create Form Failed: ", kInvalid)));
  EXPECT_EQ(services.saveRequests.size(), 1u);  // the first page's
}

// "Save for Printing (PDF)..." beside the About item: the page of the fields as
// a PDF, through its own save dialog; without the data a message says what is missing.
TEST_F(DialogTest, SaveForPrintingWritesThePagePdf) {
  Make({{1, false}});
  const QList<QAction*> items = dlg->SystemMenu()->actions();
  ASSERT_EQ(items.size(), 4);
  items[1]->trigger();
  EXPECT_EQ(services.messages, std::vector<std::string>{kSavePdfNeedsData});
  EXPECT_TRUE(services.saveRequests.empty());

  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("tl-pdf-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  services.saveAnswer = (dir / "page.pdf").string();
  Click(IDC_RV50);
  Click(IDC_A4);
  TypeInto(C(IDC_AIMER_X), "640");
  TypeInto(C(IDC_AIMER_Y), "480");
  items[1]->trigger();
  ASSERT_EQ(services.saveRequests.size(), 1u);
  EXPECT_EQ(services.saveRequests[0].title, "Save Alignment Page for Printing");
  EXPECT_EQ(services.saveRequests[0].filter, "PDF Files|*.pdf");
  EXPECT_EQ(services.saveRequests[0].defaultExtension, "pdf");
  EXPECT_EQ(calls.formIds, (std::vector<std::pair<int, int>>{{1, 1}}));
  EXPECT_TRUE(calls.saved.empty());  // no BMP
  EXPECT_EQ(Text(IDC_STATUS), "Aligment Form Saved Successfully");
  {
    // The enclosing block closes the file before the folder is removed; Windows does not delete a
    // file that is open.
    std::ifstream in(dir / "page.pdf", std::ios::binary);
    std::string head(5, '\0');
    in.read(head.data(), 5);
    EXPECT_EQ(head, "%PDF-");
  }

  services.saveAnswer = std::nullopt;
  items[1]->trigger();
  EXPECT_EQ(Text(IDC_STATUS), "Save Form Canceled");
  services.saveAnswer = (dir / "missing" / "page.pdf").string();
  items[1]->trigger();
  EXPECT_EQ(Text(IDC_STATUS), QString::fromStdString(Numbered("Save Form Failed: ", kNoSuchFolder)));
  std::filesystem::remove_all(dir);
}

// One choice of product and paper with an aimer centre, and the form and point that the composer
// must receive for it.
struct PointCase {
  int product;  // radio to click
  int paper;
  int x, y;
  std::pair<int, int> form;
  AlignmentPoint point;
};

TEST_F(DialogTest, PointsFormsAndTextsHandedToTheComposer) {
  // RV10 uses form {0, 0} for both papers and takes 51 off each coordinate: 640 - 51 = 589 and 480
  // - 51 = 429. RV50 Letter takes off 51 and 15, giving 589 and 465. RV50 A4 hands the point over
  // unchanged.
  const PointCase cases[] = {
      {IDC_RV10, IDC_LETTER, 640, 480, {0, 0}, {589, 429}},
      {IDC_RV10, IDC_A4, 640, 480, {0, 0}, {589, 429}},
      {IDC_RV50, IDC_LETTER, 640, 480, {1, 0}, {589, 465}},
      {IDC_RV50, IDC_A4, 640, 480, {1, 1}, {640, 480}},
  };
  Make({{1, false}});
  services.saveAnswer = std::nullopt;
  TypeInto(C(IDC_DEVICE_SERIAL), "ABC");
  TypeInto(C(IDC_ENGINE_SERIAL), "123");
  for (const PointCase& c : cases) {
    // Drops the previous case's record, so index 0 below belongs to this case.
    calls = {};
    Click(c.product);
    Click(c.paper);
    // The coordinates come after the radio buttons because a coordinate edit refreshes the Create
    // button and a radio click does not.
    TypeInto(C(IDC_AIMER_X), QString::number(c.x));
    TypeInto(C(IDC_AIMER_Y), QString::number(c.y));
    ASSERT_TRUE(Enabled(IDC_CREATE_PAGE));
    Click(IDC_CREATE_PAGE);
    ASSERT_EQ(calls.points.size(), 1u) << c.product << "/" << c.paper;
    EXPECT_EQ(calls.formIds, (std::vector<std::pair<int, int>>{c.form}));
    EXPECT_EQ(calls.points[0].x, c.point.x);
    EXPECT_EQ(calls.points[0].y, c.point.y);
    EXPECT_EQ(calls.symbols[0], "ABC 123");
    EXPECT_EQ(calls.captions[0], "ABC\n123");
    EXPECT_EQ(Text(IDC_STATUS), "Save Form Canceled");
  }
}

TEST_F(DialogTest, SaveStepRequestAndSuccess) {
  Make({{1, false}});
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("tl-ui-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string file = (dir / "page.bmp").string();
  std::ofstream(file) << "an older file";  // replaced without asking
  services.saveAnswer = file;
  // The status line shows each step while it runs.
  std::vector<std::string> shown;
  // Reads the label from inside a running step. The composer's add, the save question and the
  // write call it in turn, which gives the three texts compared below.
  auto look = [&] { shown.push_back(qobject_cast<QLabel*>(C(IDC_STATUS))->text().toStdString()); };
  calls.onAdd = look;
  services.onAsk = look;
  calls.onSave = look;
  Click(IDC_RV50);
  TypeInto(C(IDC_AIMER_X), "640");
  TypeInto(C(IDC_AIMER_Y), "480");
  Click(IDC_CREATE_PAGE);
  ASSERT_EQ(services.saveRequests.size(), 1u);
  const SaveFileRequest& r = services.saveRequests[0];
  EXPECT_EQ(r.title, "Save Alignment Bitmap");
  EXPECT_EQ(r.filter, "Bmp Files|*.bmp");
  EXPECT_EQ(r.defaultExtension, "bmp");
  EXPECT_EQ(r.initialName, "");
  EXPECT_FALSE(r.confirmOverwrite);
  EXPECT_EQ(Text(IDC_STATUS), "Aligment Form Saved Successfully");
  EXPECT_EQ(shown, (std::vector<std::string>{"Creating Aligment Form...", "Aligment Form Ready...",
                                             "Writing Aligment Form..."}));
  trueline::PageImage page;
  // The file held plain text before, so reading it as a bitmap also proves that its old content
  // was replaced.
  ASSERT_TRUE(trueline::ReadPageBmp(file, page, nullptr));
  EXPECT_EQ(page.width, 2428);
  EXPECT_EQ(page.height, 1876);
  std::filesystem::remove_all(dir);
}

TEST_F(DialogTest, FailedSaveKeepsItsStatus) {
  Make({{1, false}});
  services.saveAnswer = "/nonexistent-folder-tl6/page.bmp";
  Click(IDC_RV50);
  TypeInto(C(IDC_AIMER_X), "640");
  TypeInto(C(IDC_AIMER_Y), "480");
  Click(IDC_CREATE_PAGE);
  EXPECT_EQ(Text(IDC_STATUS), trueline::FormatStatus("Save Form Failed: %d", kNoSuchFolder).c_str());
  EXPECT_EQ(Text(IDC_STATUS), QString::fromStdString(Numbered("Save Form Failed: ", kNoSuchFolder)));
}

TEST_F(DialogTest, EncoderFailureShowsMinusOneAndNoSaveDialog) {
  // Has to come before Make, which picks the composer factory.
  failEncoder = true;
  Make({{1, false}});
  Click(IDC_RV50);
  TypeInto(C(IDC_AIMER_X), "640");
  TypeInto(C(IDC_AIMER_Y), "480");
  Click(IDC_CREATE_PAGE);
  EXPECT_EQ(Text(IDC_STATUS), "Create Form Failed: -1");
  EXPECT_TRUE(services.saveRequests.empty());
}

TEST_F(DialogTest, SerialNumbersTogetherFit126Characters) {
  Make({{1, false}});
  TypeInto(C(IDC_DEVICE_SERIAL), QString(100, 'D'));
  // Typed one by one, the first 26 characters fill the 126 left over from the device's 100, and
  // the last four are refused.
  TypeInto(C(IDC_ENGINE_SERIAL), QString(30, 'E'));
  EXPECT_EQ(Text(IDC_ENGINE_SERIAL).size(), 26);
  // Pasting more than fits is refused as a whole, not cut.
  auto* device = qobject_cast<QLineEdit*>(C(IDC_DEVICE_SERIAL));
  device->end(false);
  // 100 + 26 + 2 would be 128. Once the engine number is cut to one character, the same two
  // letters fit, since 100 + 1 + 2 is 103.
  device->insert("XY");
  EXPECT_EQ(Text(IDC_DEVICE_SERIAL), QString(100, 'D'));
  TypeInto(C(IDC_ENGINE_SERIAL), "E");
  QTest::keyClicks(device, "XY");
  EXPECT_EQ(Text(IDC_DEVICE_SERIAL).size(), 102);
}

TEST_F(DialogTest, EnterEndsNothingEscapeEndsTheDialog) {
  Make({{1, false}});
  for (int id : {IDC_DEVICE_SERIAL, IDC_AIMER_X, IDC_RV10}) {
    C(id)->setFocus();
    QTest::keyClick(C(id), Qt::Key_Return);
    EXPECT_TRUE(dlg->isVisible()) << id;
  }
  auto* ports = qobject_cast<QComboBox*>(C(IDC_COM_PORT));
  ports->lineEdit()->setFocus();
  QTest::keyClick(ports->lineEdit(), Qt::Key_Return);
  EXPECT_TRUE(dlg->isVisible());
  // An editable combo box in Qt can add the typed text to its list on Enter, so the count shows
  // that no port entry was made up.
  EXPECT_EQ(ports->count(), 1);
  EXPECT_EQ(ports->currentIndex(), 0);
  QTest::keyClick(C(IDC_DEVICE_SERIAL), Qt::Key_Escape);
  EXPECT_FALSE(dlg->isVisible());
  EXPECT_EQ(dlg->result(), QDialog::Rejected);

  // The close box.
  Make({{1, false}});
  // A new dialog's result already equals Rejected. Setting the opposite first shows that closing
  // the window is what changes it.
  dlg->setResult(QDialog::Accepted);
  EXPECT_TRUE(dlg->close());
  EXPECT_FALSE(dlg->isVisible());
  EXPECT_EQ(dlg->result(), QDialog::Rejected);
}

TEST(SaveDialog, ConfiguredAsTheRequestAsks) {
  App();
  SaveFileRequest r{"Save Alignment Bitmap", "Bmp Files|*.bmp", "bmp", "", false};
  std::unique_ptr<QFileDialog> dlg(MakeSaveFileDialog(nullptr, r));
  EXPECT_EQ(dlg->windowTitle(), "Save Alignment Bitmap");
  // The request uses the Windows form, with a bar between description and pattern; Qt wants the
  // pattern in parentheses.
  EXPECT_EQ(dlg->nameFilters(), QStringList{"Bmp Files (*.bmp)"});
  EXPECT_EQ(dlg->defaultSuffix(), "bmp");
  EXPECT_EQ(dlg->acceptMode(), QFileDialog::AcceptSave);
  EXPECT_TRUE(dlg->testOption(QFileDialog::DontConfirmOverwrite));
  EXPECT_EQ(WithDefaultExtension("/tmp/page", "bmp"), "/tmp/page.bmp");
  EXPECT_EQ(WithDefaultExtension("/tmp/page.bmp", "bmp"), "/tmp/page.bmp");
  // The dot in the folder name must not count as an extension. A different extension on the file
  // itself, as in the last case, is kept.
  EXPECT_EQ(WithDefaultExtension("/tmp/my.dir/page", "bmp"), "/tmp/my.dir/page.bmp");
  EXPECT_EQ(WithDefaultExtension("/tmp/page.png", "bmp"), "/tmp/page.png");
}

// Spaces around the number are accepted, but text that is not wholly an integer gives no value.
// "-0" is refused too, and a number too large for an int gives no value instead of a clipped one.
TEST(DialogParse, IntegersAsTheClassLibraryReadsThem) {
  EXPECT_EQ(ParseDialogInt("640"), 640);
  EXPECT_EQ(ParseDialogInt(" -1 "), -1);
  EXPECT_EQ(ParseDialogInt("0"), 0);
  EXPECT_EQ(ParseDialogInt(""), std::nullopt);
  EXPECT_EQ(ParseDialogInt("12x"), std::nullopt);
  EXPECT_EQ(ParseDialogInt("-0"), std::nullopt);
  EXPECT_EQ(ParseDialogInt("99999999999"), std::nullopt);
}

}  // namespace
