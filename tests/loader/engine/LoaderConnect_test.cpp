// The device monitor, the engine's settings and the connect operation with
// scripted programmers.

#include <string>

#include "EngineTestFixture.h"

namespace {

using ConnectTest = EngineTest;

// The Java VM answers first, so the bootroms are left alone. The engine still picks a programmer
// from the hardware id: family 1 leads to the Intel one, although the connection runs over the
// Java VM.
TEST_F(ConnectTest, JavaVmAnswersWithoutAnyBootromBeingTried) {
  Loader& loader = Make();
  loader.SetConnectParams(Usb(0x2A3B4C5D));
  programmers().java.connection.script.result = 0;
  // The Java VM gives the short id 0x80C, which the engine reports as 0x1010400 both in its getter
  // and in the device configuration.
  programmers().java.connection.script.hardwareId = 0x80C;
  programmers().java.connection.script.vendorId = 0x67;
  // The 1 means that the operation was started. Its result comes later through the sink, where 0
  // is the number of completions already seen.
  ASSERT_EQ(loader.ConnectDevice(), 1);
  EXPECT_EQ(sink.WaitForCompletion(0), 0);
  EXPECT_EQ(loader.GetConnectionKind(), Loader::kJavaVm);
  EXPECT_EQ(loader.GetHardwareId(), 0x1010400u);
  EXPECT_EQ(loader.GetVendorId(), 0x67u);
  EXPECT_TRUE(loader.IsVendorIdKnown());
  EXPECT_EQ(loader.GetDeviceFamily(), 1);
  EXPECT_EQ(loader.GetActiveProgrammer(), &programmers().intel);
  uint32_t id = 0;
  EXPECT_TRUE(loader.GetDeviceConfig().GetParameter(DeviceConfig::kHardwareID, &id));
  EXPECT_EQ(id, 0x1010400u);
  EXPECT_TRUE(SinkCalled("Progress 1 kind 0 task 3"));
  EXPECT_TRUE(SinkCalled("Progress 1 kind 1 task 3"));
  for (const char* bootrom : {"Intel", "ARM", "BuiltIn"}) EXPECT_FALSE(programmers().Tried(bootrom)) << bootrom;
  EXPECT_TRUE(programmers().journal.Contains("Java Connect kind 2 timeout 15"));
  EXPECT_TRUE(Logged("Attempting connection to USB device", 1));
  EXPECT_TRUE(Logged("Connection attempt details: PIN 0x2A3B4C5D", 1));
  EXPECT_TRUE(Logged("JVM connection succeeded", 1));
  EXPECT_TRUE(Logged("doConnect. Result: 0 ", 20));
}

// When the vendor id cannot be read, the value that came with the error, 0x99, is dropped. The id
// becomes 0 and still counts as known, and the connection succeeds.
TEST_F(ConnectTest, JavaVmWithoutVendorIdOnAnArmDevice) {
  Loader& loader = Make();
  loader.SetConnectParams(Usb(0x2A));
  programmers().java.connection.script.result = 0;
  programmers().java.connection.script.hardwareId = 0x04001503;
  programmers().java.connection.script.vendorResult = 23;
  programmers().java.connection.script.vendorId = 0x99;
  ASSERT_EQ(loader.ConnectDevice(), 1);
  EXPECT_EQ(sink.WaitForCompletion(0), 0);
  EXPECT_TRUE(Logged("VendorID unavailable from JVM", 20));
  EXPECT_EQ(loader.GetVendorId(), 0u);
  EXPECT_TRUE(loader.IsVendorIdKnown());
  EXPECT_EQ(loader.GetDeviceFamily(), 2);
  EXPECT_EQ(loader.GetActiveProgrammer(), &programmers().arm);
}

// One row of the bootrom test: what the ARM programmer is scripted to answer, the result expected
// from the connect, and whether that programmer should be asked.
struct BootromCase {
  const char* name;
  bool wipeOnly;
  int armResult;
  uint32_t armHardwareId;
  int expected;
  bool armTried;
};

class ConnectBootromTest : public EngineTest, public ::testing::WithParamInterface<BootromCase> {};

TEST_P(ConnectBootromTest, Result) {
  const BootromCase& c = GetParam();
  Loader::Arguments arguments;
  arguments.wipeOnly = c.wipeOnly;
  Loader& loader = Make(arguments);
  loader.SetConnectParams(Usb(0x2A));
  programmers().arm.connection.script.result = c.armResult;
  programmers().arm.connection.script.hardwareId = c.armHardwareId;
  programmers().arm.connection.script.vendorId = 0x44;
  ASSERT_EQ(loader.ConnectDevice(), 1);
  EXPECT_EQ(sink.WaitForCompletion(0), c.expected);
  EXPECT_EQ(programmers().Tried("ARM"), c.armTried);
  // The Java VM is left unscripted, so it does not connect, and the engine goes on to the bootroms
  // in every case.
  EXPECT_TRUE(programmers().Tried("Java"));
  EXPECT_TRUE(programmers().Tried("Intel"));
  // The second condition leaves out the wipe-only row, whose ARM programmer would answer but is
  // not asked. The row with hardware id 0 does come in here: the bootrom connection is made, and
  // the connect then ends with 8.
  if (c.armResult == 0 && c.armTried) {
    EXPECT_EQ(loader.GetConnectionKind(), Loader::kBootrom);
    EXPECT_TRUE(loader.IsBootromConnection());
    EXPECT_EQ(loader.GetVendorId(), 0x44u);
    EXPECT_TRUE(Logged("ARM bootrom connection succeeded", 1));
    EXPECT_TRUE(SinkCalled("Progress 1 kind 0 task 6"));
  }
}

// The wipe-only row scripts an ARM device that would answer, so its result 5 shows that the engine
// did not ask. The names become part of the test names and so must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Devices, ConnectBootromTest,
    ::testing::Values(BootromCase{"ArmAnswers", false, 0, 0x04001503, 0, true},
                      BootromCase{"WipeOnlyNeverTriesArm", true, 0, 0x04001503, 5, false},
                      BootromCase{"ArmAnswersWithHardwareIdZero", false, 0, 0, 8, true},
                      BootromCase{"NothingAnswers", false, 2, 0, 5, true}),
    [](const ::testing::TestParamInfo<BootromCase>& info) { return std::string(info.param.name); });

