/*
 * Runs a single-selection report list on top of a Qt table. A state change made by the program
 * updates the two row numbers first, is copied into Qt's selection by MirrorToQt, and is then
 * reported to the listener and the change hook. A user's click or key goes the other way: Qt moves
 * its selection and OnQtSelection reads the result back. The flags mirroring_ and inInput_ keep
 * the two directions from echoing each other. Painting skips Qt's item drawing: the delegate hands
 * cells to PaintCell, which shares the custom-draw answers kept in pass_ for the length of one
 * paintEvent.
 */
#include "ui/winlayer/QtListView.h"

#include <QtCore/QAbstractTableModel>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QStyledItemDelegate>

#include <algorithm>
#include <optional>

namespace winlayer {

namespace {

// The length is passed explicitly, so a null character inside the text does not cut it short.
QString ToQt(const std::u16string& text) { return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size())); }

// Only the low two bits hold the justification; other format bits are masked off, and a value that
// is neither right nor center falls back to left.
Qt::Alignment AlignmentOf(int format) {
  switch (format & 3) {
    case LVCFMT_RIGHT: return Qt::AlignRight | Qt::AlignVCenter;
    case LVCFMT_CENTER: return Qt::AlignHCenter | Qt::AlignVCenter;
    default: return Qt::AlignLeft | Qt::AlignVCenter;
  }
}

constexpr int kTextMargin = 2;
constexpr int kSubItemMargin = 6;
constexpr int kDefaultIndentUnit = 16;

}  // namespace

class QtListViewModel : public QAbstractTableModel {
 public:
  // The texts grow on demand, so a row may hold fewer than there are columns; readers must check
  // the size and take a missing text as empty.
  struct Row {
    std::vector<std::u16string> texts;
    int image = 0;
    unsigned stateImage = 0;  // bits 12-15 only; selection and focus are the view's
    intptr_t param = 0;
    int indent = 0;
  };
  struct Column {
    QString heading;
    int format = LVCFMT_LEFT;
  };

  // A table has no child rows, so a valid parent must answer 0; otherwise Qt would treat the cells
  // as tree nodes.
  int rowCount(const QModelIndex& parent) const override {
    return parent.isValid() ? 0 : static_cast<int>(rows.size());
  }
  int columnCount(const QModelIndex& parent) const override {
    return parent.isValid() ? 0 : static_cast<int>(columns.size());
  }
  // Serves Qt's own queries only. PaintCell reads the rows directly, so a change to the drawing
  // belongs there and not in a new role here.
  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid() || index.row() >= static_cast<int>(rows.size())) return QVariant();
    if (role == Qt::DisplayRole) {
      const Row& row = rows[static_cast<size_t>(index.row())];
      size_t column = static_cast<size_t>(index.column());
      return column < row.texts.size() ? ToQt(row.texts[column]) : QString();
    }
    if (role == Qt::TextAlignmentRole && index.column() < static_cast<int>(columns.size()))
      return QVariant::fromValue(AlignmentOf(columns[static_cast<size_t>(index.column())].format));
    return QVariant();
  }
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    if (orientation != Qt::Horizontal || section < 0 || section >= static_cast<int>(columns.size())) return QVariant();
    if (role == Qt::DisplayRole) return columns[static_cast<size_t>(section)].heading;
    if (role == Qt::TextAlignmentRole)
      return QVariant::fromValue(AlignmentOf(columns[static_cast<size_t>(section)].format));
    return QVariant();
  }
  Qt::ItemFlags flags(const QModelIndex& index) const override {
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
  }

  // Each structural change must sit between its begin and end call, with the vector touched only
  // in between: Qt adjusts its persistent indexes, selection and headers from this pair. The
  // caller keeps the position in range.
  void InsertRow(int at, Row row) {
    beginInsertRows(QModelIndex(), at, at);
    rows.insert(rows.begin() + at, std::move(row));
    endInsertRows();
  }
  void RemoveRow(int at) {
    beginRemoveRows(QModelIndex(), at, at);
    rows.erase(rows.begin() + at);
    endRemoveRows();
  }
  // A reset also makes Qt drop its current row and selection, which is why DeleteAllItems guards
  // this call with mirroring_.
  void RemoveAll() {
    beginResetModel();
    rows.clear();
    endResetModel();
  }
  void InsertColumn(int at, Column column) {
    beginInsertColumns(QModelIndex(), at, at);
    columns.insert(columns.begin() + at, std::move(column));
    endInsertColumns();
  }
  void Changed(int row, int column) {
    QModelIndex cell = index(row, column);
    emit dataChanged(cell, cell);
  }
  void RowChanged(int row) {
    if (columns.empty()) return;
    emit dataChanged(index(row, 0), index(row, static_cast<int>(columns.size()) - 1));
  }

  std::vector<Row> rows;
  std::vector<Column> columns;
};

