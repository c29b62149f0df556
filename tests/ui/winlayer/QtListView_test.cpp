// The program's list view: rows and states kept exactly, the hit test on
// the painted geometry, single selection with its item changes, the
// presses its owner sees first, and the custom-draw stages of a paint.

#include <gtest/gtest.h>

#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <QtWidgets/QHeaderView>

#include <string>
#include <tuple>
#include <vector>

#include "ui/support/UiTestSupport.h"
#include "ui/winlayer/ControlHost.h"
#include "ui/winlayer/QtListView.h"

using namespace winlayer;

namespace {

// Puts a three-row list view on screen and watches it through a recorder standing in for its
// owner. The fixture fills the rows with known indents, images and states, then clears the changes
// this caused, so a test sees only its own. Tests act through the view's item calls or through
// mouse and key events sent straight to it. They compare the recorded calls, the rows' states and
// the colours of grabbed pixels. The last test reaches the same view through a dialog template and
// a Control.
struct Recorder : ListViewEvents {
  void OnButtonDown(int x, int y, bool doubleClick, bool control) override {
    presses.push_back(std::to_string(x) + "," + std::to_string(y) + (doubleClick ? " double" : "") +
                      (control ? " ctrl" : ""));
  }
  void OnKeyDown(int key, bool) override { keys.push_back(key); }
  void OnItemChanged(int row, unsigned, unsigned oldState, unsigned newState, intptr_t) override {
    changes.emplace_back(row, oldState, newState);
  }
  // Each answer asks for the next finer stage: the paint as a whole, then each row, then each
  // cell. Answering CDRF_DODEFAULT at the first stage would leave the cell stages out.
  unsigned OnCustomDraw(ListViewCustomDraw& draw) override {
    stages.push_back(draw.stage);
    if (draw.stage == CDDS_PREPAINT) return CDRF_NOTIFYITEMDRAW;
    if (draw.stage == CDDS_ITEMPREPAINT) return CDRF_NOTIFYSUBITEMDRAW;
    if (draw.subItem == 1) draw.textColor = Qt::red;
    return CDRF_DODEFAULT;
  }
  std::vector<std::string> presses;
  std::vector<int> keys;
  std::vector<std::tuple<int, unsigned, unsigned>> changes;
  std::vector<unsigned> stages;
};

// Images of one flat colour let a single pixel tell which image was drawn there.
QImage Filled(int width, int height, QColor color) {
  QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
  image.fill(color);
  return image;
}

class QtListViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    view.resize(400, 200);
    view.SetEvents(&events);
    view.InsertColumn(0, u"Name", LVCFMT_LEFT, 200);
    view.InsertColumn(1, u"Size", LVCFMT_RIGHT, 100);
    view.SetImageList(LVSIL_SMALL, {Filled(16, 16, Qt::green), Filled(16, 16, Qt::blue)});
    view.SetImageList(LVSIL_STATE, {Filled(16, 16, Qt::black)});
    // Each row is indented by its own number, so one set of rows covers no indent, one level and
    // two.
    for (int i = 0; i < 3; ++i) {
      ListViewItem item;
      item.mask = LVIF_TEXT | LVIF_PARAM | LVIF_INDENT | LVIF_IMAGE | LVIF_STATE;
      item.item = i;
      item.text = u"row " + std::u16string(1, static_cast<char16_t>(u'0' + i));
      item.param = 100 + i;
      item.indent = i;
      // Counted from 0, so this is the blue image.
      item.image = 1;
      // The state image number sits in bits 12 to 15 and counts from 1, with 0 meaning none.
      // 0x1000 is therefore the first state image, the black one.
      item.state = 0x1000;
      item.stateMask = LVIS_STATEIMAGEMASK;
      view.InsertItem(item);
      view.SetItemText(i, 1, u"1 K");
    }
    view.show();
    ProcessEvents();
    // Qt may focus a row when the view is shown.
    view.SetItemState(-1, 0, LVIS_SELECTED | LVIS_FOCUSED);
    // Filling and showing the view may have reported changes; dropping them gives each test an
    // empty record.
    events.changes.clear();
  }
  void TearDown() override { view.hide(); }
  // A point in viewport coordinates, x pixels from the left edge of the first column and halfway
  // down the row. An x beyond the column's width of 200 lands in the next column.
  QPoint CellPoint(int row, int x) const {
    const QRect cell = view.visualRect(view.model()->index(row, 0));
    return QPoint(cell.left() + x, cell.center().y());
  }
  // Sends a press and its release directly, so both are handled before this returns. A double
  // click is sent as that event alone, without a first press before it.
  void Press(QPoint at, Qt::KeyboardModifiers modifiers = Qt::NoModifier, bool doubleClick = false) {
    QMouseEvent press(doubleClick ? QEvent::MouseButtonDblClick : QEvent::MouseButtonPress, at,
                      view.viewport()->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, modifiers);
    QApplication::sendEvent(view.viewport(), &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, view.viewport()->mapToGlobal(at), Qt::LeftButton,
                        Qt::NoButton, modifiers);
    QApplication::sendEvent(view.viewport(), &release);
  }

  QtListView view;
  Recorder events;
};

