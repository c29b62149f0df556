// The wizard sheets' resize layout table: selecting a map by number, the
// program's one map, and the loader wizard's frame after a resize.

#include <gtest/gtest.h>

#include <QtWidgets/QDialog>

#include <map>
#include <vector>

#include "ui/support/WizardFixture.h"
#include "ui/winlayer/PageBase.h"
#include "ui/winlayer/PropertySheet.h"
#include "ui/winlayer/ResizablePropertySheet.h"

namespace {

using namespace winlayer;

// Tests how a flat table of resize entries is cut into maps by separator entries, and what the
// chosen entries do to a window. Two tests walk small local tables, where each right answer can be
// counted by hand. A third checks the program's own table through static functions, so it selects
// map 0 last and leaves the shared selection at the table's start. The last resizes an open wizard
// and compares each control with its rectangle before the first resize. Ids reduces a map to its
// control ids in order, so that a whole map compares as one vector.
std::vector<int> Ids(const ResizeEntry* map) {
  std::vector<int> ids;
  for (const ResizeEntry& entry : ResizeMapEntries(map)) ids.push_back(entry.controlId);
  return ids;
}

TEST(ResizeMapTableTest, AMapIsSelectedByTheNumberOfSeparatorsBeforeIt) {
  constexpr ResizeEntry table[] = {{10, 1}, {11, 2}, kResizeMapSeparator, {20, 4}, kResizeMapSeparator,
                                   {30, 8}, {31, 1}, {32, 2}, kResizeMapSeparator, kResizeMapSeparator};
  ResizeMapTable maps{std::span<const ResizeEntry>(table)};
  // Until a map is selected the table's first entry is current.
  EXPECT_EQ(maps.Current(), &table[0]);
  // The cases run in this order on one object, because a failed selection keeps the map chosen
  // before it. Select answers true when the table ends before map n: 3 after 0 still shows {10,
  // 11}, and 7 or -1 after 1 still shows {20}.
  struct Case {
    int n;
    bool ended;
    std::vector<int> current;
  } cases[] = {
      {2, false, {30, 31, 32}}, {1, false, {20}},        {0, false, {10, 11}},
      {3, true, {10, 11}},      {1, false, {20}},        {7, true, {20}},
      {-1, true, {20}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    EXPECT_EQ(maps.Select(c.n), c.ended);
    EXPECT_EQ(Ids(maps.Current()), c.current);
  }
}

TEST(ResizeMapTableTest, ATableWithoutItsEndOrWithAnEmptyMapSelectsNothingPastIt) {
  // With no closing separators the end of the span has to stop the search. Map 1 starts at index
  // 2; looking for map 2 runs out of entries and stays there.
  constexpr ResizeEntry cut[] = {{10, 1}, kResizeMapSeparator, {20, 4}};
  ResizeMapTable maps{std::span<const ResizeEntry>(cut)};
  EXPECT_FALSE(maps.Select(1));
  EXPECT_EQ(maps.Current(), &cut[2]);
  EXPECT_TRUE(maps.Select(2));
  EXPECT_EQ(maps.Current(), &cut[2]);

  // Two separators in a row end a table, so this one ends before it holds any entry, and even map
  // 0 is reported as past the end.
  constexpr ResizeEntry none[] = {kResizeMapSeparator, kResizeMapSeparator};
  ResizeMapTable empty{std::span<const ResizeEntry>(none)};
  EXPECT_TRUE(empty.Select(0));
  EXPECT_TRUE(ResizeMapEntries(empty.Current()).empty());
}

TEST(ResizeMapTableTest, TheProgramsTableHoldsTheWizardFramesOneMap) {
  const std::span<const ResizeEntry> table = CResizablePropertySheetImpl::Table();
  // Control 12326 has two entries, with flags 8 and 1. The comparison therefore keeps a list of
  // pairs; a map keyed by id would lose one.
  const std::vector<std::pair<int, unsigned>> expected{
      {12323, 12}, {12324, 12}, {12325, 12}, {2, 12}, {12327, 1}, {12326, 8}, {12326, 1}, {-1, 0}, {-1, 0}};
  std::vector<std::pair<int, unsigned>> entries;
  for (const ResizeEntry& entry : table) entries.emplace_back(entry.controlId, entry.flags);
  EXPECT_EQ(entries, expected);
  EXPECT_EQ(CResizablePropertySheetImpl::GetDlgResizeMap(), table.data());
  EXPECT_TRUE(CResizablePropertySheetImpl::SelectDlgResizeMap(1));
  EXPECT_FALSE(CResizablePropertySheetImpl::SelectDlgResizeMap(0));
  EXPECT_EQ(CResizablePropertySheetImpl::GetDlgResizeMap(), table.data());
}

TEST_F(WizardTest, AResizeMovesTheButtonsAndTheGripAndStretchesTheDividers) {
  Open();
  QDialog* window = wizard->Window();
  const ControlHost& frame = wizard->Frame();
  std::map<int, QRect> before;
  for (int id : {kBackButton, kNextButton, kFinishButton, kCancelButton, kHeaderDivider, kButtonDivider, kSizeGrip})
    before[id] = frame.control(id).Geometry();
  const QSize start = window->size();
  EXPECT_EQ(before[kSizeGrip].bottomRight(), QPoint(start.width() - 1, start.height() - 1));

  // Each case is an offset from the starting size, not from the case before: {0, 35} after {120,
  // 70} makes the window narrower again, and {0, 0} must bring every rectangle back.
  struct Case {
    int dx, dy;
  } cases[] = {{120, 70}, {0, 35}, {45, 0}, {0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.dx << "," << c.dy);
    window->resize(start.width() + c.dx, start.height() + c.dy);
    ASSERT_EQ(window->size(), QSize(start.width() + c.dx, start.height() + c.dy));
    for (int id : {kBackButton, kNextButton, kFinishButton, kCancelButton, kSizeGrip})
      EXPECT_EQ(frame.control(id).Geometry(), before[id].translated(c.dx, c.dy)) << id;
    // Moving only the right edge keeps the divider's place and makes it dx wider.
    EXPECT_EQ(frame.control(kHeaderDivider).Geometry(), before[kHeaderDivider].adjusted(0, 0, c.dx, 0));
    EXPECT_EQ(frame.control(kButtonDivider).Geometry(),
              before[kButtonDivider].translated(0, c.dy).adjusted(0, 0, c.dx, 0));
    // The page fills the room between the dividers.
    const QRect page = wizard->CurrentPage()->Window()->geometry();
    EXPECT_LE(page.bottom(), frame.control(kButtonDivider).Geometry().top());
    // Either the page starts at the left edge and is as wide as the window, or its left margin is
    // repeated on the right.
    EXPECT_EQ(page.width() + (page.left() > 0 ? 2 * page.left() : 0), window->width());
  }
  // The sheet never becomes smaller than it started.
  window->resize(start.width() - 50, start.height() - 50);
  EXPECT_EQ(window->size(), start);
}

}  // namespace
