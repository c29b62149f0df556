#pragma once
// The loader wizard's pages on the engine's test rig, with the simulated
// device managers and handhelds for the pages' own device monitors.

#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "foundation/registry/RegKey.h"
#include "foundation/threads/SyncEvent.h"
#include "platform/devsim/DeviceSimTestSupport.h"
#include "ui/support/EngineDialogFixture.h"
#include "ui/support/WizardFixture.h"

class PageTest : public WizardTest {
 protected:
  void SetUp() override {
    win::CoInitializeEx(nullptr, win::COINIT_MULTITHREADED);
    platform::InstallDeviceManagerServers(devsim_test::DeviceManagerClass(), devsim_test::UsbManagerClass());
    platform::RegisterDeviceManagerInstallation(GetDesktopComponentSettings().deviceManagerClassId.c_str());
    rig.serviceReader = std::make_shared<QuietServiceReader>();
  }
  void TearDown() override {
    WizardTest::TearDown();
    devsim::Simulator::Instance().Unload();
    std::error_code ec;
    std::filesystem::remove_all(devsim::DevicesFolder(), ec);
    devsim::Controls().noManager3 = false;
    platform::UninstallDeviceManagerServers(devsim_test::DeviceManagerClass(), devsim_test::UsbManagerClass());
    win::CoUninitialize();
  }

  // An attached handheld: on USB, or on the serial port `port`.
  std::shared_ptr<devsim::SimulatedDevice> Handheld(const std::string& name, uint32_t pin, uint32_t port = 0) {
    devsim::DeviceIdentity id = devsim_test::Identity(pin, port ? 1 : 2);
    id.port = port;
    std::string error;
    auto device = devsim::Simulator::Instance().Create(name, id, devsim::DeviceMode::Os, &error);
    EXPECT_TRUE(device) << error;
    return device;
  }
  static void SetModem(const std::shared_ptr<devsim::SimulatedDevice>& device, bool on) {
    device->UpdateIdentity([on](devsim::DeviceIdentity& id) { id.modem = on; });
  }
  // The device manager's flag 4097, or none when nobody set it.
  static std::optional<DWORD> ManagerFlag() {
    RegKey key(win::HKEY_CURRENT_USER, platform::kDeviceManagerKey, false, win::KEY_READ);
    DWORD value = 0;
    if (!key.QueryDWORD("4097", &value)) return std::nullopt;
    return value;
  }
  // A connection the Java VM answers, to an ARM device it reads.
  void ScriptJavaConnect() {
    ScriptedJavaProgrammer& java = rig.programmers->java;
    java.connection.script.result = 0;
    java.connection.script.hardwareId = 0x04001503;
    java.connection.script.vendorId = 0x64;
    java.identityResult = 0;
  }
  // The engine, for the USB device of PIN 0x2A0F31, or with the
  // automatic-device setting and no device named.
  void UsbDevice(bool automatic = false) {
    Loader::Arguments arguments;
    arguments.defaultUsb = automatic;
    ConnectParams usb;
    usb.kind = ConnectParams::kUsb;
    usb.pin = 0x2A0F31;
    if (!automatic) Engine(arguments).SetConnectParams(usb);
    Engine(arguments);
  }
  // Connects the engine (USB, PIN 0x2A0F31) with a sink of the test's own.
  void ConnectFirst() {
    UsbDevice();
    ScriptJavaConnect();
    RecordingLoaderSink recorder;
    engine->SetSink(&recorder);
    ASSERT_EQ(engine->ConnectDevice(), 1);
    ASSERT_EQ(recorder.WaitForCompletion(0), 0);
    // The operation thread's end, so that the next operation may start.
    ASSERT_TRUE(rig.threads->WaitForEnded(*rig.threadStarts));
    engine->SetSink(nullptr);
  }
  // An operation of the engine held until `release` is set (the package
  // load, held where it selects its sources on its own thread).
  void HoldTheEngine(SyncEvent& release) {
    const std::thread::id ui = std::this_thread::get_id();
    rig.packages->onSelect = [&release, ui] {
      if (std::this_thread::get_id() != ui) release.Wait(60000);
    };
    ASSERT_EQ(engine->LoadPackages(), 0);
  }
  // Lets the held operation go and waits for its end.
  void Release(SyncEvent& release) {
    release.Set();
    ASSERT_TRUE(rig.threads->WaitForEnded(*rig.threadStarts));
    rig.packages->onSelect = nullptr;
  }
};
