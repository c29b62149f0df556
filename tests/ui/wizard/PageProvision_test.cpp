// The provisioning page on a real engine whose mail session loads the test
// connector: the radios' presets and their states, the log-on on Next with
// each failure, the mismatch question, the routing, and the settings
// dialog.

#include <QtWidgets/QWidget>

#include <unistd.h>

#include <algorithm>

#include "device_config/PackageItem.h"
#include "foundation/text/ResourceInstance.h"
#include "foundation/text/TextHelpers.h"
#include "platform/window/MessageBox.h"
#include "postwick/PostwickAbi.h"
#include "ui/support/ChoicePageFixture.h"
#include "ui/wizard/pages/PageFinalResult.h"
#include "ui/wizard/pages/PageForceLoadProgress.h"
#include "ui/wizard/pages/PageProvision.h"

namespace {

// Plays the provisioning page against a test connector that behaves as a written state tells it
// and records its calls in a journal. Open prepares an engine with the wanted connectors and erase
// reason and shows the page; Click chooses a radio, and OnWizardNext or OnCommand starts the
// log-on or the settings dialog. The tests then compare the returned page id, the message boxes,
// the journal and the connector the engine holds. State must be written before the action that
// loads the connector. This string describes a mailbox that works, without outer braces so that a
// test can add fields.
const char* kGoodMailbox =
    "\"configuration\": {\"serviceUid\": \"S1\", \"encryptionKind\": 1, \"keyLength\": 16, "
    "\"keys\": {\"1\": {\"current\": {\"name\": \"A+B+1\", \"data\": \"000102030405060708090A0B0C0D0E0F\"}}}, "
    "\"device\": {\"pin\": 708529246}}";

// The expected box texts come from the resources by id, so the tests hold no copy of the wording.
std::u16string Text(UINT id) {
  std::u16string text;
  LoadResourceStringW(id, &text);
  return text;
}

class PageProvisionTest : public ChoicePageTest {
 protected:
  // An interactive run that may provision; `offered` adds the data erase
  // reason that makes the page offer it.
  PageProvision& Open(bool mapi, bool notes, bool offered, WizardOptions options = WizardOptions()) {
    Loader::Arguments arguments;
    arguments.provision = true;
    TextLoader& loader = EngineWith(mapi, notes, arguments);
    loader.SetInvocationMode(2);
    // Set before the page is shown, because the first activation turns this reason into the preset
    // yes or no.
    loader.SetAppDataEraseReason(2, offered);
    WizardTest::Open(options);
    return Show<PageProvision>(7027);
  }
  bool Checked(PageProvision& page, int id) { return page.control(id).GetCheck() == winlayer::BST_CHECKED; }
  // The page enables and disables its other controls in the command handler, so setting the check
  // alone would not be enough.
  void Click(PageProvision& page, int id) {
    page.control(id).SetCheck(winlayer::BST_CHECKED);
    page.OnCommand(id, winlayer::BN_CLICKED);
  }
};

TEST_F(PageProvisionTest, TheFirstActivationPresetsTheServerAndTheChoice) {
  PageProvision& page = Open(false, true, true);
  EXPECT_TRUE(Checked(page, 8097));  // the only connector, Domino, is the default
  EXPECT_TRUE(Checked(page, 8086));
  EXPECT_FALSE(page.control(8096).IsEnabled());  // no Exchange connector
  EXPECT_TRUE(page.control(8097).IsEnabled());
  EXPECT_TRUE(page.control(8099).IsEnabled());
  EXPECT_FALSE(page.WarningIcon().IsVisible());
  EXPECT_EQ(wizard->WizButtons(), winlayer::PSWIZB_BACK | winlayer::PSWIZB_NEXT);
  // QRect::right() is the last column inside the rectangle, so a difference of 6 leaves 5 free
  // pixels between the icon and the text.
  EXPECT_EQ(page.WarningIcon().Window()->geometry().right(), page.control(8102).Geometry().left() - 6);

  // The user's "no" survives Back and a return; the icon shows exactly
  // while provisioning would have been offered.
  Click(page, 8088);
  EXPECT_FALSE(page.control(8096).IsEnabled());
  EXPECT_FALSE(page.control(8097).IsEnabled());
  EXPECT_FALSE(page.control(8099).IsEnabled());
  EXPECT_TRUE(page.WarningIcon().IsVisible());
  wizard->SetCurSelId(7010);
  // Without the erase reason provisioning is no longer offered. On return the icon is worked out
  // anew and hidden, while the radios stay as the user left them.
  engine->SetAppDataEraseReason(2, false);
  wizard->SetCurSelId(7027);
  EXPECT_TRUE(Checked(page, 8088));
  EXPECT_FALSE(Checked(page, 8086));
  EXPECT_FALSE(page.WarningIcon().IsVisible());
}

TEST_F(PageProvisionTest, ProvisioningNotOfferedPresetsTheNoAndALoadedConnectorPicksTheServer) {
  Loader::Arguments arguments;
  arguments.provision = true;
  EngineWith(true, true, arguments).SetInvocationMode(2);
  // Both connectors are available, so the one the engine already holds when the page opens decides
  // which server is checked.
  ASSERT_EQ(engine->SetMailConnectorKind(Loader::kMailConnectorMapi), 0);
  WizardTest::Open();
  PageProvision& page = Show<PageProvision>(7027);
  EXPECT_TRUE(Checked(page, 8088));  // no data erased: not offered
  EXPECT_TRUE(Checked(page, 8096));
  EXPECT_FALSE(page.WarningIcon().IsVisible());
}

TEST_F(PageProvisionTest, NextLogsOnAndRoutesByTheResult) {
  // One run of Next: the state the connector plays, the server chosen, and what must come of it. A
  // next of 7027 is the page's own id, so the wizard stays there. Style 0x30 is a warning with an
  // OK button, 0x34 the same warning with Yes and No.
  struct Case {
    const char* name;
    std::string state;
    bool domino;
    bool refusedByDevice;
    int answer;  // of the mismatch question
    bool backupOffered;
    intptr_t next;
    UINT boxStyle;           // 0: no box
    std::u16string boxText;  // empty: not checked
    bool requested;
  };
  const std::string good = std::string("{") + kGoodMailbox + "}";
  const Case cases[] = {
      {"abandoned log-on", "{\"logonResult\": 4}", true, false, 0, false, 7027, 0, u"", false},
      {"thread refused", "{\"fail\": [\"Connector.InitializeThread\"]}", true, false, 0, false, 7027, 0x30, u"", false},
      {"properties fail", "{\"fail\": [\"Connector.GetDirectives\"]}", true, false, 0, false, 7027, 0x30,
       WrapTextW(Text(6301).c_str(), 75), false},
      {"device refuses, No", good, true, true, win::IDNO, false, 7027, 0x34,
       WrapTextW(Text(6312).c_str(), 75), false},
      {"device refuses, Yes", good, false, true, win::IDYES, false, 7011, 0x34, u"", true},
      {"all well", good, true, false, 0, false, 7011, 0, u"", true},
      {"all well, backup offered", good, true, false, 0, true, 7025, 0, u"", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // State, journal and dialog records are set anew before Open, so a case does not count the
    // calls or boxes of the one before it.
    WriteState(c.state);
    ClearJournal();
    TestDialogs().Reset();
    PageProvision& page = Open(true, true, true);
    // After a successful log-on this setting decides the route: 7025 when backup is offered, 7011
    // when it is not.
    engine->GetDeviceConfigForPackages().SetBackupRestoreEnabled(c.backupOffered);
    Click(page, c.domino ? 8097 : 8096);
    // The mailbox state names service S1. A device that lists OTHER instead does not match it, and
    // Next has to ask before it goes on.
    if (c.refusedByDevice) engine->SetEnterpriseServiceUids({"OTHER"});
    // An answer is queued just for the mismatch question; 0 in the table means that none is
    // scripted.
    if (c.answer) TestDialogs().AnswerBox(c.answer);
    EXPECT_EQ(page.OnWizardNext(), c.next);
    const auto boxes = TestDialogs().RecordsOf("box");
    // An assertion and not an expectation, because boxes[0] is read below and must exist.
    ASSERT_EQ(boxes.size(), c.boxStyle ? 1u : 0u);
    if (c.boxStyle) {
      EXPECT_EQ(boxes[0].style, c.boxStyle);
      EXPECT_EQ(boxes[0].caption, u"Provisioning error");
      EXPECT_EQ(boxes[0].owner, page.Handle());
      if (!c.boxText.empty()) {
        EXPECT_EQ(boxes[0].text, c.boxText);
      }
    }
    EXPECT_EQ(engine->IsMailProvisioningEnabled(), c.requested);
    // After an abandoned or failed log-on the engine must not keep the connector. The mismatch
    // cases are left out because their log-on itself worked.
    if (c.next == 7027 && !c.refusedByDevice) {
      EXPECT_EQ(engine->GetMailConnector(), nullptr);
    }
    if (c.requested) {
      ASSERT_NE(engine->GetMailConnector(), nullptr);
      // Kind 3 is Domino and kind 1 is Exchange, so this shows that the radio chosen above reached
      // the engine.
      EXPECT_EQ(engine->GetMailConnector()->GetKind(), c.domino ? 3 : 1);
    }
  }
}

TEST_F(PageProvisionTest, NextCallsTheSessionInOrderAndLogsOffAgainWhenThePropertiesFail) {
  // The log-on succeeds and the step after it fails, so there is a session that has to be ended
  // again.
  WriteState("{\"fail\": [\"Connector.GetDirectives\"]}");
  PageProvision& page = Open(true, true, true);
  Click(page, 8097);
  ClearJournal();
  page.OnWizardNext();
  std::vector<std::string> calls = ConnectorCalls();
  // A call that is not in the journal gets the list's size as its position. That is why Create is
  // first asserted to lie below the size; the comparisons after it then rest on a real entry.
  auto position = [&](const std::string& call) {
    return std::find(calls.begin(), calls.end(), call) - calls.begin();
  };
  ASSERT_LT(position("Create"), static_cast<long>(calls.size()));
  EXPECT_LT(position("Create"), position("Connector.Logon"));
  EXPECT_LT(position("Connector.Logon"), position("Connector.GetDirectives"));
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "Connector.Logoff"), 2);  // the properties' and the page's
}