TEST_F(ConnectTest, CancelDuringTheJavaVmConnectStopsBeforeAnyBootrom) {
  Loader& loader = Make();
  loader.SetConnectParams(Usb(0x2A));
  programmers().java.connection.script.blocks = true;
  // The ARM programmer would succeed if asked, so an engine that ignored the cancel would end with
  // 0 and not 6.
  programmers().arm.connection.script.result = 0;
  programmers().arm.connection.script.hardwareId = 0x04001503;
  ASSERT_EQ(loader.ConnectDevice(), 1);
  // Waits until the worker is inside the Java VM connect. A cancel sent earlier could take effect
  // before the connect and miss the case under test.
  ASSERT_EQ(programmers().java.connection.entered.Wait(60000), 1);
  loader.Cancel();
  // The connect is let go after the cancel, so the engine is certain to find the request when the
  // call returns.
  programmers().java.connection.Unblock();
  EXPECT_EQ(sink.WaitForCompletion(0), 6);
  for (const char* bootrom : {"Intel", "ARM", "BuiltIn"}) EXPECT_FALSE(programmers().Tried(bootrom)) << bootrom;
}

TEST_F(ConnectTest, MonitorThatDoesNotStartLeavesNoProgrammers) {
  // Set before Make, because the engine starts its monitor while it is being built.
  rig.monitor->startResult = 0x80004005;
  Loader& loader = Make();
  EXPECT_TRUE(Logged("Error starting device monitor. Error: 80004005", 20));
  // A monitor that fails to start is released at once and not kept until the engine goes.
  EXPECT_EQ(rig.monitor->released, 1);
  loader.SetConnectParams(Usb(0x2A));
  programmers().java.connection.script.result = 0;
  programmers().java.connection.script.hardwareId = 0x04001503;
  // The connect still starts, but with no programmers to try it ends with 5, even though the Java
  // VM is scripted to answer.
  ASSERT_EQ(loader.ConnectDevice(), 1);
  EXPECT_EQ(sink.WaitForCompletion(0), 5);
  EXPECT_FALSE(programmers().Tried("Java"));
  EXPECT_EQ(loader.StartDeviceMonitor(), 17);
}

