#pragma once
// A package described by a key of the user's registry: its name, its
// module files (the key's own "Path" and file sub-keys) and child package
// sub-keys.

#include <atomic>
#include <cstdint>
#include <list>
#include <string>

#include "foundation/registry/RegKey.h"
#include "packages/sources/ModuleFileEntry.h"
#include "packages/sources/PackageSource.h"

class RegistryPackageSource : public PackageSource {
 public:
  // "Flags" & 7 of a package key; bit 31 marks a child package sub-key.
  static constexpr uint32_t kPackageKey = 4;
  static constexpr uint32_t kChildPackage = 0x80000000u;

  // Valid when HKEY_CURRENT_USER\parentKeyPath\keyName opens; the status
  // stays 2.
  RegistryPackageSource(const char* parentKeyPath, const char* keyName, uint32_t hardwareId, uint64_t systemVersion);

  int GetKind() const override { return kRegistry; }
  int GetPackageSummaries(std::list<PackageSummary>* summaries) override;
  // Acts only in a pass holding loadApplications: 1 when no package came
  // of the key, else 0.
  int Load(PackageDB* db, uint32_t flags, const std::atomic<bool>* cancel) override;
  const char* GetLocation() const override { return "Registry"; }

  const std::string& GetParentKeyPath() const { return parentKeyPath_; }
  const std::string& GetKeyName() const { return keyName_; }

 private:
  bool LoadPackageKey(RegKey& parent, const char* keyName, PackageDB* db, Package* parentPackage);

  std::string parentKeyPath_;
  std::string keyName_;
  ScreenModelLists models_;
};
