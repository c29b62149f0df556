// The tri-state tree on the recording list view: its two numberings, the
// rows that expanding and collapsing insert and delete, the user's toggles,
// the lookups of items that do not exist, the drawn images and the custom
// draw's colours.

#include <gtest/gtest.h>

#include <QtWidgets/QApplication>
#include <QtWidgets/QStyle>

#include <string>
#include <tuple>
#include <vector>

#include "ui/controls/TriStateTreeImages.h"
#include "ui/controls/TriStateTreeListViewCtrl.h"
#include "ui/support/FakeListView.h"
#include "ui/winlayer/SystemMetrics.h"

using namespace winlayer;

namespace {

// Drives the tree through a fake list view and checks both sides of it: the rows, images and
// indents the list holds, and the item indices and check states the tree answers. The fixture
// attaches the tree to the list and to a recorder of its callbacks, so a test clicks or presses a
// key on the list and then compares all three. A row counts shown lines only while an item index
// counts hidden items too, so the two part as soon as a branch collapses. The image tests need no
// tree and call the image builders directly.
struct RecordingNotify : CTriStateTreeListViewCtrl::CTriStateTreeListViewCtrlNotify {
  void OnCheckChanged(int item, int newState, int oldState) override { checks.emplace_back(item, newState, oldState); }
  void OnSelectionChanged(int item, bool selected, bool wasSelected) override {
    selections.emplace_back(item, selected, wasSelected);
  }
  std::vector<std::tuple<int, int, int>> checks;
  std::vector<std::tuple<int, bool, bool>> selections;
};

class TriStateTreeTest : public ::testing::Test {
 protected:
  // The ASSERT matters here: when attaching fails, gtest skips the test body, which would
  // otherwise work on a detached tree.
  void SetUp() override {
    ASSERT_TRUE(tree.SubclassWindow(&list));
    tree.SetNotify(&notify);
  }
  // The attaching test calls OnDestroy in its own body as well, so OnDestroy has to tolerate a
  // second call on the same tree.
  void TearDown() override { tree.OnDestroy(); }
  // A (top), A1 under A, A1a under A1, A2 under A, B (top), "Info" (top,
  // not checkable), each with an action text in column 1.
  void FillSix() {
    // The parent numbers are the indices earlier inserts returned, which works because the table
    // is in pre-order: A gets 0 and A1 gets 1, so A1a can name 1. A new entry in the middle shifts
    // every later index, here and in the tests that use them.
    for (auto [name, parent, checkable] : std::vector<std::tuple<const char16_t*, int, bool>>{
             {u"A", -1, true}, {u"A1", 0, true}, {u"A1a", 1, true}, {u"A2", 0, true}, {u"B", -1, true},
             {u"Info", -1, false}}) {
      const int index = tree.InsertItem(name, nullptr, parent, checkable);
      tree.SetItemText(index, 1, std::u16string(u"act ") + name);
    }
    // Drops the events of the filling itself, so that a test finds only its own actions in the
    // journal.
    list.journal.clear();
  }
  std::u16string Label(int row) const { return list.GetItemText(row, 0); }

