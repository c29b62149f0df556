#pragma once
// A provider over a file share or folder. Its folder in the package cache
// is the location without a leading "\\" and without ":", behind
// "FILESHARE_": "\\server\share\pkgs" caches in "FILESHARE_server\share\pkgs".

#include <cstdint>
#include <set>
#include <string>

#include "packages/providers/PackageProviderImpl.h"

class FileSharePackageProvider : public PackageProviderImpl {
 public:
  FileSharePackageProvider(int32_t id, const std::string& location, const std::string& subPaths, const char* load,
                           bool fromSource, const std::string& cacheRoot, PackageProviderNotify* listener);
  ~FileSharePackageProvider() override;

  bool connect() override { return true; }
  bool getSupportedPackages(uint32_t hardwareId, std::set<PackageSpecification*>* out,
                            const PackageQuery* query) override;
  // Copies one offered package into its cache folder and checks the copy.
  bool cachePackage(PackageSpecification* specification) override;
  // Brings the share's description files and built-in licensees into the
  // cache and removes licensee folders the share no longer has.
  bool finishCaching(bool skipLicensees) override;
  // Removes cached packages whose source is gone.
  bool cleanCache() override;
  bool readsFromSource() override { return fromSource_; }
  bool getSourceVendorXML(std::string* text) override;
  bool getSourceDeviceXML(std::string* text) override;
  int32_t getKind() override { return kFileShare; }
  std::string getLocation() override { return location_; }
  std::string getCacheLocation() override { return cacheLocation_; }
  BuiltInLicenseeInfoManager* createLicenseeInfoManager() override;

  // The share's folder of description files and licensees.
  std::string sourceDescriptionFolder() const;
};

// The cache folder of a location under the cache root.
std::string fileShareCacheFolder(const std::string& cacheRoot, const std::string& location);

// Checks a cached package folder against its "specification.pkg": every
// listed file present, every other file deleted (with its folder when that
// empties). Links are removed, never followed.
bool verifyCachedPackage(const std::string& folder);
