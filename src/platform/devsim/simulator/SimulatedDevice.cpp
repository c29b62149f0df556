/*
 * Keeps the live state of one simulated handheld and decides which channels a host may open on it.
 * OpenChannel counts boot openings, lets a hook and then a "refuse" fault step in, checks the mode
 * and registers the new channel; ChannelClosed and DetachChannels work on the same register. One
 * non-recursive mutex, lock_, guards identity, mode, route, handle, channels and personalities, so
 * code that holds it must not call a method here that takes it. Identity and mode are written to
 * the folder under that mutex, so file and memory change in the same order.
 */
#include "platform/devsim/simulator/SimulatedDevice.h"

#include <cstring>

#include "platform/devsim/device/DeviceFolder.h"
#include "platform/devsim/simulator/SimChannel.h"

namespace devsim {

bool IsChannelAvailable(DeviceMode mode, const std::string& name) {
  switch (mode) {
    case DeviceMode::Bootrom:
      return name == "QOR-BootLoader" || name == "QOR-BootNUKE";
    case DeviceMode::RamLoader:
      return name == "QOR-RAMLoader";
    case DeviceMode::Os:
      return name == "QOR_DFTP" || name == "vandrel" || name == "QOR UPL" || name == "QOR_Morrowkit" ||
             name == kDesktopChannelName;
    case DeviceMode::MassStorage:
    case DeviceMode::Detached:
      return false;
  }
  return false;
}

// The command-line tool checks fault channels against this list, so a name added only to the
// switch in IsChannelAvailable could be opened but not given a fault there.
const std::vector<std::string>& KnownChannelNames() {
  static const std::vector<std::string> names = {"QOR-BootLoader", "QOR-BootNUKE",  "QOR-RAMLoader",
                                                 "QOR_DFTP",       "vandrel",       "QOR UPL",
                                                 "QOR_Morrowkit",  kDesktopChannelName};
  return names;
}

SimulatedDevice::SimulatedDevice(std::string name, DeviceIdentity identity, DeviceMode mode, int lockFd)
    : name_(std::move(name)),
      lockFd_(lockFd),
      identity_(std::move(identity)),
      mode_(mode),
      thread_(std::make_unique<EventThread>()) {}

SimulatedDevice::~SimulatedDevice() {
  // The thread object goes before the folder's lock is given up, and while the members its work
  // may use still exist.
  thread_.reset();
  UnlockDevice(lockFd_);
}

DeviceIdentity SimulatedDevice::Identity() const {
  std::lock_guard<std::mutex> hold(lock_);
  return identity_;
}

void SimulatedDevice::UpdateIdentity(const std::function<void(DeviceIdentity&)>& change) {
  std::lock_guard<std::mutex> hold(lock_);
  // Runs under lock_, so the callback must keep to the reference it gets: calling Identity() or
  // Mode() from inside would lock the same mutex again.
  change(identity_);
  WriteIdentity(name_, identity_);
}

DeviceMode SimulatedDevice::Mode() const {
  std::lock_guard<std::mutex> hold(lock_);
  return mode_;
}

void SimulatedDevice::SetMode(DeviceMode mode) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    mode_ = mode;
    WriteMode(name_, mode);
  }
  LogEvent(std::string("mode ") + ModeName(mode));
}

std::vector<uint8_t> SimulatedDevice::BootromMetrics() const { return ReadBootromMetrics(name_); }

RadioRoute SimulatedDevice::GetRadioRoute() const {
  std::lock_guard<std::mutex> hold(lock_);
  return radioRoute_;
}

void SimulatedDevice::SetRadioRoute(RadioRoute route) {
  std::lock_guard<std::mutex> hold(lock_);
  radioRoute_ = route;
}

uint32_t SimulatedDevice::Handle() const {
  std::lock_guard<std::mutex> hold(lock_);
  return handle_;
}

void SimulatedDevice::SetHandle(uint32_t handle) {
  std::lock_guard<std::mutex> hold(lock_);
  handle_ = handle;
}

void SimulatedDevice::LoadFaults() {
  std::vector<std::string> skipped;
  faults_.Replace(ReadFaults(name_, &skipped));
  for (const std::string& line : skipped) LogEvent("unknown fault line skipped: " + line);
}

void SimulatedDevice::LogEvent(const std::string& line) { AppendEvent(name_, line); }

