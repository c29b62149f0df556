/*
 * Builds live Qt widgets from a parsed dialog template and routes their signals to the host.
 * BuildControls takes the dialog units from the parent's font, lets MakeControl create each
 * widget, then places, hides or disables it, registers it by id and sets its text last.
 * MakeControl connects signals before that text is set, so a signal raised by the text already
 * reaches OnCommand during the build. The lambdas keep a plain pointer to the host, so the host
 * must live as long as its widgets can signal.
 */
#include "ui/winlayer/ControlHost.h"

#include <QtGui/QFontMetrics>
#include <QtWidgets/QButtonGroup>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFrame>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QSlider>
#include <QtWidgets/QTreeWidget>

#include "ui/winlayer/Images.h"
#include "ui/winlayer/ProgressBarStyle.h"
#include "ui/winlayer/QtListView.h"
#include "ui/winlayer/Trackbar.h"

namespace winlayer {

namespace {

// Rounds to nearest, halves away from zero, for a positive denominator: 7 * 6 / 4 is (42 + 2) / 4
// = 11, and -7 gives -11. The product is 64-bit so that it cannot overflow before the division.
int MulDiv(int value, int numerator, int denominator) {
  long long product = static_cast<long long>(value) * numerator;
  return static_cast<int>((product >= 0 ? product + denominator / 2 : product - denominator / 2) / denominator);
}

// The length is passed along, so the text needs no terminator and keeps embedded NULs.
QString ToQt(const std::u16string& text) { return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size())); }

}  // namespace

DialogUnits DialogUnits::Of(const QFont& font) {
  // Every page and the sheet ask this of the same font; shaping the letters
  // again each time is a good part of building a page.
  thread_local QString lastKey;
  // A cache of one entry per thread, so it needs no lock; alternating between two fonts measures
  // every time.
  thread_local DialogUnits last;
  const QString key = font.key();
  // Before the first measurement lastKey is empty and last holds zero units, which must not be
  // returned.
  if (!lastKey.isEmpty() && key == lastKey) return last;
  QFontMetrics metrics(font);
  DialogUnits units;
  // The platform's measure: the 52 letters' width over 26, halved upwards.
  int letters = metrics.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
  // 364 pixels for the 52 letters give 364 / 26 = 14, then (14 + 1) / 2 = 7; 338 pixels give 13
  // and also 7.
  units.charWidth = (letters / 26 + 1) / 2;
  units.charHeight = metrics.height();
  lastKey = key;
  last = units;
  return units;
}

// A horizontal unit is a quarter of charWidth, a vertical one an eighth of charHeight. With 7 by
// 16, a width of 50 becomes (350 + 2) / 4 = 88 and a height of 14 becomes 28. Position and size
// are rounded separately.
QRect DialogUnits::ToPixels(int x, int y, int width, int height) const {
  return QRect(MulDiv(x, charWidth, 4), MulDiv(y, charHeight, 8), MulDiv(width, charWidth, 4),
               MulDiv(height, charHeight, 8));
}

// Answers a copy. It tracks the widget through a QPointer, so it stops existing when the widget is
// deleted.
Control ControlHost::control(int id) const {
  auto found = controls_.find(id);
  return found == controls_.end() ? Control() : found->second;
}

// A second control with the same id replaces the first in the map; the earlier widget itself is
// left alone.
void ControlHost::AddControl(int id, const std::string& kind, QWidget* widget) {
  controls_[id] = Control(id, kind, widget);
}

// Adds to the controls already registered, so rebuilding needs ClearControls first. The parent
// must have its final font by now, as later font changes do not move anything.
QSize ControlHost::BuildControls(const DialogTemplate& dialog, QWidget* parent) {
  DialogUnits units = DialogUnits::Of(parent->font());
  for (const ControlTemplate& item : dialog.controls) {
    QWidget* widget = MakeControl(item, parent);
    // A kind MakeControl does not know is left out without a message.
    if (!widget) continue;
    widget->setGeometry(units.ToPixels(item.x, item.y, item.width, item.height));
    // An explicit hide keeps the widget hidden when the parent is shown later.
    if (item.Has("hidden")) widget->hide();
    if (item.Has("disabled")) widget->setEnabled(false);
    // Controls with id 0 or -1 are plain labels nobody addresses.
    if (item.id > 0 && item.id != 0xFFFF) AddControl(item.id, item.kind, widget);
    // A local Control lets labels without a usable id get their text too. For pictures the text
    // names the image, which MakeControl has already loaded.
    Control made = Control(item.id, item.kind, widget);
    if (item.kind != "icon" && item.kind != "bitmap" && !item.text.empty()) made.SetText(item.text);
  }
  return units.ToPixels(0, 0, dialog.width, dialog.height).size();
}

