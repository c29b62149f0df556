// The device-switch sheet: its construction by start type, captions and
// placement, the routing of the engine's operation ends and password
// requests, the final-page operations, and a sheet that goes while the
// engine's worker still calls it.

#include <QtWidgets/QDialog>

#include <atomic>

#include "platform/window/MessageBox.h"
#include "ui/switchwizard/SwitchWizardFixture.h"
#include "ui/switchwizard/pages/PageMigrationDevice.h"
#include "ui/switchwizard/pages/PageMigrationFinalResult.h"
#include "ui/switchwizard/pages/PageMigrationPassword.h"
#include "ui/switchwizard/pages/PageMigrationPkgLoad.h"
#include "ui/switchwizard/pages/PageMigrationPortSelect.h"

namespace {

using winlayer::PSWIZB_BACK;
using winlayer::PSWIZB_NEXT;

// Drives the sheet from the engine's side: a test makes or opens a sheet, reports an operation's
// end or a password request to it, and checks which page is current afterwards. Several ends only
// start a timer, so those tests first see the page unchanged and then fire the timer by its id to
// get the move. Calls that come from the engine's worker in real use are made from a second
// thread, and take effect once the test's own thread delivers its events. The records of dialogs
// and flashes add up when a test opens the sheet repeatedly.
std::vector<int> PageIds(const MigrationWizard& sheet) {
  std::vector<int> ids;
  for (int i = 0; i < sheet.PageCount(); ++i) ids.push_back(sheet.Page(i)->DialogId());
  return ids;
}

TEST_F(SwitchWizardTest, TheStartTypeChoosesThePagesTheFirstPageAndTheFlow) {
  const std::vector<int> eleven = {7032, 7036, 7037, 7035, 7039, 7030, 7031, 7038, 7041, 7033, 7034};
  std::vector<int> twelve = eleven;
  // Only start type 0 has 7040, placed before the same eleven pages, so that sheet begins on 7040
  // and the others on 7032.
  twelve.insert(twelve.begin(), 7040);
  // Type 7 expects exactly what type 2 does, while type 1 alone starts with flow 1 and on the new
  // device.
  struct Case {
    int type;
    std::vector<int> pages;
    int flow, onNewDevice;
    std::u16string title;  // of 8035 on the first page; empty: the welcome page
  } cases[] = {{0, twelve, 2, 0, u""},
               {1, eleven, 1, 1, u"Setting up your new Driftwhale device"},
               {2, eleven, 2, 0, u"Back up your current Driftwhale device"},
               {7, eleven, 2, 0, u"Back up your current Driftwhale device"}};
  for (const Case& c : cases) {
    Open(c.type);
    EXPECT_EQ(PageIds(*wizard), c.pages) << c.type;
    EXPECT_EQ(wizard->m_flow, c.flow) << c.type;
    EXPECT_EQ(wizard->m_onNewDevice, c.onNewDevice) << c.type;
    EXPECT_EQ(wizard->m_hasWelcome, c.type == 0);
    EXPECT_EQ(wizard->CurrentDialogId(), c.pages.front());
    if (!c.title.empty()) {
      EXPECT_EQ(wizard->Device().control(8035).Text(), c.title) << c.type;
    }
    // Opening the sheet is enough to leave 6 as the final result, before any operation has ended.
    EXPECT_EQ(engine->finalResult, 6);
    EXPECT_EQ(engine->GetSink(), static_cast<LoaderSink*>(wizard.get()));
  }
  // The number 7030 serves twice, as a page's dialog id and as the id of the title that the device
  // page shows for the old device.
  EXPECT_EQ(Text(7030), u"Back up your current Driftwhale device");
}

TEST_F(SwitchWizardTest, TheCaptionCarriesTheSuffixAndTheDevicesAreCopied) {
  ConnectParams source = Usb(0x2A3B4C5D), target = Usb(0x2A3B4C5E);
  Make(2, &source, &target, 30, "X");
  // Changed after construction: the sheet must still hold 0x2A3B4C5D, so a caller may alter its
  // own struct once the sheet is made.
  source.pin = 1;
  EXPECT_EQ(wizard->m_sourceDevice.pin, 0x2A3B4C5Du);
  EXPECT_EQ(wizard->m_targetDevice.pin, 0x2A3B4C5Eu);
  EXPECT_EQ(wizard->m_autoCloseDelay, 30);
  EXPECT_EQ(wizard->m_headerFont.caption, u"Switch Device Wizard - X");
  EXPECT_EQ(wizard->Page(3)->Title(), u"Switch Device Wizard - X");
  Make();
  // Without a suffix the separating dash goes too, and a source device that was not given leaves
  // kind at 0.
  EXPECT_EQ(wizard->m_headerFont.caption, u"Switch Device Wizard");
  EXPECT_EQ(wizard->m_sourceDevice.kind, 0);
  ASSERT_TRUE(wizard->Create());
  EXPECT_EQ(wizard->Window()->windowTitle().toStdU16String(), u"Switch Device Wizard");
}

TEST_F(SwitchWizardTest, ThePlacementIsKeptUnderItsKeyAndNowhereWithoutOne) {
  {
    RegKey key(win::HKEY_CURRENT_USER, kPlacementKey, true, win::KEY_ALL_ACCESS);
    ASSERT_TRUE(key.SetDWORD("defaultLeft", 40));
    ASSERT_TRUE(key.SetDWORD("defaultTop", 30));
    ASSERT_TRUE(key.SetDWORD("defaultWidth", 700));
    ASSERT_TRUE(key.SetDWORD("defaultHeight", 560));
  }
  Open();
  // The four stored values are used as left, top, width and height.
  EXPECT_EQ(wizard->Window()->geometry(), QRect(40, 30, 700, 560));
  wizard->Window()->setGeometry(50, 60, 720, 570);
  // The placement is stored by the time this returns, so the value is queried only afterwards and
  // reads 720 in place of 700.
  wizard->DestroyWindow();
  DWORD width = 0;
  {
    RegKey key(win::HKEY_CURRENT_USER, kPlacementKey, false, win::KEY_READ);
    ASSERT_TRUE(key.QueryDWORD("defaultWidth", &width));
    EXPECT_EQ(width, 720u);
  }
  // With an empty key nothing is read and nothing is written.
  Make();
  // Has to come between Make and Create, since the stored placement is applied when the window is
  // created.
  wizard->m_registryKey.clear();
  ASSERT_TRUE(wizard->Create());
  // The registry holds 720 at this point, so any other width shows that the stored one was not
  // used.
  EXPECT_NE(wizard->Window()->geometry().width(), 720);
  wizard->Window()->setGeometry(10, 10, 800, 600);
  wizard->DestroyWindow();
  RegKey key(win::HKEY_CURRENT_USER, kPlacementKey, false, win::KEY_READ);
  ASSERT_TRUE(key.QueryDWORD("defaultWidth", &width));
  // Still the 720 of the first sheet and not the 800 just set, so the second window stored
  // nothing.
  EXPECT_EQ(width, 720u);
  // The window's size limits are those of the desktop.
  desktop.SetUnreadable();
  // With no readable desktop the limit comes out as 800 by 1100.
  EXPECT_EQ(wizard->MaximumTrackSize(), QSize(800, 1100));
}

TEST_F(SwitchWizardTest, EnableCancelFromTheEngineReachesTheCancelButton) {
  Open();
  winlayer::Control cancel = wizard->Frame().control(winlayer::kCancelButton);
  std::atomic<bool> answered{false};
  for (bool enable : {false, true, false}) {
    // The call waits until the sheet has handled it on the test's thread. Joining at once would
    // therefore hang; WaitUntil delivers events until the answer is in, and only then is the join
    // due.
    std::thread worker([&] { answered = engine->EnableCancelOnSink(enable); });
    ASSERT_TRUE(WaitUntil([&] { return answered.load(); }));
    worker.join();
    // Left at true, it would let the next pass stop waiting before its own request was handled.
    answered = false;
    EXPECT_EQ(cancel.IsEnabled(), enable);
  }
  // The loop ended with the button disabled, so this message alone enables it; 7 shows that a
  // non-zero value other than 1 counts as true.
  winlayer::DispatchWindowMessage(wizard->Handle(), MigrationWizard::kWmEnableCancel, 7, 0);
  EXPECT_TRUE(cancel.IsEnabled());
}

// --- Operation ends ---

TEST_F(SwitchWizardTest, AFailedConnectionIsRetriedWhereItStartedAndNowhereElse) {
  Open();
  // The device page: its failed-connection reaction.
  End(1, 5);
  EXPECT_EQ(wizard->CurrentDialogId(), 7032);
  EXPECT_TRUE(wizard->Device().m_oldDeviceTried);
  EXPECT_EQ(Buttons(), PSWIZB_NEXT);
  // Another page: nothing.
  wizard->SetCurSelId(7030);
  // The code matters as much as the page: from 7030 a 5 for operation 1 is ignored, while a 9 for
  // the same operation ends the run.
  End(1, 5);
  EXPECT_EQ(wizard->CurrentDialogId(), 7030);
  // The port page: its retry, which without detection ends with 5.
  wizard->SetCurSelId(7036);
  End(1, 5);
  EXPECT_EQ(wizard->CurrentDialogId(), 7034);
  EXPECT_EQ(wizard->FinalResult().m_code, 5);
}

TEST_F(SwitchWizardTest, EveryOtherFailureEndsOnTheFinalPageWithTheEnginesTexts) {
  Engine().SetTexts("E", "");
  for (int operation : {1, 2, 4, 5, 6}) {
    Open();
    wizard->SetCurSelId(7030);
    // Operation 1 takes 9 because its 5 has its own handling on the pages. Whatever the code, the
    // final page must hold it unchanged.
    End(operation, operation == 1 ? 9 : 4105);
    EXPECT_EQ(wizard->CurrentDialogId(), 7034) << operation;
    EXPECT_EQ(wizard->FinalResult().m_code, operation == 1 ? 9 : 4105);
  }
  EXPECT_NE(wizard->FinalResult().m_text.find("\r\n\r\nE"), std::string::npos);
  EXPECT_TRUE(log.Kept());
  // At least one flash for each of the five passes; the records are not reset between them.
  EXPECT_GE(TestDialogs().Count("flash"), 5u);
}

TEST_F(SwitchWizardTest, AConnectionGoesToTheReadConfigurationPage) {
  Open();
  // The sheet starts a real read of the configuration when the connection's end is reported, so
  // the engine needs a device to read from.
  ConnectEngine();
  End(1, 0);
  EXPECT_EQ(wizard->CurrentDialogId(), 7035);
  EXPECT_EQ(Buttons(), 0u);
  Settle();
  // The read ended; its page changes only after the pause.
  EXPECT_EQ(wizard->CurrentDialogId(), 7035);
  // The timer is pending but not fired, which is why the page is still the reading one.
  EXPECT_EQ(timers.Period(wizard->Handle(), MigrationWizard::kReadConfigTimer), 250u);
}

TEST_F(SwitchWizardTest, TheReadConfigurationsEndSetsTheTransferChoiceOnTheOldDevice) {
  for (unsigned jvm : {1u, 0u}) {
    Open();
    wizard->SetCurSelId(7030);
    // Starts from the opposite of the expected choice: false before jvm 1, which must give true,
    // and true before jvm 0, which must give false. A sheet that never set the choice would fail
    // both passes.
    engine->SetBackupOtaApplicationsChoice(jvm == 0);
    if (jvm)
      engine->Config().SetParameter(DeviceConfig::kJVMLevel, jvm);
    else
      engine->Config() = DeviceConfig();
    End(2, 0);
    EXPECT_EQ(wizard->CurrentDialogId(), 7030);
    ASSERT_TRUE(Fire(MigrationWizard::kReadConfigTimer));
    EXPECT_EQ(engine->GetBackupOtaApplicationsChoice(), jvm != 0);
    EXPECT_EQ(wizard->CurrentDialogId(), 7039) << jvm;
    Settle();  // the load the package page started
  }
  // A family-1 old device goes on too.
  engine->SetFamily(1);
  wizard->SetCurSelId(7030);
  End(2, 0);
  ASSERT_TRUE(Fire(MigrationWizard::kReadConfigTimer));
  EXPECT_EQ(wizard->CurrentDialogId(), 7039);
  // Family 1 brings up the refusal box only while the sheet is on the new device.
  EXPECT_EQ(TestDialogs().Count("box"), 0u);
}

TEST_F(SwitchWizardTest, AFamilyOneNewDeviceIsRefusedAndDisconnected) {
  Open(1);
  ConnectEngine();
  engine->SetFamily(1);
  End(2, 0);
  ASSERT_TRUE(Fire(MigrationWizard::kReadConfigTimer));
  auto boxes = TestDialogs().RecordsOf("box");
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text,
            u"The new device that is currently connected to your computer is not supported by the Switch Device Wizard.");
  EXPECT_EQ(boxes[0].caption, u"Error");
  EXPECT_EQ(boxes[0].style, 0x10u);
  EXPECT_EQ(boxes[0].owner, wizard->Handle());
  // The refusal does not end the run: the engine lets the device go and the port page comes up,
  // where another one can be chosen.
  EXPECT_FALSE(engine->IsConnected());
  EXPECT_EQ(wizard->CurrentDialogId(), 7036);
  // Any other new device goes on to its packages.
  engine->SetFamily(2);
  // Reported while the port page is current: the read's end leads on to the packages from there
  // too.
  End(2, 0);
  ASSERT_TRUE(Fire(MigrationWizard::kReadConfigTimer));
  EXPECT_EQ(wizard->CurrentDialogId(), 7039);
}

