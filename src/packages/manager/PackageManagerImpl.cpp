// The package manager: merged package queries, the choice of description
// files, and caching runs with folded progress.

#include "packages/manager/PackageManagerImpl.h"

#include <cstring>
#include <set>
#include <utility>

#include "device_config/XmlVersion.h"
#include "foundation/files/FileContents.h"
#include "foundation/files/FolderHelpers.h"
#include "foundation/files/PathHelpers.h"
#include "foundation/system/VersionValues.h"
#include "logging/clogger/CLogger.h"
#include "packages/providers/PackageProvider.h"
#include "packages/providers/PackageSpecificationImpl.h"
#include "packages/specs/PackageSpecification.h"
#include "programmers/licensee/BuiltInLicenseeInfoManager.h"

namespace {

constexpr const char* kLogFile = "PackageProvider";
constexpr const char* kComponent = "PackageManagerImpl";

#define MANAGER_LOG(component, priority, ...) \
  GlobalLogger().SetLocation(kLogFile, __LINE__).Print(component, priority, __VA_ARGS__)

// Copies at most folderSize - 1 characters and then adds the terminator, so a 10-character text in
// a buffer of 8 leaves 7 characters. A null folder or a zero size means the caller wants no
// location, and nothing is written.
void CopyFolder(const std::string& text, char* folder, size_t folderSize) {
  if (!folder || folderSize == 0) return;
  const size_t length = text.size() < folderSize - 1 ? text.size() : folderSize - 1;
  memcpy(folder, text.data(), length);
  folder[length] = '\0';
}

std::string DottedVersion(uint64_t version) {
  char text[32] = "";
  FormatVersion(version, text, sizeof text);
  return text;
}

// The full 64-bit sum where the package specification has one.
uint64_t TotalBytes(PackageSpecification* specification) {
  if (auto* impl = dynamic_cast<PackageSpecificationImpl*>(specification)) return impl->totalBytes();
  const int32_t bytes = specification->getTotalBytes();
  // A negative count must not reach the cast: -1 would become 18446744073709551615 and swamp the
  // byte total of the run.
  return bytes > 0 ? static_cast<uint64_t>(bytes) : 0;
}

}  // namespace

// The listener is not owned and may be null; when given, it has to outlive the caching runs that
// report to it.
PackageManagerImpl::PackageManagerImpl(std::string cacheDirectory, PackageManagerNotify* listener)
    : listener_(listener), cacheDirectory_(std::move(cacheDirectory)) {}

PackageManagerImpl::~PackageManagerImpl() {
  // Specifications handed out by a provider die with it; the providers go
  // in list order.
  while (!providers_.empty()) providers_.pop_front();
}

// Dropping null here lets the loops over the list use each entry unchecked. The order of the calls
// matters, because an earlier provider wins when two offer the same package or the same
// description version.
void PackageManagerImpl::addProvider(std::unique_ptr<PackageProvider> provider) {
  if (provider) providers_.push_back(std::move(provider));
}

// True says only that the manager was ready; how a single provider's connect() went does not enter
// into the result.
bool PackageManagerImpl::connect() {
  if (!ready_) return false;
  for (auto& provider : providers_) provider->connect();
  return true;
}

bool PackageManagerImpl::getCachedSupportedPackages(uint32_t hardwareId, PackageSpecificationList* out,
                                                    const PackageQuery* query) {
  return supportedPackages(true, hardwareId, out, query);
}

bool PackageManagerImpl::getSupportedPackages(uint32_t hardwareId, PackageSpecificationList* out,
                                              const PackageQuery* query) {
  return supportedPackages(false, hardwareId, out, query);
}

