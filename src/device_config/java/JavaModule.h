#pragma once
// An application module of the device's Java VM: a ".cod" file (one module
// or a ZIP archive of sibling cods), a module the device reports, or a
// module described by values the package database stored.

#include <cstdint>

#include "programmers/modules/DeviceModule.h"
#include "programmers/morrowkit/MorrowkitTypes.h"

class JavaModule : public DeviceModule {
 public:
  // The flag a marked module carries.
  static constexpr uint32_t kMarkFlag = 2;

  // A module the device reports.
  JavaModule(const MorrowkitModuleInfo& record, uint16_t handle);
  // Stored values; null texts are left empty. `text1` becomes the second
  // further text and `text2` the first.
  JavaModule(const char* path, const char* name, const char* version, const char* text1, const char* text2,
             int size, bool deferred);
  // A ".cod" file. Never fails outright: an unreadable file gives a module
  // that is not valid, except a missing ".cod" file with `acceptMissing`,
  // which gives a valid module of that name without information.
  JavaModule(const char* path, bool mark, bool acceptMissing);

  int GetType() const override { return kJava; }
  bool IsOS() const override { return false; }
  int GetAttribute(int kind) override;

  bool IsValid() const { return valid_; }
  const MorrowkitModuleInfo& GetInfo() const { return info_; }
  uint16_t GetDeviceHandle() const { return deviceHandle_; }
  const std::string& GetFurtherText1() const { return extraText1_; }
  const std::string& GetFurtherText2() const { return extraText2_; }

 private:
  void ReadSiblings(const char* path);

  MorrowkitModuleInfo info_{};
  uint16_t deviceHandle_ = 0;
};
