// The loader wizard's window: placement and size limits, first
// activation, the Close item, the flash, the automatic close's timer and
// the end of a modeless or modal run.

#include <QtGui/QBackingStore>
#include <QtGui/QImage>
#include <QtWidgets/QDialog>

#include <map>
#include <string>

#include "ui/support/WizardFixture.h"
#include "ui/winlayer/Application.h"
#include "ui/winlayer/PageBase.h"
#include "ui/winlayer/WindowTimers.h"
#include "ui/wizard/pages/PageFinalResult.h"

namespace {

struct Placement {
  int x, y, width, height;
};

class PlacementTest : public WizardTest {
 protected:
  // The placement a new sheet restores from the stored values, with the
  // window's own start rectangle as the default. (The sheet before stores
  // its own rectangle as it goes: the values are stored again.)
  Placement Restore(Placement start = {100, 100, 600, 450}) {
    wizard.reset();
    RegKey parent(win::HKEY_CURRENT_USER, "Software\\Orvanta\\Driftwhale", true, win::KEY_ALL_ACCESS);
    parent.DeleteKeyTree("Loader");
    for (const auto& [name, value] : stored) SetPlacement(name.c_str(), value);
    Make();
    wizard->Create();
    Placement p = start;
    EXPECT_TRUE(wizard->RestoreWindowPlacement(&p.x, &p.y, &p.width, &p.height));
    return p;
  }
  std::map<std::string, DWORD> stored;
};

TEST_F(PlacementTest, StoredValuesAreClampedToTheDesktop) {
  stored = {{"defaultLeft", 10}, {"defaultTop", 10}, {"defaultWidth", 700}, {"defaultHeight", 5000}};
  desktop.Set(1280, 1024);
  EXPECT_EQ(Restore().height, 819);
  desktop.Set(1280, 600);
  EXPECT_EQ(Restore().height, 500);
  desktop.SetUnreadable();
  EXPECT_EQ(Restore().height, 1100);
  EXPECT_EQ(wizard->MaximumTrack(), QSize(800, 1100));
  EXPECT_EQ(wizard->Window()->maximumSize().height(), 1100);
}

TEST_F(PlacementTest, PositionsAreKeptOnTheDesktopAndSizesAboveTheMinimum) {
  stored = {{"defaultLeft", static_cast<DWORD>(-40)}, {"defaultTop", 10}};
  Placement p = Restore();
  EXPECT_EQ(p.x, 0);
  EXPECT_EQ(p.y, 10);
  EXPECT_EQ(p.width, 600);  // no stored size: the position only

  // Past the right edge: moved left to end at it.
  stored = {{"defaultLeft", 1000}, {"defaultTop", 10}, {"defaultWidth", 700}, {"defaultHeight", 500}};
  p = Restore();
  EXPECT_EQ(p.x, 1280 - p.width);
  EXPECT_EQ(p.width, 700);

  // Below the minimum track width.
  stored["defaultWidth"] = 100;
  p = Restore();
  EXPECT_EQ(p.width, wizard->Window()->minimumSize().width());
}

TEST_F(PlacementTest, OneCoordinateOrAValueOfAnotherTypeCountsAsMissing) {
  stored = {{"defaultLeft", 300}};
  EXPECT_EQ(Restore().x, 100);
  wizard.reset();
  RegKey key(win::HKEY_CURRENT_USER, kPlacementKey, true, win::KEY_ALL_ACCESS);
  key.DeleteValue("defaultHeight");
  key.SetDWORD("defaultLeft", 300);
  key.SetString("defaultTop", "50");
  Make();
  wizard->Create();
  Placement p{100, 100, 600, 450};
  wizard->RestoreWindowPlacement(&p.x, &p.y, &p.width, &p.height);
  EXPECT_EQ(p.x, 100);
}

TEST_F(PlacementTest, DestroyingTheSheetStoresItsRectangleAndTheNextRunTakesIt) {
  Open();
  QDialog* window = wizard->Window();
  window->setGeometry(40, 30, window->width() + 20, window->height() + 10);
  const QRect rect = window->geometry();
  wizard.reset();
  RegKey key(win::HKEY_CURRENT_USER, kPlacementKey, false, win::KEY_READ);
  DWORD left = 0, top = 0, width = 0, height = 0;
  ASSERT_TRUE(key.QueryDWORD("defaultLeft", &left));
  key.QueryDWORD("defaultTop", &top);
  key.QueryDWORD("defaultWidth", &width);
  key.QueryDWORD("defaultHeight", &height);
  EXPECT_EQ(QRect(static_cast<int>(left), static_cast<int>(top), static_cast<int>(width), static_cast<int>(height)),
            rect);
  Open();
  EXPECT_EQ(wizard->Window()->geometry(), rect);

  // A value already stored as it is stays; one of another type, even with
  // the same bytes, becomes a DWORD.
  const QRect again = wizard->Window()->geometry();
  {
    RegKey writable(win::HKEY_CURRENT_USER, kPlacementKey, true, win::KEY_ALL_ACCESS);
    const DWORD x = static_cast<DWORD>(again.x());
    ASSERT_TRUE(writable.SetValue("defaultLeft", win::REG_BINARY, &x, sizeof x));
    ASSERT_TRUE(writable.SetString("defaultHeight", "tall"));
  }
  wizard.reset();
  ASSERT_TRUE(key.QueryDWORD("defaultLeft", &left));
  ASSERT_TRUE(key.QueryDWORD("defaultHeight", &height));
  key.QueryDWORD("defaultTop", &top);
  key.QueryDWORD("defaultWidth", &width);
  EXPECT_EQ(QRect(static_cast<int>(left), static_cast<int>(top), static_cast<int>(width), static_cast<int>(height)),
            again);
}

TEST_F(WizardTest, TheProgressPagesBarsAndTextsStretchWithTheSheet) {
  Open();
  wizard->SetCurSelId(7013);
  winlayer::PageBase& page = *wizard->Page(wizard->IndexOfId(7013));
  std::map<int, QRect> before;
  for (int id : {8069, 8022, 8070, 8024, 8041}) before[id] = page.control(id).Geometry();
  QDialog* window = wizard->Window();
  window->resize(window->width() + 100, window->height() + 50);
  for (int id : {8069, 8022, 8070, 8024})
    EXPECT_EQ(page.control(id).Geometry(), before[id].translated(0, 50).adjusted(0, 0, 100, 0)) << id;
  EXPECT_EQ(page.control(8041).Geometry(), before[8041]);
}

// The header band the window shows is drawn once per page and kept; what
// reaches the window's backing image must be what drawing it directly
// gives, also for a second sheet taking the kept bands.
TEST_F(WizardTest, TheShownHeaderBandIsItsDirectDrawingOnEveryInteriorPage) {
  for (int sheet = 0; sheet < 2; ++sheet) {
    Open();
    int compared = 0;
    for (int i = 0; i < wizard->PageCount(); ++i) {
      winlayer::PageBase& page = *wizard->Page(i);
      wizard->SetCurSelId(page.DialogId());
      ProcessEvents();
      if (page.HidesHeader()) continue;
      QDialog* window = wizard->Window();
      QPaintDevice* store = window->backingStore() ? window->backingStore()->paintDevice() : nullptr;
      ASSERT_TRUE(store && store->devType() == QInternal::Image);
      const QRect band(0, 0, window->width(), wizard->Frame().control(winlayer::kHeaderDivider).Geometry().top());
      const QImage shown = static_cast<QImage*>(store)->copy(band).convertToFormat(QImage::Format_RGB32);
      // Not a format the kept bands are made for: drawn directly.
      QImage drawn(band.size(), QImage::Format_ARGB32);
      window->render(&drawn, QPoint(), QRegion(band));
      drawn = drawn.convertToFormat(QImage::Format_RGB32);
      EXPECT_EQ(shown, drawn) << "sheet " << sheet << ", page " << page.DialogId();
      ++compared;
    }
    EXPECT_GE(compared, 8);
  }
}

TEST_F(WizardTest, FirstActivationSetsIconsAndHonoursNoCancel) {
  WizardOptions options;
  options.noCancel = true;
  Open(options);
  EXPECT_FALSE(wizard->Window()->windowIcon().isNull());
  EXPECT_TRUE(wizard->Window()->windowFlags() & Qt::WindowMinimizeButtonHint);
  // The welcome page offers Next, and Close stays greyed.
  EXPECT_FALSE(wizard->IsSystemCloseEnabled());
  EXPECT_FALSE(wizard->Frame().control(winlayer::kCancelButton).IsEnabled());
  EXPECT_EQ(wizard->WizButtons(), winlayer::PSWIZB_NEXT);

  // The framework's own step, before any shell runs.
  Make(options);
  wizard->Create();
  wizard->OnFirstActivation();
  EXPECT_FALSE(wizard->IsSystemCloseEnabled());
  EXPECT_FALSE(wizard->Frame().control(winlayer::kCancelButton).IsEnabled());

  WizardOptions modal;
  modal.modalForm = true;
  Make(modal);
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [&] {
        EXPECT_FALSE(wizard->Window()->windowFlags() & Qt::WindowMinimizeButtonHint);
        wizard->PressButton(winlayer::PSBTN_CANCEL);
      },
      Qt::QueuedConnection);
  EXPECT_EQ(wizard->DoModal(), 0);
  EXPECT_EQ(engine->finalResult, 6);
}

