#include "loader/engine/LoaderPackageDatabase.h"

#include "device_config/targeting/DevicePackageConfiguration.h"
#include "logging/clogger/CLogger.h"
#include "packages/database/PackageDB.h"

namespace {

class ProgramPackageDatabase final : public LoaderPackageDatabase {
 public:
  explicit ProgramPackageDatabase(const PackageDatabaseArguments& arguments)
      : database_(arguments.applicationFolder.c_str(), arguments.cacheFolder.c_str(),
                  arguments.registryRoot.c_str(), arguments.languageId, arguments.systemVersion.c_str()) {}

  void Clear() override { database_.Clear(); }
  PackageDB& Programmers() override { return database_; }
  void DescribeDeviceModules(DeviceConfig& config) override { database_.MatchDeviceModules(&config); }
  bool WriteOtaList(const char* path) override { return database_.WriteAlxFile(path); }
  bool HasSystemSoftwarePart() override { return database_.HasSystemPackage(); }
  bool ModulesFromWebService() override { return database_.IsWebBundleLoaded(); }

  bool Reload(DeviceConfig& config, int invoker) override { return database_.Reload(&config, invoker); }
  bool LoadPackageFile(const std::string& path, int* reason) override {
    // The list only lives for this run: it is not registered.
    return database_.LoadPackageFile(path.c_str(), reason, nullptr, false);
  }
  bool SelectPackageSources(DeviceConfig& config, const std::atomic<bool>* cancel) override {
    return database_.SelectPackageSources(&config, false, cancel);
  }
  void SetDevicePackageConfiguration(std::unique_ptr<DevicePackageConfiguration> configuration) override {
    database_.SetDevicePackageConfiguration(configuration.release());
  }
  bool InitPackageSources(DeviceConfig&, PackageDownloadProgressCallback callback, void* context) override {
    // Filling the local package cache needs the package manager, which
    // this build does not have yet: the sources stay as they are.
    callback_ = callback;
    context_ = context;
    LOG_PRINT("PackageDB", 10, "Package cache filling not available: package sources left as they are");
    return false;
  }

 private:
  packagedb::PackageDB database_;
  PackageDownloadProgressCallback callback_ = nullptr;
  void* context_ = nullptr;
};

}  // namespace

std::unique_ptr<LoaderPackageDatabase> LoaderPackageDatabase::Create(const PackageDatabaseArguments& arguments) {
  return std::make_unique<ProgramPackageDatabase>(arguments);
}
