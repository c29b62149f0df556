#pragma once
// The provider over the web software-download service: the system software
// bundles the service has for the device, each a system specification
// whose package database cache is the bundle data the service sent. It
// keeps every specification it made and frees them with itself; it has no
// cache folder and no source location.

#include <cstdint>
#include <set>
#include <string>

#include "packages/WevonClient.h"
#include "packages/providers/PackageProviderImpl.h"

class WevonPackageProvider : public PackageProviderImpl {
 public:
  WevonPackageProvider(int32_t id, uint32_t hardwareId, uint32_t pin, uint32_t languageId, uint32_t vendorId,
                       int32_t clientKind, std::u16string serviceUrl, std::u16string platformVersion,
                       std::u16string appsVersion, std::u16string programVersion);
  ~WevonPackageProvider() override;

  // Initialises the client again with the device's identity.
  bool connect() override;
  // Adds one specification per selected bundle to OUT (not emptied first);
  // false only when the bundle list cannot be fetched. The client asks for
  // the device it was initialised with, whatever the hardware id.
  bool getSupportedPackages(uint32_t hardwareId, std::set<PackageSpecification*>* out,
                            const PackageQuery* query) override;
  bool cachePackage(PackageSpecification*) override { return true; }
  bool finishCaching(bool) override { return true; }
  bool cleanCache() override { return true; }
  bool readsFromSource() override { return fromSource_; }
  // The service's vendor list.
  bool getSourceVendorXML(std::string* text) override;
  // The service has no device list: true, the text untouched.
  bool getSourceDeviceXML(std::string*) override { return true; }
  bool getCachedSupportedPackages(uint32_t hardwareId, std::set<PackageSpecification*>* out,
                                  const PackageQuery* query) override {
    return getSupportedPackages(hardwareId, out, query);
  }
  bool getCachedVendorXML(std::string* text) override { return getSourceVendorXML(text); }
  int32_t getKind() override { return kWeb; }
  std::string getLocation() override { return location_; }
  std::string getCacheLocation() override { return location_; }

  WevonClient& client() { return client_; }

 private:
  int32_t initializeClient();

  WevonClient client_;
  uint32_t hardwareId_;
  uint32_t pin_;
  uint32_t languageId_;
  uint32_t vendorId_;
  int32_t clientKind_;
  std::u16string serviceUrl_;
  std::u16string platformVersion_;
  std::u16string appsVersion_;
  std::u16string programVersion_;
};
