/*
 * Gives a control one set of calls modelled on the platform's control messages and carries them
 * out on the Qt widget that Widget() returns. The widget's runtime type picks the branch: with no
 * widget, or one of an unsuitable type, setters do nothing and getters return an empty or neutral
 * value. Where the shown text differs from the given one, SetText keeps the original in the
 * widget's "rawText" property and Text reads it back. List calls go to a ListView when the widget
 * is one, otherwise to a plain QTreeWidget.
 */
#include "ui/winlayer/Control.h"

#include <QtGui/QFont>
#include <QtGui/QFontMetrics>
#include <QtGui/QPixmap>
#include <QtGui/QTextCursor>
#include <QtGui/QTextDocument>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QButtonGroup>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QSlider>
#include <QtWidgets/QTreeWidget>

#include <algorithm>
#include <vector>

#include "ui/winlayer/AnsiText.h"
#include "ui/winlayer/ListView.h"

namespace winlayer {

namespace {

QString ToQt(const std::u16string& text) { return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size())); }
std::u16string FromQt(const QString& text) { return text.toStdU16String(); }

// A static shows "&" as the mnemonic mark: "&&" is a plain "&".
QString StaticText(const QString& text) {
  if (!text.contains('&')) return text;
  QString out;
  out.reserve(text.size());
  for (qsizetype i = 0; i < text.size(); ++i) {
    // Skips the mark and keeps the character after it: "&Next" gives "Next" and "A && B" gives "A
    // & B". A mark at the very end has nothing after it and stays.
    if (text[i] == '&' && i + 1 < text.size()) ++i;
    out += text[i];
  }
  return out;
}

// A multi-line check box or radio shows its text broken into lines that
// fit beside its indicator, as the platform's BS_MULTILINE does: each line
// takes as many words as fit, at least one.
QString WrapButtonText(const QAbstractButton& button, const QString& text) {
  const QFontMetrics metrics(button.font());
  // Holds back 24 pixels for the indicator. The wrap uses the button's present width and font, so
  // both must be set before the text; a button of 24 pixels or less gets its text unbroken.
  const int width = button.width() - 24;
  if (width <= 0) return text;
  QString out, line;
  for (const QString& word : text.split(' ')) {
    const QString candidate = line.isEmpty() ? word : line + ' ' + word;
    // A line is closed only once it holds something, so a word wider than the box stands alone and
    // makes no empty line before it. With room for "one two" but not "one two three", the break
    // comes before "three".
    if (!line.isEmpty() && metrics.horizontalAdvance(candidate) > width) {
      out += line + '\n';
      line = word;
    } else {
      line = candidate;
    }
  }
  return out + line;
}

// The wizard shows the same few multi-line texts in boxes of the same
// size each time it opens: their lines are kept, by text, font and width.
// Widgets live on the GUI thread only, and so does this.
QString WrappedButtonText(const QAbstractButton& button, const QString& text) {
  struct Wrapped {
    QString text, font, lines;
    int width;
  };
  static std::vector<Wrapped> kept;
  constexpr size_t kKept = 64;
  const QString font = button.font().key();
  const int width = button.width();
  for (const Wrapped& entry : kept)
    if (entry.width == width && entry.text == text && entry.font == font) return entry.lines;
  QString lines = WrapButtonText(button, text);
  // At 64 entries the one inserted first goes, however recently it was used, so the store stays
  // bounded.
  if (kept.size() == kKept) kept.erase(kept.begin());
  kept.push_back({text, font, lines, width});
  return lines;
}

