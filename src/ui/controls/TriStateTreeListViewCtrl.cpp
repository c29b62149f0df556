/*
 * Keeps a tree of items in memory and mirrors its visible part as rows of a flat report list.
 * Inserting, expanding and collapsing add or delete list rows and keep rows_ in step with them,
 * while order_ numbers the whole tree and is rebuilt on demand when orderValid_ is false. Clicks
 * and keys arrive by row, are mapped to an item through rows_, and end in ToggleCheck or
 * ToggleExpand. The list has to be attached before items are inserted for them to get rows:
 * without one, a new item stays hidden.
 */
#include "ui/controls/TriStateTreeListViewCtrl.h"

#include <algorithm>

#include "ui/controls/TriStateTreeImages.h"
#include "ui/winlayer/SystemMetrics.h"

using namespace winlayer;

namespace {

// Doubles as a bit of the image number: 0 to 3 are the check states and 4 to 7 the same in grey. A
// disabled, partly checked item has 2 + 4 = 6, and 6 & 3 gives back 2.
constexpr int kDisabledImage = 4;
constexpr unsigned kSelectedAndFocused = LVIS_SELECTED | LVIS_FOCUSED;

}  // namespace

CTriStateTreeListViewCtrlImpl::CTriStateTreeListViewCtrlImpl() {
  root_.shown = true;
  root_.state = (kExpanded + 1) << 12;
}

// The list may be gone by now: its owner detaches the control (OnDestroy)
// while the list lives.
CTriStateTreeListViewCtrlImpl::~CTriStateTreeListViewCtrlImpl() = default;

bool CTriStateTreeListViewCtrlImpl::SubclassWindow(ListView* list) {
  if (!list) return false;
  list_ = list;
  list_->SetEvents(this);
  list_->SetExtendedStyle(0, kExtendedListViewStyle);
  // Adds just the report (1), single-selection (4) and always-show-selection (8) bits; the window
  // bits of kWindowStyle are masked off.
  list_->SetStyle(list_->Style() | (kWindowStyle & 0xD));
  Initialize();
  return true;
}

void CTriStateTreeListViewCtrlImpl::OnDestroy() {
  if (!list_) return;
  if (!(list_->Style() & LVS_SHAREIMAGELISTS)) list_->SetImageList(LVSIL_STATE, {});
  list_->SetEvents(nullptr);
  list_ = nullptr;
}

// Resets the root's own fields and leaves its children and both tables alone.
void CTriStateTreeListViewCtrlImpl::Initialize() {
  root_.shown = false;
  root_.parent = nullptr;
  root_.state = (kExpanded + 1) << 12;
  root_.shown = true;
  if (!list_) return;
  const int width = GetSystemMetrics(SM_CXSMICON), height = GetSystemMetrics(SM_CYSMICON);
  list_->SetImageList(LVSIL_SMALL, BuildTriStateCheckImages(width, height));
  list_->SetImageList(LVSIL_STATE, BuildTriStateGlyphImages(width, height));
}

// --- Lookups ---

void CTriStateTreeListViewCtrlImpl::EnsureOrder() const {
  if (orderValid_) return;
  order_.clear();
  // An explicit stack: a deep tree must not exhaust the call stack.
  std::vector<const TriStateTreeItem*> pending;
  // Children go onto the stack in reverse so that the first is popped first. For A with children B
  // and C, followed by D, the numbers come out as A 0, B 1, C 2, D 3.
  for (auto it = root_.children.rbegin(); it != root_.children.rend(); ++it) pending.push_back(it->get());
  while (!pending.empty()) {
    auto* item = const_cast<TriStateTreeItem*>(pending.back());
    pending.pop_back();
    item->index = static_cast<int>(order_.size());
    order_.push_back(item);
    for (auto it = item->children.rbegin(); it != item->children.rend(); ++it) pending.push_back(it->get());
  }
  orderValid_ = true;
}

TriStateTreeItem* CTriStateTreeListViewCtrlImpl::FindItemByIndex(int index) const {
  EnsureOrder();
  if (index < 0 || index >= static_cast<int>(order_.size())) return nullptr;
  return order_[static_cast<size_t>(index)];
}

