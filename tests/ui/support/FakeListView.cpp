/*
 * Keeps list rows in plain vectors and answers the ListView calls from them, so code driving a
 * list view can run without a real control. Mutating calls edit the rows, and those a test may
 * want to count also append a line to the journal. State changes funnel through SetItemState,
 * which enforces single selection and reports each real change to the listener. Simulated clicks
 * turn a row part into coordinates, send the press to the listener, then hit-test the same point,
 * so PointOf and HitTest must agree on the geometry. Paint replays the custom-draw conversation
 * and collects the colours and fonts the listener answers.
 */
#include "ui/support/FakeListView.h"

#include <QtGui/QGuiApplication>
#include <QtGui/QPalette>

#include <algorithm>
#include <cstdio>

using namespace winlayer;

namespace {

// Used for journal text only. Each UTF-16 unit from 0x80 up becomes one '?', so a surrogate pair
// gives two.
std::string Narrow(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

std::string Hex(unsigned value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", value);
  return text;
}

}  // namespace

// A zero mask replaces the whole style; otherwise only the masked bits change. With style 0x21
// held, mask 0x01 and style 0 leave 0x20.
void FakeListView::SetExtendedStyle(unsigned mask, unsigned style) {
  extendedStyle_ = mask == 0 ? style : (extendedStyle_ & ~mask) | (style & mask);
}

void FakeListView::SetImageList(int which, const std::vector<QImage>& images) {
  if (which == LVSIL_SMALL) small_ = images;
  if (which == LVSIL_STATE) state_ = images;
}

int FakeListView::ImageCount(int which) const { return static_cast<int>(Images(which).size()); }

// The first image's width stands for the whole list. An empty list gives 0, so adding it to an
// offset leaves the offset unchanged.
int FakeListView::ImageWidth(int which) const {
  const std::vector<QImage>& images = Images(which);
  return images.empty() ? 0 : images.front().width();
}

// A position past the end appends, a negative one is refused. The three column vectors are
// inserted into together because they share one index.
int FakeListView::InsertColumn(int column, const std::u16string& heading, int format, int width) {
  if (column < 0) return -1;
  column = std::min(column, ColumnCount());
  columnWidths.insert(columnWidths.begin() + column, width);
  headings.insert(headings.begin() + column, heading);
  formats.insert(formats.begin() + column, format);
  return column;
}

int FakeListView::GetColumnWidth(int column) const {
  return column >= 0 && column < ColumnCount() ? columnWidths[static_cast<size_t>(column)] : 0;
}

bool FakeListView::SetColumnWidth(int column, int width) {
  if (column < 0 || column >= ColumnCount()) return false;
  columnWidths[static_cast<size_t>(column)] = width;
  journal.push_back("width " + std::to_string(column) + " " + std::to_string(width));
  return true;
}

// The position is clamped: 99 in a list of three rows inserts at 3, and the result is the index
// really used. Fields whose mask bit is missing keep the Row defaults.
int FakeListView::InsertItem(const ListViewItem& item) {
  const int at = std::clamp(item.item, 0, GetItemCount());
  Row row;
  if (item.mask & LVIF_TEXT) row.texts.push_back(item.text);
  if (item.mask & LVIF_IMAGE) row.image = item.image;
  if (item.mask & LVIF_PARAM) row.param = item.param;
  if (item.mask & LVIF_INDENT) row.indent = item.indent;
  // Only the state-image bits are taken; selection and focus in the item are dropped, so an insert
  // cannot break single selection and reports no item change.
  if (item.mask & LVIF_STATE) row.state = item.state & item.stateMask & LVIS_STATEIMAGEMASK;
  rows.insert(rows.begin() + at, std::move(row));
  journal.push_back("insert " + std::to_string(at));
  return at;
}

// Text set here leaves no journal line, unlike SetItemText, while an image does.
bool FakeListView::SetItem(const ListViewItem& item) {
  if (!Exists(item.item)) return false;
  Row& row = rows[static_cast<size_t>(item.item)];
  if (item.mask & LVIF_TEXT) {
    if (row.texts.size() <= static_cast<size_t>(item.subItem)) row.texts.resize(static_cast<size_t>(item.subItem) + 1);
    row.texts[static_cast<size_t>(item.subItem)] = item.text;
  }
  if (item.mask & LVIF_IMAGE) {
    row.image = item.image;
    journal.push_back("image " + std::to_string(item.item) + " " + std::to_string(item.image));
  }
  if (item.mask & LVIF_PARAM) row.param = item.param;
  if (item.mask & LVIF_INDENT) row.indent = item.indent;
  // Done last, so a listener told of the change already sees the new text, image and param.
  if (item.mask & LVIF_STATE) SetItemState(item.item, item.state, item.stateMask);
  return true;
}

bool FakeListView::SetItemText(int row, int column, const std::u16string& text) {
  if (!Exists(row) || column < 0) return false;
  std::vector<std::u16string>& texts = rows[static_cast<size_t>(row)].texts;
  // Skipped columns are filled with empty strings: a row with one text that gets column 3 grows to
  // four, with 1 and 2 empty.
  if (texts.size() <= static_cast<size_t>(column)) texts.resize(static_cast<size_t>(column) + 1);
  texts[static_cast<size_t>(column)] = text;
  journal.push_back("text " + std::to_string(row) + " " + std::to_string(column) + " " + Narrow(text));
  return true;
}

bool FakeListView::SetItemState(int row, unsigned state, unsigned mask) {
  // Row -1 means every row, and succeeds on an empty list too. Selecting this way ends with only
  // the last row selected, as each row takes the mark from the one before.
  if (row == -1) {
    for (int i = 0; i < GetItemCount(); ++i) SetItemState(i, state, mask);
    return true;
  }
  if (!Exists(row)) return false;
  // Single selection: selecting or focusing a row takes the marks from the
  // rows that had them, which are reported first.
  const unsigned taken = state & mask & (LVIS_SELECTED | LVIS_FOCUSED);
  for (int other = 0; taken && other < GetItemCount(); ++other) {
    Row& it = rows[static_cast<size_t>(other)];
    if (other == row || !(it.state & taken)) continue;
    const unsigned before = it.state;
    it.state &= ~taken;
    if (events_) events_->OnItemChanged(other, LVIF_STATE, before, it.state, it.param);
  }
  Row& target = rows[static_cast<size_t>(row)];
  const unsigned before = target.state;
  // Bits outside the mask survive: 0x1003 with state 0x2000 and mask 0xF000 becomes 0x2003.
  target.state = (target.state & ~mask) | (state & mask);
  // Journalled even when the value stays the same, whereas the listener below hears only of a real
  // change.
  if (mask & LVIS_STATEIMAGEMASK) journal.push_back("state " + std::to_string(row) + " " + Hex(target.state & mask));
  if (target.state != before && events_) events_->OnItemChanged(row, LVIF_STATE, before, target.state, target.param);
  return true;
}

std::u16string FakeListView::GetItemText(int row, int column) const {
  if (!Exists(row) || column < 0) return {};
  const std::vector<std::u16string>& texts = rows[static_cast<size_t>(row)].texts;
  return static_cast<size_t>(column) < texts.size() ? texts[static_cast<size_t>(column)] : std::u16string();
}

unsigned FakeListView::GetItemState(int row, unsigned mask) const {
  return Exists(row) ? rows[static_cast<size_t>(row)].state & mask : 0;
}

intptr_t FakeListView::GetItemData(int row) const { return Exists(row) ? rows[static_cast<size_t>(row)].param : 0; }

int FakeListView::GetItemImage(int row) const { return Exists(row) ? rows[static_cast<size_t>(row)].image : 0; }

int FakeListView::GetItemIndent(int row) const { return Exists(row) ? rows[static_cast<size_t>(row)].indent : 0; }

// The listener is not told, even when the deleted row was selected; later rows move up by one.
bool FakeListView::DeleteItem(int row) {
  if (!Exists(row)) return false;
  rows.erase(rows.begin() + row);
  journal.push_back("delete " + std::to_string(row));
  return true;
}

bool FakeListView::DeleteAllItems() {
  rows.clear();
  journal.push_back("deleteall");
  return true;
}

// The search starts after `start`, so -1 includes row 0. A row must have all the flag bits, and
// flags of 0 match the very next row.
int FakeListView::GetNextItem(int start, unsigned flags) const {
  for (int row = std::max(start + 1, 0); row < GetItemCount(); ++row)
    if ((rows[static_cast<size_t>(row)].state & flags) == flags) return row;
  return -1;
}

bool FakeListView::EnsureVisible(int row, bool partialOk) {
  if (!Exists(row)) return false;
  journal.push_back("visible " + std::to_string(row) + (partialOk ? " partial" : ""));
  return true;
}

int FakeListView::HitTest(int x, int y, unsigned* flags) const {
  unsigned where = LVHT_NOWHERE;
  // Negative y needs its own case, because -5 / 16 rounds to 0 and would hit the first row. y 40
  // gives row 2.
  int row = y >= 0 ? y / kRowHeight : -1;
  if (!Exists(row) || x < 0) {
    row = -1;
  } else {
    const int unit = small_.empty() ? 16 : ImageWidth(LVSIL_SMALL);
    int left = rows[static_cast<size_t>(row)].indent * unit;
    const int column0 = columnWidths.empty() ? width : columnWidths.front();
    where = LVHT_ONITEMLABEL;
    // With indent 1 and both image lists 16 wide, x 16 to 31 is the state image, 32 to 47 the
    // small image, and the rest label. Points in later columns count as label as well.
    if (x < column0) {
      if (!state_.empty()) {
        if (x >= left && x < left + ImageWidth(LVSIL_STATE)) where = LVHT_ONITEMSTATEICON;
        left += ImageWidth(LVSIL_STATE);
      }
      if (where == LVHT_ONITEMLABEL && !small_.empty() && x >= left && x < left + ImageWidth(LVSIL_SMALL))
        where = LVHT_ONITEMICON;
    }
  }
  if (flags) *flags = where;
  return row;
}

// Must mirror HitTest's layout. For row 2 with indent 1 and 16-pixel images, y is 40 and x is 17
// for the glyph, 33 for the box and 58 for the label.
void FakeListView::PointOf(int row, const std::string& part, int* x, int* y) const {
  *y = row * kRowHeight + kRowHeight / 2;
  const int unit = small_.empty() ? 16 : ImageWidth(LVSIL_SMALL);
  int left = Exists(row) ? rows[static_cast<size_t>(row)].indent * unit : 0;
  if (part == "glyph") {
    *x = left + 1;
    return;
  }
  left += ImageWidth(LVSIL_STATE);
  if (part == "box") {
    *x = left + 1;
    return;
  }
  *x = left + ImageWidth(LVSIL_SMALL) + 10;
}

void FakeListView::Click(int row, const std::string& part, bool control, bool doubleClick) {
  int x = 0, y = 0;
  PointOf(row, part, &x, &y);
  if (events_) events_->OnButtonDown(x, y, doubleClick, control);
  // Tested after the listener has run: if it inserted or removed rows, the row now under the point
  // is selected, not necessarily the one asked for.
  const int hit = HitTest(x, y, nullptr);
  if (hit >= 0) SetItemState(hit, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
}

void FakeListView::Key(int virtualKey, bool control) {
  if (events_) events_->OnKeyDown(virtualKey, control);
}

std::vector<std::vector<FakeListView::Cell>> FakeListView::Paint() {
  std::vector<std::vector<Cell>> cells;
  const QColor normal = QGuiApplication::palette().color(QPalette::Text);
  ListViewCustomDraw draw;
  draw.stage = CDDS_PREPAINT;
  draw.textColor = normal;
  // Each stage's answer decides whether the next is sent: without CDRF_NOTIFYITEMDRAW no row is
  // asked about, and without CDRF_NOTIFYSUBITEMDRAW no cell is.
  const unsigned prepaint = events_ ? events_->OnCustomDraw(draw) : 0;
  for (int row = 0; row < GetItemCount(); ++row) {
    std::vector<Cell> line;
    ListViewCustomDraw item;
    item.stage = CDDS_ITEMPREPAINT;
    item.row = row;
    item.param = GetItemData(row);
    item.textColor = normal;
    const unsigned itemAnswer = events_ && (prepaint & CDRF_NOTIFYITEMDRAW) ? events_->OnCustomDraw(item) : 0;
    // A list without columns still yields one cell per row.
    for (int column = 0; column < std::max(1, ColumnCount()); ++column) {
      Cell cell{item.textColor, itemAnswer & CDRF_NEWFONT ? item.font : QFont()};
      if (events_ && (prepaint & CDRF_NOTIFYITEMDRAW) && (itemAnswer & CDRF_NOTIFYSUBITEMDRAW)) {
        // Copying the row's answer lets a cell inherit its colour and font; the font is replaced
        // only if the cell answers CDRF_NEWFONT.
        ListViewCustomDraw sub = item;
        sub.stage = CDDS_ITEMPREPAINT | CDDS_SUBITEM;
        sub.subItem = column;
        const unsigned answer = events_->OnCustomDraw(sub);
        cell.color = sub.textColor;
        if (answer & CDRF_NEWFONT) cell.font = sub.font;
      }
      line.push_back(cell);
    }
    cells.push_back(std::move(line));
  }
  return cells;
}

// The match is on characters, not fields: "text 1" also counts "text 12 0 Install", so end the
// prefix with a space to mean row 1 alone.
int FakeListView::Count(const std::string& prefix) const {
  return static_cast<int>(std::count_if(journal.begin(), journal.end(),
                                        [&](const std::string& line) { return line.rfind(prefix, 0) == 0; }));
}
