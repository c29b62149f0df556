// The package queries of the file-share provider over its source location
// and, for every provider that keeps one, over its cache folder; and the
// specification of another maker's application folder.

#include <memory>
#include <set>
#include <string>
#include <utility>

#include "foundation/files/PathHelpers.h"
#include "foundation/system/VersionValues.h"
#include "logging/clogger/CLogger.h"
#include "packages/providers/FileSharePackageProvider.h"
#include "packages/providers/FolderPackageSpecification.h"
#include "packages/providers/PackageSpecificationImpl.h"
#include "packages/providers/SpecificationFile.h"
#include "packages/providers/SpecificationSearch.h"

namespace {

constexpr const char* kLogFile = "PackageProvider";

// A macro rather than a function, so that __LINE__ is the line of the logging call and not one
// shared line in a helper.
#define SCAN_LOG(component, priority, ...) \
  GlobalLogger().SetLocation(kLogFile, __LINE__).Print(component, priority, __VA_ARGS__)

}  // namespace

// Finds the specification files below the source location, turns each into a specification and
// marks those that fit both the hardware id and the accepted package types as supported. A file
// that cannot be read is logged and skipped; only a failed search, reported as a negative count,
// makes the result false. Finding no files at all is a success.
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
    // Ownership passes to the provider before the fit is tested, so a discarded specification is
    // handed over too. The returned pointer must be used from here on, since read is empty after
    // the move.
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
  // The caller's set is replaced, not extended. It may be null when only supported_ matters, and a
  // caller that passes supported_ itself already has the result.
  if (out && out != &supported_) *out = supported_;
  return true;
}

// Works like the scan of the source, but searches the cache folder and has the specifications
// created while fromSource_ is off.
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
  // Must be off before the first createPackageSpecification call, which receives this provider.
  // The return for a failed search lies above, so it has nothing to restore.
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
  // Put back only after the whole loop; invalid files continue instead of returning, so they end
  // up here as well.
  fromSource_ = fromSource;
  if (out && out != &supported_) *out = supported_;
  return true;
}

// Describes a folder that has no specification file of its own. The fixed values are set first,
// then the description is written to an XML document in memory, which lists the folder from the
// disk, and the file list is read back from that document into the tree. If an XML step fails, the
// specification is still returned, with its file tree empty, so the result is not null.
std::unique_ptr<PackageSpecificationImpl> makeFolderPackageSpecification(const char* name, const std::string& parent,
                                                                         PackageProvider* provider) {
  const bool named = name && *name;
  auto specification = std::make_unique<PackageSpecificationImpl>(provider);
  specification->setName(named ? name : "unspecified");
  // Has to be set before the element is written, because writeSpecificationElement lists the
  // folder that getDirectory() names.
  specification->setDirectory(named ? PathJoin(parent, std::string(name)) : PathJoin(parent, std::string()));
  specification->setType(PackageSpecification::kNormal);
  specification->setVersion(ParseVersion("0.0.0.0"));
  specification->setHardwareIds({0});
  qorXML::qi_ptr<qorXML::xmlDocument> document = qorXML::createDocument();
  if (!document) return specification;
  qorXML::qi_ptr<qorXML::xmlElement> root = document->appendChildElement(qor::QORString(u"packagespecification"));
  // The root is appended first because the writer adds to an existing document element and writes
  // nothing without one. No tree is passed, so the files come from the disk.
  if (!root || !writeSpecificationElement(document.get(), *specification)) return specification;
  qorXML::qi_ptr<qorXML::xmlElement> top = document->documentElement();
  if (!top || top->nodeName().Compare(u"packagespecification") != 0) return specification;
  qorXML::qi_ptr<qorXML::xmlNode> package = top->selectSingleNode(qor::QORString(u"package"));
  qorXML::qi_ptr<qorXML::xmlNode> files = package ? package->selectSingleNode(qor::QORString(u"packagefiles"))
                                                  : qorXML::qi_ptr<qorXML::xmlNode>();
  qorXML::qi_ptr<qorXML::xmlElement> filesElement(files.get());
  if (filesElement) readPackageFiles(filesElement.get(), &specification->files());
  return specification;
}
