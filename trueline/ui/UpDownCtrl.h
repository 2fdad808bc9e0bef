// An up-down control: two arrow buttons attached to a buddy edit. It sits at
// the right edge of its buddy (which gives up that width), steps its position
// within a range without wrapping, writes the position into the buddy as text,
// and with arrow keys set, Up and Down in the buddy step it as well.
#pragma once
#include <QWidget>

class QLineEdit;
class QToolButton;

class CUpDownCtrl : public QWidget {
  Q_OBJECT
 public:
  explicit CUpDownCtrl(QWidget* parent, bool arrowKeys = true);

  void SetBuddy(QLineEdit* buddy);
  QLineEdit* Buddy() const { return m_buddy; }
  void SetRange(int lower, int upper);
  int Lower() const { return m_lower; }
  int Upper() const { return m_upper; }
  int Pos() const { return m_pos; }
  void Step(int delta);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QLineEdit* m_buddy = nullptr;
  QToolButton* m_up;
  QToolButton* m_down;
  bool m_arrowKeys;
  int m_lower = 0;
  int m_upper = 100;
  int m_pos = 0;
};
