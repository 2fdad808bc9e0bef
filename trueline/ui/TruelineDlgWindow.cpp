// The main dialog's widgets and their notifications.
#include "ui/TruelineDlgWindow.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QShortcut>
#include <QValidator>
#include <algorithm>
#include <cstdio>
#include <iostream>

#include "platform/port_list.h"
#include "ui/AboutDlg.h"
#include "ui/UpDownCtrl.h"
#include "ui/VerifyWindow.h"
#include "ui/alignment_page.h"
#include "ui/native_system_menu.h"

namespace {

// Lets the two serial number edits hold at most `limit` bytes together, so that
// longer input cannot be typed or pasted (rather than being cut later). The
// imager may report longer ones: the program's own texts are taken as they
// are, and the user may shorten them but not lengthen them. (A line edit stops
// applying its validator while its text fails it, so that text must not fail.)
// Counted in characters, as the page's 8-bit code page holds them.
qsizetype PageLength(const QString& text) { return text.toUcs4().size(); }

// Two of these work as a pair, one per serial edit, each reading the other's current text. With a
// limit of 20 and 12 characters in the other edit, this one can grow to 8.
class CombinedLengthValidator : public QValidator {
 public:
  CombinedLengthValidator(QLineEdit* own, QLineEdit* other, int limit, const bool& programSets)
      : QValidator(own), m_other(other), m_limit(limit), m_programSets(programSets) {
    // textChanged comes after an edit has been accepted, so while validate runs this still holds
    // the size before the edit.
    connect(own, &QLineEdit::textChanged, this, [this](const QString& text) { m_previousSize = text.size(); });
  }
  State validate(QString& input, int&) const override {
    const auto total = PageLength(input) + PageLength(m_other->text());
    // Invalid makes the line edit drop the change and keep its old text. With limit 20, 12
    // characters in the other edit and 10 here (22 in all), deleting one passes because 9 <= 10,
    // although 21 is still over; typing an eleventh is refused. Both sizes in the last test are
    // UTF-16 units, so they compare like with like.
    if (total <= m_limit || m_programSets || input.size() <= m_previousSize) return Acceptable;
    return Invalid;
  }

 private:
  QLineEdit* m_other;
  int m_limit;
  // A reference to the window's flag, not a copy, so validate sees the value at the moment of each
  // change.
  const bool& m_programSets;
  qsizetype m_previousSize = 0;
};

// For example, "PDF files|*.pdf|All files|*.*" gives "PDF files (*.pdf);;All files (*.*)". Empty
// parts are dropped before pairing, so neither half of a pair may be empty; a last part without a
// partner is ignored.
QString QtNameFilter(const std::string& filter) {
  // "Description|pattern|..." pairs become "Description (pattern)" lines.
  const QStringList parts = QString::fromStdString(filter).split(QLatin1Char('|'), Qt::SkipEmptyParts);
  QStringList filters;
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) filters << parts[i] + QStringLiteral(" (") + parts[i + 1] + ')';
  return filters.join(QStringLiteral(";;"));
}

}  // namespace

// The caller deletes the dialog when done with it; the owner, as its parent, would otherwise keep
// it until the owner itself goes.
QFileDialog* MakeSaveFileDialog(QWidget* owner, const SaveFileRequest& request) {
  auto* dlg = new QFileDialog(owner, QString::fromStdString(request.title));
  dlg->setOption(QFileDialog::DontUseNativeDialog);
  dlg->setAcceptMode(QFileDialog::AcceptSave);
  dlg->setFileMode(QFileDialog::AnyFile);
  dlg->setNameFilter(QtNameFilter(request.filter));
  dlg->setDefaultSuffix(QString::fromStdString(request.defaultExtension));
  // The option has the opposite sense to the request: it switches the overwrite question off.
  dlg->setOption(QFileDialog::DontConfirmOverwrite, !request.confirmOverwrite);
  dlg->selectFile(QString::fromStdString(request.initialName));
  return dlg;
}

std::optional<std::string> QtDialogServices::AskSaveFileName(const SaveFileRequest& request) {
  QFileDialog* dlg = MakeSaveFileDialog(m_owner, request);
  std::optional<std::string> chosen;
  // exec blocks in a nested event loop until the dialog closes; a cancel leaves chosen empty,
  // which is how the caller tells it from a path.
  if (dlg->exec() == QDialog::Accepted && !dlg->selectedFiles().isEmpty()) {
    chosen = WithDefaultExtension(dlg->selectedFiles().first().toStdString(), request.defaultExtension);
  }
  delete dlg;
  return chosen;
}