TEST_F(ConnectTest, MonitorThatCannotBeMadeIsLogged) {
  rig.monitor->createResult = 0x8007000E;
  Make();
  EXPECT_TRUE(Logged("Error creating device monitor. Error: 8007000E", 20));
}

// The engine makes itself the sink of all five programmers and hands itself to the backup driver.
// Its destruction has to undo this, or the programmers would keep a pointer to a dead engine.
TEST_F(ConnectTest, StartWiresTheProgrammersAndTheBackupDriver) {
  Loader& loader = Make();
  EXPECT_EQ(programmers().intel.sink, &loader);
  EXPECT_EQ(programmers().arm.sink, &loader);
  EXPECT_EQ(programmers().builtIn.sink, &loader);
  EXPECT_EQ(programmers().radio.sink, &loader);
  EXPECT_EQ(programmers().java.sink, &loader);
  EXPECT_EQ(rig.backupDriver->engine, &loader);
  EXPECT_EQ(rig.monitor->starts, 1);

  // The rig outlives the engine, so what the destructor did to the fakes can still be read.
  engine.reset();
  EXPECT_EQ(programmers().intel.sink, nullptr);
  EXPECT_EQ(programmers().java.sink, nullptr);
  EXPECT_TRUE(programmers().journal.Contains("Release"));
  EXPECT_EQ(rig.monitor->stops, 1);
  EXPECT_EQ(rig.monitor->released, 1);
  EXPECT_EQ(rig.packages->clears, 1);
}

// The Java VM timeout is 120 when unset, and 300 from the user's key alone. The user's 300 with
// the machine's 700 gives 600, which is neither value. For the reserved 1K blocks the user's 5
// wins over the machine's 7, while the 4K blocks come from the machine's 9. Unset reserves read as
// -1, and a force value of 2 counts as true.
TEST_F(ConnectTest, RegistrySettingsOfUserAndMachine) {
  struct Case {
    std::vector<std::pair<HKEY, std::pair<const char*, DWORD>>> values;
    int timeout, reserve1K, reserve4K;
    bool forceJvm;
  } cases[] = {
      {{{win::HKEY_CURRENT_USER, {"JVMConnectTimeout", 300}}, {win::HKEY_LOCAL_MACHINE, {"JVMConnectTimeout", 700}}},
       600, -1, -1, false},
      {{{win::HKEY_CURRENT_USER, {"JVMConnectTimeout", 300}}}, 300, -1, -1, false},
      {{{win::HKEY_CURRENT_USER, {"Reserve1KBlocks", 5}},
        {win::HKEY_LOCAL_MACHINE, {"Reserve1KBlocks", 7}},
        {win::HKEY_LOCAL_MACHINE, {"Reserve4KBlocks", 9}},
        {win::HKEY_LOCAL_MACHINE, {"ForceJVMConnect", 2}}},
       120, 5, 9, true},
  };
  for (const Case& c : cases) {
    // Values of the previous case would otherwise remain and mix with this one.
    ClearSettings();
    for (const auto& [root, value] : c.values) SetSetting(root, value.first, value.second);
    Loader& loader = Make();
    EXPECT_EQ(loader.GetJvmConnectTimeout(), c.timeout);
    EXPECT_EQ(loader.GetReserve1KBlocks(), c.reserve1K);
    EXPECT_EQ(loader.GetReserve4KBlocks(), c.reserve4K);
    EXPECT_EQ(loader.IsForceJvmConnect(), c.forceJvm);
    loader.SetSink(nullptr);
    engine.reset();
  }
}

