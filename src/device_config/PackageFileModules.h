#pragma once
// The modules of a package's module file, reached from a package item.

#include <memory>

class DeviceModule;

// The two modules of a package's module file: side 0 the package's own
// module, side 1 the module on the device. Only module files have them.
class PackageFileModules {
 public:
  virtual ~PackageFileModules() = default;
  // The file's hold on the module of a side; a side other than 0 and 1
  // gives an empty hold of the file's own. Resetting a hold lets the file
  // go of that module.
  virtual std::shared_ptr<DeviceModule>& GetModule(int side) = 0;
};
