/*
 * Answers the version check's package questions from one package database that lives as long as
 * the object. The saved configuration comes from the history folder and goes back there.
 * LoadRegisteredPackages fills the database for a configuration; source selection and the matching
 * then work on that content, and the two dependency queries read the children of its root. The
 * queries therefore tell something about the device only after the load and the matching.
 */
#include "loader/entry/DatabaseVersionCheckPackages.h"

#include <string>

#include "device_config/DeviceConfig.h"
#include "device_config/targeting/DevicePackageConfiguration.h"
#include "packages/database/PackageDB.h"
#include "packages/model/Package.h"

namespace {

// The options may name folders with "\" separators.
std::string LocalFolder(std::string folder) {
  // Works on its own copy, so the caller's text keeps its separators: "data\history" gives
  // "data/history".
  for (char& c : folder)
    if (c == '\\') c = '/';
  return folder;
}

class DatabaseVersionCheckPackages final : public VersionCheckPackages {
 public:
  explicit DatabaseVersionCheckPackages(const PackageDatabaseArguments& arguments)
      : database_(arguments.applicationFolder.c_str(), arguments.cacheFolder.c_str(),
                  arguments.registryRoot.c_str(), arguments.languageId, arguments.systemVersion.c_str()) {}

  bool LoadSavedConfiguration(const std::string& historyDirectory, uint32_t pin, DeviceConfig& config) override {
    // The temporary string lives until the end of the statement, long enough for the call to read
    // its characters.
    return config.LoadForPIN(LocalFolder(historyDirectory).c_str(), pin);
  }
  bool SaveConfiguration(const DeviceConfig& config, const std::string& historyDirectory) override {
    return config.SaveToXML(LocalFolder(historyDirectory).c_str(), nullptr, nullptr, false);
  }
  bool InstallDevicePackageConfiguration(uint32_t hardwareId, uint32_t deviceType,
                                         const std::string& configuration) override {
    DevicePackageConfiguration* found = nullptr;
    // A lookup that succeeds but gives no configuration also counts as failure, and the database
    // then keeps the one it had.
    if (!getDevicePackageConfiguration(hardwareId, deviceType, configuration, &found) || !found) return false;
    database_.SetDevicePackageConfiguration(found);
    return true;
  }
  void LoadRegisteredPackages(DeviceConfig& config, int invoker) override {
    // A database loaded before is emptied first, so that no source or
    // package of the earlier configuration stays.
    if (loaded_)
      database_.Reload(&config, invoker);
    else
      loaded_ = database_.LoadRegisteredPackages(&config, invoker);
  }
  void SelectPackageSources(DeviceConfig& config) override { database_.SelectPackageSources(&config, false, nullptr); }
  void ComputeDeviceChanges(DeviceConfig& config) override {
    database_.MatchDeviceModules(&config);
    database_.MatchPackagesToGroups(&config);
  }
  // The update is the database's tree: its packages are the dependencies.
  int UpdatePackageDependencyCount() override {
    packagedb::Package* root = database_.GetRoot();
    // -1 means there is no tree at all, while 0 means a tree without packages.
    return root ? root->GetChildCount() : -1;
  }
  bool AnyDependencyNeedsChange() override {
    packagedb::Package* root = database_.GetRoot();
    if (!root) return false;
    for (int i = 0; i < root->GetChildCount(); ++i) {
      packagedb::Package* package = root->GetChild(i);
      // An empty child slot is passed over here, although the count above includes it.
      if (!package) continue;
      const int action = package->GetDeviceAction(&database_, false);
      // The first package to be added or updated settles the answer; a tree with other actions
      // alone gives false.
      if (action == PackageItem::kAdded || action == PackageItem::kUpdated) return true;
    }
    return false;
  }
  // The pointer is to a member, so it is good only while this object lives.
  packagedb::PackageDB* Database() override { return &database_; }

 private:
  packagedb::PackageDB database_;
  bool loaded_ = false;
};

}  // namespace

std::unique_ptr<VersionCheckPackages> MakeDatabaseVersionCheckPackages(const PackageDatabaseArguments& arguments) {
  return std::make_unique<DatabaseVersionCheckPackages>(arguments);
}
