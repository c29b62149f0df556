/*
 * Runs the real provisioning steps against a simulated device and records what reached each side.
 * MakeDevice creates the device, writes its data set and connects to it; MakeEngine then attaches
 * an engine to that connection, so it has to come second. The sink answers the RPC client's calls
 * from a script the test sets, while Received and Logged read back what arrived at the device and
 * in the log. Provisioning texts begin with the PIN of the device they are meant for, which
 * ProvisioningText puts in front.
 */
#pragma once
// The provisioning steps on a simulated handheld with the data set: an
// engine on the test rig with the real provisioning steps and desktop
// channel, on state 1 with the device's channel, a front end that answers
// the RPC client's provisioning calls, and the test connector as mailbox.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "backup/support/DatabaseDeviceFixture.h"
#include "device_config/LogCapture.h"
#include "foundation/text/ResourceInstance.h"
#include "loader/engine/Loader.h"
#include "loader/engine/connection/SharedMemoryDesktopIpc.h"
#include "loader/engine/provisioning/LoaderProvisioningSteps.h"
#include "loader/support/EngineFakes.h"
#include "loader/support/FakeDesktopProgram.h"
#include "loader/support/RecordingLoaderSink.h"
#include "platform/devsim/desktop/DeviceDataSet.h"
#include "platform/devsim/device/DeviceFolder.h"
#include "PostwickFake.h"

class ProvisioningEngine : public Loader {
 public:
  using Loader::Loader;
  // The new connection gains its reference before the old one loses its own, so attaching the
  // connection already held can't drop its count to zero in between. Null just detaches.
  void Attach(desktop_device_connection::IDesktopChannelConnection* connection) {
    if (connection) connection->AddRef();
    if (deviceConnection) deviceConnection->Release();
    deviceConnection = connection;
  }
  void SetState(int kind) { connectionKind = kind; }
  DeviceConfig& Config() { return deviceConfig; }
  const std::string& Warnings() const { return warningsText; }
  const std::string& ServiceBookText() const { return serviceBook; }
  const std::string& PolicyText() const { return policy; }
  void SetDataEraseReasons(uint32_t mask) { appDataEraseReasons = mask; }
  void SetMailProvisioning(bool on) { mailProvisioningEnabled = on; }
  void SetNewKeyPending(bool on) { newKeyPending = on; }
  void SetMailServerPin(uint32_t pin) { mailServerPin = pin; }
};

// Answers the RPC client's calls from a script and records them.
class ProvisioningSink : public RecordingLoaderSink {
 public:
  bool GetProvisionOptions(uint32_t pin, uint32_t coreAppVersion, const uint8_t* capabilities, uint32_t length,
                           bool autoKeyGen, LoaderProvisionOptions* options) override {
    std::lock_guard<std::mutex> hold(lock_);
    // Recorded before the answer is decided, so a refused call still shows up in asked. A length
    // of 0 gives an empty capability vector.
    asked.push_back({pin, coreAppVersion, std::vector<uint8_t>(capabilities, capabilities + length), autoKeyGen});
    if (!answer) return false;
    *options = answered;
    return true;
  }
  bool PromotePendingKey(int deviceType, uint32_t pin) override {
    std::lock_guard<std::mutex> hold(lock_);
    promoted.emplace_back(deviceType, pin);
    return true;
  }
  bool SetProvisionStatus(uint32_t status) override {
    std::lock_guard<std::mutex> hold(lock_);
    statuses.push_back(status);
    return true;
  }
  struct Asked {
    uint32_t pin, coreAppVersion;
    std::vector<uint8_t> capabilities;
    bool autoKeyGen;
  };
  bool answer = false;
  LoaderProvisionOptions answered;
  std::vector<Asked> asked;
  std::vector<std::pair<int, uint32_t>> promoted;
  std::vector<uint32_t> statuses;

 private:
  std::mutex lock_;
};

class ProvisioningFixture : public backup_test::DatabaseDeviceFixture {
 protected:
  static constexpr uint32_t kPin = 0x4670;

  void SetUp() override {
    DatabaseDeviceFixture::SetUp();
    ASSERT_TRUE(RegisterProgramStrings());
  }
  // The engine goes before the base class takes its turn, because it holds a reference on the
  // connection the base fixture supplied.
  void TearDown() override {
    if (engine) engine->SetSink(nullptr);
    engine.reset();
    DatabaseDeviceFixture::TearDown();
  }