namespace {

// Created with the view as its parent, so the view owns it and the raw back pointer stays valid as
// long as the delegate is used.
class QtListViewDelegate : public QStyledItemDelegate {
 public:
  explicit QtListViewDelegate(QtListView* view) : QStyledItemDelegate(view), view_(view) {}
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    view_->PaintCell(painter, option, index.row(), index.column());
  }

 private:
  QtListView* view_;
};

}  // namespace

// Lives from the start to the end of one paintEvent. The item fields cache the listener's answer
// for the row numbered itemRow; -1 means that no row has been asked about yet.
struct QtListView::PaintPass {
  unsigned prepaint = 0;
  QColor normal;
  int itemRow = -1;
  unsigned itemResult = 0;
  QColor itemColor;
  QFont itemFont;
};

// Constructor and destructor are defined here because unique_ptr needs the complete model type to
// delete it, and the header only declares that type.
QtListViewModelHolder::QtListViewModelHolder() : model_(std::make_unique<QtListViewModel>()) {}

QtListViewModelHolder::~QtListViewModelHolder() = default;

QtListView::QtListView(QWidget* parent) : QTableView(parent) {
  // The model must be set before selectionModel() is fetched below: setModel gives the view a new
  // selection model, and connections to an earlier one would miss the user's changes.
  setModel(model_.get());
  setItemDelegate(new QtListViewDelegate(this));
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setShowGrid(false);
  setWordWrap(false);
  setTabKeyNavigation(false);
  setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  verticalHeader()->hide();
  // Qt's style-dependent minimum could otherwise exceed the height that UpdateRowHeight asks for.
  verticalHeader()->setMinimumSectionSize(1);
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  horizontalHeader()->setStretchLastSection(false);
  horizontalHeader()->setHighlightSections(false);
  horizontalHeader()->setSectionsMovable(false);
  horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  // Lets a column shrink to nothing, since InsertColumn and SetColumnWidth accept a width of 0.
  horizontalHeader()->setMinimumSectionSize(0);
  UpdateRowHeight();
  QItemSelectionModel* selection = selectionModel();
  // One user action can raise both signals. OnQtSelection compares against the kept rows, so the
  // second call finds nothing new and reports nothing.
  selectionWatch_[0] = connect(selection, &QItemSelectionModel::selectionChanged, this, [this] { OnQtSelection(); });
  selectionWatch_[1] = connect(selection, &QItemSelectionModel::currentChanged, this, [this] { OnQtSelection(); });
}

QtListView::~QtListView() {
  // Nothing Qt does while the view goes reaches this part of it.
  for (const QMetaObject::Connection& watch : selectionWatch_) disconnect(watch);
}

// A mask of 0 replaces the whole style; otherwise only the masked bits change. With 0x21 set, mask
// 0x20 and style 0 leave 0x01.
void QtListView::SetExtendedStyle(unsigned mask, unsigned style) {
  extendedStyle_ = mask == 0 ? style : (extendedStyle_ & ~mask) | (style & mask);
}

