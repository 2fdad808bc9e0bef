// The dialog's logic without any widget toolkit: a view of plain values stands
// for the controls, as a second front end would.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <tuple>

#include "ui/TruelineDlg.h"
#include "ui/alignment_page.h"

namespace {

// Stores what the dialog writes to its controls in plain maps and vectors, so the tests below can
// drive CTruelineDlg and read the results back without a widget toolkit. A test builds the view
// and a NoWindows, constructs the dialog on both, sets the view's dlg pointer and then calls
// OnInitDialog. After that it either writes to the maps directly, which the dialog is not told
// about, or goes through Type or OnCommand, which reach its handler. The last test leaves the
// dialog out and checks the page functions themselves.
class PlainView : public ITruelineDlgView {
 public:
  std::map<int, std::string> text;
  std::map<int, int> radio;
  std::map<int, bool> enabled;
  std::vector<std::string> portTexts;
  std::vector<std::string> portTips;
  int selection = -1;
  std::map<int, std::pair<int, int>> ranges;
  std::vector<std::pair<unsigned, std::string>> menu;
  // Not owned. It stays null until the test sets it, because the dialog's constructor needs the
  // view first; until then SetDlgItemText stores text without notifying.
  CTruelineDlg* dlg = nullptr;

  std::string GetDlgItemText(int id) const override {
    const auto it = text.find(id);
    return it == text.end() ? std::string() : it->second;
  }
  // Edits notify their changes, as the controls do.
  void SetDlgItemText(int id, const std::string& t) override {
    text[id] = t;
    // The handler runs inside this call, so the text is stored first: a handler that reads the
    // control back gets the new value.
    if (dlg != nullptr && (id == IDC_AIMER_X || id == IDC_AIMER_Y)) dlg->OnCommand(id, EN_CHANGE);
  }
  // Keyed by the id of the group's first button; a group that was never set reads as -1, no
  // choice.
  int GetRadioIndex(int first) const override { return radio.count(first) ? radio.at(first) : -1; }
  void SetRadioIndex(int first, int index) override { radio[first] = index; }
  void EnableDlgItem(int id, bool e) override { enabled[id] = e; }
  void SetFocusTo(int) override {}
  void ResetPortList() override {
    portTexts.clear();
    portTips.clear();
    selection = -1;
  }
  void InsertPortString(int index, const std::string& t, const std::string& tip) override {
    // Texts and tips go in at the same index, so entry i of one vector belongs to entry i of the
    // other. The index must lie between 0 and the current size.
    portTexts.insert(portTexts.begin() + index, t);
    portTips.insert(portTips.begin() + index, tip);
  }
  void SetPortSelection(int index) override { selection = index; }
  int GetPortSelection() const override { return selection; }
  void SetUpDownRange(int id, int lo, int hi) override { ranges[id] = {lo, hi}; }
  bool HasSystemMenu() const override { return true; }
  // Recorded as id 0 with empty text, so a separator takes up an entry of its own in menu.
  void AppendSystemMenuSeparator() override { menu.emplace_back(0, ""); }
  void AppendSystemMenuItem(unsigned id, const std::string& t) override { menu.emplace_back(id, t); }
  void SetIcons() override {}

