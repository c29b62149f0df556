#pragma once
// The temporary package databases the bundle list reads the local
// installation's bundles from: loaded for a device, with a load signature,
// asked for the bundle they hold. The default is a real PackageDB; tests
// script the bundles.

#include <functional>
#include <memory>
#include <string>

class DeviceConfig;

// The bundle a database holds.
struct BundleInfo {
  std::string version, platformVersion, applicationsVersion, carrier;
};

class BundleDatabase {
 public:
  virtual ~BundleDatabase() = default;
  // True when a stored value changed.
  virtual bool UpdateLoadSignature(const char* bundle, const char* platform, const char* applications,
                                   int sourceKind, int mode, int flag) = 0;
  virtual void LoadRegisteredPackages(DeviceConfig& config, int invoker) = 0;
  // False when the database holds no bundle.
  virtual bool GetBundleInfo(BundleInfo* info) = 0;
};

// A database for the product's registry root in a language.
using BundleDatabaseFactory = std::function<std::unique_ptr<BundleDatabase>(const std::string& registryRoot,
                                                                            int languageId)>;

std::unique_ptr<BundleDatabase> MakePackageBundleDatabase(const std::string& registryRoot, int languageId);