HRESULT SimulatedDevice::OpenChannel(const std::string& name, std::shared_ptr<SimChannel>* channel) {
  if (name == "QOR-BootLoader" || name == "QOR-BootNUKE") {
    // Counted on each attempt, ahead of the hook, the fault and the mode check, so a refused
    // opening also ends the wait in Simulator::Reset.
    std::lock_guard<std::mutex> hold(lock_);
    ++bootChannelOpens_;
  }
  if (OpenHook hook = FindOpenHook(name)) {
    // Called with lock_ free, because the hook gets the device itself and may use methods that
    // lock. The mode is read only afterwards, so a mode set by the hook already counts.
    HRESULT hr = hook(*this);
    if (win::FAILED(hr)) return hr;
  }
  std::lock_guard<std::mutex> hold(lock_);
  if (auto refuse = faults_.Find(name, kFaultRefuse); refuse && !refuse->args.empty()) {
    AppendEvent(name_, "channel refused by fault: " + name);
    // Narrowed to 32 bits first, so an argument of 0x80004005 (2147500037) becomes the negative
    // HRESULT with the same bits.
    return static_cast<HRESULT>(static_cast<uint32_t>(refuse->args[0]));
  }
  const bool directRadio = mode_ == DeviceMode::RamLoader && radioRoute_ == RadioRoute::Direct && name == "vandrel";
  if (!IsChannelAvailable(mode_, name) && !directRadio) {
    AppendEvent(name_, "channel not available in mode " + std::string(ModeName(mode_)) + ": " + name);
    return win::CHANNEL_E_NOT_AVAILABLE;
  }
  auto it = channels_.find(name);
  if (it != channels_.end() && !it->second.expired()) {
    auto existing = it->second.lock();
    // A second open is turned away only while the first channel is alive and open; an expired or
    // closed entry is replaced below.
    if (existing && existing->IsOpen()) return win::CHANNEL_E_ALREADY_OPEN;
  }
  auto made = std::make_shared<SimChannel>(shared_from_this(), name, name == kDesktopChannelName);
  // Stored as a weak_ptr, so the map does not keep the channel alive.
  channels_[name] = made;
  *channel = made;
  return win::S_OK;
}

uint64_t SimulatedDevice::BootChannelOpens() const {
  std::lock_guard<std::mutex> hold(lock_);
  return bootChannelOpens_;
}

void SimulatedDevice::ChannelClosed(const std::string& name, SimChannel* channel) {
  std::lock_guard<std::mutex> hold(lock_);
  auto it = channels_.find(name);
  if (it == channels_.end()) return;
  auto held = it->second.lock();
  // A channel that closes late must not remove its successor: when the name was opened again, held
  // is the newer channel and the entry stays.
  if (!held || held.get() == channel) channels_.erase(it);
}

void SimulatedDevice::DetachChannels() {
  std::vector<std::shared_ptr<SimChannel>> open;
  {
    std::lock_guard<std::mutex> hold(lock_);
    for (auto& [name, weak] : channels_)
      if (auto c = weak.lock()) open.push_back(c);
  }
  // Works on strong copies with lock_ free: a channel that reports back through ChannelClosed
  // would otherwise block on the mutex.
  for (auto& c : open) c->Detach();
}

void SimulatedDevice::SetPersonality(const std::string& channelName, PersonalityFactory factory) {
  std::lock_guard<std::mutex> hold(lock_);
  if (factory)
    personalities_[channelName] = std::move(factory);
  else
    personalities_.erase(channelName);
}

PersonalityFactory SimulatedDevice::PersonalityFor(const std::string& channelName) const {
  std::lock_guard<std::mutex> hold(lock_);
  auto it = personalities_.find(channelName);
  return it == personalities_.end() ? PersonalityFactory() : it->second;
}

bool SimulatedDevice::HasPassword() const {
  std::lock_guard<std::mutex> hold(lock_);
  return !identity_.passwordSha1.empty();
}

void SimulatedDevice::PasswordCounts(uint32_t* maximum, uint32_t* left) const {
  std::lock_guard<std::mutex> hold(lock_);
  *maximum = identity_.passwordMaximum;
  *left = identity_.passwordLeft;
}

bool SimulatedDevice::CheckPassword(const uint8_t digest[20]) { return CheckPasswordHex(DigestHex(digest)); }

bool SimulatedDevice::CheckPasswordHex(const std::string& digestHex) {
  std::lock_guard<std::mutex> hold(lock_);
  bool right = digestHex == identity_.passwordSha1;
  // With a maximum of 10 and 3 left, a wrong digest leaves 2 and the right one puts back 10; at 0
  // the count stays 0 instead of wrapping.
  if (right)
    identity_.passwordLeft = identity_.passwordMaximum;
  else if (identity_.passwordLeft > 0)
    --identity_.passwordLeft;
  WriteIdentity(name_, identity_);
  AppendEvent(name_, right ? "password accepted" : "password refused, attempts left " +
                                                       std::to_string(identity_.passwordLeft));
  return right;
}

}  // namespace devsim
