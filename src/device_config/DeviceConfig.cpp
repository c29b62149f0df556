/*
 * Holds a device's settings in memory and answers questions about them. Parameters live in two
 * parallel arrays, a value and a set mark for each id, and the typed getters go through
 * GetParameter. Modules and groups enter through AddModule and AddModuleGroup, which refuse nulls
 * and repeated names, so the searches and the dump use the entries without null checks. The core
 * OS questions look up a module by name in that list, while the OS module is a separate pointer.
 * Nothing here locks, so callers on several threads must take turns.
 */
#include "device_config/DeviceConfig.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>

#include "cfp/model/metrics/Bootrom.h"
#include "device_config/arm/ARMBootromReport.h"
#include "foundation/system/VersionValues.h"
#include "logging/clogger/CLogger.h"

namespace {

// Indexed by parameter id, so the order must follow DeviceConfigParameter. The same texts are the
// element names in the saved file: after a rename, values stored under the earlier name are
// skipped on load.
constexpr const char* kParameterNames[DeviceConfig::kParameterCount] = {
    "VendorID",     "HardwareID",     "PIN",           "TotalSectors",        "BytesPerSector",
    "ThunkBytes",   "JVMLevel",       "NetworkFrequencies", "MinFileSysSectors", "FileSysSectors",
    "AppSectors",   "ThunkSectors",   "UnusedSectors", "Reserved1K",          "Reserved4K",
    "PhysicalFlashSizeKB", "FlashSizeKB", "UsableFlashSizeBytes", "NANDDevice",
};

constexpr const char* kLogTag = "DeviceConfig";
constexpr int kLogLevel = 20;

bool ValidId(int id) { return id >= 0 && id < DeviceConfig::kParameterCount; }

// A null name compares as an empty one, so two entries without a name count as duplicates of each
// other.
bool SameName(const char* a, const char* b) { return strcasecmp(a ? a : "", b ? b : "") == 0; }

}  // namespace

// The second lowest byte is tested before the lowest and wins over it: 0x1000 gives 3 although its
// low byte is 0. Otherwise the low byte decides: 0x0507 gives 2 and 0x0500 gives 1.
int getDeviceFamilyFromHardwareID(uint32_t hardwareId) {
  if (hardwareId == 0) return 0;
  const uint32_t second = (hardwareId >> 8) & 0xFF;
  if (second == 0x0A || second == 0x10 || second == 0x13) return 3;
  return (hardwareId & 0xFF) != 0 ? 2 : 1;
}

DeviceConfig::DeviceConfig() { Reset(); }

// The default constructor runs first and the assignment leaves the bootrom alone, so a copy starts
// without a bootrom record even when its source has one.
DeviceConfig::DeviceConfig(const DeviceConfig& other) : DeviceConfig() { *this = other; }

DeviceConfig::~DeviceConfig() = default;

DeviceConfig& DeviceConfig::operator=(const DeviceConfig& other) {
  if (&other == this) return *this;
  std::copy(std::begin(other.parameterSet_), std::end(other.parameterSet_), parameterSet_);
  std::copy(std::begin(other.parameterValue_), std::end(other.parameterValue_), parameterValue_);
  modules_ = other.modules_;
  groups_ = other.groups_;
  osModule_ = other.osModule_;
  backupRestoreEnabled_ = other.backupRestoreEnabled_;
  partialBackupAccepted_ = other.partialBackupAccepted_;
  secure_ = other.secure_;
  servicesPresent_ = other.servicesPresent_;
  languageCodes_ = other.languageCodes_;
  return *this;
}

// This is also the constructor's whole body, so a new field needs its default here as well as in
// the class. The secure and services flags go back to true, not false. Only this object's
// references are dropped; copies keep the shared modules alive.
void DeviceConfig::Reset() {
  FreeOwnedModules();
  FreeOwnedGroups();
  osModule_.reset();
  backupRestoreEnabled_ = false;
  partialBackupAccepted_ = false;
  secure_ = true;
  servicesPresent_ = true;
  std::fill(std::begin(parameterSet_), std::end(parameterSet_), false);
  std::fill(std::begin(parameterValue_), std::end(parameterValue_), 0u);
  languageCodes_.clear();
  bootrom_.reset();
}

