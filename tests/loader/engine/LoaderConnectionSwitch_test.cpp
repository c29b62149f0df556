// Switching the connection state, normal mode, and the smaller device calls,
// on the test clock with scripted programmers and the fake device monitor.

#include <string>
#include <vector>

#include "EngineTestFixture.h"
#include "foundation/ipc/InterProcessCommunication.h"
#include "loader/support/RebootEffect.h"

namespace {

// The first group of the GUID in UsbFull repeats these hex digits, so change both together if they
// are to go on describing one device.
constexpr uint32_t kPin = 0x2A3B4C5D;
// Hardware id of an ARM device. With the ARM programmer switched off, a device reporting it
// connects with result 8 instead of 0.
constexpr uint32_t kArmId = 0x04001503;

// A USB device known by its PIN and its GUID.
ConnectParams UsbFull(uint32_t pin = kPin) {
  ConnectParams params;
  params.kind = ConnectParams::kUsb;
  params.pin = pin;
  params.deviceGuid = u"{2A3B4C5D-0000-4000-8000-000000000001}";
  return params;
}

// Fixture for the tests below. Connected brings a loader into a starting state, the test then
// scripts the programmers or the monitor and calls SwitchConnectState, and the sleeps on the test
// clock, the log, the journal and the sink show which path was taken. No test waits in real time
// for a device, so exact sleep lists can be compared.
class SwitchTest : public EngineTest {
 protected:
  // Connects through the Java VM (2) or the ARM bootrom (3) with the given
  // hardware id, then clears the clock.
  Loader& Connected(int kind, uint32_t hardwareId = kArmId, ConnectParams params = UsbFull()) {
    // An engine that already exists is reused, so a test can build one with its own arguments
    // before calling this.
    Loader& loader = engine ? *engine : Make();
    loader.SetConnectParams(params);
    if (kind == Loader::kJavaVm) {
      programmers().java.connection.script.result = 0;
      programmers().java.connection.script.hardwareId = hardwareId;
    } else {
      programmers().arm.connection.script.result = 0;
      programmers().arm.connection.script.hardwareId = hardwareId;
    }
    // The 1 only says that the connect was started. Its result arrives later through the sink, so
    // the wait must come before the state is read.
    EXPECT_EQ(loader.ConnectDevice(), 1);
    EXPECT_EQ(sink.WaitForCompletion(completions++), 0);
    EXPECT_EQ(loader.GetConnectionKind(), kind);
    // From here on the Java VM refuses connections, even if it was just used. A test that switches
    // to it again must script its answer first.
    programmers().java.connection.script.result = kProgrammerFailed;
    // Drops the sleeps of the setup, so that a test's list of sleeps holds only those of the call
    // under test.
    rig.clock.Clear();
    return loader;
  }
  // The progress records of kind 4 as "text n/m".
  std::vector<std::string> Steps() {
    std::vector<std::string> out;
    for (const LoaderProgress& progress : sink.ProgressRecords())
      if (progress.kind == LoaderProgress::kStep)
        out.push_back(progress.message + " " + std::to_string(progress.currentStep) + "/" +
                      std::to_string(progress.totalSteps));
    return out;
  }
  size_t Count(const std::vector<std::string>& lines, const std::string& line) {
    return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
  }
  bool LoggedStart(const std::string& prefix) {
    // A match counts only at position 0, which lets a test check a line whose tail it does not
    // want to fix.
    for (const LogCapture::Line& line : log.Lines())
      if (line.text.rfind(prefix, 0) == 0) return true;
    return false;
  }
  // A nonzero openResult gives a device that the monitor lists but whose channel cannot be opened.
  void AttachUsb(uint32_t pin, std::u16string guid = u"", int32_t openResult = 0) {
    MonitorState::Attached device;
    device.pin = pin;
    device.guid = std::move(guid);
    device.openResult = openResult;
    rig.monitor->Attach(device);
  }
  // Serves as the zero-based index for WaitForCompletion. The sink outlives a single engine, so
  // the count runs on when a test replaces its engine.
  size_t completions = 0;  // operations the sink saw complete so far
  // A count of 0 gives an empty list, which the timeout 0 case of the device search relies on.
  static std::vector<uint32_t> Repeat(uint32_t value, size_t count) { return std::vector<uint32_t>(count, value); }
  static std::vector<uint32_t> Join(std::vector<uint32_t> a, const std::vector<uint32_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  }
};

// Asking for the current state must return before anything is logged or slept, so a caller may
// repeat a switch at no cost.
TEST_F(SwitchTest, SameStateAnswersAtOnceWithoutALogLine) {
  Loader& loader = Connected(Loader::kBootrom);
  EXPECT_EQ(loader.SwitchConnectState(Loader::kBootrom, 15000), 0);
  EXPECT_FALSE(LoggedStart("Switching connect state"));
  EXPECT_TRUE(rig.clock.Entries().empty());
}

TEST_F(SwitchTest, BootromToJavaVmWaitsForTheRestartThenTriesFiveSecondsApart) {
  Loader& loader = Connected(Loader::kBootrom);
  // Two refused tries, then a success on the third.
  programmers().java.connection.script.results = {2, 2, 0};
  EXPECT_EQ(loader.SwitchConnectState(Loader::kJavaVm, 15000), 0);
  EXPECT_EQ(loader.GetConnectionKind(), Loader::kJavaVm);
  EXPECT_TRUE(programmers().journal.Contains("ARM Disconnect"));
  // Twenty pauses of 1 s cover the restart, then 5 s follow each failed try: 20 + 2 * 5 = 30 s in
  // all. The 15000 ms passed in does not cut this short, and no pause follows the successful try.
  EXPECT_EQ(rig.clock.Sleeps(), Join(Repeat(1000, 20), {5000, 5000}));
  std::vector<std::string> steps = Steps();
  for (int i = 1; i <= 20; ++i)
    EXPECT_EQ(Count(steps, "Waiting for device initialization " + std::to_string(i) + "/20"), 1u) << i;
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(Count(steps, "Reconnecting to JVM " + std::to_string(i) + "/24"), 1u) << i;
  ASSERT_FALSE(steps.empty());
  // Success on try 3 jumps the count straight to 24/24, so that the progress ends full.
  EXPECT_EQ(steps.back(), "Connected to JVM 24/24");
  EXPECT_TRUE(Logged("Switching connect state from 3 to 2 (timeout 15000 ms)", 20));
  EXPECT_TRUE(Logged("Connected to JVM on try 3 of 24", 20));
  EXPECT_TRUE(Logged("Switched connect state. Result: 0 ", 20));
}

// Starting without a connection there is no restart to wait for, and only 3 tries are made instead
// of 24. The switch answers 8, while the programmer's own error text is kept for the caller.
TEST_F(SwitchTest, JavaVmThatNeverAnswersFailsAfterThreeTriesWithItsErrorText) {
  Loader& loader = Make();
  loader.SetConnectParams(Usb(kPin));
  programmers().java.lastError = "no answer [J:0x00000002]";
  EXPECT_EQ(loader.SwitchConnectState(Loader::kJavaVm, 15000), 8);
  // Pauses lie between the tries, so three tries give two of them.
  EXPECT_EQ(rig.clock.Sleeps(), Repeat(1000, 2));
  EXPECT_TRUE(Logged("Failed to connect to JVM (3 tries)", 1));
  EXPECT_EQ(loader.GetErrorText(), "no answer [J:0x00000002]");
  EXPECT_EQ(loader.GetConnectionKind(), Loader::kNotConnected);
  EXPECT_TRUE(Logged("Switched connect state. Result: 8 ", 20));
}

TEST_F(SwitchTest, BootromToRadioWaitsThenTriesTheRadioOneSecondApart) {
  Loader& loader = Connected(Loader::kBootrom);
  // The first try fails and the second connects, so a third must not be logged.
  programmers().radio.connection.script.results = {2, 0};
  EXPECT_EQ(loader.SwitchConnectState(Loader::kRadioModem, 15000), 0);
  EXPECT_EQ(loader.GetConnectionKind(), Loader::kRadioModem);
  // The same 20 s restart wait as for the Java VM comes first, then 1 s after the one failed try.
  EXPECT_EQ(rig.clock.Sleeps(), Join(Repeat(1000, 20), {1000}));
  EXPECT_TRUE(Logged("Connecting to Vandrel: try 1 of 3", 20));
  EXPECT_TRUE(Logged("Connecting to Vandrel: try 2 of 3", 20));
  EXPECT_FALSE(Logged("Connecting to Vandrel: try 3 of 3"));
  std::vector<std::string> steps = Steps();
  EXPECT_EQ(Count(steps, "Connecting to radio hardware... 1/3"), 1u);
  ASSERT_FALSE(steps.empty());
  // The last record is 3/3 although only two tries were needed, because success fills the count.
  EXPECT_EQ(steps.back(), "Connecting to radio hardware... 3/3");
  EXPECT_TRUE(programmers().journal.Contains("Radio Connect kind 2 timeout 5"));
}

// Unlike the Java VM, whose failure is turned into 8, the radio hands back the result of its last
// try. Of 2, 2 and 11 the caller sees 11, so the order of the script matters.
TEST_F(SwitchTest, RadioThatNeverAnswersGivesItsLastResultAndErrorText) {
  Loader& loader = Make();
  loader.SetConnectParams(UsbFull());
  programmers().radio.connection.script.results = {2, 2, 11};
  programmers().radio.lastError = "battery [P:0x0000000B]";
  EXPECT_EQ(loader.SwitchConnectState(Loader::kRadioModem, 15000), 11);
  EXPECT_EQ(rig.clock.Sleeps(), Repeat(1000, 2));
  EXPECT_EQ(loader.GetErrorText(), "battery [P:0x0000000B]");
}

TEST_F(SwitchTest, BootromWithoutAnActiveProgrammerFails) {
  // Without an ARM programmer an ARM device has no active programmer.
  programmers().withArm = false;
  Loader& loader = Make();
  loader.SetConnectParams(Usb(kPin));
  programmers().java.connection.script.result = 0;
  programmers().java.connection.script.hardwareId = kArmId;
  ASSERT_EQ(loader.ConnectDevice(), 1);
  // The connect itself already ends in 8, which is why this test cannot use Connected: that helper
  // expects 0.
  ASSERT_EQ(sink.WaitForCompletion(0), 8);
  EXPECT_EQ(loader.SwitchConnectState(Loader::kBootrom, 15000), 8);
  EXPECT_TRUE(programmers().journal.Contains("Java Disconnect"));
}

// A search by GUID must fill in the missing PIN before the channel can be opened. The two
// spellings differ in case on purpose, so a comparison that minds case would fail here.
TEST_F(SwitchTest, UsbDeviceWithoutPinLearnsItFromTheGuidWhileItAttaches) {
  Loader& loader = Make();
  ConnectParams params = Usb(0);
  params.deviceGuid = u"{ABCDEF00-1111}";
  loader.SetConnectParams(params);
  // The device appears during the second pause. The search looks every 500 ms, so it succeeds
  // after 1000 ms of the 5000 allowed.
  rig.clock.AfterSleeps(2, [this] { AttachUsb(kPin, u"{abcdef00-1111}"); });
  EXPECT_EQ(loader.SwitchConnectState(Loader::kDesktopChannel, 5000), 0);
  // The PIN found is written back into the connect parameters, where later calls can read it.
  EXPECT_EQ(loader.GetConnectParams().pin, kPin);
  EXPECT_EQ(rig.clock.Sleeps(), Repeat(500, 2));
  EXPECT_EQ(loader.GetConnectionKind(), Loader::kDesktopChannel);
  EXPECT_TRUE(LoggedStart("Acquire device information: PIN:0 GUID:{ABCDEF00-1111}"));
}

// The reverse search: the bootrom needs the GUID, and only the PIN is known at first.
TEST_F(SwitchTest, UsbDeviceWithoutGuidLearnsItFromThePinForTheBootrom) {
  Loader& loader = Connected(Loader::kJavaVm, kArmId, Usb(kPin));
  AttachUsb(kPin, u"{GUID-OF-PIN}");
  // Connected scripted only the Java VM, so the ARM programmer needs its own success before the
  // switch.
  programmers().arm.connection.script.result = 0;
  EXPECT_EQ(loader.SwitchConnectState(Loader::kBootrom, 5000), 0);
  EXPECT_EQ(loader.GetConnectParams().deviceGuid, u"{GUID-OF-PIN}");
  EXPECT_TRUE(programmers().journal.Contains("ARM Connect kind 2 timeout 15"));
}

TEST_F(SwitchTest, DeviceNotFoundInTimeOrWithoutTimeFails) {
  for (int timeout : {0, 1500}) {
    SCOPED_TRACE(timeout);
    Loader& loader = Make();
    ConnectParams params = Usb(0);
    params.deviceGuid = u"{NOBODY}";
    loader.SetConnectParams(params);
    rig.clock.Clear();
    EXPECT_EQ(loader.SwitchConnectState(Loader::kDesktopChannel, timeout), 8);
    // One pause for each full 500 ms: 1500 gives three, and 0 gives none, so the search then fails
    // without waiting. Both cases answer 8.
    EXPECT_EQ(rig.clock.Sleeps(), Repeat(500, timeout / 500));
    EXPECT_TRUE(
        Logged("Device not found. Unable to acquire sufficient information to establish device connection."));
    // Each pass needs a fresh engine. The sink is taken away first, so that nothing reported while
    // the engine is torn down reaches it.
    engine->SetSink(nullptr);
    engine.reset();
  }
}

// --- Normal mode ---

TEST_F(SwitchTest, NormalModeWaitsAtLeastTheProcessTimeoutForADeviceThatNeverAppears) {
  Loader& loader = Make();
  loader.SetConnectParams(Usb(kPin));
  *rig.deviceTimeout = 60000;
  // The larger of the two timeouts wins, here 60000 over the 5000 passed in.
  EXPECT_EQ(loader.SwitchConnectState(Loader::kDesktopChannel, 5000), 8);
  EXPECT_TRUE(Logged("Updated timeout 60000 ms", 20));
  // The timeout gives one step per 1000 ms, but each step sleeps 2000 ms. So 60000 makes 60 steps
  // and moves the test clock by 120 s.
  EXPECT_EQ(rig.clock.Sleeps(), Repeat(2000, 60));
  std::vector<std::string> steps = Steps();
  ASSERT_EQ(steps.size(), 60u);
  EXPECT_EQ(steps.front(), "Connecting to device 1/60");
  EXPECT_EQ(steps.back(), "Connecting to device 60/60");
}

TEST_F(SwitchTest, NormalModeFromTheArmBootromWaitsEightStepsAndFromTheJavaVmThreeSeconds) {
  Loader& loader = Connected(Loader::kBootrom);
  AttachUsb(kPin);
  EXPECT_EQ(loader.SwitchConnectState(Loader::kDesktopChannel, 5000, -1, 6245), 0);
  // The eight waits are for the bootrom's restart and come on top of the connect steps. The total
  // is 8 + 5000 / 1000 = 13, as the step texts show.
  EXPECT_EQ(rig.clock.Sleeps(), Repeat(2000, 8));
  std::vector<std::string> steps = Steps();
  // Eight records for the waits, one for the first connect step, which succeeds at once, and a
  // closing 13/13 that skips steps 10 to 12.
  ASSERT_EQ(steps.size(), 10u);
  EXPECT_EQ(steps[0], "Reading configuration 1/13");
  EXPECT_EQ(steps[7], "Reading configuration 8/13");
  EXPECT_EQ(steps[8], "Reading configuration 9/13");
  EXPECT_EQ(steps[9], "Reading configuration 13/13");

  // Forced old state 2: one pause of three seconds after the bootrom.
  ASSERT_EQ(loader.SwitchConnectState(Loader::kBootrom, 5000), 0);
  rig.clock.Clear();
  // The loader is really in the bootrom state, but the forced old state decides the wait: the
  // single pause of the Java VM replaces the eight steps.
  EXPECT_EQ(loader.SwitchConnectState(Loader::kDesktopChannel, 5000, 2), 0);
  EXPECT_EQ(rig.clock.Sleeps(), std::vector<uint32_t>{3000});
  EXPECT_TRUE(Logged("Connect switch forcing old state to be 2", 20));
}

TEST_F(SwitchTest, AttachedHandheldOpensItsChannelForTheBackupDriver) {
  Loader& loader = Make(Loader::Arguments());
  loader.SetConnectParams(Usb(kPin));
  AttachUsb(kPin);
  // Leaves an abort request behind. The switch below must clear it, or it would end as cancelled
  // before the device is opened.
  loader.Cancel();
  ConnectParams params = Usb(kPin);
  params.password = "secret";
  loader.SetConnectParams(params);
  WCHAR buffer[128];
  // The stored password went once already on an earlier channel.
  ASSERT_TRUE(loader.password_required(nullptr, 5, 10, buffer));
  EXPECT_EQ(loader.SwitchConnectState(Loader::kDesktopChannel, 5000), 0);
  EXPECT_EQ(loader.GetConnectionKind(), Loader::kDesktopChannel);
  EXPECT_FALSE(loader.IsAbortRequested());
  // The cast is needed because the monitor holds a pointer to one base class of the loader, and
  // that address can differ from the loader's own.
  EXPECT_EQ(rig.monitor->lastNotify, static_cast<desktop_device_connection::IDesktopChannelConnectionNotify*>(&loader));
  ASSERT_NE(rig.backupDriver->connection, nullptr);
  EXPECT_EQ(static_cast<FakeChannel*>(rig.backupDriver->connection)->Pin(), kPin);
  // A new channel may take the stored password again.
  buffer[0] = 0;
  // The buffer was emptied just before, so the text checked next cannot be left over from the
  // first call.
  EXPECT_TRUE(loader.password_required(nullptr, 5, 10, buffer));
  EXPECT_EQ(std::u16string(buffer), u"secret");
  // The device was attached beforehand, so the first step opens it and no pause is taken.
  EXPECT_TRUE(rig.clock.Sleeps().empty());

  // Leaving normal mode disconnects the channel.
  EXPECT_EQ(loader.SwitchConnectState(Loader::kNotConnected, 5000), 0);
  std::vector<std::string> events = rig.monitor->Events();
  EXPECT_EQ(events.back(), "disconnect " + PinText(kPin));
}

TEST_F(SwitchTest, CancelDuringTheNormalModeWaitGivesThree) {
  Loader& loader = Make();
  loader.SetConnectParams(Usb(kPin));
  // The cancel comes during the third of twenty steps. No fourth pause may follow, and the result
  // is 3 instead of the 8 of a timeout.
  rig.clock.AfterSleeps(3, [&loader] { loader.Cancel(); });
  EXPECT_EQ(loader.SwitchConnectState(Loader::kDesktopChannel, 20000), 3);
  EXPECT_EQ(rig.clock.Sleeps(), Repeat(2000, 3));
  EXPECT_EQ(loader.GetConnectionKind(), Loader::kNotConnected);
}

// In invocation mode 1 a USB device that has vanished ends the wait early with 9. The second half
// runs the same script without that mode and must use up its whole timeout.
TEST_F(SwitchTest, ForcedLoadServerGivesUpOnAUsbDeviceGoneAfterThirtyFiveSeconds) {
  Loader& loader = Make();
  loader.SetInvocationMode(1);
  loader.SetConnectParams(Usb(kPin));
  AttachUsb(kPin, u"", 1);  // listed, but its channel does not open
  // 18 pauses of 2000 ms make 36 s, the first step beyond the 35 s limit. The device is gone by
  // then, so the wait stops there.
  rig.clock.AfterSleeps(18, [this] { rig.monitor->Detach(kPin); });
  EXPECT_EQ(loader.SwitchConnectState(Loader::kDesktopChannel, 60000), 9);
  EXPECT_EQ(rig.clock.Sleeps(), Repeat(2000, 18));
  EXPECT_TRUE(Logged("Switch to device connect failed. Device not found", 1));

  // Any other front end goes on waiting.
  engine->SetSink(nullptr);
  engine.reset();
  Loader& other = Make();
  other.SetConnectParams(Usb(kPin));
  // The first half detached the device, so it has to be attached again for the second loader.
  AttachUsb(kPin, u"", 1);
  rig.clock.Clear();
  rig.clock.AfterSleeps(18, [this] { rig.monitor->Detach(kPin); });
  EXPECT_EQ(other.SwitchConnectState(Loader::kDesktopChannel, 60000), 8);
  EXPECT_EQ(rig.clock.Sleeps(), Repeat(2000, 60));
}

// After a load, opening the channel is not enough: the device may still be about to restart. The
// switch therefore keeps watching it and, once it is found in MTP mode, closes the channel and
// opens it anew.
TEST_F(SwitchTest, RestartWaitAfterALoadEndsWhenTheDeviceIsInMtpMode) {
  Loader& loader = Connected(Loader::kJavaVm, 0x4001404);
  AttachUsb(kPin);
  loader.SetLoadStarted(true);
  // Result 0 together with state 2 is the pair that IsDeviceInMtpMode takes as MTP mode.
  rig.massStorage->result = 0;
  rig.massStorage->state = 2;
  EXPECT_EQ(loader.SwitchConnectState(Loader::kDesktopChannel, 10000), 0);
  EXPECT_TRUE(Logged("TCW: Start process.", 20));
  EXPECT_TRUE(Logged("TCW: Wait remaining. 60", 20));
  // The remaining time falls by 2 with each wait: 60, 58, 56, 54. The MTP check then ends the
  // loop, so 52 must not appear.
  EXPECT_TRUE(Logged("TCW: Wait remaining. 54", 20));
  EXPECT_FALSE(Logged("TCW: Wait remaining. 52"));
  EXPECT_TRUE(Logged("TCW: Check device MTP state", 20));
  EXPECT_TRUE(Logged("TCW: Device already in MTP mode.", 20));
  EXPECT_TRUE(Logged("TCW: Process Complete.  Device: attached", 20));
  // The storage state is asked for only once, after the fourth wait, and not on each poll.
  EXPECT_EQ(rig.massStorage->reads.load(), 1);
  // 3 s after the Java VM, four waits, then the channel opens again.
  EXPECT_EQ(rig.clock.Sleeps(), Join({3000}, Repeat(2000, 4)));
  std::vector<std::string> events = rig.monitor->Events();
  // The first open precedes the restart wait and the second follows it, with one disconnect in
  // between.
  EXPECT_EQ(Count(events, "open " + PinText(kPin)), 2u);
  EXPECT_EQ(Count(events, "disconnect " + PinText(kPin)), 1u);
  EXPECT_EQ(loader.GetConnectionKind(), Loader::kDesktopChannel);
}

TEST_F(SwitchTest, RestartWaitEndsWhenTheHandheldReboots) {
  Loader& loader = Connected(Loader::kJavaVm, 0x4001404);
  AttachUsb(kPin);
  loader.SetLoadStarted(true);
  // Two waits in, the handheld reboots for three polls.
  rig.clock.AfterSleeps(3, RebootOnMonitor(rig.clock, rig.monitor, kPin, 3));
  // The first of the three sleeps is the 3 s pause after the Java VM, so the reboot falls in the
  // second wait: 60 and 58 are logged and 56 is not. The loss of the device ends the wait without
  // an MTP check, and the 20 steps of this timeout leave room for it to come back.
  EXPECT_EQ(loader.SwitchConnectState(Loader::kDesktopChannel, 20000), 0);
  EXPECT_TRUE(Logged("TCW: Wait remaining. 58", 20));
  EXPECT_FALSE(Logged("TCW: Wait remaining. 56"));
  EXPECT_FALSE(Logged("TCW: Check device MTP state"));
  EXPECT_TRUE(Logged("TCW: Process Complete.  Device: detached", 20));
  EXPECT_EQ(loader.GetConnectionKind(), Loader::kDesktopChannel);
  std::vector<std::string> events = rig.monitor->Events();
  EXPECT_EQ(Count(events, "open " + PinText(kPin)), 2u);
}

TEST_F(SwitchTest, SerialDeviceEnablesItsLinkAndLearnsThePinFromItsPort) {
  Loader& loader = Make();
  ConnectParams params;
  params.kind = ConnectParams::kSerial;
  params.port = 3;
  loader.SetConnectParams(params);
  MonitorState::Attached other;
  other.pin = 0x1111;
  other.transport = desktop_device_connection::TRANSPORT_SERIAL;
  other.serialPort = 4;
  // The copy differs only in PIN and port. The device on the wrong port is attached first, so
  // taking the first serial device found would give the wrong PIN.
  MonitorState::Attached mine = other;
  mine.pin = 0x2222;
  mine.serialPort = 3;
  rig.monitor->Attach(other);
  rig.monitor->Attach(mine);
  EXPECT_EQ(loader.SwitchConnectState(Loader::kDesktopChannel, 5000), 0);
  EXPECT_EQ(loader.GetConnectParams().pin, 0x2222u);
  // The first field is 1 when the link is enabled and 0 when it is disabled, and the second is the
  // port.
  EXPECT_EQ(rig.serial->configured, std::vector<std::string>{"1 3 115200 0"});
  EXPECT_EQ(Count(rig.monitor->Events(), "open 0x2222"), 1u);

  // Leaving normal mode disables the link again.
  EXPECT_EQ(loader.SwitchConnectState(Loader::kNotConnected, 5000), 0);
  EXPECT_EQ(rig.serial->configured.back(), "0 3 115200 0");
}

TEST_F(SwitchTest, SerialLinkRefusedOrDeviceNeverSeen) {
  Loader& loader = Make();
  ConnectParams params;
  params.kind = ConnectParams::kSerial;
  params.port = 3;
  loader.SetConnectParams(params);
  rig.serial->configureResult = 5;
  // A refused link answers 2, not the 5 of the configure call, and ends the switch before any
  // waiting.
  EXPECT_EQ(loader.SwitchConnectState(Loader::kDesktopChannel, 5000), 2);
  EXPECT_TRUE(rig.clock.Sleeps().empty());

  rig.serial->configureResult = 0;
  // Forget the refused attempt, so that the list below shows only the second switch.
  rig.serial->configured.clear();
  EXPECT_EQ(loader.SwitchConnectState(Loader::kDesktopChannel, 5000), 8);
  // When the device never shows up, the link that was enabled for it must be disabled again.
  EXPECT_EQ(rig.serial->configured, (std::vector<std::string>{"1 3 115200 0", "0 3 115200 0"}));
  EXPECT_EQ(rig.clock.Sleeps(), Repeat(2000, 5));
}

// --- The smaller calls ---

TEST_F(SwitchTest, DisconnectEndsTheConnectionOfEachState) {
  struct Case {
    int kind;
    const char* disconnect;
  } cases[] = {{Loader::kJavaVm, "Java Disconnect"}, {Loader::kBootrom, "ARM Disconnect"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    Loader& loader = Connected(c.kind);
    // Disconnecting works within the call: the state is read right after it, with no completion to
    // wait for.
    EXPECT_TRUE(loader.DisconnectDevice());
    EXPECT_TRUE(programmers().journal.Contains(c.disconnect));
    EXPECT_EQ(loader.GetConnectionKind(), Loader::kNotConnected);
    // What was known of the device must not outlive the connection. The policy falls back to -1,
    // not to 0.
    EXPECT_TRUE(loader.GetDeviceKeyText().empty());
    EXPECT_EQ(loader.GetWevonPolicy(), -1);
    EXPECT_FALSE(loader.IsServicedByTamber() || loader.IsServicedByGathra() || loader.HasActiveDwAccount() ||
                 loader.IsDeviceActivated() || loader.IsActivationRestorable());
    engine->SetSink(nullptr);
    engine.reset();
  }
  // Connected reaches only the Java VM and the bootrom, so normal mode is entered through a switch
  // and checked by the monitor's events.
  Loader& loader = Make();
  loader.SetConnectParams(Usb(kPin));
  AttachUsb(kPin);
  ASSERT_EQ(loader.SwitchConnectState(Loader::kDesktopChannel, 5000), 0);
  EXPECT_TRUE(loader.DisconnectDevice());
  EXPECT_EQ(rig.monitor->Events().back(), "disconnect " + PinText(kPin));
  EXPECT_EQ(loader.GetConnectionKind(), Loader::kNotConnected);
}

TEST_F(SwitchTest, MtpModeIsMassStorageWithoutADrive) {
  Loader& loader = Make();
  struct Case {
    uint32_t result, state;
    // The last row is the one to keep in mind: with a nonzero result the read failed, and a state
    // of 2 must then be ignored.
    bool mtp;
  } cases[] = {{0, 2, true}, {0, 1, false}, {0, 0, false}, {1, 2, false}};
  for (const Case& c : cases) {
    rig.massStorage->result = c.result;
    rig.massStorage->state = c.state;
    EXPECT_EQ(loader.IsDeviceInMtpMode(kPin), c.mtp) << c.result << " " << c.state;
  }
}

class FakeIpc : public InterProcessCommunication {
 public:
  FakeIpc(std::vector<std::string>* connects, bool answer) : connects_(connects), answer_(answer) {}
  bool Listen(std::string*) override { return false; }
  void Close() override {}
  bool Connect(const std::string& connectString) override {
    connects_->push_back(connectString);
    return answer_;
  }
  bool Send(const stringtagpacket&) override { return false; }
  bool Receive(stringtagpacket*, int32_t) override { return false; }
  DWORD LastError() override { return 0; }

 private:
  std::vector<std::string>* connects_;
  bool answer_;
};

class FakeIpcFactory : public DesktopIpcFactory {
 public:
  std::unique_ptr<InterProcessCommunication> createIPCSharedMemory(int kind, uint32_t bufferSize,
                                                                   uint32_t) override {
    ++made;
    lastKind = kind;
    lastSize = bufferSize;
    // The answer is copied into the connection here, so changing it later affects only connections
    // made afterwards.
    return std::make_unique<FakeIpc>(&connects, answer);
  }
  int made = 0, lastKind = -1;
  uint32_t lastSize = 0;
  bool answer = true;
  std::vector<std::string> connects;
};

// Three loaders in turn: one without a connect string, one with only the older string, and one
// with both strings and a scripted factory.
TEST_F(SwitchTest, DesktopIpcOpensOnceWithTheNewerConnectStringFirst) {
  {
    Loader& loader = Make();
    EXPECT_FALSE(loader.OpenDesktopIpc());
    EXPECT_TRUE(Logged("No Desktop IPC connect string available", 1));
    engine->SetSink(nullptr);
    engine.reset();
  }
  Loader::Arguments arguments;
  arguments.desktopComm = "old-string";
  {
    Make(arguments);
    EXPECT_FALSE(engine->OpenDesktopIpc());
    EXPECT_FALSE(engine->OpenDesktopIpc());
    EXPECT_TRUE(Logged("Desktop IPC connection init failed", 1));
    engine->SetSink(nullptr);
    engine.reset();
  }
  auto factory = std::make_shared<FakeIpcFactory>();
  arguments.desktopCommV2 = "new-string";
  // The factory has to be in the environment handed to the constructor, so this part builds the
  // loader itself instead of calling Make.
  LoaderEnvironment environment = rig.Environment();
  environment.seams.desktopIpc = factory;
  arguments.registryRoot = "Software\\Orvanta\\Driftwhale";
  factory->answer = false;
  engine = std::make_unique<Loader>(environment, arguments);
  // A failed attempt must not be remembered as final. The next call makes a new connection and
  // succeeds, and the third call reuses it, which gives two connections for three calls.
  EXPECT_FALSE(engine->OpenDesktopIpc());
  factory->answer = true;
  EXPECT_TRUE(engine->OpenDesktopIpc());
  EXPECT_TRUE(engine->OpenDesktopIpc());
  EXPECT_EQ(factory->made, 2);
  EXPECT_EQ(factory->lastKind, 0);
  EXPECT_EQ(factory->lastSize, 10240u);
  // Both attempts use the newer string. The older one is not tried, even after the newer one has
  // failed.
  EXPECT_EQ(factory->connects, (std::vector<std::string>{"new-string", "new-string"}));
  EXPECT_NE(engine->GetDesktopIpc(), nullptr);
  EXPECT_TRUE(Logged("Desktop IPC connection established", 1));
}

// The rows are in order of precedence. Automatic key generation is enough by itself; otherwise a
// service UID is needed and provisioning must be possible. An empty enterprise list then allows
// it, while a filled one must contain the UID, compared without regard to case: ABC matches abc
// but not xyz.
TEST_F(SwitchTest, MailProvisioningDependsOnTheServiceUidAndTheDevicesEnterpriseServices) {
  struct Case {
    bool autoKeyGen;
    const char* uid;
    bool possible;
    std::vector<std::string> enterprise;
    bool supported;
  } cases[] = {
      {true, "", false, {}, true},
      {false, "", true, {}, false},
      {false, "ABC", false, {}, false},
      {false, "ABC", true, {}, true},
      {false, "ABC", true, {"xyz", "abc"}, true},
      {false, "ABC", true, {"xyz"}, false},
  };
  for (const Case& c : cases) {
    Loader::Arguments arguments;
    arguments.autoKeyGen = c.autoKeyGen;
    Loader& loader = Make(arguments);
    loader.SetMailServiceUID(c.uid);
    loader.SetMailProvisioningPossible(c.possible);
    loader.SetEnterpriseServiceUids(c.enterprise);
    EXPECT_EQ(loader.DeviceSupportsMailProvisioning(), c.supported) << c.autoKeyGen << " " << c.uid << " " << c.possible;
    engine->SetSink(nullptr);
    engine.reset();
  }
}

TEST_F(SwitchTest, SecurityWipeResetsTheDeviceThroughItsJavaVm) {
  Loader& loader = Make();
  loader.SetConnectParams(Usb(kPin));
  // The 0 says only that the wipe was launched. Its outcome comes through the sink.
  ASSERT_EQ(loader.SecurityWipe(), 0);
  EXPECT_EQ(sink.WaitForCompletion(0), 0);
  EXPECT_TRUE(programmers().journal.Contains("Java ResetToFactory kind 2"));
  EXPECT_EQ(rig.clock.Sleeps(), Repeat(1000, 2));
  EXPECT_EQ(Steps(), (std::vector<std::string>{"Erasing old device data and options 0/1",
                                               "Erasing old device data and options 1/1"}));
  EXPECT_TRUE(SinkCalled("Progress 7 kind 0 task 27"));
  EXPECT_TRUE(SinkCalled("Progress 7 kind 1 task 27"));
  EXPECT_TRUE(Logged("Security Wiping Device", 1));

  // Each launch follows the end of the previous thread.
  programmers().java.resetResult = false;
  // A completion in the sink does not prove that its thread has ended, so this is waited for
  // separately. The argument counts all threads ended so far, hence 1 here and 2 before the third
  // wipe.
  ASSERT_TRUE(rig.threads->WaitForEnded(1));
  ASSERT_EQ(loader.SecurityWipe(), 0);
  EXPECT_EQ(sink.WaitForCompletion(1), 2);
  EXPECT_TRUE(Logged("Error occurred during security wipe", 1));

  programmers().java.resetThrows = true;
  ASSERT_TRUE(rig.threads->WaitForEnded(2));
  ASSERT_EQ(loader.SecurityWipe(), 0);
  // An exception from the programmer must not leave the thread. It gives the same result 2 as a
  // plain failure, and only the log line tells the two apart.
  EXPECT_EQ(sink.WaitForCompletion(2), 2);
  EXPECT_TRUE(Logged("Catastrophic error while security wiping", 1));
}

}  // namespace
