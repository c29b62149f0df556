// The application-update page's two answers and the provisioning page on
// a real engine whose mail session loads the test connector: the presets,
// the log-on on the engine's log-on thread while the page keeps its
// events flowing, each failure, and the mismatch question.

#include <QtCore/QTimer>

#include <atomic>
#include <fstream>

#include "foundation/text/TextHelpers.h"
#include "platform/window/MessageBox.h"
#include "postwick/PostwickAbi.h"
#include "ui/support/TestConnectors.h"
#include "ui/switchwizard/SwitchWizardFixture.h"
#include "ui/switchwizard/pages/PageMigrationAppLoad.h"
#include "ui/switchwizard/pages/PageMigrationFinalResult.h"
#include "ui/switchwizard/pages/PageMigrationProvision.h"

namespace {

using winlayer::BST_CHECKED;
using winlayer::BST_UNCHECKED;

// A mailbox state with which the log-on succeeds. The mismatch test relies on its serviceUid,
// "S1". The pin is written in decimal: 708529246 is 0x2A3B4C5E, one above the PIN that
// ConnectEngine uses by default.
const char* kGoodMailbox =
    "{\"configuration\": {\"serviceUid\": \"S1\", \"encryptionKind\": 1, \"keyLength\": 16, "
    "\"keys\": {\"1\": {\"current\": {\"name\": \"A+B+1\", \"data\": \"000102030405060708090A0B0C0D0E0F\"}}}, "
    "\"device\": {\"pin\": 708529246}}}";

// Runs the provisioning tests on an engine with a connector folder of its own and a gate before
// each thread it starts. The connector's behaviour is scripted through a JSON file named in the
// environment. A test writes that state, calls EngineWith, and only then opens a wizard, because
// the wizard takes whatever engine exists at that moment.
class ProvisionTest : public SwitchWizardTest {
 protected:
  void SetUp() override {
    SwitchWizardTest::SetUp();
    home = std::getenv("LOADER_HOME");
    statePath = home + "/postwick-state.json";
    setenv("POSTWICK_FAKE_STATE", statePath.c_str(), 1);
    // The path stays the same for a given home, so writing an empty object keeps one test's state
    // from reaching the next.
    WriteState("{}");
  }
  // The base goes first: it destroys the wizard and the engine while the state variable is still
  // set. The event switch is static and would otherwise stay on for later tests in the same
  // process.
  void TearDown() override {
    SwitchWizardTest::TearDown();
    PageMigrationProvision::SetEventCreationFailsForTesting(false);
    unsetenv("POSTWICK_FAKE_STATE");
  }
  // A device-switch engine that may provision, its connector folder
  // holding the connectors asked for; every thread it starts waits for
  // `threadGate`.
  SwitchLoader& EngineWith(bool mapi, bool notes) {
    // The engine before goes first: its connector with it.
    wizard.reset();
    // Delivers what is still posted before the engine is destroyed, in the same order as the
    // base's TearDown.
    ProcessEvents();
    engine.reset();
    const std::string folder = MakeTestConnectorFolder(home, mapi, notes);
    LoaderEnvironment environment = rig.Environment();
    environment.mailConnectorFolder = folder;
    // The rig's own start function is kept and wrapped, so its thread count and its refusals still
    // work. Only the body handed to it changes.
    auto start = environment.startThread;
    auto gate = threadGate;
    environment.startThread = [start, gate](std::function<void()> body, std::thread& thread) {
      return start(
          [gate, body = std::move(body)] {
            // The wait happens on the new thread, not in the caller. Starting a thread therefore
            // returns at once even while the gate is closed. The lambda holds its own share of the
            // gate.
            gate->Wait(UINT64_MAX);
            body();
          },
          thread);
    };
    Loader::Arguments arguments;
    arguments.provision = true;
    arguments.registryRoot = "Software\\Orvanta\\Driftwhale";
    // Engine() returns an engine that already exists, so a later Open uses this one and does not
    // build the default one without connectors.
    engine = std::make_unique<SwitchLoader>(std::move(environment), arguments);
    engine->SetInvocationMode(6);
    return *engine;
  }
  // The provisioning page of a wizard whose provisioning offer is the
  // engine's.
  PageMigrationProvision& ShowProvision() {
    Open(1);
    // TestMigrationWizard starts with `offered` holding false, which is an answer. Only the empty
    // optional passes the question on to the engine. This must come after Open, which makes a new
    // wizard, and before the page's first activation, which sets the presets.
    wizard->offered.reset();
    wizard->SetCurSelId(7041);
    return wizard->Provision();
  }
  // The temporary stream closes at the end of the statement, so the file is complete before a
  // connector can read it.
  void WriteState(const std::string& json) { std::ofstream(statePath, std::ios::trunc) << json; }
  void Choose(PageMigrationProvision& page, int id) {
    // The box is set first, so that the page's handler finds the new choice when the click
    // notification is passed to it by hand.
    page.control(id).SetCheck(BST_CHECKED);
    page.OnCommand(id, winlayer::BN_CLICKED);
  }