bool DeviceConfig::SetParameter(int id, uint32_t value) {
  if (!ValidId(id)) return false;
  parameterValue_[id] = value;
  // The mark is kept apart from the value, so a parameter set to 0 differs from one that was never
  // set.
  parameterSet_[id] = true;
  return true;
}

bool DeviceConfig::GetParameter(int id, uint32_t* value) const {
  if (value) *value = 0;
  if (!ValidId(id) || !parameterSet_[id]) return false;
  if (value) *value = parameterValue_[id];
  return true;
}

const char* DeviceConfig::GetParameterName(int id) { return ValidId(id) ? kParameterNames[id] : nullptr; }

int DeviceConfig::GetParameterId(const char* name) {
  if (!name) return -1;
  for (int id = 0; id < kParameterCount; ++id)
    if (strcasecmp(name, kParameterNames[id]) == 0) return id;
  return -1;
}

unsigned DeviceConfig::GetJVMLevel() const {
  uint32_t level = 0;
  // The result can be ignored because GetParameter writes 0 for an unset level.
  GetParameter(kJVMLevel, &level);
  return level;
}

bool DeviceConfig::HardwareIdLowByteIs8() const {
  uint32_t id = 0;
  GetParameter(kHardwareID, &id);
  return (id & 0xFF) == 8;
}

int DeviceConfig::GetDeviceFamily() const {
  uint32_t id = 0;
  if (!GetParameter(kHardwareID, &id)) return 0;
  return getDeviceFamilyFromHardwareID(id);
}

void DeviceConfig::SetOSModule(ModulePtr module) { osModule_ = std::move(module); }

bool DeviceConfig::AddModule(ModulePtr module) {
  if (!module) return false;
  for (const ModulePtr& listed : modules_)
    if (SameName(listed->GetName(), module->GetName())) return false;
  modules_.push_back(std::move(module));
  return true;
}

// Compares addresses, not names. When this list held the last reference, the module is destroyed
// here and the caller's pointer must not be used again.
bool DeviceConfig::RemoveModule(const DeviceModule* module) {
  auto it = std::find_if(modules_.begin(), modules_.end(),
                         [module](const ModulePtr& listed) { return listed.get() == module; });
  if (it == modules_.end()) return false;
  modules_.erase(it);
  return true;
}

void DeviceConfig::FreeOwnedModules() { modules_.clear(); }

// Call this once for each raw pointer. A second call would start a separate count, and the group
// would then be destroyed twice.
DeviceConfig::GroupPtr DeviceConfig::ShareGroup(MorrowkitModuleGroup* group) {
  if (!group) return nullptr;
  return GroupPtr(group, [](MorrowkitModuleGroup* shared) { shared->Destroy(); });
}

bool DeviceConfig::AddModuleGroup(GroupPtr group) {
  if (!group) return false;
  for (const GroupPtr& listed : groups_)
    if (SameName(listed->GetName(), group->GetName())) return false;
  groups_.push_back(std::move(group));
  return true;
}

void DeviceConfig::FreeOwnedGroups() { groups_.clear(); }

// The pointer is borrowed: it is good only as long as this configuration or another owner holds
// the module.
DeviceModule* DeviceConfig::GetVandrelModule() const {
  for (auto it = modules_.rbegin(); it != modules_.rend(); ++it)
    if ((*it)->GetType() == DeviceModule::kVandrel) return it->get();
  return nullptr;
}

void DeviceConfig::SetBootrom(std::unique_ptr<QOR_CFP::Bootrom> bootrom) { bootrom_ = std::move(bootrom); }

const DeviceModule* DeviceConfig::FindCoreOSModule() const {
  for (const ModulePtr& module : modules_)
    if (SameName(module->GetName(), "net_qor_os")) return module.get();
  return nullptr;
}

