#pragma once
// The program's list view: a Qt table whose rows and states are kept in the
// model below, so every ListView call is exact whatever Qt does with its
// own selection. Column 0 is painted as the platform draws a report row:
// the indent (in widths of the small images, 16 pixels without them), the
// state image, the small image and the label; the hit test uses the same
// geometry. One row at most is selected and one focused (single
// selection); the user's clicks and keys move both through Qt's selection,
// which the view mirrors into the rows and reports as item changes.

#include <QtWidgets/QTableView>

#include <functional>
#include <memory>

#include "ui/winlayer/ListView.h"

class QPainter;
class QStyleOptionViewItem;

namespace winlayer {

class QtListViewModel;

// The list's model, made before the view and gone after it: Qt's view
// still speaks to its model while it is destroyed, and a model that
// outlives the view spares the view a switch to an empty model first.
struct QtListViewModelHolder {
  QtListViewModelHolder();
  ~QtListViewModelHolder();
  std::unique_ptr<QtListViewModel> model_;
};

class QtListView : private QtListViewModelHolder, public QTableView, public ListView {
 public:
  explicit QtListView(QWidget* parent = nullptr);
  ~QtListView() override;

  // Called after every selection or focus change (the host's command
  // notification).
  void SetChangeHook(std::function<void()> hook) { changeHook_ = std::move(hook); }

  // ListView
  void SetEvents(ListViewEvents* events) override { events_ = events; }
  unsigned Style() const override { return style_; }
  void SetStyle(unsigned style) override { style_ = style; }
  unsigned ExtendedStyle() const override { return extendedStyle_; }
  void SetExtendedStyle(unsigned mask, unsigned style) override;
  void SetImageList(int which, const std::vector<QImage>& images) override;
  int ImageCount(int which) const override;
  int WindowWidth() const override { return width(); }
  int GetCountPerPage() const override;
  void SetRedraw(bool redraw) override { setUpdatesEnabled(redraw); }
  int InsertColumn(int column, const std::u16string& heading, int format, int width) override;
  int ColumnCount() const override;
  int GetColumnWidth(int column) const override;
  bool SetColumnWidth(int column, int width) override;
  int InsertItem(const ListViewItem& item) override;
  bool SetItem(const ListViewItem& item) override;
  bool SetItemText(int row, int column, const std::u16string& text) override;
  bool SetItemState(int row, unsigned state, unsigned mask) override;
  std::u16string GetItemText(int row, int column) const override;
  unsigned GetItemState(int row, unsigned mask) const override;
  intptr_t GetItemData(int row) const override;
  int GetItemImage(int row) const override;
  int GetItemIndent(int row) const override;
  bool DeleteItem(int row) override;
  bool DeleteAllItems() override;
  int GetItemCount() const override;
  int GetNextItem(int start, unsigned flags) const override;
  bool EnsureVisible(int row, bool partialOk) override;
  int HitTest(int x, int y, unsigned* flags) const override;

  // The delegate's painting of one cell.
  void PaintCell(QPainter* painter, const QStyleOptionViewItem& option, int row, int column);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  // The selected and focused rows, moved with inserts and deletes.
  void ApplyState(int row, unsigned state, unsigned mask);
  void MirrorToQt();
  void OnQtSelection();
  void RunInput(const std::function<void()>& base);
  void UpdateRowHeight();
  int IndentUnit() const;
  QSize ImageSize(int which) const;
  // The custom-draw answers of the paint in progress.
  struct PaintPass;

  ListViewEvents* events_ = nullptr;
  std::function<void()> changeHook_;
  unsigned style_ = LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS;
  unsigned extendedStyle_ = 0;
  std::vector<QImage> smallImages_, stateImages_;
  int selectedRow_ = -1;
  int focusedRow_ = -1;
  bool mirroring_ = false;
  bool inInput_ = false;
  std::unique_ptr<PaintPass> pass_;
  QMetaObject::Connection selectionWatch_[2];
};

}  // namespace winlayer
