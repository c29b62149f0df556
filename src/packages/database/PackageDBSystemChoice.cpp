// Descriptor marks, the choice of the system software version among the
// system specifications, and the vendor's entry of the vendor description.

#include <set>
#include <string>

#include "device_config/DeviceConfig.h"
#include "device_config/targeting/DevicePackageConfiguration.h"
#include "foundation/files/FolderHelpers.h"
#include "foundation/files/PathHelpers.h"
#include "foundation/system/VersionValues.h"
#include "logging/clogger/CLogger.h"
#include "packages/database/PackageDB.h"
#include "packages/sources/PackageSource.h"
#include "packages/specs/PackageSpecification.h"

namespace packagedb {

namespace {

// Component name given to the log calls here.
constexpr const char* kComponent = "PackageDB";
// Descriptor mark codes.
constexpr uint32_t kMarkHardwareUnsupported = 0;
// Stored for the descriptors of a system specification whose version the loaded vendor entry does
// not match.
constexpr uint32_t kMarkVendorRefused = 1;
constexpr uint32_t kMarkAppsVersionUnmet = 5;
// A specification flag: the vendor lists do not apply to it.
constexpr uint32_t kSpecificationNoVendorCheck = 0x4;

// The leading `parts` 16-bit parts of a version; all four for 0 or more
// than four.
uint64_t Truncated(uint64_t version, int parts) {
  // Each part takes 16 bits with the first part on top, so two parts of 0x0004000500060007 give
  // 0x0004000500000000. Zero must return early: it would shift a 64-bit value by 64, which C++
  // leaves undefined.
  if (parts <= 0 || parts >= 4) return version;
  return version & (~0ULL << (64 - 16 * parts));
}

}  // namespace

// The paths are gathered into a set before the first removal, and a file without a known source is
// passed over. A null pattern means every name.
void PackageDB::RemoveSourcesInFolder(const char* folder, const char* pattern) {
  if (!folder) return;
  std::set<std::string> files;
  ListFiles(folder, pattern ? pattern : "*", false, &files, 0);
  for (const std::string& path : files) {
    if (PackageSource* source = FindPackageSource(path.c_str())) RemoveSource(source);
  }
}

// A path marked earlier takes the new code, and the result counts all listed files, not just the
// newly marked ones. Paths are stored as ListFiles gives them, while GetDescriptorMark looks up a
// normalized path, so the two forms have to agree.
int PackageDB::MarkDescriptorFiles(const char* folder, const char* pattern, uint32_t code) {
  if (!folder) return 0;
  std::set<std::string> files;
  ListFiles(folder, pattern ? pattern : "*", false, &files, 0);
  for (const std::string& path : files) descriptorMarks_[path] = code;
  return static_cast<int>(files.size());
}

// Code 0 is a real mark, so absence needs a value outside the unsigned 32-bit range; hence the
// wider signed result with -1.
int64_t PackageDB::GetDescriptorMark(const char* path) const {
  if (!path) return -1;
  std::string full;
  NormalizePathOrUrl(&full, path);
  auto found = descriptorMarks_.find(full);
  return found != descriptorMarks_.end() ? static_cast<int64_t>(found->second) : -1;
}

bool PackageDB::IsDescriptorMarked(const char* path) const { return GetDescriptorMark(path) >= 0; }

// Takes one specification at a time and lets chosenSystemVersion_ build up over the calls.
// Refusals for hardware, vendor or apps version mark the folder's descriptors; a specification
// that merely misses the requested versions is dropped without a mark.
void PackageDB::ConsiderSystemSpecification(DeviceConfig* config, PackageSpecification* specification) {
  if (!specification || specification->getType() != PackageSpecification::kSystem) return;
  const std::string folder = specification->getDirectory();
  if (!specification->supportsHardwareId(hardwareId_)) {
    MarkDescriptorFiles(folder.c_str(), "*.alx", kMarkHardwareUnsupported);
    return;
  }
  const uint64_t version = specification->getVersion();
  // Without a loaded vendor entry there is nothing to refuse by, so the version passes.
  if ((specification->getFlags() & kSpecificationNoVendorCheck) == 0 && vendor_.IsLoaded() &&
      !vendor_.MatchesBundle(hardwareId_, version)) {
    MarkDescriptorFiles(folder.c_str(), "*.alx", kMarkVendorRefused);
    return;
  }
  uint64_t platform = 0;
  uint64_t apps = 0;
  std::string platformText;
  std::string appsText;
  // If the specification yields no versions, both numbers stay 0: the eligibility test is skipped,
  // and a platform or apps request further down cannot match.
  if (specification->getSystemVersions(&platformText, &appsText)) {
    platform = ParseVersion(platformText.c_str());
    apps = ParseVersion(appsText.c_str());
    // Asking for explicit versions or setting the eligibility override switches this test off.
    if (!HasRequestedVersions() && config && !config->MatchesAppsVersion(apps) && eligibilityOverride_ == 0) {
      LOG_PRINT(kComponent, 20, "Exclude ineligible system package: appsVer(%s)", appsText.c_str());
      MarkDescriptorFiles(folder.c_str(), "*.alx", kMarkAppsVersionUnmet);
      return;
    }
  }
  const int parts = significantParts_;
  if (requestedOsVersion_ != 0) {
    if (parts > 0) {
      if (Truncated(requestedOsVersion_, parts) == Truncated(version, parts) && version > chosenSystemVersion_) {
        chosenSystemVersion_ = version;
      }
    } else if (version == requestedOsVersion_) {
      chosenSystemVersion_ = version;
    }
    return;
  }
  const bool platformAsked = requestedPlatformVersion_ != 0;
  const bool appsAsked = requestedAppsVersion_ != 0;
  // A platform or apps request standing alone with zero parts does not enter this branch; the
  // package configuration decides then.
  if ((platformAsked && appsAsked) || (parts > 0 && (platformAsked || appsAsked))) {
    if (parts == 0) {
      if (platform == requestedPlatformVersion_ && apps == requestedAppsVersion_) chosenSystemVersion_ = version;
      return;
    }
    if (platformAsked && requestedPlatformVersion_ != Truncated(platform, parts)) return;
    if (appsAsked && requestedAppsVersion_ != Truncated(apps, parts)) return;
  } else if (packageConfiguration_ && !packageConfiguration_->isSystemVersionSupported(version)) {
    return;
  }
  if (version > chosenSystemVersion_) chosenSystemVersion_ = version;
}

bool PackageDB::IsNewerSystemWithheld(std::map<std::string, PackageSpecification*> specifications) {
  uint64_t withheld = 0;
  uint64_t allowed = 0;
  for (auto& [name, specification] : specifications) {
    if (!specification || specification->getType() != PackageSpecification::kSystem ||
        !specification->supportsHardwareId(hardwareId_) ||
        (specification->getFlags() & kSpecificationNoVendorCheck) != 0) {
      continue;
    }
    const uint64_t version = specification->getVersion();
    if (vendor_.IsLoaded() && !vendor_.MatchesBundle(hardwareId_, version)) {
      if (version > withheld) withheld = version;
    } else if (requestedOsVersion_ != 0) {
      if (version == requestedOsVersion_) return false;
    } else if (version > allowed) {
      allowed = version;
    }
  }
  return withheld > allowed;
}

// False means no configuration or no hardware id. A description that cannot be parsed or lacks the
// vendor still answers true and leaves vendor_ as it was, and an entry already loaded is not
// replaced.
bool PackageDB::LoadVendorInfo(DeviceConfig* config, const std::string& text) {
  uint32_t hardwareId = 0;
  if (!config || !config->GetParameter(DeviceConfig::kHardwareID, &hardwareId)) return false;
  uint32_t vendorId = 0;
  if (config->GetParameter(DeviceConfig::kVendorID, &vendorId) && vendorId != 0 && !vendor_.IsLoaded() &&
      !text.empty()) {
    CVendorXMLSrc description(text);
    VendorRecord record;
    if (description.ParseVendors(vendorId) && description.GetVendor(vendorId, &record)) vendor_ = record;
  }
  return true;
}

}  // namespace packagedb