TriStateTreeItem* CTriStateTreeListViewCtrlImpl::FindItemByRow(int row) const {
  if (row < 0 || row >= static_cast<int>(rows_.size())) return nullptr;
  return rows_[static_cast<size_t>(row)];
}

// Null gives -1, so a failed row lookup can be passed straight in.
int CTriStateTreeListViewCtrlImpl::GetItemIndex(const TriStateTreeItem* item) const {
  if (!item || item == &root_) return -1;
  EnsureOrder();
  return item->index;
}

// Counts every level below the item, branches without rows included, but not the item itself.
size_t CTriStateTreeListViewCtrlImpl::CountDescendants(const TriStateTreeItem& item) {
  size_t count = 0;
  std::vector<const TriStateTreeItem*> pending{&item};
  while (!pending.empty()) {
    const TriStateTreeItem* next = pending.back();
    pending.pop_back();
    count += next->children.size();
    for (const auto& child : next->children) pending.push_back(child.get());
  }
  return count;
}

// --- Rows ---

int CTriStateTreeListViewCtrlImpl::InsertRow(TriStateTreeItem& item, int row, bool allFields) {
  if (!list_) return -1;
  ListViewItem record;
  record.mask = LVIF_TEXT | LVIF_PARAM | LVIF_INDENT;
  record.item = row;
  record.text = item.texts.empty() ? std::u16string() : item.texts.front();
  record.param = reinterpret_cast<intptr_t>(item.data);
  record.indent = item.indent;
  // InsertItem passes false because it sets the image and glyph afterwards; ShowSubtree passes
  // true because a returning row must regain its image, glyph and further columns.
  if (allFields) {
    record.mask |= LVIF_IMAGE | LVIF_STATE;
    record.image = item.image;
    record.state = item.state;
    record.stateMask = LVIS_STATEIMAGEMASK;
  }
  const int made = list_->InsertItem(record);
  if (made < 0) return -1;
  // Uses the row the list reports, not the one asked for. The items behind it keep outdated row
  // numbers until the caller runs RenumberRows.
  rows_.insert(rows_.begin() + std::min(static_cast<size_t>(made), rows_.size()), &item);
  item.row = made;
  if (allFields)
    for (size_t column = 1; column < item.texts.size(); ++column)
      if (!item.texts[column].empty()) list_->SetItemText(made, static_cast<int>(column), item.texts[column]);
  return made;
}

// Leaves the rows behind it with outdated numbers, so callers must delete from the bottom up and
// renumber once at the end.
void CTriStateTreeListViewCtrlImpl::DeleteRow(TriStateTreeItem& item) {
  if (item.row >= 0 && item.row < static_cast<int>(rows_.size())) {
    if (list_) list_->DeleteItem(item.row);
    rows_.erase(rows_.begin() + item.row);
  }
  item.shown = false;
  item.row = -1;
}

void CTriStateTreeListViewCtrlImpl::RenumberRows(size_t from) {
  for (size_t row = from; row < rows_.size(); ++row) rows_[row]->row = static_cast<int>(row);
}

