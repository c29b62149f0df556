// What the ARM programmer knows of its device: identity, bootrom report,
// the parameters of the device configuration and the device OS.
#include "cfp/model/CFP.h"
#include "cfp/model/memory/MemoryMap.h"
#include "cfp/model/metrics/OS.h"
#include "device_config/DeviceConfig.h"
#include "device_config/arm/ARMBootromReport.h"
#include "logging/clogger/CLogger.h"
#include "programmers/arm/ARMProgrammer.h"

namespace {
// Answers questions about the device from one of two sources, chosen by identitySource_. At 2,
// GetDeviceConfig uses the copies TakeSnapshot makes of the engine's reports; at 1, it uses what
// SetDeviceIdentity was handed; at 0, the identity getters and GetDeviceConfig fail. The copies
// outlive the engine, so answers remain available after a disconnect. Callers of TakeSnapshot
// already hold the object's lock, which it takes again, so that lock has to be re-entrant.
constexpr const char* kLogTag = "ARMProgrammer";
constexpr int kReportPriority = 10;
}  // namespace

void ARMProgrammer::TakeSnapshot() {
  ScopedLock hold(*this);
  if (!engine_) return;
  // A report the engine does not have leaves the earlier copy in place, unlike the OS flag below,
  // which is recomputed on each snapshot.
  if (const QOR_CFP::Bootrom* bootrom = engine_->GetBootrom()) connectedBootrom_ = *bootrom;
  if (const QOR_CFP::MemoryMap* map = engine_->GetMemoryMap()) {
    fsSectorSize_ = map->GetFSSectorSize();
    fsSectorCount_ = map->GetFSSectorCount();
  }
  const QOR_CFP::OS* os = engine_->GetOS();
  deviceOSPresent_ = os && os->HasMetrics() && os->IsPresent();
  // companionVersion_ keeps its old value when no OS is present, so readers must test
  // deviceOSPresent_ first, as GetCompanionVersion does.
  if (deviceOSPresent_) {
    deviceOS_->TakeMetrics(*os);
    companionVersion_ = os->GetCompanionVersion();
  }
}

int ARMProgrammer::ReadConfiguration() {
  ScopedLock hold(*this);
  if (!connected_ || !engine_) return kProgrammerNotConnected;
  TakeSnapshot();
  reportARMBootrom(kLogTag, kReportPriority, "cfp", connectedBootrom_);
  return kProgrammerSuccess;
}

int ARMProgrammer::GetHardwareID(uint32_t* hardwareId) {
  ScopedLock hold(*this);
  if (identitySource_ == 0) return kProgrammerNotConnected;
  // A null pointer is accepted: the call then only tells whether an identity is known.
  if (hardwareId) *hardwareId = hardwareId_;
  return kProgrammerSuccess;
}

int ARMProgrammer::GetVendorID(uint32_t* vendorId) {
  ScopedLock hold(*this);
  if (identitySource_ == 0) return kProgrammerNotConnected;
  if (vendorId) *vendorId = vendorId_;
  return kProgrammerSuccess;
}

int ARMProgrammer::GetCompanionVersion(uint32_t* version) {
  ScopedLock hold(*this);
  // Refreshed only while connected; afterwards the last snapshot answers.
  if (connected_) TakeSnapshot();
  if (!deviceOSPresent_) return kProgrammerFailed;
  if (version) *version = companionVersion_;
  return kProgrammerSuccess;
}

void ARMProgrammer::SetBootromParameters(DeviceConfig& config, const QOR_CFP::Bootrom& bootrom) {
  config.SetSecure(bootrom.IsSecure());
  // Without a band mask the parameter is not written, so a value already in the config stays.
  if (bootrom.HasBandMask()) config.SetParameter(DeviceConfig::kNetworkFrequencies, bootrom.GetSupportedBands());
  const FlashLayout layout = reportFlashLayout(kLogTag, kReportPriority, bootrom, true);
  config.SetParameter(DeviceConfig::kPhysicalFlashSizeKB, layout.physicalKB);
  config.SetParameter(DeviceConfig::kFlashSizeKB, layout.flashKB);
  config.SetParameter(DeviceConfig::kNANDDevice, layout.nand ? 1 : 0);
  // The parameter is 32 bits wide; larger flash is clamped.
  config.SetParameter(DeviceConfig::kUsableFlashSizeBytes,
                      layout.usableBytes > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(layout.usableBytes));
}

int ARMProgrammer::GetDeviceConfig(DeviceConfig& config) {
  ScopedLock hold(*this);
  if (identitySource_ == 0) return kProgrammerFailed;
  config.SetParameter(DeviceConfig::kUnusedSectors, 0);
  if (identitySource_ == 2) {
    if (connected_) TakeSnapshot();
    config.SetParameter(DeviceConfig::kBytesPerSector, fsSectorSize_);
    config.SetParameter(DeviceConfig::kAppSectors, 0);
    SetBootromParameters(config, connectedBootrom_);
    // When the connected device has no OS, the config gets neither a file system sector count nor
    // an OS module from here.
    if (deviceOSPresent_) {
      config.SetParameter(DeviceConfig::kFileSysSectors, fsSectorCount_);
      config.SetOSModule(deviceOS_);
    }
  } else {
    config.SetOSModule(deviceOS_);
    if (hasBootromData_) SetBootromParameters(config, bootrom_);
  }
  return kProgrammerSuccess;
}

void ARMProgrammer::SetDeviceIdentity(uint32_t hardwareId, uint32_t vendorId, const ModuleVersion& minimumOS,
                                      const uint8_t* bootromMetrics, uint32_t bootromLength,
                                      const uint8_t* osMetrics, uint32_t osLength) {
  ScopedLock hold(*this);
  vendorId_ = vendorId;
  hardwareId_ = hardwareId;
  identitySource_ = 1;
  deviceOS_->SetFromDeviceIdentity(hardwareId, minimumOS, osMetrics, osLength);
  // Starting from an empty Bootrom keeps metrics of an earlier identity from surviving a call that
  // brings none.
  bootrom_ = QOR_CFP::Bootrom();
  hasBootromData_ = bootromMetrics && bootromLength;
  if (hasBootromData_) bootrom_.SetMetrics(bootromMetrics, bootromLength);
  reportARMBootrom(kLogTag, kReportPriority, "JVM", bootrom_);
}
