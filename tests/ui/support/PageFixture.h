#pragma once
// The loader wizard's pages on the engine's test rig, with the simulated
// device managers and handhelds for the pages' own device monitors.

#include <memory>
#include <optional>
#include <string>

#include "foundation/registry/RegKey.h"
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
  // The sheet's page of that dialog, as its class.
  template <class Page>
  Page& Current() {
    return *static_cast<Page*>(wizard->CurrentPage());
  }
};