// Asks the providers in list order and appends what each one offers, skipping packages already in
// the list. A provider that fails is logged and passed over, so true can come with an empty list;
// false means the manager was not ready or out was null.
bool PackageManagerImpl::supportedPackages(bool cached, uint32_t hardwareId, PackageSpecificationList* out,
                                           const PackageQuery* query) {
  if (!ready_ || !out) return false;
  out->clear();
  for (auto& provider : providers_) {
    // A fresh set for each provider keeps one provider's offers apart from the next. It is ordered
    // by pointer, so the order within one provider's share carries no meaning.
    std::set<PackageSpecification*> offered;
    const bool answered = cached ? provider->getCachedSupportedPackages(hardwareId, &offered, query)
                                 : provider->getSupportedPackages(hardwareId, &offered, query);
    if (!answered) {
      if (cached) {
        MANAGER_LOG("PackageManagerImpl::getCachedSupportedPackages", 1, "Failed to find cached supported packages");
      } else {
        MANAGER_LOG("PackageManagerImpl::getSupportedPackages", 1, "Failed to find supported packages");
      }
      continue;
    }
    for (PackageSpecification* specification : offered) {
      if (!specification) continue;
      const std::string name = specification->getName();
      const int32_t kind = specification->getSourceKind();
      bool known = false;
      // Name and source kind together identify a package. If two providers offer the same name
      // with kind 1, the first one's entry stays; the same name with kind 2 is kept beside it.
      for (PackageSpecification* kept : *out) {
        if (kept->getName() == name && kept->getSourceKind() == kind) {
          known = true;
          break;
        }
      }
      if (!known) out->push_back(specification);
    }
  }
  return true;
}

// Takes the candidate with the highest version over all providers. Only a strictly greater version
// replaces the current choice, so versions 3, 5 and 5 select the second provider. Empty texts and
// texts without a readable version do not compete.
bool PackageManagerImpl::chooseDescription(Description kind, bool cached, std::string* text, char* folder,
                                           size_t folderSize) {
  if (!text) return false;
  const bool vendor = kind == Description::kVendor;
  bool chosen = false;
  uint64_t chosenVersion = 0;
  std::string chosenText;
  std::string chosenLocation;
  for (auto& provider : providers_) {
    std::string candidate;
    bool found = false;
    if (vendor) {
      found = cached ? provider->getCachedVendorXML(&candidate) : provider->getSourceVendorXML(&candidate);
    } else {
      found = cached ? provider->getCachedDeviceXML(&candidate) : provider->getSourceDeviceXML(&candidate);
    }
    uint64_t version = 0;
    if (!found || candidate.empty() || !getXMLVersion(candidate.c_str(), &version)) continue;
    // A vendor description of version 0 overrides the comparison: it replaces even a version 7
    // chosen earlier, and later providers are not asked. A device description of version 0 gets no
    // such treatment.
    const bool takeAtOnce = vendor && version == 0;
    // The test of chosen lets a first candidate of version 0 in, since 0 is not greater than the
    // initial chosenVersion.
    if (!chosen || version > chosenVersion || takeAtOnce) {
      chosen = true;
      chosenVersion = version;
      chosenText = std::move(candidate);
      chosenLocation = cached ? provider->getCacheLocation() : provider->getLocation();
    }
    if (takeAtOnce) break;
  }
  if (chosen) {
    MANAGER_LOG(kComponent, 20, vendor ? "Using vendor xml found at: %s Version: %s" : "Using device xml found at: %s Version: %s",
                chosenLocation.c_str(), DottedVersion(chosenVersion).c_str());
    *text = std::move(chosenText);
    if (cached) CopyFolder(chosenLocation, folder, folderSize);
  } else if (cached && !vendor && providers_.empty()) {
    // Without any provider the program's own device list is the cache.
    const std::string path = PathJoin(GetProgramFolder(), std::string("device.xml"));
    std::string programText;
    uint64_t version = 0;
    // The program's file has to pass the same version test as a provider's; if it fails, text and
    // folder are left untouched.
    if (ReadFileToString(path.c_str(), &programText) && getXMLVersion(programText.c_str(), &version)) {
      MANAGER_LOG(kComponent, 20, "Using device xml found at: %s Version: %s", path.c_str(),
                  DottedVersion(version).c_str());
      *text = std::move(programText);
      CopyFolder(path, folder, folderSize);
    }
  }
  return !text->empty();
}

bool PackageManagerImpl::getSourceDeviceXML(std::string* text) {
  return chooseDescription(Description::kDevice, false, text, nullptr, 0);
}

bool PackageManagerImpl::getSourceVendorXML(std::string* text) {
  return chooseDescription(Description::kVendor, false, text, nullptr, 0);
}

bool PackageManagerImpl::getCachedDeviceXML(std::string* text, char* folder, size_t folderSize) {
  return chooseDescription(Description::kDevice, true, text, folder, folderSize);
}

