#pragma once
// A package of the database as the device configuration and the
// programmers see it: an item with its module files.

#include "device_config/PackageItem.h"

class PackageFile;

class Package : public PackageItem {
 public:
  virtual int GetModuleCount() = 0;
  // File `index` (0 to GetModuleCount() - 1); may be null.
  virtual PackageFile* GetModule(int index) = 0;
};