// The registry has a 1K value, so 5 is used and the source's 11 is passed over. It has no 4K
// value, so the source's 12 fills that one.
TEST_F(ConnectTest, ReservedBlocksComeFromTheRegistryOrTheSource) {
  SetSetting(win::HKEY_CURRENT_USER, "Reserve1KBlocks", 5);
  Loader& loader = Make();
  DeviceConfig source;
  source.SetParameter(DeviceConfig::kMinFileSysSectors, 11);
  source.SetParameter(DeviceConfig::kFileSysSectors, 12);
  DeviceConfig serialDevice;
  serialDevice.SetParameter(DeviceConfig::kHardwareID, 0x1010400);
  EXPECT_EQ(loader.ApplyReservedBlocks(serialDevice, &source), 0);
  uint32_t value = 0;
  EXPECT_TRUE(serialDevice.GetParameter(DeviceConfig::kReserved1K, &value));
  EXPECT_EQ(value, 5u);
  EXPECT_TRUE(serialDevice.GetParameter(DeviceConfig::kReserved4K, &value));
  EXPECT_EQ(value, 12u);

  DeviceConfig armDevice;
  armDevice.SetParameter(DeviceConfig::kHardwareID, 0x04001503);
  // The same source and registry value leave a device with an ARM hardware id without reserved
  // blocks.
  loader.ApplyReservedBlocks(armDevice, &source);
  EXPECT_FALSE(armDevice.GetParameter(DeviceConfig::kReserved1K, &value));

  DeviceConfig noSource;
  noSource.SetParameter(DeviceConfig::kHardwareID, 0x1010400);
  // With neither a registry value nor a source, the 4K parameter stays unset and is not written as
  // 0 or -1.
  loader.ApplyReservedBlocks(noSource, nullptr);
  EXPECT_FALSE(noSource.GetParameter(DeviceConfig::kReserved4K, &value));
}

TEST_F(ConnectTest, SerialLinkIsDisabledWhileWorkingAndRestoredAtTheEnd) {
  // Two enabled links are offered, and the recorded calls show that just the one on the selected
  // port 3 is changed.
  rig.serial->links = {{1, 115200, true, false}, {3, 57600, true, false}};
  Loader::Arguments arguments;
  arguments.portCheck = true;
  Loader& loader = Make(arguments);
  ConnectParams params;
  params.kind = ConnectParams::kSerial;
  params.port = 3;
  loader.SetConnectParams(params);
  ASSERT_EQ(loader.ConnectDevice(), 1);
  EXPECT_EQ(sink.WaitForCompletion(0), 5);
  // The recorded text starts with 0 for disabled or 1 for enabled, followed by the port and its
  // speed, so the link keeps its 57600 when it is switched off.
  EXPECT_EQ(rig.serial->configured, std::vector<std::string>{"0 3 57600 0"});
  EXPECT_EQ(rig.clock.Sleeps(), std::vector<uint32_t>{750});
  EXPECT_TRUE(Logged("Selected serial port currently enabled. Disabling serial port while loader is active.", 1));
  EXPECT_TRUE(Logged("Connection attempt details: COM3", 1));

  // The link is enabled again when the engine is destroyed, not when the connect ends, so it stays
  // off between operations.
  engine.reset();
  EXPECT_EQ(rig.serial->configured, (std::vector<std::string>{"0 3 57600 0", "1 3 57600 0"}));
  EXPECT_TRUE(Logged("Restoring serial port settings", 20));
}

TEST_F(ConnectTest, SerialLinkAlreadyDisabledOrUncheckedIsLeftAlone) {
  for (bool portCheck : {true, false}) {
    // The two rounds are a link already disabled with the check on, and an enabled link with the
    // check off. Neither may lead to a configure call, not even when the engine is destroyed.
    rig.serial->links = {{3, 57600, !portCheck, false}};
    rig.serial->configured.clear();
    Loader::Arguments arguments;
    arguments.portCheck = portCheck;
    Loader& loader = Make(arguments);
    // A new sink for each round starts with no completions, so waiting from 0 cannot be met by the
    // previous round's result.
    RecordingLoaderSink front;
    loader.SetSink(&front);
    ConnectParams params;
    params.kind = ConnectParams::kSerial;
    params.port = 3;
    loader.SetConnectParams(params);
    ASSERT_EQ(loader.ConnectDevice(), 1);
    EXPECT_EQ(front.WaitForCompletion(0), 5);
    // The sink is local to the round, so it is detached before it goes out of scope.
    loader.SetSink(nullptr);
    engine.reset();
    EXPECT_TRUE(rig.serial->configured.empty()) << portCheck;
  }
}

}  // namespace
