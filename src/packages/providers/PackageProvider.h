#pragma once
// One place that offers package specifications: a file share or folder,
// the registry, or the web software-download service. The package manager
// owns its providers.

#include <cstdint>
#include <set>
#include <string>

class BuiltInLicenseeInfoManager;
class PackageQuery;
class PackageSpecification;

class PackageProvider {
 public:
  // Kinds.
  static constexpr int32_t kFileShare = 0;
  static constexpr int32_t kRegistry = 1;
  static constexpr int32_t kWeb = 2;

  virtual ~PackageProvider() = default;

  virtual int32_t getId() = 0;
  virtual bool connect() = 0;
  // The specifications that fit the hardware id; the query narrows a web
  // provider's answer and is ignored by the others.
  virtual bool getSupportedPackages(uint32_t hardwareId, std::set<PackageSpecification*>* out,
                                    const PackageQuery* query) = 0;
  virtual bool cachePackage(PackageSpecification* specification) = 0;
  virtual bool finishCaching(bool skipLicensees) = 0;
  virtual bool cleanCache() = 0;
  virtual bool readsFromSource() = 0;
  virtual bool getSourceVendorXML(std::string* text) = 0;
  virtual bool getSourceDeviceXML(std::string* text) = 0;
  virtual bool getCachedSupportedPackages(uint32_t hardwareId, std::set<PackageSpecification*>* out,
                                          const PackageQuery* query) = 0;
  virtual bool getCachedVendorXML(std::string* text) = 0;
  virtual bool getCachedDeviceXML(std::string* text) = 0;
  virtual int32_t getKind() = 0;
  virtual std::string getLocation() = 0;
  virtual std::string getCacheLocation() = 0;
  // A new manager the caller owns, or null when the folder holds no
  // licensee.
  virtual BuiltInLicenseeInfoManager* createLicenseeInfoManager() = 0;
};
