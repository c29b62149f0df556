#pragma once
// The marks of the devices this process serves. A mark is a lock shared by
// every process of the user (platform::SystemWideLock), held while the
// device is served; the kernel drops it when the process dies, so a
// crashed loader leaves no mark behind.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace platform {
class SystemWideLock;
}

// "Loader_<PIN in lower-case hex>_<GUID in the ANSI code page>", with 32
// "F" for no (or an empty) GUID. Logs keep this name.
std::string BuildDeviceInUseEventName(uint32_t pin, const char16_t* guid);
// The mark's file name: letters, digits and "._-" kept, every other byte
// as %xx, a name over 200 bytes cut and ended with a hash; never a path.
std::string DeviceInUseMarkFileName(const std::string& eventName);

// Another holder (this process's own marks excepted) has the mark.
bool IsDeviceMarkedElsewhere(uint32_t pin, const char16_t* guid);

class DeviceInUseEvents {
 public:
  DeviceInUseEvents();
  ~DeviceInUseEvents();
  DeviceInUseEvents(const DeviceInUseEvents&) = delete;
  DeviceInUseEvents& operator=(const DeviceInUseEvents&) = delete;

  // Takes the mark; false (nothing kept) when it cannot be made or someone
  // else holds it.
  bool Add(uint32_t pin, const char16_t* guid);
  void Remove(uint32_t pin, const char16_t* guid);
  bool Holds(uint32_t pin, const char16_t* guid) const;
  void Clear();

 private:
  mutable std::mutex lock_;
  std::map<std::string, std::unique_ptr<platform::SystemWideLock>> marks_;
};
