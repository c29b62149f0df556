#pragma once
// The device package configuration: which package sources count for a
// device, which system versions may be loaded, whether packages it does not
// name may be offered, whether a downgrade is forced, and a policy per
// package. One XML document holds blocks for many devices;
// getDevicePackageConfiguration picks the block that fits a device.

#include <cstdint>
#include <set>
#include <string>
#include <vector>

// Policy attribute codes.
enum PackageAttribute : uint32_t {
  kPackageDefault = 0,
  kPackageOptional = 1,
  kPackageRecommended = 2,
  kPackageRequired = 3,
  kPackageHidden = 4,
  kPackageExcluded = 5,
};

// Matches a dotted version pattern against a version of four 16-bit parts
// (the first in the top bits): "0" or no version accepts all; four parts
// accept only that version; fewer accept every version that agrees in the
// parts given.
bool MatchVersionPattern(const char* pattern, uint64_t version);

// The 24-bit key of a source descriptor (folded SHA-1 of its bytes).
uint32_t sourceKey(const std::string& descriptor);

class PackageConfiguration {
 public:
  static constexpr uint32_t kDeliveryDefault = 1;
  static constexpr uint32_t kDeliveryWireless = 2;

  virtual ~PackageConfiguration() = default;

  bool isVersionSupported(uint64_t versionValue) const { return MatchVersionPattern(version.c_str(), versionValue); }
  bool isExcluded() const { return attribute == kPackageExcluded; }

  std::string id;
  std::string version;
  std::string policy;
  uint32_t deliveryFlags = kDeliveryDefault;
  uint32_t attribute = kPackageDefault;
  bool system = false;
};

using PackageConfigurationList = std::vector<PackageConfiguration>;

class DevicePackageConfiguration {
 public:
  virtual ~DevicePackageConfiguration() = default;
  // The first entry whose id is exactly `id`, owned by the configuration;
  // null when there is none.
  virtual const PackageConfiguration* getPackageConfiguration(std::string id) const = 0;
  virtual std::string getId() const = 0;
  virtual std::string getSystemVersion() const = 0;
  virtual std::string getFlashRange() const = 0;
  virtual uint32_t getHardwareID() const = 0;
  // 1 closed, 0 open.
  virtual uint32_t getType() const = 0;
  virtual void getSources(std::set<std::string>* sources) const = 0;
  virtual void getPackageConfigurations(PackageConfigurationList* list) const = 0;
  virtual void getSystemPackageConfigurations(PackageConfigurationList* list) const = 0;
  virtual void getApplicationPackageConfigurations(PackageConfigurationList* list) const = 0;
  // False without a system list.
  virtual bool isSystemVersionSupported(uint64_t version) const = 0;
  virtual bool isDowngradeForced() const = 0;
  virtual bool containsSource(uint32_t key) const = 0;
};

class DevicePackageConfigurationImpl : public DevicePackageConfiguration {
 public:
  const PackageConfiguration* getPackageConfiguration(std::string id) const override;
  std::string getId() const override { return id_; }
  std::string getSystemVersion() const override { return systemVersion_; }
  std::string getFlashRange() const override { return flashRange_; }
  uint32_t getHardwareID() const override { return hardwareId_; }
  uint32_t getType() const override { return closed_; }
  void getSources(std::set<std::string>* sources) const override { *sources = sources_; }
  void getPackageConfigurations(PackageConfigurationList* list) const override;
  void getSystemPackageConfigurations(PackageConfigurationList* list) const override;
  void getApplicationPackageConfigurations(PackageConfigurationList* list) const override;
  bool isSystemVersionSupported(uint64_t version) const override;
  bool isDowngradeForced() const override { return hasSystemList_ && downgradeForced_; }
  bool containsSource(uint32_t key) const override { return sourceKeys_.count(key) != 0; }

 private:
  friend class DevicePackageConfigurationReader;

  bool hasSystemList_ = false;
  bool downgradeForced_ = false;
  std::string id_;
  std::string systemVersion_;
  std::string flashRange_;
  uint32_t hardwareId_ = 0;
  uint32_t closed_ = 0;
  std::set<std::string> sources_;
  std::set<uint32_t> sourceKeys_;
  PackageConfigurationList packages_;
};

// Builds the built-in default document: one FILESHARE source at `path`
// (and the registry search paths when asked) and one open block that
// accepts every system version. False, with the text untouched, when no
// document can be made.
bool createDefaultDevicePackageConfiguration(const std::string& path, std::string* documentText,
                                             bool withRegistrySource);

// Picks the configuration for a device (hardware id, flash size in KB, 0
// when unknown) from the document text. True stores a new configuration,
// which the caller owns; false stores nothing.
bool getDevicePackageConfiguration(uint32_t hardwareId, uint32_t flashSizeKB, const std::string& documentText,
                                   DevicePackageConfiguration** result);