  // The data-set device; `desktop` is its "desktop" file when given.
  void MakeDevice(const std::string& desktop = "", uint32_t pin = kPin) {
    // The PIN is written in decimal: 0x4670 gives "prov18032".
    name = "prov" + std::to_string(pin);
    sim = Make(name, pin, devsim::DeviceMode::Os, [](devsim::DeviceIdentity& id) {
      id.coreAppVersion = 0x0405;
      id.networkType = 3;
    });
    ASSERT_TRUE(sim);
    std::string error;
    ASSERT_TRUE(devsim::WriteDeviceDataSet(name, &error)) << error;
    // Written before ConnectTo, so the settings are in place when the connection is made.
    if (!desktop.empty()) {
      ASSERT_TRUE(devsim::WritePrivateFile(devsim::DeviceFolderPath(name) / "desktop", desktop));
    }
    ConnectTo(pin);
  }

  // The engine on state 1 with the device's channel.
  ProvisioningEngine& MakeEngine(Loader::Arguments arguments = Loader::Arguments()) {
    // One engine at a time: a second call destroys the first, so a reference returned earlier is
    // dead from here on. The device, the sink's records and the log carry over.
    if (engine) {
      engine->SetSink(nullptr);
      engine.reset();
    }
    if (arguments.registryRoot.empty()) arguments.registryRoot = "Software\\Orvanta\\Driftwhale";
    LoaderEnvironment environment = rig.Environment();
    environment.seams.provisioning = std::make_shared<LoaderProvisioningSteps>();
    environment.seams.desktopIpc = std::make_shared<SharedMemoryDesktopIpc>();
    environment.mailConnectorFolder = POSTWICK_FAKE_MAPI_DIR;
    // Kept short so that a desktop program that stays silent doesn't hold up a test.
    environment.desktopServiceBookWaitMs = 300;
    environment.desktopPasswordWaitMs = 300;
    environment.desktopIpcAcknowledgementMs = 2000;
    // Read at this point, so a test that changes mailWaitSeconds has to do so before MakeEngine.
    environment.mailConnectorWaitSeconds = mailWaitSeconds;
    engine = std::make_unique<ProvisioningEngine>(environment, arguments);
    sink.SetEngine(engine.get());
    engine->SetSink(&sink);
    engine->SetState(Loader::kDesktopChannel);
    engine->Attach(connection.get());
    // The configured PIN is kPin, whatever PIN MakeDevice was given.
    engine->Config().SetParameter(DeviceConfig::kPIN, kPin);
    return *engine;
  }

  // What the device's receiver kept: received/<file>-<n>.bin.
  std::vector<uint8_t> Received(const std::string& file, int n = 1) {
    // Flushed before the file is opened, so that work still queued on the device's thread isn't
    // missed. A missing file and an empty one both come back as an empty vector.
    sim->Thread().Flush();
    const std::filesystem::path path =
        devsim::DeviceFolderPath(name) / "received" / (file + "-" + std::to_string(n) + ".bin");
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  }
  // Matches a whole log line; LoggedPart is the one that searches inside lines.
  bool Logged(const std::string& text) {
    for (const std::string& line : log.Texts())
      if (line == text) return true;
    return false;
  }
  bool LoggedPart(const std::string& part) {
    for (const std::string& line : log.Texts())
      if (line.find(part) != std::string::npos) return true;
    return false;
  }

  LogCapture log;
  EngineTestRig rig;
  ProvisioningSink sink;
  uint32_t mailWaitSeconds = 300;
  std::string name;
  // Declared last and so destroyed first, ahead of the sink, the rig and the log it works with.
  std::unique_ptr<ProvisioningEngine> engine;
};

// The hex text of a provisioning text: the PIN little-endian, then bytes.
inline std::string ProvisioningText(uint32_t pin, const std::string& hexBytes) {
  // Eight hex digits and the terminator. PIN 0x4670 with "0102" gives "704600000102".
  char head[9];
  std::snprintf(head, sizeof(head), "%02X%02X%02X%02X", pin & 0xFF, (pin >> 8) & 0xFF, (pin >> 16) & 0xFF, pin >> 24);
  return head + hexBytes;
}