TEST_F(WizardTest, TheCloseItemFollowsEnableForceForcedAndNoCancel) {
  struct Case {
    bool forced, noCancel, enable, force, enabled;
  } cases[] = {{false, false, false, false, false}, {false, false, false, true, false},
               {false, false, true, false, true},   {true, true, true, false, false},
               {true, true, true, true, true},      {true, false, true, false, true},
               {false, true, true, false, true}};
  for (const Case& c : cases) {
    WizardOptions options;
    options.forcedLoadForm = c.forced;
    options.noCancel = c.noCancel;
    Make(options);
    wizard->EnableSystemClose(c.enable, c.force);
    EXPECT_EQ(wizard->IsSystemCloseEnabled(), c.enabled)
        << c.forced << c.noCancel << " (" << c.enable << ", " << c.force << ")";
  }
}

TEST_F(WizardTest, TheTitleBarCloseIsCancelUnlessGreyedAndFinishOnTheFinalPage) {
  Open();
  wizard->SetSystemCloseEnabled(false);
  wizard->Window()->close();
  EXPECT_NE(wizard->Handle(), nullptr);
  wizard->SetSystemCloseEnabled(true);
  wizard->SetCurSelId(7012);
  wizard->Window()->close();  // Finish: the shell lets the sheet close
  EXPECT_EQ(wizard->Handle(), nullptr);
  ProcessEvents();
  win::MSG quit;
  EXPECT_FALSE(win::PeekMessageW(&quit, nullptr, win::WM_QUIT, win::WM_QUIT, win::PM_REMOVE));
}