TEST_F(SwitchWizardTest, ThePackagesEndFillsTheBarAndChangesThePageAfterThePause) {
  Open();
  wizard->SetCurSelId(7039);
  Settle();  // the load the page started
  EXPECT_EQ(wizard->PackageLoad().control(8116).GetPos(), 100);
  // This is the page's own timer; the pause before the page change is a separate one on the
  // sheet's window.
  EXPECT_EQ(wizard->PackageLoad().m_timer, -1);
  EXPECT_EQ(wizard->CurrentDialogId(), 7039);
  EXPECT_EQ(timers.Period(wizard->Handle(), MigrationWizard::kPackagesDoneTimer), 500u);
  ASSERT_TRUE(Fire(MigrationWizard::kPackagesDoneTimer));
  EXPECT_EQ(wizard->CurrentDialogId(), 7030);
  EXPECT_TRUE(log.Has("Analyze old device's configuration"));
  // The PIN is kept at this point because the engine's parameters later change to the new device,
  // and the port page needs the old PIN to refuse that device.
  EXPECT_EQ(wizard->m_oldDevicePin, engine->GetConnectParams().pin);
}

TEST_F(SwitchWizardTest, TheNewDevicesPackagesLeadToUpdatesProvisioningOrTheConfirmation) {
  // A system package in state 3 leads to the updates page. Without one, 7041 appears only if it is
  // offered and the engine has no default mail profile; otherwise the sheet goes straight to 7033.
  struct Case {
    int systemState;  // -1: no system package
    bool offered, defaultSession;
    int shown;
    bool updates;
  } cases[] = {{3, false, false, 7038, true},
               {-1, true, false, 7041, false},
               {-1, true, true, 7033, false},
               {-1, false, false, 7033, false}};
  for (const Case& c : cases) {
    Open(1);
    wizard->offered = c.offered;
    engine->SetDefaultMailProfile(c.defaultSession);
    // The list belongs to the rig and outlives each sheet. Without clearing it, the package of the
    // first case would still be there for the cases that expect none.
    rig.packages->changes.clear();
    if (c.systemState >= 0) rig.packages->changes.push_back(SystemPackage(c.systemState));
    End(4, 0);
    ASSERT_TRUE(Fire(MigrationWizard::kPackagesDoneTimer));
    EXPECT_EQ(wizard->CurrentDialogId(), c.shown) << c.systemState << c.offered << c.defaultSession;
    EXPECT_EQ(wizard->m_systemUpdatesAvailable, c.updates);
  }
}

