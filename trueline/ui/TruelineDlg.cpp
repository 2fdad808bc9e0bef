// The main dialog's logic: construction, initialisation, data exchange, the
// button rules and the handlers of its controls.
#include "ui/TruelineDlg.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "core/exception.h"
#include "platform/port_list.h"
#include "ui/alignment_page.h"
#include "ui/dialog_template.h"
#include "platform/error_codes.h"

namespace {

// Limits for the up-down controls. The lower one, -1, is also the value OnInitDialog starts with,
// meaning no coordinate yet.
constexpr int kAimerXMin = -1;
constexpr int kAimerXMax = 1279;
constexpr int kAimerYMin = -1;
constexpr int kAimerYMax = 959;

// Default for devicePathOf: looks up port 3 as "COM3" and gives an empty path when the list has no
// such entry.
std::string DevicePathFromPortList(int nPort) {
  const auto entry = plat::resolvePort("COM" + std::to_string(nPort));
  return entry ? entry->devicePath : std::string();
}

// Makes a view call whose control notifications must not reach the handlers.
class NotifyLockout {
 public:
  // Remembers the earlier flag instead of clearing it at the end, so that an inner lock does not
  // lift an outer one.
  explicit NotifyLockout(bool& flag) : m_flag(flag), m_old(flag) { m_flag = true; }
  ~NotifyLockout() { m_flag = m_old; }
  NotifyLockout(const NotifyLockout&) = delete;
  NotifyLockout& operator=(const NotifyLockout&) = delete;

 private:
  bool& m_flag;
  bool m_old;
};

}  // namespace

std::string PortEntryText(const trueline::PortTableEntry& entry) {
  char text[64];
  std::snprintf(text, sizeof text, "COM%d - %s", static_cast<int>(entry.nPort), entry.bFromUsb ? "USB" : "Serial");
  return text;
}

// Accepts one decimal int with blanks or tabs around it: " 12 " gives 12, while "", "12a" and "-0"
// give nothing.
std::optional<int> ParseDialogInt(const std::string& text) {
  const char* p = text.c_str();
  while (*p == ' ' || *p == '\t') ++p;
  const char first = *p;
  char* end = nullptr;
  // strtoll sets errno on overflow but never clears it, so an old ERANGE would otherwise reject a
  // good number.
  errno = 0;
  const long long value = std::strtoll(p, &end, 10);
  // As the class library does: a zero that does not start with '0' was no number.
  if (end == p || (value == 0 && first != '0')) return std::nullopt;
  if (errno == ERANGE || value < INT_MIN || value > INT_MAX) return std::nullopt;
  while (*end == ' ' || *end == '\t') ++end;
  if (*end != '\0') return std::nullopt;
  return static_cast<int>(value);
}

