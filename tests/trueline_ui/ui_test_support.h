// Shared pieces of the dialog tests: the Qt application (on the offscreen
// platform; on Windows on its own windows platform, as the offscreen one draws
// no text there), stand-ins for the modal windows, and composers that record
// or fail.
#pragma once
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QTest>

#include <cstdlib>
#include <functional>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/TruelineDlgWindow.h"
#include "ui/bitmap_composer.h"

namespace tl_test {

// Environment variables of the test process.
inline void SetEnv(const char* name, const std::string& value) {
#ifdef _WIN32
  _putenv_s(name, value.c_str());
#else
  setenv(name, value.c_str(), 1);
#endif
}
inline void UnsetEnv(const char* name) {
#ifdef _WIN32
  _putenv_s(name, "");
#else
  unsetenv(name);
#endif
}

inline QApplication& App() {
  static char name[] = "trueline_ui_test";
#ifdef _WIN32
  // Named on the command line: Wine passes no QT_ variable to a program.
  static char option[] = "-platform";
  static char platform[] = "windows";
  static int argc = 3;
  static char* argv[] = {name, option, platform, nullptr};
#else
  static int argc = 1;
  static char* argv[] = {name, nullptr};
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
#endif
  // Never destroyed: tearing Qt down during static destruction crashes at exit.
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

// The save dialog, message boxes and About box, answered by the test.
struct FakeServices : IDialogServices {
  std::optional<std::string> saveAnswer;
  std::vector<SaveFileRequest> saveRequests;
  std::vector<std::string> messages;
  int aboutShown = 0;
  std::function<void()> onAsk;  // runs while the save dialog would be open
  std::optional<std::string> AskSaveFileName(const SaveFileRequest& request) override {
    saveRequests.push_back(request);
    if (onAsk) onAsk();
    return saveAnswer;
  }
  void MessageBox(const std::string& text) override { messages.push_back(text); }
  void ShowAboutBox() override { ++aboutShown; }
};

// What the dialog handed to the composer; the work is done by the real library.
struct ComposerCalls {
  std::vector<std::pair<int, int>> formIds;
  std::vector<AlignmentPoint> points;  // as handed in, before the A4 conversion
  std::vector<std::string> symbols;
  std::vector<std::string> captions;
  std::vector<std::string> saved;
  std::function<void()> onAdd, onSave;  // run as the composer is called
};

class RecordingComposer : public IBitmapComposer {
 public:
  explicit RecordingComposer(ComposerCalls& calls) : m_calls(calls), m_real(MakeBitmapComposer()) {}
  bool SetBaseFormID(int p, int s) override {
    m_calls.formIds.emplace_back(p, s);
    return m_real->SetBaseFormID(p, s);
  }
  bool LoadBaseForm() override { return m_real->LoadBaseForm(); }
  bool AddBarcodeAndCrossHairsToBitmap(const char* symbol, const char* caption, AlignmentPoint* point) override {
    m_calls.points.push_back(*point);
    m_calls.symbols.emplace_back(symbol);
    m_calls.captions.emplace_back(caption);
    if (m_calls.onAdd) m_calls.onAdd();
    return m_real->AddBarcodeAndCrossHairsToBitmap(symbol, caption, point);
  }
  bool SaveBitmap(const char* path) override {
    m_calls.saved.emplace_back(path);
    if (m_calls.onSave) m_calls.onSave();
    return m_real->SaveBitmap(path);
  }
  long LastError() const override { return m_real->LastError(); }
  bool GetSheet(TruelineSheet* sheet) override { return m_real->GetSheet(sheet); }

 private:
  ComposerCalls& m_calls;
  std::unique_ptr<IBitmapComposer> m_real;
};

// An encoder that fails, which the real library cannot be made to do.
class EncoderFailingComposer : public IBitmapComposer {
 public:
  bool SetBaseFormID(int, int) override { return true; }
  bool LoadBaseForm() override { return true; }
  bool AddBarcodeAndCrossHairsToBitmap(const char*, const char*, AlignmentPoint*) override {
    m_lastError = -1;
    return false;
  }
  bool SaveBitmap(const char*) override { return false; }
  long LastError() const override { return m_lastError; }

 private:
  long m_lastError = 0;
};

// Typing into an edit as a user does: select everything and type over it.
inline void TypeInto(QWidget* w, const QString& text) {
  auto* e = qobject_cast<QLineEdit*>(w);
  if (e == nullptr) {
    if (auto* c = qobject_cast<QComboBox*>(w)) e = c->lineEdit();
  }
  e->setFocus();
  e->selectAll();
  if (text.isEmpty()) {
    QTest::keyClick(e, Qt::Key_Backspace);
  } else {
    QTest::keyClicks(e, text);
  }
}

// The build tree: $QMX_BUILD_DIR, else the folder above this test's own (tests are built into <build>/tests).
inline std::string BuildDir() {
  const char* dir = std::getenv("QMX_BUILD_DIR");
  if (dir != nullptr && *dir != '\0') return dir;
#ifdef _WIN32
  return QDir(QCoreApplication::applicationDirPath() + "/..").absolutePath().toStdString();
#else
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/self/exe", ec).parent_path().parent_path().string();
#endif
}

}  // namespace tl_test
