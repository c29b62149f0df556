/*
 * Marks a device as served by holding a system-wide lock whose name comes from the device's PIN
 * and GUID. The readable event name is turned into a file name before the lock is opened, and both
 * the probe and DeviceInUseEvents build it the same way, so they meet on the same lock. Marks are
 * held for as long as their lock objects stay in the map.
 */
#include "rpc/server/DeviceInUseEvents.h"

#include <cstdio>

#include "foundation/text/WideToNarrow.h"
#include "platform/threading/SystemWideLock.h"

namespace {

constexpr size_t kLongestName = 200;
constexpr size_t kKeptOfLongName = 180;

uint64_t Fnv1a(const std::string& text) {
  uint64_t hash = 1469598103934665603ULL;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 1099511628211ULL;
  }
  return hash;
}

}  // namespace

std::string BuildDeviceInUseEventName(uint32_t pin, const char16_t* guid) {
  char digits[16];
  // PIN 0x2100000A without a GUID gives "Loader_2100000a_" followed by 32 "F".
  std::snprintf(digits, sizeof digits, "%x", pin);
  std::string name = std::string("Loader_") + digits + "_";
  if (guid && *guid) {
    WideToNarrow narrow(guid, false);
    if (narrow.Text()) name += narrow.Text();
  } else {
    name += std::string(32, 'F');
  }
  return name;
}

std::string DeviceInUseMarkFileName(const std::string& eventName) {
  static const char kHex[] = "0123456789abcdef";
  std::string escaped;
  for (unsigned char c : eventName) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
        c == '-') {
      escaped += static_cast<char>(c);
    } else {
      // The percent sign is itself escaped, as %25, so different event names cannot escape to the
      // same text. A space becomes %20.
      escaped += '%';
      escaped += kHex[c >> 4];
      escaped += kHex[c & 15];
    }
  }
  if (escaped.size() > kLongestName) {
    char hash[17];
    uint64_t h = Fnv1a(eventName);
    for (int i = 15; i >= 0; --i, h >>= 4) hash[i] = kHex[h & 15];
    hash[16] = 0;
    // 180 kept bytes, "~" and 16 hex digits make 197, within the limit. The hash covers the whole
    // event name, so long names that differ only after the cut stay apart.
    escaped = escaped.substr(0, kKeptOfLongName) + "~" + hash;
  }
  return escaped;
}

bool IsDeviceMarkedElsewhere(uint32_t pin, const char16_t* guid) {
  platform::SystemWideLock probe;
  if (!probe.Open(DeviceInUseMarkFileName(BuildDeviceInUseEventName(pin, guid)))) return false;
  // Taken at once: nobody holds it. The probe lets go again on closing.
  return probe.Acquire(0) == platform::LockResult::TimedOut;
}

DeviceInUseEvents::DeviceInUseEvents() = default;

DeviceInUseEvents::~DeviceInUseEvents() { Clear(); }

bool DeviceInUseEvents::Add(uint32_t pin, const char16_t* guid) {
  const std::string name = BuildDeviceInUseEventName(pin, guid);
  std::lock_guard<std::mutex> hold(lock_);
  // Adding a held mark again succeeds but is not counted: a single Remove lets it go.
  if (marks_.count(name)) return true;
  auto mark = std::make_unique<platform::SystemWideLock>();
  if (!mark->Open(DeviceInUseMarkFileName(name))) return false;
  const platform::LockResult taken = mark->Acquire(0);
  // Abandoned means the earlier holder ended without letting go; the lock is now ours, so it
  // counts as taken.
  if (taken != platform::LockResult::Acquired && taken != platform::LockResult::Abandoned) return false;
  marks_.emplace(name, std::move(mark));
  return true;
}

void DeviceInUseEvents::Remove(uint32_t pin, const char16_t* guid) {
  std::lock_guard<std::mutex> hold(lock_);
  marks_.erase(BuildDeviceInUseEventName(pin, guid));
}

bool DeviceInUseEvents::Holds(uint32_t pin, const char16_t* guid) const {
  std::lock_guard<std::mutex> hold(lock_);
  return marks_.count(BuildDeviceInUseEventName(pin, guid)) != 0;
}

void DeviceInUseEvents::Clear() {
  std::lock_guard<std::mutex> hold(lock_);
  marks_.clear();
}