TEST_F(SwitchWizardTest, TheBackupsEndTurnsToTheNewDevice) {
  Open();
  wizard->SetCurSelId(7030);
  End(5, 0);
  EXPECT_TRUE(log.Has("Validate backup data"));
  EXPECT_EQ(wizard->m_onNewDevice, 1);
  EXPECT_EQ(wizard->CurrentDialogId(), 7032);
  // One device page serves both devices, and its title follows m_onNewDevice: 7033 here, 7030 for
  // the old device.
  EXPECT_EQ(wizard->Device().control(8035).Text(), Text(7033));
}

TEST_F(SwitchWizardTest, TheWritesEndShowsSuccessAfterThePause) {
  Open(1);
  wizard->SetCurSelId(7030);
  // Success waits for the timer, whereas a failure of the same operation shows the final page at
  // once.
  End(6, 0);
  EXPECT_EQ(wizard->CurrentDialogId(), 7030);
  ASSERT_TRUE(Fire(MigrationWizard::kWriteDoneTimer));
  EXPECT_EQ(wizard->CurrentDialogId(), 7034);
  EXPECT_EQ(wizard->FinalResult().m_code, 0);
  // No warnings: the log is not kept.
  EXPECT_FALSE(log.Kept());
  EXPECT_EQ(TestDialogs().Count("flash"), 1u);
}

