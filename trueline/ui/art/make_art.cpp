// Draws the About box logo (220 x 57, 24 bits per pixel) and the application
// icon of the alignment program into the given folder as logo.png and icon.png.
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <cstdio>

namespace {

// The program's mark: printed cross-hairs under a projected aimer ring.
void DrawMark(QPainter& p, QPointF c, double r, const QColor& ink, const QColor& beam) {
  // The ring is drawn first so that the cross-hairs lie over it. With r = 20 its radius is 12.4
  // and its pen 3.2 wide, so it ends at 14 and the arms reach 6 pixels beyond.
  p.setPen(QPen(beam, r * 0.16, Qt::SolidLine, Qt::RoundCap));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(c, r * 0.62, r * 0.62);
  p.setPen(QPen(ink, r * 0.12, Qt::SolidLine, Qt::FlatCap));
  p.drawLine(QPointF(c.x() - r, c.y()), QPointF(c.x() + r, c.y()));
  p.drawLine(QPointF(c.x(), c.y() - r), QPointF(c.x(), c.y() + r));
}

}  // namespace

int main(int argc, char** argv) {
  // Drawing text on an image needs the application object, as Qt's fonts depend on it.
  QGuiApplication app(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 1;
  }
  const QString dir = QString::fromLocal8Bit(argv[1]);
  const QColor navy(18, 42, 86);
  const QColor beam(226, 44, 36);

  QImage logo(220, 57, QImage::Format_RGB888);
  logo.fill(Qt::white);
  {
    // The inner block ends the painter before the image is saved.
    QPainter p(&logo);
    p.setRenderHint(QPainter::Antialiasing);
    // The gradient spans the full 220 pixels but only the first 57 are filled, so the square shows
    // just its darker quarter.
    QLinearGradient band(0, 0, 220, 0);
    band.setColorAt(0, navy);
    band.setColorAt(1, QColor(40, 92, 160));
    p.fillRect(QRect(0, 0, 57, 57), band);
    DrawMark(p, QPointF(28.5, 28.5), 20, Qt::white, beam);
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPixelSize(26);
    f.setBold(true);
    f.setLetterSpacing(QFont::AbsoluteSpacing, 1.5);
    p.setFont(f);
    p.setPen(navy);
    p.drawText(QRect(64, 4, 156, 32), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("TRUELINE"));
    QFont s(QStringLiteral("DejaVu Sans"));
    s.setPixelSize(11);
    p.setFont(s);
    p.setPen(QColor(70, 70, 70));
    p.drawText(QRect(65, 34, 155, 16), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("imager alignment"));
    p.fillRect(QRect(65, 51, 150, 2), beam);
  }
  // The folder must exist, since saving does not create it. A failure here ends the program before
  // the icon is drawn.
  if (!logo.save(dir + QStringLiteral("/logo.png"))) return 1;

  QImage icon(48, 48, QImage::Format_ARGB32);
  // A new QImage holds uninitialised pixels, so it is cleared first; the area around the sheet
  // stays transparent.
  icon.fill(Qt::transparent);
  {
    QPainter p(&icon);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(120, 120, 120), 1));
    p.setBrush(Qt::white);
    QPainterPath sheet;
    // The half-pixel offsets centre the one-pixel outline on whole pixels, which keeps its
    // straight edges sharp under antialiasing.
    sheet.addRoundedRect(QRectF(4.5, 8.5, 39, 31), 2, 2);
    p.drawPath(sheet);
    p.fillRect(QRectF(8, 12, 10, 10), navy);
    DrawMark(p, QPointF(29, 27), 11, navy, beam);
  }
  if (!icon.save(dir + QStringLiteral("/icon.png"))) return 1;
  return 0;
}
