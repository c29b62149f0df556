// The package page's running bar, the backup page's choices in the
// engine, and the transfer page's backup and write with their start codes
// and Cancel.

#include <QtWidgets/QAbstractButton>

#include "ui/switchwizard/SwitchWizardFixture.h"
#include "ui/switchwizard/pages/PageMigrationBackup.h"
#include "ui/switchwizard/pages/PageMigrationFinalResult.h"
#include "ui/switchwizard/pages/PageMigrationPkgLoad.h"
#include "ui/switchwizard/pages/PageMigrationProgress.h"

namespace {

using winlayer::BST_CHECKED;
using winlayer::BST_UNCHECKED;
using winlayer::PSWIZB_BACK;
using winlayer::PSWIZB_NEXT;

// QAbstractButton::click() toggles a checkable box and emits its signals as a user's click would,
// so the page's handler runs too. It does nothing on a disabled button. The cast is unchecked, so
// the control passed in must wrap a button.
void Click(winlayer::Control control) { static_cast<QAbstractButton*>(control.Widget())->click(); }

TEST_F(SwitchWizardTest, ThePackagePageRunsItsBarUntilThePageIsLeft) {
  Open();
  // Turning to the page starts the load by itself; no button is pressed. Buttons are off from that
  // moment, and the bar timer runs every 500 ms.
  wizard->SetCurSelId(7039);
  PageMigrationPkgLoad& page = wizard->PackageLoad();
  EXPECT_EQ(Buttons(), 0u);
  EXPECT_EQ(timers.Period(page.Handle(), PageMigrationPkgLoad::kBarTimer), 500u);
  EXPECT_EQ(page.control(8116).RangeMax(), 100);
  // The load itself ends at once here; the bar is run by hand after.
  Settle();
  // The bar is put back to a known start because the finished load has already touched it. The
  // timer id is restored as well, so that leaving the page later has a running timer to kill.
  page.m_position = 0;
  page.m_timer = static_cast<int>(PageMigrationPkgLoad::kBarTimer);
  timers.SetTimer(page.Handle(), PageMigrationPkgLoad::kBarTimer, 500);
  // Each tick moves the bar by one: 100 ticks from 0 reach 100. The tick after that starts over at
  // 1, not at 0.
  for (int i = 0; i < 100; ++i) timers.Fire(page.Handle(), PageMigrationPkgLoad::kBarTimer);
  EXPECT_EQ(page.control(8116).GetPos(), 100);
  timers.Fire(page.Handle(), PageMigrationPkgLoad::kBarTimer);
  EXPECT_EQ(page.control(8116).GetPos(), 1);
  // Leaving fills the bar and kills its timer.
  wizard->SetCurSelId(7030);
  // The bar stood at 1 before the page was left, so 100 here can only come from the leaving
  // itself.
  EXPECT_EQ(page.control(8116).GetPos(), 100);
  EXPECT_EQ(page.m_timer, -1);
  EXPECT_FALSE(timers.Period(page.Handle(), PageMigrationPkgLoad::kBarTimer).has_value());
}

TEST_F(SwitchWizardTest, ALoadThatDoesNotStartEndsOnTheFinalPage) {
  Open();
  *rig.refuseThreads = true;
  // The page tries to start the load while it is being activated, so a refused thread has already
  // moved the wizard to 7034 when this call returns.
  wizard->SetCurSelId(7039);
  EXPECT_EQ(wizard->CurrentDialogId(), 7034);
  EXPECT_EQ(wizard->FinalResult().m_code, 2);
  *rig.refuseThreads = false;
}

TEST_F(SwitchWizardTest, TheBackupPagePutsEveryChoiceIntoTheEngine) {
  Open();
  engine->SetBackupCapable(true);
  // The password flag and m_onNewDevice are first set against the page's presets. Without that,
  // the checks below could not tell a reset by the page from a value that was never touched.
  engine->SetBackupWithPassword(true);
  wizard->m_onNewDevice = 1;
  wizard->SetCurSelId(7030);
  // Made now: data on, no password, email on.
  EXPECT_TRUE(engine->GetBackupChoice());
  EXPECT_FALSE(engine->IsBackupWithPassword());
  EXPECT_TRUE(engine->IsFullBackup());
  EXPECT_EQ(wizard->m_onNewDevice, 0);
  EXPECT_EQ(Buttons(), PSWIZB_BACK | PSWIZB_NEXT);
  PageMigrationBackup& page = wizard->Backup();
  winlayer::Control data = page.control(8110), email = page.control(8112), warning = page.control(8078);
  EXPECT_EQ(data.GetCheck(), BST_CHECKED);
  EXPECT_EQ(email.GetCheck(), BST_CHECKED);
  EXPECT_FALSE(warning.IsVisible());
  EXPECT_FALSE(page.m_warningIcon.IsVisible());
  // Data off takes email with it and shows the warning.
  Click(data);
  // The two boxes are coupled: email cannot stay on without data. Turning data off therefore
  // clears both engine flags, and turning email on sets both again.
  EXPECT_EQ(email.GetCheck(), BST_UNCHECKED);
  EXPECT_FALSE(engine->GetBackupChoice());
  EXPECT_FALSE(engine->IsFullBackup());
  EXPECT_TRUE(warning.IsVisible());
  EXPECT_TRUE(warning.IsEnabled());
  EXPECT_TRUE(page.m_warningIcon.IsVisible());
  // Email on brings data back.
  Click(email);
  EXPECT_EQ(data.GetCheck(), BST_CHECKED);
  EXPECT_TRUE(engine->GetBackupChoice());
  EXPECT_TRUE(engine->IsFullBackup());
  EXPECT_FALSE(warning.IsVisible());
  EXPECT_FALSE(page.m_warningIcon.IsVisible());
  // Applications.
  engine->SetBackupOtaApplicationsChoice(true);
  // The choice was changed in the engine while the page was showing. Leaving and returning makes
  // the page read it again, so the box follows the engine and not its own last state.
  wizard->SetCurSelId(7032);
  wizard->SetCurSelId(7030);
  EXPECT_EQ(page.control(8111).GetCheck(), BST_CHECKED);
  Click(page.control(8111));
  EXPECT_FALSE(engine->GetBackupOtaApplicationsChoice());
  wizard->PressButton(winlayer::PSBTN_BACK);
  EXPECT_EQ(wizard->CurrentDialogId(), 7032);
}

TEST_F(SwitchWizardTest, AFamilyOneDeviceCannotTakeItsApplications) {
  Open();
  engine->SetFamily(1);
  // The stored choice is on, yet the family decides: the box comes up unchecked and disabled. Both
  // values are set before the page is shown, because it reads them on activation.
  engine->SetBackupOtaApplicationsChoice(true);
  wizard->SetCurSelId(7030);
  EXPECT_FALSE(wizard->Backup().control(8111).IsEnabled());
  EXPECT_EQ(wizard->Backup().control(8111).GetCheck(), BST_UNCHECKED);
}

TEST_F(SwitchWizardTest, ADeviceThatCannotBackUpSaysSoAndKeepsItsBoxes) {
  Open();
  engine->SetBackupCapable(false);
  // The engine's choices say yes while its capability says no. The boxes must follow the
  // capability, but stay enabled so that the user can still change them.
  engine->SetBackupChoice(true);
  engine->SetFullBackup(true);
  wizard->SetCurSelId(7030);
  PageMigrationBackup& page = wizard->Backup();
  EXPECT_EQ(page.control(8110).GetCheck(), BST_UNCHECKED);
  EXPECT_EQ(page.control(8112).GetCheck(), BST_UNCHECKED);
  EXPECT_TRUE(page.control(8110).IsEnabled());
  EXPECT_TRUE(page.control(8112).IsEnabled());
  EXPECT_EQ(page.control(8078).Text(), u"The device is not currently capable of backing up your application data.");
  EXPECT_TRUE(page.control(8078).IsVisible());
  EXPECT_FALSE(page.m_warningIcon.IsVisible());
  // What the user checks is stored, yet no data backup applies.
  Click(page.control(8112));
  EXPECT_TRUE(engine->GetBackupChoice());
  EXPECT_FALSE(engine->DataBackupApplies());
  EXPECT_FALSE(page.m_warningIcon.IsVisible());
}

TEST_F(SwitchWizardTest, NothingChosenTurnsToTheNewDeviceWithoutABackup) {
  Open();
  // Both choices have to be off for the backup to be skipped. With applications on, as in the next
  // test, Next leads to the transfer page 7031 instead.
  engine->SetBackupChoice(false);
  engine->SetBackupOtaApplicationsChoice(false);
  wizard->SetCurSelId(7030);
  wizard->PressButton(winlayer::PSBTN_NEXT);
  EXPECT_EQ(wizard->CurrentDialogId(), 7032);
  EXPECT_EQ(wizard->m_onNewDevice, 1);
  Settle();
  // No connection was made in this test, so the count can be compared with zero and not with an
  // earlier reading.
  EXPECT_EQ(*rig.threadStarts, 0);
}

TEST_F(SwitchWizardTest, TheOldDeviceIsBackedUpWithItsTasksShown) {
  Open();
  ConnectEngine();
  // Read after ConnectEngine, whose connection runs on a thread as well. The one start expected
  // below is then the backup's alone.
  const int before = *rig.threadStarts;
  engine->SetBackupOtaApplicationsChoice(true);
  wizard->SetCurSelId(7030);
  wizard->PressButton(winlayer::PSBTN_NEXT);
  EXPECT_EQ(wizard->CurrentDialogId(), 7031);
  EXPECT_EQ(Buttons(), 0u);
  EXPECT_EQ(*rig.threadStarts, before + 1);
  LoaderTaskList tasks;
  engine->GetOperationTasks(lop_backupcfg, tasks);
  EXPECT_EQ(wizard->Progress().ProgressDisplay().Rows().size(), tasks.size());
  // Cancel asks the engine and keeps the sheet open.
  wizard->PressButton(winlayer::PSBTN_CANCEL);
  EXPECT_TRUE(engine->AbortRequested());
  EXPECT_EQ(wizard->CurrentDialogId(), 7031);
  EXPECT_NE(wizard->Handle(), nullptr);
  // The abort is only a request. The operation still has to come to its end, and Settle waits for
  // that and delivers what it posted.
  Settle();
}

TEST_F(SwitchWizardTest, TheNewDeviceIsWrittenWithCancelAndCloseOff) {
  // The wizard's type picks what page 7031 starts: type 1 writes the new device, type 2 backs up
  // the old one.
  Open(1);
  ConnectEngine();
  // At least one task is needed here; with an empty list and an untouched m_newConfig the page
  // goes straight to the final page, as the next test shows.
  rig.programmers->java.buildTasks = {kTaskLoadDeviceApplications};
  rig.packages->buildResulting = [](DeviceConfig& config) {
    config.AddModuleGroup(DeviceConfig::ShareGroup(MorrowkitModuleGroup::Create("planned", 0)));
  };
  wizard->m_newConfig.AddModuleGroup(DeviceConfig::ShareGroup(MorrowkitModuleGroup::Create("planned", 0)));
  wizard->m_newConfig.SetParameter(DeviceConfig::kJVMLevel, 1);
  wizard->SetCurSelId(7031);
  EXPECT_EQ(wizard->CurrentDialogId(), 7031);
  // Unlike the backup, where Cancel can be pressed, a running write takes away both ways out: the
  // frame's Cancel button and the system close.
  EXPECT_FALSE(wizard->Frame().control(winlayer::kCancelButton).IsEnabled());
  EXPECT_FALSE(wizard->IsSystemCloseEnabled());
  EXPECT_FALSE(wizard->Progress().ProgressDisplay().Rows().empty());
  Settle();
  // One group is expected although the scripted build and the wizard's own configuration each add
  // "planned".
  EXPECT_EQ(engine->GetNewDeviceConfig().GetModuleGroups().size(), 1u);
  // The engine may enable Cancel meanwhile; leaving gives Close back.
  wizard->SetCurSelId(7033);
  EXPECT_TRUE(wizard->IsSystemCloseEnabled());
}

TEST_F(SwitchWizardTest, AnEmptyWriteEndsAtOnceWithNoActionsTaken) {
  Open(1);
  rig.programmers->java.buildTasks.clear();
  const int before = *rig.threadStarts;
  wizard->SetCurSelId(7031);
  EXPECT_EQ(wizard->CurrentDialogId(), 7034);
  // Code 0 covers the write that had nothing to do, so the message is what tells the user that no
  // action was taken.
  EXPECT_EQ(wizard->FinalResult().m_code, 0);
  EXPECT_EQ(wizard->FinalResult().m_text, "No actions have been taken on your new Driftwhale device.");
  EXPECT_EQ(wizard->FinalResult().control(8005).TextA(), "No actions have been taken on your new Driftwhale device.");
  EXPECT_EQ(*rig.threadStarts, before);
}

TEST_F(SwitchWizardTest, ABackupOrWriteThatDoesNotStartEndsOnTheFinalPage) {
  // Side 0 is the backup (type 2) and side 1 the write (type 1). Open replaces only the wizard;
  // the engine and its settings last through both rounds.
  for (int side : {0, 1}) {
    // No thread: 2.
    Open(side == 0 ? 2 : 1);
    rig.programmers->java.buildTasks = {kTaskLoadDeviceApplications};
    wizard->m_newConfig.SetParameter(DeviceConfig::kJVMLevel, 1);
    engine->SetBackupOtaApplicationsChoice(true);
    *rig.refuseThreads = true;
    wizard->SetCurSelId(7031);
    *rig.refuseThreads = false;
    EXPECT_EQ(wizard->CurrentDialogId(), 7034) << side;
    EXPECT_EQ(wizard->FinalResult().m_code, 2) << side;
    // Busy: 3.
    Open(side == 0 ? 2 : 1);
    // m_newConfig belongs to the wizard, which Open has just replaced, so the parameter must be
    // set again.
    wizard->m_newConfig.SetParameter(DeviceConfig::kJVMLevel, 1);
    engine->SetBackupOtaApplicationsChoice(true);
    ScriptedConnection& java = rig.programmers->java.connection;
    // The scripted connection stops inside the programmer and keeps the engine busy, so the
    // operation the page asks for is turned down.
    java.script.blocks = true;
    engine->SetConnectParams(Usb(0x2A3B4C5D));
    ASSERT_EQ(engine->ConnectDevice(), 1);
    // Waits until the connection's thread is really inside the blocked call, so that the engine
    // cannot become free before the page is shown.
    ASSERT_EQ(java.entered.Wait32(60000), 1);
    wizard->SetCurSelId(7031);
    EXPECT_EQ(wizard->CurrentDialogId(), 7034) << side;
    EXPECT_EQ(wizard->FinalResult().m_code, 3) << side;
    // Cleared before the thread is let go, so that later connections do not stop there again.
    java.script.blocks = false;
    java.Unblock();
    Settle();
    // Both events are reset only after the connection has ended. A signal left from side 0 would
    // let side 1's wait return before its own connection had got that far.
    java.entered.Reset();
    java.gate.Reset();
  }
}

}  // namespace