ModuleVersion DeviceConfig::GetCoreOSVersion() const {
  const DeviceModule* core = FindCoreOSModule();
  return core ? core->GetVersion() : ModuleVersion();
}

ModuleVersion DeviceConfig::GetOSModuleVersion() const {
  return osModule_ ? osModule_->GetVersion() : ModuleVersion();
}

void DeviceConfig::GetOSVersionTexts(std::string* osText, std::string* coreText) const {
  if (osModule_ && osText) osModule_->GetVersion().Format(osText, -1, 0);
  const DeviceModule* core = FindCoreOSModule();
  if (core && coreText) core->GetVersion().Format(coreText, -1, 0);
}

bool DeviceConfig::IsCoreOSAtLeast5() const {
  // A missing core module would otherwise be compared as an empty version. Past this test, every
  // result except kOlder counts as at least 5.0.
  if (!FindCoreOSModule()) return false;
  return GetCoreOSVersion().Compare(ModuleVersion("5.0")) != ModuleVersion::kOlder;
}

bool DeviceConfig::MatchesAppsVersion(uint64_t version) const {
  if (servicesPresent_) return true;
  const std::string coreText = GetCoreOSVersion().Format(-1, 0);
  const uint64_t os = TruncateVersion(ParseVersion(coreText.c_str()), 1);
  const uint64_t wanted = TruncateVersion(version, 1);
  // Both versions are cut the same way before they are compared. With os at 6.0, a wanted 7.0
  // fails and a wanted 6.0 passes; a wanted 4.0 passes on any os because it is below 5.0. An os
  // value of 0 passes too.
  return os == 0 || wanted < ParseVersion("5.0") || wanted <= os;
}

void DeviceConfig::Dump(const char* title) const {
  LOG_PRINT(kLogTag, kLogLevel, "%s", title ? title : "");
  if (bootrom_) {
    reportARMBootrom("ARMBootrom", 1, "DeviceConfig", *bootrom_);
    reportFlashLayout("ARMProgrammer", 1, *bootrom_, false);
  }
  for (int id = 0; id < kParameterCount; ++id)
    if (parameterSet_[id])
      LOG_PRINT(kLogTag, kLogLevel, "%s = %u (0x%x)", kParameterNames[id], parameterValue_[id], parameterValue_[id]);

  std::string codes;
  for (uint32_t code : languageCodes_) {
    // The width of 4 is a minimum: 0x409 prints as 0x0409, and a full 32-bit code takes ten
    // characters, which still fits.
    char text[16];
    std::snprintf(text, sizeof text, "0x%04x", code);
    if (!codes.empty()) codes += ", ";
    codes += text;
  }
  LOG_PRINT(kLogTag, kLogLevel, "Language Codes: %s", codes.empty() ? "<none>" : codes.c_str());

  if (osModule_) {
    // Must come before GetName below, so that the log shows the name as updated. The object is
    // shared, so a change made here shows in copies of this configuration too, although Dump is
    // const.
    osModule_->UpdateName();
    LOG_PRINT(kLogTag, kLogLevel, "OS: %s (%s [%d])", osModule_->GetName(), osModule_->GetVersion().Text().c_str(),
              osModule_->GetVersion().SignificantCount());
  }
  // Done before the module loop, which prints this module's name.
  if (DeviceModule* vandrel = GetVandrelModule()) vandrel->UpdateName();
  // A group without a version in the default language prints "".
  for (const GroupPtr& group : groups_) {
    const char* version = group->GetVersion(0);
    LOG_PRINT(kLogTag, kLogLevel, "ModuleGroup: %s, (%s)", group->GetName(), version ? version : "");
  }
  // Entries that report themselves as an OS are left out; osModule_ has its own line above.
  for (const ModulePtr& module : modules_)
    if (!module->IsOS())
      LOG_PRINT(kLogTag, kLogLevel, "Module: %s (%s)", module->GetName(), module->GetVersion().Text().c_str());
}
