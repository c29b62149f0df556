#pragma once
// The resize layouts of the wizard sheets: one static table of (control id,
// resize flags) entries, in which the maps are separated by (-1, 0) and
// which ends with two separators in a row. A map is selected by number;
// the current one is what a sheet lays its frame out by.

#include <atomic>
#include <cstddef>
#include <span>
#include <vector>

#include "ui/winlayer/DialogResize.h"

namespace winlayer {

inline constexpr ResizeEntry kResizeMapSeparator{-1, 0};

// The maps of one table and the one selected; the table must end with two
// separators.
class ResizeMapTable {
 public:
  explicit ResizeMapTable(std::span<const ResizeEntry> table) : table_(table) {}

  // Makes the map after the n-th separator current and answers false;
  // answers true, selecting nothing, when the table ends first.
  bool Select(int n);
  // The first entry of the current map (the table's first entry until a
  // map is selected).
  const ResizeEntry* Current() const { return &table_[current_.load()]; }

 private:
  std::span<const ResizeEntry> table_;
  std::atomic<size_t> current_{0};
};

// The entries of the map that starts at `map`, up to its separator.
std::vector<ResizeEntry> ResizeMapEntries(const ResizeEntry* map);

// The program's table: the wizard frame's buttons move right and down, the
// header's divider stretches, the buttons' divider moves down and
// stretches.
class CResizablePropertySheetImpl {
 public:
  static bool SelectDlgResizeMap(int n);
  static const ResizeEntry* GetDlgResizeMap();
  static std::span<const ResizeEntry> Table();
};

}  // namespace winlayer
