#pragma once
// One catalogue of application packages (a descriptor file, a registry
// package key, the cached package database of a web bundle). The database
// keeps its sources by location, drops those whose hardware-id filter
// rejects the device, and has each load its packages in passes.

#include <atomic>
#include <cstdint>
#include <list>
#include <set>
#include <string>

#include "packages/sources/PackageSummary.h"

namespace packagedb {
class Package;
class PackageDB;
}  // namespace packagedb

class PackageSource {
 public:
  using Package = packagedb::Package;
  using PackageDB = packagedb::PackageDB;

  // Kind codes.
  static constexpr int kAlx = 0;
  static constexpr int kAli = 1;
  static constexpr int kRegistry = 2;
  static constexpr int kWevon = 3;

  // Status codes.
  static constexpr int kOk = 0;
  static constexpr int kBundleNotLoaded = 1;
  static constexpr int kNotOpened = 2;
  static constexpr int kUnreadable = 3;
  static constexpr int kNoModules = 4;
  static constexpr int kXmlSyntax = 5;
  static constexpr int kNoDocument = 6;
  static constexpr int kSummaryWithoutId = 12;

  PackageSource() = default;
  PackageSource(const PackageSource&) = delete;
  PackageSource& operator=(const PackageSource&) = delete;
  // Clears the back pointer of every package it built; deletes none.
  virtual ~PackageSource();

  virtual int GetKind() const = 0;
  virtual bool IsValid() const { return valid_; }
  virtual int GetStatus() const { return status_; }
  // Empties the list first; answers a status code.
  virtual int GetPackageSummaries(std::list<PackageSummary>* summaries) = 0;
  virtual int Load(PackageDB* db, uint32_t flags, const std::atomic<bool>* cancel) = 0;
  virtual const char* GetLocation() const = 0;
  virtual int GetErrorLine() const { return 0; }
  virtual bool CanDeletePackages() const;
  virtual int GetAttributeNames(std::set<std::string>*) { return 0; }
  virtual int GetAttributeValues(const char*, std::set<std::string>*) { return 0; }

  // True for id 0, an empty filter, or an id the filter holds.
  bool acceptsId(uint32_t hardwareId) const;
  void AddHardwareId(uint32_t hardwareId) { hardwareIds_.insert(hardwareId); }
  const std::set<uint32_t>& GetHardwareIds() const { return hardwareIds_; }
  void AddPackage(Package* package) { packages_.push_back(package); }
  // Forgets a package it built (the package is going away).
  void RemovePackage(Package* package);
  const std::list<Package*>& GetPackages() const { return packages_; }
  void SetErrorText(const char* text) { errorText_ = text ? text : ""; }
  const std::string& GetErrorText() const { return errorText_; }

  uint64_t GetSystemVersion() const { return systemVersion_; }
  int GetSpecificationType() const { return specificationType_; }
  bool GetSpecificationFlag() const { return specificationFlag_; }
  void SetSpecificationFlag(bool flag) { specificationFlag_ = flag; }
  int GetProviderId() const { return providerId_; }
  void SetProviderId(int id) { providerId_ = id; }

 protected:
  bool valid_ = false;
  int status_ = kNotOpened;
  std::string errorText_;
  std::list<Package*> packages_;
  uint64_t systemVersion_ = 0;
  int specificationType_ = 0;
  bool specificationFlag_ = false;
  int providerId_ = 0;
  std::set<uint32_t> hardwareIds_;
};