int CTriStateTreeListViewCtrlImpl::InsertItem(const std::u16string& text, void* data, int parentIndex, bool checkable) {
  // 1.
  TriStateTreeItem* parent = parentIndex == -1 ? &root_ : FindItemByIndex(parentIndex);
  if (!parent) return -1;
  // 2.
  auto made = std::make_unique<TriStateTreeItem>();
  TriStateTreeItem& item = *made;
  // The test is for "not collapsed" rather than "expanded", because a parent that is still a leaf
  // must show its first child.
  item.shown = parent == &root_ || (parent->shown && ExpandStateOf(*parent) != kCollapsed);
  item.indent = parent == &root_ ? 0 : parent->indent + 1;
  item.texts.push_back(text);
  item.data = data;
  item.parent = parent;
  // 3. Appended as the last child, the item is last in pre-order when its
  // parent's subtree ends the tree; otherwise the table is rebuilt.
  bool last = true;
  for (const TriStateTreeItem* up = parent; up != &root_ && last; up = up->parent)
    last = up->parent->children.back().get() == up;
  // Must run before the child is linked in: a rebuild after that would already number the new
  // item, and the append below would enter it twice.
  EnsureOrder();
  parent->children.push_back(std::move(made));
  if (last) {
    item.index = static_cast<int>(order_.size());
    order_.push_back(&item);
  } else {
    // Items after the insertion point move up by one, so indices a caller kept for them no longer
    // fit.
    orderValid_ = false;
  }
  // 4.
  if (item.shown) {
    const int row = parent == &root_ ? static_cast<int>(rows_.size())
                                     : parent->row + static_cast<int>(CountDescendants(*parent));
    // If no row could be made, the item stays in the tree as a hidden one.
    if (InsertRow(item, row, false) >= 0)
      RenumberRows(static_cast<size_t>(item.row) + 1);
    else
      item.shown = false;
  }
  // An item without a box gets image 3 + 4 = 7, whose disabled bit makes ToggleCheck ignore it.
  // Its state stays 0, which ExpandStateOf reads as -1: no glyph, and not collapsed, so its
  // children can still show.
  if (!checkable) {
    // 5.
    SetItemImage(item, false, kNoCheckBox);
  } else {
    // 6.
    SetItemImage(item, true, kUnchecked);
    SetExpandState(item, kExpanded);
    if (item.shown) SetExpandState(item, kLeaf);
    // Only the first child turns the parent's glyph to expanded; later ones leave it, so a
    // collapsed branch stays collapsed.
    if (parent != &root_ && parent->children.size() == 1 && parent->shown) SetExpandState(*parent, kExpanded);
  }
  return GetItemIndex(&item);
}

// Changes the glyph and never the rows. State image numbers start at 1, 0 meaning none, hence the
// + 1: leaf 0x1000, collapsed 0x2000, expanded 0x3000.
void CTriStateTreeListViewCtrlImpl::SetExpandState(TriStateTreeItem& item, int state) {
  item.state = static_cast<unsigned>(state + 1) << 12;
  if (item.shown && list_ && item.row >= 0) list_->SetItemState(item.row, item.state, LVIS_STATEIMAGEMASK);
}

void CTriStateTreeListViewCtrlImpl::SetItemImage(TriStateTreeItem& item, bool enabled, int state) {
  item.image = state + (enabled ? 0 : kDisabledImage);
  if (item.shown && list_ && item.row >= 0) {
    ListViewItem record;
    record.mask = LVIF_TEXT | LVIF_IMAGE;
    record.item = item.row;
    record.text = item.texts.empty() ? std::u16string() : item.texts.front();
    record.image = item.image;
    list_->SetItem(record);
  }
}

void CTriStateTreeListViewCtrlImpl::SetItemText(int index, int column, const std::u16string& text) {
  TriStateTreeItem* item = FindItemByIndex(index);
  if (!item || column < 0) return;
  // Skipped columns are filled with empty strings. The text is stored for a hidden item too and
  // reaches the list when InsertRow next makes its row.
  if (item->texts.size() <= static_cast<size_t>(column)) item->texts.resize(static_cast<size_t>(column) + 1);
  item->texts[static_cast<size_t>(column)] = text;
  if (item->shown && list_ && item->row >= 0) list_->SetItemText(item->row, column, text);
}

int CTriStateTreeListViewCtrlImpl::GetItemText(int index, int column, char16_t* buffer, int size) const {
  const TriStateTreeItem* item = FindItemByIndex(index);
  if (!item || column < 0 || static_cast<size_t>(column) >= item->texts.size() || !buffer || size <= 0) return 0;
  const std::u16string& text = item->texts[static_cast<size_t>(column)];
  if (text.empty()) return 0;
  // Leaves room for the terminator: with size 5, "abcdefg" is copied as "abcd" and 4 is returned;
  // with size 1 only the terminator is written.
  const size_t copied = std::min(text.size(), static_cast<size_t>(size) - 1);
  std::copy_n(text.data(), copied, buffer);
  buffer[copied] = u'\0';
  return static_cast<int>(copied);
}

int CTriStateTreeListViewCtrlImpl::GetCheckState(int index) const {
  const TriStateTreeItem* item = FindItemByIndex(index);
  return item ? item->image & 3 : kNoCheckBox;
}

