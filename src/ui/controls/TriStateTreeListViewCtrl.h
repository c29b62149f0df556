#pragma once
// A tree with three-state check boxes on a report list view: every row is
// an item of the tree, indented by its depth, with an expand glyph (leaf
// dot, plus, minus) and a check image (unchecked, checked, partly checked,
// no box, each also grey for a disabled item). Rows of collapsed branches
// are not in the list at all: expanding or collapsing inserts or deletes
// exactly the rows concerned. The control owns the tree, reports the
// user's check and selection changes to its notify interface and never
// changes a check on its own beyond the one the user toggled.
//
// Two numberings: the item index (the pre-order position of an item in the
// whole tree, shown or not, the root excluded) and the list row of a shown
// item. The interface speaks item indices; both lookups are O(1) (a
// pre-order table rebuilt after changes, and a row table kept with the
// list's rows).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ui/winlayer/ListView.h"

struct TriStateTreeItem {
  bool shown = false;
  // The list-view item record: the glyph in the state bits 12-15, the
  // check image, the item data and the depth.
  unsigned state = 0;
  int image = 0;
  void* data = nullptr;
  int indent = 0;
  std::vector<std::u16string> texts;  // one per column; column 0 the label
  std::vector<std::unique_ptr<TriStateTreeItem>> children;
  TriStateTreeItem* parent = nullptr;
  int row = -1;
  int index = -1;  // pre-order position, valid with the control's table
};

class CTriStateTreeListViewCtrlImpl : public winlayer::ListViewEvents {
 public:
  // The list view's styles the control wants.
  static constexpr unsigned kWindowStyle = 0x5000000D;
  static constexpr unsigned kExtendedWindowStyle = 0x200;
  static constexpr unsigned kExtendedListViewStyle = winlayer::LVS_EX_FULLROWSELECT;

  // Check states.
  static constexpr int kUnchecked = 0;
  static constexpr int kChecked = 1;
  static constexpr int kPartlyChecked = 2;
  static constexpr int kNoCheckBox = 3;
  // Expand states.
  static constexpr int kLeaf = 0;
  static constexpr int kCollapsed = 1;
  static constexpr int kExpanded = 2;

  class CTriStateTreeListViewCtrlNotify {
   public:
    virtual ~CTriStateTreeListViewCtrlNotify() = default;
    // The user toggled an enabled item: new state 0 or 1, old state 0-3.
    virtual void OnCheckChanged(int item, int newState, int oldState) = 0;
    // A row's state changed (selection, focus or glyph).
    virtual void OnSelectionChanged(int item, bool selected, bool wasSelected) = 0;
  };

  CTriStateTreeListViewCtrlImpl();
  ~CTriStateTreeListViewCtrlImpl() override;
  CTriStateTreeListViewCtrlImpl(const CTriStateTreeListViewCtrlImpl&) = delete;
  CTriStateTreeListViewCtrlImpl& operator=(const CTriStateTreeListViewCtrlImpl&) = delete;

  void SetNotify(CTriStateTreeListViewCtrlNotify* notify) { notify_ = notify; }
  CTriStateTreeListViewCtrlNotify* Notify() const { return notify_; }
  winlayer::ListView* List() const { return list_; }

  // Attaches to an existing list view: full-row select as the only
  // extended style, the report and selection styles added, then
  // Initialize. False without a list.
  bool SubclassWindow(winlayer::ListView* list);
  // The list view goes (its WM_DESTROY): the state images are detached
  // unless the list shares its image lists; the control forgets the list.
  void OnDestroy();
  // Resets the root and builds and attaches both image lists.
  virtual void Initialize();

  // The new item's index.
  int InsertItem(const std::u16string& text, void* data, int parent, bool checkable);
  void SetItemText(int item, int column, const std::u16string& text);
  // Copies at most size - 1 characters and a terminator; the number
  // copied. 0, the buffer untouched, when the item has no text there.
  int GetItemText(int item, int column, char16_t* buffer, int size) const;
  int GetCheckState(int item) const;
  void SetCheckState(int item, int state);
  void SetItemEnabled(int item, bool enabled);
  bool IsItemEnabled(int item) const;
  void* GetItemData(int item) const;
  int GetItemCount() const;
  int GetSelectedItem() const;
  // Selects, focuses and shows the item's row; -1 when the item is
  // missing or not shown, else its row.
  int SelectItem(int item);
  void DeleteAllItems();

  // --- The list view's notifications and the presses it sees first ---
  void OnButtonDown(int x, int y, bool doubleClick, bool control) override;
  void OnKeyDown(int virtualKey, bool control) override;
  void OnItemChanged(int row, unsigned changed, unsigned oldState, unsigned newState, intptr_t param) override;
  unsigned OnCustomDraw(winlayer::ListViewCustomDraw& draw) override;

  // --- Internal operations (public for their tests) ---
  TriStateTreeItem* FindItemByIndex(int index) const;
  TriStateTreeItem* FindItemByRow(int row) const;
  int GetItemIndex(const TriStateTreeItem* item) const;
  const TriStateTreeItem& Root() const { return root_; }
  void SetExpandState(TriStateTreeItem& item, int state);
  static int ExpandStateOf(const TriStateTreeItem& item) { return static_cast<int>(item.state >> 12) - 1; }
  void SetItemImage(TriStateTreeItem& item, bool enabled, int state);
  void ToggleCheck(TriStateTreeItem& item);
  void ExpandItem(TriStateTreeItem& item);
  void CollapseItem(TriStateTreeItem& item);

 private:
  // Inserts the rows of the item's shown children from `row` on; the row
  // after the last inserted.
  int ShowSubtree(TriStateTreeItem& item, int row);
  void HideSubtree(TriStateTreeItem& item);
  int InsertRow(TriStateTreeItem& item, int row, bool allFields);
  void DeleteRow(TriStateTreeItem& item);
  // The rows from `from` on get their table positions.
  void RenumberRows(size_t from);
  void ToggleExpand(TriStateTreeItem& item);
  void EnsureOrder() const;
  static size_t CountDescendants(const TriStateTreeItem& item);

  winlayer::ListView* list_ = nullptr;
  TriStateTreeItem root_;
  CTriStateTreeListViewCtrlNotify* notify_ = nullptr;
  QColor normalColor_, disabledColor_;
  // The row table: the item of each list row.
  std::vector<TriStateTreeItem*> rows_;
  // The pre-order table, rebuilt when stale.
  mutable std::vector<TriStateTreeItem*> order_;
  mutable bool orderValid_ = true;
};

class CTriStateTreeListViewCtrl : public CTriStateTreeListViewCtrlImpl {};
