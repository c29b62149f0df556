#pragma once
// The module kinds the database makes for module files, as one table of
// makers. The database uses the real classes; tests put recording makers
// in their place to see which kinds were tried.

#include <cstdint>
#include <functional>
#include <memory>

class DeviceModule;

struct ModuleKinds {
  // Each answers a module that recognised the file, or null.
  using FileMaker = std::function<std::shared_ptr<DeviceModule>(const char* path)>;
  FileMaker java;
  FileMaker intel;
  FileMaker arm;
  FileMaker vandrel;
  FileMaker builtIn;
  // A placeholder from stored values (size in KiB); null when not valid.
  std::function<std::shared_ptr<DeviceModule>(const char* name, const char* version, int significantParts,
                                               uint32_t hardwareId, uint32_t sizeKB)>
      ghost;
  // A module whose file the web service delivers later: the stored-values
  // form with the digest and the address, its file deferred.
  std::function<std::shared_ptr<DeviceModule>(const char* localPath, const char* name, const char* version,
                                               const char* digest, const char* location, int size, int flashSize,
                                               const char* hardwareId)>
      download;
  // Gives an unnamed ghost module the name its hardware id stands for.
  std::function<void(DeviceModule* ghost)> resolveGhostName;

  // The real classes.
  static ModuleKinds Standard();
};