TEST_F(WizardTest, WithTheFlashAbsentTheFinalPageStillShows) {
  TestDialogs().SetFlashAbsent(true);
  Open();
  wizard->GoToFinalPage(5);
  EXPECT_EQ(wizard->CurrentDialogId(), 7012);
  EXPECT_EQ(TestDialogs().Count("flash"), 0u);
  EXPECT_TRUE(TestDialogs().RecordsOf("box").empty());
}

TEST_F(WizardTest, TheAutomaticCloseTimerPressesFinishOnce) {
  Open();
  wizard->SetCurSelId(7012);
  HWND page = wizard->FinalResult().Handle();
  winlayer::Timers().SetTimer(page, PageFinalResult::kAutoCloseTimer, 30000);
  winlayer::Timers().SetTimer(page, 7, 10);
  ASSERT_TRUE(timers.Fire(page, 7));
  ProcessEvents();
  EXPECT_NE(wizard->Handle(), nullptr);
  ASSERT_TRUE(timers.Fire(page, PageFinalResult::kAutoCloseTimer));
  EXPECT_FALSE(timers.Period(page, PageFinalResult::kAutoCloseTimer));
  EXPECT_TRUE(log.Has("Closing wizard automatically on timeout", 20));
  ASSERT_TRUE(WaitUntil([&] { return wizard->Handle() == nullptr; }));
  // The modeless sheet's Finish posted the quit of the program's loop.
  EXPECT_EQ(winlayer::RunMessageLoop(), 0);
}

TEST_F(WizardTest, ModelessCancelEndsTheLoopWithoutAskingThePages) {
  Open();
  QMetaObject::invokeMethod(
      QCoreApplication::instance(), [&] { wizard->CancelPressed(); }, Qt::QueuedConnection);
  EXPECT_EQ(winlayer::RunMessageLoop(wizard.get()), 0);
  EXPECT_EQ(wizard->Handle(), nullptr);
  EXPECT_EQ(engine->finalResult, 6);
  // The quit it posted ends the next loop at once.
  EXPECT_EQ(winlayer::RunMessageLoop(), 0);
}

}  // namespace
