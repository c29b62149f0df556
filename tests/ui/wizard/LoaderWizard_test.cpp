// The loader wizard's construction, page framework and the routing of the
// engine's sink calls.

#include <QtGui/QFont>
#include <QtWidgets/QDialog>
#include <QtWidgets/QWidget>

#include "foundation/text/ResourceInstance.h"
#include "ui/support/EngineDialogFixture.h"
#include "ui/support/WizardFixture.h"
#include "ui/wizard/pages/PageFinalResult.h"
#include "ui/wizard/pages/PageForceLoadProgress.h"
#include "ui/wizard/pages/PageLoadProgress.h"
#include "ui/wizard/pages/PagePassword.h"
#include "ui/wizard/pages/PageLoadProgress.h"
#include "ui/wizard/pages/PagePortSelect.h"
#include "ui/wizard/pages/PageReadConfig.h"
#include "ui/wizard/pages/PageWelcome.h"

namespace {

// Drives a complete wizard sheet the way the engine does: sink calls are made on a worker thread,
// reach the sheet as messages, and take effect when the test's thread processes events. Make
// builds the sheet without a window, while Open also shows it, and several tests depend on that
// difference. Pauses are timers that a test fires by hand, so no test waits for real time to pass.
// Results are read from the current page's dialog id, the final page's record and the call
// counters of the pages.
std::vector<int> PageIds(const LoaderWizard& sheet) {
  std::vector<int> ids;
  for (int i = 0; i < sheet.PageCount(); ++i) ids.push_back(sheet.Page(i)->DialogId());
  return ids;
}

// Expected texts come from the program's own string table. A missing string could give an empty
// text on both sides of a comparison, so some tests also check for a non-empty text or an exact
// wording.
std::u16string Text(UINT id) {
  std::u16string text;
  LoadResourceStringW(id, &text);
  return text;
}

// The caller does not free the record: Progress takes it over, and this holds even when there is
// no window to send it to.
LoaderProgress* Record(int kind, int task) {
  auto* record = new LoaderProgress;
  record->kind = kind;
  record->taskId = task;
  return record;
}

TEST_F(WizardTest, BuildsItsPagesInAddOrderAndBecomesTheSink) {
  Make();
  // The order is also the index used by Page: 7009 stands fourth, so later tests reach it as
  // Page(3).
  EXPECT_EQ(PageIds(*wizard), (std::vector<int>{7006, 7007, 7008, 7009, 7016, 7010, 7027, 7015, 7025, 7011, 7014,
                                                7017, 7013, 7012}));
  EXPECT_EQ(engine->finalResult, 6);
  ASSERT_TRUE(wizard->Create());
  EXPECT_EQ(wizard->CurrentDialogId(), 7006);
  EXPECT_TRUE(engine->EnableCancelOnSink(false));  // the engine reaches the sheet
  EXPECT_FALSE(wizard->Frame().control(winlayer::kCancelButton).IsEnabled());
  EXPECT_EQ(wizard->Window()->windowTitle().toStdU16String(), Text(6001));

  WizardOptions forced;
  forced.forcedLoadForm = true;
  forced.modalForm = true;
  Make(forced);
  EXPECT_EQ(PageIds(*wizard), (std::vector<int>{7013, 7012, 7008, 7027}));
  // Dialog 7013 serves two page classes. The id alone does not tell the forced sheet's progress
  // page from the usual one, so the object itself is compared.
  EXPECT_EQ(wizard->Page(0), static_cast<winlayer::PageBase*>(&wizard->ForceLoadProgress()));
}

TEST_F(WizardTest, CaptionsCarryTheSuffixAndTheSwitchTitle) {
  // The suffix is joined with " - " only when there is one; a device switch replaces the title
  // before it and leaves the suffix alone.
  struct Case {
    const char* suffix;
    bool afterSwitch;
    std::u16string caption;
  } cases[] = {{nullptr, false, Text(6001)},
               {"X", false, Text(6001) + u" - X"},
               {"X", true, Text(6324) + u" - X"}};
  for (const Case& c : cases) {
    WizardOptions options;
    options.caption = c.suffix;
    options.afterDeviceSwitch = c.afterSwitch;
    Make(options);
    EXPECT_EQ(wizard->HeaderFont().caption, c.caption);
    EXPECT_EQ(wizard->Page(3)->Title(), c.caption);
  }
  // The literal wordings guard the cases above, which would also agree if both titles failed to
  // load.
  EXPECT_EQ(Text(6001), u"Sorvane Wizard");
  EXPECT_EQ(Text(6324), u"Switch Device Wizard");
}

TEST_F(WizardTest, InteriorPagesCarryTheirHeaderIdsAndExteriorOnesTheirTitleControl) {
  Open();
  struct Case {
    int dialog, title, subtitle;
  } interior[] = {{7007, 6017, 6018}, {7008, 6002, 6003}, {7009, 6004, 6005}, {7010, 6006, 6007},
                  {7014, 6008, 6009}, {7015, 6098, 6099}, {7016, 6100, 6101}, {7017, 6011, 6012},
                  {7025, 6211, 6210}, {7027, 6294, 6295}};
  for (const Case& c : interior) {
    winlayer::PageBase* page = wizard->Page(wizard->IndexOfId(c.dialog));
    EXPECT_FALSE(page->HidesHeader()) << c.dialog;
    EXPECT_EQ(page->HeaderTitleId(), c.title);
    EXPECT_EQ(page->HeaderSubtitleId(), c.subtitle);
    EXPECT_FALSE(Text(c.title).empty()) << c.title;
    EXPECT_FALSE(Text(c.subtitle).empty()) << c.subtitle;
    // A page gets its window when it is first selected, so this has to come before the window's
    // properties are read. Interior pages must lack the property altogether, not merely have it
    // false.
    wizard->SetCurSelId(c.dialog);
    EXPECT_FALSE(page->Window()->property("IsExterior").isValid()) << c.dialog;
  }
  for (int dialog : {7006, 7011, 7012, 7013}) {
    auto* page = static_cast<WizardPageImpl*>(wizard->Page(wizard->IndexOfId(dialog)));
    EXPECT_TRUE(page->HidesHeader());
    wizard->SetCurSelId(dialog);
    EXPECT_TRUE(page->Window()->property("IsExterior").isValid()) << dialog;
    // The title control differs from page to page, so each page is asked for its id before the
    // font is checked.
    const QFont font = page->control(page->TitleControlId()).Widget()->font();
    EXPECT_TRUE(font.bold()) << dialog;
    EXPECT_EQ(font.pointSize(), 12);
  }
}

TEST_F(WizardTest, AHeaderRecordWithoutAFontLeavesTheTitleInTheDialogsFont) {
  WizardHeaderFont bare(6001, nullptr, false);
  // A whole wizard is built just to fill this pointer. The page under test is put into a plain
  // sheet of its own.
  bare.wizard = &Make();
  // The page keeps using the record, and the sheet below keeps using the page. Declared in this
  // order, they are destroyed in reverse, with the sheet going first.
  PageWelcome page(&bare);
  winlayer::PropertySheet sheet(true);
  sheet.AddPage(page);
  ASSERT_TRUE(sheet.Create());
  EXPECT_EQ(page.control(8035).Widget()->font(), page.Window()->font());
  sheet.DestroyWindow();
}

TEST_F(WizardTest, TheWelcomePageShowsConnectionAttempts) {
  Open();
  PageWelcome& welcome = wizard->Welcome();
  winlayer::Control status = welcome.control(8060);
  EXPECT_FALSE(status.IsVisible());
  // Only a start record, kind 0, with a task that has a text changes the label. The last case uses
  // task 3 again, whose text differs from the one then shown, so a wrongly accepted record of kind
  // 1 would be noticed.
  struct Case {
    int kind, task;
    std::u16string shown;  // empty: unchanged
  } cases[] = {{0, 3, Text(6135)}, {0, 7, Text(6320)}, {0, 4, u""}, {1, 3, u""}};
  // The label's text before any record arrives. Cases with an empty text are compared with
  // whatever was shown last.
  std::u16string last = u"Connecting...";
  for (const Case& c : cases) {
    Worker([&] { wizard->Progress(lop_connect, Record(c.kind, c.task)); });
    ProcessEvents();
    if (!c.shown.empty()) last = c.shown;
    EXPECT_EQ(status.Text(), last) << c.kind << " " << c.task;
  }
  EXPECT_TRUE(status.IsVisible());
  EXPECT_EQ(Text(6135), u"Connecting to the device (JVM)...");
  // A null record is ignored.
  EXPECT_EQ(winlayer::DispatchWindowMessage(welcome.Handle(), kWmPageProgress, 0, 0), 1);
  // Records reach the page in order.
  Worker([&] {
    wizard->Progress(lop_connect, Record(0, 5));
    wizard->Progress(lop_connect, Record(0, 6));
  });
  ProcessEvents();
  // The text belongs to task 6, the later record; had the two changed places, the text of task 5
  // would be left standing.
  EXPECT_EQ(status.Text(), Text(6137));
}

TEST_F(WizardTest, ProgressRecordsReachTheCurrentProgressPageInOrder) {
  Open();
  wizard->SetCurSelId(7013);
  ProgressUIUpdateHelper& progress = wizard->LoadProgress().Progress();
  // Type 17 is listed twice to show how a record finds its row. The first start and end complete
  // row 0, the next start of 17 then passes over the finished row and takes row 2, and the start
  // of 20 takes row 1.
  progress.SetTasks({{17, 0}, {20, 0}, {17, 0}});
  Worker([&] {
    for (int kind : {0, 1, 0}) wizard->Progress(lop_writecfg, Record(kind, 17));
    wizard->Progress(lop_writecfg, Record(0, 20));
  });
  ProcessEvents();
  const auto& rows = progress.Rows();
  EXPECT_EQ(rows[0].state, ProgressUIUpdateHelper::kDone);
  EXPECT_EQ(rows[1].state, ProgressUIUpdateHelper::kRunning);
  EXPECT_EQ(rows[2].state, ProgressUIUpdateHelper::kRunning);
}

TEST_F(WizardTest, SinkCallsWithoutAWindowPostNothingAndFreeTheRecord) {
  Make();
  Worker([&] {
    // Progress answers true although nothing can be shown, while EnableCancel answers false when
    // there is no window to change.
    EXPECT_TRUE(wizard->Progress(lop_connect, Record(0, 3)));
    wizard->OperationComplete(lop_connect, 5);
    EXPECT_FALSE(wizard->EnableCancel(true));
  });
  // The window is created only after the calls. Had the failed connection been kept for later,
  // processing events would now lead to the final page instead of leaving 7006 current.
  ASSERT_TRUE(wizard->Create());
  ProcessEvents();
  EXPECT_EQ(wizard->CurrentDialogId(), 7006);
  wizard->DestroyWindow();
  Worker([&] { wizard->Progress(lop_connect, Record(0, 3)); });
  ProcessEvents();
  EXPECT_FALSE(wizard->QuerySinkInterface(0, nullptr));
  for (int level = 0; level <= 4; ++level) {
    // Starts as a non-null pointer so that the test can see it being cleared. The call before the
    // loop shows that a null output pointer is accepted too.
    void* answer = this;
    EXPECT_FALSE(wizard->QuerySinkInterface(level, &answer));
    EXPECT_EQ(answer, nullptr);
  }
}

TEST_F(WizardTest, ThePageReadConfigurationHasNoWindowUntilShown) {
  Open();
  EXPECT_EQ(wizard->Page(3)->Window(), nullptr);
  wizard->SetCurSelId(7009);
  EXPECT_NE(wizard->Page(3)->Window(), nullptr);
}

// --- Routing of operation ends ---

struct Routing {
  bool forced;
  int operation, result;
  int current;
  int shown;
};

TEST_F(WizardTest, FailedOperationsEndOnTheFinalPageExceptAPortRetry) {
  engine.reset();
  // These two texts are what the final page must later report as its detail and its warnings.
  Engine().SetTexts("detail", "w");
  Open();
  wizard->SetCurSelId(7007);
  Worker([&] { wizard->OperationComplete(lop_connect, 5); });
  ASSERT_TRUE(WaitUntil([&] { return wizard->CurrentDialogId() == 7012; }));
  // On the port page a failed connection first tries the next entry; the final page follows
  // because that attempt led nowhere.
  EXPECT_EQ(wizard->PortSelect().TryNextEntryCalls(), 1);
  EXPECT_EQ(wizard->FinalResult().Result(), 5);

  wizard->SetCurSelId(7006);
  // Drops what the first failure recorded, so that the single flash counted below belongs to the
  // second one.
  TestDialogs().Reset();
  Worker([&] { wizard->OperationComplete(lop_readcfg, 7); });
  ASSERT_TRUE(WaitUntil([&] { return wizard->CurrentDialogId() == 7012; }));
  // Still 1: a failed read outside the port page goes to the final page without trying another
  // port.
  EXPECT_EQ(wizard->PortSelect().TryNextEntryCalls(), 1);
  EXPECT_EQ(wizard->FinalResult().Result(), 7);
  EXPECT_EQ(wizard->FinalResult().Detail(), "detail");
  EXPECT_EQ(wizard->FinalResult().Warnings(), "w");
  EXPECT_TRUE(log.Kept());
  EXPECT_EQ(TestDialogs().Count("flash"), 1u);
  EXPECT_EQ(TestDialogs().RecordsOf("flash")[0].owner, wizard->Handle());
}

TEST_F(WizardTest, AConnectionLeadsToReadingTheConfiguration) {
  Open();
  for (int current : {7007, 7008, 7006}) {
    wizard->SetCurSelId(current);
    // The same wizard serves all three rounds and its counters keep growing, so each round
    // compares with the values it started from.
    int resumed = wizard->PortSelect().ResumeDeviceManagerCalls();
    const int results = wizard->FinalResult().SetResultCalls();
    Worker([&] { wizard->OperationComplete(lop_connect, 0); });
    // The read-configuration page lists the read's tasks and starts it; the
    // engine, not connected, does not start it.
    ASSERT_TRUE(WaitUntil([&] { return wizard->FinalResult().SetResultCalls() > results; })) << current;
    EXPECT_FALSE(wizard->ReadConfig().Progress().Rows().empty()) << current;
    EXPECT_EQ(wizard->CurrentDialogId(), 7012);
    // The result of the read that could not start, not of the connection, which succeeded with 0.
    EXPECT_EQ(wizard->FinalResult().Result(), 5);
    // Leaving the port page or the password page resumes the device manager once; from the welcome
    // page there is nothing to resume.
    EXPECT_EQ(wizard->PortSelect().ResumeDeviceManagerCalls(), resumed + (current == 7006 ? 0 : 1)) << current;
  }
}

TEST_F(WizardTest, AConnectionWithTheWipeFlagGoesToTheProgressPage) {
  Loader::Arguments arguments;
  // Passed to the engine before the wizard opens; the sheet finds the flag when the connection
  // ends.
  arguments.wipeOnly = true;
  Engine(arguments);
  Open();
  wizard->SetCurSelId(7007);
  Worker([&] { wizard->OperationComplete(lop_connect, 0); });
  // The progress page's one row: the wipe.
  ASSERT_TRUE(WaitUntil([&] { return !wizard->LoadProgress().Progress().Rows().empty(); }));
  EXPECT_EQ(wizard->LoadProgress().Progress().Rows()[0].taskType, 25);
  // The configuration is not read at all on this path. The device manager is not resumed either,
  // although the connection ended on the port page, where an ordinary one resumes it.
  EXPECT_EQ(wizard->ReadConfig().Progress().Rows().size(), 0u);
  EXPECT_EQ(wizard->PortSelect().ResumeDeviceManagerCalls(), 0);
}

TEST_F(WizardTest, TheReadAndTheWriteEndAfterThePause) {
  engine.reset();
  Engine().SetTexts("", "");
  Open();
  Worker([&] { wizard->OperationComplete(lop_readcfg, 0); });
  ASSERT_TRUE(WaitUntil([&] { return timers.Period(wizard->Handle(), LoaderWizard::kReadConfigTimer).has_value(); }));
  EXPECT_EQ(*timers.Period(wizard->Handle(), LoaderWizard::kReadConfigTimer), 250u);
  // While the pause runs the old page stays; the move belongs to the timer.
  EXPECT_EQ(wizard->CurrentDialogId(), 7006);
  ASSERT_TRUE(timers.Fire(wizard->Handle(), LoaderWizard::kReadConfigTimer));
  EXPECT_EQ(wizard->BackLevelChecks(), 1);
  // The back-level check found nothing to ask about, so the application page follows directly.
  EXPECT_EQ(wizard->CurrentDialogId(), 7010);
  // The timer is gone after firing once. If it went on, the check and the page change would be
  // repeated every 250 ms.
  EXPECT_FALSE(timers.Period(wizard->Handle(), LoaderWizard::kReadConfigTimer));

  Worker([&] { wizard->OperationComplete(lop_writecfg, 0); });
  ASSERT_TRUE(WaitUntil([&] { return timers.Period(wizard->Handle(), LoaderWizard::kWriteDoneTimer).has_value(); }));
  ASSERT_TRUE(timers.Fire(wizard->Handle(), LoaderWizard::kWriteDoneTimer));
  EXPECT_EQ(wizard->CurrentDialogId(), 7012);
  EXPECT_EQ(wizard->FinalResult().Result(), 0);
  // A result of 0 with no warnings is the one outcome here that lets the log go.
  EXPECT_FALSE(log.Kept());

  // Warnings keep the log.
  engine->SetTexts("", "w");
  Worker([&] { wizard->OperationComplete(lop_writecfg, 0); });
  // Fire answers false while the timer is not yet set, so this both waits for the timer and fires
  // it.
  ASSERT_TRUE(WaitUntil([&] { return timers.Fire(wizard->Handle(), LoaderWizard::kWriteDoneTimer); }));
  EXPECT_EQ(wizard->FinalResult().Warnings(), "w");
  EXPECT_TRUE(log.Kept());
}

TEST_F(WizardTest, TheForcedSheetShowsItsProgressPageAgainAfterEachStep) {
  rig.serviceReader = std::make_shared<QuietServiceReader>();
  ConnectParams usb;
  usb.kind = ConnectParams::kUsb;
  usb.pin = 0x2A0F31;
  Engine().SetConnectParams(usb);
  // The device's answers must be ready before Open, because the forced sheet starts working as
  // soon as it is shown, with no button pressed.
  rig.programmers->java.connection.script.result = 0;
  rig.programmers->java.connection.script.hardwareId = 0x04001503;
  rig.programmers->java.identityResult = 0;
  WizardOptions options;
  options.forcedLoadForm = true;
  options.modalForm = true;
  Open(options);
  EXPECT_EQ(wizard->CurrentDialogId(), 7013);
  // Connected, read, and nothing to change: the final page with 0, once.
  ASSERT_TRUE(WaitUntil([&] { return wizard->CurrentDialogId() == 7012; }));
  // The two steps are the connection and the read.
  EXPECT_EQ(wizard->ForceLoadProgress().Step(), 2);
  EXPECT_TRUE(rig.programmers->journal.Contains("Java ReadConfiguration"));
  EXPECT_EQ(wizard->FinalResult().Result(), 0);
  EXPECT_EQ(wizard->FinalResult().Activations(), 1);
  // Operations without a step of their own change nothing; a failure ends
  // on the final page.
  Worker([&] { wizard->OperationComplete(lop_cachepkgs, 0); });
  ProcessEvents();
  EXPECT_EQ(wizard->FinalResult().Activations(), 1);
  Worker([&] { wizard->OperationComplete(lop_connect, 9); });
  // The final page is already current from the first run, so the wait is for its new result and
  // not for a page change.
  ASSERT_TRUE(WaitUntil([&] { return wizard->FinalResult().Result() == 9; }));
}

TEST_F(WizardTest, PasswordRequestsShowOrRefreshThePasswordPageOrEndTheRun) {
  Open();
  wizard->SetCurSelId(7009);
  // The second argument decides what happens: 3 brings up the password page, 2 refreshes it while
  // it is showing, and 0 ends the run with result 15.
  Worker([&] { wizard->PasswordRequired(10, 3); });
  ASSERT_TRUE(WaitUntil([&] { return wizard->CurrentDialogId() == 7008; }));
  // The request that brings the page up does not count as a refresh.
  EXPECT_EQ(wizard->Password().Refreshes(), 0);
  Worker([&] { wizard->PasswordRequired(10, 2); });
  ASSERT_TRUE(WaitUntil([&] { return wizard->Password().Refreshes() == 1; }));
  Worker([&] { wizard->PasswordRequired(10, 0); });
  ASSERT_TRUE(WaitUntil([&] { return wizard->CurrentDialogId() == 7012; }));
  EXPECT_EQ(wizard->FinalResult().Result(), 15);
}

TEST_F(WizardTest, EnableCancelChangesCancelBeforeItReturnsUnlessForcedOrNoCancel) {
  struct Case {
    bool forced, noCancel;
    bool enabledAfter;
  } cases[] = {{false, false, true}, {true, false, false}, {false, true, false}};
  for (const Case& c : cases) {
    WizardOptions options;
    options.forcedLoadForm = c.forced;
    options.modalForm = c.forced;
    options.noCancel = c.noCancel;
    Open(options);
    winlayer::Control cancel = wizard->Frame().control(winlayer::kCancelButton);
    // Disabled first, so that a call that really enables the button can be told from one that
    // leaves it alone.
    cancel.Enable(false);
    std::atomic<bool> answered{false}, answer{false};
    // EnableCancel waits for the UI thread to do the work, so this thread processes events until
    // the answer is there and joins only then.
    std::thread worker([&] {
      answer = wizard->EnableCancel(true);
      answered = true;
    });
    ASSERT_TRUE(WaitUntil([&] { return answered.load(); }));
    worker.join();
    // The answer is true in all three cases, also where the button stays disabled; a caller cannot
    // tell the difference from it.
    EXPECT_TRUE(answer.load());
    EXPECT_EQ(cancel.IsEnabled(), c.enabledAfter) << c.forced << c.noCancel;
    // Each case needs a sheet with other options, so the old one is destroyed before the next is
    // opened.
    wizard.reset();
  }
}

}  // namespace
