#pragma once
// What a device holds: its parameters, its OS module, its modules and module
// groups, three flags, its language codes and its bootrom metrics. The
// programmers fill it while reading a device; the engine, the package
// database and the front ends read it.
//
// Modules, groups and the OS module are shared: a copy holds the same
// objects as its source, so resetting or destroying the source never leaves
// the copy pointing at freed modules.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "programmers/modules/DeviceModule.h"
#include "programmers/modules/ModuleVersion.h"
#include "programmers/morrowkit/groups/MorrowkitModuleGroup.h"

namespace QOR_CFP {
class Bootrom;
}

// 0 no hardware id, 1 serial (older) device, 2 ARM device, 3 device of a
// licensed maker.
int getDeviceFamilyFromHardwareID(uint32_t hardwareId);

class DeviceConfig {
 public:
  enum DeviceConfigParameter {
    kVendorID = 0,
    kHardwareID = 1,
    kPIN = 2,
    kTotalSectors = 3,
    kBytesPerSector = 4,
    kThunkBytes = 5,
    kJVMLevel = 6,
    kNetworkFrequencies = 7,
    kMinFileSysSectors = 8,
    kFileSysSectors = 9,
    kAppSectors = 10,
    kThunkSectors = 11,
    kUnusedSectors = 12,
    kReserved1K = 13,
    kReserved4K = 14,
    kPhysicalFlashSizeKB = 15,
    kFlashSizeKB = 16,
    kUsableFlashSizeBytes = 17,
    kNANDDevice = 18,
  };
  static constexpr int kParameterCount = 19;

  using ModulePtr = std::shared_ptr<DeviceModule>;
  using GroupPtr = std::shared_ptr<MorrowkitModuleGroup>;

  // Shares a group object; its last owner destroys it. Null stays null.
  static GroupPtr ShareGroup(MorrowkitModuleGroup* group);

  DeviceConfig();
  DeviceConfig(const DeviceConfig& other);
  virtual ~DeviceConfig();
  // Shares the other's modules, groups and OS module; the bootrom record
  // stays this configuration's own.
  DeviceConfig& operator=(const DeviceConfig& other);

  void Reset();

  // Ids outside 0-18 are refused.
  bool SetParameter(int id, uint32_t value);
  // Writes 0 first; false for a refused id or an unset parameter.
  bool GetParameter(int id, uint32_t* value) const;
  // Null outside 0-18.
  static const char* GetParameterName(int id);
  // Case ignored; -1 for an unknown name.
  static int GetParameterId(const char* name);
  unsigned GetJVMLevel() const;
  bool HardwareIdLowByteIs8() const;
  int GetDeviceFamily() const;

  void SetOSModule(ModulePtr module);
  const ModulePtr& GetOSModule() const { return osModule_; }
  const std::vector<ModulePtr>& GetModules() const { return modules_; }
  // False, taking nothing, for a null module or when a module of the same
  // name (case ignored) is listed.
  bool AddModule(ModulePtr module);
  // Removes the first entry that is this module.
  bool RemoveModule(const DeviceModule* module);
  // Drops the configuration's references to its modules.
  void FreeOwnedModules();
  const std::vector<GroupPtr>& GetModuleGroups() const { return groups_; }
  // False, taking nothing, for a null group or when a group of the same
  // name (case ignored) is listed.
  bool AddModuleGroup(GroupPtr group);
  // Drops the configuration's references to its groups.
  void FreeOwnedGroups();
  // The last radio-modem module, or null.
  DeviceModule* GetVandrelModule() const;

  bool IsBackupRestoreEnabled() const { return backupRestoreEnabled_; }
  void SetBackupRestoreEnabled(bool enabled) { backupRestoreEnabled_ = enabled; }
  // Set by a front end whose user already accepted a partial backup: the
  // question about databases not fully backed up is then skipped while no
  // warnings were seen. Off by default; never written to the XML file.
  bool IsPartialBackupAccepted() const { return partialBackupAccepted_; }
  void SetPartialBackupAccepted(bool accepted) { partialBackupAccepted_ = accepted; }
  bool IsSecure() const { return secure_; }
  void SetSecure(bool secure) { secure_ = secure; }
  bool AreServicesPresent() const { return servicesPresent_; }
  void SetServicesPresent(bool present) { servicesPresent_ = present; }

  const std::vector<uint32_t>& GetLanguageCodes() const { return languageCodes_; }
  void SetLanguageCodes(std::vector<uint32_t> codes) { languageCodes_ = std::move(codes); }
  int GetLanguageCodeCount() const { return static_cast<int>(languageCodes_.size()); }

  QOR_CFP::Bootrom* GetBootrom() const { return bootrom_.get(); }
  void SetBootrom(std::unique_ptr<QOR_CFP::Bootrom> bootrom);

  // The version of the first "net_qor_os" module (case ignored), or empty.
  ModuleVersion GetCoreOSVersion() const;
  ModuleVersion GetOSModuleVersion() const;
  // A text is left unchanged when its module is missing.
  void GetOSVersionTexts(std::string* osText, std::string* coreText) const;
  bool IsCoreOSAtLeast5() const;
  // `version` is packed a.b.c.d, 16 bits each, most significant first.
  bool MatchesAppsVersion(uint64_t version) const;

  // Writes the configuration to the component log.
  void Dump(const char* title) const;

  // The device configuration file, one per device in a folder.
  // The PIN as "0x%08lX" above 0x1FFFFFFF, else decimal; then the suffix
  // and ".xml".
  static std::string MakeFileName(uint32_t value, const char* suffix);
  // Writes <folder>/<fileName>, or the PIN's file name when fileName is
  // null; owner-only, and an earlier file stays unless the new one is
  // complete. `writeOnly` makes no difference. False without a PIN and
  // without a name, for a name or suffix that is not a plain file name,
  // and when the file cannot be written.
  bool SaveToXML(const char* folder, const char* suffix, const char* fileName, bool writeOnly) const;
  // Resets, then reads the file. True only when it has a "status" element;
  // whatever was read stays loaded either way.
  bool LoadFromXML(const char* folder, const char* fileName);
  bool LoadForPIN(const char* folder, uint32_t pin);

 private:
  const DeviceModule* FindCoreOSModule() const;

  bool parameterSet_[kParameterCount] = {};
  uint32_t parameterValue_[kParameterCount] = {};
  ModulePtr osModule_;
  std::vector<ModulePtr> modules_;
  std::vector<GroupPtr> groups_;
  bool backupRestoreEnabled_ = false;
  bool partialBackupAccepted_ = false;
  bool secure_ = true;
  bool servicesPresent_ = true;
  std::vector<uint32_t> languageCodes_;
  std::unique_ptr<QOR_CFP::Bootrom> bootrom_;
};
