#pragma once
// The provider over the registry's package search paths: one package per
// sub-key of HKEY_LOCAL_MACHINE "Software\Orvanta\Sorvane\SearchPaths".
// Its location is the product's folder, where its description files and
// licensees are looked up; it has no cache of its own.

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "foundation/registry/RegKey.h"
#include "packages/providers/PackageProviderImpl.h"

class RegistryPackageProvider : public PackageProviderImpl {
 public:
  RegistryPackageProvider(int32_t id, HKEY root, const char* keyPath);
  ~RegistryPackageProvider() override;

  bool connect() override { return true; }
  // Every sub-key whose specification fits the hardware id; the package
  // type is not filtered. The query is not used.
  bool getSupportedPackages(uint32_t hardwareId, std::set<PackageSpecification*>* out,
                            const PackageQuery* query) override;
  bool cachePackage(PackageSpecification*) override { return true; }
  bool finishCaching(bool) override { return true; }
  bool cleanCache() override { return true; }
  bool readsFromSource() override { return false; }
  bool getSourceVendorXML(std::string* text) override { return getCachedVendorXML(text); }
  bool getSourceDeviceXML(std::string* text) override { return getCachedDeviceXML(text); }
  bool getCachedSupportedPackages(uint32_t hardwareId, std::set<PackageSpecification*>* out,
                                  const PackageQuery* query) override {
    return getSupportedPackages(hardwareId, out, query);
  }
  // "vendor.xml" and "device.xml" in the product's folder; false without
  // one.
  bool getCachedVendorXML(std::string* text) override;
  bool getCachedDeviceXML(std::string* text) override;
  int32_t getKind() override { return kRegistry; }
  std::string getLocation() override { return location_; }
  std::string getCacheLocation() override { return location_; }
  BuiltInLicenseeInfoManager* createLicenseeInfoManager() override;

  const std::set<PackageSpecification*>& getAccepted() const { return acceptedSet_; }

 private:
  static bool addSubKey(RegKey& key, const char* name, void* provider);

  RegKey key_;
  std::string keyPath_;
  uint32_t hardwareId_ = 0;
  std::vector<std::unique_ptr<PackageSpecification>> accepted_;
  std::set<PackageSpecification*> acceptedSet_;
};