  // Members are destroyed in reverse order, notify first, although the tree was given its address.
  // TearDown therefore detaches the tree while all three are still alive.
  FakeListView list;
  CTriStateTreeListViewCtrl tree;
  RecordingNotify notify;
};

TEST_F(TriStateTreeTest, AttachingSetsTheStylesAndBothImageLists) {
  EXPECT_EQ(list.ExtendedStyle(), LVS_EX_FULLROWSELECT);
  // Comparing the masked value with the mask itself demands all three bits, 1, 4 and 8; a plain
  // non-zero test would pass with one of them.
  EXPECT_EQ(list.Style() & 0xD, 0xDu);
  EXPECT_EQ(list.ImageCount(LVSIL_SMALL), 8);
  EXPECT_EQ(list.ImageCount(LVSIL_STATE), 3);
  EXPECT_FALSE(CTriStateTreeListViewCtrl().SubclassWindow(nullptr));
  tree.OnDestroy();
  EXPECT_EQ(list.ImageCount(LVSIL_STATE), 0);  // the state images go with the list
  EXPECT_EQ(list.Events(), nullptr);
}

TEST_F(TriStateTreeTest, ItemsInsertedInPreOrderGetIndicesRowsImagesAndGlyphs) {
  const int a = tree.InsertItem(u"A", nullptr, -1, true);
  EXPECT_EQ(a, 0);
  EXPECT_EQ(tree.FindItemByIndex(0)->row, 0);
  EXPECT_EQ(list.GetItemImage(0), 0);
  // The state image number is one-based and sits from bit 12 upwards: 0x1000 is the first glyph
  // (dot), 0x2000 the second (plus), 0x3000 the third (minus). Zero means no state image.
  EXPECT_EQ(list.GetItemState(0, LVIS_STATEIMAGEMASK), 0x1000u);  // a dot
  EXPECT_EQ(tree.InsertItem(u"A1", nullptr, a, true), 1);
  // The first child turns its parent from a leaf into an expanded branch, so an insert also
  // redraws a row other than the new one.
  EXPECT_EQ(list.GetItemState(0, LVIS_STATEIMAGEMASK), 0x3000u);  // a minus now
  EXPECT_EQ(tree.FindItemByIndex(1)->row, 1);
  EXPECT_EQ(list.GetItemIndent(1), 1);

  // FillSix names its parents by fixed indices 0 and 1, so it must start from an empty tree.
  tree.DeleteAllItems();
  FillSix();
  ASSERT_EQ(list.GetItemCount(), 6);
  const char16_t* labels[] = {u"A", u"A1", u"A1a", u"A2", u"B", u"Info"};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(Label(i), labels[i]);
    EXPECT_EQ(tree.FindItemByIndex(i)->row, i);
    EXPECT_EQ(tree.GetItemIndex(tree.FindItemByRow(i)), i);
  }
  // The image number is the check state, plus 4 when the item is disabled: the box-less state 3
  // gives 3 + 4 = 7, while a disabled unchecked item gives 0 + 4 = 4.
  EXPECT_EQ(list.GetItemImage(5), 7);  // no box, grey
  EXPECT_EQ(list.GetItemState(5, LVIS_STATEIMAGEMASK), 0u);
  EXPECT_EQ(tree.GetCheckState(5), 3);
  EXPECT_FALSE(tree.IsItemEnabled(5));
  EXPECT_EQ(tree.GetItemCount(), 6);
}

TEST_F(TriStateTreeTest, CollapsingAndExpandingDeleteAndInsertExactlyTheBranchsRows) {
  FillSix();
  tree.SetCheckState(2, 1);  // A1a checked, kept while hidden
  list.journal.clear();
  list.Click(0, "glyph");
  std::vector<std::string> deletes;
  for (const std::string& line : list.journal)
    if (line.rfind("delete", 0) == 0) deletes.push_back(line);
  // Deleting from the bottom up keeps the remaining row numbers valid: removing row 3 leaves rows
  // 1 and 2 where they were. The grandchild A1a goes with the branch.
  EXPECT_EQ(deletes, (std::vector<std::string>{"delete 3", "delete 2", "delete 1"}));
  EXPECT_EQ(list.GetItemCount(), 3);
  EXPECT_EQ(Label(1), u"B");
  // Three rows vanished above B, so its row falls from 4 to 1 while its index stays 4. A hidden
  // item answers row -1.
  EXPECT_EQ(tree.FindItemByIndex(4)->row, 1);
  EXPECT_EQ(tree.FindItemByIndex(5)->row, 2);
  EXPECT_EQ(tree.FindItemByIndex(1)->row, -1);
  EXPECT_EQ(list.GetItemState(0, LVIS_STATEIMAGEMASK), 0x2000u);  // a plus
  EXPECT_EQ(tree.GetItemCount(), 6);                               // hidden items keep their indices

  // A click on the moved row still finds its item.
  list.Click(1, "box");
  // One entry only: the SetCheckState call above changed item 2 without notifying, so just the
  // user's click is recorded.
  ASSERT_EQ(notify.checks.size(), 1u);
  EXPECT_EQ(notify.checks[0], std::make_tuple(4, 1, 0));

  // "+" on the focused A brings the branch back, grandchildren included.
  tree.SelectItem(0);
  list.Key(VK_ADD);
  ASSERT_EQ(list.GetItemCount(), 6);
  const char16_t* labels[] = {u"A", u"A1", u"A1a", u"A2", u"B", u"Info"};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(Label(i), labels[i]) << i;
  EXPECT_EQ(list.GetItemText(2, 1), u"act A1a");
  EXPECT_EQ(list.GetItemImage(2), 1);  // the stored check
  EXPECT_EQ(list.GetItemIndent(2), 2);
  EXPECT_EQ(tree.FindItemByIndex(4)->row, 4);
  EXPECT_EQ(list.GetItemState(0, LVIS_STATEIMAGEMASK), 0x3000u);

  // A collapsed child stays collapsed inside an expanded parent.
  tree.SelectItem(1);
  list.Key(VK_SUBTRACT);  // A1 collapses
  list.Click(0, "glyph");
  list.Click(0, "glyph");
  // Six items less the hidden A1a leave A, A1, A2, B and Info, so the clicks below on rows 2 and 4
  // meet the leaf A2 and the box-less Info.
  EXPECT_EQ(list.GetItemCount(), 5);
  EXPECT_EQ(Label(2), u"A2");
  // Glyph clicks on leaves and on the box-less row do nothing.
  list.Click(2, "glyph");
  list.Click(4, "glyph");
  EXPECT_EQ(list.GetItemCount(), 5);
}