// Keeps the enabled flag, sends no notification, and leaves parents and children as they are.
void CTriStateTreeListViewCtrlImpl::SetCheckState(int index, int state) {
  if (TriStateTreeItem* item = FindItemByIndex(index)) SetItemImage(*item, (item->image & kDisabledImage) == 0, state & 3);
}

void CTriStateTreeListViewCtrlImpl::SetItemEnabled(int index, bool enabled) {
  if (TriStateTreeItem* item = FindItemByIndex(index)) SetItemImage(*item, enabled, item->image & 3);
}

bool CTriStateTreeListViewCtrlImpl::IsItemEnabled(int index) const {
  const TriStateTreeItem* item = FindItemByIndex(index);
  return item && (item->image & kDisabledImage) == 0;
}

void* CTriStateTreeListViewCtrlImpl::GetItemData(int index) const {
  const TriStateTreeItem* item = FindItemByIndex(index);
  return item ? item->data : nullptr;
}

int CTriStateTreeListViewCtrlImpl::GetItemCount() const {
  EnsureOrder();
  return static_cast<int>(order_.size());
}

int CTriStateTreeListViewCtrlImpl::GetSelectedItem() const {
  if (!list_) return -1;
  return GetItemIndex(FindItemByRow(list_->GetNextItem(-1, LVNI_SELECTED)));
}

// Does not expand ancestors: an item inside a collapsed branch gives -1.
int CTriStateTreeListViewCtrlImpl::SelectItem(int index) {
  TriStateTreeItem* item = FindItemByIndex(index);
  if (!item || !item->shown || item->row < 0 || !list_) return -1;
  if (list_->SetItemState(item->row, kSelectedAndFocused, kSelectedAndFocused)) list_->EnsureVisible(item->row, false);
  return item->row;
}

void CTriStateTreeListViewCtrlImpl::DeleteAllItems() {
  // Every item goes and so does every row: the rows are deleted at once
  // rather than one by one.
  root_.children.clear();
  // Both tables point into the items just freed, so they are emptied before the list is called; a
  // notification raised while it deletes then finds no item instead of a dangling pointer.
  rows_.clear();
  order_.clear();
  orderValid_ = true;
  if (list_) list_->DeleteAllItems();
}

// --- Check and expansion ---

void CTriStateTreeListViewCtrlImpl::ToggleCheck(TriStateTreeItem& item) {
  if (item.image & kDisabledImage) return;
  const int old = item.image & 3;
  // Everything but unchecked goes to unchecked, so a partly checked item (2) becomes 0 and needs a
  // second toggle to reach 1.
  const int state = old == kUnchecked ? kChecked : kUnchecked;
  SetItemImage(item, true, state);
  // Comes after the image is set, so a receiver that calls GetCheckState sees the new state.
  if (notify_) notify_->OnCheckChanged(GetItemIndex(&item), state, old);
}

// Inserts depth first and hands the next free row along. Under an item in row 2, an expanded child
// B with child C, then D, get rows 3, 4 and 5. Nested branches that are collapsed stay closed.
int CTriStateTreeListViewCtrlImpl::ShowSubtree(TriStateTreeItem& item, int row) {
  for (const auto& child : item.children) {
    // A child whose row fails is skipped with its whole subtree, and the next sibling takes the
    // row instead.
    if (InsertRow(*child, row, true) < 0) continue;
    child->shown = true;
    row = child->row + 1;
    if (ExpandStateOf(*child) != kCollapsed) row = ShowSubtree(*child, row);
  }
  return row;
}

// Removes the item's own row as well. It can stop at a hidden item because nothing below one has a
// row. Expand states are kept, so reopening the branch restores its nested layout.
void CTriStateTreeListViewCtrlImpl::HideSubtree(TriStateTreeItem& item) {
  if (!item.shown) return;
  // Last row first, so the rows still to delete keep their numbers.
  for (auto it = item.children.rbegin(); it != item.children.rend(); ++it) HideSubtree(**it);
  DeleteRow(item);
}

