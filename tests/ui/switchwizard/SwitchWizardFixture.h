#pragma once
// A device-switch wizard on a real engine over the engine's test rig, with
// the simulated device manager installed (the port page's monitor and the
// device lookups see its handhelds), the recording timers, a fake desktop
// and the run's log. The engine's side of the sink is played from a thread
// of the test's own (Worker).

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "device_config/targeting/DevicePackageConfiguration.h"
#include "foundation/registry/RegKey.h"
#include "foundation/text/ResourceInstance.h"
#include "loader/engine/Loader.h"
#include "loader/support/EngineFakes.h"
#include "loader/support/RecordingLoaderSink.h"
#include "platform/devsim/DeviceSimTestSupport.h"
#include "ui/support/ScriptedDialogService.h"
#include "ui/support/UiLogCapture.h"
#include "ui/support/UiTestSupport.h"
#include "ui/switchwizard/MigrationWizard.h"
#include "ui/winlayer/PropertySheet.h"

// The engine with the state its operations would leave settable.
class SwitchLoader : public Loader {
 public:
  using Loader::Loader;
  void SetTexts(const std::string& error, const std::string& warnings) {
    errorText = error;
    warningsText = warnings;
  }
  void SetFamily(int family) { deviceFamily = family; }
  DeviceConfig& Config() { return deviceConfig; }
  void SetPasswordCounts(int triesLeft, int maximum) {
    passwordTriesLeft = triesLeft;
    passwordMaxAttempts = maximum;
  }
  void SetBackupMode(int mode) { backupMode = mode; }
  void SetAreaReasons(uint32_t reasons) { appAreaEraseReasons = reasons; }
  void SetDefaultMailProfile(bool on) { mailDefaultProfile = on; }
  void SetInvoker(int value) { invoker = value; }
  bool AbortRequested() const { return abortRequested.load(); }
  void ClearAbort() { abortRequested = false; }
  // The device can back up its data (database access).
  void SetBackupCapable(bool on) { deviceConfig.SetBackupRestoreEnabled(on); }
};

// The wizard with its two outside answers settable: whether provisioning
// is offered (the engine's answer unless set), and the restore's device
// package configuration (made, or refused); the document text it was asked
// for is kept.
class TestMigrationWizard : public MigrationWizard {
 public:
  using MigrationWizard::MigrationWizard;
  bool ProvisioningOffered() override { return offered ? *offered : MigrationWizard::ProvisioningOffered(); }
  std::unique_ptr<DevicePackageConfiguration> MakeRestorePackageConfiguration(uint32_t hardwareId,
                                                                              uint32_t flashSizeKB,
                                                                              const std::string& text) override {
    restoreTexts.push_back(text);
    if (refuseConfiguration) return nullptr;
    return MigrationWizard::MakeRestorePackageConfiguration(hardwareId, flashSizeKB, text);
  }
  std::optional<bool> offered = false;
  bool refuseConfiguration = false;
  std::vector<std::string> restoreTexts;
};

// A service read that finds nothing to set.
class NoServiceReader : public ServiceConfigReader {
 public:
  int doReadServiceConfig(Loader&) override { return 0; }
};

class SwitchWizardTest : public devsim_test::SimulatorFixture {
 protected:
  static constexpr const char* kPlacementKey = "Software\\Orvanta\\Driftwhale\\Loader";

  SwitchWizardTest() { rig.serviceReader = std::make_shared<NoServiceReader>(); }