void QtDialogServices::MessageBox(const std::string& text) {
  // Without an owner there is no title to borrow, so the box gets an empty one.
  QMessageBox::warning(m_owner, m_owner != nullptr ? m_owner->windowTitle() : QString(), QString::fromStdString(text));
}

void QtDialogServices::ShowVerifyWindow(const std::string& portName, int productType, int paperSize) {
  RunVerifyWindow(m_owner, portName, productType, paperSize);
}

void QtDialogServices::ShowAboutBox() {
  CAboutDlg about(m_owner);
  about.exec();
}

// The order of the steps matters. The controls come first because the later steps look them up by
// id, the services and the menu exist before the logic is made, and the notifications are
// connected last because their handlers dereference m_logic.
CTruelineDlgWindow::CTruelineDlgWindow(IDialogServices* services, TruelineDlgEnvironment env, QWidget* parent)
    : QDialog(parent) {
  m_built = BuildFromTemplate(this, MainDialogTemplate());
  setSizeGripEnabled(true);
  for (auto [spin, buddy] : {std::pair{IDC_AIMER_X_SPIN, IDC_AIMER_X}, std::pair{IDC_AIMER_Y_SPIN, IDC_AIMER_Y}}) {
    auto* ud = qobject_cast<CUpDownCtrl*>(Control(spin));
    // Neither cast is checked: the template must hold an up-down control and a line edit under
    // these ids.
    ud->SetBuddy(qobject_cast<QLineEdit*>(Control(buddy)));
  }
  LimitSerialEdits();
  // Services passed in stay the caller's and must outlive the window; only the default ones are
  // owned here.
  if (services == nullptr) {
    m_ownServices = std::make_unique<QtDialogServices>(this);
    services = m_ownServices.get();
  }
  m_systemMenu = new QMenu(this);
  m_logic = std::make_unique<CTruelineDlg>(*this, *services, std::move(env));
  ConnectNotifications();
}

CTruelineDlgWindow::~CTruelineDlgWindow() = default;

// Gives nullptr for an unknown id. qobject_cast passes that on as nullptr, so the view methods
// that test their cast ignore such an id.
QWidget* CTruelineDlgWindow::Control(int id) const {
  const auto it = m_built.byId.find(id);
  return it == m_built.byId.end() ? nullptr : it->second;
}

QComboBox* CTruelineDlgWindow::PortList() const { return qobject_cast<QComboBox*>(Control(IDC_COM_PORT)); }

void CTruelineDlgWindow::LimitSerialEdits() {
  auto* device = qobject_cast<QLineEdit*>(Control(IDC_DEVICE_SERIAL));
  auto* engine = qobject_cast<QLineEdit*>(Control(IDC_ENGINE_SERIAL));
  const int limit = static_cast<int>(trueline::kMaxSerialChars);
  // Each validator is a child of its own edit and is deleted with it.
  device->setValidator(new CombinedLengthValidator(device, engine, limit, m_programSetsText));
  engine->setValidator(new CombinedLengthValidator(engine, device, limit, m_programSetsText));
}

void CTruelineDlgWindow::ConnectNotifications() {
  for (const ControlTemplate& c : MainDialogTemplate().controls) {
    QWidget* w = Control(c.id);
    if (c.id == IDC_STATIC || w == nullptr) continue;
    // The lambdas capture this plain copy of the id, so they do not depend on the loop's
    // reference.
    const int id = c.id;
    if (auto* b = qobject_cast<QAbstractButton*>(w)) {
      // clicked is not emitted by setChecked, so SetRadioIndex causes no notification.
      connect(b, &QAbstractButton::clicked, this, [this, id] { m_logic->OnCommand(id, BN_CLICKED); });
    } else if (auto* e = qobject_cast<QLineEdit*>(w)) {
      // Unlike clicked, textChanged also fires when SetDlgItemText writes the edit, so the logic
      // gets EN_CHANGE for its own writes and has to tell them apart itself.
      connect(e, &QLineEdit::textChanged, this, [this, id] { m_logic->OnCommand(id, EN_CHANGE); });
    }
  }
  QComboBox* ports = PortList();
  // activated reports only a user's choice, so filling the list or calling SetPortSelection sends
  // no CBN_SELCHANGE. The flag is cleared before OnCommand so that a handler asking
  // GetPortSelection gets the chosen index.
  connect(ports, &QComboBox::activated, this, [this](int index) {
    m_portEdited = false;
    PortList()->setToolTip(PortList()->itemData(index, Qt::ToolTipRole).toString());
    m_logic->OnCommand(IDC_COM_PORT, CBN_SELCHANGE);
  });
  // textEdited leaves out changes made by the program. The flag is set before OnCommand, so the
  // handler already sees -1 as the selection; the tooltip goes because it described the list
  // entry.
  connect(ports->lineEdit(), &QLineEdit::textEdited, this, [this] {
    m_portEdited = true;
    PortList()->setToolTip(QString());
    m_logic->OnCommand(IDC_COM_PORT, CBN_EDITCHANGE);
  });
  // Esc and the close box end the dialog through the hidden Cancel button's id.
  connect(qobject_cast<QPushButton*>(Control(IDCANCEL)), &QPushButton::clicked, this, &QDialog::reject);
  // There is no system menu to extend here: the About item is in the context menu and on F1.
  auto* help = new QShortcut(QKeySequence(Qt::Key_F1), this);
  connect(help, &QShortcut::activated, this, [this] { m_logic->OnSysCommand(IDM_ABOUTBOX); });
}

