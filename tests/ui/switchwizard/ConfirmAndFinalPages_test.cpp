// The confirmation page's summary and its Finish, and the final page's
// title and text for each outcome, its buttons, its automatic close and
// the result it hands to the engine.

#include <QtWidgets/QDialog>

#include "ui/dialogs/StringTexts.h"
#include "ui/switchwizard/SwitchWizardFixture.h"
#include "ui/switchwizard/pages/PageMigrationConfirm.h"
#include "ui/switchwizard/pages/PageMigrationFinalResult.h"
#include "ui/texts/TaskAndResultTexts.h"
#include "ui/texts/UpdateSummary.h"

namespace {

// A multi-line edit shows line breaks as "\n".
std::string Shown(std::string text) {
  // Erases only the "\r" of each pair, so "a\r\nb" becomes "a\nb"; a lone "\r" or "\n" stays.
  for (size_t at; (at = text.find("\r\n")) != std::string::npos;) text.erase(at, 1);
  return text;
}

TEST_F(SwitchWizardTest, TheConfirmationShowsTheSummaryAndFinishStartsTheTransfer) {
  Open(1);
  rig.programmers->java.buildTasks = {kTaskLoadDeviceApplications};
  // The new configuration is filled before the page is selected, because the text the page shows
  // is compared with a summary built separately from the same engine and configurations.
  wizard->m_newConfig.AddModuleGroup(DeviceConfig::ShareGroup(MorrowkitModuleGroup::Create("planned", 0)));
  wizard->m_newConfig.SetParameter(DeviceConfig::kJVMLevel, 1);
  wizard->SetCurSelId(7033);
  PageMigrationConfirm& page = wizard->Confirm();
  std::string summary;
  GetUpdateSummaryText(&summary, *engine, *engine->GetPackageDatabase(), engine->GetDeviceConfig(),
                       wizard->m_newConfig);
  EXPECT_FALSE(summary.empty());
  EXPECT_EQ(page.control(8006).TextA(), Shown(summary));
  EXPECT_EQ(page.control(8067).Text(), u"Press Finish to start the loading process with the options summarized below");
  EXPECT_EQ(page.control(8039).Text(), u"Completing the Switch Device Wizard");
  EXPECT_EQ(Buttons(), winlayer::PSWIZB_FINISH);
  ConnectEngine();
  wizard->PressButton(winlayer::PSBTN_FINISH);
  // Finish on this page moves on to page 7031 and must leave the wizard's window alive, unlike
  // Finish on the final page.
  EXPECT_EQ(wizard->CurrentDialogId(), 7031);
  EXPECT_NE(wizard->Handle(), nullptr);
  Settle();
}

TEST_F(SwitchWizardTest, TheFinalPageWordsEachOutcome) {
  struct Case {
    int code;
    const char* error;
    const char* warnings;
    const char* extra;
    // False enters the final page directly, without handing it an outcome. The code 2 of that row
    // is then only a label for failure messages, and the page must fall back to the failure title
    // and text 6335.
    bool set;
    std::u16string title;
    std::string text;
  } cases[] = {
      {0, "", "W", nullptr, true, Text(6331), "Warnings were encountered during the loading process:\r\n\r\nW"},
      {0, "", "", "No actions have been taken on your new Driftwhale device.", true, Text(6331),
       "No actions have been taken on your new Driftwhale device."},
      {0, "", "", nullptr, true, Text(6331), StringText(6334)},
      {5, "", "", nullptr, true, Text(6333), StringText(6185)},
      {6, "", "", nullptr, true, Text(6332), "The loading operation was cancelled by the user."},
      {4105, "E", "", nullptr, true, Text(6332), LoadResultText(GetResultStringId(4105)) + "\r\n\r\nE"},
      {2, "", "", nullptr, false, Text(6332), StringText(6335)},
  };
  for (const Case& c : cases) {
    Open();
    engine->SetTexts(c.error, c.warnings);
    if (c.set) {
      if (c.code == 0)
        wizard->GoToFinalSuccess(c.extra);
      else
        wizard->GoToFinalPage(c.code);
    } else {
      wizard->SetCurSelId(7034);
    }
    PageMigrationFinalResult& page = wizard->FinalResult();
    EXPECT_EQ(page.control(8038).Text(), c.title) << c.code;
    EXPECT_EQ(page.m_text, c.text) << c.code;
    // m_text keeps "\r\n" while the control gives back "\n", hence the conversion on this check
    // alone.
    EXPECT_EQ(page.control(8005).TextA(), Shown(c.text)) << c.code;
    EXPECT_EQ(page.m_hasWarnings, *c.warnings != 0);
  }
  // Pins the looked-up texts to literal values, since the table compares the page with the same
  // lookups and would not notice a wrong string.
  EXPECT_EQ(GetResultStringId(4105), 6093);
  EXPECT_EQ(Text(6331), u"The Switch Device Wizard was successful");
  EXPECT_EQ(Text(6332), u"Unable to complete the switch device operation");
}

TEST_F(SwitchWizardTest, TheFinalPageLeavesCloseOnlyAndDisconnectsEveryTime) {
  Open();
  for (int round = 0; round < 2; ++round) {
    ConnectEngine();
    // Shows Cancel and disables the system close on purpose, so that the checks below can pass
    // only if entering the final page sets both again.
    wizard->Frame().control(winlayer::kCancelButton).Show(true);
    wizard->EnableSystemClose(false, false);
    wizard->GoToFinalPage(5);
    EXPECT_FALSE(engine->IsConnected()) << round;
    winlayer::Control finish = wizard->Frame().control(winlayer::kFinishButton);
    EXPECT_TRUE(finish.IsVisible());
    EXPECT_TRUE(finish.IsEnabled());
    EXPECT_EQ(finish.Text(), u"Close");
    EXPECT_FALSE(wizard->Frame().control(winlayer::kNextButton).IsVisible());
    EXPECT_FALSE(wizard->Frame().control(winlayer::kBackButton).IsVisible());
    EXPECT_FALSE(wizard->Frame().control(winlayer::kCancelButton).IsVisible());
    EXPECT_TRUE(wizard->IsSystemCloseEnabled());
    // Leaves the final page so that the second round enters it anew; the disconnect and the
    // buttons must not depend on a first visit.
    wizard->SetCurSelId(7032);
  }
}

TEST_F(SwitchWizardTest, FinishHandsTheCodeToTheEngineAndCloseKeepsSix) {
  Open();
  wizard->GoToFinalPage(4105);
  wizard->PressButton(winlayer::PSBTN_FINISH);
  EXPECT_EQ(engine->finalResult, 4105);
  EXPECT_EQ(wizard->Handle(), nullptr);
  // The title bar's close.
  Open();
  wizard->GoToFinalPage(5);
  wizard->Window()->close();
  ProcessEvents();
  EXPECT_EQ(wizard->Handle(), nullptr);
  // Closing by the title bar reports 6 even though the page was showing code 5; only the Finish
  // button hands over the page's own code.
  EXPECT_EQ(engine->finalResult, 6);
}

TEST_F(SwitchWizardTest, ASuccessClosesTheWizardAsTheDelaySays) {
  // At once.
  Open(2, nullptr, nullptr, 0);
  wizard->GoToFinalSuccess(nullptr);
  // Even with no delay the wizard survives the call that shows the page and closes only once
  // events are processed.
  EXPECT_NE(wizard->Handle(), nullptr);
  ProcessEvents();
  EXPECT_EQ(wizard->Handle(), nullptr);
  EXPECT_EQ(engine->finalResult, 0);
  EXPECT_TRUE(log.Has("Immediate automatic close of wizard", 20));
  // After 30 seconds.
  Open(2, nullptr, nullptr, 30);
  wizard->GoToFinalSuccess(nullptr);
  HWND page = wizard->FinalResult().Handle();
  // The delay is given in seconds and the timer in milliseconds, so 30 becomes 30000.
  EXPECT_EQ(timers.Period(page, MigrationWizard::kAutoCloseTimer), 30000u);
  ProcessEvents();
  EXPECT_NE(wizard->Handle(), nullptr);
  ASSERT_TRUE(timers.Fire(page, MigrationWizard::kAutoCloseTimer));
  // Fire leaves the timer recorded, so a missing period shows that the page's own handler stopped
  // it and it cannot go off again.
  EXPECT_FALSE(timers.Period(page, MigrationWizard::kAutoCloseTimer).has_value());
  ProcessEvents();
  EXPECT_EQ(wizard->Handle(), nullptr);
  EXPECT_TRUE(log.Has("Closing wizard automatically on timeout", 20));
  // Never; and never after warnings or a failure.
  for (int delay : {-1, 0}) {
    Open(2, nullptr, nullptr, delay);
    engine->SetTexts("", delay == 0 ? "W" : "");
    wizard->GoToFinalSuccess(nullptr);
    ProcessEvents();
    EXPECT_NE(wizard->Handle(), nullptr) << delay;
    EXPECT_FALSE(timers.Period(wizard->FinalResult().Handle(), MigrationWizard::kAutoCloseTimer).has_value());
    // Clears the warning so that it cannot be what keeps the wizard open in the last case, where
    // code 5 alone must do so.
    engine->SetTexts("", "");
  }
  Open(2, nullptr, nullptr, 0);
  wizard->GoToFinalPage(5);
  ProcessEvents();
  EXPECT_NE(wizard->Handle(), nullptr);
}

}  // namespace