  void TearDown() override {
    wizard.reset();
    if (engine) {
      engine->SetSink(nullptr);
      EXPECT_TRUE(WaitUntil([&] { return engine->WaitForOperation(0); }));
    }
    ProcessEvents();
    engine.reset();
    devsim_test::SimulatorFixture::TearDown();
  }
  SwitchLoader& Engine(Loader::Arguments arguments = Loader::Arguments()) {
    if (!engine) {
      if (arguments.registryRoot.empty()) arguments.registryRoot = "Software\\Orvanta\\Driftwhale";
      engine = std::make_unique<SwitchLoader>(rig.Environment(), arguments);
      engine->SetInvocationMode(6);
    }
    return *engine;
  }
  TestMigrationWizard& Make(int type = 2, const ConnectParams* source = nullptr, const ConnectParams* target = nullptr,
                            int autoCloseDelay = -1, const char* caption = nullptr) {
    wizard.reset();  // the engine has one sink at a time
    wizard = std::make_unique<TestMigrationWizard>(Engine(), caption, type, source, target, autoCloseDelay);
    return *wizard;
  }
  // Made and shown modeless.
  TestMigrationWizard& Open(int type = 2, const ConnectParams* source = nullptr,
                            const ConnectParams* target = nullptr, int autoCloseDelay = -1) {
    TestMigrationWizard& made = Make(type, source, target, autoCloseDelay);
    EXPECT_TRUE(made.Create());
    return made;
  }
  // Runs `call` on a thread of its own, as the engine's worker.
  static void Worker(const std::function<void()>& call) { std::thread(call).join(); }
  // The engine's operation end, delivered.
  void End(int operation, int result) {
    Worker([&] { wizard->OperationComplete(static_cast<LoaderOperation>(operation), result); });
    ProcessEvents();
  }
  bool Fire(uintptr_t timer) {
    const bool fired = timers.Fire(wizard->Handle(), timer);
    ProcessEvents();
    return fired;
  }
  static std::u16string Text(UINT id) {
    std::u16string text;
    LoadResourceStringW(id, &text);
    return text;
  }
  // A system package below the root in that load state.
  static LoaderPackageDatabase::PackageChange SystemPackage(int state, int depth = 0) {
    LoaderPackageDatabase::PackageChange change;
    change.name = "system";
    change.system = true;
    change.kind = state;
    change.depth = depth;
    return change;
  }
  static ConnectParams Usb(uint32_t pin) {
    ConnectParams params;
    params.kind = ConnectParams::kUsb;
    params.pin = pin;
    return params;
  }
  unsigned Buttons() const { return wizard->WizButtons(); }
  // A simulated handheld, attached.
  std::shared_ptr<devsim::SimulatedDevice> Handheld(const std::string& name, uint32_t pin) {
    return devsim_test::SimulatorFixture::Make(name, pin);
  }
  // Connects the engine to a Java VM device of that PIN with a recording
  // sink of the test's own; the wizard is the sink again after.
  void ConnectEngine(uint32_t pin = 0x2A3B4C5D, uint32_t hardwareId = 0x04001503) {
    ConnectParams params = Usb(pin);
    Engine().SetConnectParams(params);
    ScriptedJavaProgrammer& java = rig.programmers->java;
    java.connection.script.result = 0;
    java.connection.script.hardwareId = hardwareId;
    java.identityResult = 0;
    RecordingLoaderSink recorder;
    recorder.SetEngine(&Engine());
    Engine().SetSink(&recorder);
    ASSERT_EQ(Engine().ConnectDevice(), 1);
    EXPECT_EQ(recorder.WaitForCompletion(0), 0);
    // The connection's thread is gone before the next operation starts.
    EXPECT_TRUE(WaitUntil([&] { return Engine().WaitForOperation(0); }));
    Engine().SetSink(wizard.get());
    ASSERT_TRUE(Engine().IsConnected());
  }
  // Waits for the engine's operation and delivers what it posted.
  // (The test clock never waits: the engine is asked until it is done.)
  void Settle() {
    ASSERT_TRUE(WaitUntil([&] { return Engine().WaitForOperation(0); }));
    ProcessEvents();
  }
  std::vector<std::string>& Calls() { return rig.packages->calls; }

  UiLogCapture log;
  RecordingTimers timers;
  FakeDesktop desktop{1280, 1024};
  EngineTestRig rig;
  std::unique_ptr<SwitchLoader> engine;
  std::unique_ptr<TestMigrationWizard> wizard;
};