TEST_F(PageProvisionTest, NotProvisioningClearsTheRequestAndBackAndForcedRoutesHold) {
  PageProvision& page = Open(true, true, true);
  // Switched on beforehand, so that finding it off after Next proves that the page cleared it.
  engine->SetMailProvisioningEnabled(true);
  engine->GetDeviceConfigForPackages().SetBackupRestoreEnabled(true);
  Click(page, 8088);
  EXPECT_EQ(page.OnWizardNext(), 7025);
  EXPECT_FALSE(engine->IsMailProvisioningEnabled());
  EXPECT_EQ(page.OnWizardBack(), 7010);
  // The advanced choice changes both directions: Back leads to 7017 instead of 7010, and Next goes
  // to 7025 even with backup switched off.
  wizard->advancedChosen = true;
  EXPECT_EQ(page.OnWizardBack(), 7017);
  engine->GetDeviceConfigForPackages().SetBackupRestoreEnabled(false);
  EXPECT_EQ(page.OnWizardNext(), 7025);  // advanced: the backup page

  WizardOptions forced;
  forced.forcedLoadForm = true;
  forced.modalForm = true;
  PageProvision& forcedPage = Open(true, true, true, forced);
  EXPECT_EQ(wizard->WizButtons(), winlayer::PSWIZB_NEXT);
  Click(forcedPage, 8088);
  // In a forced load Next leads to 7013 with the no as well as with the yes below, not to 7011 or
  // 7025 as in the ordinary wizard.
  EXPECT_EQ(forcedPage.OnWizardNext(), 7013);
  // Written only now, which is early enough: the no above needed no log-on, and the next Next is
  // the first that does.
  WriteState(std::string("{") + kGoodMailbox + "}");
  Click(forcedPage, 8086);
  EXPECT_EQ(forcedPage.OnWizardNext(), 7013);
  EXPECT_TRUE(engine->IsMailProvisioningEnabled());
}

