// Package specifications as sources: the specifications of the package
// manager that fit the device with the device and vendor descriptions, the
// sources of one specification with the choice of one system bundle, and
// the filling of the local package cache before a load.

#include <memory>
#include <set>
#include <string>

#include "device_config/DeviceConfig.h"
#include "device_config/targeting/DevicePackageConfiguration.h"
#include "foundation/encoding/ThreadCodePageText.h"
#include "foundation/files/FileContents.h"
#include "foundation/system/VersionValues.h"
#include "logging/clogger/CLogger.h"
#include "packages/database/PackageDB.h"
#include "packages/database/PackageQuery.h"
#include "packages/manager/PackageManager.h"
#include "packages/providers/PackageManagerFactory.h"
#include "packages/specs/PackageSpecification.h"
#include "packages/web/DescriptionRefresh.h"
#include "platform/com/Apartment.h"
#include "programmers/licensee/BuiltInLicenseeInfoManager.h"
#include "programmers/licensee/BuiltInModule.h"

namespace packagedb {

namespace {

constexpr const char* kComponent = "PackageDB";
// Descriptor mark codes.
constexpr uint32_t kMarkVersionRefused = 1;
// Given to a system bundle that is no better a match than the one already taken.
constexpr uint32_t kMarkLostToEarlierBundle = 3;
constexpr uint32_t kMarkOtherSourceKind = 4;
// Specification flag: the sources' packages bypass the vendor lists.
constexpr uint32_t kSpecificationFlag = 0x4;
constexpr int kClientKindLoader = 2;

std::string Dotted(uint64_t version) {
  char text[32] = "";
  FormatVersion(version, text, sizeof text);
  return text;
}

// The separator is written once the text has content: "a" and "b" give "a, b", while an empty
// first name gives no leading separator.
std::string Joined(const std::vector<std::string>& names, const char* separator) {
  std::string text;
  for (const std::string& name : names) {
    if (!text.empty()) text += separator;
    text += name;
  }
  return text;
}

// The licensee of the hardware id from the default licensee folder, else
// the newest found by the managers of the package manager's providers.
// The managers that served stay in `keep` for as long as the record is used.
const BuiltInLicenseeInfo* FindLicensee(uint32_t hardwareId, PackageManager* manager,
                                        std::unique_ptr<BuiltInLicenseeInfoManager>* own,
                                        std::list<std::unique_ptr<BuiltInLicenseeInfoManager>>* keep) {
  *own = std::make_unique<BuiltInLicenseeInfoManager>(nullptr);
  const BuiltInLicenseeInfo* found = (*own)->findLicensee(hardwareId);
  // A licensee from the default folder wins outright, without comparing its version to those of
  // the providers.
  if (found || !manager) return found;
  manager->getLicenseeInfoManagers(keep);
  for (const auto& other : *keep) {
    const BuiltInLicenseeInfo* licensee = other->findLicensee(hardwareId);
    if (!licensee) continue;
    if (!found) {
      found = licensee;
      continue;
    }
    const int order = licensee->version.Compare(found->version);
    // With equal versions the earlier record stays; when the versions cannot be compared, the
    // later one replaces it.
    if (order == ModuleVersion::kNewer || order == ModuleVersion::kNotComparable) found = licensee;
  }
  return found;
}

}  // namespace

void PackageDB::SetCacheProgressCallback(CacheProgressCallback callback, uintptr_t context) {
  progressCallback_ = callback;
  progressContext_ = context;
}

// Hands the progress of the package cache to the callback and returns its answer unchanged. With
// no callback set the answer is true.
bool PackageDB::onProgress(const PackageCacheProgress& progress) {
  if (!progressCallback_) return true;
  return progressCallback_(progress.filesDone, progress.fileCount, progress.bytesDone, progress.byteCount,
                           progress.fileName.c_str(), progress.fileBytesDone, progress.fileSize, progressContext_);
}

// The library is loaded on each call, but the factory for built-in modules is installed once; a
// factory that is already there is kept.
void PackageDB::UseLicenseeLibrary(const std::string& libraryPath) {
  if (!builtInLicensee_.Load(libraryPath) || kinds_.builtIn) return;
  std::shared_ptr<BuiltInModuleLoader::Core> core = builtInLicensee_.GetCore();
  BuiltInModuleLoader* loader = &builtInLicensee_;
  // The factory holds a plain pointer to a member of this database, so it must not be called after
  // the database is gone. A module that turns out invalid is reported as null.
  kinds_.builtIn = [loader](const char* path) -> std::shared_ptr<DeviceModule> {
    auto module = std::make_shared<BuiltInModule>(loader, path);
    if (!module->IsValid()) return nullptr;
    return module;
  };
}

// Narrows the search by the first rule that applies: a requested OS version, then a requested
// platform and apps pair, then the device's own apps version if its services are absent. If none
// applies, the query is left as it came.
void PackageDB::FillSpecificationQuery(DeviceConfig* config, PackageQuery* query) const {
  if (!config || !query) return;
  std::string appsText;
  getDWAppsVersionFromDeviceConfig(&appsText, config);
  if (requestedOsVersion_ != 0) {
    query->setBundleVersion(Dotted(requestedOsVersion_).c_str());
    query->setSourceKind(requestedSourceKind_);
    query->setSignificantParts(significantParts_);
  } else if (requestedPlatformVersion_ != 0 && requestedAppsVersion_ != 0) {
    query->setPlatformVersion(Dotted(requestedPlatformVersion_).c_str());
    query->setAppsVersion(Dotted(requestedAppsVersion_).c_str());
    query->setSourceKind(requestedSourceKind_);
    query->setSignificantParts(significantParts_);
  } else if (!config->AreServicesPresent()) {
    query->setAppsVersion(appsText.c_str());
    // From 5.0.0 on three parts of the version count, below that only the first: 4.7.0 sets 1 and
    // 5.0.0 sets 3.
    query->setSignificantParts(ParseVersion(appsText.c_str()) >= ParseVersion("5.0.0") ? 3 : 1);
  }
}

// Collects the specifications that fit the device, loads the vendor and device descriptions, and
// turns the specifications into sources. hardwareId_ must be set beforehand, as
// LoadRegisteredPackages does: the lookups below use the member, while the local value only goes
// to the manager.
void PackageDB::LoadSupportedSpecifications(DeviceConfig* config, int clientType) {
  if (!config) return;
  std::set<std::string> searchPaths;
  if (packageConfiguration_) packageConfiguration_->getSources(&searchPaths);
  // These stay 0 when the configuration does not hold the parameter.
  uint32_t hardwareId = 0;
  uint32_t pin = 0;
  uint32_t vendorId = 0;
  config->GetParameter(DeviceConfig::kHardwareID, &hardwareId);
  config->GetParameter(DeviceConfig::kPIN, &pin);
  config->GetParameter(DeviceConfig::kVendorID, &vendorId);
  std::string appsText;
  getDWAppsVersionFromDeviceConfig(&appsText, config);
  std::string osText;
  config->GetOSVersionTexts(&osText, nullptr);

  std::unique_ptr<PackageManager> manager =
      createPackageManager(searchPaths, cacheDirectory_.c_str(), nullptr, packageConfiguration_ != nullptr,
                           hardwareId, pin, static_cast<uint32_t>(languageId_), vendorId,
                           ThreadCodePageToWide(osText.c_str()), ThreadCodePageToWide(appsText.c_str()), clientType,
                           wevonEnabled_);
  if (!manager) return;

  PackageQuery query(nullptr, nullptr, nullptr, PackageQuery::kAnySource);
  FillSpecificationQuery(config, &query);

  PackageSpecificationList supported;
  manager->getCachedSupportedPackages(hardwareId_, &supported, &query);
  // The choice of a system starts over for each load, so a bundle from a previous device cannot
  // displace the ones judged below.
  chosenSystemVersion_ = 0;
  systemBundle_ = SystemBundle();

  // A built-in licensee's vendor list.
  std::string vendorText;
  if (getDeviceFamilyFromHardwareID(hardwareId_) == 3) {
    std::unique_ptr<BuiltInLicenseeInfoManager> own;
    std::list<std::unique_ptr<BuiltInLicenseeInfoManager>> others;
    const BuiltInLicenseeInfo* licensee = FindLicensee(hardwareId_, manager.get(), &own, &others);
    if (licensee) {
      UseLicenseeLibrary(licensee->programmerPath);
      if (ReadFileToString(licensee->vendorListPath.c_str(), &vendorText)) {
        LOG_PRINT(kComponent, 20, "Use vendor info file from: %s", licensee->vendorListPath.c_str());
      } else {
        // An empty text is the signal further down to use the package manager's vendor description
        // instead. The licensee's library remains loaded either way.
        vendorText.clear();
      }
    }
  }

  // The device description.
  std::string deviceText;
  // The cache is asked first and the source second. A copy taken from the source makes a later
  // download unnecessary, hence the cleared flag.
  if (!manager->getCachedDeviceXML(&deviceText, nullptr, 0)) {
    if (manager->getSourceDeviceXML(&deviceText)) descriptionDownloadWanted_ = false;
  }
  if (deviceDescriptionText_.empty()) {
    if (!deviceDescription_.IsLoaded()) deviceDescription_.LoadText(deviceText);
    // A download is tried only if the description does not know this device, update checking is
    // on, and no earlier step has made it needless.
    if (!deviceDescription_.FindDevice(hardwareId_, 0) && updateChecking_ && descriptionDownloadWanted_) {
      win::CoInitializeEx(nullptr, win::COINIT_APARTMENTTHREADED);
      LOG_PRINT(kComponent, 1,
                "Device info for hardwareID 0x%x could not be found, attempting to download latest Device.xml...",
                hardwareId_);
      const int32_t result = downloadVendorAndDeviceXML(nullptr, false);
      // Stays true after a failure, so that a later load may try again.
      descriptionDownloadWanted_ = result != 0;
      if (result != 0) {
        LOG_PRINT(kComponent, 1, "Failed to download Device.xml. Error Code: [%d]", result);
      } else {
        LOG_PRINT(kComponent, 1, "Successfully downloaded Latest Device.xml file");
        std::string fresh;
        if (manager->getCachedDeviceXML(&fresh, nullptr, 0)) {
          deviceDescriptionText_ = fresh;
          deviceDescription_.Clear();
        }
      }
      win::CoUninitialize();
    } else {
      deviceDescriptionText_ = deviceText;
    }
  }

  // The vendor description.
  if (!vendorText.empty()) {
    LoadVendorInfo(config, vendorText);
  } else {
    // A vendor record that is already loaded is kept; a licensee's list above replaces it
    // regardless.
    if (!vendor_.IsLoaded()) {
      std::string text;
      if (!manager->getCachedVendorXML(&text, nullptr, 0)) {
        if (manager->getSourceVendorXML(&text)) descriptionDownloadWanted_ = false;
      }
      LoadVendorInfo(config, text);
    }
    std::map<std::string, PackageSpecification*> byName;
    // If two specifications share a name, the first one in the list is kept.
    for (PackageSpecification* specification : supported) byName.emplace(specification->getName(), specification);
    char vendorFolder[4096] = "";
    std::string cachedVendor;
    // The vendor list is fetched again only when it appears to hold back a newer system. The
    // cached text itself is not used here; the call serves to find the folder that the download
    // should write to, and without a folder there is none.
    if (IsNewerSystemWithheld(byName) && descriptionDownloadWanted_ && updateChecking_ &&
        manager->getCachedVendorXML(&cachedVendor, vendorFolder, sizeof vendorFolder) && vendorFolder[0] != '\0') {
      LOG_PRINT(kComponent, 20, "Attempt to download latest vendor.xml to \"%s\"", vendorFolder);
      const int32_t result = downloadVendorAndDeviceXML(vendorFolder, false);
      descriptionDownloadWanted_ = result != 0;
      if (result != 0) {
        LOG_PRINT(kComponent, 10, "Failed to download vendor.xml. Error Code [%d]", result);
      } else {
        LOG_PRINT(kComponent, 20, "Successfully downloaded latest vendor.xml file");
        std::string fresh;
        if (manager->getCachedVendorXML(&fresh, nullptr, 0)) {
          // The record is emptied first so that nothing from the old list mixes with the new one.
          vendor_ = VendorRecord();
          LoadVendorInfo(config, fresh);
        }
      }
    }
  }

  // Two passes are needed: AddSpecificationSources compares each system with chosenSystemVersion_,
  // so the choice must be final before the first source is added.
  for (PackageSpecification* specification : supported) ConsiderSystemSpecification(config, specification);
  for (PackageSpecification* specification : supported) AddSpecificationSources(specification);
  // The manager would go here, but its providers own the specifications
  // that the new sources keep: it goes with them.
  specificationManagers_.push_back(std::move(manager));
}

// Adds the descriptors or the web bundle of one specification. Systems and their dependents must
// first pass the tests on version, source kind and configuration; other types skip them. A refused
// specification also returns true, so the result does not tell whether anything was added.
bool PackageDB::AddSpecificationSources(PackageSpecification* specification) {
  if (!specification) return true;
  const int type = specification->getType();
  const std::string folder = specification->getDirectory();
  const uint64_t version = specification->getVersion();
  if (type == PackageSpecification::kSystem || type == PackageSpecification::kSystemDependent) {
    if (version != chosenSystemVersion_) {
      // Marking does more than skipping: addRegisteredDescriptor and LoadPackageFile refuse marked
      // files, so the same descriptors cannot enter by another way.
      MarkDescriptorFiles(folder.c_str(), "*.alx", kMarkVersionRefused);
      return true;
    }
    // A requested kind of 0 accepts any kind.
    if (requestedSourceKind_ != 0 && specification->getSourceKind() != requestedSourceKind_) {
      MarkDescriptorFiles(folder.c_str(), "*.alx", kMarkOtherSourceKind);
      return true;
    }
    if (packageConfiguration_ && !packageConfiguration_->isSystemVersionSupported(version)) {
      MarkDescriptorFiles(folder.c_str(), "*.alx", kMarkVersionRefused);
      return true;
    }
    if (type == PackageSpecification::kSystem && systemBundle_.present) {
      const uint32_t flags = specification->getFlags();
      // Only the two lowest bits are ranked, and a tie keeps the earlier bundle. Held flags 1
      // against new flags 2 means replacement; held 3 against new 2 does not. New flags of 0 lose,
      // and so do flags of 4, whose lower bits are 0.
      if (flags != 0 && (systemBundle_.flags & 3u) < (flags & 3u)) {
        LOG_PRINT(kComponent, 20, "Discarding packages in \"%s\" as packages in %s are a better match",
                  systemBundle_.folder.c_str(), specification->getName().c_str());
        RemoveSourcesInFolder(systemBundle_.folder.c_str(), "*.alx");
        // The place is free from here on; it is filled again below only if the new bundle yields a
        // source.
        systemBundle_.present = false;
      } else {
        MarkDescriptorFiles(folder.c_str(), "*.alx", kMarkLostToEarlierBundle);
        return true;
      }
    }
  }
  int count = 0;
  if (specification->isWebPackage()) {
    AddWevonPackageSource(specification);
    count = 1;
  } else {
    const uint32_t flags = specification->getFlags();
    LOG_PRINT(kComponent, 20, "Enumerating packages in \"%s\", HWID=0x%08x, VER=%s, Flags=0x%08x", folder.c_str(), 0u,
              Dotted(version).c_str(), flags);
    const bool flag = (flags & kSpecificationFlag) != 0;
    // Both descriptor kinds count, and only sources with status kOk, so a folder full of
    // unreadable files gives 0.
    count = AddSourcesInFolder(folder.c_str(), "*.alx", 0, version, type, flag, specification) +
            AddSourcesInFolder(folder.c_str(), "*.ali", 0, version, type, flag, specification);
  }
  // A system without a usable source does not take the place, which leaves it open for the next
  // bundle. Dependents never take it.
  if (type == PackageSpecification::kSystem && count > 0) {
    SystemBundle bundle;
    bundle.present = true;
    bundle.fromWevon = specification->isWebPackage();
    bundle.folder = folder;
    bundle.flags = specification->getFlags();
    bundle.version = Dotted(version);
    specification->getSystemVersions(&bundle.platformVersion, &bundle.appsVersion);
    std::vector<std::string> models;
    specification->getModelNames(&models);
    bundle.modelNames = Joined(models, ", ");
    systemBundle_ = std::move(bundle);
  }
  return true;
}

// Fills the local cache before a load, working from the package configuration. Returns false when
// an argument is absent or when creating the manager, connecting, listing or caching fails; a
// vendor description that cannot be had is no failure.
bool PackageDB::InitPackageSources(DeviceConfig* config, CacheProgressCallback callback, uintptr_t context) {
  if (!packageConfiguration_ || !config) return false;
  // Set before the manager is created, because the manager gets this database as its progress
  // receiver and reports reach the caller through onProgress.
  SetCacheProgressCallback(callback, context);
  std::set<std::string> searchPaths;
  packageConfiguration_->getSources(&searchPaths);
  std::unique_ptr<PackageManager> manager =
      createPackageManager(searchPaths, cacheDirectory_.c_str(), this, true, 0, 0, 0, 0, std::u16string(),
                           std::u16string(), kClientKindLoader, false);
  if (!manager) return false;
  // Taken from the package configuration here, not from the connected device's parameters as in
  // LoadRegisteredPackages.
  hardwareId_ = packageConfiguration_->getHardwareID();
  if (!manager->connect()) return false;
  PackageSpecificationList supported;
  if (!manager->getSupportedPackages(hardwareId_, &supported, nullptr)) return false;

  std::string vendorText;
  if (getDeviceFamilyFromHardwareID(hardwareId_) == 3) {
    BuiltInLicenseeInfoManager licensees(nullptr);
    const BuiltInLicenseeInfo* licensee = licensees.findLicensee(hardwareId_);
    if (licensee && ReadFileToString(licensee->vendorListPath.c_str(), &vendorText)) {
      LOG_PRINT(kComponent, 20, "Initialize package sources with vendor info from: %s",
                licensee->vendorListPath.c_str());
    } else {
      vendorText.clear();
    }
  }
  // The source's vendor list is fetched only when no licensee list was read. If that fails too,
  // the selection goes on without loading a new one.
  if (vendorText.empty() && !manager->getSourceVendorXML(&vendorText)) vendorText.clear();
  if (!vendorText.empty()) LoadVendorInfo(config, vendorText);

  // As in the load, the system version is settled over the whole list before any specification is
  // turned down for a mismatch.
  for (PackageSpecification* specification : supported) ConsiderSystemSpecification(config, specification);
  PackageSpecificationList toCache;
  for (PackageSpecification* specification : supported) {
    const int type = specification->getType();
    const std::string name = specification->getName();
    if ((type == PackageSpecification::kSystem || type == PackageSpecification::kSystemDependent) &&
        specification->getVersion() != chosenSystemVersion_) {
      LOG_PRINT(kComponent, 20, "DEVICEPACKAGECONFIG::Discarding system package \"%s\" (%s).  Version mismatch.",
                name.c_str(), Dotted(specification->getVersion()).c_str());
      continue;
    }
    LOG_PRINT(kComponent, 20, "DEVICEPACKAGECONFIG::Including package \"%s\".", name.c_str());
    // Only specifications still read from their source need copying; the others are logged as
    // included but not handed to the cache.
    if (specification->readsFromSource()) toCache.push_back(specification);
  }
  // With nothing to copy the cache is not called, and the method succeeds.
  if (!toCache.empty() && !manager->cachePackages(toCache, false)) return false;
  return true;
}

}  // namespace packagedb
