/*
 * Owns the devices this process has locked and drives them through loading, attaching, resetting
 * and detaching, telling observers of each attach and detach. Attached and the Find methods load
 * the folders first, so a mere lookup may attach devices and raise events. A reset is a task on
 * resets_ that detaches and reattaches the same object; a further thread may then move it out of
 * Bootrom mode. lock_ guards the lists, counters and wait, and is released before channels are
 * closed or observers called, because these may call back. generation_ and list membership tell
 * delayed work that an unload came between.
 */
#include "platform/devsim/simulator/Simulator.h"

#include <algorithm>
#include <thread>

#include "platform/devsim/bootrom/BootromPersonality.h"
#include "platform/devsim/desktop/DatabaseService.h"
#include "platform/devsim/device/DeviceFolder.h"
#include "platform/devsim/dftp/DftpService.h"
#include "platform/devsim/java/JavaVmPersonality.h"
#include "platform/devsim/ramloader/DeviceFlash.h"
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

// A handler meant to replace a built-in service must be registered before the first Instance()
// call, which runs these checks.
Simulator::Simulator() : resets_(std::make_unique<EventThread>()) {
  // Built-in services, unless a handler is registered already.
  if (!FindPersonality(kDftpChannelName)) RegisterDftpPersonality();
  if (!FindPersonality(kBootLoaderChannelName)) RegisterBootromPersonality();
  if (!FindPersonality(kRamLoaderChannelName)) RegisterRamLoaderPersonality();
  if (!FindPersonality(kVandrelChannelName)) RegisterRadioPersonality();
  RegisterDesktopProtocols();
  if (!FindPersonality(kMorrowkitChannelName)) RegisterJavaVmPersonality();
  RegisterJavaSerialLines();
}

void Simulator::EnsureLoaded() {
  std::vector<std::shared_ptr<SimulatedDevice>> loaded;
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (loaded_ && heldElsewhere_.empty()) return;
    std::vector<std::string> names;
    if (loaded_) {
      // The swap empties heldElsewhere_, and the loop puts back just the names still locked: with
      // two held and one freed since, one device loads and one name waits for the next call.
      names.swap(heldElsewhere_);
    } else {
      names = ListDeviceNames();
      loaded_ = true;
    }
    for (const std::string& name : names) {
      int fd = TryLockDevice(name);
      if (fd < 0) {
        // Held by another process: its lock is free once that one ends.
        if (IsPlainDeviceFolder(name, nullptr)) heldElsewhere_.push_back(name);
        continue;
      }
      DeviceIdentity identity;
      DeviceMode mode;
      std::string error;
      if (!ReadDeviceFolder(name, &identity, &mode, &error)) {
        AppendEvent(name, "not loaded: " + error);
        // No SimulatedDevice has taken over fd yet, so it is released by hand here.
        UnlockDevice(fd);
        continue;
      }
      auto device = std::make_shared<SimulatedDevice>(name, identity, mode, fd);
      device->LoadFaults();
      loaded.push_back(device);
    }
  }
  // Attach takes lock_ itself and calls observers, so it has to wait until the block above has let
  // the mutex go.
  for (auto& device : loaded) Attach(device);
}

void Simulator::Unload() {
  std::vector<std::shared_ptr<SimulatedDevice>> gone;
  {
    std::lock_guard<std::mutex> hold(lock_);
    gone.swap(attached_);
    heldElsewhere_.clear();
    loaded_ = false;
    ++generation_;
  }
  // These are the simulator's last references. A device is destroyed, and its folder lock freed,
  // once other owners have let go too; a caller that keeps a pointer keeps the lock.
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
  // The first folder scan must be over before the new folder exists, or a later one would find it
  // and try to build a second object for the same device.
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
    // Attaching an attached device changes nothing. Each real attach takes a fresh handle, so a
    // handle noted before a reset no longer finds the device after it.
    for (auto& d : attached_)
      if (d == device) return;
    device->SetHandle(nextHandle_++);
    attached_.push_back(device);
  }
  device->LogEvent("attached");
  ShowDftpDrivesOnAttach(*device);
  Notify(device, true, false);
}

bool Simulator::IsAttached(const std::shared_ptr<SimulatedDevice>& device) {
  std::lock_guard<std::mutex> hold(lock_);
  return std::find(attached_.begin(), attached_.end(), device) != attached_.end();
}

uint64_t Simulator::Generation() {
  std::lock_guard<std::mutex> hold(lock_);
  return generation_;
}

void Simulator::Detach(const std::shared_ptr<SimulatedDevice>& device, bool silent, bool keepChannels) {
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
  // Only the caller that removed the entry goes on, so two detaches at the same time give one
  // event.
  if (!found) return;
  if (!keepChannels) device->DetachChannels();
  HideDftpDrivesOnDetach(*device);
  device->LogEvent(silent ? "detached silently" : "detached");
  Notify(device, false, silent);
}

void Simulator::Reset(const std::shared_ptr<SimulatedDevice>& device, std::chrono::milliseconds delay) {
  device->LogEvent("reset");
  std::chrono::milliseconds wait;
  {
    std::lock_guard<std::mutex> hold(lock_);
    wait = bootromWait_;
  }
  resets_->Post([this, device, delay, wait] {
    Detach(device);
    std::this_thread::sleep_for(delay);
    device->SetMode(DeviceMode::Bootrom);
    // Read before Attach, because an observer may open a boot channel during that call; a later
    // reading would include that opening and the wait would miss it.
    uint64_t opens = device->BootChannelOpens();
    Attach(device);
    if (wait.count() <= 0) return;
    uint64_t generation;
    {
      std::lock_guard<std::mutex> hold(lock_);
      generation = generation_;
    }
    // The bootrom waits on a thread of its own, so that other resets go on.
    std::thread([this, device, wait, opens, generation] {
      auto deadline = std::chrono::steady_clock::now() + wait;
      while (std::chrono::steady_clock::now() < deadline) {
        if (device->BootChannelOpens() != opens || device->Mode() != DeviceMode::Bootrom) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      {
        // Devices unloaded meanwhile are not brought back.
        std::lock_guard<std::mutex> hold(lock_);
        if (generation != generation_ || std::find(attached_.begin(), attached_.end(), device) == attached_.end())
          return;
      }
      device->LogEvent("no boot channel within the bootrom's wait");
      Detach(device);
      // Set while the device is detached, so observers told of the attach already find the new
      // mode.
      device->SetMode(DeviceModeAfterExit(device->Name()));
      Attach(device);
    }).detach();
  });
}

void Simulator::SetBootromWait(std::chrono::milliseconds wait) {
  std::lock_guard<std::mutex> hold(lock_);
  bootromWait_ = wait;
}

int Simulator::AddObserver(Observer observer) {
  std::lock_guard<std::mutex> hold(lock_);
  observers_.emplace_back(nextObserver_, std::move(observer));
  // The entry above used the same number, which is increased only after being returned: the first
  // observer gets 1, the next 2.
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
  // Called from a copy with lock_ free, so an observer may add, remove or look up. One removed
  // during this loop is still called in this round.
  for (auto& o : observers) o(device, attached, silent);
}

}  // namespace devsim
