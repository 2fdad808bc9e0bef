// The About box.
#include "ui/AboutDlg.h"

#include <QIcon>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <cstdio>

#include "ui/resource.h"
#include "ui/version_info.h"

// Builds the About box from its dialog template, then fills the built controls by id with the
// logo, the version texts and the title font. The icon and logo loaders first register the
// embedded resources, since a ":/" path finds nothing before that. Controls absent from the
// template are skipped.
static void InitTruelineResources() { Q_INIT_RESOURCE(trueline_ui); }

QIcon ApplicationIcon() {
  InitTruelineResources();
  return QIcon(QStringLiteral(":/trueline/icon.png"));
}

QPixmap AboutLogo() {
  InitTruelineResources();
  return QPixmap(QStringLiteral(":/trueline/logo.png"));
}

std::string AboutVersionLine(const VersionInfoRecord& record) {
  // A longer line is cut to 127 characters by snprintf. A null file version prints as an empty
  // one, because "%s" must not get a null pointer.
  char text[128];
  std::snprintf(text, sizeof text, "Version %s  (Build %s)", record.FileVersion != nullptr ? record.FileVersion : "",
                kBuildNumber);
  return text;
}

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
  // The controls must exist before the lookups below, which search m_built.
  m_built = BuildFromTemplate(this, AboutDialogTemplate());
  setWindowIcon(ApplicationIcon());
  if (auto* logo = qobject_cast<QLabel*>(Control(IDC_ABOUT_LOGO))) logo->setPixmap(AboutLogo());
  if (auto* ok = qobject_cast<QPushButton*>(Control(IDOK))) connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  OnInitDialog();
}

QWidget* CAboutDlg::Control(int id) const {
  const auto it = m_built.byId.find(id);
  return it == m_built.byId.end() ? nullptr : it->second;
}

bool CAboutDlg::OnInitDialog() {
  VersionInfoRecord record{};
  // When the version cannot be read, the three labels keep the text the template gave them.
  if (ReadVersionInfo(&record) == kVersionInfoOk) {
    auto set = [this](int id, const char* text) {
      if (QWidget* w = Control(id)) SetStaticRawText(w, text != nullptr ? text : "");
    };
    set(IDC_ABOUT_VERSION, AboutVersionLine(record).c_str());
    set(IDC_ABOUT_LEGAL, record.LegalCopyright);
    set(IDC_ABOUT_DESCRIPTION, record.FileDescription);
  }
  // Title font: a cell 20 pixels high (an em of about 17), semi-bold, a variable-pitch sans face.
  QFont title;
  title.setStyleHint(QFont::SansSerif, QFont::PreferDefault);
  title.setFamily(QStringLiteral("Sans Serif"));
  title.setPixelSize(17);
  title.setWeight(QFont::DemiBold);
  if (QWidget* w = Control(IDC_ABOUT_TITLE)) w->setFont(title);
  return true;
}
