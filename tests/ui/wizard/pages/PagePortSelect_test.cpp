// The port page on the simulated device managers: its list of attached
// handhelds and their changes, the device manager's flag, the entries it
// connects to, the dial-up check and the detection over every entry.

#include <QtWidgets/QWidget>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/window/MessageBox.h"
#include "ui/dialogs/StringTexts.h"
#include "ui/support/PageFixture.h"
#include "ui/winlayer/AnsiText.h"
#include "ui/wizard/pages/PageFinalResult.h"
#include "ui/wizard/pages/PagePortSelect.h"

namespace {

// Runs the port page against simulated handhelds and checks how its list, its buttons and the
// device manager's flag follow them. Devices come either from the simulator, whose changes arrive
// later and are waited for, or through Notify, which calls the page's attach and detach handlers
// directly. From the list, Next starts a connection on a thread of the engine, and the outcome
// moves the sheet on to the final page. Which PINs were tried is read back from the engine's log
// lines. OpenOnThePortPage has to run after the devices, the servers or the connect parameters a
// test needs at opening are set up.
class PortPageTest : public PageTest {
 protected:
  PagePortSelect& Page() { return wizard->PortSelect(); }
  winlayer::Control List() { return Page().control(PagePortSelect::kList); }
  std::vector<std::u16string> Entries() {
    std::vector<std::u16string> entries;
    for (int i = 0; i < List().GetCount(); ++i) entries.push_back(List().GetItemText(i));
    return entries;
  }
  // The port page, current.
  void OpenOnThePortPage() {
    Open();
    wizard->SetCurSelId(7007);
    // A failed ASSERT leaves this helper alone; the calling test runs on.
    ASSERT_EQ(wizard->CurrentDialogId(), 7007);
  }
  // A notification as the monitor's thread gives it.
  void Notify(bool attached, uint32_t pin, uint32_t transport = desktop_device_connection::TRANSPORT_USB) {
    MonitorState::Attached device;
    device.pin = pin;
    device.guid = u"{guid of a notification}";
    device.transport = transport;
    auto state = std::make_shared<MonitorState>();
    Worker([&] {
      // Made on the worker thread and held for the length of the call, as the page gets a bare
      // pointer.
      managed_object_ptr<desktop_device_connection::IDevice> made(new FakeDevice(state, device));
      if (attached)
        Page().device_attached(made.get());
      else
        Page().device_detached(made.get());
    });
    // Handles what the page passed on to this thread, so that callers can check the list right
    // after Notify.
    ProcessEvents();
  }
  // The PINs the engine tried to connect, in order ("0x%08X").
  std::vector<std::string> TriedPins() {
    std::vector<std::string> pins;
    const std::string prefix = "Connection attempt details: PIN ";
    // Relies on the exact wording of the log line and takes everything after the prefix, so the
    // PIN has to end the line.
    for (const UiLogCapture::Line& line : log.Lines())
      if (line.text.rfind(prefix, 0) == 0) pins.push_back(line.text.substr(prefix.size()));
    return pins;
  }
  static std::string PinOf(const std::u16string& entry) {
    char pin[16];
    // Skips the nine characters of "USB-PIN: " and rewrites the hexadecimal rest in the log's
    // form: "USB-PIN: 1B" becomes "0x0000001B". The entry must have at least these nine
    // characters.
    std::snprintf(pin, sizeof pin, "0x%08lX", std::strtoul(winlayer::NarrowAnsi(entry).c_str() + 9, nullptr, 16));
    return pin;
  }
};

TEST_F(PortPageTest, ListsTheAttachedHandheldsAndFollowsTheirChanges) {
  Handheld("a", 0x2A0F31);
  Handheld("cradle", 0x777, 3);  // serial: not listed
  OpenOnThePortPage();
  EXPECT_EQ(Entries(), (std::vector<std::u16string>{u"USB-PIN: 2A0F31"}));
  EXPECT_EQ(List().GetCurSel(), 0);
  // The device's identity is kept by PIN beside the list; here its first group repeats the PIN.
  EXPECT_EQ(Page().Identities().at(0x2A0F31), u"{002A0F31-0000-4000-8000-000000000001}");
  EXPECT_EQ(wizard->WizButtons(), winlayer::PSWIZB_BACK | winlayer::PSWIZB_NEXT);

  // An attach while the page is current comes first and is chosen; a
  // second one of that device, and a serial one, add nothing.
  Handheld("b", 0x1B);
  // The simulator reports the new device on its own time, hence the wait.
  ASSERT_TRUE(WaitUntil([&] { return List().GetCount() == 2; }));
  EXPECT_EQ(Entries(), (std::vector<std::u16string>{u"USB-PIN: 1B", u"USB-PIN: 2A0F31"}));
  EXPECT_EQ(List().GetCurSel(), 0);
  Notify(true, 0x1B);
  Notify(true, 0x99, desktop_device_connection::TRANSPORT_SERIAL);
  // A PIN of 0 is listed too, as UNKNOWN, and like any new entry it comes first.
  Notify(true, 0);
  EXPECT_EQ(Entries(), (std::vector<std::u16string>{u"USB-PIN: UNKNOWN", u"USB-PIN: 1B", u"USB-PIN: 2A0F31"}));

  // Detaching the chosen last entry chooses the one before it.
  List().SetCurSel(2);
  // Index 2 was chosen out of three entries. Two remain, so the choice has to move to index 1 and
  // not point past the end.
  devsim::Simulator::Instance().Detach(devsim::Simulator::Instance().FindByPin(0x2A0F31));
  ASSERT_TRUE(WaitUntil([&] { return List().GetCount() == 2; }));
  EXPECT_EQ(List().GetCurSel(), 1);
  // The identity leaves together with the entry; otherwise a later lookup could find a device that
  // is gone.
  EXPECT_EQ(Page().Identities().count(0x2A0F31), 0u);
  Notify(false, 0x4242);  // not listed: nothing
  EXPECT_EQ(List().GetCount(), 2);
  // The UNKNOWN entry is found again by the PIN 0 it was added with.
  Notify(false, 0);
  Notify(false, 0x1B);
  EXPECT_EQ(List().GetCount(), 0);
  // With the last entry gone there is nothing to connect to, so Next and the detection go as well.
  EXPECT_EQ(wizard->WizButtons(), winlayer::PSWIZB_BACK);
  EXPECT_FALSE(Page().control(PagePortSelect::kDetect).IsEnabled());
}

TEST_F(PortPageTest, WithoutADeviceManagerTheListIsEmptyAndOnlyBackIsOffered) {
  Handheld("a", 0x2A0F31);
  // Has to happen before the page opens, since the page looks for attached devices at that point.
  platform::UninstallDeviceManagerServers(devsim_test::DeviceManagerClass(), devsim_test::UsbManagerClass());
  OpenOnThePortPage();
  EXPECT_EQ(List().GetCount(), 0);
  EXPECT_FALSE(Page().control(PagePortSelect::kDetect).IsEnabled());
  EXPECT_EQ(wizard->WizButtons(), winlayer::PSWIZB_BACK);
  // The sheet ends while the servers are still missing; they are then installed again for whatever
  // runs next.
  wizard.reset();
  platform::InstallDeviceManagerServers(devsim_test::DeviceManagerClass(), devsim_test::UsbManagerClass());
}

TEST_F(PortPageTest, TheDeviceManagersFlagIsOffWhileThePageOwnsTheChoice) {
  Handheld("a", 0x2A0F31);
  OpenOnThePortPage();
  EXPECT_EQ(ManagerFlag(), 0u);
  EXPECT_TRUE(Page().IsPaused());
  // A connection that succeeds gives it back.
  Worker([&] { wizard->OperationComplete(lop_connect, 0); });
  // The result was reported from a worker thread, so the flag may change a little later.
  ASSERT_TRUE(WaitUntil([&] { return ManagerFlag() == 1u; }));
  // So does the page's end.
  wizard.reset();
  ProcessEvents();
  OpenOnThePortPage();
  EXPECT_EQ(ManagerFlag(), 0u);
  wizard.reset();
  // No wait here: the flag has to be back by the time the sheet is destroyed.
  EXPECT_EQ(ManagerFlag(), 1u);

  // With a device given, the flag is never touched.
  RegKey(win::HKEY_CURRENT_USER, platform::kDeviceManagerKey, true, win::KEY_ALL_ACCESS).DeleteValue("4097");
  ConnectParams given;
  given.kind = ConnectParams::kUsb;
  given.pin = 0x2A0F31;
  Engine().SetConnectParams(given);
  OpenOnThePortPage();
  EXPECT_FALSE(Page().IsPaused());
  wizard.reset();
  EXPECT_EQ(ManagerFlag(), std::nullopt);
}

TEST_F(PortPageTest, NextConnectsToTheChosenEntry) {
  Handheld("a", 0x2A0F31);
  OpenOnThePortPage();
  // Inserting at 0 pushes the earlier entries down. The list ends as 0 "CO", 1 "USB-PIN: UNKNOWN",
  // 2 "COM3", 3 the attached handheld, which are the indexes used in the table.
  List().InsertString(0, u"COM3");
  List().InsertString(0, u"USB-PIN: UNKNOWN");
  List().InsertString(0, u"CO");
  // The order of the rows matters, because they share one engine. COM3 sets kind and port but is
  // expected to show the PIN and identity of the USB row before it. The next USB row must bring
  // the port back from 3 to 0 and clear the identity, as its PIN is unknown.
  struct Case {
    int entry;
    int kind, port;
    uint32_t pin;
    std::u16string identity;
  } cases[] = {
      {3, ConnectParams::kUsb, 0, 0x2A0F31, u"{002A0F31-0000-4000-8000-000000000001}"},
      {2, ConnectParams::kSerial, 3, 0x2A0F31, u"{002A0F31-0000-4000-8000-000000000001}"},
      {1, ConnectParams::kUsb, 0, 0, u""},
      {0, ConnectParams::kUsb, 0, 0, u""},  // "CO": nothing read past the text
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    List().SetCurSel(c.entry);
    wizard->PressButton(winlayer::PSBTN_NEXT);
    // While the connection runs the page stays in view but is disabled, without buttons, so no
    // second attempt can be started.
    EXPECT_EQ(wizard->CurrentDialogId(), 7007);
    EXPECT_FALSE(Page().Window()->isEnabled());
    EXPECT_EQ(wizard->WizButtons(), 0u);
    const ConnectParams& used = engine->GetConnectParams();
    EXPECT_EQ(used.kind, c.kind);
    EXPECT_EQ(used.port, c.port);
    EXPECT_EQ(used.pin, c.pin);
    EXPECT_EQ(used.deviceGuid, c.identity);
    // Waits for as many ended threads as were started, so no attempt is still running when the
    // next row begins.
    ASSERT_TRUE(rig.threads->WaitForEnded(*rig.threadStarts));
    // The failed connection ends on the final page; back for the next.
    ASSERT_TRUE(WaitUntil([&] { return wizard->CurrentDialogId() == 7012; }));
    wizard->SetCurSelId(7007);
  }
  int port = -1;
  uint32_t pin = 1;
  // The list has four entries, so index 9 names none and the parse must report failure.
  EXPECT_FALSE(Page().ParseEntry(9, &port, &pin));
}

TEST_F(PortPageTest, AnActiveDialUpSessionAsksToRetryOrCancel) {
  auto device = Handheld("a", 0x2A0F31);
  SetModem(device, true);
  OpenOnThePortPage();
  // Retry with the session still on asks again; then it is gone.
  TestDialogs().AnswerBox(win::IDRETRY);
  TestDialogs().AnswerBox(win::IDRETRY);
  // The session ends while the second box is up. The first Retry thus finds it still active and
  // asks again; the second finds it gone and connects.
  TestDialogs().OnBox([&] {
    if (TestDialogs().Count("box") == 2) SetModem(device, false);
  });
  wizard->PressButton(winlayer::PSBTN_NEXT);
  const auto boxes = TestDialogs().RecordsOf("box");
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].caption, StringTextW(6284));
  EXPECT_EQ(boxes[0].caption, u"Warning");
  EXPECT_EQ(boxes[0].text, StringTextW(6285));
  // 0x35 is the exclamation icon, 0x30, together with the Retry and Cancel buttons, 0x05.
  EXPECT_EQ(boxes[0].style, 0x35u);
  EXPECT_EQ(boxes[0].owner, Page().Handle());
  EXPECT_EQ(wizard->CurrentDialogId(), 7007);
  EXPECT_FALSE(Page().Window()->isEnabled());
  EXPECT_EQ(wizard->WizButtons(), 0u);
  // Two questions, but one connection: no thread may start until the session is gone.
  EXPECT_EQ(*rig.threadStarts, 1);
  ASSERT_TRUE(rig.threads->WaitForEnded(1));
  ProcessEvents();

  // Cancel: the final page with its default failure, and no connection.
  wizard.reset();
  ProcessEvents();
  TestDialogs().Reset();
  SetModem(device, true);
  OpenOnThePortPage();
  TestDialogs().AnswerBox(win::IDCANCEL);
  wizard->PressButton(winlayer::PSBTN_NEXT);
  EXPECT_EQ(wizard->CurrentDialogId(), 7012);
  EXPECT_EQ(wizard->FinalResult().control(PageFinalResult::kTitle).Text(), StringTextW(6091));
  EXPECT_EQ(wizard->FinalResult().control(PageFinalResult::kText).Text(), StringTextW(6093));
  // Still the one start of the first half, so Cancel has started nothing.
  EXPECT_EQ(*rig.threadStarts, 1);
  EXPECT_EQ(ManagerFlag(), 1u);
}

