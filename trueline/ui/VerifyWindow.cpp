// The verify window.
#include "ui/VerifyWindow.h"

#include <QApplication>
#include <QHideEvent>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

namespace ms = trueline::measure;

// The image scaled into the widget, the findings drawn over it in image coordinates.
class CVerifyCanvas : public QWidget {
 public:
  explicit CVerifyCanvas(QWidget* parent) : QWidget(parent) {
    setMinimumSize(480, 384);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  }
  void Show(const trueline::VerifyFrame& frame, double ax, double ay) {
    m_image = QImage(frame.pixels.data(), frame.width, frame.height, frame.width, QImage::Format_Grayscale8).copy();
    m_m = frame.measurement;
    m_ox = frame.originX;
    m_oy = frame.originY;
    m_ax = ax;
    m_ay = ay;
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    if (m_image.isNull()) return;
    const double s = std::min(width() / double(m_image.width()), height() / double(m_image.height()));
    const double ox = (width() - m_image.width() * s) / 2, oy = (height() - m_image.height() * s) / 2;
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(QRectF(ox, oy, m_image.width() * s, m_image.height() * s), m_image);
    // Pixel centres are at whole numbers: +0.5 to the painter's corners. The
    // figures are in the engine's full image, the picture may be a window of it.
    auto at = [&](double x, double y) { return QPointF(ox + (x - m_ox + 0.5) * s, oy + (y - m_oy + 0.5) * s); };
    if (m_m.ok()) {
      p.setPen(QPen(QColor(0, 200, 0), 2));
      p.drawLine(at(m_m.horizontal.ends[0].x, m_m.horizontal.ends[0].y), at(m_m.horizontal.ends[1].x, m_m.horizontal.ends[1].y));
      p.drawLine(at(m_m.vertical.ends[0].x, m_m.vertical.ends[0].y), at(m_m.vertical.ends[1].x, m_m.vertical.ends[1].y));
      // The move: the tray carries the printed centre onto the aimer.
      const QPointF from = at(m_m.centrePx.x, m_m.centrePx.y), to = at(m_ax, m_ay);
      const QPointF d = to - from;
      const double len = std::hypot(d.x(), d.y());
      if (len > 4) {
        p.setPen(QPen(QColor(255, 170, 0), 3));
        p.drawLine(from, to);
        const QPointF u = d / len, n(-u.y(), u.x());
        const double head = std::min(14.0, len / 2);
        QPainterPath arrow;
        arrow.moveTo(to);
        arrow.lineTo(to - u * head + n * head * 0.5);
        arrow.lineTo(to - u * head - n * head * 0.5);
        arrow.closeSubpath();
        p.fillPath(arrow, QColor(255, 170, 0));
      }
    }
    p.setPen(QPen(QColor(230, 0, 0), 2));
    const QPointF a = at(m_ax, m_ay);
    p.drawLine(a - QPointF(12, 0), a + QPointF(12, 0));
    p.drawLine(a - QPointF(0, 12), a + QPointF(0, 12));
  }

 private:
  QImage m_image;
  ms::Measurement m_m;
  double m_ax = 0, m_ay = 0;
  double m_ox = 0, m_oy = 0;
};

// What the worker took for one request.
struct CTakenFrame {
  bool ok = false;
  bool cancelled = false;  // asked to stop while it was taken: not to be shown
  trueline::VerifyFrame frame;
  std::string error;
};

// Takes one frame at a time on a thread of its own, only when asked. The frame
// is handed over under the worker's lock and the GUI thread looks for it, so
// nothing of Qt is touched off the GUI thread.
class CFrameWorker {
 public:
  CFrameWorker(CVerifyWindow::CaptureFn capture, CVerifyWindow::CancelFn cancel)
      : m_capture(std::move(capture)), m_cancel(std::move(cancel)), m_thread([this] { Run(); }) {}
  ~CFrameWorker() { Stop(); }

