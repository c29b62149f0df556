#pragma once
// The cached package database of one web-service bundle: summaries from
// its "PackageDBCache" element, packages from its "packagedb" element,
// module files in a per-bundle cache folder.

#include <atomic>
#include <cstdint>
#include <list>
#include <string>

#include "packages/sources/PackageSource.h"
#include "xml/qorXML.h"

class PackageSpecification;

class WevonPackageSource : public PackageSource {
 public:
  // Valid with status 0 at once; a system source of the bundle's version,
  // located at the bundle's folder.
  explicit WevonPackageSource(PackageSpecification* specification);

  int GetKind() const override { return kWevon; }
  int GetPackageSummaries(std::list<PackageSummary>* summaries) override;
  // Acts once, into a database without packages.
  int Load(PackageDB* db, uint32_t flags, const std::atomic<bool>* cancel) override;
  const char* GetLocation() const override { return location_.c_str(); }
  bool CanDeletePackages() const override { return false; }

  PackageSpecification* GetSpecification() const { return specification_; }

  // <user data folder>/Loader Cache/<SHA-1 of the bundle id in hex>.
  static std::string CacheFolderForBundle(const std::string& bundleId);

 private:
  // The bundle text as a document; empty (status 6) when no document can
  // be made. A text that does not parse is logged under `component`.
  qorXML::qi_ptr<qorXML::xmlDocument> LoadBundleText(const char* component);

  PackageSpecification* specification_;
  std::string location_;
};
