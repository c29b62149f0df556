#pragma once
// One module file of a package: an item with its two modules (side 0 the
// package's, side 1 the device's).

#include "device_config/PackageFileModules.h"
#include "device_config/PackageItem.h"

class PackageFile : public PackageItem, public PackageFileModules {};
