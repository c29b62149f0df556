/*
 * Represents an ARM device's OS, whether it comes from live metrics, from an image file or from
 * stored values. Metrics and files both pass through SetOSMetrics, which sets hardware id, version
 * and size together; stored values and a device identity fill the fields directly and leave the
 * metrics pointer null. That pointer is borrowed: it refers to the caller's object or into the
 * image set this module owns, so the set must live as long as the pointer is used. Attribute
 * queries are then answered from stored values or from the metrics, depending on whether the file
 * is deferred.
 */
#include "device_config/arm/ARMModule.h"

#include "cfp/images/factory/PlantFileImage.h"
#include "cfp/images/os/OSFileImage.h"
#include "cfp/model/metrics/OS.h"
#include "cfp/vandrel/image/VandrelRadioImageReader.h"
#include "device_config/arm/ARMOSSize.h"
#include "device_config/arm/ARMOSVersion.h"
#include "device_config/arm/OSNameRegistry.h"
#include "foundation/files/PathHelpers.h"
#include "logging/clogger/CLogger.h"

namespace {

constexpr const char* kLogTag = "ARMProgrammer";
constexpr int kTrace = 20;

// The numeric OS version: one byte per part, the first two significant.
ModuleVersion LegacyVersion(uint32_t packed) { return ModuleVersion::FromPacked(packed, 2); }

}  // namespace

ARMModule::ARMModule(const QOR_CFP::OS* metrics) { SetOSMetrics(metrics); }

ARMModule::ARMModule(const char* path) {
  if (!LoadImage(path, false)) {
    valid_ = false;
    return;
  }
  valid_ = true;
  std::string file;
  SplitPath(path, nullptr, &file);
  name_ = file;
  hardwareId_ = metrics_->GetHardwareID();
  recordOSNameForHardwareId(hardwareId_, name_);
  // SetOSMetrics sized the OS from the metrics alone during the load. The size is taken again here
  // with the image set, so that the length of a valid LDR image in it is counted too.
  storedKind3_ = static_cast<int>(getSplitOSSize(metrics_, imageSet_.get()));
  path_ = path;
}

ARMModule::ARMModule(const char* path, const char* name, const char* version, uint32_t hardwareId,
                     const char* text1, const char* text2, uint32_t osSize, uint32_t osFileSize, bool deferred) {
  if (path) path_ = path;
  if (name) name_ = name;
  if (version) version_.Assign(version, -1);
  if (text1) extraText2_ = text1;
  if (text2) extraText1_ = text2;
  storedKind3_ = static_cast<int>(osSize);
  storedKind4_ = static_cast<int>(osFileSize != 0 ? osFileSize : osSize);
  fileDeferred_ = deferred;
  hardwareId_ = hardwareId;
  if (name) recordOSNameForHardwareId(hardwareId, name_);
  onDevice_ = false;
  // The module counts as valid although `metrics_` is still null. Until an image is loaded,
  // GetAttribute has only the stored values to answer from, and only when `deferred` was passed.
  valid_ = true;
}

ARMModule::~ARMModule() = default;

// Keeps the pointer without copying, so the metrics must outlive their use here. Null or empty
// metrics make the module invalid and clear version and size, but the earlier hardware id stays.
void ARMModule::SetOSMetrics(const QOR_CFP::OS* metrics) {
  metrics_ = metrics;
  valid_ = metrics && metrics->HasMetrics();
  if (valid_) {
    hardwareId_ = metrics->GetHardwareID();
    version_ = LegacyVersion(metrics->GetVersion());
    const char* packageVersion = metrics->GetPackageVersion();
    // The numeric version is set first, as the fallback, and is replaced only when the package
    // version text is accepted. The check gets the number with all four parts significant, not the
    // two-part form just stored.
    if (isPackageVersionAccepted(packageVersion, hardwareId_, ModuleVersion::FromPacked(metrics->GetVersion(), 4))) {
      LOG_PRINT(kLogTag, kTrace, "ARM OS Version: Using PackageVersion string: %s", packageVersion);
      version_.Assign(packageVersion, -1);
    } else {
      LOG_PRINT(kLogTag, kTrace, "ARM OS Version: Using legacy version number");
    }
    storedKind3_ = static_cast<int>(getSplitOSSize(metrics, nullptr));
  } else {
    version_ = ModuleVersion();
    storedKind3_ = 0;
  }
  if (metrics)
    LOG_PRINT(kLogTag, kTrace, "ARM OS Version: %s [%d]. Size: %d", version_.Text().c_str(),
              version_.SignificantCount(), storedKind3_);
}

