// Widgets from dialog templates.
#include "ui/qt_template.h"

#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QDialog>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QKeyEvent>

#include "core/identity_query.h"
#include "ui/UpDownCtrl.h"

namespace {

// Rounds a * b / c to the nearest integer, as the platform's MulDiv does.
int MulDiv(int a, int b, int c) {
  // The product is formed in 64 bits so that it cannot overflow. Halves round away from zero: 7 *
  // 6 / 4 is 10.5 and gives (42 + 2) / 4 = 11, and -42 gives -11. The divisor must be positive.
  const long long p = static_cast<long long>(a) * b;
  return static_cast<int>(p >= 0 ? (p + c / 2) / c : -((-p + c / 2) / c));
}

// A digits-only edit refuses typed characters other than digits, and nothing
// else: its text may still hold a sign set by the program, and editing that
// text must go on working (a validator of the whole text would let any typing
// through once the text fails it).
class DigitsOnlyFilter : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::KeyPress) {
      for (const QChar ch : static_cast<QKeyEvent*>(event)->text()) {
        // Returning true swallows the key press. Backspace, arrows and shortcuts carry no
        // printable text, so they pass; a typed minus sign or space does not.
        if (ch.isPrint() && (ch.unicode() < u'0' || ch.unicode() > u'9')) return true;
      }
    }
    return QObject::eventFilter(watched, event);
  }
};

// The ampersands are left in, since Qt buttons read "&" themselves as the mnemonic mark.
QString ButtonCaption(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<int>(text.size())); }

}  // namespace

DialogBaseUnits DialogBaseUnits::ForFont(const QFont& font) {
  const QFontMetrics fm(font);
  const int alphabet = fm.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  DialogBaseUnits u;
  // Averages the 52 letters with rounding: a width of 338 gives 338 / 26 = 13, then 14 / 2 = 7,
  // for a true average of 6.5.
  u.x = (alphabet / 26 + 1) / 2;
  u.y = fm.height();
  return u;
}

// A horizontal unit is a quarter of the base width and a vertical one an eighth of the base
// height. With x = 6, 35 units are 52.5 and become 53 pixels.
int DialogBaseUnits::XToPixels(int dlu) const { return MulDiv(dlu, x, 4); }
int DialogBaseUnits::YToPixels(int dlu) const { return MulDiv(dlu, y, 8); }

QRect DialogBaseUnits::ToPixels(const DlgRect& r) const {
  // Position and size are rounded separately, so a right edge can differ by a pixel from the same
  // edge converted directly. With x = 6, x 1 and width 1 end at 2 + 2 = 4, while 2 units convert
  // to 3.
  return QRect(XToPixels(r.x), YToPixels(r.y), XToPixels(r.w), YToPixels(r.h));
}

QFont TemplateFont(const DialogTemplate& dlg) {
  // "MS Shell Dlg" stands for the desktop's dialog font; other faces are asked for by name.
  QFont font = QApplication::font();
  if (dlg.fontFace != "MS Shell Dlg") {
    font = QFont(QString::fromUtf8(dlg.fontFace.data(), static_cast<int>(dlg.fontFace.size())));
    // The hint steers Qt to another serif face when Times is not installed.
    font.setStyleHint(dlg.fontFace == "Times" ? QFont::Serif : QFont::AnyStyle);
  }
  font.setPointSize(dlg.fontPoints);
  return font;
}

QString StaticCaption(const std::string& text, bool noPrefix) {
  return QString::fromStdString(noPrefix ? text : trueline::DisplayText(text));
}

std::string StaticRawText(const QWidget* label) { return label->property("rawText").toString().toStdString(); }

void SetStaticRawText(QWidget* label, const std::string& text) {
  auto* l = qobject_cast<QLabel*>(label);
  if (l == nullptr) return;
  // The raw text is kept as a property because the displayed text has lost its ampersand marks and
  // cannot be turned back.
  l->setProperty("rawText", QString::fromStdString(text));
  l->setText(StaticCaption(text, l->property("noPrefix").toBool()));
}

