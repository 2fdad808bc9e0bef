// The dialog templates of the alignment program as data: every control with its
// id, kind, caption, styles and rectangle in dialog units, in template order
// (which is also the tab order). Front ends build their windows from these.
#pragma once
#include <span>
#include <string_view>

enum class ControlKind { RadioButton, Edit, ComboDropDown, PushButton, Static, UpDown, GroupBox, Picture };

// Style bits, named after the window styles they stand for.
enum ControlStyle : unsigned {
  kStyleNone = 0,
  kGroup = 1u << 0,        // starts a group (radio groups run to the next group start)
  kDisabled = 1u << 1,
  kHidden = 1u << 2,
  kDefaultButton = 1u << 3,
  kBorder = 1u << 4,
  kAutoHScroll = 1u << 5,
  kDigitsOnly = 1u << 6,
  kCentred = 1u << 7,
  kSunken = 1u << 8,
  kNoPrefix = 1u << 9,
  kVScroll = 1u << 10,
  kAlignRight = 1u << 11,  // up-down: sits at the right edge of its buddy
  kArrowKeys = 1u << 12,   // up-down: Up and Down keys in the buddy step the value
  kSetBuddyInt = 1u << 13, // up-down: writes its position into the buddy as text
  kCentreImage = 1u << 14,
};

struct DlgRect {
  int x, y, w, h;
};

struct ControlTemplate {
  int id;
  ControlKind kind;
  std::string_view caption;
  DlgRect rect;
  unsigned style;
  int imageId = 0;  // Picture: the image resource
};

struct DialogTemplate {
  int id;
  std::string_view caption;
  std::string_view fontFace;  // the face named by the template; front ends map it
  int fontPoints;
  int widthDlu, heightDlu;
  bool resizable;
  std::span<const ControlTemplate> controls;
};

const DialogTemplate& MainDialogTemplate();   // 102
const DialogTemplate& AboutDialogTemplate();  // 100

// String table.
std::string_view LoadStringResource(int id);  // "" when there is none

// A control of a template by id; nullptr when absent.
const ControlTemplate* FindControl(const DialogTemplate& dlg, int id);
