// The partition page and its slider: the sizes it computes, the thumb's
// limits, the labels, the erase reasons and sizes Next writes, a file
// system that would fall below its minimum, a large device, and the
// painted channel, thumb and swatches.

#include <QtGui/QKeyEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QStyle>
#include <QtWidgets/QStyleOptionSlider>

#include "device_config/DeviceConfig.h"
#include "ui/support/ChoicePageFixture.h"
#include "ui/wizard/pages/PageFinalResult.h"
#include "ui/wizard/pages/PagePartition.h"

namespace {

// Checks how the partition page divides a device's sectors between applications and data. Open
// puts the sizes into the engine and the wizard before it shows the page; the tests then work the
// radios, keys or slider and compare positions, labels, painted pixels and what Next stores. The
// default numbers run through several tests: sectors of 64 K, 1000 in all, 300 needed by
// applications, and 154 that must stay for data, so the slider's upper limit is 1000 - 154 = 846.
class PartitionTest : public ChoicePageTest {
 protected:
  // T 1000, R 300, A = N = 400, minimum 150, Java bytes 200,000 at 65536:
  // J 4, V 154.
  PagePartition& Open(uint32_t current = 400, uint32_t total = 1000, int required = 300, uint32_t sector = 65536,
                      uint32_t minimum = 150, uint32_t javaBytes = 200000, uint32_t jvm = 1) {
    EngineWith(false, false).SetInvocationMode(2);
    engine->GetDeviceConfigForPackages().SetParameter(DeviceConfig::kAppSectors, current);
    WizardTest::Open();
    // The plan leaves kFileSysSectors out, so a test can tell whether Next wrote it.
    DeviceConfig planned;
    planned.SetParameter(DeviceConfig::kTotalSectors, total);
    planned.SetParameter(DeviceConfig::kAppSectors, current);
    planned.SetParameter(DeviceConfig::kBytesPerSector, sector);
    planned.SetParameter(DeviceConfig::kMinFileSysSectors, minimum);
    planned.SetParameter(DeviceConfig::kJVMLevel, jvm);
    wizard->NewConfiguration() = planned;
    wizard->requiredAppSectors = required;
    Packages().javaBytes = javaBytes;
    return Show<PagePartition>(7014);
  }
  winlayer::Trackbar& Bar(PagePartition& page) { return *page.Slider().Window(); }
  std::vector<std::u16string> Labels(PagePartition& page) {
    return {page.control(8091).Text(), page.control(8092).Text(), page.control(8055).Text(),
            page.control(8056).Text()};
  }
  // Sends a whole keystroke straight to the slider; sendEvent returns after it is handled, so no
  // event loop has to run.
  void Key(winlayer::Trackbar& bar, Qt::Key key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier), release(QEvent::KeyRelease, key, Qt::NoModifier);
    QApplication::sendEvent(&bar, &press);
    QApplication::sendEvent(&bar, &release);
  }
  // The state is set first and the click is then handed to the page, so the handler finds the
  // radio as a real click would leave it.
  void Choose(PagePartition& page, int id) {
    page.control(id).SetCheck(winlayer::BST_CHECKED);
    page.OnCommand(id, winlayer::BN_CLICKED);
  }
  // 0xFFFFFFFF stands for a parameter the configuration lacks, which keeps it apart from a stored
  // 0.
  static uint32_t Parameter(const DeviceConfig& config, int id) {
    uint32_t value = 0;
    return config.GetParameter(id, &value) ? value : 0xFFFFFFFFu;
  }
};