TEST_F(QtListViewTest, KeepsRowsTextsAndStatesExactly) {
  EXPECT_EQ(view.GetItemCount(), 3);
  EXPECT_EQ(view.GetItemText(2, 0), u"row 2");
  EXPECT_EQ(view.GetItemText(2, 1), u"1 K");
  // A column or row that does not exist reads as empty text, while writing to one is refused with
  // false.
  EXPECT_EQ(view.GetItemText(2, 5), u"");
  EXPECT_EQ(view.GetItemData(1), 101);
  EXPECT_EQ(view.GetItemIndent(2), 2);
  EXPECT_EQ(view.GetItemState(0, LVIS_STATEIMAGEMASK), 0x1000u);
  EXPECT_EQ(view.GetItemText(7, 0), u"");
  EXPECT_FALSE(view.SetItemText(7, 0, u"x"));
  EXPECT_EQ(view.GetColumnWidth(1), 100);
  EXPECT_TRUE(view.SetColumnWidth(1, 90));
  EXPECT_EQ(view.columnWidth(1), 90);
  EXPECT_FALSE(view.SetColumnWidth(2, 10));
  EXPECT_EQ(view.model()->headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(), "Size");
  // The height left after the frame and the header, divided by the row height and rounded down to
  // whole rows.
  EXPECT_EQ(view.GetCountPerPage(), (200 - 2 * view.frameWidth() - view.horizontalHeader()->sizeHint().height()) /
                                        view.verticalHeader()->defaultSectionSize());
}

TEST_F(QtListViewTest, HitTestFollowsTheIndentAndTheTwoImages) {
  struct Case {
    int row, x;
    unsigned flags;
  } cases[] = {{0, 3, LVHT_ONITEMSTATEICON}, {0, 20, LVHT_ONITEMICON}, {0, 40, LVHT_ONITEMLABEL},
               {1, 3, LVHT_ONITEMLABEL},     {1, 17, LVHT_ONITEMSTATEICON}, {1, 33, LVHT_ONITEMICON},
               {2, 40, LVHT_ONITEMSTATEICON}, {2, 250, LVHT_ONITEMLABEL}};
  // Each indent level and each image takes 16 pixels. In row 1 the indent is 0 to 15, the state
  // image 16 to 31 and the small image 32 to 47, so 17 and 33 fall on the two images. The indent
  // itself counts as label, and so does 250, which is in the second column.
  for (const Case& c : cases) {
    const QPoint at = CellPoint(c.row, c.x);
    unsigned flags = 0;
    EXPECT_EQ(view.HitTest(at.x(), at.y(), &flags), c.row) << c.row << " " << c.x;
    EXPECT_EQ(flags, c.flags) << c.row << " " << c.x;
  }
  unsigned flags = 0;
  // Below the last of the three rows but still inside the view.
  EXPECT_EQ(view.HitTest(10, 190, &flags), -1);
  EXPECT_EQ(flags, LVHT_NOWHERE);

  // The painted row shows the state image, then the small image, where the
  // hit test finds them.
  view.SetEvents(nullptr);
  // With no owner attached the rows are drawn without custom draw, so the colours come from the
  // images alone.
  const QImage shot = view.viewport()->grab().toImage();
  const QPoint state = CellPoint(1, 17), small = CellPoint(1, 33);
  EXPECT_EQ(shot.pixelColor(state), QColor(Qt::black));
  EXPECT_EQ(shot.pixelColor(small), QColor(Qt::blue));
  EXPECT_NE(shot.pixelColor(CellPoint(1, 8)), QColor(Qt::black));  // the indent is empty
}

