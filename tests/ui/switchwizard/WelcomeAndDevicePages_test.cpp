// The welcome page's choice of flow, and the device page: its texts by flow
// and side, the connection it drops, the automatic connection to a given
// device on the simulator with the dial-up check, and its way on and back.

#include <atomic>

#include "platform/window/MessageBox.h"
#include "ui/switchwizard/SwitchWizardFixture.h"
#include "ui/switchwizard/pages/PageMigrationDevice.h"
#include "ui/switchwizard/pages/PageMigrationWelcome.h"

namespace {

using winlayer::BST_CHECKED;
using winlayer::BST_UNCHECKED;
using winlayer::PSWIZB_BACK;
using winlayer::PSWIZB_NEXT;

// The record comes from new and is not freed in this file: the tests pass it straight on to
// Progress. Only kind and taskId are set here.
LoaderProgress* Record(int kind, int task) {
  auto* record = new LoaderProgress;
  record->kind = kind;
  record->taskId = task;
  return record;
}

// Controls 8100 and 8101 hold the choice of flow: 8101 gives m_flow 1 and starts on the new
// device, 8100 gives m_flow 2 and starts on the old one. The test takes the second choice first,
// so going back and choosing again must replace both values and the device page's texts.
TEST_F(SwitchWizardTest, TheWelcomePageChoosesTheFlowAndBackReturnsToIt) {
  Open(0);
  PageMigrationWelcome& welcome = wizard->Welcome();
  EXPECT_EQ(welcome.control(8100).GetCheck(), BST_CHECKED);
  EXPECT_EQ(welcome.control(8101).GetCheck(), BST_UNCHECKED);
  EXPECT_EQ(Buttons(), PSWIZB_NEXT);
  // Set up a new device.
  welcome.control(8101).SetCheck(BST_CHECKED);
  // Checking 8101 clears 8100 without a call of its own, so the page cannot hold two flows at
  // once.
  EXPECT_EQ(welcome.control(8100).GetCheck(), BST_UNCHECKED);
  wizard->PressButton(winlayer::PSBTN_NEXT);
  EXPECT_EQ(wizard->CurrentDialogId(), 7032);
  EXPECT_EQ(wizard->m_flow, 1);
  EXPECT_EQ(wizard->m_onNewDevice, 1);
  PageMigrationDevice& device = wizard->Device();
  EXPECT_EQ(device.control(8035).Text(), u"Setting up your new Driftwhale device");
  EXPECT_EQ(device.m_dialogPrompt, "Verify that your new Driftwhale device is connected to your computer. ");
  EXPECT_EQ(device.control(8120).TextA(), device.m_dialogPrompt);
  // The switch, then Back from the old device's page.
  wizard->PressButton(winlayer::PSBTN_BACK);
  EXPECT_EQ(wizard->CurrentDialogId(), 7040);
  EXPECT_EQ(welcome.control(8101).GetCheck(), BST_CHECKED);
  welcome.control(8100).SetCheck(BST_CHECKED);
  wizard->PressButton(winlayer::PSBTN_NEXT);
  EXPECT_EQ(wizard->m_flow, 2);
  EXPECT_EQ(wizard->m_onNewDevice, 0);
  EXPECT_EQ(device.control(8035).Text(), Text(7030));
  EXPECT_EQ(device.control(8119).Text(), Text(7031));
  EXPECT_EQ(device.control(8120).Text(), Text(7032));
  // Reached from the welcome page, the device page offers Back. Opened directly with Open(2), as
  // in the tests below, it offers Next alone.
  EXPECT_EQ(Buttons(), PSWIZB_BACK | PSWIZB_NEXT);
  wizard->PressButton(winlayer::PSBTN_BACK);
  EXPECT_EQ(wizard->CurrentDialogId(), 7040);
  EXPECT_EQ(welcome.control(8100).GetCheck(), BST_CHECKED);
}

TEST_F(SwitchWizardTest, TheWelcomeAndDevicePagesShowConnectionAttempts) {
  Open(0);
  Worker([&] { wizard->Progress(lop_connect, Record(0, 3)); });
  ProcessEvents();
  EXPECT_EQ(wizard->Welcome().control(8060).Text(), u"Connecting to the device (JVM)...");
  EXPECT_TRUE(wizard->Welcome().control(8060).IsVisible());
  // The device page shows them only while a connection it started runs.
  wizard->SetCurSelId(7032);
  // Open(0) was given no device, so the page has started no connection of its own and the record
  // for task 7 must leave 8060 empty.
  Worker([&] { wizard->Progress(lop_connect, Record(0, 7)); });
  ProcessEvents();
  EXPECT_EQ(wizard->Device().control(8060).Text(), u"");
}

TEST_F(SwitchWizardTest, EveryActivationDropsTheConnectionAndKeepsOnlyTheSpeed) {
  Open();
  ConnectEngine();
  // The target starts from the parameters of the connected engine, so its other fields are those
  // of a real connection when the page resets them.
  ConnectParams target = engine->GetConnectParams();
  target.baudRate = 57600;
  target.port = 4;
  engine->SetConnectParams(target);
  // Cancel and the system close are switched off first. Otherwise the last two checks would hold
  // even if the activation did not switch them on again.
  wizard->Frame().control(winlayer::kCancelButton).Enable(false);
  wizard->EnableSystemClose(false, false);
  // Going by way of 7030 makes the selection of 7032 a fresh activation, which is what drops the
  // connection.
  wizard->SetCurSelId(7030);
  wizard->SetCurSelId(7032);
  EXPECT_FALSE(engine->IsConnected());
  const ConnectParams& now = engine->GetConnectParams();
  EXPECT_EQ(now.kind, 0);
  EXPECT_EQ(now.pin, 0u);
  EXPECT_EQ(now.port, 0);
  EXPECT_TRUE(now.deviceGuid.empty());
  EXPECT_EQ(now.baudRate, 57600);
  EXPECT_TRUE(wizard->Frame().control(winlayer::kCancelButton).IsEnabled());
  EXPECT_TRUE(wizard->IsSystemCloseEnabled());
}

TEST_F(SwitchWizardTest, WithoutAGivenDeviceNextLeadsToThePortPage) {
  Open(2);
  EXPECT_EQ(Buttons(), PSWIZB_NEXT);
  EXPECT_FALSE(rig.programmers->Tried("Java"));
  wizard->PressButton(winlayer::PSBTN_NEXT);
  EXPECT_EQ(wizard->CurrentDialogId(), 7036);
  // A given device that is not attached is not tried either.
  ConnectParams missing = Usb(0x11112222);
  Open(2, &missing);
  wizard->PressButton(winlayer::PSBTN_NEXT);
  EXPECT_EQ(wizard->CurrentDialogId(), 7036);
  EXPECT_FALSE(rig.programmers->Tried("Java"));
}

TEST_F(SwitchWizardTest, AGivenAttachedDeviceIsConnectedAtOnceUntilItFails) {
  Handheld("old", 0x2A3B4C5D);
  ConnectParams source = Usb(0x2A3B4C5D);
  ScriptedConnection& java = rig.programmers->java.connection;
  // The script must block before Open, because Open already starts the connection. The blocked
  // attempt gives the test time to look at the page while it runs.
  java.script.blocks = true;
  Open(2, &source);
  PageMigrationDevice& device = wizard->Device();
  EXPECT_EQ(device.control(8120).Text(), u"Attempt to connect to USB-PIN: 2A3B4C5D. Please wait.");
  // Neither Back nor Next is offered while the attempt runs. Next returns once it has failed.
  EXPECT_EQ(Buttons(), 0u);
  EXPECT_EQ(engine->GetConnectParams().pin, 0x2A3B4C5Du);
  EXPECT_EQ(engine->GetConnectParams().deviceGuid, u"{2A3B4C5D-0000-4000-8000-000000000001}");
  // Waits until the attempt has entered the scripted connection, so the progress record below
  // arrives while a connection started by this page is running.
  ASSERT_EQ(java.entered.Wait32(60000), 1);
  Worker([&] { wizard->Progress(lop_connect, Record(0, 3)); });
  ProcessEvents();
  EXPECT_EQ(device.control(8060).Text(), u"Connecting to the device (JVM)...");
  // The scripted connection fails with 5.
  java.Unblock();
  Settle();
  EXPECT_TRUE(rig.programmers->Tried("Java"));
  EXPECT_EQ(wizard->CurrentDialogId(), 7032);
  EXPECT_EQ(device.control(8120).Text(), Text(7032));
  EXPECT_EQ(device.control(8060).Text(), u"");
  EXPECT_EQ(Buttons(), PSWIZB_NEXT);
  // The first attempt is in the journal and would make Tried true at the end. Clearing it leaves
  // only attempts made after this point to be found.
  rig.programmers->journal.Clear();
  java.script.blocks = false;
  wizard->PressButton(winlayer::PSBTN_NEXT);
  EXPECT_EQ(wizard->CurrentDialogId(), 7036);
  // Coming back does not try the device again.
  wizard->SetCurSelId(7032);
  Settle();
  EXPECT_FALSE(rig.programmers->Tried("Java"));
  EXPECT_EQ(Buttons(), PSWIZB_NEXT);
}

// Two Retry answers are queued, and the modem state ends only while the second box is up. The
// first Retry therefore finds the session still there and asks again, and the second finds it gone
// and lets the connection start.
TEST_F(SwitchWizardTest, ADialUpSessionIsAskedAboutOnEveryRetry) {
  auto handheld = Handheld("old", 0x2A3B4C5D);
  handheld->UpdateIdentity([](devsim::DeviceIdentity& id) { id.modem = true; });
  TestDialogs().AnswerBox(win::IDRETRY);
  TestDialogs().AnswerBox(win::IDRETRY);
  int boxes = 0;
  TestDialogs().OnBox([&] {
    // The count goes up once for each box: at 1 the modem stays on, at 2 it goes off before the
    // queued Retry is acted on.
    if (++boxes == 2) handheld->UpdateIdentity([](devsim::DeviceIdentity& id) { id.modem = false; });
  });
  ConnectParams source = Usb(0x2A3B4C5D);
  Open(2, &source);
  auto shown = TestDialogs().RecordsOf("box");
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].text, Text(6285));
  EXPECT_EQ(shown[0].caption, u"Warning");
  EXPECT_EQ(shown[0].style, 0x35u);
  EXPECT_EQ(shown[0].owner, wizard->Device().Handle());
  Settle();
  EXPECT_TRUE(rig.programmers->Tried("Java"));

  // Cancel gives the connection up; only Cancel is left.
  TestDialogs().Reset();
  TestDialogs().OnBox(nullptr);
  // The first half ended with the modem off, so it is switched on again to bring the box back. The
  // journal is cleared as well, since it still holds the connection made after the second Retry.
  handheld->UpdateIdentity([](devsim::DeviceIdentity& id) { id.modem = true; });
  rig.programmers->journal.Clear();
  TestDialogs().AnswerBox(win::IDCANCEL);
  Open(2, &source);
  EXPECT_EQ(TestDialogs().Count("box"), 1u);
  EXPECT_EQ(Buttons(), 0u);
  EXPECT_TRUE(wizard->Frame().control(winlayer::kCancelButton).IsEnabled());
  Settle();
  EXPECT_FALSE(rig.programmers->Tried("Java"));
}

