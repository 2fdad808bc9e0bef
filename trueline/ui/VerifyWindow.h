// The verify window: the camera's live image with the found cross-hairs, the
// aimer centre and an arrow for the move, the offsets and the verdict.
#pragma once
#include <QDialog>
#include <functional>
#include <string>

#include "core/identity_query.h"
#include "verify/verify_session.h"

class QLabel;
class QTimer;

class CVerifyCanvas;

class CVerifyWindow : public QDialog {
  Q_OBJECT
 public:
  // Fills a frame (false with the reason when no image came).
  using CaptureFn = std::function<bool(trueline::VerifyFrame& frame, std::string& error)>;
  static constexpr int kRefreshMs = 500;

  CVerifyWindow(CaptureFn capture, trueline::ImagerIdentity identity, double toleranceMm, QWidget* parent = nullptr);
  ~CVerifyWindow() override;

  // Takes and shows one frame now (the timer does it while the window is shown).
  void Refresh();

  QLabel* VerdictLabel() const { return m_verdict; }
  QLabel* OffsetLabel() const { return m_offsets; }
  QLabel* SymbolLabel() const { return m_symbol; }
  bool Aligned() const { return m_aligned; }
  const trueline::VerifyFrame& Frame() const { return m_frame; }

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  CaptureFn m_capture;
  trueline::ImagerIdentity m_identity;
  double m_tolerance;
  trueline::VerifyFrame m_frame;
  bool m_aligned = false;
  CVerifyCanvas* m_canvas = nullptr;
  QLabel* m_verdict = nullptr;
  QLabel* m_offsets = nullptr;
  QLabel* m_symbol = nullptr;
  QTimer* m_timer = nullptr;
};

// Opens a session on the port and runs the window modally; a message box when
// the imager cannot be reached.
void RunVerifyWindow(QWidget* owner, const std::string& portName, int productType, int paperSize);
