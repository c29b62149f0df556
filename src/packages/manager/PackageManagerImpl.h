/*
 * Presents several package providers as one source: their package lists are merged without
 * duplicates, and one device or vendor description is picked by version. Providers are added
 * first, then the manager is declared ready and queried. In a caching run control goes from
 * cachePackages() to the providers and comes back through onProgress(), which updates the shared
 * progress record and hands it to the listener.
 */
#pragma once
// The package manager over an ordered list of owned providers; it is also
// the providers' listener and folds their copy reports into the progress
// of the caching run.

#include <list>
#include <memory>
#include <string>

#include "packages/manager/PackageCacheProgress.h"
#include "packages/manager/PackageManager.h"
#include "packages/manager/PackageManagerNotify.h"
#include "packages/providers/PackageProviderNotify.h"

class PackageManagerImpl : public PackageManager, public PackageProviderNotify {
 public:
  PackageManagerImpl(std::string cacheDirectory, PackageManagerNotify* listener);
  ~PackageManagerImpl() override;
  PackageManagerImpl(const PackageManagerImpl&) = delete;
  PackageManagerImpl& operator=(const PackageManagerImpl&) = delete;

  // Building the provider list.
  void addProvider(std::unique_ptr<PackageProvider> provider);
  // Until this is called, connect(), the package queries and cachePackages() return false. Nothing
  // in the class sets it back.
  void setReady() { ready_ = true; }
  bool isReady() const { return ready_; }

  // PackageManager.
  bool connect() override;
  bool getCachedSupportedPackages(uint32_t hardwareId, PackageSpecificationList* out,
                                  const PackageQuery* query) override;
  bool getSupportedPackages(uint32_t hardwareId, PackageSpecificationList* out, const PackageQuery* query) override;
  bool cachePackages(PackageSpecificationList specifications, bool skipLicensees) override;
  bool clearCache() override;
  std::string getCacheDirectory() override { return cacheDirectory_; }
  // Hands out the live list, so reordering it also changes which provider wins a tie.
  std::list<std::unique_ptr<PackageProvider>>& getProviders() override { return providers_; }
  bool getSourceDeviceXML(std::string* text) override;
  bool getSourceVendorXML(std::string* text) override;
  bool getCachedDeviceXML(std::string* text, char* folder, size_t folderSize) override;
  bool getCachedVendorXML(std::string* text, char* folder, size_t folderSize) override;
  int32_t getLicenseeInfoManagers(std::list<std::unique_ptr<BuiltInLicenseeInfoManager>>* managers) override;

  // PackageProviderNotify.
  bool approve(uint32_t) override { return true; }
  bool onProgress(const ProviderCopyProgress& report) override;

  // Refers to the live record, which changes with the reports and starts afresh with each caching
  // run.
  const PackageCacheProgress& getProgress() const { return progress_; }

 private:
  enum class Description { kDevice, kVendor };
  bool supportedPackages(bool cached, uint32_t hardwareId, PackageSpecificationList* out, const PackageQuery* query);
  bool chooseDescription(Description kind, bool cached, std::string* text, char* folder, size_t folderSize);

  std::list<std::unique_ptr<PackageProvider>> providers_;
  bool ready_ = false;
  PackageCacheProgress progress_;
  // Not owned; null means that progress is not passed on.
  PackageManagerNotify* listener_ = nullptr;
  std::string cacheDirectory_;
};
