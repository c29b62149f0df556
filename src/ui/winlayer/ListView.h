#pragma once
// A report-view list view: rows with a label, item data, an indent, an
// image and state bits (selection, focus and a state image in bits 12-15),
// sub-item texts, columns, two image lists, a hit test, and the
// notifications a list view sends its parent (item changed with the old and
// the new state, custom draw) together with the mouse and key presses its
// subclass sees first. Rows are numbered from 0; a row that does not exist
// answers the zero value and changes nothing.
//
// The program's list view is a Qt table (QtListView); tests use a recording
// one. Code above the window layer knows only this interface.

#include <QtGui/QColor>
#include <QtGui/QFont>
#include <QtGui/QImage>

#include <cstdint>
#include <string>
#include <vector>

namespace winlayer {

// Item fields (LVITEM's mask).
inline constexpr unsigned LVIF_TEXT = 0x1;
inline constexpr unsigned LVIF_IMAGE = 0x2;
inline constexpr unsigned LVIF_PARAM = 0x4;
inline constexpr unsigned LVIF_STATE = 0x8;
inline constexpr unsigned LVIF_INDENT = 0x10;
// Item states.
inline constexpr unsigned LVIS_FOCUSED = 0x1;
inline constexpr unsigned LVIS_SELECTED = 0x2;
inline constexpr unsigned LVIS_STATEIMAGEMASK = 0xF000;
// Next-item queries.
inline constexpr unsigned LVNI_ALL = 0x0;
inline constexpr unsigned LVNI_FOCUSED = 0x1;
inline constexpr unsigned LVNI_SELECTED = 0x2;
// Hit-test answers.
inline constexpr unsigned LVHT_NOWHERE = 0x1;
inline constexpr unsigned LVHT_ONITEMICON = 0x2;
inline constexpr unsigned LVHT_ONITEMLABEL = 0x4;
inline constexpr unsigned LVHT_ONITEMSTATEICON = 0x8;
// Image lists.
inline constexpr int LVSIL_SMALL = 1;
inline constexpr int LVSIL_STATE = 2;
// Column alignment.
inline constexpr int LVCFMT_LEFT = 0;
inline constexpr int LVCFMT_RIGHT = 1;
inline constexpr int LVCFMT_CENTER = 2;
// Styles.
inline constexpr unsigned LVS_REPORT = 0x1;
inline constexpr unsigned LVS_SINGLESEL = 0x4;
inline constexpr unsigned LVS_SHOWSELALWAYS = 0x8;
inline constexpr unsigned LVS_SHAREIMAGELISTS = 0x40;
inline constexpr unsigned LVS_EX_FULLROWSELECT = 0x20;
// Custom-draw stages and answers.
inline constexpr unsigned CDDS_PREPAINT = 0x1;
inline constexpr unsigned CDDS_POSTPAINT = 0x2;
inline constexpr unsigned CDDS_PREERASE = 0x3;
inline constexpr unsigned CDDS_ITEM = 0x10000;
inline constexpr unsigned CDDS_SUBITEM = 0x20000;
inline constexpr unsigned CDDS_ITEMPREPAINT = CDDS_ITEM | CDDS_PREPAINT;
inline constexpr unsigned CDDS_ITEMPOSTPAINT = CDDS_ITEM | CDDS_POSTPAINT;
inline constexpr unsigned CDDS_ITEMPREERASE = CDDS_ITEM | CDDS_PREERASE;
inline constexpr unsigned CDRF_DODEFAULT = 0x0;
inline constexpr unsigned CDRF_NEWFONT = 0x2;
inline constexpr unsigned CDRF_SKIPDEFAULT = 0x4;
inline constexpr unsigned CDRF_NOTIFYPOSTPAINT = 0x10;
inline constexpr unsigned CDRF_NOTIFYITEMDRAW = 0x20;
inline constexpr unsigned CDRF_NOTIFYSUBITEMDRAW = 0x20;
// Keys the list's subclasses act on.
inline constexpr int VK_SPACE = 0x20;
inline constexpr int VK_ADD = 0x6B;
inline constexpr int VK_SUBTRACT = 0x6D;

// One row's fields, as LVITEM carries them; `mask` says which count.
struct ListViewItem {
  unsigned mask = 0;
  int item = 0;
  int subItem = 0;
  unsigned state = 0;
  unsigned stateMask = 0;
  std::u16string text;
  int image = 0;
  intptr_t param = 0;
  int indent = 0;
};

// One custom-draw stage: in, the stage, the row, the column and the row's
// item data, the colour and font about to be used; out, the colour and
// font to use instead (the font counts with CDRF_NEWFONT).
struct ListViewCustomDraw {
  unsigned stage = 0;
  int row = -1;
  int subItem = 0;
  intptr_t param = 0;
  QColor textColor;
  QFont font;
};

// What the list view tells its owner.
class ListViewEvents {
 public:
  virtual ~ListViewEvents() = default;
  // A left-button press or double-click at client coordinates, before the
  // list view's own handling (its selection follows).
  virtual void OnButtonDown(int /*x*/, int /*y*/, bool /*doubleClick*/, bool /*control*/) {}
  // A key press, before the list view's own handling.
  virtual void OnKeyDown(int /*virtualKey*/, bool /*control*/) {}
  // LVN_ITEMCHANGED: `changed` holds the LVIF_ bits that changed.
  virtual void OnItemChanged(int /*row*/, unsigned /*changed*/, unsigned /*oldState*/, unsigned /*newState*/,
                             intptr_t /*param*/) {}
  // NM_CUSTOMDRAW: the CDRF_ answer.
  virtual unsigned OnCustomDraw(ListViewCustomDraw& /*draw*/) { return CDRF_DODEFAULT; }
};

class ListView {
 public:
  virtual ~ListView() = default;

