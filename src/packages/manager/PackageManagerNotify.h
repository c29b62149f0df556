#pragma once
// The listener through which the package manager asks for approval and
// reports the progress of caching packages.

#include "packages/manager/PackageCacheProgress.h"

class PackageManagerNotify {
 public:
  virtual ~PackageManagerNotify() = default;
  virtual bool approve() = 0;
  // False asks the copying to stop.
  virtual bool onProgress(const PackageCacheProgress& progress) = 0;
};