// The children must have no rows yet: ShowSubtree inserts one per child without looking at the
// shown flag. ToggleExpand ensures this by calling here for collapsed items only.
void CTriStateTreeListViewCtrlImpl::ExpandItem(TriStateTreeItem& item) {
  item.state = (kExpanded + 1) << 12;
  // An item without a row just records the state; ShowSubtree reads it when an ancestor is
  // expanded.
  if (item.row < 0) return;
  ShowSubtree(item, item.row + 1);
  RenumberRows(static_cast<size_t>(item.row) + 1);
}

void CTriStateTreeListViewCtrlImpl::CollapseItem(TriStateTreeItem& item) {
  for (auto it = item.children.rbegin(); it != item.children.rend(); ++it) HideSubtree(**it);
  item.state = (kCollapsed + 1) << 12;
  if (item.row >= 0) RenumberRows(static_cast<size_t>(item.row) + 1);
}

// ExpandItem and CollapseItem store the new state but do not send it to the list; the
// SetExpandState call after each updates the glyph. Leaves and items without a glyph match neither
// case.
void CTriStateTreeListViewCtrlImpl::ToggleExpand(TriStateTreeItem& item) {
  const int state = ExpandStateOf(item);
  if (state == kCollapsed) {
    ExpandItem(item);
    SetExpandState(item, kExpanded);
  } else if (state == kExpanded) {
    CollapseItem(item);
    SetExpandState(item, kCollapsed);
  }
}

// --- Notifications ---

void CTriStateTreeListViewCtrlImpl::OnButtonDown(int x, int y, bool, bool control) {
  if (!list_ || control) return;
  unsigned flags = 0;
  TriStateTreeItem* item = FindItemByRow(list_->HitTest(x, y, &flags));
  if (!item) return;
  // The check box is the row's small image and the expand glyph its state image, so the two hit
  // codes tell them apart. A press on the label does neither.
  if (flags == LVHT_ONITEMICON)
    ToggleCheck(*item);
  else if (flags == LVHT_ONITEMSTATEICON)
    ToggleExpand(*item);
}

void CTriStateTreeListViewCtrlImpl::OnKeyDown(int key, bool control) {
  if (!list_ || control) return;
  TriStateTreeItem* item = FindItemByRow(list_->GetNextItem(-1, LVNI_FOCUSED));
  if (!item) return;
  if (key == VK_SPACE)
    ToggleCheck(*item);
  else if (key == VK_ADD || key == VK_SUBTRACT)
    ToggleExpand(*item);
}

void CTriStateTreeListViewCtrlImpl::OnItemChanged(int row, unsigned changed, unsigned oldState, unsigned newState,
                                                  intptr_t) {
  // Focus and glyph changes pass too, with both selection flags equal, so a receiver has to
  // compare them. The item is -1 when the row is not in the table.
  if (!(changed & LVIF_STATE) || !notify_) return;
  notify_->OnSelectionChanged(GetItemIndex(FindItemByRow(row)), (newState & LVIS_SELECTED) != 0,
                              (oldState & LVIS_SELECTED) != 0);
}

unsigned CTriStateTreeListViewCtrlImpl::OnCustomDraw(ListViewCustomDraw& draw) {
  switch (draw.stage) {
    case CDDS_PREPAINT: {
      // Taken once per paint cycle, before any cell changes the colour, and used by the subitem
      // stage below.
      normalColor_ = draw.textColor;
      const QColor grey = GetSysColor(COLOR_GRAYTEXT);
      // The system reports 0, black, when it has no solid grey; disabled labels then use the
      // normal colour.
      disabledColor_ = grey.rgb() == qRgb(0, 0, 0) ? normalColor_ : grey;
      return CDRF_NOTIFYITEMDRAW;
    }
    case CDDS_ITEMPREPAINT: return CDRF_NOTIFYSUBITEMDRAW;
    case CDDS_ITEMPREPAINT | CDDS_SUBITEM: {
      const TriStateTreeItem* item = FindItemByRow(draw.row);
      const bool disabled = item && (item->image & kDisabledImage);
      // Sets the colour for every cell, not just grey ones, so that the grey of a disabled label
      // does not carry over to the next column.
      draw.textColor = draw.subItem == 0 && disabled ? disabledColor_ : normalColor_;
      return CDRF_NEWFONT;
    }
    default: return CDRF_DODEFAULT;
  }
}
