#pragma once
// The OS of a licensee device (module type 4): from the identity its
// plug-in reports, from a hardware id and version the engine knows, or from
// an OS image file that a plug-in reads.

#include <cstdint>
#include <memory>
#include <string>

#include "programmers/licensee/BuiltInModuleLoader.h"
#include "programmers/modules/DeviceModule.h"

class BuiltInModule : public DeviceModule {
 public:
  // An invalid module.
  BuiltInModule() = default;
  // Valid, without a file.
  BuiltInModule(uint32_t hardwareId, const ModuleVersion& version);
  // Reads the image through an OS information object of the loader's
  // plug-in; invalid when there is none, the plug-in refuses the file or
  // faults. A valid one records its file name as the id's OS name.
  BuiltInModule(BuiltInModuleLoader* moduleLoader, const char* osImagePath);
  ~BuiltInModule() override;

  int GetType() const override { return kBuiltIn; }
  // Kinds 1 hardware id, 3 size, 5 the plug-in's kind-5 value; 0 for
  // others and for an invalid module.
  int GetAttribute(int kind) override;
  bool IsOS() const override { return true; }
  void UpdateName() override;

  bool IsValid() const { return valid_; }
  uint32_t GetHardwareId() const { return hardwareId_; }

 private:
  PluginObject osInfo_ = 0;
  std::shared_ptr<BuiltInModuleLoader::Core> moduleLoader_;
  uint32_t hardwareId_ = 0;
  uint32_t size_ = 0;
  uint32_t kind5Value_ = 0;
};