  // Starts a frame; false while one is under way or not picked up.
  bool Request() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_state != State::Idle) return false;
    m_cancelled = false;
    m_state = State::Wanted;
    m_changed.notify_all();
    return true;
  }
  bool Idle() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_state == State::Idle;
  }
  // The frame taken, once.
  bool Take(CTakenFrame& out) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_state != State::Done) return false;
    out = std::move(m_taken);
    m_state = State::Idle;
    return true;
  }
  // Waits for the frame under way (the GUI thread waits: tests only).
  bool Wait(CTakenFrame& out) {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_state == State::Idle) return false;
    m_changed.wait(lock, [this] { return m_state == State::Done; });
    out = std::move(m_taken);
    m_state = State::Idle;
    return true;
  }
  // Marks the frame under way as cancelled and asks the capture to end; the
  // capture may not yet wait for its image, so the caller repeats this until
  // the frame is back.
  void Cancel() {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_state != State::Wanted && m_state != State::Taking) return;
    m_cancelled = true;
    const bool taking = m_state == State::Taking;
    lock.unlock();
    if (taking && m_cancel) m_cancel();
  }
  // Cancels the frame under way and ends the thread.
  void Stop() {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_thread.joinable()) return;
    m_stop = true;
    m_cancelled = true;
    m_changed.notify_all();
    while (m_state == State::Taking) {
      lock.unlock();
      if (m_cancel) m_cancel();
      lock.lock();
      m_changed.wait_for(lock, std::chrono::milliseconds(CVerifyWindow::kPollMs),
                         [this] { return m_state != State::Taking; });
    }
    lock.unlock();
    m_thread.join();
  }

 private:
  enum class State { Idle, Wanted, Taking, Done };
  void Run() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
      m_changed.wait(lock, [this] { return m_stop || m_state == State::Wanted; });
      if (m_stop) return;
      m_state = State::Taking;
      const bool skip = m_cancelled;
      lock.unlock();
      CTakenFrame taken;
      if (!skip) taken.ok = m_capture && m_capture(taken.frame, taken.error);
      lock.lock();
      taken.cancelled = m_cancelled;
      m_taken = std::move(taken);
      m_state = State::Done;
      m_changed.notify_all();
    }
  }

  const CVerifyWindow::CaptureFn m_capture;
  const CVerifyWindow::CancelFn m_cancel;
  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  State m_state = State::Idle;
  bool m_cancelled = false;
  bool m_stop = false;
  CTakenFrame m_taken;
  std::thread m_thread;  // last: starts once the rest is made
};

CVerifyWindow::CVerifyWindow(CaptureFn capture, trueline::ImagerIdentity identity, double toleranceMm, QWidget* parent)
    : CVerifyWindow(std::move(capture), CancelFn(), std::move(identity), toleranceMm, parent) {}

CVerifyWindow::CVerifyWindow(CaptureFn capture, CancelFn cancel, trueline::ImagerIdentity identity,
                             double toleranceMm, QWidget* parent)
    : QDialog(parent), m_identity(std::move(identity)), m_tolerance(toleranceMm) {
  setWindowTitle(QStringLiteral("Verify Alignment"));
  auto* layout = new QVBoxLayout(this);
  m_canvas = new CVerifyCanvas(this);
  m_verdict = new QLabel(this);
  QFont big = m_verdict->font();
  big.setPointSize(20);
  big.setBold(true);
  m_verdict->setFont(big);
  m_verdict->setWordWrap(true);
  m_offsets = new QLabel(this);
  QFont mid = m_offsets->font();
  mid.setPointSize(14);
  m_offsets->setFont(mid);
  m_symbol = new QLabel(this);
  m_symbol->setWordWrap(true);
  m_status = new QLabel(this);
  m_status->setStyleSheet(QStringLiteral("color: #606060;"));
  layout->addWidget(m_canvas, 1);
  layout->addWidget(m_verdict);
  layout->addWidget(m_offsets);
  layout->addWidget(m_symbol);
  layout->addWidget(m_status);
  m_next = new QTimer(this);
  m_next->setSingleShot(true);
  connect(m_next, &QTimer::timeout, this, &CVerifyWindow::RequestFrame);
  m_poll = new QTimer(this);
  m_poll->setInterval(kPollMs);
  connect(m_poll, &QTimer::timeout, this, &CVerifyWindow::PickUp);
  resize(720, 720);
  m_worker = std::make_unique<CFrameWorker>(std::move(capture), std::move(cancel));
}

