// The welcome page: the device-switch run's skip, where Next leads for each
// connection record, the desktop program's password before the connection,
// the dial-up check, and Cancel.

#include <QtWidgets/QWidget>

#include "platform/window/MessageBox.h"
#include "ui/dialogs/DesktopPasswordRequest.h"
#include "ui/dialogs/StringTexts.h"
#include "ui/support/PageFixture.h"
#include "ui/wizard/pages/PageFinalResult.h"
#include "ui/wizard/pages/PageWelcome.h"

namespace {

// Presses Next or Cancel on the welcome page and checks where the wizard goes, what the engine was
// told and whether a connection thread was started. The engine's mode, arguments and connection
// record, and the attached devices, are set up before the button is pressed, as they decide the
// way. Pages are told apart by dialog id, and the rig's thread count shows whether a connection
// was tried at all. Where the engine or the connection is held, the test looks at the wizard first
// and lets go afterwards.
class WelcomePageTest : public PageTest {
 protected:
  // The password fetch is set through a free function and its lambda refers to a test's locals.
  // Clearing it here also covers a test that an ASSERT has ended early.
  void TearDown() override {
    SetDesktopPasswordFetch(nullptr);
    PageTest::TearDown();
  }
  PageWelcome& Page() { return wizard->Welcome(); }
};

TEST_F(WelcomePageTest, ADeviceSwitchRunStartsOnTheApplicationPage) {
  for (int mode : {6, 8}) {
    wizard.reset();
    Engine().SetInvocationMode(mode);
    Open();
    EXPECT_EQ(wizard->CurrentDialogId(), 7010) << mode;
  }
  // Mode 2 is the contrast: the wizard stays on the welcome page, with Next as its one button.
  Engine().SetInvocationMode(2);
  Open();
  EXPECT_EQ(wizard->CurrentDialogId(), 7006);
  EXPECT_EQ(wizard->WizButtons(), winlayer::PSWIZB_NEXT);
}

TEST_F(WelcomePageTest, NextLeadsByTheConnectionRecord) {
  struct Case {
    const char* name;
    ConnectParams record;
    bool automatic;
    int page;
    int result;  // on the final page; -1 when not there
  } cases[] = {
      {"no device named", ConnectParams(), false, 7007, -1},
      {"a serial port without a number", [] {
         // Only the kind is set, so the port keeps its default and the record names no device;
         // Next must ask for one on page 7007.
         ConnectParams serial;
         serial.kind = ConnectParams::kSerial;
         return serial;
       }(),
       false, 7007, -1},
      {"no device attached for the automatic choice", ConnectParams(), true, 7012, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    wizard.reset();
    engine.reset();
    Loader::Arguments arguments;
    // With defaultUsb the engine is to pick a device itself. None is attached here, so the run
    // ends on the final page with result 5 and does not ask.
    arguments.defaultUsb = c.automatic;
    Engine(arguments).SetConnectParams(c.record);
    Open();
    wizard->PressButton(winlayer::PSBTN_NEXT);
    EXPECT_EQ(wizard->CurrentDialogId(), c.page);
    if (c.result >= 0) {
      EXPECT_EQ(wizard->FinalResult().Result(), c.result);
    }
    // None of these ways may start a connection.
    EXPECT_EQ(*rig.threadStarts, 0);
  }
}

TEST_F(WelcomePageTest, ANamedDeviceIsConnectedAtOnceAfterTheDesktopProgramsPassword) {
  Handheld("a", 0x2A0F31);
  UsbDevice();
  ScriptJavaConnect();
  // Starts at -1 so that a fetch that is never called fails the check for 0 below.
  int startsAtFetch = -1;
  SetDesktopPasswordFetch([&](Loader& asked) {
    EXPECT_EQ(&asked, engine.get());
    startsAtFetch = *rig.threadStarts;
  });
  // Keeps the connection from completing, so that the disabled page and the missing buttons can be
  // seen before the sheet moves on to 7009.
  rig.programmers->java.connection.script.blocks = true;
  Open();
  wizard->PressButton(winlayer::PSBTN_NEXT);
  EXPECT_EQ(startsAtFetch, 0);  // before the connection
  EXPECT_EQ(*rig.threadStarts, 1);
  EXPECT_EQ(wizard->CurrentDialogId(), 7006);
  EXPECT_FALSE(Page().Window()->isEnabled());
  EXPECT_EQ(wizard->WizButtons(), 0u);
  // The attempt shows in control 8060.
  ASSERT_TRUE(WaitUntil([&] { return Page().control(8060).IsVisible(); }));
  EXPECT_EQ(Page().control(8060).Text(), StringTextW(6135));
  rig.programmers->java.connection.Unblock();
  ASSERT_TRUE(WaitUntil([&] { return wizard->CurrentDialogId() == 7009; }));
}

TEST_F(WelcomePageTest, AnAutomaticDeviceIsTheFirstAttachedOne) {
  Handheld("a", 0x2A0F31);
  UsbDevice(true);
  ScriptJavaConnect();
  Open();
  wizard->PressButton(winlayer::PSBTN_NEXT);
  EXPECT_EQ(engine->GetConnectParams().kind, ConnectParams::kUsb);
  // The record was not filled in by the test: PIN and GUID come from the attached device, and the
  // GUID begins with the PIN padded to eight hex digits, 002A0F31.
  EXPECT_EQ(engine->GetConnectParams().pin, 0x2A0F31u);
  EXPECT_EQ(engine->GetConnectParams().deviceGuid, u"{002A0F31-0000-4000-8000-000000000001}");
  EXPECT_EQ(*rig.threadStarts, 1);
}

TEST_F(WelcomePageTest, AConnectedDeviceGoesToTheApplicationPageAndABusyEngineToTheFinalPage) {
  ConnectFirst();
  Open();
  wizard->PressButton(winlayer::PSBTN_NEXT);
  EXPECT_EQ(wizard->CurrentDialogId(), 7010);
  EXPECT_EQ(wizard->BackLevelChecks(), 1);

  // Without a connected device Next has to connect again, and the held engine refuses that with
  // kLaunchBusy.
  engine->DisconnectDevice();
  SyncEvent release(true, false);
  HoldTheEngine(release);
  wizard.reset();
  Open();
  wizard->PressButton(winlayer::PSBTN_NEXT);
  EXPECT_EQ(wizard->CurrentDialogId(), 7012);
  EXPECT_EQ(wizard->FinalResult().Result(), Loader::kLaunchBusy);
  Release(release);
}

TEST_F(WelcomePageTest, CancelOnTheDialUpWarningEndsWithTheDefaultFailure) {
  auto device = Handheld("a", 0x2A0F31);
  SetModem(device, true);
  UsbDevice();
  Open();
  // The answer is queued before Next, because the box opens and is answered inside PressButton.
  TestDialogs().AnswerBox(win::IDCANCEL);
  wizard->PressButton(winlayer::PSBTN_NEXT);
  ASSERT_EQ(TestDialogs().Count("box"), 1u);
  // 0x35 is the warning icon, 0x30, with the Retry and Cancel buttons, 0x5.
  EXPECT_EQ(TestDialogs().RecordsOf("box")[0].style, 0x35u);
  EXPECT_EQ(TestDialogs().RecordsOf("box")[0].owner, Page().Handle());
  EXPECT_EQ(wizard->CurrentDialogId(), 7012);
  EXPECT_EQ(wizard->FinalResult().control(PageFinalResult::kTitle).Text(), StringTextW(6091));
  EXPECT_EQ(wizard->FinalResult().control(PageFinalResult::kText).Text(), StringTextW(6093));
  EXPECT_EQ(*rig.threadStarts, 0);
}

TEST_F(WelcomePageTest, CancelAsksTheEngineToStopAndLetsTheSheetClose) {
  WizardOptions modal;
  // The sheet is opened in its modal form, and after Cancel its window handle is gone while the
  // engine keeps the abort request and final result 6.
  modal.modalForm = true;
  Open(modal);
  wizard->CancelPressed();
  EXPECT_TRUE(engine->IsAbortRequested());
  EXPECT_EQ(wizard->Handle(), nullptr);
  EXPECT_EQ(engine->finalResult, 6);
}

}  // namespace
