// The basic finish page, the erase page and the backup page: what each
// shows for the engine's state, what the user's choices set, and where
// Back and Next lead.

#include <QtWidgets/QWidget>

#include "device_config/DeviceConfig.h"
#include "ui/dialogs/StringTexts.h"
#include "ui/support/ChoicePageFixture.h"
#include "ui/wizard/pages/PageBackup.h"
#include "ui/wizard/pages/PageBasicFinish.h"
#include "ui/wizard/pages/PageErase.h"

namespace {

// The tests build an engine and wizard with Make, adjust the engine, and then show a page or run
// its activation again so that it picks up the change. Click plays the user's part, and the Back
// and Next handlers are called directly to read the page ID they answer with.
class ChoicesTest : public ChoicePageTest {
 protected:
  // The mode and hardware ID are set before the wizard opens. The engine is returned so that a
  // test can change it further before showing a page. Calling Make again within a test sets up a
  // new engine and opens the wizard anew, so page references taken earlier should not be used
  // afterwards.
  ChoiceLoader& Make(bool mail = false, bool provision = false, int backupMode = 0, WizardOptions options = {}) {
    Loader::Arguments arguments;
    arguments.provision = provision;
    arguments.backupMode = backupMode;
    ChoiceLoader& loader = EngineWith(mail, false, arguments);
    loader.SetInvocationMode(2);
    // The low byte, 3, matters to the activation warning: the same ID ending in 08 suppresses it.
    loader.GetDeviceConfigForPackages().SetParameter(DeviceConfig::kHardwareID, 0x04001503);
    WizardTest::Open(options);
    return loader;
  }
  // As with a real click, the state changes before the notification arrives, so the handler reads
  // the new value. Passing false plays the user clearing a box.
  void Click(winlayer::PageBase& page, int id, bool checked = true) {
    page.control(id).SetCheck(checked ? winlayer::BST_CHECKED : winlayer::BST_UNCHECKED);
    page.OnCommand(id, winlayer::BN_CLICKED);
  }
  static bool Checked(winlayer::PageBase& page, int id) { return page.control(id).GetCheck() == winlayer::BST_CHECKED; }
};

// --- Basic finish ---

TEST_F(ChoicesTest, FinishShowsTheSummaryAndOffersAdvancedOnce) {
  Make().SetDeviceFamily(2);
  PageBasicFinish& page = Show<PageBasicFinish>(7011);
  EXPECT_EQ(wizard->WizButtons(), winlayer::PSWIZB_BACK | winlayer::PSWIZB_FINISH);
  EXPECT_EQ(page.control(8039).Text(), u"Completing the Sorvane Wizard");
  EXPECT_EQ(page.control(8067).Text(),
            u"Press Finish to start the loading process with the options summarized below, or press the Advanced "
            u"button to select additional loading options.");
  EXPECT_EQ(page.control(8006).Text(), u"No actions are required.\n");  // the edit keeps one line break
  // Advanced both records the choice and leaves for 7017. The recorded choice is why the button
  // and its mention in the text are gone on return.
  page.OnCommand(8008, winlayer::BN_CLICKED);
  EXPECT_TRUE(wizard->advancedChosen);
  EXPECT_EQ(wizard->CurrentDialogId(), 7017);
  wizard->SetCurSelId(7011);
  EXPECT_FALSE(page.control(8008).IsVisible());
  EXPECT_EQ(page.control(8067).Text(),
            u"Press Finish to start the loading process with the options summarized below.");
  // Finish starts the load and keeps the sheet.
  wizard->PressButton(winlayer::PSBTN_FINISH);
  EXPECT_EQ(wizard->CurrentDialogId(), 7013);
  // A Win32 property sheet normally closes on Finish, so the live handle is worth checking apart
  // from the page change.
  EXPECT_NE(wizard->Handle(), nullptr);
}

TEST_F(ChoicesTest, AnOlderDevicesAdvancedRoadStartsAtThePartitionPageAndASwitchRunsTitleDiffers) {
  Make().SetDeviceFamily(1);
  // Make sets mode 2, so the switch to mode 6 has to come after it and before Show, where the
  // title is filled in.
  engine->SetInvocationMode(6);
  PageBasicFinish& page = Show<PageBasicFinish>(7011);
  EXPECT_EQ(page.control(8039).Text(), u"Completing the Switch Device Wizard");
  page.OnCommand(8008, 0);
  EXPECT_EQ(wizard->CurrentDialogId(), 7014);
}

TEST_F(ChoicesTest, TheActivationWarningMovesTheSummaryDownWhileItShows) {
  Make();
  PageBasicFinish& page = Show<PageBasicFinish>(7011);
  // Measured while the warning is hidden, this is the baseline for every later position check.
  const QRect plain = page.control(8006).Geometry();
  EXPECT_FALSE(page.control(8095).IsVisible());
  // The cases build on each other: each changes one condition and leaves the rest as they were.
  // "low byte 8" hides the warning although data is still being erased, and "back to a 3" brings
  // it back. Reordering or removing a case changes the meaning of those after it.
  struct Case {
    const char* name;
    std::function<void()> set;
    bool shown;
  } cases[] = {
      {"data erased", [&] { engine->SetAppDataEraseReason(2, true); }, true},
      {"low byte 8", [&] { engine->GetDeviceConfigForPackages().SetParameter(DeviceConfig::kHardwareID, 0x04001508); },
       false},
      {"back to a 3", [&] { engine->GetDeviceConfigForPackages().SetParameter(DeviceConfig::kHardwareID, 0x04001503); },
       true},
      {"mail request", [&] { engine->SetMailProvisioningEnabled(true); }, false},
      {"no mail request", [&] { engine->SetMailProvisioningEnabled(false); }, true},
      // Service books given, for a device whose PIN is not known yet.
      {"provisioning requested", [&] { engine->SetProvisionOptions(0, "", "books"); }, false},
      {"nothing erased", [&] {
         // The service books are taken back first, so only the missing erase reason can account
         // for the hidden warning.
         engine->SetProvisionOptions(0, "", "");
         engine->SetAppDataEraseReason(2, false);
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.set();
    wizard->SetCurSelId(7010);
    wizard->SetCurSelId(7011);
    EXPECT_EQ(page.control(8095).IsVisible(), c.shown);
    EXPECT_EQ(page.WarningIcon().IsVisible(), c.shown);
    const QRect summary = page.control(8006).Geometry();
    // Only the top edge moves. With a warning 30 pixels high, the summary starts 30 lower and ends
    // where it did, losing 30 pixels of height instead of running off the page.
    const int shift = c.shown ? page.control(8095).Geometry().height() : 0;
    EXPECT_EQ(summary.top(), plain.top() + shift);
    EXPECT_EQ(summary.bottom(), plain.bottom());
    if (c.shown) {
      EXPECT_EQ(page.control(8095).Text(), StringTextW(6287));
    }
  }
  // The warning's text and its bottom margin follow the page when it grows.
  engine->SetAppDataEraseReason(2, true);
  // The last case left nothing erased, so the reason was set again and the page needs another
  // activation to show the warning before it is resized.
  wizard->SetCurSelId(7010);
  wizard->SetCurSelId(7011);
  page.Window()->resize(page.Window()->width(), page.Window()->height() + 40);
  EXPECT_EQ(page.control(8006).Geometry().bottom(), plain.bottom() + 40);
  // Growing the window by 40 moves the summary's bottom edge by 40 but leaves its top just below
  // the warning.
  EXPECT_EQ(page.control(8006).Geometry().top(), plain.top() + page.control(8095).Geometry().height());

  // "/noactwarning" never shows it.
  WizardOptions quiet;
  quiet.noActivationWarning = true;
  // The conditions that made the warning appear are not undone here, so the option alone has to
  // hide it. The wizard is opened anew, and the page is therefore fetched again.
  WizardTest::Open(quiet);
  PageBasicFinish& silent = Show<PageBasicFinish>(7011);
  EXPECT_FALSE(silent.control(8095).IsVisible());
}

// The handler only answers with a page ID and the test stays on the finish page, so the state adds
// up from line to line. The expectations fix the precedence: a device switch first, then an
// offered backup, then the advanced road.
TEST_F(ChoicesTest, FinishBackFollowsTheRunTheBackupAndTheProvisioning) {
  Make(true, true);
  PageBasicFinish& page = Show<PageBasicFinish>(7011);
  engine->SetInvocationMode(6);
  EXPECT_EQ(page.OnWizardBack(), 7010);
  engine->SetInvocationMode(2);
  EXPECT_EQ(page.OnWizardBack(), 7010);  // no backup offered
  engine->GetDeviceConfigForPackages().SetBackupRestoreEnabled(true);
  engine->SetAppDataEraseReason(2, true);
  EXPECT_EQ(page.OnWizardBack(), 7025);
  wizard->advancedChosen = true;
  // An offered backup still wins after Advanced was chosen, because the backup page comes later on
  // the way forward than the provisioning page.
  EXPECT_EQ(page.OnWizardBack(), 7025);
  engine->GetDeviceConfigForPackages().SetBackupRestoreEnabled(false);
  EXPECT_EQ(page.OnWizardBack(), 7027);  // provisioning possible
  // With backup and provisioning both out of the way, the advanced road leads straight back to the
  // erase page.
  engine->SetProvisioningSwitches(false, false);
  EXPECT_EQ(page.OnWizardBack(), 7017);
}

// --- Erase ---

TEST_F(ChoicesTest, EraseShowsTheForcedReasonsCheckedAndGrey) {
  Make();
  // Without a system part the applications box stays grey whatever the reasons are, so it must be
  // present before the table runs.
  Packages().systemPart = true;
  PageErase& page = Show<PageErase>(7017);
  EXPECT_EQ(wizard->WizButtons(), winlayer::PSWIZB_BACK | winlayer::PSWIZB_NEXT);
  // Reason 0x01 is the user's own tick and leaves the box enabled; the forced reasons here grey
  // it. Bits combine: 0x48 is 0x40 with 0x08 and shows the text for 0x08, while 0x40 alone falls
  // back to 6159. 0x60 and 0x80 share a text.
  struct AreaCase {
    uint32_t reasons;
    bool checked, enabled;
    UINT text;
  } areas[] = {{0, false, true, 6106},      {0x01, true, true, 6106},    {0x48, true, false, 6103},
               {0x42, true, false, 6102},   {0x50, true, false, 6105},   {0x60, true, false, 6104},
               {0x40, true, false, 6159},   {0x80, true, false, 6104}};
  for (const AreaCase& c : areas) {
    // Setting a reason adds to those already there, so all eight bits are cleared first.
    // Activation is then run directly to refresh the controls without leaving the page.
    engine->SetAppAreaEraseReason(0xFF, false);
    engine->SetAppAreaEraseReason(c.reasons, true);
    page.OnSetActive();
    EXPECT_EQ(Checked(page, 8010), c.checked) << c.reasons;
    EXPECT_EQ(page.control(8010).IsEnabled(), c.enabled) << c.reasons;
    EXPECT_EQ(page.control(8016).IsEnabled(), c.enabled) << c.reasons;
    EXPECT_EQ(page.control(8016).Text(), StringTextW(c.text)) << c.reasons;
  }
  engine->SetAppAreaEraseReason(0xFF, false);
  Packages().systemPart = false;
  page.OnSetActive();
  EXPECT_FALSE(page.control(8010).IsEnabled());  // no system software held

  // Each of these reasons forces the data box on and grey. 0x08 does so with an empty explanation,
  // so the text cannot be used to tell whether the box is forced.
  struct DataCase {
    uint32_t reasons;
    std::u16string text;
  } data[] = {{0x02, StringTextW(6107)}, {0x04, StringTextW(6159)}, {0x08, u""}};
  for (const DataCase& c : data) {
    engine->SetAppDataEraseReason(0xFF, false);
    engine->SetAppDataEraseReason(c.reasons, true);
    page.OnSetActive();
    EXPECT_TRUE(Checked(page, 8009)) << c.reasons;
    EXPECT_FALSE(page.control(8009).IsEnabled()) << c.reasons;
    EXPECT_EQ(page.control(8013).Text(), c.text) << c.reasons;
  }
  engine->SetAppDataEraseReason(0xFF, false);
  page.OnSetActive();
  EXPECT_TRUE(page.control(8009).IsEnabled());
  EXPECT_EQ(page.control(8013).Text(), StringTextW(6108));
  // The user's tick is stored as reason 0x01, and clearing the box takes exactly that bit away
  // again.
  Click(page, 8009);
  EXPECT_EQ(engine->GetAppDataEraseReasons(), 0x01u);
  Click(page, 8009, false);
  EXPECT_EQ(engine->GetAppDataEraseReasons(), 0u);
}

TEST_F(ChoicesTest, OnAnArmDeviceDeletingTheApplicationsDeletesTheDataToo) {
  Make().SetDeviceFamily(2);
  Packages().systemPart = true;
  PageErase& page = Show<PageErase>(7017);
  // One click has two effects: reason 0x01 for the application area, and reason 4 for the data.
  // The second counts as forced, so the data box is ticked and the user cannot clear it.
  Click(page, 8010);
  EXPECT_EQ(engine->GetAppAreaEraseReasons(), 0x01u);
  EXPECT_TRUE(engine->HasAppDataEraseReason(4));
  EXPECT_TRUE(Checked(page, 8009));
  EXPECT_FALSE(page.control(8009).IsEnabled());
  EXPECT_EQ(page.OnWizardBack(), 7010);
  // The family is changed while the page is showing, and Back answers differently at once: 7014
  // for family 1 where family 2 gave 7010.
  Choice().SetDeviceFamily(1);
  EXPECT_EQ(page.OnWizardBack(), 7014);
}

TEST_F(ChoicesTest, TheRadioBoxShowsOnlyWithTheRadioCheckAndSystemSoftware) {
  Make();
  PageErase& page = Show<PageErase>(7017);
  EXPECT_FALSE(page.control(8094).IsVisible());
  Packages().systemPart = true;
  Choice().SetRadio(true, false);
  page.OnSetActive();
  EXPECT_TRUE(page.control(8094).IsVisible());
  EXPECT_FALSE(Checked(page, 8094));
  EXPECT_TRUE(page.control(8094).IsEnabled());
  Click(page, 8094);
  EXPECT_TRUE(engine->GetRadioLoadChoice());
  Choice().SetRadio(true, true);
  // The engine's own choice is set to off, so the tick and the greyed box below can only come from
  // the second SetRadio argument.
  engine->SetRadioLoadChoice(false);
  page.OnSetActive();
  EXPECT_TRUE(Checked(page, 8094));
  EXPECT_FALSE(page.control(8094).IsEnabled());
}

// Provisioning comes before backup on the way forward. Backup support alone leads to 7025, but
// once Advanced is chosen or data is to be erased, Next goes to 7027 although backup is still
// enabled.
TEST_F(ChoicesTest, EraseNextOffersProvisioningThenBackup) {
  Make(true, true);
  PageErase& page = Show<PageErase>(7017);
  EXPECT_EQ(page.OnWizardNext(), 7011);  // nothing offered, no backup support
  engine->GetDeviceConfigForPackages().SetBackupRestoreEnabled(true);
  EXPECT_EQ(page.OnWizardNext(), 7025);
  wizard->advancedChosen = true;
  EXPECT_EQ(page.OnWizardNext(), 7027);
  wizard->advancedChosen = false;
  engine->SetAppDataEraseReason(2, true);
  EXPECT_EQ(page.OnWizardNext(), 7027);
}

// --- Backup ---

TEST_F(ChoicesTest, BackupPresetsAndShowsTheOfferedBackup) {
  // Backup support and the erase reason are in place before the page is shown, because activation
  // presets the choice: a full backup without a password.
  ChoiceLoader& loader = Make();
  loader.GetDeviceConfigForPackages().SetBackupRestoreEnabled(true);
  loader.SetAppDataEraseReason(2, true);
  PageBackup& page = Show<PageBackup>(7025);
  EXPECT_TRUE(engine->GetBackupChoice());
  EXPECT_TRUE(engine->IsFullBackup());
  EXPECT_FALSE(engine->IsBackupWithPassword());
  EXPECT_EQ(page.control(8071).Text(), StringTextW(6222) + u"  (Recommended)");
  EXPECT_TRUE(Checked(page, 8071));
  EXPECT_TRUE(Checked(page, 8073));
  EXPECT_TRUE(page.control(8073).IsEnabled());
  EXPECT_TRUE(page.control(8078).IsVisible());
  EXPECT_FALSE(page.WarningIcon().IsVisible());
  EXPECT_EQ(wizard->WizButtons(), winlayer::PSWIZB_BACK | winlayer::PSWIZB_NEXT);

  // Declining it: the icon and the exclamation beep.
  Click(page, 8072);
  EXPECT_FALSE(engine->GetBackupChoice());
  EXPECT_FALSE(page.control(8073).IsEnabled());
  EXPECT_TRUE(page.WarningIcon().IsVisible());
  // Exactly one beep is expected for the click. The size is asserted first so that a missing
  // record ends the test before it is indexed.
  const auto beeps = TestDialogs().RecordsOf("beep");
  ASSERT_EQ(beeps.size(), 1u);
  EXPECT_EQ(beeps[0].style, 0x30u);
  // Back from elsewhere: the declined backup still shows the icon.
  wizard->SetCurSelId(7011);
  // The second activation must not apply the preset again, or the user's refusal would be lost.
  wizard->SetCurSelId(7025);
  EXPECT_TRUE(Checked(page, 8072));
  EXPECT_TRUE(page.WarningIcon().IsVisible());
  // Choosing it again, without email.
  page.control(8073).SetCheck(winlayer::BST_UNCHECKED);
  // The email box was cleared without a notification, so the page has to read its state while
  // handling this click. That is how the backup becomes chosen but not full.
  Click(page, 8071);
  EXPECT_TRUE(engine->GetBackupChoice());
  EXPECT_FALSE(engine->IsFullBackup());
  EXPECT_FALSE(page.WarningIcon().IsVisible());
  EXPECT_EQ(page.OnWizardNext(), 7011);
}

TEST_F(ChoicesTest, ABackupForcedOrImpossibleLeavesNoChoice) {
  // Backup mode 2 makes the backup required: the label says so, and the two choices and the email
  // box are all greyed.
  ChoiceLoader& forced = Make(false, false, 2);
  forced.GetDeviceConfigForPackages().SetBackupRestoreEnabled(true);
  forced.SetAppDataEraseReason(2, true);
  PageBackup& page = Show<PageBackup>(7025);
  EXPECT_EQ(page.control(8071).Text(), StringTextW(6222) + u"  (Required)");
  for (int id : {8071, 8072, 8073}) EXPECT_FALSE(page.control(id).IsEnabled()) << id;
  EXPECT_FALSE(page.control(8078).IsVisible());

  // A second engine and wizard replace the first, so the page is fetched again under its own name.
  // With no backup possible, the page ticks 8072, drops the suffix from the label and explains
  // itself in 8078.
  Make();  // no database access: no backup support
  PageBackup& none = Show<PageBackup>(7025);
  EXPECT_FALSE(none.control(8071).IsEnabled());
  EXPECT_FALSE(none.control(8073).IsEnabled());
  EXPECT_TRUE(Checked(none, 8072));
  EXPECT_FALSE(Checked(none, 8071));
  EXPECT_EQ(none.control(8078).Text(), u"The device is not currently capable of backing up your application data.");
  EXPECT_TRUE(none.control(8078).IsVisible());
  EXPECT_EQ(none.control(8071).Text(), StringTextW(6222));
}

TEST_F(ChoicesTest, ADeviceSwitchSkipsTheBackupPageAndBackFollowsProvisioning) {
  Make(true, true);
  engine->SetInvocationMode(6);
  // In mode 6 the backup page does not stay active; selecting it lands on 7011. The mode is set
  // back to 2 before the page can be shown for the Back checks.
  wizard->SetCurSelId(7025);
  EXPECT_EQ(wizard->CurrentDialogId(), 7011);
  engine->SetInvocationMode(2);
  PageBackup& page = Show<PageBackup>(7025);
  // Provisioning is possible here, yet Back goes to 7010 until Advanced is chosen. After that it
  // leads to 7027, or to 7017 once the provisioning switches are off.
  EXPECT_EQ(page.OnWizardBack(), 7010);
  wizard->advancedChosen = true;
  EXPECT_EQ(page.OnWizardBack(), 7027);
  engine->SetProvisioningSwitches(false, false);
  EXPECT_EQ(page.OnWizardBack(), 7017);
}

}  // namespace