void QtListView::SetImageList(int which, const std::vector<QImage>& images) {
  if (which == LVSIL_SMALL)
    smallImages_ = images;
  else if (which == LVSIL_STATE)
    stateImages_ = images;
  else
    return;
  // The new images may be taller or shorter than the old ones, and the row height depends on both
  // lists.
  UpdateRowHeight();
  viewport()->update();
}

int QtListView::ImageCount(int which) const {
  if (which == LVSIL_SMALL) return static_cast<int>(smallImages_.size());
  if (which == LVSIL_STATE) return static_cast<int>(stateImages_.size());
  return 0;
}

// The first image stands for its whole list, so the images of one list are expected to share a
// size. An empty list takes no room.
QSize QtListView::ImageSize(int which) const {
  const std::vector<QImage>& images = which == LVSIL_SMALL ? smallImages_ : stateImages_;
  return images.empty() ? QSize(0, 0) : images.front().size();
}

int QtListView::IndentUnit() const {
  return smallImages_.empty() ? kDefaultIndentUnit : smallImages_.front().width();
}

// The tallest of text and images wins: a font height of 15 gives 17, which 16-pixel images leave
// alone and 20-pixel ones raise to 20.
void QtListView::UpdateRowHeight() {
  int height = fontMetrics().height() + 2;
  height = std::max({height, ImageSize(LVSIL_SMALL).height(), ImageSize(LVSIL_STATE).height()});
  verticalHeader()->setDefaultSectionSize(height);
}

int QtListView::GetCountPerPage() const {
  // From the widget's own size: a hidden view's viewport is laid out only
  // when it is shown.
  int height = this->height() - 2 * frameWidth();
  // The header's size hint is used for the same reason as the widget's height: it does not depend
  // on a finished layout. A widget 200 high with a frame of 1, a header of 22 and rows of 17 has
  // 176 left, which is 10 whole rows.
  if (!horizontalHeader()->isHidden()) height -= horizontalHeader()->sizeHint().height();
  const int row = verticalHeader()->defaultSectionSize();
  return row > 0 ? std::max(0, height / row) : 0;
}

int QtListView::InsertColumn(int column, const std::u16string& heading, int format, int width) {
  const int count = ColumnCount();
  if (column < 0) return -1;
  // A position past the end appends, and the position really used is returned.
  column = std::min(column, count);
  model_->InsertColumn(column, {ToQt(heading), format});
  // The width can be set only after the insertion, when the header has a section for this column.
  setColumnWidth(column, std::max(0, width));
  return column;
}

int QtListView::ColumnCount() const { return static_cast<int>(model_->columns.size()); }

int QtListView::GetColumnWidth(int column) const {
  return column >= 0 && column < ColumnCount() ? columnWidth(column) : 0;
}

bool QtListView::SetColumnWidth(int column, int width) {
  if (column < 0 || column >= ColumnCount()) return false;
  setColumnWidth(column, std::max(0, width));
  return true;
}

// Fields whose mask bit is missing keep the defaults of Row, so an item without LVIF_IMAGE gets
// image 0, the first small image. A position outside the list is clamped to its nearest end.
int QtListView::InsertItem(const ListViewItem& item) {
  const int count = GetItemCount();
  const int at = std::clamp(item.item, 0, count);
  QtListViewModel::Row row;
  if (item.mask & LVIF_TEXT) row.texts.push_back(item.text);
  if (item.mask & LVIF_IMAGE) row.image = item.image;
  if (item.mask & LVIF_PARAM) row.param = item.param;
  if (item.mask & LVIF_INDENT) row.indent = item.indent;
  // The state image goes in with the row and is not reported as a change; selection and focus
  // follow through SetItemState below, which does report them.
  if (item.mask & LVIF_STATE) row.stateImage = item.state & item.stateMask & LVIS_STATEIMAGEMASK;
  // Qt shifts its own selection while rows are inserted. The guard keeps OnQtSelection from
  // reading that back before the kept rows are shifted too.
  mirroring_ = true;
  model_->InsertRow(at, std::move(row));
  // The kept rows follow their items: inserting at 2 moves a selection on 2 to 3 and leaves one on
  // 1 alone. The value -1 is below every position and stays.
  if (selectedRow_ >= at) ++selectedRow_;
  if (focusedRow_ >= at) ++focusedRow_;
  MirrorToQt();
  mirroring_ = false;
  if ((item.mask & LVIF_STATE) && (item.stateMask & (LVIS_SELECTED | LVIS_FOCUSED)))
    SetItemState(at, item.state, item.stateMask & (LVIS_SELECTED | LVIS_FOCUSED));
  return at;
}

