#pragma once
// Offering sources, package specifications, device package configurations
// and module groups for the tests of how the database chooses the load.

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "device_config/DeviceConfig.h"
#include "device_config/targeting/DevicePackageConfiguration.h"
#include "packages/database/PackageTestKit.h"
#include "packages/sources/PackageSource.h"
#include "packages/specs/PackageSpecification.h"
#include "programmers/morrowkit/groups/MorrowkitModuleGroup.h"

namespace choicekit {

// A source that offers fixed summaries.
class OfferingSource : public PackageSource {
 public:
  // Sets the inherited fields directly, so the source counts as valid with status kOk from the
  // start and nothing has to be opened.
  OfferingSource(std::string location, std::vector<PackageSummary> offers, int specificationType = 0,
                 uint64_t systemVersion = 0, int kind = kAlx)
      : location_(std::move(location)), offers_(std::move(offers)), kind_(kind) {
    specificationType_ = specificationType;
    systemVersion_ = systemVersion;
    valid_ = true;
    status_ = kOk;
  }
  int GetKind() const override { return kind_; }
  int GetPackageSummaries(std::list<PackageSummary>* summaries) override {
    // Counts the requests, so a test can tell how often the source was asked for its offers.
    ++summaryCalls;
    // Replaces what the caller's list held, so asking twice does not double the offers.
    summaries->assign(offers_.begin(), offers_.end());
    return kOk;
  }
  // Reports success but puts nothing into the database. Only the choice of a source can be tested
  // with it, not its contents.
  int Load(PackageDB*, uint32_t, const std::atomic<bool>*) override { return kOk; }
  const char* GetLocation() const override { return location_.c_str(); }

  int summaryCalls = 0;

 private:
  std::string location_;
  std::vector<PackageSummary> offers_;
  int kind_;
};

// Sets just the fields given here and leaves the others as PackageSummary creates them. Without a
// version the offer carries an empty one.
inline PackageSummary Offer(const char* id, const char* version = "", bool systemIndependent = false) {
  PackageSummary summary;
  summary.id = id;
  summary.version = version;
  summary.systemIndependent = systemIndependent;
  return summary;
}

// A specification with the values the system software choice reads.
class FakeSpecification : public PackageSpecification {
 public:
  FakeSpecification(int type, uint64_t version, std::string directory = "/nowhere")
      : type_(type), version_(version), directory_(std::move(directory)) {}

  // The counts are 0 and the list methods leave the caller's containers untouched, so entries
  // already in them stay there.
  int32_t getFileCount() override { return 0; }
  int32_t getTotalBytes() override { return 0; }
  int32_t getFileList(std::set<std::string>*) override { return 0; }
  PackageProvider* getProvider() override { return nullptr; }
  // Name and directory are the same text, so two specifications with the default directory cannot
  // be told apart by name.
  std::string getName() override { return directory_; }
  int32_t getType() override { return type_; }
  bool readsFromSource() override { return false; }
  // An empty set means no restriction: every id is supported. With hardwareIds = {5} only 5 is
  // accepted.
  bool supportsHardwareId(uint32_t id) override { return hardwareIds.empty() || hardwareIds.count(id) != 0; }
  int32_t getHardwareIds(std::vector<uint32_t>*) override { return 0; }
  int32_t getModelNames(std::vector<std::string>*) override { return 0; }
  int32_t getMemorySizes(std::set<uint32_t>*) override { return 0; }
  int32_t getLanguages(std::set<uint32_t>*) override { return 0; }
  // Both outputs are written in every case, and one known version is enough for true. With only
  // platformVersion set the result is true and apps is empty.
  bool getSystemVersions(std::string* platform, std::string* apps) override {
    *platform = platformVersion;
    *apps = appsVersion;
    return !platformVersion.empty() || !appsVersion.empty();
  }
  std::string getPackageDBCacheText() override { return ""; }
  qorXML::qi_ptr<qorXML::xmlDocument> getPackageDBCacheXML() override { return {}; }
  uint64_t getVersion() override { return version_; }
  std::string getDirectory() override { return directory_; }
  int32_t getDescriptorFiles(std::set<std::string>*) override { return 0; }
  uint32_t getFlags() override { return flags; }
  bool getVendorXML(std::string*) override { return false; }
  bool getDeviceXML(std::string*) override { return false; }
  bool filesPresent(bool) override { return true; }
  bool isWebPackage() override { return false; }
  int32_t getSourceKind() override { return 1; }
  int32_t getProviderId() override { return providerId; }
  bool getLoadFlag() override { return true; }

