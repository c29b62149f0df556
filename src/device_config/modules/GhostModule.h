#pragma once
// A module known only by name and version, with no file behind it: the OS
// and modules read back from a device configuration file, and modules the
// package database describes without a file. Without a name it finds one
// from the hardware id of its device model.

#include <cstdint>

#include "programmers/modules/DeviceModule.h"

class GhostModule : public DeviceModule {
 public:
  // `flags` is not kept; `context` belongs to the creator.
  GhostModule(const char* name, const char* version, int significantCount, uint32_t flags, uint32_t hardwareId,
              uint32_t size, void* context);

  int GetType() const override { return kGhost; }
  bool IsOS() const override { return false; }
  int GetAttribute(int kind) override { return kind == 3 ? static_cast<int>(size_) : 0; }
  void UpdateName() override;

  uint32_t GetHardwareID() const { return hardwareId_; }
  uint32_t GetSize() const { return size_; }
  void* GetContext() const { return context_; }

 private:
  uint32_t hardwareId_;
  uint32_t size_;
  void* context_;
};
