#pragma once
// One simulated handheld: identity, mode, faults and open channels, kept in
// its folder and held by this process through the folder's lock. Its
// personalities run on the device's own thread.

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/com/ComTypes.h"
#include "platform/devsim/device/DeviceIdentity.h"
#include "platform/devsim/simulator/EventThread.h"
#include "platform/devsim/simulator/Faults.h"
#include "platform/devsim/simulator/Personality.h"

namespace devsim {

class SimChannel;

// The name under which the desktop device manager's channel is opened.
inline constexpr const char* kDesktopChannelName = "QORDESKTOPCHANNEL";

// Whether the channel may be opened in the mode.
bool IsChannelAvailable(DeviceMode mode, const std::string& channelName);
// Every channel name some mode offers.
const std::vector<std::string>& KnownChannelNames();

// How the running RAM loader reaches the device's radio: not at all,
// through its own packets, or on the "vandrel" channel.
enum class RadioRoute { None, Tunnel, Direct };

class SimulatedDevice : public std::enable_shared_from_this<SimulatedDevice> {
 public:
  // Takes over the lock descriptor.
  SimulatedDevice(std::string name, DeviceIdentity identity, DeviceMode mode, int lockFd);
  ~SimulatedDevice();
  SimulatedDevice(const SimulatedDevice&) = delete;
  SimulatedDevice& operator=(const SimulatedDevice&) = delete;

  const std::string& Name() const { return name_; }
  DeviceIdentity Identity() const;
  // Changes and saves the identity.
  void UpdateIdentity(const std::function<void(DeviceIdentity&)>& change);
  DeviceMode Mode() const;
  void SetMode(DeviceMode mode);
  std::vector<uint8_t> BootromMetrics() const;
  // Set when the bootrom starts a RAM image; "vandrel" opens in RAM-loader
  // mode only on the direct route.
  RadioRoute GetRadioRoute() const;
  void SetRadioRoute(RadioRoute route);

  // The desktop device manager's handle, given at each attach.
  uint32_t Handle() const;
  void SetHandle(uint32_t handle);

  EventThread& Thread() { return *thread_; }
  FaultSet& Faults() { return faults_; }
  // Reloads the faults from the folder's file (unknown lines are logged as
  // events and skipped).
  void LoadFaults();
  void LogEvent(const std::string& line);

  // CHANNEL_E_NOT_AVAILABLE in the wrong mode, CHANNEL_E_ALREADY_OPEN for a
  // second open, the code of a "refuse" fault; the channel is not started
  // (the caller starts it once any password is settled).
  HRESULT OpenChannel(const std::string& name, std::shared_ptr<SimChannel>* channel);
  // How many times a boot channel was opened (the reset's bootrom waits for
  // one).
  uint64_t BootChannelOpens() const;
  void ChannelClosed(const std::string& name, SimChannel* channel);
  // Closes every channel, telling the host.
  void DetachChannels();

  // Per-device handlers, ahead of the registered ones.
  void SetPersonality(const std::string& channelName, PersonalityFactory factory);
  PersonalityFactory PersonalityFor(const std::string& channelName) const;

  bool HasPassword() const;
  void PasswordCounts(uint32_t* maximum, uint32_t* left) const;
  // True for the right digest (the attempts are restored); a wrong one
  // lowers the attempts left. Both are saved.
  bool CheckPassword(const uint8_t digest[20]);
  bool CheckPasswordHex(const std::string& digestHex);

 private:
  const std::string name_;
  int lockFd_;
  mutable std::mutex lock_;
  DeviceIdentity identity_;
  DeviceMode mode_;
  uint32_t handle_ = 0;
  RadioRoute radioRoute_ = RadioRoute::None;
  uint64_t bootChannelOpens_ = 0;
  std::map<std::string, std::weak_ptr<SimChannel>> channels_;
  std::map<std::string, PersonalityFactory> personalities_;
  FaultSet faults_;
  std::unique_ptr<EventThread> thread_;
};

}  // namespace devsim