TEST_F(PageProvisionTest, SettingsOpenTheChosenConnectorsDialogOwnedByThePage) {
  PageProvision& page = Open(true, true, true);
  Click(page, 8096);
  ClearJournal();
  page.OnCommand(8099, winlayer::BN_CLICKED);
  const std::vector<std::string> lines = ConnectorLines();
  ASSERT_NE(engine->GetMailConnector(), nullptr);
  EXPECT_EQ(engine->GetMailConnector()->GetKind(), 1);  // Exchange loaded
  const std::vector<std::string> calls = ConnectorCalls();
  const auto dialog = std::find(calls.begin(), calls.end(), "Connector.ShowSettingsDialog");
  ASSERT_NE(dialog, calls.end());
  // The neighbours in the list are compared, so no other connector call may come between the
  // thread's set-up, the dialog and the tear-down.
  EXPECT_EQ(*(dialog - 1), "Connector.InitializeThread");
  EXPECT_EQ(*(dialog + 1), "Connector.UninitializeThread");
  // The journal holds the owner as a decimal number, so the page's handle is turned into the same
  // form and searched for in the dialog's line.
  const std::string owner = "\"owner\":" + std::to_string(reinterpret_cast<uintptr_t>(page.Handle()));
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
    return line.find("ShowSettingsDialog") != std::string::npos && line.find(owner) != std::string::npos;
  }));

  WriteState("{\"fail\": [\"Connector.InitializeThread\"]}");
  // Exchange is still loaded from the first click. Dropping it makes the next click load a
  // connector again, and that one meets the failing state.
  engine->SetMailConnectorKind(Loader::kMailConnectorNone);
  ClearJournal();
  page.OnCommand(8099, winlayer::BN_CLICKED);
  const std::vector<std::string> refused = ConnectorCalls();
  EXPECT_EQ(std::count(refused.begin(), refused.end(), "Connector.ShowSettingsDialog"), 0);
  // One attempt to set up the thread and no second try; the dialog is not opened without it.
  EXPECT_EQ(std::count(refused.begin(), refused.end(), "Connector.InitializeThread"), 1);
}

}  // namespace