bool QtListView::SetItem(const ListViewItem& item) {
  if (item.item < 0 || item.item >= GetItemCount()) return false;
  QtListViewModel::Row& row = model_->rows[static_cast<size_t>(item.item)];
  if (item.mask & LVIF_TEXT) SetItemText(item.item, item.subItem, item.text);
  // Image, data and indent belong to the whole row, so they are taken only with subitem 0. A
  // changed param needs no repaint because it is not drawn.
  if (item.subItem == 0) {
    if (item.mask & LVIF_IMAGE) row.image = item.image;
    if (item.mask & LVIF_PARAM) row.param = item.param;
    if (item.mask & LVIF_INDENT) row.indent = item.indent;
    if (item.mask & (LVIF_IMAGE | LVIF_INDENT)) model_->Changed(item.item, 0);
  }
  // State comes last: its listeners run during the call and may change the list, after which the
  // row reference above could dangle.
  if (item.mask & LVIF_STATE) SetItemState(item.item, item.state, item.stateMask);
  return true;
}

bool QtListView::SetItemText(int row, int column, const std::u16string& text) {
  if (row < 0 || row >= GetItemCount() || column < 0) return false;
  std::vector<std::u16string>& texts = model_->rows[static_cast<size_t>(row)].texts;
  // Filling a later column first leaves empty texts before it: column 3 on a row with one text
  // grows the row to four.
  if (texts.size() <= static_cast<size_t>(column)) texts.resize(static_cast<size_t>(column) + 1);
  texts[static_cast<size_t>(column)] = text;
  // A text may be stored for a column that does not exist yet; there is no cell to repaint until
  // it does.
  if (column < ColumnCount()) model_->Changed(row, column);
  return true;
}

bool QtListView::SetItemState(int row, unsigned state, unsigned mask) {
  if (row == -1) {
    // The count is read again on each pass because a listener called by ApplyState may delete
    // rows.
    for (int i = 0; i < GetItemCount(); ++i) ApplyState(i, state, mask);
    return true;
  }
  if (row < 0 || row >= GetItemCount()) return false;
  ApplyState(row, state, mask);
  return true;
}

