#include "device_config/arm/OSNameRegistry.h"

#include <map>
#include <mutex>

namespace {

// Modules of the package database and of the engine's threads name
// themselves concurrently, so the map has a lock; names are handed out as
// copies for the same reason.
struct Registry {
  std::mutex lock;
  std::map<uint32_t, std::string> names;
};

Registry& TheRegistry() {
  static Registry* registry = new Registry;  // lives until the process ends
  return *registry;
}

}  // namespace

void recordOSNameForHardwareId(uint32_t hardwareId, const std::string& name) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> hold(registry.lock);
  registry.names[hardwareId] = name;
}

std::string takeOSNameForHardwareId(uint32_t hardwareId) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> hold(registry.lock);
  return registry.names[hardwareId];
}

std::optional<std::string> findOSNameForHardwareId(uint32_t hardwareId) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> hold(registry.lock);
  auto it = registry.names.find(hardwareId);
  if (it == registry.names.end()) return std::nullopt;
  return it->second;
}