TEST_F(PartitionTest, TheSliderStaysInsideItsLimitsAndTheLabelsFollowIt) {
  PagePartition& page = Open();
  winlayer::Trackbar& bar = Bar(page);
  EXPECT_EQ(bar.minimum(), 0);
  EXPECT_EQ(bar.maximum(), 1000);
  EXPECT_EQ(bar.value(), 400);
  EXPECT_FALSE(bar.isEnabled());  // "unchanged" is chosen
  // At 64 K a sector: 300 needed make 19200, 400 - 300 unused make 6400, 1000 - 400 for data make
  // 38400 and 4 for Java make 256. The Java sectors are also counted inside the data figure.
  EXPECT_EQ(Labels(page), (std::vector<std::u16string>{u"19200 K", u"6400 K", u"38400 K", u"256 K"}));
  // 200,000 bytes take 3.05 sectors, rounded up to 4; the minimum of 150 plus these 4 gives 154.
  EXPECT_EQ(page.Slider().DataReserve(), 154);
  EXPECT_EQ(page.Slider().JavaPart(), 4);

  Choose(page, 8058);
  EXPECT_TRUE(bar.isEnabled());
  // A drag past the upper limit stays at maximum - reserve; the labels are
  // written when the mouse lets go.
  bar.setSliderDown(true);
  bar.setSliderPosition(950);
  EXPECT_EQ(bar.Position(), 846);
  EXPECT_EQ(page.control(8092).Text(), u"6400 K");
  bar.setSliderPosition(950);
  bar.setSliderDown(false);
  EXPECT_EQ(bar.value(), 846);
  // 846 - 300 = 546 unused sectors make 34944 K, and the 154 left for data make 9856 K.
  EXPECT_EQ(page.control(8092).Text(), u"34944 K");
  EXPECT_EQ(page.control(8055).Text(), u"9856 K");
  // Home stops at the applications in use, End at the upper limit.
  Key(bar, Qt::Key_Home);
  EXPECT_EQ(bar.value(), 300);
  EXPECT_EQ(page.control(8092).Text(), u"0 K");
  Key(bar, Qt::Key_End);
  EXPECT_EQ(bar.value(), 846);
  Key(bar, Qt::Key_Left);
  EXPECT_EQ(bar.value(), 845);
  EXPECT_EQ(page.control(8092).Text(), u"34880 K");
}

TEST_F(PartitionTest, NextWritesTheDivisionAndTheReasonItImplies) {
  PagePartition& page = Open();
  Choose(page, 8058);
  // Room added for applications is taken from the data, which gives data reason 2; room taken from
  // them gives area reason 2. The last case is back at the current 400 and expects both to be 0,
  // so Next must also clear what an earlier Next set.
  struct Case {
    int position;
    uint32_t dataReasons, areaReasons;
  } cases[] = {{400, 0, 0}, {500, 2, 0}, {350, 0, 2}, {400, 0, 0}};
  for (const Case& c : cases) {
    Bar(page).SetPos(c.position);
    EXPECT_EQ(page.OnWizardNext(), 0);
    EXPECT_EQ(engine->GetAppDataEraseReasons(), c.dataReasons) << c.position;
    EXPECT_EQ(engine->GetAppAreaEraseReasons(), c.areaReasons) << c.position;
    EXPECT_EQ(Parameter(wizard->NewConfiguration(), DeviceConfig::kAppSectors), static_cast<uint32_t>(c.position));
    EXPECT_EQ(Parameter(wizard->NewConfiguration(), DeviceConfig::kFileSysSectors),
              static_cast<uint32_t>(1000 - c.position));
  }
  EXPECT_EQ(page.OnWizardBack(), 7010);
}

TEST_F(PartitionTest, ASmallerCurrentAreaThanNeededChoosesTheMaximumForData) {
  PagePartition& page = Open(250);
  // With 250 sectors now and 300 needed, the present size cannot be kept, so its radio is disabled
  // and the slider starts at the 300 needed.
  EXPECT_FALSE(page.control(8057).IsEnabled());
  EXPECT_EQ(page.control(8059).GetCheck(), winlayer::BST_CHECKED);
  EXPECT_EQ(Bar(page).value(), 300);
}