TEST_F(SwitchWizardTest, OtherOperationsEndsChangeNothing) {
  Open();
  wizard->SetCurSelId(7030);
  for (int operation : {3, 7, 9}) End(operation, 0);
  EXPECT_EQ(wizard->CurrentDialogId(), 7030);
  // Fire gives false when that timer is not pending, so none of these ends started the pause.
  EXPECT_FALSE(Fire(MigrationWizard::kReadConfigTimer));
}

// --- Password requests ---

TEST_F(SwitchWizardTest, PasswordRequestsShowThePasswordPageRefreshItOrEndTheRun) {
  Open();
  // The argument orders differ: here the attempts left come first and the maximum second, while
  // PasswordRequired takes the maximum first.
  engine->SetPasswordCounts(5, 10);
  Worker([&] { wizard->PasswordRequired(10, 5); });
  ProcessEvents();
  // From the device page after a pause.
  EXPECT_EQ(wizard->CurrentDialogId(), 7032);
  EXPECT_EQ(timers.Period(wizard->Handle(), MigrationWizard::kPasswordPageTimer), 1000u);
  ASSERT_TRUE(Fire(MigrationWizard::kPasswordPageTimer));
  EXPECT_EQ(wizard->CurrentDialogId(), 7037);
  // The counter names the attempt about to be made, maximum minus left plus one: 10 - 5 + 1 = 6,
  // and with 4 left below, 7.
  EXPECT_EQ(wizard->Password().control(8126).Text(), u"(6/10)");
  // On the password page its texts only.
  engine->SetPasswordCounts(4, 10);
  // Stands for a rejected password still in the box; the refresh has to empty it.
  wizard->Password().control(8017).SetText(u"typed");
  Worker([&] { wizard->PasswordRequired(10, 4); });
  ProcessEvents();
  EXPECT_EQ(wizard->CurrentDialogId(), 7037);
  EXPECT_EQ(wizard->Password().control(8126).Text(), u"(7/10)");
  EXPECT_EQ(wizard->Password().control(8017).Text(), u"");
  // Elsewhere at once.
  wizard->SetCurSelId(7036);
  Worker([&] { wizard->PasswordRequired(10, 3); });
  ProcessEvents();
  EXPECT_EQ(wizard->CurrentDialogId(), 7037);
  // No tries left.
  Worker([&] { wizard->PasswordRequired(10, 0); });
  ProcessEvents();
  EXPECT_EQ(wizard->CurrentDialogId(), 7034);
  EXPECT_EQ(wizard->FinalResult().m_code, 15);
}

