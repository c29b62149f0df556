// The window layer's progress bars: the chunk drawn from fills as far into
// the range as the position, and a new position drawn with the window's
// next paint rather than at once.

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QEvent>
#include <QtGui/QImage>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QWidget>

#include <climits>

#include "ui/winlayer/ControlHost.h"
#include "ui/winlayer/DialogTemplate.h"
#include "ui/winlayer/ProgressBarStyle.h"

namespace {

using namespace winlayer;

// Drives the progress bar style from two ends. The chunk rectangle is checked as plain arithmetic
// over a table of ranges, and a bar built by ControlHost from a parsed dialog table is checked
// with the event loop under the test's control. Paint events are counted by an event filter put on
// once the first paints are over. The drawn result is then read back pixel by pixel.
class Host : public ControlHost {
 public:
  void OnCommand(int, int) override {}
};

class PaintCounter : public QObject {
 public:
  int paints = 0;
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    // False lets the event go on to the bar, so counting does not keep it from painting.
    return false;
  }
};

TEST(ProgressBarStyle, TheChunkIsAsFarIntoTheWellAsThePositionIntoTheRange) {
  struct Case {
    int minimum, maximum, progress, width;
  };
  const QRect well(3, 2, 200, 10);
  // Widths are rounded down: 1 of 3 gives 200 / 3 = 66. Positions outside the range are held to
  // its ends, and an empty range (5 to 5) gives no chunk. The last two cases need arithmetic wider
  // than int, since INT_MIN to INT_MAX spans 4294967295.
  for (const Case& c : {Case{0, 100, 0, 0}, Case{0, 100, 50, 100}, Case{0, 100, 100, 200}, Case{0, 100, 150, 200},
                        Case{0, 100, -5, 0}, Case{10, 20, 15, 100}, Case{5, 5, 5, 0}, Case{0, 3, 1, 66},
                        Case{0, INT_MAX, INT_MAX / 2, 99}, Case{INT_MIN, INT_MAX, 0, 100}}) {
    const QRect chunk = ProgressBarStyle::ChunkRect(well, c.minimum, c.maximum, c.progress);
    EXPECT_EQ(chunk.width(), c.width) << c.minimum << " " << c.maximum << " " << c.progress;
    EXPECT_EQ(chunk.topLeft(), well.topLeft());
    EXPECT_EQ(chunk.height(), well.height());
  }
}

TEST(ProgressBarStyle, ABarShowsItsPositionAtTheNextPaint) {
  DialogTable table = ParseDialogTable(
      "60\t0\tdialog\tD\t0\t0\t200\t40\t\n"
      "60\t13\tprogress\t\t0\t0\t160\t10\t\n",
      nullptr);
  QWidget parent;
  Host host;
  host.BuildControls(table.at(60), &parent);
  auto* bar = qobject_cast<QProgressBar*>(host.control(13).Widget());
  ASSERT_NE(bar, nullptr);
  bar->resize(200, 16);
  parent.show();
  // Lets the paints caused by showing the window happen now, before the counter is installed.
  QCoreApplication::processEvents();
  PaintCounter counter;
  bar->installEventFilter(&counter);

  Control control = host.control(13);
  control.SetPos(25);
  control.SetPos(50);
  EXPECT_EQ(counter.paints, 0);  // nothing drawn while the caller goes on
  EXPECT_EQ(control.GetPos(), 50);
  // Two changes of position end in one paint, as Qt merges pending updates.
  QCoreApplication::processEvents();
  EXPECT_EQ(counter.paints, 1);
  control.SetPos(50);  // no change, no paint
  QCoreApplication::processEvents();
  EXPECT_EQ(counter.paints, 1);
  EXPECT_TRUE(bar->updatesEnabled());

  // The window may be inactive offscreen: either group's colour will do.
  const QPalette& colours = bar->palette();
  auto is = [&](const QImage& image, int x, QPalette::ColorRole role) {
    const QRgb pixel = image.pixel(x, image.height() / 2);
    return pixel == colours.color(QPalette::Active, role).rgb() || pixel == colours.color(QPalette::Inactive, role).rgb();
  };
  // The bar is 200 wide, so at 50 the chunk ends near x = 100. The samples at 90 and 110 lie on
  // either side of that edge, and x = 0 is the border.
  const QImage half = bar->grab().toImage();
  EXPECT_TRUE(is(half, 0, QPalette::Mid));
  EXPECT_TRUE(is(half, 20, QPalette::Highlight));
  EXPECT_TRUE(is(half, 90, QPalette::Highlight));
  EXPECT_TRUE(is(half, 110, QPalette::Base));
  EXPECT_TRUE(is(half, 190, QPalette::Base));
  control.SetPos(100);
  // The grab draws the bar itself, so the new position shows without a turn of the event loop.
  const QImage full = bar->grab().toImage();
  EXPECT_TRUE(is(full, 190, QPalette::Highlight));
  EXPECT_TRUE(is(full, 199, QPalette::Mid));
}

}  // namespace