CVerifyWindow::~CVerifyWindow() {
  // The worker ends before the widgets and what the capture uses go.
  m_worker.reset();
}

void CVerifyWindow::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // A frame cancelled at the last hide is still being wound up: PickUp asks anew.
  if (!m_cancelling) m_next->start(0);
}

void CVerifyWindow::hideEvent(QHideEvent* event) {
  m_next->stop();
  if (m_worker && !m_worker->Idle()) {
    m_cancelling = true;
    m_worker->Cancel();
  }
  QDialog::hideEvent(event);
}

void CVerifyWindow::RequestFrame() {
  if (!m_worker->Request()) return;
  m_asked.start();
  m_status->setText(QStringLiteral("Taking an image..."));
  m_poll->start();
}

void CVerifyWindow::PickUp() {
  CTakenFrame taken;
  if (!m_worker->Take(taken)) {
    if (m_cancelling) m_worker->Cancel();
    return;
  }
  m_poll->stop();
  m_cancelling = false;
  ShowTaken(taken);
  if (isVisible()) m_next->start(static_cast<int>(std::max<qint64>(0, kRefreshMs - m_asked.elapsed())));
}

void CVerifyWindow::Refresh() {
  m_next->stop();
  m_poll->stop();
  CTakenFrame taken;
  if (m_worker->Wait(taken)) ShowTaken(taken);
  m_cancelling = false;
  if (m_worker->Request()) {
    m_asked.start();
    if (m_worker->Wait(taken)) ShowTaken(taken);
  }
  if (isVisible()) m_next->start(kRefreshMs);
}

void CVerifyWindow::ShowTaken(CTakenFrame& taken) {
  m_status->clear();
  if (taken.cancelled) return;
  if (!taken.ok) {
    m_aligned = false;
    m_verdict->setText(QString::fromStdString("no image: " + taken.error));
    m_verdict->setStyleSheet(QStringLiteral("color: #b00000;"));
    m_offsets->clear();
    m_symbol->clear();
    return;
  }
  m_frame = std::move(taken.frame);
  const ms::Measurement& m = m_frame.measurement;
  m_aligned = ms::IsAligned(m, m_tolerance);
  m_canvas->Show(m_frame, m_identity.nAimerX, m_identity.nAimerY);
  m_verdict->setText(QString::fromStdString(ms::VerdictLine(m, m_tolerance)));
  m_verdict->setStyleSheet(m_aligned ? QStringLiteral("color: #008000;") : QStringLiteral("color: #b00000;"));
  if (m.ok()) {
    char buf[160];
    std::snprintf(buf, sizeof buf, "x %+.2f mm   y %+.2f mm   (%.2f mm; tolerance %.2f mm)", m.offsetMm.x + 0.0,
                  m.offsetMm.y + 0.0, m.offsetLengthMm(), m_tolerance);
    m_offsets->setText(QString::fromUtf8(buf));
    m_symbol->setText(QString::fromStdString(
        ms::SymbolLine(m_frame.symbol, m_identity.szDeviceSerial, m_identity.szEngineSerial)));
  } else {
    m_offsets->clear();
    m_symbol->clear();
  }
}

void RunVerifyWindow(QWidget* owner, const std::string& portName, int productType, int paperSize) {
  auto session = std::make_shared<trueline::VerifySession>();
  std::string error;
  QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
  const bool open = session->Open(portName, 115200, error);
  QApplication::restoreOverrideCursor();
  if (!open) {
    QMessageBox::warning(owner, owner != nullptr ? owner->windowTitle() : QString(), QString::fromStdString(error));
    return;
  }
  // On the heap and watched: an owner that goes during exec() takes the window
  // (and its worker) with it.
  QPointer<CVerifyWindow> window = new CVerifyWindow(
      [session, productType, paperSize](trueline::VerifyFrame& frame, std::string& why) {
        return session->Capture(productType, paperSize, frame, why);
      },
      [session] { session->Cancel(); }, session->Identity(), 0.5, owner);
  window->exec();
  delete window.data();
  // Only now: the SDK is called from one thread at a time.
  session->Close();
}
