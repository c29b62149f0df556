// The scans of a share and of its cache for the specifications they offer.

#include "packages/providers/FileSharePackageProvider.h"

bool FileSharePackageProvider::getSupportedPackages(uint32_t, std::set<PackageSpecification*>*, const PackageQuery*) {
  return false;
}

bool PackageProviderImpl::getCachedSupportedPackages(uint32_t, std::set<PackageSpecification*>*,
                                                     const PackageQuery*) {
  return false;
}
