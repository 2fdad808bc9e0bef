// Building Qt widgets from a dialog template: dialog units converted with the
// font's base units, captions with their ampersand rules, styles, tab order
// and radio groups. Every widget's object name is its control id.
#pragma once
#include <QFont>
#include <QList>
#include <QRect>
#include <QString>

#include <map>
#include <string>

#include "ui/dialog_template.h"

class QButtonGroup;
class QDialog;
class QWidget;

// The dialog base units of a font: the average width of the alphabet's letters
// and the font's height, as the platform measures dialog fonts.
struct DialogBaseUnits {
  int x = 0;
  int y = 0;
  static DialogBaseUnits ForFont(const QFont& font);
  QRect ToPixels(const DlgRect& r) const;
  int XToPixels(int dlu) const;
  int YToPixels(int dlu) const;
};

// The font a template names, as this platform has it.
QFont TemplateFont(const DialogTemplate& dlg);

// A caption as a static control shows it: "&&" is one ampersand and a lone '&'
// marks nothing (unless the control shows its text literally).
QString StaticCaption(const std::string& text, bool noPrefix);

struct BuiltDialog {
  DialogBaseUnits units;
  std::map<int, QWidget*> byId;          // first control with each id
  std::map<int, QButtonGroup*> radioGroups;  // by the id of the group's first button
  QList<QWidget*> inOrder;
};

// Creates the template's controls as children of dialog, sets its caption,
// font and client size. Up-down controls are created unattached; callers set
// their buddies.
BuiltDialog BuildFromTemplate(QDialog* dialog, const DialogTemplate& dlg);

// Raw text of a static built from a template (the text before the ampersand rules).
std::string StaticRawText(const QWidget* label);
void SetStaticRawText(QWidget* label, const std::string& text);
