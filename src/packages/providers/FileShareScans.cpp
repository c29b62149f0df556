// The scans of a share and of its cache for the specifications they offer.

#include <memory>
#include <set>
#include <string>
#include <utility>

#include "logging/clogger/CLogger.h"
#include "packages/providers/FileSharePackageProvider.h"
#include "packages/providers/PackageSpecificationImpl.h"
#include "packages/providers/SpecificationFile.h"
#include "packages/providers/SpecificationSearch.h"

namespace {

constexpr const char* kLogFile = "PackageProvider";

// This has to be a macro so that __LINE__ gives the line of the logging call; inside a function it
// would always give the function's own line.
#define SCAN_LOG(component, priority, ...) \
  GlobalLogger().SetLocation(kLogFile, __LINE__).Print(component, priority, __VA_ARGS__)

}  // namespace

// Reads each specification file found below the location and sorts it by hardware and type. A
// negative count from the search fails the call, while a single unreadable specification is only
// logged and skipped.
bool FileSharePackageProvider::getSupportedPackages(uint32_t hardwareId, std::set<PackageSpecification*>* out,
                                                    const PackageQuery*) {
  constexpr const char* kComponent = "FileSharePackageProvider";
  SCAN_LOG(kComponent, 20, "Looking for package specification files");
  std::set<std::string> files;
  const int found = findSourceSpecificationFiles(location_, subPaths_, &files);
  if (found < 0) return false;
  SCAN_LOG(kComponent, 20, "%d package specification files found", found);
  for (const std::string& path : files) {
    std::unique_ptr<PackageSpecificationImpl> read = createPackageSpecification(path, this);
    if (!read) {
      SCAN_LOG(kComponent, 20, "Invalid package specification file: %s", path.c_str());
      continue;
    }
    // Ownership passes to the provider before the match is tested, so a discarded specification is
    // kept as well. From here on only the returned pointer may be used, since read has been
    // emptied by the move.
    PackageSpecification* specification = addCreated(std::move(read));
    if (specification->supportsHardwareId(hardwareId) && acceptsType(specification->getType())) {
      SCAN_LOG(kComponent, 20, "Adding package specification: %s GUID: %s", path.c_str(),
               specification->getName().c_str());
      addSupported(specification);
    } else {
      SCAN_LOG(kComponent, 20, "Discarding package specification: %s. Hardware or package type mismatch.",
               path.c_str());
    }
  }
  // The caller gets the whole of supported_, including what earlier scans put there. When out is
  // that very set there is nothing to copy.
  if (out && out != &supported_) *out = supported_;
  return true;
}

// Follows the same steps as the scan of the share but searches cacheLocation_, so the
// specifications it creates describe the cached copies.
bool PackageProviderImpl::getCachedSupportedPackages(uint32_t hardwareId, std::set<PackageSpecification*>* out,
                                                     const PackageQuery*) {
  constexpr const char* kComponent = "PackageProviderImpl";
  SCAN_LOG(kComponent, 20, "Looking for cached package specification files. Location: %s", cacheLocation_.c_str());
  std::set<std::string> files;
  const int found = findCachedSpecificationFiles(cacheLocation_, subPaths_, &files);
  if (found < 0) return false;
  SCAN_LOG(kComponent, 20, "%d cached package specification files found", found);
  // Specifications read from the cache do not read from the source.
  const bool fromSource = fromSource_;
  // createPackageSpecification is given this provider, whose readsFromSource answers with this
  // flag in a file share provider, so it has to be false before the first specification is made.
  // The failed search above returns before the change; any return added inside the loop would have
  // to restore the flag first.
  fromSource_ = false;
  for (const std::string& path : files) {
    std::unique_ptr<PackageSpecificationImpl> read = createPackageSpecification(path, this);
    if (!read) {
      SCAN_LOG(kComponent, 20, "Invalid package specification file: %s", path.c_str());
      continue;
    }
    PackageSpecification* specification = addCreated(std::move(read));
    if (specification->supportsHardwareId(hardwareId) && acceptsType(specification->getType())) {
      SCAN_LOG(kComponent, 20, "Adding package specification: %s", path.c_str());
      addSupported(specification);
    } else {
      SCAN_LOG(kComponent, 20, "Discarding package specification: %s. Hardware or package type mismatch.",
               path.c_str());
    }
  }
  fromSource_ = fromSource;
  if (out && out != &supported_) *out = supported_;
  return true;
}
