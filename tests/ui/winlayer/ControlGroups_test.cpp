// Radio-button groups of a template, radio buttons unchecked one by one,
// and the selection of a combo box whose items change.

#include <gtest/gtest.h>

#include <QtWidgets/QWidget>

#include <utility>
#include <vector>

#include "ui/winlayer/ControlHost.h"
#include "ui/winlayer/DialogTemplate.h"

namespace {

using namespace winlayer;

// Records each notification in order as a pair of control id and code.
class Host : public ControlHost {
 public:
  void OnCommand(int id, int code) override { commands.emplace_back(id, code); }
  std::vector<std::pair<int, int>> commands;
};

// Gives back a copy of the first dialog, as the table itself ends with the function. The text must
// hold at least one valid dialog, because begin() is read without a check.
DialogTemplate Parse(const char* text) {
  std::vector<std::string> skipped;
  DialogTable table = ParseDialogTable(text, &skipped);
  EXPECT_TRUE(skipped.empty());
  return table.begin()->second;
}

// Buttons 10 and 11 share a group although 20 and 21 stand between them, so membership must follow
// the group's name and not the order of the lines.
TEST(ControlGroups, NamedGroupsSplitRadioButtonsThatAreNotNeighbours) {
  DialogTemplate dialog = Parse(
      "1\t0\tdialog\t\t0\t0\t100\t100\t\n"
      "1\t10\tradio\ta\t0\t0\t50\t10\tgroup:one\n"
      "1\t20\tradio\tb\t0\t10\t50\t10\tgroup:two\n"
      "1\t21\tradio\tc\t0\t20\t50\t10\tgroup:two\n"
      "1\t11\tradio\te\t0\t40\t50\t10\tgroup:one\n");
  // Declared before the host and so destroyed after it, which keeps the parent widget alive for as
  // long as the host exists.
  QWidget parent;
  Host host;
  host.BuildControls(dialog, &parent);
  host.control(10).SetCheck(BST_CHECKED);
  host.control(20).SetCheck(BST_CHECKED);
  EXPECT_EQ(host.control(10).GetCheck(), BST_CHECKED);
  // Clears 10 in its own group but leaves 20 checked in the other.
  host.control(11).SetCheck(BST_CHECKED);
  EXPECT_EQ(host.control(10).GetCheck(), BST_UNCHECKED);
  EXPECT_EQ(host.control(20).GetCheck(), BST_CHECKED);
  // A radio button of a group can be cleared, leaving none checked, and
  // the group excludes again after.
  host.control(20).SetCheck(BST_UNCHECKED);
  EXPECT_EQ(host.control(20).GetCheck(), BST_UNCHECKED);
  EXPECT_EQ(host.control(21).GetCheck(), BST_UNCHECKED);
  host.control(21).SetCheck(BST_CHECKED);
  host.control(20).SetCheck(BST_CHECKED);
  EXPECT_EQ(host.control(21).GetCheck(), BST_UNCHECKED);
}

TEST(ControlGroups, UngroupedRadioButtonsExcludeEachOtherAndCanBeCleared) {
  DialogTemplate dialog = Parse(
      "1\t0\tdialog\t\t0\t0\t100\t100\t\n"
      "1\t10\tradio\ta\t0\t0\t50\t10\t\n"
      "1\t11\tradio\tb\t0\t10\t50\t10\t\n");
  QWidget parent;
  Host host;
  host.BuildControls(dialog, &parent);
  host.control(10).SetCheck(BST_CHECKED);
  host.control(11).SetCheck(BST_CHECKED);
  EXPECT_EQ(host.control(10).GetCheck(), BST_UNCHECKED);
  // Clearing the checked button leaves the group with none, and 10 must not be checked in its
  // place.
  host.control(11).SetCheck(BST_UNCHECKED);
  EXPECT_EQ(host.control(11).GetCheck(), BST_UNCHECKED);
  host.control(10).SetCheck(BST_CHECKED);
  EXPECT_EQ(host.control(10).GetCheck(), BST_CHECKED);
}

// The items grow to a, b, c, where the index 9 lies past the end and so adds c at 2. With b
// selected at 1, inserting z moves it to 2 and deleting z moves it back to 1, so the selection
// must follow the item and not the index.
TEST(ControlGroups, ComboItemsGoInAtAnIndexAndTheSelectionFollowsItsItem) {
  DialogTemplate dialog = Parse(
      "1\t0\tdialog\t\t0\t0\t100\t100\t\n"
      "1\t5\tcombo\t\t0\t0\t50\t40\t\n");
  QWidget parent;
  Host host;
  host.BuildControls(dialog, &parent);
  Control combo = host.control(5);
  EXPECT_EQ(combo.InsertString(0, u"b"), 0);
  EXPECT_EQ(combo.InsertString(0, u"a"), 0);
  EXPECT_EQ(combo.InsertString(9, u"c"), 2);
  combo.SetCurSel(1);
  EXPECT_EQ(combo.InsertString(0, u"z"), 0);
  EXPECT_EQ(combo.GetItemText(combo.GetCurSel()), u"b");
  combo.DeleteString(0);
  EXPECT_EQ(combo.GetItemText(combo.GetCurSel()), u"b");
  EXPECT_EQ(combo.GetCount(), 3);
}

}  // namespace