// Setting a multi-line edit lays out its whole document again; setting
// the text it already holds (untouched since) only does what a set does
// beside that: caret and view back to the start and the change
// notification.
void SetEditText(QPlainTextEdit& edit, const QString& value) {
  QTextDocument& document = *edit.document();
  const QVariant raw = edit.property("rawText");
  // The text counts as untouched only while the document's revision equals the one stored by the
  // last set. Typing raises the revision, so a changed text is set afresh even if the same value
  // comes in again.
  if (raw.isValid() && edit.property("rawRevision").toInt() == document.revision() && raw.toString() == value) {
    // Moving the caret lays the document out; one at the start stays.
    const QTextCursor caret = edit.textCursor();
    if (caret.position() != 0 || caret.hasSelection()) edit.moveCursor(QTextCursor::Start);
    edit.verticalScrollBar()->setValue(0);
    edit.horizontalScrollBar()->setValue(0);
    // Emitted by hand because the document did not change and Qt sends nothing here, while
    // listeners expect a notification for each set.
    emit edit.textChanged();
    return;
  }
  edit.setPlainText(value);
  edit.setProperty("rawText", value);
  // Must be read after setPlainText, which itself changes the revision; a number taken before it
  // would not match at the next call.
  edit.setProperty("rawRevision", document.revision());
}

}  // namespace

void Control::SetText(const std::u16string& text) {
  QWidget* w = Widget();
  QString value = ToQt(text);
  if (auto* label = qobject_cast<QLabel*>(w)) {
    // Keeps the "&" marks, which the label's own text no longer has.
    label->setProperty("rawText", value);
    label->setText(StaticText(value));
  } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
    // Only a button whose "wrap" property is set gets line breaks; its unbroken text is kept so
    // that Text does not return the breaks.
    if (button->property("wrap").toBool()) {
      button->setProperty("rawText", value);
      button->setText(WrappedButtonText(*button, value));
    } else {
      button->setText(value);
    }
  } else if (auto* line = qobject_cast<QLineEdit*>(w)) {
    line->setText(value);
  } else if (auto* edit = qobject_cast<QPlainTextEdit*>(w)) {
    SetEditText(*edit, value);
  } else if (auto* group = qobject_cast<QGroupBox*>(w)) {
    group->setTitle(value);
  } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
    // A combo with a fixed list ignores the text; its choice is changed through SetCurSel.
    if (combo->isEditable()) combo->setEditText(value);
  }
}

// Text the code page cannot read widens to an empty string, so it clears the control.
void Control::SetTextA(const std::string& text) { SetText(WidenAnsi(text.c_str())); }

std::u16string Control::Text() const {
  QWidget* w = Widget();
  if (auto* label = qobject_cast<QLabel*>(w)) {
    // The text as set through SetText, unless the label was set directly
    // since.
    QVariant raw = label->property("rawText");
    // The stored text is used only if its shown form still matches: "&Next" fits a label that
    // shows "Next". If the label now shows anything else, that text is returned.
    if (raw.isValid() && StaticText(raw.toString()) == label->text()) return FromQt(raw.toString());
    return FromQt(label->text());
  }
  if (auto* button = qobject_cast<QAbstractButton*>(w)) {
    QVariant raw = button->property("rawText");
    return FromQt(raw.isValid() ? raw.toString() : button->text());
  }
  if (auto* line = qobject_cast<QLineEdit*>(w)) return FromQt(line->text());
  if (auto* edit = qobject_cast<QPlainTextEdit*>(w)) return FromQt(edit->toPlainText());
  if (auto* group = qobject_cast<QGroupBox*>(w)) return FromQt(group->title());
  if (auto* combo = qobject_cast<QComboBox*>(w)) return FromQt(combo->currentText());
  return {};
}

std::string Control::TextA() const { return NarrowAnsi(Text()); }

void Control::Show(bool visible) {
  if (QWidget* w = Widget()) w->setVisible(visible);
}

bool Control::IsVisible() const {
  QWidget* w = Widget();
  // Asks whether the control itself was hidden. Unlike Qt's isVisible(), this stays true for a
  // control whose parent page is not on the screen.
  return w && !w->isHidden();
}

void Control::Enable(bool enabled) {
  if (QWidget* w = Widget()) w->setEnabled(enabled);
}

bool Control::IsEnabled() const {
  QWidget* w = Widget();
  // Qt reports the effective state here: a control inside a disabled parent counts as disabled.
  return w && w->isEnabled();
}

void Control::SetFocus() {
  if (QWidget* w = Widget()) w->setFocus(Qt::OtherFocusReason);
}

void Control::SetFont(const QFont& font) {
  if (QWidget* w = Widget()) w->setFont(font);
}

