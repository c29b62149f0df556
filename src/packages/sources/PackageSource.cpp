/*
 * Keeps a source's list of built packages and answers questions about it and the hardware-id
 * filter.
 */
#include "packages/sources/PackageSource.h"

#include <algorithm>

#include "packages/model/Package.h"

PackageSource::~PackageSource() {
  // Packages can outlive their source, so their pointers to it are cleared here.
  for (packagedb::Package* package : packages_) package->SetSource(nullptr);
}

bool PackageSource::CanDeletePackages() const {
  // With no packages the answer is true.
  return std::none_of(packages_.begin(), packages_.end(), [](packagedb::Package* package) {
    return package->HasFlag(PackageItem::kSystem) || package->IsMandatory();
  });
}

bool PackageSource::acceptsId(uint32_t hardwareId) const {
  return hardwareId == 0 || hardwareIds_.empty() || hardwareIds_.count(hardwareId) != 0;
}

void PackageSource::RemovePackage(packagedb::Package* package) { packages_.remove(package); }
