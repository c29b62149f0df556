/*
 * Puts a test into a process with COM running, both device manager servers installed and an empty
 * set of simulated devices. The fixture's SetUp builds this up and its TearDown takes it down, and
 * Make adds devices to the one simulator in between. The simulator and its failure switches
 * outlive a single test, so TearDown has to unload the one and reset the others. Eventually is for
 * results that arrive from other threads.
 */
#pragma once
// Simulated devices and installed device manager servers for tests.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "foundation/system/DesktopComponents.h"
#include "platform/com/Apartment.h"
#include "platform/com/GuidText.h"
#include "platform/devmgr/DeviceManagerInstallation.h"
#include "platform/devmgr/DeviceManagerServer.h"
#include "platform/devsim/device/DeviceFolder.h"
#include "platform/devsim/simulator/Simulator.h"

namespace devsim_test {

inline CLSID DeviceManagerClass() {
  CLSID id{};
  EXPECT_TRUE(platform::GuidFromText(GetDesktopComponentSettings().deviceManagerClassId.c_str(), &id));
  return id;
}

inline CLSID UsbManagerClass() {
  CLSID id{};
  EXPECT_TRUE(platform::GuidFromText(GetDesktopComponentSettings().usbManagerClassId.c_str(), &id));
  return id;
}

inline devsim::DeviceIdentity Identity(uint32_t pin, uint32_t connector = 2) {
  devsim::DeviceIdentity id;
  id.pin = pin;
  char guid[40];
  // The pin fills the first group, so devices with different pins get different GUIDs: 0x2B000001
  // gives {2B000001-0000-4000-8000-000000000001}. With its terminator the text takes 39 of the 40
  // bytes.
  std::snprintf(guid, sizeof guid, "{%08X-0000-4000-8000-000000000001}", pin);
  id.guid = guid;
  id.connector = connector;
  id.coreAppVersion = 0x1234;
  id.mtu = 512;
  id.mru = 512;
  return id;
}

// COM on the test thread, both servers installed, devices unloaded after.
class SimulatorFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    win::CoInitializeEx(nullptr, win::COINIT_MULTITHREADED);
    platform::InstallDeviceManagerServers(DeviceManagerClass(), UsbManagerClass());
    platform::RegisterDeviceManagerInstallation(GetDesktopComponentSettings().deviceManagerClassId.c_str());
  }
  void TearDown() override {
    // Devices are unloaded before their folders are deleted, and the servers go before COM does.
    devsim::Simulator::Instance().Unload();
    std::error_code ec;
    // With an error code a failed delete does not throw out of TearDown.
    std::filesystem::remove_all(devsim::DevicesFolder(), ec);
    devsim::Controls().noManager3 = false;
    devsim::Controls().adviseFails = false;
    devsim::Controls().acquireFails = false;
    devsim::Controls().channelSinkFails = false;
    platform::UninstallDeviceManagerServers(DeviceManagerClass(), UsbManagerClass());
    win::CoUninitialize();
  }
  std::shared_ptr<devsim::SimulatedDevice> Make(const std::string& name, uint32_t pin,
                                                devsim::DeviceMode mode = devsim::DeviceMode::Os,
                                                const std::function<void(devsim::DeviceIdentity&)>& change = nullptr) {
    devsim::DeviceIdentity id = Identity(pin);
    // Runs after the defaults are set and before the device is made, so a test can override each
    // field of the identity.
    if (change) change(id);
    std::string error;
    auto device = devsim::Simulator::Instance().Create(name, id, mode, &error);
    EXPECT_TRUE(device) << error;
    return device;
  }
};

// Polls until the condition holds or two seconds pass.
inline bool Eventually(const std::function<bool()>& condition) {
  for (int i = 0; i < 400; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // A condition that became true during the last sleep still counts.
  return condition();
}

}  // namespace devsim_test