BuiltDialog BuildFromTemplate(QDialog* dialog, const DialogTemplate& dlg) {
  BuiltDialog built;
  const QFont font = TemplateFont(dlg);
  // Set before any child is created, so the controls inherit the font that the units are measured
  // with.
  dialog->setFont(font);
  dialog->setWindowTitle(QString::fromUtf8(dlg.caption.data(), static_cast<int>(dlg.caption.size())));
  built.units = DialogBaseUnits::ForFont(font);
  const QSize client(built.units.XToPixels(dlg.widthDlu), built.units.YToPixels(dlg.heightDlu));
  if (dlg.resizable) {
    dialog->resize(client);
  } else {
    dialog->setFixedSize(client);
  }

  QButtonGroup* group = nullptr;
  int groupFirst = 0;
  QList<QWidget*> groupBoxes;
  for (const ControlTemplate& c : dlg.controls) {
    const std::string caption(c.caption);
    QWidget* w = nullptr;
    switch (c.kind) {
      case ControlKind::RadioButton: {
        auto* b = new QRadioButton(ButtonCaption(c.caption), dialog);
        // A radio button opens a new group when it has kGroup or when the previous control was not
        // a radio button.
        if ((c.style & kGroup) != 0 || group == nullptr) {
          group = new QButtonGroup(dialog);
          group->setExclusive(true);
          groupFirst = c.id;
          built.radioGroups[groupFirst] = group;
        }
        // The button's id is its position in the group, since the count is taken before it is
        // added: Letter gets 0 and A4 gets 1.
        group->addButton(b, static_cast<int>(group->buttons().size()));
        w = b;
        break;
      }
      case ControlKind::Edit: {
        auto* e = new QLineEdit(dialog);
        if ((c.style & kCentred) != 0) e->setAlignment(Qt::AlignCenter);
        if ((c.style & kBorder) == 0) e->setFrame(false);
        if ((c.style & kDigitsOnly) != 0) {
          // Owned by the edit, so the filter is deleted with it.
          e->installEventFilter(new DigitsOnlyFilter(e));
        }
        w = e;
        break;
      }
      case ControlKind::ComboDropDown: {
        auto* cb = new QComboBox(dialog);
        cb->setEditable(true);
        // Text typed and confirmed with Enter is not added to the list.
        cb->setInsertPolicy(QComboBox::NoInsert);
        cb->setCompleter(nullptr);
        w = cb;
        break;
      }
      case ControlKind::PushButton: {
        auto* b = new QPushButton(ButtonCaption(c.caption), dialog);
        if ((c.style & kDefaultButton) != 0) b->setDefault(true);
        w = b;
        break;
      }
      case ControlKind::Static:
      case ControlKind::Picture: {
        auto* l = new QLabel(dialog);
        l->setTextFormat(Qt::PlainText);
        // Must be set before SetStaticRawText below, which reads it to decide how to show the
        // caption.
        l->setProperty("noPrefix", (c.style & kNoPrefix) != 0);
        l->setWordWrap(c.kind == ControlKind::Static && (c.style & kCentred) == 0);
        // Later settings win: pictures and sunken labels end up centred both ways, other centred
        // labels only horizontally.
        if ((c.style & (kCentred | kCentreImage)) != 0) l->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        if (c.kind == ControlKind::Picture) l->setAlignment(Qt::AlignCenter);
        if ((c.style & kSunken) != 0) {
          l->setFrameStyle(QFrame::Panel | QFrame::Sunken);
          l->setAlignment(Qt::AlignCenter);
        }
        SetStaticRawText(l, caption);
        w = l;
        break;
      }
      case ControlKind::UpDown:
        w = new CUpDownCtrl(dialog, (c.style & kArrowKeys) != 0);
        break;
      case ControlKind::GroupBox: {
        auto* g = new QGroupBox(StaticCaption(caption, false), dialog);
        // A frame only: it neither takes clicks nor covers the controls drawn over it.
        g->setAttribute(Qt::WA_TransparentForMouseEvents);
        g->setFocusPolicy(Qt::NoFocus);
        groupBoxes.append(g);
        w = g;
        break;
      }
    }
    if (c.kind != ControlKind::RadioButton) group = nullptr;
    w->setObjectName(QString::number(c.id));
    QRect r = built.units.ToPixels(c.rect);
    if (c.kind == ControlKind::ComboDropDown) {
      // The template's height is that of the open list; the closed box is one line.
      auto* cb = static_cast<QComboBox*>(w);
      // With a base height of 16, the port list's 33 units are 66 pixels; a 16-pixel font makes
      // rows of 18, so 3 show at once.
      const int itemHeight = std::max(1, cb->fontMetrics().height() + 2);
      cb->setMaxVisibleItems(std::max(1, r.height() / itemHeight));
      r.setHeight(std::max(built.units.YToPixels(12), cb->sizeHint().height()));
    }
    w->setGeometry(r);
    if ((c.style & kDisabled) != 0) w->setEnabled(false);
    // A child hidden explicitly stays hidden when the dialog is shown.
    if ((c.style & kHidden) != 0) w->setVisible(false);
    // For repeated ids such as IDC_STATIC only the first widget is found by id; the others are
    // reached through inOrder.
    if (!built.byId.count(c.id)) built.byId[c.id] = w;
    built.inOrder.append(w);
  }
  // Done after the loop because later siblings stack above earlier ones, and the frames would
  // otherwise cover controls created before them.
  for (QWidget* g : groupBoxes) g->lower();

  // Tab order is template order.
  QWidget* previous = nullptr;
  for (QWidget* w : built.inOrder) {
    if (w->focusPolicy() == Qt::NoFocus || qobject_cast<QLabel*>(w) != nullptr) continue;
    if (previous != nullptr) QWidget::setTabOrder(previous, w);
    previous = w;
  }
  return built;
}
