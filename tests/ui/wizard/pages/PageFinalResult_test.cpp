// The final page: title and text for each outcome, the forced load's
// success texts, its one Close button, the automatic close, and Finish.

#include <QtWidgets/QPlainTextEdit>

#include "device_config/PackageItem.h"
#include "ui/dialogs/StringTexts.h"
#include "ui/support/PageFixture.h"
#include "ui/winlayer/AnsiText.h"
#include "ui/winlayer/Application.h"
#include "ui/wizard/pages/PageFinalResult.h"

namespace {

// Brings the sheet to its last page through GoToFinalSuccess or GoToFinalPage(code) and compares
// what that page shows with the engine's texts and the code. Title and Logged read the page and
// the captured log back for the tests, and OpenForced prepares the forced variant. The table tests
// build a new engine per row and give it its texts before the sheet opens. Closing, by button or
// by timer, is checked through the code left in the engine's finalResult and through the end of
// the message loop.
class FinalPageTest : public PageTest {
 protected:
  PageFinalResult& Page() { return wizard->FinalResult(); }
  std::u16string Title() { return Page().control(PageFinalResult::kTitle).Text(); }
  // The whole comparison yields 0 or 1 and is added to the count, so a line counts when its text
  // matches exactly and its priority is 20.
  int Logged(const std::string& text) {
    int count = 0;
    for (const UiLogCapture::Line& line : log.Lines()) count += line.text == text && line.priority == 20;
    return count;
  }
  // A forced sheet whose first step starts nothing and ends on this page.
  void OpenForced() {
    WizardOptions options;
    options.forcedLoadForm = true;
    options.modalForm = true;
    // Thread starts are refused just while the sheet opens. The flag is lowered again so that
    // anything started later in the test is not refused too.
    rig.refuseThreads->store(true);
    Open(options);
    rig.refuseThreads->store(false);
  }
};

TEST_F(FinalPageTest, TheOutcomeChoosesTitleAndText) {
  // One outcome per row. Where a detail or warnings follow a standard text, a blank line parts
  // them; code 7 has no standard text, so the detail "D" stands alone.
  struct Case {
    const char* name;
    int code;
    const char* detail;
    const char* warnings;
    bool wipe;
    std::u16string title;
    std::string text;
  } cases[] = {
      {"success", 0, "", "", false, StringTextW(6092), StringText(6094)},
      {"warnings", 0, "", "W", false, StringTextW(6092), StringText(6184) + "\r\n\r\nW"},
      {"no connection", 5, "", "", false, StringTextW(6186), StringText(6185)},
      {"fatal with detail", 4105, "D", "", false, StringTextW(6091), StringText(6093) + "\r\n\r\nD"},
      {"no message of its own", 7, "D", "", false, StringTextW(6091), "D"},
      {"wipe failed", 13, "", "", true, StringTextW(6091), StringText(6293)},
      {"wipe done", 0, "", "", true, StringTextW(6092), StringText(6292)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The old sheet goes before the old engine, so no sheet outlives the engine it was opened on.
    wizard.reset();
    engine.reset();
    Loader::Arguments arguments;
    arguments.wipeOnly = c.wipe;
    Engine(arguments).SetTexts(c.detail, c.warnings);
    Open();
    // Success has an entry of its own and takes no code; the other rows pass theirs.
    if (c.code == 0)
      wizard->GoToFinalSuccess();
    else
      wizard->GoToFinalPage(c.code);
    EXPECT_EQ(wizard->CurrentDialogId(), 7012);
    EXPECT_EQ(Title(), c.title);
    EXPECT_EQ(Page().ResultText(), c.text);
    // ResultText keeps "\r\n" while the text control gives back "\n", so "\r\n\r\nD" is expected
    // here as "\n\nD".
    EXPECT_EQ(winlayer::NarrowAnsi(Page().control(PageFinalResult::kText).Text()),
              QString::fromStdString(c.text).replace("\r\n", "\n").toStdString());
  }
}

TEST_F(FinalPageTest, AForcedSuccessTellsWhetherAnythingChanged) {
  LoaderPackageDatabase::PackageChange kept;
  kept.name = "Newer on the device";
  // The list is not empty, but its one package needs no action, which selects the "newer" text
  // instead of the general one.
  kept.kind = PackageItem::kUnchanged;
  rig.packages->changes = {kept};
  OpenForced();
  wizard->GoToFinalSuccess();
  EXPECT_EQ(Title(), StringTextW(6092));
  EXPECT_EQ(Page().ResultText(),
            "No actions are required. (The applications that are currently installed on the device are newer than "
            "those available.)");

  // A second call on the same page must build the text anew from the now empty list.
  rig.packages->changes.clear();
  wizard->GoToFinalSuccess();
  EXPECT_EQ(Page().ResultText(), StringText(6121));
}

TEST_F(FinalPageTest, ItsOneButtonIsCloseAndFinishHandsTheCodeToTheEngine) {
  WizardOptions options;
  // With a delay set, the missing timer below is due to the failure code and not to a switched-off
  // automatic close.
  options.autoCloseDelay = 30;
  Open(options);
  wizard->GoToFinalPage(5);
  EXPECT_EQ(wizard->WizButtons(), winlayer::PSWIZB_FINISH);
  EXPECT_EQ(wizard->Frame().control(winlayer::kFinishButton).Text(), u"Close");
  EXPECT_TRUE(wizard->Frame().control(winlayer::kFinishButton).IsVisible());
  EXPECT_FALSE(wizard->Frame().control(winlayer::kBackButton).IsVisible());
  EXPECT_FALSE(wizard->Frame().control(winlayer::kCancelButton).IsVisible());
  EXPECT_TRUE(wizard->IsSystemCloseEnabled());
  // A failure never closes by itself.
  EXPECT_FALSE(timers.Period(Page().Handle(), PageFinalResult::kAutoCloseTimer));
  wizard->PressButton(winlayer::PSBTN_FINISH);
  // The code must be in the engine as soon as the button's handler returns; the window's end may
  // come later and is waited for.
  EXPECT_EQ(engine->finalResult, 5);
  // The modeless sheet is gone and the program's loop ends.
  ASSERT_TRUE(WaitUntil([&] { return wizard->Handle() == nullptr; }));
  EXPECT_EQ(winlayer::RunMessageLoop(), 0);
}

TEST_F(FinalPageTest, ACleanSuccessClosesAtOnceAfterTheDelayOrNever) {
  // The delay is in seconds and the timer in milliseconds, so 30 gives 30000. Zero closes without
  // a timer, -1 leaves the sheet open, and warnings keep it open even at zero.
  struct Case {
    int delay;
    const char* warnings;
    std::optional<unsigned> timer;
    bool atOnce;
  } cases[] = {{0, "", std::nullopt, true}, {30, "", 30000u, false}, {-1, "", std::nullopt, false},
               {0, "W", std::nullopt, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.delay);
    wizard.reset();
    engine.reset();
    Engine().SetTexts("", c.warnings);
    WizardOptions options;
    options.autoCloseDelay = c.delay;
    Open(options);
    // The log keeps the lines of earlier rows, so a row is judged by the difference and not by the
    // total.
    const int before = Logged("Immediate automatic close of wizard");
    wizard->GoToFinalSuccess();
    EXPECT_EQ(timers.Period(Page().Handle(), PageFinalResult::kAutoCloseTimer), c.timer);
    EXPECT_EQ(Logged("Immediate automatic close of wizard") - before, c.atOnce ? 1 : 0);
    ProcessEvents();
    if (c.timer) {
      ASSERT_TRUE(timers.Fire(Page().Handle(), PageFinalResult::kAutoCloseTimer));
    }
    // Lets the close begun by the fired timer finish before the handle is read.
    ProcessEvents();
    const bool closed = c.atOnce || c.timer.has_value();
    EXPECT_EQ(wizard->Handle() == nullptr, closed);
    if (closed) {
      EXPECT_EQ(engine->finalResult, 0);
      EXPECT_EQ(winlayer::RunMessageLoop(), 0);
    } else {
      // The open sheet has not handed over its 0, so finalResult still reads 6.
      EXPECT_EQ(engine->finalResult, 6);
    }
  }
}

}  // namespace