QWidget* ControlHost::MakeControl(const ControlTemplate& item, QWidget* parent) {
  const std::string& kind = item.kind;
  const int id = item.id;
  if (kind == "static") {
    auto* label = new QLabel(parent);
    label->setWordWrap(!item.Has("simple"));
    label->setAlignment((item.Has("center") ? Qt::AlignHCenter : item.Has("right") ? Qt::AlignRight : Qt::AlignLeft) |
                        (item.Has("vcenter") ? Qt::AlignVCenter : Qt::AlignTop));
    // Otherwise QLabel would guess the format and could render a text with tags as rich text.
    label->setTextFormat(Qt::PlainText);
    return label;
  }
  if (kind == "icon" || kind == "bitmap") {
    auto* label = new QLabel(parent);
    label->setAlignment(Qt::AlignCenter);
    bool number = false;
    // Only a bitmap with a numeric text goes to LoadBitmap. An icon, or a bitmap with a name, goes
    // to LoadIconPixmap with the text unchanged.
    int picture = ToQt(item.text).toInt(&number);
    QPixmap pixmap = kind == "bitmap" && number ? LoadBitmap(picture)
                                                : LoadIconPixmap(QString(ToQt(item.text)).toStdString(),
                                                                 item.Has("small") ? 16 : 32);
    // Without an image the empty label is still made, so its id exists and can be given a picture
    // later.
    if (!pixmap.isNull()) label->setPixmap(pixmap);
    return label;
  }
  if (kind == "divider") {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
  }
  if (kind == "edit") {
    if (item.Has("multiline")) {
      auto* edit = new QPlainTextEdit(parent);
      edit->setReadOnly(item.Has("readonly"));
      QObject::connect(edit, &QPlainTextEdit::textChanged, edit, [this, id] { OnCommand(id, EN_CHANGE); });
      return edit;
    }
    auto* line = new QLineEdit(parent);
    line->setReadOnly(item.Has("readonly"));
    if (item.Has("password")) line->setEchoMode(QLineEdit::Password);
    QObject::connect(line, &QLineEdit::textChanged, line, [this, id] { OnCommand(id, EN_CHANGE); });
    return line;
  }
  if (kind == "button" || kind == "check" || kind == "radio") {
    QAbstractButton* button;
    if (kind == "check") {
      auto* box = new QCheckBox(parent);
      box->setTristate(item.Has("3state"));
      button = box;
    } else if (kind == "radio") {
      auto* radio = new QRadioButton(parent);
      // "group:<name>" puts the radio into that group of the parent (a
      // choice whose radios are not each other's neighbours); without one
      // the parent's radios are one group.
      for (const std::string& style : item.styles) {
        // Matches the prefix at position 0 only, so "group:size" becomes the object name
        // "radioGroup:size".
        if (style.rfind("group:", 0) != 0) continue;
        const QString name = QString::fromStdString("radioGroup:" + style.substr(6));
        // Direct children only, so a group of the same name inside a nested page is not joined by
        // mistake.
        auto* group = parent->findChild<QButtonGroup*>(name, Qt::FindDirectChildrenOnly);
        if (!group) {
          group = new QButtonGroup(parent);
          group->setObjectName(name);
        }
        group->addButton(radio);
      }
      button = radio;
    } else {
      auto* push = new QPushButton(parent);
      // Qt makes buttons in a dialog auto-default, which would let Enter press whichever has the
      // focus.
      push->setAutoDefault(false);
      if (item.Has("default")) push->setDefault(true);
      button = push;
    }
    if (kind != "button" && item.Has("multiline")) button->setProperty("wrap", true);
    // clicked is not emitted by setChecked, so a check state set from code sends no BN_CLICKED.
    QObject::connect(button, &QAbstractButton::clicked, button, [this, id] { OnCommand(id, BN_CLICKED); });
    return button;
  }
  if (kind == "group") return new QGroupBox(parent);
  if (kind == "combo") {
    auto* combo = new QComboBox(parent);
    // This fires for changes made by code as well: the first item added to an empty combo moves
    // the index from -1 to 0 and notifies, unless signals are blocked.
    QObject::connect(combo, &QComboBox::currentIndexChanged, combo, [this, id] { OnCommand(id, CBN_SELCHANGE); });
    return combo;
  }
  if (kind == "list") {
    auto* list = new QtListView(parent);
    list->horizontalHeader()->setVisible(!item.Has("noheader"));
    list->SetChangeHook([this, id] { OnCommand(id, LVN_ITEMCHANGED); });
    return list;
  }
  if (kind == "tree") {
    auto* list = new QTreeWidget(parent);
    list->setRootIsDecorated(kind == "tree");
    list->setHeaderHidden(kind == "tree" || item.Has("noheader"));
    list->setColumnCount(1);
    list->setHeaderLabels({QString()});
    QObject::connect(list, &QTreeWidget::currentItemChanged, list, [this, id] { OnCommand(id, LVN_ITEMCHANGED); });
    return list;
  }
  if (kind == "progress") {
    auto* bar = new QProgressBar(parent);
    // setStyle takes no ownership, so the style object must outlive the bar.
    bar->setStyle(ProgressBarStyle::Instance());
    bar->setTextVisible(false);
    bar->setRange(0, 100);
    // A new QProgressBar stands before its minimum, meaning no progress set; 0 puts it at the
    // start of the range.
    bar->setValue(0);
    return bar;
  }
  if (kind == "slider") {
    // No signal is connected here, so moving the slider does not call OnCommand through this
    // function.
    auto* slider = new Trackbar(parent);
    slider->setRange(0, 100);
    if (item.Has("autoticks")) slider->setTickPosition(QSlider::TicksBelow);
    return slider;
  }
  return nullptr;
}

}  // namespace winlayer
