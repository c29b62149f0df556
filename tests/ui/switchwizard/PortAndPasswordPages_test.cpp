// The port page on the simulated device manager (attach and detach arrive
// on the monitor's thread), its refusal of the old device on the new side,
// its detection retry and the device manager's property 4097; and the
// password page's texts, its 31-character limit and its answers.

#include <QtWidgets/QAbstractButton>

#include <atomic>
#include <optional>

#include "platform/devmgr/DeviceManagerServer.h"
#include "platform/window/MessageBox.h"
#include "ui/switchwizard/SwitchWizardFixture.h"
#include "ui/switchwizard/pages/PageMigrationFinalResult.h"
#include "ui/switchwizard/pages/PageMigrationPassword.h"
#include "ui/switchwizard/pages/PageMigrationPortSelect.h"

namespace {

using winlayer::PSWIZB_BACK;
using winlayer::PSWIZB_NEXT;

// Follows the port page from a device's arrival to the connection it is chosen for, and the
// password page from the engine's request to its answer. Devices come and go on another thread, so
// tests wait for the list to reach a count before they read it. The selected entry decides whether
// Next is allowed; pressing Next hands its PIN to the engine, and a failed connection comes back
// to the page. In the password tests that expect an answer, a second thread stays blocked in the
// engine's request while the test works the page.
constexpr uint32_t kOld = 0x2A3B4C5D;
constexpr uint32_t kA = 0x2A3B4C60;
constexpr uint32_t kB = 0x2A3B4C61;

// The value property 4097 was last set to, or none.
std::optional<DWORD> ManagerFlag() {
  RegKey key(win::HKEY_CURRENT_USER, platform::kDeviceManagerKey, false, win::KEY_READ);
  DWORD value = 0;
  // Kept apart from 0: none means the value was never written, 0 that the manager is paused, and 1
  // that it was released again.
  if (!key.QueryDWORD("4097", &value)) return std::nullopt;
  return value;
}

// The list is fetched through the current sheet on each call, so no control is held from an
// earlier one.
class PortPageTest : public SwitchWizardTest {
 protected:
  winlayer::Control List() { return wizard->PortSelect().control(8001); }
  std::vector<std::u16string> Entries() {
    std::vector<std::u16string> entries;
    for (int i = 0; i < List().GetCount(); ++i) entries.push_back(List().GetItemText(i));
    return entries;
  }
  // The port page for the new device, with `old` as the old device.
  void OnNewDevice(uint32_t old = kOld, const ConnectParams* target = nullptr) {
    Open(1, nullptr, target);
    // Set by hand, because a sheet that starts on the new device has not loaded an old one. It has
    // to precede the page change, as the page compares its entries with this PIN.
    wizard->m_oldDevicePin = old;
    wizard->SetCurSelId(7036);
  }
  bool WaitForEntries(int count) {
    return WaitUntil([&] { return List().GetCount() == count; });
  }
};

TEST_F(PortPageTest, ListsUsbDevicesNewestFirstOnceEach) {
  Handheld("zero", 0);
  Open();
  wizard->SetCurSelId(7036);
  // A PIN of 0 is listed as UNKNOWN and not as a number.
  EXPECT_EQ(Entries(), std::vector<std::u16string>{u"USB-PIN: UNKNOWN"});
  auto old = Handheld("old", kOld);
  ASSERT_TRUE(WaitForEntries(2));
  EXPECT_EQ(Entries(), (std::vector<std::u16string>{u"USB-PIN: 2A3B4C5D", u"USB-PIN: UNKNOWN"}));
  EXPECT_EQ(wizard->PortSelect().m_pinToGuid.at(kOld), u"{2A3B4C5D-0000-4000-8000-000000000001}");
  // Attached again: nothing added.
  devsim::Simulator::Instance().Detach(old);
  // Waiting for the removal first matters: otherwise the wait for two entries below could succeed
  // on the list as it was before the detach.
  ASSERT_TRUE(WaitForEntries(1));
  devsim::Simulator::Instance().Attach(old);
  ASSERT_TRUE(WaitForEntries(2));
  // The same PIN under another GUID: entries are told apart by PIN, so the count stays at two.
  wizard->PortSelect().OnDeviceAttached(kOld, u"{again}");
  EXPECT_EQ(List().GetCount(), 2);
  EXPECT_EQ(List().GetCurSel(), 0);
  EXPECT_EQ(Buttons(), PSWIZB_BACK | PSWIZB_NEXT);
}

TEST_F(PortPageTest, OnTheNewSideTheOldDeviceIsRefused) {
  Handheld("old", kOld);
  OnNewDevice();
  // The old device is the only entry, so there is nothing Next could accept.
  EXPECT_EQ(Buttons(), PSWIZB_BACK);
  PageMigrationPortSelect& page = wizard->PortSelect();
  Handheld("a", kA);
  ASSERT_TRUE(WaitForEntries(2));
  // The other device is chosen as it comes.
  EXPECT_EQ(List().GetCurSel(), 0);
  EXPECT_EQ(Buttons(), PSWIZB_BACK | PSWIZB_NEXT);
  // The user picks the old one.
  List().SetCurSel(1);
  EXPECT_TRUE(page.control(8115).IsVisible());
  EXPECT_TRUE(page.m_warningIcon.IsVisible());
  EXPECT_EQ(Buttons(), PSWIZB_BACK);
  List().SetCurSel(0);
  EXPECT_FALSE(page.control(8115).IsVisible());
  EXPECT_FALSE(page.m_warningIcon.IsVisible());
  EXPECT_EQ(Buttons(), PSWIZB_BACK | PSWIZB_NEXT);
  // Detection is available here because no new device was given to the sheet.
  EXPECT_TRUE(page.control(8061).IsEnabled());
  EXPECT_EQ(page.control(8115).Text(), u"You have selected your original device. Select the port for your new device.");
}

TEST_F(PortPageTest, AGivenNewDeviceIsSelectedAsItAttachesAndDetectionIsOff) {
  Handheld("a", kA);
  ConnectParams target = Usb(kB);
  OnNewDevice(kOld, &target);
  // A given new device leaves nothing to detect.
  EXPECT_FALSE(wizard->PortSelect().control(8061).IsEnabled());
  Handheld("b", kB);
  // Attached after the wanted device, so that one ends up at index 1, between the two others.
  // Neither taking the newest entry nor keeping the first selection would pass.
  Handheld("old", kOld);
  ASSERT_TRUE(WaitForEntries(3));
  EXPECT_EQ(List().GetItemText(List().GetCurSel()), u"USB-PIN: 2A3B4C61");
}

TEST_F(PortPageTest, DetectionTriesTheNextMatchingEntryAndEndsAfterTheLast) {
  // The order of attaching puts the old device in the middle: 2A3B4C60 at 0, the old one at 1 and
  // 2A3B4C61 at 2. Detection then has to step over it.
  Handheld("b", kB);
  Handheld("old", kOld);
  Handheld("a", kA);
  OnNewDevice();
  ASSERT_EQ(Entries(), (std::vector<std::u16string>{u"USB-PIN: 2A3B4C60", u"USB-PIN: 2A3B4C5D", u"USB-PIN: 2A3B4C61"}));
  PageMigrationPortSelect& page = wizard->PortSelect();
  static_cast<QAbstractButton*>(page.control(8061).Widget())->click();
  ASSERT_TRUE(page.m_detect);
  // Holds the first attempt open, so that the page can be examined while the connection is under
  // way.
  rig.programmers->java.connection.script.blocks = true;
  wizard->PressButton(winlayer::PSBTN_NEXT);
  EXPECT_EQ(Buttons(), 0u);
  EXPECT_FALSE(page.Window()->isEnabled());
  EXPECT_EQ(engine->GetConnectParams().pin, kA);
  EXPECT_EQ(engine->GetConnectParams().deviceGuid, u"{2A3B4C60-0000-4000-8000-000000000001}");
  // The attempt must have reached the programmer before progress is reported for it.
  ASSERT_EQ(rig.programmers->java.connection.entered.Wait32(60000), 1);
  auto* record = new LoaderProgress;
  record->taskId = 3;
  Worker([&] { wizard->Progress(lop_connect, record); });
  ProcessEvents();
  // The line is made of the entry being tried and the text of the reported task.
  EXPECT_EQ(page.control(8060).Text(), u"Trying USB-PIN: 2A3B4C60: Connecting to the device (JVM)...");
  EXPECT_TRUE(page.control(8060).IsVisible());
  // A fails: B is tried, not the old device.
  rig.programmers->java.connection.script.blocks = false;
  rig.programmers->java.connection.Unblock();
  Settle();
  // From 0 straight to 2, past the old device at 1.
  EXPECT_EQ(List().GetCurSel(), 2);
  EXPECT_EQ(engine->GetConnectParams().pin, kB);
  // B fails too, and is the last.
  Settle();
  EXPECT_EQ(wizard->CurrentDialogId(), 7034);
  EXPECT_EQ(wizard->FinalResult().m_code, 5);
}

TEST_F(PortPageTest, WithoutDetectionAFailedConnectionEndsTheRun) {
  Handheld("a", kA);
  Open();
  wizard->SetCurSelId(7036);
  // Detection was not switched on, so the first failure is final and its code 5 is passed on.
  wizard->PressButton(winlayer::PSBTN_NEXT);
  Settle();
  EXPECT_EQ(wizard->CurrentDialogId(), 7034);
  EXPECT_EQ(wizard->FinalResult().m_code, 5);
}

TEST_F(PortPageTest, DetachingMovesTheSelectionAndAnEmptyListLeavesBackOnly) {
  auto b = Handheld("b", kB);
  auto a = Handheld("a", kA);
  OnNewDevice();
  ASSERT_EQ(List().GetCurSel(), 0);
  devsim::Simulator::Instance().Detach(a);
  ASSERT_TRUE(WaitForEntries(1));
  // The selected entry is gone, and the selection passes to the one that remains instead of being
  // lost, which keeps Next available.
  EXPECT_EQ(List().GetItemText(List().GetCurSel()), u"USB-PIN: 2A3B4C61");
  // The GUID map has to shrink with the list, or a detached device could still be looked up.
  EXPECT_EQ(wizard->PortSelect().m_pinToGuid.count(kA), 0u);
  EXPECT_EQ(Buttons(), PSWIZB_BACK | PSWIZB_NEXT);
  devsim::Simulator::Instance().Detach(b);
  ASSERT_TRUE(WaitForEntries(0));
  EXPECT_EQ(Buttons(), PSWIZB_BACK);
  wizard->PressButton(winlayer::PSBTN_BACK);
  EXPECT_EQ(wizard->CurrentDialogId(), 7032);
}

TEST_F(PortPageTest, CancellingTheDialUpQuestionShowsTheFinalPagesInitialCode) {
  auto a = Handheld("a", kA);
  // A device that reports a modem makes Next ask before it connects.
  a->UpdateIdentity([](devsim::DeviceIdentity& id) { id.modem = true; });
  Open();
  wizard->SetCurSelId(7036);
  // Queued in advance, because the box comes up and is answered inside PressButton.
  TestDialogs().AnswerBox(win::IDCANCEL);
  wizard->PressButton(winlayer::PSBTN_NEXT);
  EXPECT_EQ(TestDialogs().Count("box"), 1u);
  EXPECT_EQ(wizard->CurrentDialogId(), 7034);
  // No operation has run, so this 2 is the code the final page starts with and not a result from
  // the engine.
  EXPECT_EQ(wizard->FinalResult().m_code, 2);
  EXPECT_FALSE(rig.programmers->Tried("Java"));
}

TEST_F(PortPageTest, TheDeviceManagerIsPausedForTheWizardsLifeOnly) {
  EXPECT_EQ(ManagerFlag(), std::nullopt);
  Make();
  // Constructing the sheet is enough to pause the manager; no window has been created yet.
  EXPECT_EQ(ManagerFlag(), 0u);
  EXPECT_TRUE(wizard->PortSelect().m_managerPaused);
  wizard.reset();
  // The value is set to 1 at the end and not removed, so it does not return to the unset state
  // seen at the start.
  EXPECT_EQ(ManagerFlag(), 1u);
}

TEST_F(PortPageTest, WithoutADeviceManagerTheListStaysEmpty) {
  // Has to be set before the sheet is made, since the page turns to the device manager during
  // construction.
  devsim::Controls().noManager3 = true;
  Handheld("a", kA);
  Open();
  wizard->SetCurSelId(7036);
  EXPECT_EQ(List().GetCount(), 0);
  EXPECT_EQ(Buttons(), PSWIZB_BACK);
  EXPECT_FALSE(wizard->PortSelect().m_managerPaused);
  EXPECT_TRUE(log.Has("No device monitor", 10));
  wizard.reset();
  // Only a page that paused the manager releases it, so here the value is never written at all.
  EXPECT_EQ(ManagerFlag(), std::nullopt);
}

// --- The password page ---

TEST_F(SwitchWizardTest, ThePasswordPageShowsTheAttemptsLeft) {
  // With a known maximum the counter is maximum minus left plus one: 10 and 2 give 10 - 2 + 1 = 9.
  // A maximum of 0 gives no counter, so the prompt carries the number left. One attempt left
  // brings the final warning with either maximum.
  struct Case {
    int maximum, left;
    std::u16string counter;  // empty: hidden
    std::u16string prompt;
    bool warned;
  } cases[] = {
      {10, 10, u"(1/10)", u"Please enter your device password", false},
      {10, 2, u"(9/10)", u"Please enter your device password", false},
      {10, 1, u"", u"This is your final chance to enter the correct password.", true},
      {0, 5, u"", u"You have 5 attempts remaining to enter the correct password.", false},
      {0, 1, u"", u"This is your final chance to enter the correct password.", true},
  };
  for (const Case& c : cases) {
    // Drops the beep of an earlier case, so that each case counts only its own.
    TestDialogs().Reset();
    Open();
    engine->SetConnectParams(Usb(kOld));
    engine->SetPasswordCounts(c.left, c.maximum);
    // The device and the counts are set first, because the page fills its texts as it is shown.
    wizard->SetCurSelId(7037);
    PageMigrationPassword& page = wizard->Password();
    if (c.counter.empty()) {
      if (c.left == 1) {
        EXPECT_FALSE(page.control(8126).IsVisible()) << c.maximum << "/" << c.left;
      }
    } else {
      EXPECT_EQ(page.control(8126).Text(), c.counter);
      EXPECT_TRUE(page.control(8126).IsVisible());
    }
    EXPECT_EQ(page.control(8128).Text(), c.prompt) << c.maximum << "/" << c.left;
    EXPECT_EQ(page.m_warningIcon.IsVisible(), c.warned);
    auto beeps = TestDialogs().RecordsOf("beep");
    EXPECT_EQ(beeps.size(), c.warned ? 1u : 0u);
    if (c.warned) {
      EXPECT_EQ(beeps[0].style, 0x30u);
    }
    EXPECT_EQ(page.control(8124).Text(), u"Device: USB-PIN: 2A3B4C5D");
    EXPECT_EQ(Buttons(), 0u);
  }
}

TEST_F(SwitchWizardTest, ThePasswordGoesToTheEngineCutTo31AndLeavesNoCopy) {
  Open();
  engine->SetConnectParams(Usb(kOld));
  wizard->SetCurSelId(7036);  // from here the password page comes at once
  std::atomic<bool> answered{false};
  std::string answer;
  std::thread worker([&] {
    PasswordRequest request;
    request.maximumAttempts = 10;
    request.attemptsLeft = 10;
    const char* given = engine->OnPasswordRequired(request);
    // A null answer means no password and must not be assigned to a string, so it is replaced by a
    // marker.
    answer = given ? given : "(none)";
    answered = true;
  });
  ASSERT_TRUE(WaitUntil([&] { return wizard->CurrentDialogId() == 7037; }));
  PageMigrationPassword& page = wizard->Password();
  EXPECT_EQ(page.control(8017).LimitText(), 31);
  const std::string typed = "abcdefghijklmnopqrstuvwxyz0123456789ABCD";  // 40
  page.control(8017).SetTextA(typed);
  // The 26 letters and the digits 0 to 4 make up the 31 characters that stay.
  EXPECT_EQ(page.control(8017).TextA(), typed.substr(0, 31));
  // Next appears once something has been typed.
  EXPECT_EQ(Buttons(), PSWIZB_NEXT);
  wizard->PressButton(winlayer::PSBTN_NEXT);
  ASSERT_TRUE(WaitUntil([&] { return answered.load(); }));
  worker.join();
  EXPECT_EQ(answer, typed.substr(0, 31));
  // Answering does not change the page. It stays with an empty box and no buttons until the engine
  // reports what came of the password.
  EXPECT_EQ(wizard->CurrentDialogId(), 7037);
  EXPECT_EQ(Buttons(), 0u);
  EXPECT_EQ(page.control(8017).Text(), u"");
  // These ten characters begin both the typed text and its cut form, so one search finds either.
  for (const UiLogCapture::Line& line : log.Lines()) EXPECT_EQ(line.text.find("abcdefghij"), std::string::npos);
}

TEST_F(SwitchWizardTest, CancellingTheSheetAnswersTheRequestWithNoPassword) {
  Open();
  std::atomic<bool> answered{false};
  bool none = false;
  // From the device page after the pause.
  std::thread worker([&] {
    PasswordRequest request;
    request.maximumAttempts = 3;
    request.attemptsLeft = 3;
    // Written before the atomic flag and read after the join, so a plain bool is enough.
    none = engine->OnPasswordRequired(request) == nullptr;
    answered = true;
  });
  // The request arrives from the other thread, so the timer may not exist yet, and firing it too
  // early would fail.
  ASSERT_TRUE(WaitUntil([&] { return timers.Period(wizard->Handle(), MigrationWizard::kPasswordPageTimer).has_value(); }));
  ASSERT_TRUE(Fire(MigrationWizard::kPasswordPageTimer));
  ASSERT_EQ(wizard->CurrentDialogId(), 7037);
  // Cancel has to release the worker as well as close the window; otherwise the engine's thread
  // would wait for a password for ever.
  wizard->PressButton(winlayer::PSBTN_CANCEL);
  ASSERT_TRUE(WaitUntil([&] { return answered.load(); }));
  worker.join();
  EXPECT_TRUE(none);
  EXPECT_EQ(wizard->Handle(), nullptr);
  EXPECT_EQ(engine->GetConnectParams().password, "");
}

}  // namespace
