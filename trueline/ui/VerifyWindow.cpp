// The verify window.
#include "ui/VerifyWindow.h"

#include <QApplication>
#include <QHideEvent>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>
#include <cstdio>
#include <memory>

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

CVerifyWindow::CVerifyWindow(CaptureFn capture, trueline::ImagerIdentity identity, double toleranceMm, QWidget* parent)
    : QDialog(parent), m_capture(std::move(capture)), m_identity(std::move(identity)), m_tolerance(toleranceMm) {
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
  layout->addWidget(m_canvas, 1);
  layout->addWidget(m_verdict);
  layout->addWidget(m_offsets);
  layout->addWidget(m_symbol);
  m_timer = new QTimer(this);
  m_timer->setInterval(kRefreshMs);
  connect(m_timer, &QTimer::timeout, this, &CVerifyWindow::Refresh);
  resize(720, 720);
}

CVerifyWindow::~CVerifyWindow() = default;

void CVerifyWindow::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  QTimer::singleShot(0, this, &CVerifyWindow::Refresh);
  m_timer->start();
}

void CVerifyWindow::hideEvent(QHideEvent* event) {
  m_timer->stop();
  QDialog::hideEvent(event);
}

void CVerifyWindow::Refresh() {
  std::string error;
  if (!m_capture || !m_capture(m_frame, error)) {
    m_aligned = false;
    m_verdict->setText(QString::fromStdString("no image: " + error));
    m_verdict->setStyleSheet(QStringLiteral("color: #b00000;"));
    m_offsets->clear();
    m_symbol->clear();
    return;
  }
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
  CVerifyWindow window(
      [session, productType, paperSize](trueline::VerifyFrame& frame, std::string& why) {
        return session->Capture(productType, paperSize, frame, why);
      },
      session->Identity(), 0.5, owner);
  window.exec();
  session->Close();
}