QRect Control::Geometry() const {
  QWidget* w = Widget();
  return w ? w->geometry() : QRect();
}

void Control::SetGeometry(const QRect& rect) {
  if (QWidget* w = Widget()) w->setGeometry(rect);
}

void Control::SetPicture(const QPixmap& picture) {
  if (auto* label = qobject_cast<QLabel*>(Widget())) {
    // A null picture empties the label completely, including a text it may show.
    if (picture.isNull())
      label->clear();
    else
      label->setPixmap(picture);
  }
}

bool Control::HasPicture() const {
  auto* label = qobject_cast<QLabel*>(Widget());
  return label && !label->pixmap().isNull();
}

void Control::SetCheck(int state) {
  if (auto* button = qobject_cast<QAbstractButton*>(Widget())) {
    // Check boxes are handled first because only they have the third state. A value other than
    // BST_CHECKED or BST_INDETERMINATE unchecks.
    if (auto* box = qobject_cast<QCheckBox*>(button)) {
      box->setCheckState(state == BST_CHECKED ? Qt::Checked : state == BST_INDETERMINATE ? Qt::PartiallyChecked
                                                                                          : Qt::Unchecked);
      return;
    }
    // The platform unchecks a radio whatever its group: Qt keeps the
    // checked button of an exclusive group unless told otherwise.
    QButtonGroup* group = button->group();
    // Both settings are read before either is changed, since they are put back below as they were
    // found.
    const bool exclusive = group && group->exclusive(), autoExclusive = button->autoExclusive();
    // Exclusivity is lifted only for unchecking. When a radio is checked it must stay on, because
    // that is what makes Qt uncheck the others in the group.
    if (state != BST_CHECKED) {
      if (group) group->setExclusive(false);
      button->setAutoExclusive(false);
    }
    button->setChecked(state == BST_CHECKED);
    if (group) group->setExclusive(exclusive);
    button->setAutoExclusive(autoExclusive);
  }
}

int Control::GetCheck() const {
  // A check box must be tested before the general button: its isChecked() is also true when
  // partially checked, which would lose BST_INDETERMINATE.
  if (auto* box = qobject_cast<QCheckBox*>(Widget()))
    return box->checkState() == Qt::Checked ? BST_CHECKED
           : box->checkState() == Qt::PartiallyChecked ? BST_INDETERMINATE : BST_UNCHECKED;
  if (auto* button = qobject_cast<QAbstractButton*>(Widget())) return button->isChecked() ? BST_CHECKED : BST_UNCHECKED;
  return BST_UNCHECKED;
}

void Control::SetLimitText(int characters) {
  // Zero or less asks for no particular limit and restores 32767, the default of QLineEdit. Text
  // already longer than a new limit is cut.
  if (auto* line = qobject_cast<QLineEdit*>(Widget())) line->setMaxLength(characters > 0 ? characters : 32767);
}

int Control::LimitText() const {
  auto* line = qobject_cast<QLineEdit*>(Widget());
  return line ? line->maxLength() : 0;
}

// The vertical scroll bar of a QPlainTextEdit counts lines, not pixels. A negative number scrolls
// up, and the bar holds the result within its range, so overshooting stops at the first or last
// position.
void Control::ScrollLines(int lines) {
  if (auto* edit = qobject_cast<QPlainTextEdit*>(Widget()))
    edit->verticalScrollBar()->setValue(edit->verticalScrollBar()->value() + lines);
}

void Control::ScrollToEnd() {
  if (auto* edit = qobject_cast<QPlainTextEdit*>(Widget()))
    edit->verticalScrollBar()->setValue(edit->verticalScrollBar()->maximum());
}

int Control::FirstVisibleLine() const {
  auto* edit = qobject_cast<QPlainTextEdit*>(Widget());
  return edit ? edit->verticalScrollBar()->value() : 0;
}

int Control::AddString(const std::u16string& text) {
  auto* combo = qobject_cast<QComboBox*>(Widget());
  if (!combo) return -1;
  combo->addItem(ToQt(text));
  return combo->count() - 1;
}