  // The one receiver of the notifications (null: none).
  virtual void SetEvents(ListViewEvents* events) = 0;

  // --- Styles, images, size ---
  virtual unsigned Style() const = 0;
  virtual void SetStyle(unsigned style) = 0;
  virtual unsigned ExtendedStyle() const = 0;
  // Changes the bits of `mask` (all bits when it is 0).
  virtual void SetExtendedStyle(unsigned mask, unsigned style) = 0;
  // The list's images, all of one size; an empty list detaches it.
  virtual void SetImageList(int which, const std::vector<QImage>& images) = 0;
  virtual int ImageCount(int which) const = 0;
  virtual int WindowWidth() const = 0;
  // Rows that fit on one page.
  virtual int GetCountPerPage() const = 0;
  virtual void SetRedraw(bool redraw) = 0;

  // --- Columns ---
  // The column's index, or -1.
  virtual int InsertColumn(int column, const std::u16string& heading, int format, int width) = 0;
  virtual int ColumnCount() const = 0;
  virtual int GetColumnWidth(int column) const = 0;
  virtual bool SetColumnWidth(int column, int width) = 0;

  // --- Rows ---
  // Inserts at `item.item` (clamped to the row count) with the fields of
  // the mask; the row it got, or -1.
  virtual int InsertItem(const ListViewItem& item) = 0;
  // Sets the fields of the mask of row `item.item` (the text of column
  // `item.subItem`; the state bits of `item.stateMask`).
  virtual bool SetItem(const ListViewItem& item) = 0;
  virtual bool SetItemText(int row, int column, const std::u16string& text) = 0;
  virtual bool SetItemState(int row, unsigned state, unsigned mask) = 0;
  virtual std::u16string GetItemText(int row, int column) const = 0;
  virtual unsigned GetItemState(int row, unsigned mask) const = 0;
  virtual intptr_t GetItemData(int row) const = 0;
  virtual int GetItemImage(int row) const = 0;
  virtual int GetItemIndent(int row) const = 0;
  virtual bool DeleteItem(int row) = 0;
  virtual bool DeleteAllItems() = 0;
  virtual int GetItemCount() const = 0;
  // The first row after `start` (-1: from the top) with all `flags`.
  virtual int GetNextItem(int start, unsigned flags) const = 0;
  // Scrolls the row into view (wholly unless `partialOk`).
  virtual bool EnsureVisible(int row, bool partialOk) = 0;
  // The row at client coordinates and where on it (LVHT_*); -1 and
  // LVHT_NOWHERE off every row.
  virtual int HitTest(int x, int y, unsigned* flags) const = 0;

  // The first selected row, or -1.
  int GetSelectedIndex() const { return GetNextItem(-1, LVNI_SELECTED); }
};

}  // namespace winlayer
