#pragma once
// A list view for tests: the ListView interface over plain rows, with the
// Qt view's geometry (16-pixel rows from y 0; in column 0 the indent in
// small-image widths, the state image, the small image, then the label;
// columns side by side from x 0), single selection and focus that report
// item changes like the real one, and a journal of the calls that change
// rows ("insert 2", "delete 3", "text 1 2 Install", "image 1 5",
// "state 1 0x3000", "deleteall").

#include <string>
#include <vector>

#include "ui/winlayer/ListView.h"

class FakeListView : public winlayer::ListView {
 public:
  static constexpr int kRowHeight = 16;

  struct Row {
    std::vector<std::u16string> texts;
    int image = 0;
    unsigned state = 0;  // state-image bits and selection and focus
    intptr_t param = 0;
    int indent = 0;
  };
  // What a custom-drawn cell would be drawn with.
  struct Cell {
    QColor color;
    QFont font;
  };

  std::vector<Row> rows;
  std::vector<std::string> journal;
  std::vector<int> columnWidths;
  int width = 600;
  int countPerPage = 20;

  // Client coordinates of a part of a row: "glyph" (the state image),
  // "box" (the small image) or "label".
  void PointOf(int row, const std::string& part, int* x, int* y) const;
  // The user's presses: the events first, then the list's own selection
  // (a click selects and focuses the row hit, as the real view does).
  void Click(int row, const std::string& part, bool control = false, bool doubleClick = false);
  void Key(int virtualKey, bool control = false);
  // Runs the custom-draw stages of one paint over every row.
  std::vector<std::vector<Cell>> Paint();
  // The journal's lines that start with `prefix`.
  int Count(const std::string& prefix) const;

  // ListView
  void SetEvents(winlayer::ListViewEvents* events) override { events_ = events; }
  winlayer::ListViewEvents* Events() const { return events_; }
  unsigned Style() const override { return style_; }
  void SetStyle(unsigned style) override { style_ = style; }
  unsigned ExtendedStyle() const override { return extendedStyle_; }
  void SetExtendedStyle(unsigned mask, unsigned style) override;
  void SetImageList(int which, const std::vector<QImage>& images) override;
  int ImageCount(int which) const override;
  const std::vector<QImage>& Images(int which) const { return which == winlayer::LVSIL_SMALL ? small_ : state_; }
  int WindowWidth() const override { return width; }
  int GetCountPerPage() const override { return countPerPage; }
  void SetRedraw(bool) override {}
  int InsertColumn(int column, const std::u16string& heading, int format, int width) override;
  int ColumnCount() const override { return static_cast<int>(columnWidths.size()); }
  int GetColumnWidth(int column) const override;
  bool SetColumnWidth(int column, int width) override;
  int InsertItem(const winlayer::ListViewItem& item) override;
  bool SetItem(const winlayer::ListViewItem& item) override;
  bool SetItemText(int row, int column, const std::u16string& text) override;
  bool SetItemState(int row, unsigned state, unsigned mask) override;
  std::u16string GetItemText(int row, int column) const override;
  unsigned GetItemState(int row, unsigned mask) const override;
  intptr_t GetItemData(int row) const override;
  int GetItemImage(int row) const override;
  int GetItemIndent(int row) const override;
  bool DeleteItem(int row) override;
  bool DeleteAllItems() override;
  int GetItemCount() const override { return static_cast<int>(rows.size()); }
  int GetNextItem(int start, unsigned flags) const override;
  bool EnsureVisible(int row, bool partialOk) override;
  int HitTest(int x, int y, unsigned* flags) const override;

  std::vector<std::u16string> headings;
  std::vector<int> formats;

 private:
  bool Exists(int row) const { return row >= 0 && row < static_cast<int>(rows.size()); }
  int ImageWidth(int which) const;
  winlayer::ListViewEvents* events_ = nullptr;
  unsigned style_ = 0;
  unsigned extendedStyle_ = 0;
  std::vector<QImage> small_, state_;
};
