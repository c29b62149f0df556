#pragma once
// Builds the package manager with its providers: unless the sources are
// given, the registry provider and (when asked) the web provider first,
// then one provider per search-path text in text order.

#include <cstdint>
#include <memory>
#include <set>
#include <string>

class PackageManager;
class PackageManagerNotify;
class PackageProvider;
class PackageProviderNotify;

// A provider from a search-path text (TYPE "FILESHARE" with PATH,
// "REGISTRY" or "WEVON"); null without TYPE, for another type or a file
// share without PATH.
std::unique_ptr<PackageProvider> createPackageProvider(const char* searchPath, const std::string& cacheRoot,
                                                       PackageProviderNotify* listener);

// The cache folder defaults to "packagecache" in the user's data folder.
// A manager whose registry or web provider could not be made is returned
// not ready (connect and the queries then fail).
std::unique_ptr<PackageManager> createPackageManager(std::set<std::string> searchPaths, const char* cacheFolder,
                                                     PackageManagerNotify* listener, bool sourcesGiven,
                                                     uint32_t hardwareId, uint32_t pin, uint32_t languageId,
                                                     uint32_t vendorId, const std::u16string& platformVersion,
                                                     const std::u16string& appsVersion, int32_t clientKind,
                                                     bool withWevon);

// The search-path text of the web provider for a device.
std::string formatWevonSearchPath(uint32_t hardwareId, uint32_t pin, uint32_t languageId, uint32_t vendorId,
                                  const std::u16string& platformVersion, const std::u16string& appsVersion,
                                  int32_t clientKind);
