/*
 * Builds the table of makers through which the package database turns files and stored values into
 * module objects. The path makers and the ghost maker construct an object first and then let
 * KeepIfValid turn an invalid one into null, which tells the caller to try another kind. The
 * download maker skips that test, since its file is deferred.
 */
#include "packages/database/ModuleKinds.h"

#include <cstdlib>
#include <cstring>

#include "device_config/arm/ARMModule.h"
#include "device_config/java/JavaModule.h"
#include "device_config/modules/GhostModule.h"
#include "device_config/modules/IntelModule.h"
#include "programmers/radio/VandrelModule.h"

namespace {

template <class Module>
std::shared_ptr<DeviceModule> KeepIfValid(std::shared_ptr<Module> module) {
  // The shared pointer is passed on as its base type, so the caller shares the same object; a
  // rejected one is freed on return.
  if (!module || !module->IsValid()) return nullptr;
  return module;
}

// "hwid" texts of package XML: the first two characters are skipped.
uint32_t HardwareIdOf(const char* text) {
  // For example "0x2A" is read from "2A" in base 16 and gives 42. Null, or a text of two
  // characters or fewer, gives 0.
  return text && std::strlen(text) > 2 ? static_cast<uint32_t>(std::strtoul(text + 2, nullptr, 16)) : 0;
}

}  // namespace

ModuleKinds ModuleKinds::Standard() {
  ModuleKinds kinds;
  kinds.java = [](const char* path) -> std::shared_ptr<DeviceModule> {
    // The database calls this maker before it looks at the path, so null can arrive here.
    if (!path) return nullptr;
    return KeepIfValid(std::make_shared<JavaModule>(path, false, false));
  };
  kinds.intel = [](const char* path) { return KeepIfValid(std::make_shared<IntelModule>(path)); };
  kinds.arm = [](const char* path) { return KeepIfValid(std::make_shared<ARMModule>(path)); };
  kinds.vandrel = [](const char* path) { return KeepIfValid(std::make_shared<VandrelModule>(path)); };
  kinds.ghost = [](const char* name, const char* version, int significantParts, uint32_t hardwareId, uint32_t size) {
    return KeepIfValid(std::make_shared<GhostModule>(name, version, significantParts, 0, hardwareId, size, nullptr));
  };
  kinds.download = [](const char* localPath, const char* name, const char* version, const char* digest,
                      const char* location, int size, int flashSize,
                      const char* hardwareId) -> std::shared_ptr<DeviceModule> {
    std::shared_ptr<DeviceModule> module;
    // The presence of the text decides, not its value: an empty hardware id still makes an
    // ARMModule, with id 0.
    if (hardwareId) {
      module = std::make_shared<ARMModule>(localPath, name, version, HardwareIdOf(hardwareId), digest, location,
                                           static_cast<uint32_t>(size), static_cast<uint32_t>(flashSize), true);
    } else {
      module = std::make_shared<JavaModule>(localPath, name, version, digest, location, size, true);
    }
    module->SetWebDownload(true);
    return module;
  };
  kinds.resolveGhostName = [](DeviceModule* ghost) {
    if (ghost) ghost->UpdateName();
  };
  // The builtIn maker is left empty here, so callers must test it before the call; calling an
  // empty std::function throws.
  return kinds;
}
