// The verify window: the camera's live image with the found cross-hairs, the
// aimer centre and an arrow for the move, the offsets and the verdict. The
// images are taken on a thread of the window's own, one at a time (an image
// takes about 36 s at 115200 baud): the GUI thread only draws.
#pragma once
#include <QDialog>
#include <QElapsedTimer>
#include <functional>
#include <memory>
#include <string>

#include "core/identity_query.h"
#include "verify/verify_session.h"

class QLabel;
class QTimer;

class CVerifyCanvas;
class CFrameWorker;
struct CTakenFrame;

class CVerifyWindow : public QDialog {
  Q_OBJECT
 public:
  // Fills a frame (false with the reason when no image came). Runs on the
  // window's worker thread.
  using CaptureFn = std::function<bool(trueline::VerifyFrame& frame, std::string& error)>;
  // Asks the capture under way to end soon; called on the GUI thread while
  // the capture runs, again and again until it has returned.
  using CancelFn = std::function<void()>;
  // Images are asked for at most this often; the next one only once the last is shown.
  static constexpr int kRefreshMs = 500;
  static constexpr int kPollMs = 50;

  CVerifyWindow(CaptureFn capture, trueline::ImagerIdentity identity, double toleranceMm, QWidget* parent = nullptr);
  CVerifyWindow(CaptureFn capture, CancelFn cancel, trueline::ImagerIdentity identity, double toleranceMm,
                QWidget* parent = nullptr);
  // Cancels an image under way and waits for the worker.
  ~CVerifyWindow() override;

  // Takes and shows one frame now, waiting for it on the GUI thread: for
  // tests and pictures. Shown, the window asks for frames itself and never waits.
  void Refresh();

  QLabel* VerdictLabel() const { return m_verdict; }
  QLabel* OffsetLabel() const { return m_offsets; }
  QLabel* SymbolLabel() const { return m_symbol; }
  QLabel* StatusLabel() const { return m_status; }
  bool Aligned() const { return m_aligned; }
  const trueline::VerifyFrame& Frame() const { return m_frame; }

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void RequestFrame();
  void PickUp();
  void ShowTaken(CTakenFrame& taken);

  trueline::ImagerIdentity m_identity;
  double m_tolerance;
  trueline::VerifyFrame m_frame;
  bool m_aligned = false;
  bool m_cancelling = false;  // the frame under way was cancelled (the window was hidden)
  CVerifyCanvas* m_canvas = nullptr;
  QLabel* m_verdict = nullptr;
  QLabel* m_offsets = nullptr;
  QLabel* m_symbol = nullptr;
  QLabel* m_status = nullptr;
  QTimer* m_next = nullptr;  // when to ask for the next frame
  QTimer* m_poll = nullptr;  // looks for the frame under way
  QElapsedTimer m_asked;     // since the last frame was asked for
  std::unique_ptr<CFrameWorker> m_worker;
};

// Opens a session on the port and runs the window modally; a message box when
// the imager cannot be reached. The session is closed once the window's worker
// has ended, also when the owner goes first.
void RunVerifyWindow(QWidget* owner, const std::string& portName, int productType, int paperSize);