void ARMModule::SetFromDeviceIdentity(uint32_t hardwareId, const ModuleVersion& version, const uint8_t* metrics,
                                      uint32_t length) {
  hardwareId_ = hardwareId;
  version_ = version;
  // A device reports all four parts; only the first two tell OS builds apart.
  if (version_.SignificantCount() == 4 && version_.PartCount() > 1 && !version_.IsHardwareId() &&
      !version_.Text().empty())
    version_.Assign(version.Text().c_str(), 2);
  // The metrics bytes are parsed into a local object that ends with this call, so no pointer to it
  // is kept; only the version text and size are taken over. GetAttribute therefore reads 0 for a
  // module that is not deferred, while GetStoredOSSize still gives the size.
  metrics_ = nullptr;
  valid_ = true;
  storedKind3_ = 0;
  if (metrics && length != 0) {
    const QOR_CFP::OS reported(metrics, length, length);
    if (reported.HasMetrics() && isPackageVersionAccepted(reported.GetPackageVersion(), hardwareId, version)) {
      version_.Assign(reported.GetPackageVersion(), -1);
      storedKind3_ = static_cast<int>(getSplitOSSize(&reported, nullptr));
    }
  }
  LOG_PRINT(kLogTag, kTrace, "Min OS Version: %s [%d]. Size: %d", version_.Text().c_str(),
            version_.SignificantCount(), storedKind3_);
}

// Once an image is loaded, later calls answer true without looking at `path`, so one module never
// switches files. The factory set is tried first, then the plain OS image. An empty or null path
// leaves rc at its initial 2 for the log.
bool ARMModule::LoadImage(const char* path, bool report) {
  if (imageLoaded_) return true;
  int rc = 2;
  if (path && *path) {
    imageSet_ = std::make_unique<QOR_CFP::PlantFileImage>(std::make_unique<QOR_CFP::VandrelRadioImageReader>());
    // A set without an OS is no OS file: it falls through to the plain
    // image read, which refuses it.
    if (imageSet_->LoadFile(path) == 0 && imageSet_->GetOSImage().GetOS().HasMetrics()) {
      SetOSMetrics(&imageSet_->GetOSImage().GetOS());
      imageLoaded_ = true;
      return true;
    }
    // Start again from an empty set: a broken container may have left parts.
    imageSet_ = std::make_unique<QOR_CFP::PlantFileImage>(std::make_unique<QOR_CFP::VandrelRadioImageReader>());
    QOR_CFP::OSFileImage image;
    rc = image.LoadFile(path);
    if (rc == 0) {
      const int set = imageSet_->SetOSImage(&image);
      if (set != 0) {
        LOG_PRINT(kLogTag, kTrace, "ARM OS: Failed to set OS from OSFileImage, rc=%d", set);
        imageSet_.reset();
        return false;
      }
      // The metrics must come from the set's own OS image, not from the local `image`, which is
      // destroyed on return and would leave `metrics_` dangling.
      SetOSMetrics(&imageSet_->GetOSImage().GetOS());
      imageLoaded_ = true;
      return true;
    }
    imageSet_.reset();
  }
  if (report) LOG_PRINT(kLogTag, 1, "ARM OS: Failed to load OS file, rc=%d, \"%s\"", rc, path ? path : "null");
  return false;
}

bool ARMModule::CarriesVandrelImage() const {
  const QOR_CFP::PlantFileImage* set = LoadedSet();
  return set && set->GetRadioImage().IsValid() && set->GetRadioImage().GetDataLength() != 0;
}

uint32_t ARMModule::GetRadioCompanionVersion() const { return metrics_ ? metrics_->GetCompanionVersion() : 0; }

int ARMModule::GetAttribute(int kind) {
  // While the deferred flag is set, the stored values answer even if the image has since been
  // loaded; kinds without a stored value read 0.
  if (fileDeferred_) {
    switch (kind) {
      case 1: return static_cast<int>(hardwareId_);
      case 3: return storedKind3_;
      case 4: return storedKind4_;
      default: return 0;
    }
  }
  if (!valid_ || !metrics_) return 0;
  switch (kind) {
    case 1:
      return static_cast<int>(metrics_->GetHardwareID());
    case 4:
      // A set that is not loaded, or whose OS image is invalid or empty, gives 0 here, and the OS
      // size from kind 3 stands in for the file size.
      if (const uint32_t fileSize = getOSFileSize(LoadedSet())) return static_cast<int>(fileSize);
      [[fallthrough]];
    case 3:
      return static_cast<int>(getSplitOSSize(metrics_, LoadedSet()));
    case 5:
      return metrics_->HasBandMask() ? metrics_->GetSupportedBands() & 0xFFFF : 0;
    default:
      return 0;
  }
}

bool ARMModule::IsSameVersion(const DeviceModule& other) const {
  const int compared = version_.Compare(other.GetVersion());
  if (compared == ModuleVersion::kEqual && other.GetType() == kArm) {
    const int against4 = version_.Compare(ModuleVersion("4.0.0"));
    if (against4 == ModuleVersion::kNewer || against4 == ModuleVersion::kNotComparable) {
      // From 4.0 on, builds of one version differ in size.
      const auto* arm = dynamic_cast<const ARMModule*>(&other);
      // Sizes decide only when both are known: equal versions sized 100 and 120 are different
      // builds, while 100 against an unknown 0 still counts as the same.
      if (arm && storedKind3_ != 0 && arm->storedKind3_ != 0) return storedKind3_ == arm->storedKind3_;
      return true;
    }
  }
  return compared == ModuleVersion::kEqual;
}

void ARMModule::UpdateName() { name_ = takeOSNameForHardwareId(hardwareId_); }