// Changes one row's state and reports it. Selecting row 5 while row 2 is selected and focused
// moves only the selection: row 2 goes from selected and focused to focused, then row 5 from
// nothing to selected. The caller has checked the row.
void QtListView::ApplyState(int row, unsigned state, unsigned mask) {
  // The rows whose state may change: this one and those losing the
  // selection or the focus to it; those losing are reported first.
  std::vector<int> rows;
  for (int other : {selectedRow_, focusedRow_})
    if (other >= 0 && other != row && std::find(rows.begin(), rows.end(), other) == rows.end()) rows.push_back(other);
  rows.push_back(row);
  std::vector<unsigned> before;
  // The states must be taken before anything below changes, since GetItemState derives them from
  // the kept row numbers.
  for (int r : rows) before.push_back(GetItemState(r, ~0u));

  QtListViewModel::Row& target = model_->rows[static_cast<size_t>(row)];
  if (mask & LVIS_STATEIMAGEMASK) {
    // Bits outside the mask survive: with mask 0xF000, state 0x2000 turns 0x1000 into 0x2000,
    // while a mask without these bits leaves the image alone.
    const unsigned image = (target.stateImage & ~mask) | (state & mask & LVIS_STATEIMAGEMASK);
    if (image != target.stateImage) {
      target.stateImage = image;
      model_->Changed(row, 0);
    }
  }
  const int oldSelected = selectedRow_, oldFocused = focusedRow_;
  // Clearing the bit on a row that is not the selected one must not touch the selection held
  // elsewhere; the focus below follows the same rule.
  if (mask & LVIS_SELECTED) {
    if (state & LVIS_SELECTED)
      selectedRow_ = row;
    else if (selectedRow_ == row)
      selectedRow_ = -1;
  }
  if (mask & LVIS_FOCUSED) {
    if (state & LVIS_FOCUSED)
      focusedRow_ = row;
    else if (focusedRow_ == row)
      focusedRow_ = -1;
  }
  const bool selectionMoved = oldSelected != selectedRow_ || oldFocused != focusedRow_;
  // Qt is brought in line before the reports, so a listener that asks for a repaint or scrolls
  // finds both sides agreeing.
  if (selectionMoved) MirrorToQt();
  for (size_t i = 0; i < rows.size(); ++i) {
    // An earlier listener call may have deleted rows, so each row is checked again before it is
    // reported.
    if (rows[i] >= GetItemCount()) continue;
    const unsigned after = GetItemState(rows[i], ~0u);
    if (after != before[i] && events_)
      events_->OnItemChanged(rows[i], LVIF_STATE, before[i], after, GetItemData(rows[i]));
  }
  // Runs once per move, after the row reports. A change of the state image alone does not call it.
  if (selectionMoved && changeHook_) changeHook_();
}

