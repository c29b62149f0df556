#pragma once
// The engine's data steps on a simulated handheld: an engine on the test
// rig whose backup driver, service read and data steps are the real ones,
// with the connection switches and the write configuration's calls
// scripted, and a device with the data set on its desktop channel.

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "backup/support/DatabaseDeviceFixture.h"
#include "backup/support/ScriptedStorage.h"
#include "device_config/LogCapture.h"
#include "foundation/text/ResourceInstance.h"
#include "loader/engine/Loader.h"
#include "loader/engine/data/DataBackupOperation.h"
#include "loader/engine/data/LoaderBackupDriver.h"
#include "loader/engine/data/ServiceConfigRead.h"
#include "loader/support/EngineFakes.h"
#include "loader/support/RecordingLoaderSink.h"
#include "platform/devsim/desktop/DatabaseStore.h"
#include "platform/devsim/desktop/DeviceDataSet.h"
#include "platform/devsim/device/DeviceAgentFile.h"

// The engine with its state open to the tests.
class StepEngine : public Loader {
 public:
  using Loader::Loader;
  void Attach(desktop_device_connection::IDesktopChannelConnection* connection) {
    if (connection) connection->AddRef();
    if (deviceConnection) deviceConnection->Release();
    deviceConnection = connection;
    environment.seams.backupDriver->set_connection(connection);
  }
  void SetInvocationMode(int mode) { invocationMode = mode; }
  void SetState(int kind) { connectionKind = kind; }
  void SetFamily(int family) { deviceFamily = family; }
  DeviceConfig& Config() { return deviceConfig; }
  std::string& Warnings() { return warningsText; }
  std::string& Archive() { return backupFilePath; }
  std::string& Secondary() { return secondaryLogFile; }
  managed_object_ptr<IDeviceDatabases>& Held() { return heldBackup; }
  void SetNoBackupFile(bool on) { noBackupFile = on; }
  void SetInvoker(int value) { invoker = value; }
  void SetDataEraseReasons(uint32_t mask) { appDataEraseReasons = mask; }
};

// The connection switches and the write configuration's calls, scripted:
// each switch answers the next scripted result (none left: 0); a
// successful switch to state 1 puts the test's channel on the engine.
class ScriptedStepCalls : public EngineStepCalls {
 public:
  int SwitchConnectState(Loader& engine, int state, uint32_t timeoutMs) override {
    switches.emplace_back(state, timeoutMs);
    int rc = 0;
    if (!answers.empty()) {
      rc = answers.front();
      answers.pop_front();
    }
    if (rc == 0) {
      auto& step = static_cast<StepEngine&>(engine);
      step.SetState(state);
      if (state == Loader::kDesktopChannel) step.Attach(channel);
    }
    return rc;
  }
  int EnableExternalData(Loader&, uint32_t pin, bool enable) override {
    externalData.emplace_back(pin, enable);
    return 0;
  }
  bool DataBackupApplies(Loader&) override { return applies; }
  void WriteBackRestoredMarker(Loader&) override { ++restoredWrites; }

  std::deque<int> answers;
  std::vector<std::pair<int, uint32_t>> switches;
  std::vector<std::pair<uint32_t, bool>> externalData;
  desktop_device_connection::IDesktopChannelConnection* channel = nullptr;
  bool applies = true;
  int restoredWrites = 0;
};

class DataStepsFixture : public backup_test::DatabaseDeviceFixture {
 protected:
  void SetUp() override {
    DatabaseDeviceFixture::SetUp();
    ASSERT_TRUE(RegisterProgramStrings());
  }
  void TearDown() override {
    if (engine) engine->SetSink(nullptr);
    engine.reset();
    backupDriver.reset();
    storage->Release();
    DatabaseDeviceFixture::TearDown();
  }

  // A data-set device (its identity and files changed first), connected.
  void MakeDevice(uint16_t coreVersion, const std::function<void(const std::string&)>& change = nullptr,
                  uint32_t pin = 0x4670) {
    const std::string name = "steps" + std::to_string(pin);
    sim = Make(name, pin, devsim::DeviceMode::Os, [&](devsim::DeviceIdentity& id) { id.coreAppVersion = coreVersion; });
    ASSERT_TRUE(sim);
    std::string error;
    ASSERT_TRUE(devsim::WriteDeviceDataSet(name, &error)) << error;
    if (change) change(name);
    ConnectTo(pin);
    calls->channel = connection.get();
  }

  // The engine, on state 1 with the device's channel unless `state` says
  // otherwise.
  StepEngine& MakeEngine(int state = Loader::kDesktopChannel, Loader::Arguments arguments = Loader::Arguments()) {
    if (engine) {
      engine->SetSink(nullptr);
      engine.reset();
    }
    calls->switches.clear();
    calls->externalData.clear();
    calls->restoredWrites = 0;
    if (arguments.registryRoot.empty()) arguments.registryRoot = "Software\\Orvanta\\Driftwhale";
    LoaderEnvironment environment = rig.Environment();
    backupDriver = std::make_shared<LoaderBackupDriver>();
    backupDriver->driver()->set_storage_factory([this](internal_sd_backup_notify*, internal_sd_backup** out) {
      storage->AddRef();
      *out = storage;
      return 0;
    });
    environment.seams.backupDriver = backupDriver;
    environment.seams.serviceConfigReader = std::make_shared<LoaderServiceConfigReader>(calls);
    steps = std::make_shared<LoaderDataBackupSteps>(calls);
    environment.seams.dataBackup = steps;
    engine = std::make_unique<StepEngine>(environment, arguments);
    sink.SetEngine(engine.get());
    engine->SetSink(&sink);
    engine->SetState(state);
    if (state == Loader::kDesktopChannel) engine->Attach(connection.get());
    return *engine;
  }

  bool Logged(const std::string& text) {
    for (const std::string& line : log.Texts())
      if (line == text) return true;
    return false;
  }
  std::vector<std::string> Boxes() {
    std::vector<std::string> boxes;
    for (const std::string& call : sink.Calls())
      if (call.rfind("MessageBox ", 0) == 0) boxes.push_back(call);
    return boxes;
  }
  // Requests of a command byte sent to the device.
  int RequestsOf(uint8_t command) {
    int n = 0;
    for (const auto& r : Requests())
      if (!r.empty() && r[0] == command) ++n;
    return n;
  }

  LogCapture log;
  EngineTestRig rig;
  RecordingLoaderSink sink;
  std::shared_ptr<ScriptedStepCalls> calls = std::make_shared<ScriptedStepCalls>();
  std::shared_ptr<LoaderDataBackupSteps> steps;
  std::shared_ptr<LoaderBackupDriver> backupDriver;
  backup_test::ScriptedStorage* storage = new backup_test::ScriptedStorage;
  std::unique_ptr<StepEngine> engine;
};