void CTruelineDlgWindow::InitDialog() {
  if (m_initDone) return;
  // Set before the call, so a show event raised during initialisation cannot start it a second
  // time.
  m_initDone = true;
  m_logic->OnInitDialog();
  if (QWidget* first = Control(IDC_RV10)) first->setFocus();
}

void CTruelineDlgWindow::showEvent(QShowEvent* event) {
  // Initialising on the first show rather than in the constructor leaves the caller time to set a
  // preferred port.
  InitDialog();
  QDialog::showEvent(event);
}

void CTruelineDlgWindow::contextMenuEvent(QContextMenuEvent* event) {
  // The menu has no items until the logic appends some through AppendSystemMenuItem.
  if (!m_systemMenu->isEmpty()) m_systemMenu->exec(event->globalPos());
}

bool CTruelineDlgWindow::nativeEvent(const QByteArray& eventType, void* message, qintptr* result) {
  const unsigned command = NativeSystemCommand(message);
  // Only this dialog's items: the others (move, close, ...) keep the default handling.
  if (command != 0 && std::find(m_systemMenuCommands.begin(), m_systemMenuCommands.end(), command) !=
                          m_systemMenuCommands.end()) {
    m_logic->OnSysCommand(command);
    *result = 0;
    // Returning true with a zero result tells Qt the message is dealt with, so it gets no default
    // handling.
    return true;
  }
  return QDialog::nativeEvent(eventType, message, result);
}

void CTruelineDlgWindow::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    // A focused push button takes Enter; otherwise it goes to the hidden default
    // button, which has no handler, so Enter never ends the dialog.
    auto* focused = qobject_cast<QPushButton*>(focusWidget());
    if (focused != nullptr && focused->isVisible() && focused->isEnabled()) {
      focused->click();
    } else {
      // The notification goes straight to the logic, so the hidden button need not be clickable.
      m_logic->OnCommand(IDC_BUTTON1, BN_CLICKED);
    }
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

std::string CTruelineDlgWindow::GetDlgItemText(int id) const {
  QWidget* w = Control(id);
  if (auto* e = qobject_cast<QLineEdit*>(w)) return e->text().toStdString();
  if (auto* l = qobject_cast<QLabel*>(w)) return StaticRawText(l);
  if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->text().toStdString();
  if (auto* c = qobject_cast<QComboBox*>(w)) return c->currentText().toStdString();
  if (auto* g = qobject_cast<QGroupBox*>(w)) return g->title().toStdString();
  return {};
}

void CTruelineDlgWindow::SetDlgItemText(int id, const std::string& text) {
  QWidget* w = Control(id);
  if (auto* e = qobject_cast<QLineEdit*>(w)) {
    // The flag is up only during setText, which runs the validator synchronously. Without it, a
    // serial from the imager that takes the pair over the limit would be refused.
    m_programSetsText = true;
    e->setText(QString::fromStdString(text));
    m_programSetsText = false;
  } else if (auto* l = qobject_cast<QLabel*>(w)) {
    SetStaticRawText(l, text);
    // The status line is shown at once, also while a long step keeps the loop busy.
    if (l->isVisible()) l->repaint();
  } else if (auto* b = qobject_cast<QAbstractButton*>(w)) {
    b->setText(QString::fromStdString(text));
  } else if (auto* c = qobject_cast<QComboBox*>(w)) {
    c->setEditText(QString::fromStdString(text));
  }
}

int CTruelineDlgWindow::GetRadioIndex(int firstId) const {
  const auto it = m_built.radioGroups.find(firstId);
  // checkedId is also -1 when no button is checked, so both cases match what the interface
  // promises.
  return it == m_built.radioGroups.end() ? -1 : it->second->checkedId();
}

