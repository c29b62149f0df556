// The package specification of another maker's application folder.

#include "packages/providers/FolderPackageSpecification.h"

#include "foundation/files/PathHelpers.h"
#include "foundation/system/VersionValues.h"
#include "packages/providers/PackageSpecificationImpl.h"
#include "packages/providers/SpecificationFile.h"

std::unique_ptr<PackageSpecificationImpl> makeFolderPackageSpecification(const char* name, const std::string& parent,
                                                                         PackageProvider* provider) {
  const bool named = name && *name;
  auto specification = std::make_unique<PackageSpecificationImpl>(provider);
  specification->setName(named ? name : "unspecified");
  specification->setDirectory(named ? PathJoin(parent, std::string(name)) : PathJoin(parent, std::string()));
  specification->setType(PackageSpecification::kNormal);
  specification->setVersion(ParseVersion("0.0.0.0"));
  specification->setHardwareIds({0});
  // The tree straight from the disk, as the package specification file lists it.
  readFolderFiles(specification->getDirectory(), &specification->files());
  return specification;
}
