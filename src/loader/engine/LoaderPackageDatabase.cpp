#include "loader/engine/LoaderPackageDatabase.h"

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

 private:
  packagedb::PackageDB database_;
};

}  // namespace

std::unique_ptr<LoaderPackageDatabase> LoaderPackageDatabase::Create(const PackageDatabaseArguments& arguments) {
  return std::make_unique<ProgramPackageDatabase>(arguments);
}