TEST_F(PartitionTest, ARadioPastTheLimitsGivesAnUnworkableFileSystem) {
  PagePartition& page = Open(400, 1000, 900);
  Choose(page, 8059);
  // The radio sets 900 although a drag would stop at 846. That leaves 100 sectors for data, below
  // the minimum of 150.
  EXPECT_EQ(Bar(page).value(), 900);
  EXPECT_EQ(page.OnWizardNext(), -1);
  EXPECT_TRUE(log.Has("Configuration is unworkable: filesystem too small (apps require it be reduced to 100, minimum is 150",
                      1));
  EXPECT_EQ(wizard->FinalResult().Result(), 7);
  // The failing Next stores nothing: the file system size is still absent and no data erase reason
  // is set.
  EXPECT_EQ(Parameter(wizard->NewConfiguration(), DeviceConfig::kFileSysSectors), 0xFFFFFFFFu);
  EXPECT_EQ(engine->GetAppDataEraseReasons(), 0u);
}

TEST_F(PartitionTest, ALargeDeviceWithoutASectorSizeKeepsItsRangeAndSizes) {
  PagePartition& page = Open(0, 100000, 0, 0, 0, 200000);
  EXPECT_EQ(page.Slider().JavaPart(), 0);  // no sector size: no Java part
  EXPECT_EQ(page.control(8056).Text(), u"0 K");
  winlayer::Trackbar& bar = Bar(page);
  // 100000 is above 65535, so a range cut to 16 bits would show here.
  EXPECT_EQ(bar.maximum(), 100000);
  Choose(page, 8058);
  Key(bar, Qt::Key_End);
  EXPECT_EQ(bar.value(), 100000);
  // With a sector size of 0 the label still counts 64 K a sector: 100000 * 64 = 6400000.
  EXPECT_EQ(page.control(8092).Text(), u"6400000 K");
}

TEST_F(PartitionTest, TheChannelShowsTheSectionsTheThumbHidesWhileDisabledAndTheSwatchesTheirBrushes) {
  PagePartition& page = Open(400, 1000, 300, 65536, 150, 0);  // no Java part
  winlayer::Trackbar& bar = Bar(page);
  bar.resize(bar.width(), std::max(bar.height(), 30));
  const QRect channel = bar.ChannelRect();
  const int y = channel.center().y();
  const QImage disabled = bar.grab().toImage();
  EXPECT_EQ(disabled.pixelColor(channel.left() + 3, y), QColor(192, 0, 192));
  // The unused applications are cross-hatched: white and magenta both.
  bool white = false, magenta = false;
  // Sectors 300 to 400 are the unused ones. One pixel of a hatch may have either colour, so five
  // rows are scanned.
  for (int x = bar.TicPosition(300) + 1; x < bar.TicPosition(399); ++x)
    for (int dy = -2; dy <= 2; ++dy) {
      const QColor c = disabled.pixelColor(x, y + dy);
      white = white || c == QColor(Qt::white);
      magenta = magenta || c == QColor(192, 0, 192);
    }
  EXPECT_TRUE(white);
  EXPECT_TRUE(magenta);
  EXPECT_EQ(disabled.pixelColor(channel.right() - 2, y), QColor(0, 0, 255));
  // No thumb while disabled: the data section shows where it would be.
  const int thumb = bar.TicPosition(400) + 2;
  EXPECT_EQ(disabled.pixelColor(thumb, y), QColor(0, 0, 255));
  Choose(page, 8058);
  // The same pixel again: with the slider enabled the thumb covers it.
  EXPECT_NE(bar.grab().toImage().pixelColor(thumb, y), QColor(0, 0, 255));

  // The swatches paint with their brushes.
  EXPECT_EQ(page.control(8074).Widget()->grab().toImage().pixelColor(2, 2), QColor(192, 0, 192));
  EXPECT_EQ(page.control(8082).Widget()->grab().toImage().pixelColor(2, 2), QColor(0, 0, 255));
  // The legend stays although Java takes 0 sectors here; the JVM level decides, 1 in this test and
  // 0 in the next.
  EXPECT_TRUE(page.control(8084).IsVisible());
}

TEST_F(PartitionTest, WithoutAJavaVmTheJavaLegendIsHidden) {
  PagePartition& page = Open(400, 1000, 300, 65536, 150, 200000, 0);
  for (int id : {8084, 8056, 8062}) EXPECT_FALSE(page.control(id).IsVisible()) << id;
  EXPECT_TRUE(page.control(8082).IsVisible());
}

}  // namespace