  // A user's edit: the text changes and the control notifies.
  void Type(int id, const std::string& t) {
    text[id] = t;
    dlg->OnCommand(id, EN_CHANGE);
  }
};

struct NoWindows : IDialogServices {
  std::vector<std::string> messages;
  // Answers as if no file name had been chosen.
  std::optional<std::string> AskSaveFileName(const SaveFileRequest&) override { return std::nullopt; }
  void MessageBox(const std::string& t) override { messages.push_back(t); }
  void ShowAboutBox() override {}
  std::vector<std::tuple<std::string, int, int>> verifies;
  void ShowVerifyWindow(const std::string& port, int product, int paper) override { verifies.emplace_back(port, product, paper); }
};

// Two ports with the second one current. The entries' flag shows up in the list texts: false gives
// "COM1 - Serial", true gives "COM7 - USB".
TruelineDlgEnvironment TwoPorts() {
  TruelineDlgEnvironment env;
  env.discoverPorts = [](trueline::PortTable& t) {
    t.entries[0] = {1, false};
    t.entries[1] = {7, true};
    t.nCount = 2;
    t.nCurrentPort = 7;
    return true;
  };
  env.devicePathOf = [](int n) { return n == 7 ? std::string("/dev/ttyACM0") : std::string("/dev/ttyS0"); };
  return env;
}

TEST(DialogLogic, InitialisationWithoutWidgets) {
  PlainView view;
  NoWindows windows;
  CTruelineDlg dlg(view, windows, TwoPorts());
  // Must come before OnInitDialog, or the coordinate texts written there would send no
  // notifications and the last check of this test would prove nothing.
  view.dlg = &dlg;
  EXPECT_EQ(dlg.m_currentPort, 7);  // discovery ran at construction
  EXPECT_FALSE(dlg.IsInitialized());
  dlg.UpdateButtons();              // does nothing before initialisation
  EXPECT_TRUE(view.enabled.empty());
  ASSERT_TRUE(dlg.OnInitDialog());
  EXPECT_EQ(view.portTexts, (std::vector<std::string>{"COM1 - Serial", "COM7 - USB"}));
  EXPECT_EQ(view.portTips, (std::vector<std::string>{"/dev/ttyS0", "/dev/ttyACM0"}));
  // Port 7 is the current one and sits second in the table, hence index 1.
  EXPECT_EQ(view.selection, 1);
  EXPECT_EQ(view.text[IDC_AIMER_X], "-1");
  EXPECT_EQ(view.text[IDC_STATUS], "");
  EXPECT_EQ(view.radio[IDC_RV10], 0);
  EXPECT_EQ(view.radio[IDC_LETTER], 0);
  EXPECT_EQ(view.ranges[IDC_AIMER_X_SPIN], (std::pair{-1, 1279}));
  EXPECT_EQ(view.ranges[IDC_AIMER_Y_SPIN], (std::pair{-1, 959}));
  // One separator and three items, so the items start at index 1.
  ASSERT_EQ(view.menu.size(), 4u);
  EXPECT_EQ(view.menu[1], (std::pair<unsigned, std::string>{IDM_SAVEPDF, "Save for Printing (PDF)..."}));
  EXPECT_EQ(view.menu[2], (std::pair<unsigned, std::string>{IDM_VERIFY, "Verify Alignment..."}));
  EXPECT_EQ(view.menu[3], (std::pair<unsigned, std::string>{IDM_ABOUTBOX, "&About Trueline..."}));
  EXPECT_TRUE(view.enabled[IDC_READ_DATA]);
  EXPECT_FALSE(view.enabled[IDC_CREATE_PAGE]);
  EXPECT_TRUE(windows.messages.empty());  // notifications during the exchange were held back
}

// "Verify Alignment..." opens the verify window with the port, product and paper selected.
TEST(DialogLogic, VerifyUsesTheSelectedPortProductAndPaper) {
  PlainView view;
  NoWindows windows;
  CTruelineDlg dlg(view, windows, TwoPorts());
  view.dlg = &dlg;
  ASSERT_TRUE(dlg.OnInitDialog());
  // Set without a notification: the values 1 and 1 can reach the verify window only if the command
  // reads the controls when it runs.
  view.radio[IDC_RV10] = 1;
  view.radio[IDC_LETTER] = 1;
  dlg.OnSysCommand(IDM_VERIFY);
  ASSERT_EQ(windows.verifies.size(), 1u);
  EXPECT_EQ(windows.verifies[0], (std::tuple<std::string, int, int>{"COM7", 1, 1}));
}

struct Rule {
  int product;
  const char* x;
  const char* y;
  const char* engine;
  bool enabled;
};

TEST(DialogLogic, CreateEnablingTable) {
  // Product 1 needs both coordinates above 0, so "1","1" passes while "0" or "-1" does not.
  // Product 0 also needs an engine serial. 99999 lies beyond the spin range's 1279 and still
  // enables the button.
  const Rule rules[] = {
      {1, "640", "480", "", true},    {1, "1", "1", "", true},       {1, "0", "480", "", false},
      {1, "640", "-1", "", false},    {0, "640", "480", "", false},  {0, "640", "480", "E1", true},
      {0, "0", "480", "E1", false},   {1, "99999", "480", "", true},
  };
  for (const Rule& r : rules) {
    // A new view and dialog for each row, so no enabled state carries over from the row before.
    PlainView view;
    NoWindows windows;
    CTruelineDlg dlg(view, windows, TwoPorts());
    view.dlg = &dlg;
    dlg.OnInitDialog();
    view.radio[IDC_RV10] = r.product;
    view.text[IDC_ENGINE_SERIAL] = r.engine;
    view.text[IDC_AIMER_Y] = r.y;
    // Typed last: the other fields are filled silently, and this one notification makes the dialog
    // evaluate the complete row.
    view.Type(IDC_AIMER_X, r.x);
    EXPECT_EQ(view.enabled[IDC_CREATE_PAGE], r.enabled) << r.product << " " << r.x << "," << r.y << " '" << r.engine << "'";
  }
}

TEST(DialogLogic, OnlySelectionChangesAndCoordinateEditsRefresh) {
  PlainView view;
  NoWindows windows;
  CTruelineDlg dlg(view, windows, TwoPorts());
  view.dlg = &dlg;
  dlg.OnInitDialog();
  // Changed behind the dialog's back, so the read button keeps its old state until some command
  // refreshes it. That makes a refresh visible below.
  view.selection = -1;
  dlg.OnCommand(IDC_DEVICE_SERIAL, EN_CHANGE);
  dlg.OnCommand(IDC_RV50, BN_CLICKED);
  EXPECT_TRUE(view.enabled[IDC_READ_DATA]);
  // The view's radio index was not touched, so the 1 comes from the click command itself.
  EXPECT_EQ(dlg.m_productType, 1);
  dlg.OnCommand(IDC_COM_PORT, CBN_EDITCHANGE);
  EXPECT_FALSE(view.enabled[IDC_READ_DATA]);
  view.selection = 0;
  dlg.OnCommand(IDC_COM_PORT, CBN_SELCHANGE);
  EXPECT_TRUE(view.enabled[IDC_READ_DATA]);
  // Index 0 is the table's first entry, port 1.
  EXPECT_EQ(dlg.m_currentPort, 1);
}

TEST(AlignmentPage, OffsetsTextsAndStatus) {
  // The first two arguments choose the shift: 0,0 moves x by 51 (640 to 589), 0,1 moves y by 51,
  // 1,0 moves y by 15, and 1,1 leaves x alone.
  EXPECT_EQ(trueline::ComposerAimerPoint(0, 0, 640, 480).x, 589);
  EXPECT_EQ(trueline::ComposerAimerPoint(0, 1, 640, 480).y, 429);
  EXPECT_EQ(trueline::ComposerAimerPoint(1, 0, 640, 480).y, 465);
  EXPECT_EQ(trueline::ComposerAimerPoint(1, 1, 640, 480).x, 640);
  EXPECT_EQ(trueline::SymbolText("ABC", "123"), "ABC 123");
  EXPECT_EQ(trueline::CaptionText("ABC", "123"), "ABC\n123");
  EXPECT_EQ(trueline::FormatStatus(trueline::kStatusCreateFailed, -1), "Create Form Failed: -1");
  // Serial numbers that would not fit the page's text buffers are refused, not cut.
  auto composer = MakeBitmapComposer();
  trueline::PageInput in;
  in.productType = 1;
  in.aimerX = 640;
  in.aimerY = 480;
  // With the separator between them, 100 + 1 + 27 makes 128 characters, the shortest joined text
  // that is refused.
  in.deviceSerial = std::string(100, 'D');
  in.engineSerial = std::string(27, 'E');
  std::string status;
  EXPECT_FALSE(trueline::ComposeAlignmentPage(*composer, in, status));
#ifdef _WIN32
  EXPECT_EQ(status, "Create Form Failed: 87");  // ERROR_INVALID_PARAMETER
#else
  EXPECT_EQ(status, "Create Form Failed: 22");  // EINVAL
#endif
  // One character less gives 127, which fits; the same composer is used again after its failure.
  in.engineSerial.pop_back();
  EXPECT_TRUE(trueline::ComposeAlignmentPage(*composer, in, status));
  EXPECT_EQ(status, "Aligment Form Ready...");
}

}  // namespace
