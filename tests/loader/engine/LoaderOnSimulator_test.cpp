// The engine's connection switching and external-data bookkeeping with the
// program's own device monitor and programmers against a simulated handheld.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "device_config/LogCapture.h"
#include "foundation/text/ResourceInstance.h"
#include "loader/engine/Loader.h"
#include "loader/support/EngineFakes.h"
#include "loader/support/RebootEffect.h"
#include "loader/support/TestLoaderClock.h"
#include "programmers/morrowkit/MorrowkitTestSupport.h"

namespace {

// Runs the engine against a simulated handheld, so that connection switching goes through real
// monitor and programmer code while the clock and the backup driver stay fakes. Each test first
// makes a device with MakeJava and then calls Connected(), which builds the engine and connects it
// through the Java VM. The engine, the tests and the reboot effect share one clock, which
// Connected() empties before it returns, so the sleeps seen later belong to the step under test.
// Results are read from the connection kind, the recorded sleeps and the captured log.
constexpr uint32_t kPin = 0x2A3B4C5D;

class EngineOnSimulator : public morrowkit_test::MorrowkitFixture {
 protected:
  void SetUp() override {
    MorrowkitFixture::SetUp();
    ASSERT_TRUE(RegisterProgramStrings());
  }
  void TearDown() override {
    // The engine goes first, so that its destructor still finds the simulated handheld and
    // whatever else the base fixture tears down.
    engine.reset();
    MorrowkitFixture::TearDown();
  }
  // An engine with the program's environment, connected through the Java
  // VM of the handheld.
  Loader& Connected() {
    LoaderEnvironment environment;
    environment.clock = &clock;
    environment.seams = EngineSeams::NotAvailable();
    environment.seams.backupDriver = backupDriver;
    Loader::Arguments arguments;
    arguments.registryRoot = "Software\\Orvanta\\Driftwhale";
    engine = std::make_unique<Loader>(environment, arguments);
    ConnectParams params;
    params.kind = ConnectParams::kUsb;
    params.pin = kPin;
    engine->SetConnectParams(params);
    // EXPECT and not ASSERT, because the ASSERT macros return without a value and this function
    // returns a reference. A failed connect is therefore reported, but the test runs on.
    EXPECT_EQ(engine->doConnect(), 0);
    EXPECT_EQ(engine->GetConnectionKind(), Loader::kJavaVm);
    clock.Clear();
    return *engine;
  }
  bool Logged(const std::string& text) {
    for (const LogCapture::Line& line : log.Lines())
      if (line.text == text) return true;
    return false;
  }

  LogCapture log;
  TestLoaderClock clock;
  std::shared_ptr<RecordingBackupDriver> backupDriver = std::make_shared<RecordingBackupDriver>();
  // Declared after the clock, to which the environment holds a plain pointer: members are
  // destroyed in reverse order, so the engine ends before its clock.
  std::unique_ptr<Loader> engine;
};

TEST_F(EngineOnSimulator, NormalModeOpensTheHandheldsDesktopChannel) {
  MakeJava("demo", kPin);
  Loader& loader = Connected();
  EXPECT_EQ(loader.SwitchConnectState(Loader::kDesktopChannel, 5000), 0);
  EXPECT_EQ(loader.GetConnectionKind(), Loader::kDesktopChannel);
  ASSERT_NE(backupDriver->connection, nullptr);
  EXPECT_TRUE(backupDriver->connection->is_connected());
  // After the Java VM: one pause of three seconds, then the channel opens.
  EXPECT_EQ(clock.Sleeps(), std::vector<uint32_t>{3000});
  EXPECT_TRUE(loader.DisconnectDevice());
  EXPECT_EQ(loader.GetConnectionKind(), Loader::kNotConnected);
}

TEST_F(EngineOnSimulator, RestartWaitAfterALoadSeesTheHandheldReboot) {
  auto device = MakeJava("demo", kPin, 0, [](devsim::DeviceIdentity& id) { id.hardwareId = 0x4001404; });
  Loader& loader = Connected();
  // This mark sets the test apart from the one above: with a load started, the switch waits for
  // the handheld to restart instead of making one pause of 3000 ms.
  loader.SetLoadStarted(true);
  // Two waits in, the handheld reboots for three polls.
  clock.AfterSleeps(3, RebootOnSimulator(clock, device, 3, loader.GetDeviceMonitor()));
  EXPECT_EQ(loader.SwitchConnectState(Loader::kDesktopChannel, 20000), 0);
  EXPECT_TRUE(Logged("TCW: Start process."));
  // This line and the next bound the moment the wait stops: the count must get to 58 and must not
  // get to 56. A wait that missed the reboot and ran on would fail here.
  EXPECT_TRUE(Logged("TCW: Wait remaining. 58"));
  EXPECT_FALSE(Logged("TCW: Wait remaining. 56"));
  EXPECT_TRUE(Logged("TCW: Process Complete.  Device: detached"));
  EXPECT_EQ(loader.GetConnectionKind(), Loader::kDesktopChannel);
  ASSERT_NE(backupDriver->connection, nullptr);
  EXPECT_TRUE(backupDriver->connection->is_connected());
}

TEST_F(EngineOnSimulator, ExternalDataOfAHandheldThatLeftIsDroppedUnswitched) {
  auto device = MakeJava("demo", kPin);
  Loader& loader = Connected();
  ExternalDataReception& reception = loader.GetExternalDataReception();
  // The bookkeeping holds the record of a stop even when the radios refuse.
  reception.Enable(kPin, false);
  ASSERT_TRUE(reception.HasRecord(kPin));
  devsim::Simulator::Instance().Detach(device);
  ASSERT_TRUE(MonitorSees(loader.GetDeviceMonitor(), kPin, false));
  // With a record present, the call for an absent handheld succeeds with 0, logs that nothing is
  // restored and drops the record. The same call further down finds no record and gives 5.
  EXPECT_EQ(reception.Enable(kPin, true), 0);
  EXPECT_FALSE(reception.HasRecord(kPin));
  EXPECT_TRUE(Logged("Device 0x2A3B4C5D not attached; its serial bypass and radios are not restored"));
  EXPECT_EQ(reception.Enable(kPin, true), 5);
}

}  // namespace