int Control::InsertString(int index, const std::u16string& text) {
  auto* combo = qobject_cast<QComboBox*>(Widget());
  if (!combo) return -1;
  // An index outside the list appends: with 3 items, both -1 and 9 insert at 3, and 3 is returned.
  if (index < 0 || index > combo->count()) index = combo->count();
  combo->insertItem(index, ToQt(text));
  return index;
}

void Control::DeleteString(int index) {
  if (auto* combo = qobject_cast<QComboBox*>(Widget())) combo->removeItem(index);
}

void Control::ResetContent() {
  if (auto* combo = qobject_cast<QComboBox*>(Widget())) combo->clear();
}

int Control::GetCount() const {
  auto* combo = qobject_cast<QComboBox*>(Widget());
  return combo ? combo->count() : 0;
}

void Control::SetCurSel(int index) {
  // An index of -1 leaves the combo with no selection, which GetCurSel reports as -1 as well.
  if (auto* combo = qobject_cast<QComboBox*>(Widget())) combo->setCurrentIndex(index);
}

int Control::GetCurSel() const {
  auto* combo = qobject_cast<QComboBox*>(Widget());
  return combo ? combo->currentIndex() : -1;
}

std::u16string Control::GetItemText(int index) const {
  auto* combo = qobject_cast<QComboBox*>(Widget());
  return combo && index >= 0 && index < combo->count() ? FromQt(combo->itemText(index)) : std::u16string();
}

void Control::SetRange(int minimum, int maximum) {
  // Qt raises a maximum below the minimum to the minimum, so the clamp in SetPos gets ordered
  // bounds.
  if (auto* bar = qobject_cast<QProgressBar*>(Widget())) bar->setRange(minimum, maximum);
  if (auto* slider = qobject_cast<QSlider*>(Widget())) slider->setRange(minimum, maximum);
}

int Control::RangeMin() const {
  if (auto* bar = qobject_cast<QProgressBar*>(Widget())) return bar->minimum();
  if (auto* slider = qobject_cast<QSlider*>(Widget())) return slider->minimum();
  return 0;
}

int Control::RangeMax() const {
  if (auto* bar = qobject_cast<QProgressBar*>(Widget())) return bar->maximum();
  if (auto* slider = qobject_cast<QSlider*>(Widget())) return slider->maximum();
  return 0;
}

void Control::SetPos(int position) {
  if (auto* bar = qobject_cast<QProgressBar*>(Widget())) {
    // The platform's bar clamps into its range. Qt's bar repaints at once
    // on a visible change; the new position is drawn with the window's
    // next paint instead, so a bar set several times before the thread
    // goes back to its queue (or on a page about to be left) is drawn once.
    const int value = std::clamp(position, bar->minimum(), bar->maximum());
    if (bar->value() == value) return;
    // Turning updates back on is what schedules the later paint. A bar whose updates were already
    // off is left so, because someone else then decides when it is drawn.
    const bool updates = bar->updatesEnabled();
    if (updates) bar->setUpdatesEnabled(false);
    bar->setValue(value);
    if (updates) bar->setUpdatesEnabled(true);
  }
  if (auto* slider = qobject_cast<QSlider*>(Widget())) slider->setValue(position);
}

int Control::GetPos() const {
  // A Qt bar that has been reset, or never given a value, holds one less than its minimum, such as
  // -1 for a range from 0. The minimum is returned in its place.
  if (auto* bar = qobject_cast<QProgressBar*>(Widget())) return bar->value() < bar->minimum() ? bar->minimum() : bar->value();
  if (auto* slider = qobject_cast<QSlider*>(Widget())) return slider->value();
  return 0;
}

// Null for any other widget, so each list call can test it first and then go on to the
// QTreeWidget.
ListView* Control::AsListView() const { return dynamic_cast<ListView*>(Widget()); }

