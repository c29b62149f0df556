#pragma once
// The simulated devices of this process. They load from
// $LOADER_HOME/devices on first use (each device whose lock another process
// holds is left out until a later enumeration finds it free, and one whose
// files are damaged is left out) and attach; the device managers observe
// attach and detach.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/devsim/device/DeviceIdentity.h"
#include "platform/devsim/simulator/ServerControls.h"
#include "platform/devsim/simulator/SimulatedDevice.h"

namespace devsim {

class Simulator {
 public:
  using Observer = std::function<void(const std::shared_ptr<SimulatedDevice>& device, bool attached, bool silent)>;

  static Simulator& Instance();

  // Loads the device folders once; later calls only try again the devices
  // that another process held.
  void EnsureLoaded();
  // Detaches every device without events and forgets them, releasing their
  // locks; the next use loads again.
  void Unload();

  std::vector<std::shared_ptr<SimulatedDevice>> Attached();
  std::shared_ptr<SimulatedDevice> FindByName(const std::string& name);
  std::shared_ptr<SimulatedDevice> FindByPin(uint32_t pin);
  std::shared_ptr<SimulatedDevice> FindByHandle(uint32_t handle);

  // Makes the device's folder and attaches it.
  std::shared_ptr<SimulatedDevice> Create(const std::string& name, const DeviceIdentity& identity, DeviceMode mode,
                                          std::string* error, const std::vector<uint8_t>& bootromMetrics = {});

  void Attach(const std::shared_ptr<SimulatedDevice>& device);
  // Closes its channels; a silent departure raises no detach event. With
  // keepChannels the open channels stay until the host closes them, so an
  // answer already on its way still arrives.
  void Detach(const std::shared_ptr<SimulatedDevice>& device, bool silent = false, bool keepChannels = false);
  // Without loading anything.
  bool IsAttached(const std::shared_ptr<SimulatedDevice>& device);
  // Counts the unloads: work scheduled before one is void after it.
  uint64_t Generation();
  // Detaches, waits the delay, and attaches the same device in Bootrom
  // mode; returns at once. When no boot channel opens within the bootrom's
  // wait, the device goes on into the mode its flash gives (OS, or Bootrom
  // when the OS region is erased).
  void Reset(const std::shared_ptr<SimulatedDevice>& device,
             std::chrono::milliseconds delay = std::chrono::milliseconds(50));
  // The bootrom's wait after a reset; 0 keeps the device in Bootrom mode.
  void SetBootromWait(std::chrono::milliseconds wait);

  // The observer learns of every later attach and detach, on the thread
  // that made it.
  int AddObserver(Observer observer);
  void RemoveObserver(int id);

 private:
  Simulator();
  void Notify(const std::shared_ptr<SimulatedDevice>& device, bool attached, bool silent);

  std::mutex lock_;
  bool loaded_ = false;
  std::vector<std::string> heldElsewhere_;
  uint32_t nextHandle_ = 1;
  std::vector<std::shared_ptr<SimulatedDevice>> attached_;
  std::vector<std::pair<int, Observer>> observers_;
  int nextObserver_ = 1;
  std::unique_ptr<EventThread> resets_;
  std::chrono::milliseconds bootromWait_{3000};
  uint64_t generation_ = 0;  // counts unloads
};

}  // namespace devsim
