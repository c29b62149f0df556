/*
 * Holds the wizard's resize rules and picks which map of the table is in force. One separator ends
 * a map and two in a row end the table. The chosen map is shared state: SelectDlgResizeMap sets it
 * and GetDlgResizeMap reads it, for all callers alike.
 */
#include "ui/winlayer/ResizablePropertySheet.h"

#include "ui/winlayer/PropertySheet.h"

namespace winlayer {

namespace {

bool IsSeparator(const ResizeEntry& entry) {
  return entry.controlId == kResizeMapSeparator.controlId && entry.flags == kResizeMapSeparator.flags;
}

constexpr ResizeEntry kWizardResizeTable[] = {
    {kBackButton, DLSZ_MOVE_X | DLSZ_MOVE_Y},
    {kNextButton, DLSZ_MOVE_X | DLSZ_MOVE_Y},
    {kFinishButton, DLSZ_MOVE_X | DLSZ_MOVE_Y},
    {kCancelButton, DLSZ_MOVE_X | DLSZ_MOVE_Y},
    {kHeaderDivider, DLSZ_SIZE_X},
    {kButtonDivider, DLSZ_MOVE_Y},
    {kButtonDivider, DLSZ_SIZE_X},
    kResizeMapSeparator,
    kResizeMapSeparator,
};

ResizeMapTable& ProgramTable() {
  static ResizeMapTable table{std::span<const ResizeEntry>(kWizardResizeTable)};
  return table;
}

}  // namespace

// Returns true on failure and then keeps the current map. In the wizard's table, 0 selects the
// first entry, while 1 meets the double separator and fails.
bool ResizeMapTable::Select(int n) {
  if (n < 0) return true;
  size_t at = 0;
  for (int seen = 0; seen < n; ++at) {
    // Also keeps the look at the next entry below within the table.
    if (at + 1 >= table_.size()) return true;  // a table without its end
    if (!IsSeparator(table_[at])) continue;
    if (IsSeparator(table_[at + 1])) return true;  // the end
    ++seen;
  }
  if (at >= table_.size() || IsSeparator(table_[at])) return true;
  current_ = at;
  return false;
}

// The map must contain a separator, since the pointer carries no length.
std::vector<ResizeEntry> ResizeMapEntries(const ResizeEntry* map) {
  std::vector<ResizeEntry> entries;
  if (!map) return entries;
  for (; !IsSeparator(*map); ++map) entries.push_back(*map);
  return entries;
}

bool CResizablePropertySheetImpl::SelectDlgResizeMap(int n) { return ProgramTable().Select(n); }

const ResizeEntry* CResizablePropertySheetImpl::GetDlgResizeMap() { return ProgramTable().Current(); }

std::span<const ResizeEntry> CResizablePropertySheetImpl::Table() { return kWizardResizeTable; }

}  // namespace winlayer