bool PackageManagerImpl::getCachedVendorXML(std::string* text, char* folder, size_t folderSize) {
  return chooseDescription(Description::kVendor, true, text, folder, folderSize);
}

// Appends to the list without clearing it and returns the size of the whole list: one entry
// already there plus two new ones gives 3.
int32_t PackageManagerImpl::getLicenseeInfoManagers(
    std::list<std::unique_ptr<BuiltInLicenseeInfoManager>>* managers) {
  if (!managers) return 0;
  for (auto& provider : providers_) {
    std::unique_ptr<BuiltInLicenseeInfoManager> manager(provider->createLicenseeInfoManager());
    if (manager) managers->push_back(std::move(manager));
  }
  return static_cast<int32_t>(managers->size());
}

// Runs in fixed phases: add up the totals, copy each package through its own provider, finish
// those providers, then clean every provider's cache. The first failure ends the run, so finishing
// and cleaning happen only after all packages were copied.
bool PackageManagerImpl::cachePackages(PackageSpecificationList specifications, bool skipLicensees) {
  if (!ready_) return false;
  MANAGER_LOG(kComponent, 20, "Caching %d packages", static_cast<int>(specifications.size()));
  // Clears the counts of an earlier run. The totals must be complete before the first copy,
  // because onProgress() passes this whole record to the listener.
  progress_ = PackageCacheProgress();
  progress_.packageCount = specifications.size();
  for (PackageSpecification* specification : specifications) {
    if (!specification) continue;
    progress_.fileCount += static_cast<uint64_t>(specification->getFileCount());
    progress_.byteCount += TotalBytes(specification);
  }
  MANAGER_LOG(kComponent, 20, "Total files to cache: %llu", static_cast<unsigned long long>(progress_.fileCount));
  MANAGER_LOG(kComponent, 20, "Total bytes to cache: %llu", static_cast<unsigned long long>(progress_.byteCount));
  std::list<PackageProvider*> used;
  for (PackageSpecification* specification : specifications) {
    // Counted before the copy, so reports during the first package carry number 1.
    ++progress_.packageNumber;
    // The loop for the totals steps over a null entry, but here it ends the run as a failure.
    if (!specification) return false;
    const std::string name = specification->getName();
    MANAGER_LOG(kComponent, 20, "Caching package: %s", name.c_str());
    PackageProvider* provider = specification->getProvider();
    if (!provider || !provider->cachePackage(specification)) return false;
    used.push_back(provider);
    // Zeroing these keeps the finished package in the run's totals, because onProgress() subtracts
    // them before adding the new report. After a package of 10 files, a report of 3 gives 10 - 0 +
    // 3 = 13; without the reset it would give 3.
    progress_.packageFilesDone = 0;
    progress_.packageBytesDone = 0;
  }
  for (PackageProvider* provider : used) {
    if (!provider->finishCaching(skipLicensees)) return false;
  }
  // Covers all providers, including those that had no package in this run.
  for (auto& provider : providers_) {
    if (!provider->cleanCache()) return false;
  }
  return true;
}

bool PackageManagerImpl::clearCache() { return RemoveDirectoryTree(cacheDirectory_.c_str()); }

// A report holds running counts for the current package, so its previous share is taken out before
// the new one goes in: reports of 2 and then 5 files give 2, then 2 - 2 + 5 = 5. The listener's
// answer goes back to the provider. Without a listener the record stays as it is and copying goes
// on.
bool PackageManagerImpl::onProgress(const ProviderCopyProgress& report) {
  if (!listener_) return true;
  // Both subtractions have to come before the package counts are overwritten below.
  progress_.filesDone -= progress_.packageFilesDone;
  progress_.bytesDone -= progress_.packageBytesDone;
  progress_.packageName = report.packageName;
  progress_.packageFilesDone = report.filesDone;
  progress_.packageFileCount = report.fileCount;
  progress_.packageBytesDone = report.bytesDone;
  progress_.packageByteCount = report.totalBytes;
  progress_.fileName = report.fileName;
  progress_.fileBytesDone = report.fileBytesDone;
  progress_.fileSize = report.fileSize;
  progress_.filesDone += report.filesDone;
  progress_.bytesDone += report.bytesDone;
  return listener_->onProgress(progress_);
}
