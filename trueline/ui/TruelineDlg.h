// CTruelineDlg: the logic of the main dialog (its members, data exchange and
// handlers), apart from any widget toolkit. A front end implements
// ITruelineDlgView over its widgets and passes every control notification to
// OnCommand; IDialogServices stands for the modal windows the dialog opens.
#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/identity_query.h"
#include "core/port_discovery.h"
#include "core/serial_port.h"
#include "ui/bitmap_composer.h"
#include "ui/resource.h"

// The dialog's controls, addressed by id.
class ITruelineDlgView {
 public:
  virtual ~ITruelineDlgView() = default;

  virtual std::string GetDlgItemText(int id) const = 0;
  virtual void SetDlgItemText(int id, const std::string& text) = 0;
  // Index of the checked button in the radio group starting at firstId; -1 for none.
  virtual int GetRadioIndex(int firstId) const = 0;
  virtual void SetRadioIndex(int firstId, int index) = 0;
  virtual void EnableDlgItem(int id, bool enable) = 0;
  virtual void SetFocusTo(int id) = 0;

  // The port list (1007).
  virtual void ResetPortList() = 0;
  virtual void InsertPortString(int index, const std::string& text, const std::string& toolTip) = 0;
  virtual void SetPortSelection(int index) = 0;
  virtual int GetPortSelection() const = 0;  // -1 when nothing is selected (also after typing)

  virtual void SetUpDownRange(int id, int lower, int upper) = 0;

  // The window's menu for the About item: false when the window has none.
  virtual bool HasSystemMenu() const = 0;
  virtual void AppendSystemMenuSeparator() = 0;
  virtual void AppendSystemMenuItem(unsigned commandId, const std::string& text) = 0;
  virtual void SetIcons() = 0;  // the application icon as big and small window icon
  // The busy cursor over the application while a long step (the identity
  // query, up to about 4 s) keeps the dialog from answering.
  virtual void SetWaitCursor(bool on) { (void)on; }
};

struct SaveFileRequest {
  std::string title;
  std::string filter;            // "Description|pattern" pairs
  std::string defaultExtension;  // added when the chosen name has none
  std::string initialName;
  bool confirmOverwrite = false;
};

class IDialogServices {
 public:
  virtual ~IDialogServices() = default;
  // The save-file dialog owned by the main dialog; the chosen path, or nothing when cancelled.
  virtual std::optional<std::string> AskSaveFileName(const SaveFileRequest& request) = 0;
  virtual void MessageBox(const std::string& text) = 0;
  virtual void ShowAboutBox() = 0;
  // Opens the verify window for the imager on that port ("COMn") with the
  // product and paper selected; returns when it is closed.
  virtual void ShowVerifyWindow(const std::string& portName, int productType, int paperSize) {
    (void)portName, (void)productType, (void)paperSize;
  }
};

// What the dialog takes from the machine; empty members get the real ones.
struct TruelineDlgEnvironment {
  std::function<bool(trueline::PortTable&)> discoverPorts;
  std::function<std::string(int)> devicePathOf;  // the device behind COM<n>, "" when unknown
  std::function<std::unique_ptr<IBitmapComposer>()> makeComposer;
  std::function<trueline::ImagerIdentity(CSerialPort&, int)> readIdentity;
};

// The name with the default extension added when its last component has none.
std::string WithDefaultExtension(const std::string& path, const std::string& extension);

class CTruelineDlg {
 public:
  CTruelineDlg(ITruelineDlgView& view, IDialogServices& services, TruelineDlgEnvironment env = {});
  ~CTruelineDlg();
  CTruelineDlg(const CTruelineDlg&) = delete;
  CTruelineDlg& operator=(const CTruelineDlg&) = delete;

  // Makes COM<n> the port that initialisation selects, when the list has it.
  void PreferPort(int nPort) { m_currentPort = nPort; }

  bool OnInitDialog();
  // Every control notification. Port failures of a handler are shown in a
  // message box, as the class library's command handling does.
  void OnCommand(int id, int notifyCode);
  // System-menu commands; the About item is IDM_ABOUTBOX.
  void OnSysCommand(unsigned nID);

  // Data exchange between the members and the controls; false when a
  // coordinate edit holds no integer (reported in a message box).
  bool UpdateData(bool bSaveAndValidate = true);
  void UpdateButtons();
  void ReadImagerIdentity();
  void OnCreateAlignmentPage();
  // "Save for Printing (PDF)...": the page of the current fields as a PDF of
  // the paper size with the page at its true resolution.
  void OnSavePagePdf();
  void OnSelChangePort();

  const trueline::PortTable& PortTable() const { return m_ports; }
  bool IsInitialized() const { return m_initialized; }

  int m_aimerX = 0;
  int m_aimerY = 0;
  std::string m_deviceSerial;
  std::string m_engineSerial;
  std::string m_status;
  int m_productType = 0;
  int m_paperSize = 0;
  int m_currentPort = 1;

 private:
  void SaveAlignmentPage();
  // Composes the page of the members; false with the status (and a message
  // box for a serial number the page cannot print) when it fails.
  bool ComposePage();
  bool ExchangeInt(int id, int& value, bool bSave);

  ITruelineDlgView& m_view;
  IDialogServices& m_services;
  TruelineDlgEnvironment m_env;
  trueline::PortTable m_ports;
  bool m_initialized = false;
  bool m_inUpdateData = false;  // control notifications are not dispatched meanwhile
  CSerialPort m_serialPort;
  std::unique_ptr<IBitmapComposer> m_pBitmapFuncs;
};

// The text of a port list entry: "COM%d - %s" with "USB" or "Serial".
std::string PortEntryText(const trueline::PortTableEntry& entry);

// The class library's integer parse of an edit: leading and trailing blanks,
// an optional sign, decimal digits; nothing else, and within 32 bits.
std::optional<int> ParseDialogInt(const std::string& text);

inline constexpr const char* kParseIntMessage = "Please enter an integer.";
inline constexpr const char* kSavePdfItem = "Save for Printing (PDF)...";
inline constexpr const char* kVerifyItem = "Verify Alignment...";
inline constexpr const char* kSavePdfNeedsData =
    "Enter the aimer coordinates (both above 0) and, for RV10, the engine serial number, or read them from the "
    "imager, before saving the page for printing.";