// Copies the kept rows into Qt's selection model. The guard's earlier value is restored at the
// end, so a call from inside InsertItem or DeleteItem does not lift their guard too soon.
void QtListView::MirrorToQt() {
  const bool was = mirroring_;
  mirroring_ = true;
  QItemSelectionModel* selection = selectionModel();
  if (selectedRow_ >= 0)
    selection->select(model_->index(selectedRow_, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  else
    selection->clearSelection();
  // NoUpdate moves the current row without selecting it, which allows the focused row to differ
  // from the selected one.
  selection->setCurrentIndex(focusedRow_ >= 0 ? model_->index(focusedRow_, 0) : QModelIndex(),
                             QItemSelectionModel::NoUpdate);
  mirroring_ = was;
}

// Takes over what Qt's selection has become after a user's action. It does nothing while the view
// itself writes to Qt or while an input event is still being handled; RunInput calls it again
// afterwards.
void QtListView::OnQtSelection() {
  if (mirroring_ || inInput_) return;
  int selected = -1;
  const QModelIndexList rows = selectionModel()->selectedRows();
  if (!rows.isEmpty()) selected = rows.front().row();
  const QModelIndex current = selectionModel()->currentIndex();
  const int focused = current.isValid() ? current.row() : -1;
  if (selected == selectedRow_ && focused == focusedRow_) return;
  // Losing rows first, as a user's click reports them.
  std::vector<int> affected;
  for (int row : {selectedRow_, focusedRow_, selected, focused})
    if (row >= 0 && std::find(affected.begin(), affected.end(), row) == affected.end()) affected.push_back(row);
  std::vector<unsigned> before;
  // As in ApplyState, the old states are gathered before the kept rows change. A plain click from
  // row 1 to row 4 gives the list 1, 4 without repeats.
  for (int row : affected) before.push_back(GetItemState(row, ~0u));
  selectedRow_ = selected;
  focusedRow_ = focused;
  for (size_t i = 0; i < affected.size(); ++i) {
    const unsigned after = GetItemState(affected[i], ~0u);
    if (after != before[i] && events_)
      events_->OnItemChanged(affected[i], LVIF_STATE, before[i], after, GetItemData(affected[i]));
  }
  if (changeHook_) changeHook_();
}

std::u16string QtListView::GetItemText(int row, int column) const {
  if (row < 0 || row >= GetItemCount() || column < 0) return {};
  const std::vector<std::u16string>& texts = model_->rows[static_cast<size_t>(row)].texts;
  return static_cast<size_t>(column) < texts.size() ? texts[static_cast<size_t>(column)] : std::u16string();
}

// Selection and focus are not stored in the row but added here from the two row numbers, so at
// most one row can show each. A row outside the list has state 0.
unsigned QtListView::GetItemState(int row, unsigned mask) const {
  if (row < 0 || row >= GetItemCount()) return 0;
  unsigned state = model_->rows[static_cast<size_t>(row)].stateImage;
  if (row == selectedRow_) state |= LVIS_SELECTED;
  if (row == focusedRow_) state |= LVIS_FOCUSED;
  return state & mask;
}

intptr_t QtListView::GetItemData(int row) const {
  return row >= 0 && row < GetItemCount() ? model_->rows[static_cast<size_t>(row)].param : 0;
}

int QtListView::GetItemImage(int row) const {
  return row >= 0 && row < GetItemCount() ? model_->rows[static_cast<size_t>(row)].image : 0;
}

int QtListView::GetItemIndent(int row) const {
  return row >= 0 && row < GetItemCount() ? model_->rows[static_cast<size_t>(row)].indent : 0;
}

bool QtListView::DeleteItem(int row) {
  if (row < 0 || row >= GetItemCount()) return false;
  // A deleted row reports no change of its state.
  mirroring_ = true;
  model_->RemoveRow(row);
  // Deleting row 2 with row 4 selected and row 2 focused leaves row 3 selected and nothing
  // focused. This must come after the removal and before MirrorToQt, which builds indexes from the
  // new numbers.
  for (int* kept : {&selectedRow_, &focusedRow_}) {
    if (*kept == row)
      *kept = -1;
    else if (*kept > row)
      --*kept;
  }
  MirrorToQt();
  mirroring_ = false;
  return true;
}

// As with DeleteItem, neither the listener nor the change hook hears that the selection is gone.
bool QtListView::DeleteAllItems() {
  mirroring_ = true;
  model_->RemoveAll();
  selectedRow_ = focusedRow_ = -1;
  MirrorToQt();
  mirroring_ = false;
  return true;
}

int QtListView::GetItemCount() const { return static_cast<int>(model_->rows.size()); }

// Searches after start, so -1 begins at row 0. The row must have every requested selected or
// focused bit; flags of 0 match the very next row.
int QtListView::GetNextItem(int start, unsigned flags) const {
  const int count = GetItemCount();
  for (int row = std::max(start + 1, 0); row < count; ++row)
    if ((GetItemState(row, flags) & flags) == (flags & (LVIS_SELECTED | LVIS_FOCUSED))) return row;
  return -1;
}

bool QtListView::EnsureVisible(int row, bool partialOk) {
  if (row < 0 || row >= GetItemCount()) return false;
  const QModelIndex cell = model_->index(row, 0);
  // With partialOk, a row that shows even in part counts as visible and nothing scrolls.
  if (partialOk && viewport()->rect().intersects(visualRect(cell))) return true;
  scrollTo(cell, QAbstractItemView::EnsureVisible);
  return true;
}

// Takes viewport coordinates. With an indent of 1 and both image lists 16 wide, a cell starting at
// 0 has its indent at 0 to 15, the state image at 16 to 31, the small image at 32 to 47 and the
// label after that. PaintCell advances in the same steps, so a change to one needs the same change
// in the other.
int QtListView::HitTest(int x, int y, unsigned* flags) const {
  unsigned where = LVHT_NOWHERE;
  int row = rowAt(y);
  const int column = columnAt(x);
  if (row < 0 || row >= GetItemCount() || column < 0) {
    row = -1;
  } else if (column != 0) {
    where = LVHT_ONITEMLABEL;
  } else {
    // The indent and the label count as the row's label.
    const QRect cell = visualRect(model_->index(row, 0));
    int left = cell.left() + GetItemIndent(row) * IndentUnit();
    where = LVHT_ONITEMLABEL;
    if (!stateImages_.empty()) {
      const int width = ImageSize(LVSIL_STATE).width();
      if (x >= left && x < left + width) where = LVHT_ONITEMSTATEICON;
      // The width is skipped even if the row has no state image, because PaintCell leaves that gap
      // as well.
      left += width;
    }
    if (where == LVHT_ONITEMLABEL && !smallImages_.empty()) {
      const int width = ImageSize(LVSIL_SMALL).width();
      if (x >= left && x < left + width) where = LVHT_ONITEMICON;
    }
  }
  if (flags) *flags = where;
  return row;
}

void QtListView::paintEvent(QPaintEvent* event) {
  // The pass must exist before the base class paints, since that call leads through the delegate
  // into PaintCell.
  pass_ = std::make_unique<PaintPass>();
  pass_->normal = palette().color(QPalette::Text);
  if (events_) {
    ListViewCustomDraw draw;
    draw.stage = CDDS_PREPAINT;
    draw.textColor = pass_->normal;
    draw.font = font();
    // This first answer decides whether PaintCell asks the listener about rows at all.
    pass_->prepaint = events_->OnCustomDraw(draw);
  }
  QTableView::paintEvent(event);
  pass_.reset();
}

// Draws one cell from the kept rows, not from Qt's item state. Outside a paintEvent there is no
// pass, so the cell is drawn in the palette's color and the view's font without asking the
// listener.
void QtListView::PaintCell(QPainter* painter, const QStyleOptionViewItem& option, int row, int column) {
  if (row < 0 || row >= GetItemCount()) return;
  const QtListViewModel::Row& data = model_->rows[static_cast<size_t>(row)];
  const QColor normal = pass_ ? pass_->normal : palette().color(QPalette::Text);
  QColor color = normal;
  QFont font = this->font();
  if (pass_ && events_ && (pass_->prepaint & CDRF_NOTIFYITEMDRAW)) {
    // The listener is asked once for a run of cells in the same row; later cells of that row reuse
    // the cached color and font.
    if (pass_->itemRow != row) {
      ListViewCustomDraw draw;
      draw.stage = CDDS_ITEMPREPAINT;
      draw.row = row;
      draw.param = data.param;
      draw.textColor = normal;
      draw.font = font;
      pass_->itemResult = events_->OnCustomDraw(draw);
      pass_->itemColor = draw.textColor;
      // A color is taken over as it stands in the request, but a font counts only if the answer
      // carries CDRF_NEWFONT.
      pass_->itemFont = pass_->itemResult & CDRF_NEWFONT ? draw.font : font;
      pass_->itemRow = row;
    }
    color = pass_->itemColor;
    font = pass_->itemFont;
    // The subitem request starts from the row's color and font, and its result applies to this
    // cell alone.
    if (pass_->itemResult & CDRF_NOTIFYSUBITEMDRAW) {
      ListViewCustomDraw draw;
      draw.stage = CDDS_ITEMPREPAINT | CDDS_SUBITEM;
      draw.row = row;
      draw.subItem = column;
      draw.param = data.param;
      draw.textColor = color;
      draw.font = font;
      const unsigned answer = events_->OnCustomDraw(draw);
      color = draw.textColor;
      if (answer & CDRF_NEWFONT) font = draw.font;
    }
  }

  QRect rect = option.rect;
  painter->save();
  if (row == selectedRow_) {
    painter->fillRect(rect, palette().color(QPalette::Highlight));
    // A color chosen by the listener stays on a selected row; only the normal text color gives way
    // to the highlighted one.
    if (color == normal) color = palette().color(QPalette::HighlightedText);
  }
  painter->setClipRect(rect);
  int left = rect.left();
  if (column == 0) {
    left += data.indent * IndentUnit();
    if (!stateImages_.empty()) {
      const QSize size = ImageSize(LVSIL_STATE);
      // State images are numbered from 1 in bits 12 and up: 0x2000 gives index 1, the second
      // image, and 0 gives -1, which draws nothing but still takes the width.
      const int index = static_cast<int>(data.stateImage >> 12) - 1;
      if (index >= 0 && index < static_cast<int>(stateImages_.size()))
        painter->drawImage(QPoint(left, rect.top() + (rect.height() - size.height()) / 2),
                           stateImages_[static_cast<size_t>(index)]);
      left += size.width();
    }
    if (!smallImages_.empty()) {
      const QSize size = ImageSize(LVSIL_SMALL);
      if (data.image >= 0 && data.image < static_cast<int>(smallImages_.size()))
        painter->drawImage(QPoint(left, rect.top() + (rect.height() - size.height()) / 2),
                           smallImages_[static_cast<size_t>(data.image)]);
      left += size.width();
    }
    left += kTextMargin;
  } else {
    left += kSubItemMargin;
  }
  // QRect::right() is the last pixel inside, hence the + 1. A second column from 0 to 99 has its
  // text start at 6 and be 88 wide, leaving 6 pixels free at the right. A column too narrow gives
  // a width of 0, not a negative one.
  const QRect textRect(left, rect.top(), std::max(0, rect.right() - kSubItemMargin - left + 1), rect.height());
  const std::u16string text = GetItemText(row, column);
  if (!text.empty()) {
    painter->setFont(font);
    painter->setPen(color);
    const int format = column < ColumnCount() ? model_->columns[static_cast<size_t>(column)].format : LVCFMT_LEFT;
    const QString shown = QFontMetrics(font).elidedText(ToQt(text), Qt::ElideRight, textRect.width());
    // The first column is drawn left-aligned whatever its format says, because its text follows
    // the indent and images.
    painter->drawText(textRect, static_cast<int>(column == 0 ? Qt::AlignLeft | Qt::AlignVCenter : AlignmentOf(format)),
                      shown);
  }
  painter->restore();
}

namespace {

// Returns 0 for a key that is not reported to the listener; Qt still handles such a key.
int VirtualKeyOf(const QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Space: return VK_SPACE;
    case Qt::Key_Plus: return VK_ADD;
    case Qt::Key_Minus: return VK_SUBTRACT;
    default: return 0;
  }
}

}  // namespace

void QtListView::RunInput(const std::function<void()>& base) {
  // Qt moves the current row and the selection one after the other: the
  // rows' changes are reported once, when Qt is done.
  const bool was = inInput_;
  inInput_ = true;
  base();
  // The earlier value is restored so that an input handler entered from within another leaves the
  // report to the outermost one.
  inInput_ = was;
  if (!was) OnQtSelection();
}

void QtListView::mousePressEvent(QMouseEvent* event) {
  if (events_ && event->button() == Qt::LeftButton) {
    const QPoint at = event->position().toPoint();
    // The listener hears of the press before Qt handles it, so it still sees the old selection and
    // focus.
    events_->OnButtonDown(at.x(), at.y(), false, event->modifiers().testFlag(Qt::ControlModifier));
  }
  RunInput([&] { QTableView::mousePressEvent(event); });
}

void QtListView::mouseDoubleClickEvent(QMouseEvent* event) {
  if (events_ && event->button() == Qt::LeftButton) {
    const QPoint at = event->position().toPoint();
    events_->OnButtonDown(at.x(), at.y(), true, event->modifiers().testFlag(Qt::ControlModifier));
  }
  RunInput([&] { QTableView::mouseDoubleClickEvent(event); });
}

void QtListView::mouseMoveEvent(QMouseEvent* event) {
  RunInput([&] { QTableView::mouseMoveEvent(event); });
}

void QtListView::mouseReleaseEvent(QMouseEvent* event) {
  RunInput([&] { QTableView::mouseReleaseEvent(event); });
}

void QtListView::keyPressEvent(QKeyEvent* event) {
  const int key = VirtualKeyOf(event);
  // Reported ahead of Qt's own handling, as with the mouse.
  if (events_ && key != 0) events_->OnKeyDown(key, event->modifiers().testFlag(Qt::ControlModifier));
  RunInput([&] { QTableView::keyPressEvent(event); });
}

}  // namespace winlayer