void CTruelineDlgWindow::SetRadioIndex(int firstId, int index) {
  const auto it = m_built.radioGroups.find(firstId);
  if (it == m_built.radioGroups.end()) return;
  QButtonGroup* group = it->second;
  if (QAbstractButton* b = group->button(index)) {
    b->setChecked(true);
  } else {
    // An exclusive group does not let its checked button be unchecked, so exclusivity is lifted
    // while all are cleared. An index without a button, such as -1, leads here.
    group->setExclusive(false);
    for (QAbstractButton* each : group->buttons()) each->setChecked(false);
    group->setExclusive(true);
  }
}

void CTruelineDlgWindow::EnableDlgItem(int id, bool enable) {
  if (QWidget* w = Control(id)) w->setEnabled(enable);
}

void CTruelineDlgWindow::SetFocusTo(int id) {
  if (QWidget* w = Control(id)) w->setFocus();
}

void CTruelineDlgWindow::ResetPortList() {
  PortList()->clear();
  m_portEdited = false;
}

void CTruelineDlgWindow::InsertPortString(int index, const std::string& text, const std::string& toolTip) {
  QComboBox* c = PortList();
  // Read before the insertion, since Qt may change the current index while inserting.
  const int selected = c->currentIndex();
  c->insertItem(index, QString::fromStdString(text));
  c->setItemData(index, QString::fromStdString(toolTip), Qt::ToolTipRole);
  // Inserting selects nothing: an empty list would otherwise select its first entry.
  if (selected < 0) c->setCurrentIndex(-1);
}

void CTruelineDlgWindow::SetPortSelection(int index) {
  QComboBox* c = PortList();
  // An index of -1 clears the selection, and the tooltip with it, as there is no item data to
  // read.
  c->setCurrentIndex(index);
  c->setToolTip(c->itemData(index, Qt::ToolTipRole).toString());
  m_portEdited = false;
}

// The combo box can keep its current index while other text is typed over the entry, so the flag
// decides whether that index still counts.
int CTruelineDlgWindow::GetPortSelection() const { return m_portEdited ? -1 : PortList()->currentIndex(); }

void CTruelineDlgWindow::SetUpDownRange(int id, int lower, int upper) {
  if (auto* ud = qobject_cast<CUpDownCtrl*>(Control(id))) ud->SetRange(lower, upper);
}

void CTruelineDlgWindow::AppendSystemMenuSeparator() {
  m_systemMenu->addSeparator();
  AppendNativeSystemMenuSeparator(this);
}

void CTruelineDlgWindow::AppendSystemMenuItem(unsigned commandId, const std::string& text) {
  AppendNativeSystemMenuItem(this, commandId, text);
  // nativeEvent claims only commands recorded here, so an item left out would do nothing when
  // chosen from the native menu.
  m_systemMenuCommands.push_back(commandId);
  QString label = QString::fromStdString(text);
  // Text after the tab is only shown in the shortcut column; the key itself is handled by the
  // QShortcut made in ConnectNotifications.
  if (commandId == IDM_ABOUTBOX) label += QStringLiteral("\tF1");
  QAction* item = m_systemMenu->addAction(label);
  item->setObjectName(QString::number(commandId));
  connect(item, &QAction::triggered, this, [this, commandId] { m_logic->OnSysCommand(commandId); });
}

void CTruelineDlgWindow::SetIcons() { setWindowIcon(ApplicationIcon()); }

void CTruelineDlgWindow::SetWaitCursor(bool on) {
  if (on) {
    // Override cursors form a stack, so each call with true needs exactly one with false.
    QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
  } else {
    QApplication::restoreOverrideCursor();
  }
}

std::optional<int> PortNumberOf(const std::string& name) {
  const auto entry = plat::resolvePort(name);
  int number = 0;
  // A resolved entry named "COM7" gives 7; a port not in the list, or a name of another form,
  // gives nothing.
  if (entry && std::sscanf(entry->comName.c_str(), "COM%d", &number) == 1) return number;
  return std::nullopt;
}

int RunTruelineApp(int argc, char** argv, const std::string& preferredPort) {
  // The application object has to exist before any widget is made.
  QApplication app(argc, argv);
  QApplication::setWindowIcon(ApplicationIcon());
  CTruelineDlgWindow dlg;
  if (!preferredPort.empty()) {
    if (const std::optional<int> number = PortNumberOf(preferredPort)) {
      // This must come before exec, because showing the dialog runs the initialisation that
      // selects the port. An unknown port only prints a message, and the dialog opens with its
      // default.
      dlg.Logic().PreferPort(*number);
    } else {
      std::cerr << "trueline: " << preferredPort << ": not in the port list\n";
    }
  }
  dlg.exec();
  return 0;
}