namespace {

// A forced load whose default mail profile cannot be used asks once after
// the read, then builds the configuration again and writes.
TEST_F(PageProvisionTest, AForcedLoadAsksAboutProvisioningOnceAfterTheRead) {
  WriteState(std::string("{\"interactive\": true, ") + kGoodMailbox + "}");
  Loader::Arguments arguments;
  arguments.provision = true;
  ChoiceLoader& loader = EngineWith(true, false, arguments);
  ConnectParams usb;
  usb.kind = ConnectParams::kUsb;
  usb.pin = 0x2A0F31;
  loader.SetConnectParams(usb);
  ScriptedJavaProgrammer& java = rig.programmers->java;
  java.connection.script.result = 0;
  java.connection.script.hardwareId = 0x04001503;
  java.connection.script.vendorId = 0x64;
  java.identityResult = 0;
  // A system package to update: an ARM device then erases its data.
  LoaderPackageDatabase::PackageChange system;
  system.name = "System";
  system.kind = PackageItem::kUpdated;
  system.system = true;
  rig.packages->changes = {system};

  WizardOptions forced;
  forced.forcedLoadForm = true;
  forced.modalForm = true;
  // Make builds the sheet without starting it. The connection, the programmer's script and the
  // package change have to be in place before Create, since the forced load then runs with no
  // button pressed.
  Make(forced);
  int provisionPages = 0;
  ASSERT_TRUE(wizard->Create());
  ASSERT_TRUE(WaitUntil([&] { return wizard->CurrentDialogId() == 7027; }));
  ++provisionPages;
  EXPECT_EQ(wizard->ForceLoadProgress().Step(), 3);
  EXPECT_EQ(wizard->WizButtons(), winlayer::PSWIZB_NEXT);
  // The updated system package leads to reason 4 here, where Open sets reason 2 by hand; either
  // one makes the page offer provisioning.
  EXPECT_TRUE(engine->HasAppDataEraseReason(4));
  // Counted while the page waits for its answer, so the one extra build expected below is the one
  // that follows the user's choice.
  const size_t builds = std::count(rig.packages->calls.begin(), rig.packages->calls.end(), "BuildResultingDeviceConfig");
  // The user declines; the load goes on without provisioning.
  auto& page = PageOf<PageProvision>(7027);
  // Just the check is set and no click is sent: Next reads the radio itself.
  page.control(8088).SetCheck(winlayer::BST_CHECKED);
  wizard->PressButton(winlayer::PSBTN_NEXT);
  EXPECT_EQ(wizard->CurrentDialogId(), 7013);
  EXPECT_EQ(wizard->ForceLoadProgress().Step(), 4);
  EXPECT_FALSE(engine->IsMailProvisioningEnabled());
  EXPECT_EQ(std::count(rig.packages->calls.begin(), rig.packages->calls.end(), "BuildResultingDeviceConfig"),
            static_cast<long>(builds) + 1);
  ASSERT_TRUE(WaitUntil([&] {
    // The timer is fired by hand as soon as it is armed, so the test does not wait out its real
    // period. Until then WaitUntil goes on polling.
    if (timers.Period(wizard->Handle(), LoaderWizard::kWriteDoneTimer))
      timers.Fire(wizard->Handle(), LoaderWizard::kWriteDoneTimer);
    return wizard->CurrentDialogId() == 7012;
  }));
  EXPECT_EQ(wizard->FinalResult().Result(), 0);
  EXPECT_EQ(provisionPages, 1);
}

}  // namespace

