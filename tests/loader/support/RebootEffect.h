#pragma once
// The reboot of a handheld after a load: it leaves at once and comes back
// in OS mode after a number of polls (sleeps) of the test clock. A
// scripted programmer's LoadScript::effect runs it.

#include <chrono>
#include <functional>
#include <thread>
#include <memory>

#include "loader/support/EngineFakes.h"
#include "platform/devsim/simulator/Simulator.h"

// On the fake monitor.
inline std::function<void()> RebootOnMonitor(TestLoaderClock& clock, std::shared_ptr<MonitorState> monitor,
                                             uint32_t pin, int polls) {
  return [&clock, monitor, pin, polls] {
    MonitorState::Attached back;
    back.pin = pin;
    for (const MonitorState::Attached& device : monitor->Devices())
      if (device.pin == pin) back = device;
    monitor->Detach(pin);
    clock.AfterSleeps(polls, [monitor, back] { monitor->Attach(back); });
  };
}

// Waits (generously, in real time) until the monitor sees the device of the
// PIN come or go, since the device manager learns of it on its own thread.
inline bool MonitorSees(desktop_device_connection::IDeviceMonitor* monitor, uint32_t pin, bool attached) {
  for (int i = 0; i < 2000; ++i) {
    desktop_device_connection::IDevice* device = nullptr;
    const bool found = monitor->get_device(pin, desktop_device_connection::TRANSPORT_USB, &device) == 0 && device;
    if (device) device->Release();
    if (found == attached) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// On the simulator: Detach, then Attach in OS mode. With a monitor, each
// step returns once that monitor sees it.
inline std::function<void()> RebootOnSimulator(TestLoaderClock& clock, std::shared_ptr<devsim::SimulatedDevice> device,
                                               int polls,
                                               desktop_device_connection::IDeviceMonitor* monitor = nullptr) {
  return [&clock, device, polls, monitor] {
    devsim::Simulator::Instance().Detach(device);
    if (monitor) MonitorSees(monitor, device->Identity().pin, false);
    clock.AfterSleeps(polls, [device, monitor] {
      device->SetMode(devsim::DeviceMode::Os);
      devsim::Simulator::Instance().Attach(device);
      if (monitor) MonitorSees(monitor, device->Identity().pin, true);
    });
  };
}