TEST_F(TriStateTreeTest, TogglesFollowTheEnabledFlagTheControlKeyAndEveryPress) {
  FillSix();
  // Keys with no focused row do nothing.
  list.Key(VK_SPACE);
  list.Key(VK_SUBTRACT);
  EXPECT_TRUE(notify.checks.empty());
  EXPECT_EQ(list.GetItemCount(), 6);
  // Starts from the third state to show where a toggle leads from there: 2 goes to 0, not to 1.
  tree.SetCheckState(1, 2);
  tree.SelectItem(1);
  list.Key(VK_SPACE);
  EXPECT_EQ(list.GetItemImage(1), 0);
  ASSERT_EQ(notify.checks.size(), 1u);
  EXPECT_EQ(notify.checks[0], std::make_tuple(1, 0, 2));

  notify.checks.clear();
  tree.SetItemEnabled(1, false);
  EXPECT_EQ(list.GetItemImage(1), 4);  // unchecked, grey
  // Item 1 is still focused, so both Space presses meet a disabled item. The two clicks on A fail
  // for another reason, the Control key, since A is enabled; row 5 is disabled and has no box.
  list.Key(VK_SPACE);
  list.Key(VK_SPACE, true);
  list.Click(0, "box", true);
  list.Click(0, "glyph", true);
  list.Click(5, "box");
  EXPECT_TRUE(notify.checks.empty());
  // Still six rows, so the Control click on the glyph did not collapse A.
  EXPECT_EQ(list.GetItemCount(), 6);

  // Each press acts: a double-click (press then double-click) toggles twice.
  notify.checks.clear();
  list.Click(3, "box");
  list.Click(3, "box", false, true);
  EXPECT_EQ(notify.checks, (std::vector<std::tuple<int, int, int>>{{3, 1, 0}, {3, 0, 1}}));
  // Presses on no row do nothing.
  list.Click(40, "box");
  EXPECT_EQ(notify.checks.size(), 2u);
}

TEST_F(TriStateTreeTest, SelectionReachesTheNotifyWithItemIndices) {
  FillSix();
  list.Click(0, "glyph");  // rows: A, B, Info
  // The glyph click above also selected row 0, which is why the first record expected below is
  // item 0 losing its selection.
  notify.selections.clear();
  // SelectItem takes an index and answers the row: B is item 4, shown in row 1 after the collapse.
  EXPECT_EQ(tree.SelectItem(4), 1);
  EXPECT_EQ(tree.GetSelectedItem(), 4);
  EXPECT_EQ(list.Count("visible 1"), 1);
  tree.SelectItem(5);
  // When the selection moves, the old item's loss is reported before the new item's gain.
  EXPECT_EQ(notify.selections, (std::vector<std::tuple<int, bool, bool>>{
                                    {0, false, true}, {4, true, false}, {4, false, true}, {5, true, false}}));
  // A hidden item has no row to select; the call answers -1 and leaves the selection on item 5.
  EXPECT_EQ(tree.SelectItem(2), -1);  // hidden
  EXPECT_EQ(tree.GetSelectedItem(), 5);
}

