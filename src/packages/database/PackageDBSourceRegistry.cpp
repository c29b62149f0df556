// Package sources made on first use: descriptor files by full path, web
// bundles by specification folder, registry packages by key.

#include <strings.h>

#include <memory>
#include <string>

#include "foundation/files/PathHelpers.h"
#include "packages/database/PackageDB.h"
#include "packages/sources/ALIPackageSource.h"
#include "packages/sources/PackageSource.h"
#include "packages/sources/RegistryPackageSource.h"
#include "packages/sources/WevonPackageSource.h"
#include "packages/sources/XMLPackageSource.h"
#include "packages/specs/PackageSpecification.h"

namespace packagedb {

// Returns the source filed under the normalised path or makes one. For a path already filed, the
// version, type, flag and specification of the new call are ignored and only a nonzero hardware id
// is added. The first caller thus decides: a registered descriptor added later with zeros does not
// overwrite what its specification set.
PackageSource* PackageDB::AddPackageSource(const char* path, uint32_t hardwareId, uint64_t version, int type,
                                           bool flag, PackageSpecification* specification) {
  std::string full;
  NormalizePathOrUrl(&full, path ? path : "");
  auto filed = sources_.find(full);
  if (filed != sources_.end()) {
    if (hardwareId != 0) filed->second->AddHardwareId(hardwareId);
    return filed->second.get();
  }
  std::unique_ptr<PackageSource> source;
  // The extension is compared without case, so "A.ALI" gives an ALI source. Everything else,
  // including an empty path, is treated as XML, and only that kind receives the type.
  if (strcasecmp(GetFileExtension(full.c_str()).c_str(), ".ali") == 0) {
    source = std::make_unique<ALIPackageSource>(full.c_str(), hardwareId, version);
  } else {
    source = std::make_unique<XMLPackageSource>(full.c_str(), hardwareId, version, type);
  }
  source->SetSpecificationFlag(flag);
  source->SetProviderId(specification ? specification->getProviderId() : 0);
  return AddSource(full, std::move(source));
}

// Filed under the specification's directory, not under a file. The source works from the
// specification it is given, which therefore has to outlive it; LoadSupportedSpecifications keeps
// the managers for that reason.
PackageSource* PackageDB::AddWevonPackageSource(PackageSpecification* specification) {
  if (!specification) return nullptr;
  auto source = std::make_unique<WevonPackageSource>(specification);
  source->SetSpecificationFlag(false);
  return AddSource(specification->getDirectory(), std::move(source));
}

PackageSource* PackageDB::AddRegistryPackageSource(const char* name) {
  if (!name) return nullptr;
  // For the packages key "Software\X" and the name "Foo" this gives "HKCU\Software\X\Foo". The
  // prefix keeps registry packages apart from descriptor paths in the same map.
  const std::string key = "HKCU\\" + packagesKey_ + "\\" + name;
  auto filed = sources_.find(key);
  if (filed != sources_.end()) return filed->second.get();
  auto source = std::make_unique<RegistryPackageSource>(packagesKey_.c_str(), name, 0, 0);
  // An invalid key files nothing, so a later call with the same name tries again.
  if (!source->IsValid()) return nullptr;
  return AddSource(key, std::move(source));
}

}  // namespace packagedb