TEST_F(SwitchWizardTest, OnTheNewDeviceBackDependsOnWhatWasBackedUp) {
  Open(0);
  wizard->PressButton(winlayer::PSBTN_NEXT);  // the switch
  struct Case {
    bool data, applications;
    unsigned buttons;
  } cases[] = {{false, false, PSWIZB_BACK | PSWIZB_NEXT}, {true, false, PSWIZB_NEXT}, {false, true, PSWIZB_NEXT}};
  // With backups possible, the table covers the user's two choices: Back is offered when neither
  // data nor applications were chosen, and either one alone is enough to take it away.
  engine->SetBackupCapable(true);
  for (const Case& c : cases) {
    engine->SetBackupChoice(c.data);
    engine->SetBackupOtaApplicationsChoice(c.applications);
    wizard->m_onNewDevice = 1;
    // The page works out its buttons when it is activated, so each case leaves for 7036 and comes
    // back after changing the choices.
    wizard->SetCurSelId(7036);
    wizard->SetCurSelId(7032);
    EXPECT_EQ(wizard->Device().control(8035).Text(), Text(7033));
    EXPECT_EQ(Buttons(), c.buttons) << c.data << c.applications;
  }
  // The last case shows Next alone, yet the press still leads to 7030. It also returns the wizard
  // to the old device, as m_onNewDevice drops to 0.
  wizard->PressButton(winlayer::PSBTN_BACK);
  EXPECT_EQ(wizard->CurrentDialogId(), 7030);
  EXPECT_EQ(wizard->m_onNewDevice, 0);
}

}  // namespace