// Only a last path component without any dot gets the extension: "/tmp.d/page" with "bmp" becomes
// "/tmp.d/page.bmp", while "page.txt", ".page" and "dir/" stay as they are.
std::string WithDefaultExtension(const std::string& path, const std::string& extension) {
  if (path.empty() || extension.empty()) return path;
  const size_t slash = path.find_last_of('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty() || name.find('.') != std::string::npos) return path;
  return path + "." + extension;
}

// Each empty function in env gets its default before the first use below, so a caller can replace
// just the ones it needs.
CTruelineDlg::CTruelineDlg(ITruelineDlgView& view, IDialogServices& services, TruelineDlgEnvironment env)
    : m_view(view), m_services(services), m_env(std::move(env)) {
  if (!m_env.discoverPorts) m_env.discoverPorts = [](trueline::PortTable& t) { return trueline::DiscoverPorts(t); };
  if (!m_env.devicePathOf) m_env.devicePathOf = DevicePathFromPortList;
  if (!m_env.makeComposer) m_env.makeComposer = MakeBitmapComposer;
  if (!m_env.readIdentity) {
    m_env.readIdentity = [](CSerialPort& port, int nPort) { return trueline::ReadImagerIdentity(port, nPort); };
  }
  // The table carries the current port into the discovery, which may change it; the number is
  // therefore read back afterwards.
  m_ports.nCurrentPort = m_currentPort;
  m_env.discoverPorts(m_ports);
  m_currentPort = m_ports.nCurrentPort;
  m_pBitmapFuncs = m_env.makeComposer();
}

CTruelineDlg::~CTruelineDlg() {
  m_pBitmapFuncs.reset();
  m_serialPort.Close();
}

bool CTruelineDlg::OnInitDialog() {
  // Must come first: UpdateButtons does nothing, and OnSelChangePort ignores the selection, until
  // this is set.
  m_initialized = true;

  const std::string_view about = LoadStringResource(IDS_ABOUTBOX);
  if (m_view.HasSystemMenu() && !about.empty()) {
    m_view.AppendSystemMenuSeparator();
    m_view.AppendSystemMenuItem(IDM_SAVEPDF, kSavePdfItem);
    m_view.AppendSystemMenuItem(IDM_VERIFY, kVerifyItem);
    m_view.AppendSystemMenuItem(IDM_ABOUTBOX, std::string(about));
  }

  m_view.SetUpDownRange(IDC_AIMER_X_SPIN, kAimerXMin, kAimerXMax);
  m_view.SetUpDownRange(IDC_AIMER_Y_SPIN, kAimerYMin, kAimerYMax);

  // Both at -1 keep the create button disabled until real coordinates arrive, since UpdateButtons
  // asks for values above 0.
  m_aimerX = -1;
  m_aimerY = -1;
  UpdateData(false);

  bool selected = false;
  {
    NotifyLockout lock(m_inUpdateData);
    m_view.ResetPortList();
  }
  for (int i = 0; i < m_ports.nCount; ++i) {
    const trueline::PortTableEntry& entry = m_ports.entries[static_cast<size_t>(i)];
    {
      NotifyLockout lock(m_inUpdateData);
      // List position i equals table index i; OnSelChangePort relies on this to turn a selection
      // back into a port number.
      m_view.InsertPortString(i, PortEntryText(entry), m_env.devicePathOf(entry.nPort));
    }
    if (entry.nPort == m_currentPort) {
      {
        NotifyLockout lock(m_inUpdateData);
        m_view.SetPortSelection(i);
      }
      OnSelChangePort();
      selected = true;
    }
  }
  // The current port was not among those found, so the first one takes its place. With an empty
  // table m_currentPort keeps its number and nothing is selected.
  if (!selected && m_ports.nCount > 0) {
    {
      NotifyLockout lock(m_inUpdateData);
      m_view.SetPortSelection(0);
    }
    m_currentPort = m_ports.entries[0].nPort;
  }

  UpdateButtons();
  m_view.SetIcons();
  return true;
}

void CTruelineDlg::OnCommand(int id, int notifyCode) {
  // Drops the notifications caused by the dialog's own writes. Otherwise setting the X field would
  // trigger UpdateButtons, which reads all controls back and would replace new members with texts
  // not yet refreshed.
  if (m_inUpdateData) return;
  auto show = [this](const std::string& text) { m_services.MessageBox(text); };
  switch (id) {
    case IDC_READ_DATA:
      if (notifyCode == BN_CLICKED) trueline::RunGuarded([this] { ReadImagerIdentity(); }, show);
      break;
    case IDC_CREATE_PAGE:
      if (notifyCode == BN_CLICKED) trueline::RunGuarded([this] { OnCreateAlignmentPage(); }, show);
      break;
    case IDC_COM_PORT:
      if (notifyCode == CBN_SELCHANGE) OnSelChangePort();
      if (notifyCode == CBN_EDITCHANGE) UpdateButtons();
      break;
    case IDC_AIMER_X:
    case IDC_AIMER_Y:
      if (notifyCode == EN_CHANGE) UpdateButtons();
      break;
    // The radio buttons change their member only; the buttons follow at the next refresh.
    case IDC_RV10:
      if (notifyCode == BN_CLICKED) m_productType = 0;
      break;
    case IDC_RV50:
      if (notifyCode == BN_CLICKED) m_productType = 1;
      break;
    case IDC_LETTER:
      if (notifyCode == BN_CLICKED) m_paperSize = 0;
      break;
    case IDC_A4:
      if (notifyCode == BN_CLICKED) m_paperSize = 1;
      break;
    default:
      // The hidden default button 1017 has no handler: Enter ends nothing.
      break;
  }
}

void CTruelineDlg::OnSysCommand(unsigned nID) {
  // The system uses the low four bits of a system command itself, so they are masked off; the menu
  // ids must have them clear to match.
  if ((nID & 0xFFF0u) == IDM_ABOUTBOX) m_services.ShowAboutBox();
  if ((nID & 0xFFF0u) == IDM_SAVEPDF) {
    trueline::RunGuarded([this] { OnSavePagePdf(); }, [this](const std::string& text) { m_services.MessageBox(text); });
  }
  if ((nID & 0xFFF0u) == IDM_VERIFY) {
    // The port and product the dialog has selected; the window reads the identity itself.
    if (!UpdateData(true)) return;
    // Gives up the dialog's hold on the port before the window, which gets the same port by name,
    // reads from it.
    m_serialPort.Close();
    m_services.ShowVerifyWindow("COM" + std::to_string(m_currentPort), m_productType, m_paperSize);
  }
}

// With bSave the control's text goes into value, otherwise value goes into the control. Unreadable
// text leaves value unchanged, shows a message and moves the focus to the field.
bool CTruelineDlg::ExchangeInt(int id, int& value, bool bSave) {
  if (!bSave) {
    m_view.SetDlgItemText(id, std::to_string(value));
    return true;
  }
  const std::optional<int> parsed = ParseDialogInt(m_view.GetDlgItemText(id));
  if (!parsed) {
    m_services.MessageBox(kParseIntMessage);
    m_view.SetFocusTo(id);
    return false;
  }
  value = *parsed;
  return true;
}

// Moves all fields between controls and members: true reads the controls, false writes them. The
// exchange is not all or nothing: if Y cannot be read, X is already stored while the serials,
// status and radio choices keep their old values.
bool CTruelineDlg::UpdateData(bool bSave) {
  NotifyLockout lock(m_inUpdateData);
  // Exchange order; a failing integer stops the exchange there, as the class library does.
  if (!ExchangeInt(IDC_AIMER_X, m_aimerX, bSave)) return false;
  if (!ExchangeInt(IDC_AIMER_Y, m_aimerY, bSave)) return false;
  if (bSave) {
    m_deviceSerial = m_view.GetDlgItemText(IDC_DEVICE_SERIAL);
    m_engineSerial = m_view.GetDlgItemText(IDC_ENGINE_SERIAL);
    m_status = m_view.GetDlgItemText(IDC_STATUS);
    // The index counts from the first button of the group and matches OnCommand: 0 for RV10 and 1
    // for RV50, then 0 for Letter and 1 for A4.
    m_productType = m_view.GetRadioIndex(IDC_RV10);
    m_paperSize = m_view.GetRadioIndex(IDC_LETTER);
  } else {
    m_view.SetDlgItemText(IDC_DEVICE_SERIAL, m_deviceSerial);
    m_view.SetDlgItemText(IDC_ENGINE_SERIAL, m_engineSerial);
    m_view.SetDlgItemText(IDC_STATUS, m_status);
    m_view.SetRadioIndex(IDC_RV10, m_productType);
    m_view.SetRadioIndex(IDC_LETTER, m_paperSize);
  }
  return true;
}

void CTruelineDlg::UpdateButtons() {
  if (!m_initialized) return;
  m_view.EnableDlgItem(IDC_READ_DATA, m_view.GetPortSelection() >= 0);
  // A failed read does not stop the refresh; the button then follows the last stored values.
  // OnCreateAlignmentPage reads the fields again and stops on a bad one.
  UpdateData(true);
  // Product type 0 also needs an engine serial: with aimer 640, 480 and no serial the button is
  // off for type 0 and on for type 1. OnSavePagePdf tests the same rule in reverse, so change both
  // together.
  const bool enable = m_aimerX > 0 && m_aimerY > 0 && (m_productType != 0 || !m_engineSerial.empty());
  m_view.EnableDlgItem(IDC_CREATE_PAGE, enable);
}

void CTruelineDlg::OnSelChangePort() {
  if (m_initialized) {
    const int sel = m_view.GetPortSelection();
    // No selection, or one outside the table, keeps the previous port.
    if (sel >= 0 && sel < m_ports.nCount) m_currentPort = m_ports.entries[static_cast<size_t>(sel)].nPort;
  }
  UpdateButtons();
}

void CTruelineDlg::ReadImagerIdentity() {
  // Resets the cursor in its destructor, so it also comes back when the read throws. The inner
  // scope ends before any message box opens.
  struct WaitCursor {
    ITruelineDlgView& view;
    explicit WaitCursor(ITruelineDlgView& v) : view(v) { view.SetWaitCursor(true); }
    ~WaitCursor() { view.SetWaitCursor(false); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
  };
  trueline::ImagerIdentity id;
  {
    const WaitCursor busy(m_view);
    id = m_env.readIdentity(m_serialPort, m_currentPort);
  }
  // Not one byte to any of the four queries: no imager answered, which is no
  // success with zeros. The fields keep what they showed.
  if (id.nReplyBytes == 0) {
    m_services.MessageBox(trueline::NoAnswerText("COM" + std::to_string(m_currentPort)));
    return;
  }
  m_aimerX = id.nAimerX;
  m_aimerY = id.nAimerY;
  m_deviceSerial = id.szDeviceSerial;
  m_engineSerial = id.szEngineSerial;
  m_status = trueline::kIdentityReadStatus;
  // The controls must be written before UpdateButtons, which reads them back and would otherwise
  // overwrite the new identity with the old texts.
  UpdateData(false);
  UpdateButtons();
}

void CTruelineDlg::OnCreateAlignmentPage() {
  // A coordinate that cannot be read must not make a page from the previous value.
  if (!UpdateData(true)) return;
  if (ComposePage()) {
    // Shows the status that composing left before the file dialog opens. The last UpdateData shows
    // the outcome of saving, or of a failed composition.
    UpdateData(false);
    SaveAlignmentPage();
  }
  UpdateData(false);
}

// Composes the page from the members, so callers run UpdateData(true) first. It returns true when
// the page is ready in m_pBitmapFuncs for either kind of save; the outcome text is left in
// m_status for the caller to show.
bool CTruelineDlg::ComposePage() {
  m_status = trueline::kStatusCreating;
  UpdateData(false);

  trueline::PageInput input;
  input.productType = m_productType;
  input.paperSize = m_paperSize;
  input.aimerX = m_aimerX;
  input.aimerY = m_aimerY;
  input.deviceSerial = m_deviceSerial;
  input.engineSerial = m_engineSerial;
  // Typed texts are UTF-8; the page is drawn in its 8-bit code page.
  std::string refused;
  // The conversion works on the copies in input, so the members keep the typed UTF-8 for the
  // fields.
  if (!trueline::ConvertSerialsToPageCodePage(input, refused)) {
    m_status = trueline::FormatStatus(trueline::kStatusCreateFailed, plat::kErrInvalid);
    UpdateData(false);
    m_services.MessageBox(refused);
    return false;
  }
  return trueline::ComposeAlignmentPage(*m_pBitmapFuncs, input, m_status);
}

void CTruelineDlg::OnSavePagePdf() {
  if (!UpdateData(true)) return;
  // UpdateButtons does not govern the menu item, so the conditions of the create button are
  // checked here.
  if (m_aimerX <= 0 || m_aimerY <= 0 || (m_productType == 0 && m_engineSerial.empty())) {
    m_services.MessageBox(kSavePdfNeedsData);
    return;
  }
  if (ComposePage()) {
    UpdateData(false);
    SaveFileRequest request;
    request.title = "Save Alignment Page for Printing";
    request.filter = "PDF Files|*.pdf";
    request.defaultExtension = "pdf";
    const std::optional<std::string> path = m_services.AskSaveFileName(request);
    if (!path) {
      m_status = trueline::kStatusSaveCanceled;
    } else {
      m_status = trueline::kStatusWriting;
      UpdateData(false);
      std::string detail;
      long code = 0;
      // A failure without a detail text shows in the status only; the message box is for a writer
      // that could not be loaded.
      if (!trueline::SavePagePdf(*m_pBitmapFuncs, *path, m_status, &code, &detail) && !detail.empty()) {
        m_services.MessageBox("The PDF writer cannot be loaded: " + detail);
      }
    }
  }
  UpdateData(false);
}

// Saves the page that ComposePage left in m_pBitmapFuncs. On cancel no file is written and only
// the status changes; the caller shows the final status.
void CTruelineDlg::SaveAlignmentPage() {
  SaveFileRequest request;
  request.title = "Save Alignment Bitmap";
  request.filter = "Bmp Files|*.bmp";
  request.defaultExtension = "bmp";
  const std::optional<std::string> path = m_services.AskSaveFileName(request);
  if (!path) {
    m_status = trueline::kStatusSaveCanceled;
    return;
  }
  m_status = trueline::kStatusWriting;
  UpdateData(false);
  // The qualifier matters: the unqualified name would find this member function instead of the
  // free function that writes the file.
  trueline::SaveAlignmentPage(*m_pBitmapFuncs, *path, m_status);
}
