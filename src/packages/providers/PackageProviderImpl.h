#pragma once
// The common part of every package provider: its id (the fold of its
// search-path text), its source location with sub-paths, its folder in the
// package cache, the package types it accepts, the specifications it made
// (owned) and those it offers, and the reads of the description files.

#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "packages/providers/PackageProvider.h"
#include "packages/providers/PackageProviderNotify.h"

class PackageSpecification;

class PackageProviderImpl : public PackageProvider {
 public:
  // Load mask bits, by package type.
  static constexpr int32_t kLoadNormal = 1;
  static constexpr int32_t kLoadSystem = 2;
  static constexpr int32_t kLoadSystemDependent = 4;
  static constexpr int32_t kLoadAll = -1;

  explicit PackageProviderImpl(int32_t id);
  // SUB_PATHS is the "SUBPATH" value (split at ";"), LOAD the "LOAD" value
  // or null.
  PackageProviderImpl(int32_t id, const std::string& location, const std::string& subPaths, const char* load,
                      bool fromSource, PackageProviderNotify* listener);
  ~PackageProviderImpl() override;
  PackageProviderImpl(const PackageProviderImpl&) = delete;
  PackageProviderImpl& operator=(const PackageProviderImpl&) = delete;

  int32_t getId() override { return id_; }
  bool getSourceVendorXML(std::string* text) override;
  bool getSourceDeviceXML(std::string* text) override;
  bool getCachedSupportedPackages(uint32_t hardwareId, std::set<PackageSpecification*>* out,
                                  const PackageQuery* query) override;
  bool getCachedVendorXML(std::string* text) override;
  bool getCachedDeviceXML(std::string* text) override;
  BuiltInLicenseeInfoManager* createLicenseeInfoManager() override { return nullptr; }

  PackageProviderNotify* getListener() const { return listener_; }
  const std::set<std::string>& getSubPaths() const { return subPaths_; }
  int32_t getLoadMask() const { return loadMask_; }
  // Whether the mask accepts a package of that type.
  bool acceptsType(int32_t type) const;
  const std::set<PackageSpecification*>& getSupportedSet() const { return supported_; }
  const std::set<PackageSpecification*>& getCreatedSet() const { return created_; }
  // Takes the package specification; it lives as long as the provider.
  PackageSpecification* addCreated(std::unique_ptr<PackageSpecification> specification);
  void addSupported(PackageSpecification* specification) { supported_.insert(specification); }
  bool isSupported(PackageSpecification* specification) const { return supported_.count(specification) != 0; }

 protected:
  // Reads NAME in FOLDER whole; false for an empty folder text (nothing is
  // read relative to the current folder) or a file not read whole.
  static bool readFolderFile(const std::string& folder, const char* name, std::string* text);

  int32_t id_ = 0;
  std::string location_;
  std::set<std::string> subPaths_;
  bool fromSource_ = false;
  PackageProviderNotify* listener_ = nullptr;
  std::set<PackageSpecification*> supported_;
  std::set<PackageSpecification*> created_;
  std::string cacheLocation_;
  int32_t loadMask_ = kLoadAll;
};

// The "LOAD" value as a mask: -1 for an empty value, else the bits of the
// words "normal", "system" and "system_dependent" (any letter case, blanks
// around them ignored) between "|".
int32_t parseLoadMask(const char* load);
