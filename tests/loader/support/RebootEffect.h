#pragma once
// The reboot of a handheld after a load: it leaves at once and comes back
// in OS mode after a number of polls (sleeps) of the test clock. A
// scripted programmer's LoadScript::effect runs it.

#include <functional>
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

// On the simulator: Detach, then Attach in OS mode.
inline std::function<void()> RebootOnSimulator(TestLoaderClock& clock, std::shared_ptr<devsim::SimulatedDevice> device,
                                               int polls) {
  return [&clock, device, polls] {
    devsim::Simulator::Instance().Detach(device);
    clock.AfterSleeps(polls, [device] {
      device->SetMode(devsim::DeviceMode::Os);
      devsim::Simulator::Instance().Attach(device);
    });
  };
}
