// Stopping and restoring a device's external data: its serial bypass in the
// device manager and its radios through the Java VM.

#include <string>
#include <vector>

#include "EngineTestFixture.h"

namespace {

// The expected log texts spell this PIN out as 0x2A3B4C5D, so a new value here means changing
// those strings too. The expected monitor events follow by themselves, because they are built with
// PinText.
constexpr uint32_t kPin = 0x2A3B4C5D;

// Each test calls Enable(pin, on) on the reception object, where false stops and true restores,
// and then compares its answer and its record with what reached the monitor's events, the
// programmers' journal and the log. Ready() has to come first wherever the Java VM must already be
// connected.
class ExternalDataTest : public EngineTest {
 protected:
  // An engine on a device attached by USB and connected through its Java VM.
  Loader& Ready() {
    Loader& loader = Make();
    loader.SetConnectParams(Usb(kPin));
    MonitorState::Attached device;
    device.pin = kPin;
    // Attaching comes before connecting, and with the same PIN as the connect parameters. Whether
    // the monitor still knows the device later decides if a restore touches it at all.
    rig.monitor->Attach(device);
    programmers().java.connection.script.result = 0;
    programmers().java.connection.script.hardwareId = 0x04001503;
    EXPECT_EQ(loader.ConnectDevice(), 1);
    // ConnectDevice only starts the worker. Without this wait a test could stop the external data
    // while the connection is still being made.
    EXPECT_EQ(sink.WaitForCompletion(0), 0);
    return loader;
  }
  ExternalDataReception& Reception() { return engine->GetExternalDataReception(); }
  // Compares whole lines, so the expected text must carry every argument of the call.
  size_t Count(const std::vector<std::string>& lines, const std::string& line) {
    return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
  }
  size_t JournalCount(const std::string& line) { return Count(programmers().journal.Lines(), line); }
};

TEST_F(ExternalDataTest, RestoreWithoutAStopAndPinZeroChangeNothing) {
  Ready();
  // No stop came first, so there is no record to restore from and the answer is 5. PIN 0 gets the
  // same 5 in both directions, and even its stop leaves no record.
  EXPECT_EQ(Reception().Enable(kPin, true), 5);
  EXPECT_EQ(Reception().Enable(0, false), 5);
  EXPECT_EQ(Reception().Enable(0, true), 5);
  EXPECT_TRUE(Reception().Records().empty());
  EXPECT_EQ(Count(rig.monitor->Events(), "bypass " + PinText(kPin) + " 0"), 0u);
  EXPECT_EQ(JournalCount("Java IsRadioOn"), 0u);
}

TEST_F(ExternalDataTest, StopTwiceRestoreOnceThenNoRecordIsLeft) {
  Ready();
  // The value 5 can be followed all the way: the stop saves it as radioState, and the restore
  // hands it back as the last argument of "Java SetRadioState 1 5".
  programmers().java.activeRadios = 0x5;
  EXPECT_EQ(Reception().Enable(kPin, false), 0);
  ASSERT_TRUE(Reception().HasRecord(kPin));
  // 3 means that both parts were turned off, the bypass and the radios. After a refused radio
  // switch only kSerialBypassOff is left here.
  EXPECT_EQ(Reception().Records().at(kPin).turnedOff, 3u);
  EXPECT_EQ(Reception().Records().at(kPin).radioState, 0x5u);
  // The radios are already off: the second stop keeps what the first did.
  EXPECT_EQ(Reception().Enable(kPin, false), 0);
  EXPECT_EQ(Reception().Records().at(kPin).turnedOff, 3u);
  EXPECT_EQ(Reception().Records().at(kPin).radioState, 0x5u);
  EXPECT_TRUE(Logged("Disable device 0x2A3B4C5D serial bypass", 20));
  EXPECT_TRUE(Logged("Turning off device 0x2A3B4C5D radio", 20));

  EXPECT_EQ(Reception().Enable(kPin, true), 0);
  // A full restore removes the record, which is why the further restore at the end answers 5
  // again.
  EXPECT_FALSE(Reception().HasRecord(kPin));
  EXPECT_TRUE(programmers().journal.Contains("Java SetRadioState 1 5"));
  EXPECT_EQ(rig.monitor->Events().back(), "bypass " + PinText(kPin) + " 1");
  EXPECT_TRUE(Logged("Enable device 0x2A3B4C5D serial bypass", 20));
  EXPECT_TRUE(Logged("Turning on device 0x2A3B4C5D radio", 20));
  EXPECT_EQ(Reception().Enable(kPin, true), 5);
}

TEST_F(ExternalDataTest, RadiosAlreadyOffNeedNoJavaVmConnection) {
  Make();
  engine->SetConnectParams(Usb(kPin));
  // With the radios off beforehand the stop succeeds on an engine that never connected, and it
  // saves a radio state of 0.
  programmers().java.radioOn = false;
  EXPECT_EQ(Reception().Enable(kPin, false), 0);
  EXPECT_FALSE(programmers().Tried("Java"));
  EXPECT_FALSE(programmers().journal.Contains("Java SetRadioState"));
  EXPECT_EQ(Reception().Records().at(kPin).radioState, 0u);
}

TEST_F(ExternalDataTest, RefusedRadioSwitchLeavesOnlyTheBypassToRestore) {
  Ready();
  programmers().java.radioStateResult = 7;
  // The radio's own result 7 appears only in the log; the caller gets 2. The bypass was already
  // off by then and stays recorded, so that it can still be restored.
  EXPECT_EQ(Reception().Enable(kPin, false), 2);
  EXPECT_TRUE(Logged("Error turning off device radio. Result: 7", 1));
  EXPECT_EQ(Reception().Records().at(kPin).turnedOff, ExternalDataReception::kSerialBypassOff);
  std::vector<LoaderProgress> records = sink.ProgressRecords();
  // Must be an ASSERT: with fewer than two records the unsigned size() - 2 below would wrap around
  // and index out of range.
  ASSERT_GE(records.size(), 2u);
  EXPECT_EQ(records[records.size() - 2].message, "Turning off device radio");
  EXPECT_EQ(records.back().currentStep, 1);

  // The radio would accept a switch again from here on, so the missing "SetRadioState 1" comes
  // from the record and not from a second refusal.
  programmers().java.radioStateResult = 0;
  EXPECT_EQ(Reception().Enable(kPin, true), 0);
  EXPECT_FALSE(programmers().journal.Contains("Java SetRadioState 1"));
  EXPECT_EQ(rig.monitor->Events().back(), "bypass " + PinText(kPin) + " 1");
}

TEST_F(ExternalDataTest, RadioSwitchForAnotherDeviceOrWithoutAJavaVm) {
  Loader& loader = Make();
  loader.SetConnectParams(Usb(kPin));
  uint32_t state = 0;
  // The PIN differs from the one in the connect parameters, so the answer is 5.
  EXPECT_EQ(loader.EnableRadio(kPin + 1, false, &state), 5);
  // Not connected, and the Java VM never answers.
  EXPECT_EQ(loader.EnableRadio(kPin, false, &state), 9);
  // Three attempts with a pause of 1000 ms between them give two sleeps; none follows the last
  // attempt.
  EXPECT_EQ(JournalCount("Java Connect kind 2 timeout 15"), 3u);
  EXPECT_EQ(rig.clock.Sleeps(), (std::vector<uint32_t>{1000, 1000}));
}

TEST_F(ExternalDataTest, RestoreOfADetachedDeviceDropsItsRecord) {
  Ready();
  EXPECT_EQ(Reception().Enable(kPin, false), 0);
  rig.monitor->Detach(kPin);
  // The restore answers 0 although nothing is switched back on: with the device gone, dropping the
  // record is all that is left to do.
  EXPECT_EQ(Reception().Enable(kPin, true), 0);
  EXPECT_FALSE(Reception().HasRecord(kPin));
  EXPECT_FALSE(programmers().journal.Contains("Java SetRadioState 1"));
  EXPECT_EQ(Count(rig.monitor->Events(), "bypass " + PinText(kPin) + " 1"), 0u);
  EXPECT_TRUE(Logged("Device 0x2A3B4C5D not attached; its serial bypass and radios are not restored", 10));
}

TEST_F(ExternalDataTest, EngineDestructionRestoresEveryStoppedAttachedDevice) {
  Ready();
  EXPECT_EQ(rig.monitor->Events().front(), "flag 0");
  EXPECT_EQ(Reception().Enable(kPin, false), 0);
  // The engine goes without a front end, so the restore in its destructor must not depend on one.
  engine->SetSink(nullptr);
  engine.reset();
  // The monitor belongs to the rig and outlives the engine, so what the destructor did can still
  // be read here.
  std::vector<std::string> events = rig.monitor->Events();
  EXPECT_EQ(Count(events, "bypass " + PinText(kPin) + " 1"), 1u);
  EXPECT_TRUE(programmers().journal.Contains("Java SetRadioState 1 5"));
  // "flag 1" undoes the "flag 0" seen at the start. It must come last and once, after the bypass
  // has been restored.
  EXPECT_EQ(events.back(), "flag 1");
  EXPECT_EQ(Count(events, "flag 1"), 1u);
}

}  // namespace