TEST_F(PortPageTest, DetectTriesEveryEntryInTurnFromTheFirst) {
  Handheld("a", 0x2A0F31);
  Handheld("b", 0x1B);
  Handheld("c", 0xC0C);
  OpenOnThePortPage();
  ASSERT_EQ(List().GetCount(), 3);
  const std::vector<std::u16string> order = Entries();
  // SetCheck changes the control alone; the command after it tells the page, as a click would.
  Page().control(PagePortSelect::kDetect).SetCheck(winlayer::BST_CHECKED);
  Page().OnCommand(PagePortSelect::kDetect, winlayer::BN_CLICKED);
  ASSERT_TRUE(Page().IsDetect());

  // The attempt's text names the entry being tried.
  List().SetCurSel(static_cast<int>(std::find(order.begin(), order.end(), u"USB-PIN: 2A0F31") - order.begin()));
  // The entry is searched for because its position depends on the order in which the devices were
  // listed.
  auto* record = new LoaderProgress;
  // The record is given over to Progress; the test does not use or delete it afterwards.
  record->kind = LoaderProgress::kTaskStarted;
  record->taskId = 3;
  Worker([&] { wizard->Progress(lop_connect, record); });
  ASSERT_TRUE(WaitUntil([&] { return Page().control(PagePortSelect::kStatus).IsVisible(); }));
  EXPECT_EQ(Page().control(PagePortSelect::kStatus).TextA(), "Trying USB-PIN: 2A0F31: Connecting to the device (JVM)...");

  // Every connection fails: each entry is tried once, from the first.
  List().SetCurSel(2);
  // The last entry was chosen just before, so a detection that began at the choice would miss the
  // first two.
  wizard->PressButton(winlayer::PSBTN_NEXT);
  ASSERT_TRUE(WaitUntil([&] { return wizard->CurrentDialogId() == 7012; }));
  std::vector<std::string> expected;
  for (const std::u16string& entry : order) expected.push_back(PinOf(entry));
  // Compares order as well as number: a repeated, skipped or swapped entry fails here.
  EXPECT_EQ(TriedPins(), expected);
  EXPECT_EQ(Page().TryNextEntryCalls(), 3);
  EXPECT_EQ(wizard->FinalResult().Result(), 5);
  EXPECT_EQ(wizard->FinalResult().control(PageFinalResult::kTitle).Text(), StringTextW(6186));
  EXPECT_EQ(wizard->FinalResult().control(PageFinalResult::kText).Text(), StringTextW(6185));
}

TEST_F(PortPageTest, WithoutDetectTheFirstFailureEnds) {
  Handheld("a", 0x2A0F31);
  Handheld("b", 0x1B);
  OpenOnThePortPage();
  wizard->PressButton(winlayer::PSBTN_NEXT);
  ASSERT_TRUE(WaitUntil([&] { return wizard->CurrentDialogId() == 7012; }));
  // Two handhelds are listed, yet one attempt is made, because the detection was not checked.
  EXPECT_EQ(TriedPins().size(), 1u);
  EXPECT_EQ(wizard->FinalResult().Result(), 5);
}

}  // namespace
