// The dialog templates and the string table.
#include "ui/dialog_template.h"

#include <array>

#include "ui/resource.h"

namespace {

// Holds the two dialogs as constant tables and answers lookups into them. Each DialogTemplate
// views one of the control arrays through a span, so nothing is copied and the references and
// pointers handed out stay valid for the whole run. A window builder walks the controls in array
// order, while FindControl searches the same arrays by id. The menu string is served separately by
// LoadStringResource.
constexpr unsigned kEditStyle = kBorder | kAutoHScroll;
constexpr unsigned kCoordStyle = kDigitsOnly | kCentred;
// The up-down controls write into the coordinate edits, so kSetBuddyInt and kCoordStyle belong
// together: one produces the number as text, the other limits what is typed over it.
constexpr unsigned kUpDownStyle = kAlignRight | kArrowKeys | kSetBuddyInt;

// Order matters here: it sets the tab order and where radio groups end. RV10 and RV50 form one
// group, which the device serial edit closes with kGroup; Letter then opens the next, and A4 joins
// it. Moving a control between two radio buttons would split their group. Each spin sits at its
// edit's right edge: the edits start at 190 and are 35 wide, which gives the spins' 225.
constexpr std::array kMainControls{
    ControlTemplate{IDC_RV10, ControlKind::RadioButton, "RV10", {51, 26, 41, 10}, kGroup},
    ControlTemplate{IDC_RV50, ControlKind::RadioButton, "RV50", {157, 27, 41, 10}, kStyleNone},
    ControlTemplate{IDC_DEVICE_SERIAL, ControlKind::Edit, "", {25, 74, 119, 14}, kEditStyle | kGroup},
    ControlTemplate{IDC_AIMER_X, ControlKind::Edit, "", {190, 78, 35, 14}, kCoordStyle},
    ControlTemplate{IDC_ENGINE_SERIAL, ControlKind::Edit, "", {25, 103, 119, 14}, kEditStyle},
    ControlTemplate{IDC_AIMER_Y, ControlKind::Edit, "", {190, 95, 35, 14}, kCoordStyle},
    ControlTemplate{IDC_COM_PORT, ControlKind::ComboDropDown, "", {25, 155, 95, 33}, kVScroll},
    ControlTemplate{IDC_READ_DATA, ControlKind::PushButton, "Read Data From Imager", {130, 154, 101, 14}, kDisabled},
    ControlTemplate{IDC_LETTER, ControlKind::RadioButton, "Letter", {53, 187, 35, 10}, kGroup},
    ControlTemplate{IDC_A4, ControlKind::RadioButton, "A4", {166, 187, 25, 10}, kStyleNone},
    ControlTemplate{IDC_CREATE_PAGE, ControlKind::PushButton, "Create Alignment Page", {86, 209, 87, 14},
                    kDisabled | kGroup},
    ControlTemplate{IDC_STATUS, ControlKind::Static, "Enter Serial Number and Aimer Coordinates or Read From Imager",
                    {18, 229, 224, 11}, kCentred | kSunken},
    ControlTemplate{IDC_AIMER_X_SPIN, ControlKind::UpDown, "", {225, 79, 11, 14}, kUpDownStyle},
    ControlTemplate{IDC_AIMER_Y_SPIN, ControlKind::UpDown, "", {225, 95, 11, 14}, kUpDownStyle},
    ControlTemplate{IDOK, ControlKind::PushButton, "OK", {7, 182, 14, 16}, kHidden},
    ControlTemplate{IDCANCEL, ControlKind::PushButton, "Cancel", {238, 183, 16, 16}, kHidden},
    ControlTemplate{IDC_IMAGER_DATA_GROUP, ControlKind::GroupBox, "Imager Data", {18, 52, 224, 73}, kStyleNone},
    ControlTemplate{IDC_STATIC, ControlKind::Static, "Engine Serial Number", {25, 93, 119, 8}, kStyleNone},
    ControlTemplate{IDC_AUTOMATIC_GROUP, ControlKind::GroupBox, "Automatic", {18, 130, 224, 45}, kStyleNone},
    ControlTemplate{IDC_STATIC, ControlKind::Static, "COM Port Selection", {35, 145, 62, 8}, kStyleNone},
    ControlTemplate{IDC_BUTTON1, ControlKind::PushButton, "Button1", {41, 180, 10, 14}, kHidden | kDefaultButton},
    ControlTemplate{IDC_STATIC, ControlKind::Static, "Device Serial Number", {25, 65, 119, 8}, kStyleNone},
    ControlTemplate{IDC_AIMER_GROUP, ControlKind::GroupBox, "Aimer Coordinates", {152, 65, 81, 50}, kStyleNone},
    ControlTemplate{IDC_STATIC, ControlKind::Static, "Aimer X", {161, 81, 26, 8}, kStyleNone},
    ControlTemplate{IDC_STATIC, ControlKind::Static, "Aimer Y", {161, 98, 26, 8}, kStyleNone},
    ControlTemplate{IDC_PRODUCT_GROUP, ControlKind::GroupBox, "Product Type", {18, 14, 223, 30}, kStyleNone},
    ControlTemplate{IDC_STATIC, ControlKind::GroupBox, "Paper Size", {19, 176, 222, 28}, kStyleNone},
};

// Captions follow the ampersand rules unless kNoPrefix is set, so the description writes "&&" to
// show a single one. The logo has no caption and names its image through imageId.
constexpr std::array kAboutControls{
    ControlTemplate{IDC_ABOUT_TITLE, ControlKind::Static, "Trueline Alignment Application", {2, 13, 214, 19},
                    kCentred | kNoPrefix},
    ControlTemplate{IDC_ABOUT_VERSION, ControlKind::Static, "Version 1.01", {12, 34, 194, 10}, kStyleNone},
    ControlTemplate{IDC_ABOUT_DESCRIPTION, ControlKind::Static,
                    "Generates an imager alignment sheet (as a bitmap) based on the imager serial number && aimer "
                    "coordinates.",
                    {12, 50, 194, 19}, kStyleNone},
    ControlTemplate{IDC_ABOUT_LOGO, ControlKind::Picture, "", {45, 101, 127, 31}, kCentreImage, IDB_LOGO},
    ControlTemplate{IDOK, ControlKind::PushButton, "OK", {82, 140, 54, 13}, kDefaultButton | kGroup},
};

// The main dialog's own size is not part of the control table; it encloses the
// visible controls with the template's margins.
constexpr DialogTemplate kMainDialog{IDD_TRUELINE_DIALOG, "Trueline Alignment Application", "MS Shell Dlg", 8, 260, 248,
                                     true, kMainControls};
// Not resizable, so the builder gives it a fixed size, unlike the main dialog.
constexpr DialogTemplate kAboutDialog{IDD_ABOUTBOX, "About ", "Times", 10, 218, 159, false, kAboutControls};

}  // namespace

const DialogTemplate& MainDialogTemplate() { return kMainDialog; }
const DialogTemplate& AboutDialogTemplate() { return kAboutDialog; }

// Only the About menu item's text is in the table; any other id yields an empty view, which
// callers can test with empty().
std::string_view LoadStringResource(int id) {
  if (id == IDS_ABOUTBOX) return "&About Trueline...";
  return {};
}

// Returns the first match in template order. Ids need not be unique: IDC_STATIC is shared by
// several labels, so asking the main dialog for it finds only "Engine Serial Number". The pointer
// refers into the template's own array and must not outlive it.
const ControlTemplate* FindControl(const DialogTemplate& dlg, int id) {
  for (const ControlTemplate& c : dlg.controls) {
    if (c.id == id) return &c;
  }
  return nullptr;
}