// --- The final-page operations ---

TEST_F(SwitchWizardTest, TheFinalPageOperationsKeepTheLogAsTheyShould) {
  Open();
  engine->SetTexts("", "W");
  wizard->GoToFinalSuccess("extra");
  EXPECT_EQ(wizard->CurrentDialogId(), 7034);
  // The parts are joined by blank lines: the heading, the engine's warning, then the caller's
  // text.
  EXPECT_EQ(wizard->FinalResult().m_text, "Warnings were encountered during the loading process:\r\n\r\nW\r\n\r\nextra");
  EXPECT_TRUE(log.Kept());
  EXPECT_EQ(TestDialogs().Count("flash"), 1u);

  wizard->GoToFinalPageWithText("why");
  EXPECT_EQ(wizard->FinalResult().m_code, 2);
  EXPECT_NE(wizard->FinalResult().m_text.find("why"), std::string::npos);
  EXPECT_EQ(TestDialogs().Count("flash"), 2u);
}

TEST_F(SwitchWizardTest, SystemCloseIsGreyedAndEnabled) {
  Open();
  wizard->EnableSystemClose(false, true);
  // In both calls the state follows the first argument, whatever the second one is.
  EXPECT_FALSE(wizard->IsSystemCloseEnabled());
  wizard->EnableSystemClose(true, false);
  EXPECT_TRUE(wizard->IsSystemCloseEnabled());
}

