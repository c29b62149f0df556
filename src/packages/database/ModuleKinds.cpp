#include "packages/database/ModuleKinds.h"

#include "device_config/java/JavaModule.h"
#include "device_config/modules/IntelModule.h"

namespace {

template <class Module>
std::shared_ptr<DeviceModule> KeepIfValid(std::shared_ptr<Module> module) {
  if (!module || !module->IsValid()) return nullptr;
  return module;
}

}  // namespace

ModuleKinds ModuleKinds::Standard() {
  ModuleKinds kinds;
  kinds.java = [](const char* path) -> std::shared_ptr<DeviceModule> {
    if (!path) return nullptr;
    return KeepIfValid(std::make_shared<JavaModule>(path, false, false));
  };
  kinds.intel = [](const char* path) { return KeepIfValid(std::make_shared<IntelModule>(path)); };
  kinds.download = [](const char* localPath, const char* name, const char* version, const char* digest,
                      const char* location, int size, int,
                      const char* hardwareId) -> std::shared_ptr<DeviceModule> {
    // A hardware id makes it an OS module, whose kind arrives separately.
    if (hardwareId) return nullptr;
    auto module = std::make_shared<JavaModule>(localPath, name, version, digest, location, size, true);
    module->SetWebDownload(true);
    return module;
  };
  return kinds;
}
