// The up-down control.
#include "ui/UpDownCtrl.h"

#include <QKeyEvent>
#include <algorithm>
#include <optional>
#include <QLineEdit>
#include <QToolButton>

#include "ui/TruelineDlg.h"

CUpDownCtrl::CUpDownCtrl(QWidget* parent, bool arrowKeys)
    : QWidget(parent), m_up(new QToolButton(this)), m_down(new QToolButton(this)), m_arrowKeys(arrowKeys) {
  m_up->setArrowType(Qt::UpArrow);
  m_down->setArrowType(Qt::DownArrow);
  for (QToolButton* b : {m_up, m_down}) {
    b->setAutoRepeat(true);
    // Clicking an arrow leaves the keyboard focus where it was, for instance in the buddy.
    b->setFocusPolicy(Qt::NoFocus);
    b->setIconSize(QSize(6, 6));
  }
  m_up->setObjectName("up");
  m_down->setObjectName("down");
  connect(m_up, &QToolButton::clicked, this, [this] { Step(+1); });
  connect(m_down, &QToolButton::clicked, this, [this] { Step(-1); });
  setFocusPolicy(Qt::NoFocus);
}

// Both widgets need the same parent, as one's geometry is used for the other. A buddy at x 10, 50
// wide, with a control 12 wide becomes 38 wide, and the control moves to x 48. Every call narrows
// the buddy again.
void CUpDownCtrl::SetBuddy(QLineEdit* buddy) {
  if (m_buddy != nullptr) m_buddy->removeEventFilter(this);
  m_buddy = buddy;
  if (m_buddy == nullptr) return;
  if (m_arrowKeys) m_buddy->installEventFilter(this);
  // Take the right edge of the buddy, at the buddy's height.
  const QRect b = m_buddy->geometry();
  const int w = width();
  m_buddy->setGeometry(b.x(), b.y(), b.width() - w, b.height());
  setGeometry(b.x() + b.width() - w, b.y(), w, b.height());
}

// The bounds may come in either order. The position is clamped, but the buddy's text stays as it
// is.
void CUpDownCtrl::SetRange(int lower, int upper) {
  m_lower = lower;
  m_upper = upper;
  if (m_pos < std::min(lower, upper)) m_pos = std::min(lower, upper);
  if (m_pos > std::max(lower, upper)) m_pos = std::max(lower, upper);
}

void CUpDownCtrl::Step(int delta) {
  if (!isEnabled()) return;
  // The buddy's text is the position when it holds a number within the range.
  int pos = m_pos;
  const int lo = std::min(m_lower, m_upper);
  const int hi = std::max(m_lower, m_upper);
  if (m_buddy != nullptr) {
    const std::optional<int> typed = ParseDialogInt(m_buddy->text().toStdString());
    // Other text is ignored: with range 0 to 100, position 40 and "150" typed, a step up writes
    // 41.
    if (typed && *typed >= lo && *typed <= hi) pos = *typed;
  }
  // In a reversed range, up moves towards the smaller number: from 100 to 0, a step up at 40 gives
  // 39.
  if (m_lower > m_upper) delta = -delta;
  // The wider type keeps the sum from overflowing at the limits of int.
  const long long next = static_cast<long long>(pos) + delta;
  if (next < lo || next > hi) return;
  m_pos = static_cast<int>(next);
  if (m_buddy != nullptr) m_buddy->setText(QString::number(m_pos));
}

bool CUpDownCtrl::eventFilter(QObject* watched, QEvent* event) {
  if (watched == m_buddy && event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Up) {
      Step(+1);
      // Returning true keeps the key from the edit.
      return true;
    }
    if (key->key() == Qt::Key_Down) {
      Step(-1);
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void CUpDownCtrl::resizeEvent(QResizeEvent*) {
  const int half = height() / 2;
  m_up->setGeometry(0, 0, width(), half);
  // The lower button takes the odd pixel: height 15 splits into 7 and 8.
  m_down->setGeometry(0, half, width(), height() - half);
}