// --- Teardown ---

TEST_F(SwitchWizardTest, ASheetThatGoesAnswersTheWorkersWaitsAndFreesWhatWasPosted) {
  // The abandoned value is what a waiting call returns when the sheet goes. EnableCancel then
  // reports failure although it asked for true, and the message box counts as cancelled.
  struct Case {
    const char* what;
    std::function<int(Loader&)> call;
    int abandoned;
  } cases[] = {
      {"EnableCancel", [](Loader& e) { return e.EnableCancelOnSink(true) ? 1 : 0; }, 0},
      {"MessageBox", [](Loader& e) { return e.MessageBox("c", "t", win::MB_RETRYCANCEL); }, win::IDCANCEL},
  };
  for (const Case& c : cases) {
    Open();
    // Neither expected answer is -1, so a call that never returned a value cannot pass.
    std::atomic<int> answer{-1};
    std::thread worker([&] { answer = c.call(*engine); });
    while (wizard->WaitingCalls() == 0) std::this_thread::yield();
    // Progress and an operation's end wait in the queue too.
    Worker([&] {
      // Progress takes the record over, so the test must not delete it, even though the sheet goes
      // before handling it.
      auto* record = new LoaderProgress;
      record->taskId = 3;
      wizard->Progress(lop_connect, record);
      wizard->OperationComplete(lop_connect, 0);
    });
    // Must come before the join: the worker is blocked in its call, and only the sheet's end
    // releases it here.
    wizard.reset();
    worker.join();
    EXPECT_EQ(answer.load(), c.abandoned) << c.what;
    // Runs whatever is still queued for the sheet that has gone; nothing may reach it or bring up
    // the box.
    ProcessEvents();
    EXPECT_EQ(TestDialogs().Count("box"), 0u) << c.what;
    EXPECT_EQ(engine->GetSink(), nullptr);
  }
}

TEST_F(SwitchWizardTest, ASinkThatAlreadyPointsAtALaterSheetStays) {
  Make();
  RecordingLoaderSink later;
  engine->SetSink(&later);
  wizard.reset();
  // A sheet clears the engine's sink only while that sink is itself, so destroying an old sheet
  // late does not cut off its successor.
  EXPECT_EQ(engine->GetSink(), static_cast<LoaderSink*>(&later));
  // The local sink dies with this test body while the engine lives on in the fixture.
  engine->SetSink(nullptr);
}

TEST_F(SwitchWizardTest, SinkCallsWithoutAWindowPostNothingAndFreeTheRecord) {
  Make();
  Worker([&] {
    EXPECT_TRUE(wizard->Progress(lop_connect, new LoaderProgress));
    wizard->OperationComplete(lop_connect, 5);
    // With a window, no attempts left would lead to the final page. The device page still being
    // current after Create shows that the call was dropped and not queued.
    wizard->PasswordRequired(3, 0);
    // Fails at once, since without a window there is nothing to wait for.
    EXPECT_FALSE(wizard->EnableCancel(true));
  });
  ASSERT_TRUE(wizard->Create());
  ProcessEvents();
  EXPECT_EQ(wizard->CurrentDialogId(), 7032);
  for (int level = 0; level <= 4; ++level) {
    // Starts non-null so that the check below proves the refusal clears the caller's pointer.
    void* answer = this;
    EXPECT_FALSE(wizard->QuerySinkInterface(level, &answer));
    EXPECT_EQ(answer, nullptr);
  }
}

}  // namespace
