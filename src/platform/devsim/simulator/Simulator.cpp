#include "platform/devsim/simulator/Simulator.h"

#include <thread>

#include "platform/devsim/bootrom/BootromPersonality.h"
#include "platform/devsim/desktop/DatabaseService.h"
#include "platform/devsim/device/DeviceFolder.h"
#include "platform/devsim/dftp/DftpService.h"
#include "platform/devsim/ramloader/RamLoaderPersonality.h"
#include "platform/devsim/radio/RadioPersonality.h"

namespace devsim {

ServerControls& Controls() {
  static ServerControls* controls = new ServerControls;
  return *controls;
}

Simulator& Simulator::Instance() {
  // Never destroyed: device and server threads may still run at exit.
  static Simulator* simulator = new Simulator;
  return *simulator;
}

Simulator::Simulator() : resets_(std::make_unique<EventThread>()) {
  // Built-in services, unless a handler is registered already.
  if (!FindPersonality(kDftpChannelName)) RegisterDftpPersonality();
  if (!FindPersonality(kBootLoaderChannelName)) RegisterBootromPersonality();
  if (!FindPersonality(kRamLoaderChannelName)) RegisterRamLoaderPersonality();
  if (!FindPersonality(kVandrelChannelName)) RegisterRadioPersonality();
  RegisterDesktopProtocols();
}

void Simulator::EnsureLoaded() {
  std::vector<std::shared_ptr<SimulatedDevice>> loaded;
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (loaded_) return;
    loaded_ = true;
    for (const std::string& name : ListDeviceNames()) {
      int fd = TryLockDevice(name);
      if (fd < 0) continue;  // held by another process
      DeviceIdentity identity;
      DeviceMode mode;
      std::string error;
      if (!ReadDeviceFolder(name, &identity, &mode, &error)) {
        AppendEvent(name, "not loaded: " + error);
        UnlockDevice(fd);
        continue;
      }
      auto device = std::make_shared<SimulatedDevice>(name, identity, mode, fd);
      device->LoadFaults();
      loaded.push_back(device);
    }
  }
  for (auto& device : loaded) Attach(device);
}

void Simulator::Unload() {
  std::vector<std::shared_ptr<SimulatedDevice>> gone;
  {
    std::lock_guard<std::mutex> hold(lock_);
    gone.swap(attached_);
    loaded_ = false;
  }
  for (auto& device : gone) {
    device->DetachChannels();
    device->Thread().Flush();
  }
}

std::vector<std::shared_ptr<SimulatedDevice>> Simulator::Attached() {
  EnsureLoaded();
  std::lock_guard<std::mutex> hold(lock_);
  return attached_;
}

std::shared_ptr<SimulatedDevice> Simulator::FindByName(const std::string& name) {
  for (auto& d : Attached())
    if (d->Name() == name) return d;
  return nullptr;
}

std::shared_ptr<SimulatedDevice> Simulator::FindByPin(uint32_t pin) {
  for (auto& d : Attached())
    if (d->Identity().pin == pin) return d;
  return nullptr;
}

std::shared_ptr<SimulatedDevice> Simulator::FindByHandle(uint32_t handle) {
  for (auto& d : Attached())
    if (d->Handle() == handle) return d;
  return nullptr;
}

std::shared_ptr<SimulatedDevice> Simulator::Create(const std::string& name, const DeviceIdentity& identity,
                                                   DeviceMode mode, std::string* error,
                                                   const std::vector<uint8_t>& bootromMetrics) {
  EnsureLoaded();
  if (!CreateDeviceFolder(name, identity, mode, bootromMetrics, error)) return nullptr;
  int fd = TryLockDevice(name);
  if (fd < 0) {
    *error = "the device is held elsewhere";
    return nullptr;
  }
  auto device = std::make_shared<SimulatedDevice>(name, identity, mode, fd);
  Attach(device);
  return device;
}

void Simulator::Attach(const std::shared_ptr<SimulatedDevice>& device) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    for (auto& d : attached_)
      if (d == device) return;
    device->SetHandle(nextHandle_++);
    attached_.push_back(device);
  }
  device->LogEvent("attached");
  Notify(device, true, false);
}

void Simulator::Detach(const std::shared_ptr<SimulatedDevice>& device, bool silent) {
  bool found = false;
  {
    std::lock_guard<std::mutex> hold(lock_);
    for (auto it = attached_.begin(); it != attached_.end(); ++it) {
      if (*it == device) {
        attached_.erase(it);
        found = true;
        break;
      }
    }
  }
  if (!found) return;
  device->DetachChannels();
  device->LogEvent(silent ? "detached silently" : "detached");
  Notify(device, false, silent);
}

void Simulator::Reset(const std::shared_ptr<SimulatedDevice>& device, std::chrono::milliseconds delay) {
  device->LogEvent("reset");
  resets_->Post([this, device, delay] {
    Detach(device);
    std::this_thread::sleep_for(delay);
    device->SetMode(DeviceMode::Bootrom);
    Attach(device);
  });
}

int Simulator::AddObserver(Observer observer) {
  std::lock_guard<std::mutex> hold(lock_);
  observers_.emplace_back(nextObserver_, std::move(observer));
  return nextObserver_++;
}

void Simulator::RemoveObserver(int id) {
  std::lock_guard<std::mutex> hold(lock_);
  for (auto it = observers_.begin(); it != observers_.end(); ++it) {
    if (it->first == id) {
      observers_.erase(it);
      return;
    }
  }
}

void Simulator::Notify(const std::shared_ptr<SimulatedDevice>& device, bool attached, bool silent) {
  std::vector<Observer> observers;
  {
    std::lock_guard<std::mutex> hold(lock_);
    for (auto& [id, o] : observers_) observers.push_back(o);
  }
  for (auto& o : observers) o(device, attached, silent);
}

}  // namespace devsim