void Control::InsertColumn(int column, const std::u16string& heading, int width) {
  if (ListView* view = AsListView()) {
    view->InsertColumn(column, heading, LVCFMT_LEFT, width);
    return;
  }
  auto* list = qobject_cast<QTreeWidget*>(Widget());
  if (!list) return;
  QStringList headings;
  for (int i = 0; i < list->columnCount(); ++i) headings << list->headerItem()->text(i);
  // A QTreeWidget has one column before any is inserted. While "columns" is 0 and that lone
  // heading is empty, it is dropped, so the first insertion takes column 0 and does not add a
  // second. Afterwards "columns" is 1, and an empty heading given by a caller is kept.
  if (list->columnCount() == 1 && headings.front().isEmpty() && list->property("columns").toInt() == 0) headings.clear();
  // A column past the end is appended. Only headings move on insertion: texts already in the rows
  // keep their column numbers, so a column in the middle has to be inserted before the rows are
  // filled.
  column = std::clamp(column, 0, static_cast<int>(headings.size()));
  headings.insert(column, ToQt(heading));
  list->setProperty("columns", static_cast<int>(headings.size()));
  list->setColumnCount(static_cast<int>(headings.size()));
  list->setHeaderLabels(headings);
  if (width > 0) list->setColumnWidth(column, width);
}

int Control::InsertItem(int row, const std::u16string& text) {
  if (ListView* view = AsListView()) {
    ListViewItem item;
    item.mask = LVIF_TEXT;
    item.item = row;
    item.text = text;
    return view->InsertItem(item);
  }
  auto* list = qobject_cast<QTreeWidget*>(Widget());
  if (!list) return -1;
  // Keeps the row between 0 and the count, so a large number appends; the row really used is
  // returned for later SetItemText calls.
  row = std::clamp(row, 0, list->topLevelItemCount());
  auto* item = new QTreeWidgetItem;
  item->setText(0, ToQt(text));
  list->insertTopLevelItem(row, item);
  return row;
}

void Control::SetItemText(int row, int column, const std::u16string& text) {
  if (ListView* view = AsListView()) {
    view->SetItemText(row, column, text);
    return;
  }
  auto* list = qobject_cast<QTreeWidget*>(Widget());
  // The row must exist, because topLevelItem gives null outside the range and would be
  // dereferenced below.
  if (!list || row < 0 || row >= list->topLevelItemCount()) return;
  list->topLevelItem(row)->setText(column, ToQt(text));
}

std::u16string Control::GetItemText(int row, int column) const {
  if (ListView* view = AsListView()) return view->GetItemText(row, column);
  auto* list = qobject_cast<QTreeWidget*>(Widget());
  if (!list || row < 0 || row >= list->topLevelItemCount()) return {};
  return FromQt(list->topLevelItem(row)->text(column));
}

int Control::GetItemCount() const {
  if (ListView* view = AsListView()) return view->GetItemCount();
  auto* list = qobject_cast<QTreeWidget*>(Widget());
  return list ? list->topLevelItemCount() : 0;
}

void Control::DeleteAllItems() {
  if (ListView* view = AsListView()) {
    view->DeleteAllItems();
    return;
  }
  if (auto* list = qobject_cast<QTreeWidget*>(Widget())) list->clear();
}

int Control::GetSelectedItem() const {
  if (ListView* view = AsListView()) return view->GetSelectedIndex();
  auto* list = qobject_cast<QTreeWidget*>(Widget());
  if (!list) return -1;
  QTreeWidgetItem* item = list->currentItem();
  // The current item can be unselected, for example after SelectItem has cleared the selection, so
  // being current is not enough to be reported.
  return item && item->isSelected() ? list->indexOfTopLevelItem(item) : -1;
}

void Control::SelectItem(int row) {
  if (ListView* view = AsListView()) {
    // A row outside the list clears the selection; -1 addresses all rows, as in the platform's
    // list view messages.
    if (row < 0 || row >= view->GetItemCount())
      view->SetItemState(-1, 0, LVIS_SELECTED);
    else
      view->SetItemState(row, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    return;
  }
  auto* list = qobject_cast<QTreeWidget*>(Widget());
  if (!list) return;
  if (row < 0 || row >= list->topLevelItemCount()) {
    // Removes the selection but leaves the current item in place, which is why GetSelectedItem
    // checks both.
    list->clearSelection();
    return;
  }
  list->setCurrentItem(list->topLevelItem(row));
}

}  // namespace winlayer