  std::string home, statePath;
  // Open from the start, so threads run through unless a test closes the gate with Reset.
  std::shared_ptr<SyncEvent> threadGate = std::make_shared<SyncEvent>(true, true);
};

// --- The application-update page ---

TEST_F(SwitchWizardTest, YesOnTheUpdatePageEndsTheWizardForTheLoaderWizard) {
  Open(1);
  wizard->m_systemUpdatesAvailable = true;
  wizard->SetCurSelId(7038);
  PageMigrationAppLoad& page = wizard->AppLoad();
  EXPECT_EQ(page.control(8117).GetCheck(), BST_CHECKED);
  EXPECT_EQ(page.control(8118).GetCheck(), BST_UNCHECKED);
  EXPECT_EQ(Buttons(), winlayer::PSWIZB_NEXT);
  wizard->PressButton(winlayer::PSBTN_NEXT);
  EXPECT_TRUE(wizard->m_loadUpdatesChosen);
  EXPECT_EQ(wizard->Handle(), nullptr);
  // The result is kept on the engine, so it can still be read once the wizard's window is gone.
  EXPECT_EQ(engine->finalResult, 6);
}

TEST_F(SwitchWizardTest, NoOnTheUpdatePagePlansTheRestoreAndGoesOn) {
  // A problem of kind 7 stops the restore on the final page, while kind 11 lets it go on to 7033.
  // Without problems the offer decides: with a default mail session the provisioning page is
  // skipped (7033), without one it is shown (7041).
  struct Case {
    std::vector<int> problems;
    bool offered, defaultSession;
    int shown;
  } cases[] = {{{7}, false, false, 7034},
               {{11}, false, false, 7033},
               {{}, true, true, 7033},
               {{}, true, false, 7041}};
  for (const Case& c : cases) {
    Open(1);
    wizard->offered = c.offered;
    engine->SetDefaultMailProfile(c.defaultSession);
    // The list belongs to the rig and outlives each wizard. Without clearing it, the second row
    // would still carry the first row's kind 7.
    rig.programmers->java.validateProblems.clear();
    for (int kind : c.problems) {
      LoadProblem problem;
      problem.kind = kind;
      rig.programmers->java.validateProblems.push_back(problem);
    }
    wizard->SetCurSelId(7038);
    wizard->AppLoad().control(8118).SetCheck(BST_CHECKED);
    wizard->PressButton(winlayer::PSBTN_NEXT);
    EXPECT_FALSE(wizard->m_loadUpdatesChosen);
    EXPECT_TRUE(log.Has("Validate restore data"));
    EXPECT_EQ(wizard->CurrentDialogId(), c.shown) << c.problems.size() << c.offered << c.defaultSession;
    if (c.shown == 7034) {
      // Code 3 comes from the validation here; on the transfer page the same number reports a busy
      // engine.
      EXPECT_EQ(wizard->FinalResult().m_code, 3);
    }
  }
  wizard->SetCurSelId(7038);
  wizard->PressButton(winlayer::PSBTN_BACK);
  EXPECT_EQ(wizard->CurrentDialogId(), 7032);
}

TEST_F(ProvisionTest, ASessionThatStartsNowLeadsToTheConfirmation) {
  WriteState(kGoodMailbox);
  EngineWith(true, false);
  Open(1);
  wizard->offered.reset();
  ASSERT_TRUE(engine->ShouldOfferProvisioning());
  wizard->SetCurSelId(7038);
  wizard->AppLoad().control(8118).SetCheck(BST_CHECKED);
  wizard->PressButton(winlayer::PSBTN_NEXT);
  // In the table above, an offer without a default session ended on 7041. Here the connector and
  // the mailbox let the session start during Next, so the page has nothing left to ask and is
  // passed over.
  EXPECT_EQ(wizard->CurrentDialogId(), 7033);
  EXPECT_TRUE(engine->IsMailProvisioningEnabled());
  EXPECT_TRUE(engine->IsMailDefaultProfile());
}

// --- The provisioning page ---

TEST_F(ProvisionTest, TheFirstActivationPresetsAndLaterOnesKeepTheChoice) {
  EngineWith(false, true);
  PageMigrationProvision& page = ShowProvision();
  EXPECT_EQ(page.control(8097).GetCheck(), BST_CHECKED);  // the default kind, Domino
  EXPECT_EQ(page.control(8086).GetCheck(), BST_CHECKED);  // offered
  EXPECT_FALSE(page.control(8096).IsEnabled());           // no Exchange connector
  EXPECT_TRUE(page.control(8097).IsEnabled());
  EXPECT_TRUE(page.control(8099).IsEnabled());
  EXPECT_FALSE(page.m_warningIcon.IsVisible());
  EXPECT_EQ(Buttons(), winlayer::PSWIZB_NEXT);
  Choose(page, 8088);
  EXPECT_EQ(page.control(8086).GetCheck(), BST_UNCHECKED);
  EXPECT_FALSE(page.control(8097).IsEnabled());
  EXPECT_FALSE(page.control(8099).IsEnabled());
  EXPECT_TRUE(page.m_warningIcon.IsVisible());
  // The engine's kind is changed behind the page before it is shown again. If the presets ran a
  // second time, the user's "do not activate" would be lost.
  engine->SetMailConnectorKind(0);
  wizard->SetCurSelId(7033);
  wizard->SetCurSelId(7041);
  EXPECT_EQ(page.control(8088).GetCheck(), BST_CHECKED);
  EXPECT_FALSE(page.m_firstActivation);
}

TEST_F(ProvisionTest, WithoutConnectorsNeitherServerKindCanBeChosen) {
  EngineWith(false, false);
  PageMigrationProvision& page = ShowProvision();
  // Activation is chosen by hand because "do not activate" disables the kinds whatever connectors
  // exist. Only with 8086 on does their state show that the connectors are absent.
  Choose(page, 8086);
  EXPECT_FALSE(page.control(8096).IsEnabled());
  EXPECT_FALSE(page.control(8097).IsEnabled());
  EXPECT_TRUE(page.control(8099).IsEnabled());
  // Not offered either: "do not activate" is the preset.
  wizard->offered.reset();
  EXPECT_FALSE(engine->ShouldOfferProvisioning());
}

TEST_F(ProvisionTest, NotActivatingClearsTheRequestWithoutALogOn) {
  EngineWith(true, true);
  PageMigrationProvision& page = ShowProvision();
  // The request is set beforehand, so that the check below sees it being cleared and not merely
  // never made.
  engine->SetMailProvisioningEnabled(true);
  Choose(page, 8088);
  const int starts = *rig.threadStarts;
  EXPECT_EQ(page.OnWizardNext(), 7033);
  EXPECT_FALSE(engine->IsMailProvisioningEnabled());
  EXPECT_EQ(*rig.threadStarts, starts);
}

TEST_F(ProvisionTest, TheLogOnRunsOnItsOwnThreadWhileThePageServesItsEvents) {
  WriteState(kGoodMailbox);
  EngineWith(true, true);
  PageMigrationProvision& page = ShowProvision();
  Choose(page, 8096);
  // Closed only after the page is up, so the one thread held back is the log-on that Next starts.
  threadGate->Reset();
  std::atomic<bool> served{false};
  // Served only inside the page's wait: the log-on cannot end before.
  QTimer::singleShot(0, [&] {
    served = true;
    threadGate->Set();
  });
  const int starts = *rig.threadStarts;
  // Next starts the log-on thread, which stops at the gate. The page's wait handles events, so the
  // zero timer fires and opens the gate, and the log-on can finish. A wait that handled no events
  // would never return here.
  EXPECT_EQ(page.OnWizardNext(), 7033);
  EXPECT_TRUE(served.load());
  EXPECT_EQ(*rig.threadStarts, starts + 1);
  EXPECT_TRUE(engine->IsMailProvisioningEnabled());
  ASSERT_NE(engine->GetMailConnector(), nullptr);
  EXPECT_EQ(engine->GetMailConnector()->GetKind(), 1);
  EXPECT_EQ(TestDialogs().Count("box"), 0u);
}

TEST_F(ProvisionTest, EachFailureUnloadsTheConnectorAndStaysOnThePage) {
  struct Case {
    const char* name;
    std::string state;
    // A positive value is the number whose GetMailErrorText the box must show. With -1 a box is
    // expected but its text is not compared.
    int error;  // 0: no box
  } cases[] = {
      {"log-on needs the user", "{\"logonResult\": 4}", 0},
      {"log-on failed", "{\"logonResult\": 5}", 2},
      {"properties unreadable", "{\"fail\": [\"Connector.GetDirectives\"]}", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteState(c.state);
    TestDialogs().Reset();
    // A new engine for each row, so a connector loaded in one row cannot be mistaken for the next
    // row's.
    EngineWith(true, true);
    PageMigrationProvision& page = ShowProvision();
    Choose(page, 8096);
    EXPECT_EQ(page.OnWizardNext(), 7041);
    EXPECT_EQ(engine->GetMailConnector(), nullptr);
    EXPECT_FALSE(engine->IsMailProvisioningEnabled());
    auto boxes = TestDialogs().RecordsOf("box");
    ASSERT_EQ(boxes.size(), c.error ? 1u : 0u);
    if (c.error) {
      EXPECT_EQ(boxes[0].caption, u"Provisioning error");
      EXPECT_EQ(boxes[0].style, 0x30u);
      EXPECT_EQ(boxes[0].owner, page.Handle());
    }
    if (c.error > 0) {
      const qor::QORString text = engine->GetMailErrorText(c.error);
      EXPECT_EQ(boxes[0].text, std::u16string(text.WideText()));
    }
    // Next has to be available again after a failure, so that the user can change the choice or
    // retry.
    EXPECT_EQ(Buttons(), winlayer::PSWIZB_NEXT);
    wizard.reset();
  }
}

TEST_F(ProvisionTest, ADeviceThatRefusesTheAccountIsAskedAbout) {
  for (int answer : {win::IDNO, win::IDYES}) {
    WriteState(kGoodMailbox);
    TestDialogs().Reset();
    EngineWith(true, true);
    PageMigrationProvision& page = ShowProvision();
    Choose(page, 8097);
    // The mailbox carries the service uid "S1" and the device accepts only "OTHER", so the log-on
    // succeeds and the page has to ask about the mismatch.
    engine->SetEnterpriseServiceUids({"OTHER"});
    // The answer is laid down beforehand because the box opens and closes inside OnWizardNext.
    TestDialogs().AnswerBox(answer);
    EXPECT_EQ(page.OnWizardNext(), answer == win::IDNO ? 7041 : 7033);
    auto boxes = TestDialogs().RecordsOf("box");
    ASSERT_EQ(boxes.size(), 1u);
    // This style is the error boxes' 0x30 with 0x04 added, since this box asks a question.
    EXPECT_EQ(boxes[0].style, 0x34u);
    EXPECT_EQ(boxes[0].caption, u"Provisioning error");
    EXPECT_EQ(boxes[0].text, WrapTextW(Text(6312).c_str(), 75));
    EXPECT_EQ(engine->IsMailProvisioningEnabled(), answer == win::IDYES);
    // No keeps the session logged on.
    EXPECT_NE(engine->GetMailSessionThread(), 0u);
    wizard.reset();
  }
}

TEST_F(ProvisionTest, ALogOnEventThatCannotBeMadeCountsAsAFailedLogOn) {
  WriteState(kGoodMailbox);
  EngineWith(true, true);
  PageMigrationProvision& page = ShowProvision();
  Choose(page, 8096);
  // The mailbox is good and the connector present, so the missing event is the only cause of the
  // failure. The user sees the same text, number 2, as for a log-on that failed by itself.
  PageMigrationProvision::SetEventCreationFailsForTesting(true);
  EXPECT_EQ(page.OnWizardNext(), 7041);
  EXPECT_TRUE(log.Has("Failed to log on to Postwick session", 1));
  auto boxes = TestDialogs().RecordsOf("box");
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, std::u16string(engine->GetMailErrorText(2).WideText()));
  EXPECT_EQ(engine->GetMailConnector(), nullptr);
}

TEST_F(ProvisionTest, SettingsOpenTheChosenConnectorsDialog) {
  EngineWith(true, true);
  PageMigrationProvision& page = ShowProvision();
  Choose(page, 8096);
  // The settings button loads the connector for the chosen kind by itself, without Next and with
  // no mailbox in the state file.
  page.OnCommand(8099, winlayer::BN_CLICKED);
  ASSERT_NE(engine->GetMailConnector(), nullptr);
  EXPECT_EQ(engine->GetMailConnector()->GetKind(), 1);
}

}  // namespace