TEST_F(TriStateTreeTest, IndicesThatNameNothingAnswerTheirMissingValues) {
  FillSix();
  tree.SetItemText(4, 1, u"Install");
  char16_t buffer[8] = u"zzzzzzz";
  // The size 4 includes the terminator, so "Install" is cut to three characters, and the answer
  // counts those without the terminator.
  EXPECT_EQ(tree.GetItemText(4, 1, buffer, 4), 3);
  EXPECT_EQ(std::u16string(buffer), u"Ins");
  char16_t untouched[4] = u"xyz";
  EXPECT_EQ(tree.GetItemText(4, 2, untouched, 4), 0);  // no text in that column
  EXPECT_EQ(tree.GetItemText(4, -1, untouched, 4), 0);
  EXPECT_EQ(tree.GetItemText(99, 0, untouched, 4), 0);
  // The three failed reads above must leave the caller's buffer alone as well as answer 0.
  EXPECT_EQ(std::u16string(untouched), u"xyz");

  // A missing item answers the same state 3 as a box-less one, so the state alone does not tell
  // them apart.
  EXPECT_EQ(tree.GetCheckState(-1), 3);
  EXPECT_EQ(tree.GetItemData(99), nullptr);
  EXPECT_FALSE(tree.IsItemEnabled(99));
  EXPECT_EQ(tree.SelectItem(99), -1);
  EXPECT_EQ(tree.InsertItem(u"X", nullptr, 99, true), -1);
  tree.SetCheckState(99, 1);
  tree.SetItemEnabled(-5, false);
  tree.SetItemText(99, 0, u"X");
  EXPECT_EQ(tree.GetItemCount(), 6);
  EXPECT_EQ(tree.GetItemIndex(nullptr), -1);
  // The root only holds the top items; it is no item itself and has no index.
  EXPECT_EQ(tree.GetItemIndex(&tree.Root()), -1);
  EXPECT_EQ(tree.FindItemByRow(6), nullptr);

  tree.DeleteAllItems();
  EXPECT_EQ(tree.GetItemCount(), 0);
  EXPECT_EQ(list.GetItemCount(), 0);
  EXPECT_EQ(tree.GetSelectedItem(), -1);
}

TEST_F(TriStateTreeTest, ItemsAddedOutOfPreOrderStillGetTheirPositions) {
  const int a = tree.InsertItem(u"A", nullptr, -1, true);
  tree.InsertItem(u"B", nullptr, -1, true);
  const int a1 = tree.InsertItem(u"A1", nullptr, a, true);  // lands between A and B
  // A1 takes index 1 and pushes B from 1 to 2, so an index kept from before such an insert no
  // longer names the same item.
  EXPECT_EQ(a1, 1);
  EXPECT_EQ(tree.GetItemText(2, 0, nullptr, 0), 0);
  char16_t buffer[4] = {};
  tree.GetItemText(2, 0, buffer, 4);
  EXPECT_EQ(std::u16string(buffer), u"B");
  EXPECT_EQ(Label(1), u"A1");
  EXPECT_EQ(tree.FindItemByIndex(2)->row, 2);
}

TEST_F(TriStateTreeTest, ColumnZeroOfADisabledItemDrawsGrey) {
  FillSix();
  tree.SetItemEnabled(1, false);
  const auto cells = [&] {
    list.InsertColumn(0, u"Name", LVCFMT_LEFT, 200);
    list.InsertColumn(1, u"Action", LVCFMT_CENTER, 50);
    return list.Paint();
  }();
  const QColor grey = GetSysColor(COLOR_GRAYTEXT);
  const QColor normal = cells[0][0].color;
  // If both colours were equal, the comparisons below would prove nothing.
  ASSERT_NE(grey, normal);
  EXPECT_EQ(cells[1][0].color, grey);
  EXPECT_EQ(cells[1][1].color, normal);
  EXPECT_EQ(cells[5][0].color, grey);  // the box-less row is disabled too
  EXPECT_EQ(cells[4][0].color, normal);
}

// --- Images ---

QRgb Pixel(const QImage& image, int x, int y) { return image.pixel(x, y); }

