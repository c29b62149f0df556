/*
 * Puts a package database behind the BundleDatabase interface, so callers hold only the interface
 * and the factory alone names the concrete class. Each object owns one database, and its methods
 * forward to it, so what one call changes there is what later calls work on.
 */
#include "rpc/server/webservice/BundleDatabase.h"

#include "device_config/DeviceConfig.h"
#include "packages/database/PackageDB.h"

namespace {

class PackageBundleDatabase final : public BundleDatabase {
 public:
  PackageBundleDatabase(const std::string& registryRoot, int languageId)
      : database_(nullptr, nullptr, registryRoot.c_str(), languageId, nullptr) {}

  bool UpdateLoadSignature(const char* bundle, const char* platform, const char* applications, int sourceKind,
                           int mode, int flag) override {
    return database_.SetRequestedVersions(bundle, platform, applications, sourceKind, mode, flag);
  }
  void LoadRegisteredPackages(DeviceConfig& config, int invoker) override {
    database_.LoadRegisteredPackages(&config, invoker);
  }
  bool GetBundleInfo(BundleInfo* info) override {
    // The pointer must not be null, since the addresses of its fields are handed over for filling.
    // The two trailing nulls stand for outputs not wanted here.
    return database_.GetSystemBundleInfo(&info->version, &info->platformVersion, &info->applicationsVersion,
                                         &info->carrier, nullptr, nullptr);
  }

 private:
  packagedb::PackageDB database_;
};

}  // namespace

std::unique_ptr<BundleDatabase> MakePackageBundleDatabase(const std::string& registryRoot, int languageId) {
  return std::make_unique<PackageBundleDatabase>(registryRoot, languageId);
}
