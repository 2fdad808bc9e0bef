// The main dialog on Qt widgets: template 102 built as a QDialog, the view
// interface over its controls, and the notifications passed to CTruelineDlg.
#pragma once
#include <QDialog>
#include <QPointer>
#include <memory>
#include <vector>

#include "ui/TruelineDlg.h"
#include "ui/qt_template.h"

class QComboBox;
class QMenu;

// The modal windows on Qt: the save-file dialog, message boxes and the About box.
class QtDialogServices : public IDialogServices {
 public:
  explicit QtDialogServices(QWidget* owner) : m_owner(owner) {}
  std::optional<std::string> AskSaveFileName(const SaveFileRequest& request) override;
  void MessageBox(const std::string& text) override;
  void ShowAboutBox() override;
  void ShowVerifyWindow(const std::string& portName, int productType, int paperSize) override;

 private:
  QWidget* m_owner;
};

class QFileDialog;
// The save-file dialog as AskSaveFileName configures it (not yet shown).
QFileDialog* MakeSaveFileDialog(QWidget* owner, const SaveFileRequest& request);

class CTruelineDlgWindow : public QDialog, public ITruelineDlgView {
  Q_OBJECT
 public:
  // services: nullptr for the real modal windows. Construction runs port discovery.
  explicit CTruelineDlgWindow(IDialogServices* services = nullptr, TruelineDlgEnvironment env = {},
                              QWidget* parent = nullptr);
  ~CTruelineDlgWindow() override;

  CTruelineDlg& Logic() { return *m_logic; }
  QWidget* Control(int id) const;
  QMenu* SystemMenu() const { return m_systemMenu; }
  // Runs OnInitDialog unless it has run (showing the window does it too).
  void InitDialog();

  // ITruelineDlgView
  std::string GetDlgItemText(int id) const override;
  void SetDlgItemText(int id, const std::string& text) override;
  int GetRadioIndex(int firstId) const override;
  void SetRadioIndex(int firstId, int index) override;
  void EnableDlgItem(int id, bool enable) override;
  void SetFocusTo(int id) override;
  void ResetPortList() override;
  void InsertPortString(int index, const std::string& text, const std::string& toolTip) override;
  void SetPortSelection(int index) override;
  int GetPortSelection() const override;
  void SetUpDownRange(int id, int lower, int upper) override;
  bool HasSystemMenu() const override { return true; }
  void AppendSystemMenuSeparator() override;
  void AppendSystemMenuItem(unsigned commandId, const std::string& text) override;
  void SetIcons() override;
  void SetWaitCursor(bool on) override;

 protected:
  void showEvent(QShowEvent* event) override;
  // Windows: the items of the window's own system menu.
  bool nativeEvent(const QByteArray& eventType, void* message, qintptr* result) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void ConnectNotifications();
  void LimitSerialEdits();
  QComboBox* PortList() const;

  BuiltDialog m_built;
  std::unique_ptr<IDialogServices> m_ownServices;
  std::unique_ptr<CTruelineDlg> m_logic;
  QMenu* m_systemMenu = nullptr;
  std::vector<unsigned> m_systemMenuCommands;  // the items this dialog added
  bool m_portEdited = false;  // text typed into the port field since the last selection
  bool m_initDone = false;
  bool m_programSetsText = false;  // SetDlgItemText is writing an edit
};

// The COM number of a port given as "COMn" or a device path, through the port list.
std::optional<int> PortNumberOf(const std::string& name);

// The application: shows the main dialog modally and returns when it ends.
// preferredPort: "COMn" or a device path to select, "" for the default port.
int RunTruelineApp(int argc, char** argv, const std::string& preferredPort);