TEST(TriStateTreeImagesTest, GlyphsHaveTheirBoxAndMarks) {
  // The pixel positions below hold for this style, so another one stops the test at once.
  ASSERT_EQ(QApplication::style()->name().toLower(), "fusion");
  const std::vector<QImage> glyphs = BuildTriStateGlyphImages(16, 16);
  ASSERT_EQ(glyphs.size(), 3u);
  const QRgb shadow = GetSysColor(COLOR_BTNSHADOW).rgb(), text = GetSysColor(COLOR_WINDOWTEXT).rgb();
  const QRgb white = qRgb(255, 255, 255);
  for (const QImage& glyph : glyphs) {
    EXPECT_EQ(glyph.size(), QSize(16, 16));
    // The box outline runs from 3 to 11, nine pixels a side, which puts its centre at (3 + 11) / 2
    // = 7.
    for (int i = 3; i <= 11; ++i) {
      EXPECT_EQ(Pixel(glyph, i, 3), shadow) << i;
      EXPECT_EQ(Pixel(glyph, i, 11), shadow) << i;
      EXPECT_EQ(Pixel(glyph, 3, i), shadow) << i;
      EXPECT_EQ(Pixel(glyph, 11, i), shadow) << i;
    }
    EXPECT_EQ(Pixel(glyph, 4, 4), white);
    EXPECT_EQ(Pixel(glyph, 10, 10), white);
    EXPECT_EQ(qAlpha(Pixel(glyph, 12, 12)), 0);
    EXPECT_EQ(qAlpha(Pixel(glyph, 2, 2)), 0);
    EXPECT_EQ(Pixel(glyph, 7, 7), text);
  }
  const QImage &dot = glyphs[0], &plus = glyphs[1], &minus = glyphs[2];
  // The strokes cover 5 to 9, leaving one white pixel, 4 and 10, between a stroke and the outline.
  for (int i = 5; i <= 9; ++i) {
    EXPECT_EQ(Pixel(minus, i, 7), text) << i;
    EXPECT_EQ(Pixel(plus, i, 7), text) << i;
    EXPECT_EQ(Pixel(plus, 7, i), text) << i;
  }
  EXPECT_EQ(Pixel(minus, 10, 7), white);
  EXPECT_EQ(Pixel(minus, 7, 5), white);
  EXPECT_EQ(Pixel(plus, 7, 10), white);
  // The dot is checked by its white neighbours, since all three glyphs share the dark centre
  // pixel.
  EXPECT_EQ(Pixel(dot, 6, 7), white);
  EXPECT_EQ(Pixel(dot, 7, 6), white);
}

TEST(TriStateTreeImagesTest, CheckImagesDifferAndTheBoxlessOnesAreEmpty) {
  const std::vector<QImage> checks = BuildTriStateCheckImages(16, 16);
  ASSERT_EQ(checks.size(), 8u);
  for (int empty : {3, 7}) {
    const QImage& image = checks[static_cast<size_t>(empty)];
    bool transparent = true;
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) transparent = transparent && qAlpha(image.pixel(x, y)) == 0;
    EXPECT_TRUE(transparent) << empty;
  }
  for (int a : {0, 1, 2, 4, 5, 6}) {
    EXPECT_NE(qAlpha(checks[static_cast<size_t>(a)].pixel(7, 7)), 0) << a;
    EXPECT_EQ(qAlpha(checks[static_cast<size_t>(a)].pixel(0, 0)), 0) << a;
    for (int b : {0, 1, 2, 4, 5, 6}) {
      // Takes each pair once, 15 comparisons for six images.
      if (a < b) {
        EXPECT_NE(checks[static_cast<size_t>(a)], checks[static_cast<size_t>(b)]) << a << " " << b;
      }
    }
  }
}

// The images are kept between trees: a new palette or size must still be
// drawn afresh, and the old palette's images come back with it.
TEST(TriStateTreeImagesTest, KeptImagesFollowThePaletteAndTheSize) {
  const QPalette original = QApplication::palette();
  const std::vector<QImage> before = BuildTriStateGlyphImages(16, 16);
  EXPECT_EQ(BuildTriStateGlyphImages(16, 16), before);
  EXPECT_EQ(BuildTriStateGlyphImages(20, 20)[0].size(), QSize(20, 20));

  QPalette other = original;
  other.setColor(QPalette::Active, QPalette::WindowText, QColor(200, 0, 0));
  QApplication::setPalette(other);
  const std::vector<QImage> recoloured = BuildTriStateGlyphImages(16, 16);
  // The palette belongs to the whole application, so it is put back before the checks, and later
  // tests see the original.
  QApplication::setPalette(original);
  EXPECT_EQ(Pixel(recoloured[1], 7, 7), QColor(200, 0, 0).rgba());
  EXPECT_NE(recoloured[1], before[1]);
  // Fails if images were kept by size alone, as the red ones have the same 16 by 16 size.
  EXPECT_EQ(BuildTriStateGlyphImages(16, 16), before);
}

TEST_F(TriStateTreeTest, WithoutANotifyTheTreeStillTogglesAndExpands) {
  FillSix();
  tree.SetNotify(nullptr);
  list.Click(4, "box");
  EXPECT_EQ(tree.GetCheckState(4), 1);
  list.Click(0, "glyph");
  EXPECT_EQ(list.GetItemCount(), 3);
  tree.SelectItem(5);
  EXPECT_EQ(tree.GetSelectedItem(), 5);
}

}  // namespace
