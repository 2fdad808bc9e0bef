// CAboutDlg: the About box of template 100, filled from the program's version
// information.
#pragma once
#include <QDialog>
#include <string>

#include "ui/qt_template.h"

struct VersionInfoRecord;

// "Version %s  (Build %s)" with the file version and the build number.
std::string AboutVersionLine(const VersionInfoRecord& record);

class CAboutDlg : public QDialog {
  Q_OBJECT
 public:
  explicit CAboutDlg(QWidget* parent = nullptr);

  // Reads the version information into the controls and sets the title font.
  bool OnInitDialog();
  QWidget* Control(int id) const;

 private:
  BuiltDialog m_built;
};

// The application icon (resource 128) and the About box logo (129).
QIcon ApplicationIcon();
QPixmap AboutLogo();