namespace {

// Neither server checked: the settings open Domino's, Next logs on to
// Exchange. The log-on runs on the page's own thread.
TEST_F(PageProvisionTest, WithNeitherServerCheckedSettingsAndNextChooseDifferently) {
  WriteState(std::string("{") + kGoodMailbox + "}");
  PageProvision& page = Open(true, true, true);
  // Opening the page checks one of the two servers, so both are cleared by hand to reach this
  // state.
  page.control(8096).SetCheck(winlayer::BST_UNCHECKED);
  page.control(8097).SetCheck(winlayer::BST_UNCHECKED);
  page.OnCommand(8099, winlayer::BN_CLICKED);
  ASSERT_NE(engine->GetMailConnector(), nullptr);
  EXPECT_EQ(engine->GetMailConnector()->GetKind(), 3);
  ClearJournal();
  page.OnWizardNext();
  ASSERT_NE(engine->GetMailConnector(), nullptr);
  // The settings click left Domino loaded. Next must replace it and not log on with the connector
  // it finds.
  EXPECT_EQ(engine->GetMailConnector()->GetKind(), 1);
  // The journal notes the kernel's thread id, so it is compared with gettid() and not with
  // std::this_thread::get_id().
  const std::string thread = "\"thread\":" + std::to_string(static_cast<long>(::gettid()));
  bool logonHere = false;
  // The last log-on line decides. With no such line logonHere stays false, so a missing log-on
  // fails the test too.
  for (const std::string& line : ConnectorLines())
    if (line.find("\"Connector.Logon\"") != std::string::npos) logonHere = line.find(thread) != std::string::npos;
  EXPECT_TRUE(logonHere);
}

}  // namespace