TEST_F(QtListViewTest, SingleSelectionReportsTheRowThatLosesItFirst) {
  view.SetItemState(0, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
  view.SetItemState(2, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
  // Selected and focused are the two low bits, 3 together. Row 0 gains them, loses them when row 2
  // is chosen, and only then does row 2 gain them. The state image bits, 0x1000, stay as they
  // were.
  EXPECT_EQ(events.changes, (std::vector<std::tuple<int, unsigned, unsigned>>{
                                {0, 0x1000u, 0x1003u}, {0, 0x1003u, 0x1000u}, {2, 0x1000u, 0x1003u}}));
  EXPECT_EQ(view.GetNextItem(-1, LVNI_SELECTED), 2);
  EXPECT_EQ(view.GetNextItem(-1, LVNI_FOCUSED), 2);
  EXPECT_EQ(view.currentIndex().row(), 2);  // Qt's own selection follows

  // The user's click moves both, reported the same way, after the press.
  events.changes.clear();
  Press(CellPoint(1, 100));
  // The release that follows the press is not reported.
  EXPECT_EQ(events.presses.size(), 1u);
  EXPECT_EQ(events.changes, (std::vector<std::tuple<int, unsigned, unsigned>>{{2, 0x1003u, 0x1000u},
                                                                             {1, 0x1000u, 0x1003u}}));
  Press(CellPoint(1, 20), Qt::ControlModifier, true);
  // The text before the first space is the position, which depends on the layout, so only the rest
  // is compared.
  EXPECT_EQ(events.presses.back().substr(events.presses.back().find(' ')), " double ctrl");

  // A deleted row reports nothing; the rows after it move up.
  events.changes.clear();
  // Row 1 was the selected one, and its selection is not passed on to a neighbour.
  EXPECT_TRUE(view.DeleteItem(1));
  EXPECT_TRUE(events.changes.empty());
  EXPECT_EQ(view.GetNextItem(-1, LVNI_SELECTED), -1);
  view.SetItemState(1, LVIS_SELECTED, LVIS_SELECTED);
  // The selected row stands at 1 before this. It moves up to 0 together with its text and its
  // selection.
  EXPECT_TRUE(view.DeleteItem(0));
  EXPECT_EQ(view.GetNextItem(-1, LVNI_SELECTED), 0);
  EXPECT_EQ(view.GetItemText(0, 0), u"row 2");
  EXPECT_TRUE(view.DeleteAllItems());
  EXPECT_EQ(view.GetItemCount(), 0);
  EXPECT_EQ(view.GetNextItem(-1, LVNI_SELECTED), -1);
}

TEST_F(QtListViewTest, KeysAndCustomDrawReachTheOwner) {
  view.SetItemState(0, LVIS_FOCUSED, LVIS_FOCUSED);
  for (Qt::Key key : {Qt::Key_Space, Qt::Key_Plus, Qt::Key_Minus, Qt::Key_A}) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(&view, &press);
  }
  // Qt's plus and minus keys arrive as the number pad's codes, and A is not passed to the owner at
  // all.
  EXPECT_EQ(events.keys, (std::vector<int>{VK_SPACE, VK_ADD, VK_SUBTRACT}));

  const QImage shot = view.viewport()->grab().toImage();
  // An assertion rather than an expectation, because front() on an empty vector is undefined.
  ASSERT_FALSE(events.stages.empty());
  EXPECT_EQ(events.stages.front(), CDDS_PREPAINT);
  EXPECT_NE(std::count(events.stages.begin(), events.stages.end(), CDDS_ITEMPREPAINT), 0);
  EXPECT_NE(std::count(events.stages.begin(), events.stages.end(), CDDS_ITEMPREPAINT | CDDS_SUBITEM), 0);
  // Column 1 was drawn in the colour the owner chose.
  bool red = false;
  const QRect cell = view.visualRect(view.model()->index(1, 1));
  // Where the glyphs fall depends on the font, so the cell is searched until one pixel is clearly
  // red. The limits leave room for smoothed edges.
  for (int x = cell.left(); x <= cell.right() && !red; ++x)
    for (int y = cell.top(); y <= cell.bottom() && !red; ++y) red = shot.pixelColor(x, y).red() > 200 &&
                                                                     shot.pixelColor(x, y).green() < 80;
  EXPECT_TRUE(red);
}

TEST(QtListViewControlTest, TheListKindOfATemplateIsTheListView) {
  DialogTemplate dialog;
  dialog.width = 200;
  dialog.height = 100;
  ControlTemplate list;
  list.id = 8000;
  list.kind = "list";
  list.width = 100;
  list.height = 50;
  dialog.controls.push_back(list);
  QWidget parent;
  ControlHost host;
  host.BuildControls(dialog, &parent);
  Control control = host.control(8000);
  ASSERT_NE(control.AsListView(), nullptr);
  control.InsertColumn(0, u"A", 50);
  EXPECT_EQ(control.InsertItem(0, u"one"), 0);
  // The list has one column, yet the text set for the second is kept and can be read back.
  control.SetItemText(0, 1, u"x");
  EXPECT_EQ(control.GetItemText(0, 1), u"x");
  control.SelectItem(0);
  EXPECT_EQ(control.GetSelectedItem(), 0);
  // A row of -1 clears the selection.
  control.SelectItem(-1);
  EXPECT_EQ(control.GetSelectedItem(), -1);
}

}  // namespace
