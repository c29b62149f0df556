#pragma once
// The package database's one door to all package providers: it asks every
// provider for the packages that fit a device and merges the answers,
// copies chosen packages into the local package cache with overall
// progress, cleans the cache afterwards, and finds the newest vendor and
// device description files among the providers. createPackageManager
// builds one with its providers.

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

class BuiltInLicenseeInfoManager;
class PackageProvider;
class PackageQuery;
class PackageSpecification;

// Specifications in the manager's order: providers in list order, each
// provider's answers in its own order. References only.
using PackageSpecificationList = std::vector<PackageSpecification*>;

class PackageManager {
 public:
  virtual ~PackageManager() = default;

  // False when the manager is not ready; otherwise connects every provider
  // (results ignored) and answers true.
  virtual bool connect() = 0;
  // The specifications that fit the hardware id; the first provider that
  // offers a name and source kind wins. True even when every provider
  // failed; false only when the manager is not ready.
  virtual bool getCachedSupportedPackages(uint32_t hardwareId, PackageSpecificationList* out,
                                          const PackageQuery* query) = 0;
  virtual bool getSupportedPackages(uint32_t hardwareId, PackageSpecificationList* out,
                                    const PackageQuery* query) = 0;
  // Copies the packages into the cache, finishes every provider that
  // cached one and cleans every provider's cache.
  virtual bool cachePackages(PackageSpecificationList specifications, bool skipLicensees) = 0;
  virtual bool clearCache() = 0;
  virtual std::string getCacheDirectory() = 0;
  virtual std::list<std::unique_ptr<PackageProvider>>& getProviders() = 0;
  // Description files; the output is left alone when none is found.
  virtual bool getSourceDeviceXML(std::string* text) = 0;
  virtual bool getSourceVendorXML(std::string* text) = 0;
  // The folder buffer (may be null) gets the provider's cache folder, cut
  // to the size and always terminated.
  virtual bool getCachedDeviceXML(std::string* text, char* folder, size_t folderSize) = 0;
  virtual bool getCachedVendorXML(std::string* text, char* folder, size_t folderSize) = 0;
  // Appends the licensee managers of the providers that have licensees;
  // the caller owns them. Answers the list's size.
  virtual int32_t getLicenseeInfoManagers(std::list<std::unique_ptr<BuiltInLicenseeInfoManager>>* managers) = 0;
};