  // Public and read at each call, so a test can change them after construction, even between two
  // choices.
  std::set<uint32_t> hardwareIds;
  std::string platformVersion;
  std::string appsVersion;
  uint32_t flags = 0;
  int32_t providerId = 0;

 private:
  int type_;
  uint64_t version_;
  std::string directory_;
};

// A device package configuration with policies given by hand.
class FakePackageConfiguration : public DevicePackageConfiguration {
 public:
  explicit FakePackageConfiguration(bool closed = false, std::string systemVersion = "")
      : closed_(closed), systemVersion_(std::move(systemVersion)) {}

  // Policies are added at the end and duplicates are not refused. For two policies with the same
  // id the lookup below finds the one added first.
  void AddPolicy(const char* id, uint32_t attribute, const char* version = "") {
    PackageConfiguration policy;
    policy.id = id;
    policy.attribute = attribute;
    policy.version = version;
    policies_.push_back(policy);
  }

  // The result points into this object's own list, so it must not be used after the configuration
  // is gone. An unknown id gives null.
  const PackageConfiguration* getPackageConfiguration(std::string id) const override {
    for (const PackageConfiguration& policy : policies_)
      if (policy.id == id) return &policy;
    return nullptr;
  }
  std::string getId() const override { return "fake"; }
  std::string getSystemVersion() const override { return systemVersion_; }
  std::string getFlashRange() const override { return ""; }
  uint32_t getHardwareID() const override { return 0; }
  // The closed flag is visible only through this number: 1 for closed, 0 for open.
  uint32_t getType() const override { return closed_ ? 1 : 0; }
  void getSources(std::set<std::string>*) const override {}
  void getPackageConfigurations(PackageConfigurationList* list) const override { *list = policies_; }
  // The policies are not sorted by kind. All of them are reported as application policies and none
  // as system policies, whatever their ids say.
  void getSystemPackageConfigurations(PackageConfigurationList* list) const override { list->clear(); }
  void getApplicationPackageConfigurations(PackageConfigurationList* list) const override { *list = policies_; }
  // The text given to the constructor serves as the pattern, so the version reported by
  // getSystemVersion and the versions accepted here always agree.
  bool isSystemVersionSupported(uint64_t version) const override {
    return MatchVersionPattern(systemVersion_.c_str(), version);
  }
  bool isDowngradeForced() const override { return false; }
  bool containsSource(uint32_t key) const override { return sourceKeys.count(key) != 0; }

  std::set<uint32_t> sourceKeys;

 private:
  bool closed_;
  std::string systemVersion_;
  PackageConfigurationList policies_;
};

// A device module group with modules, dependencies and a "GroupType".
inline DeviceConfig::GroupPtr Group(const char* name, std::vector<const char*> modules = {},
                                    std::vector<const char*> dependencies = {}, uint32_t flags = 0,
                                    const char* groupType = nullptr) {
  // The group is filled through a raw pointer and passed to ShareGroup last, so the caller
  // receives a complete group in a GroupPtr and has nothing to delete by hand.
  MorrowkitModuleGroup* group = MorrowkitModuleGroup::Create(name, flags);
  for (const char* module : modules) group->AddModule(module);
  for (const char* dependency : dependencies) group->AddDependency(dependency);
  // A null type leaves the property out altogether, which differs from a property with an empty
  // value.
  if (groupType) group->AddProperty("GroupType", groupType);
  return DeviceConfig::ShareGroup(group);
}

}  // namespace choicekit
