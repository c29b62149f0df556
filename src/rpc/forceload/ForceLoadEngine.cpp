// The one Loader and its package database behind the forced-load server.

#include "rpc/forceload/ForceLoadEngine.h"

#include "device_config/DeviceConfig.h"
#include "loader/engine/Loader.h"
#include "loader/engine/LoaderPackageDatabase.h"
#include "packages/database/PackageDB.h"
#include "packages/model/Package.h"

namespace {

// Adapts one borrowed PackageDB to the server's interface. The other calls report on what Prepare
// has loaded and matched, so Prepare goes first.
class DatabasePackages final : public ForceLoadPackages {
 public:
  explicit DatabasePackages(packagedb::PackageDB& database) : database_(database) {}
  // Lets ProgramEngine tell whether its kept adapter still belongs to the current database.
  const packagedb::PackageDB* Database() const { return &database_; }

  // The order matters: packages are loaded before their sources are selected, and the planned
  // packages are then compared with the device's modules and groups.
  void Prepare(DeviceConfig& device, int invoker) override {
    database_.LoadRegisteredPackages(&device, invoker);
    database_.SelectPackageSources(&device, false, nullptr);
    database_.MatchDeviceModules(&device);
    database_.MatchPackagesToGroups(&device);
  }
  // Returns a fresh list on each call. Without a root it is empty, which the server treats like
  // finding no compatible software.
  std::vector<TopLevelPackage> TopLevelPackages() override {
    std::vector<TopLevelPackage> packages;
    packagedb::Package* root = database_.GetRoot();
    if (!root) return packages;
    for (int i = 0; i < root->GetChildCount(); ++i) {
      packagedb::Package* package = root->GetChild(i);
      TopLevelPackage item;
      item.system = package->HasFlag(PackageItem::kSystem);
      // The action is worked out by the package against this database, so it reflects the state
      // that Prepare left.
      item.deviceAction = package->GetDeviceAction(&database_, false);
      packages.push_back(item);
    }
    return packages;
  }
  void BuildResultingDeviceConfig(DeviceConfig& config) override { database_.BuildResultingDeviceConfig(&config); }
  // Leaves source untouched when there is no system package, and the false result tells the caller
  // not to use it.
  bool SystemPackageBlocks(DeviceConfig& source) override {
    packagedb::Package* system = database_.GetSystemPackage();
    if (!system) return false;
    source.SetParameter(DeviceConfig::kMinFileSysSectors, static_cast<uint32_t>(system->GetValue(8)));
    source.SetParameter(DeviceConfig::kFileSysSectors, static_cast<uint32_t>(system->GetValue(9)));
    return true;
  }

 private:
  packagedb::PackageDB& database_;
};

// Hands most calls straight to the Loader, so the server depends only on the ForceLoadEngine
// interface. Packages and RequestBackup are the ones that do more than forward.
class ProgramEngine final : public ForceLoadEngine {
 public:
  explicit ProgramEngine(Loader& engine) : engine_(engine) {}

  void SetSink(LoaderSink* sink) override { engine_.SetSink(sink); }
  void GetOperationTasks(int operation, LoaderTaskList& tasks) override { engine_.GetOperationTasks(operation, tasks); }
  int ConnectDevice() override { return engine_.ConnectDevice(); }
  int ReadConfiguration() override { return engine_.ReadConfiguration(); }
  int WriteConfiguration(const DeviceConfig& config) override { return engine_.WriteConfiguration(config, nullptr); }
  void GetWriteConfigurationTasks(DeviceConfig& config, LoaderTaskList& tasks) override {
    engine_.GetWriteConfigurationTasks(config, tasks);
  }
  void SetPassword(const char* password) override { engine_.SetPassword(password); }
  void Cancel() override { engine_.Cancel(); }
  bool WaitForOperation(uint32_t milliseconds) override { return engine_.WaitForOperation(milliseconds); }
  bool IsWipeOnly() override { return engine_.IsWipeOnly(); }
  std::string ErrorText() override { return engine_.GetErrorText(); }
  std::string WarningsText() override { return engine_.GetWarningsText(); }
  int AnswerWaitSeconds() override { return engine_.GetEnvironment().invokerAnswerWaitSeconds; }

  DeviceConfig& DeviceConfiguration() override { return engine_.GetDeviceConfigForPackages(); }
  int Invoker() override { return engine_.GetInvoker(); }
  // Looks the database up again on every call, so a change of database in the engine is noticed.
  ForceLoadPackages* Packages() override {
    LoaderPackageDatabase* packages = engine_.GetPackageDatabase();
    // Null covers two cases, an engine without a package database and one whose programmers object
    // gives no PackageDB. The server answers both with its "no packages" code.
    packagedb::PackageDB* database = packages ? packagedb::AsDatabase(&packages->Programmers()) : nullptr;
    if (!database) return nullptr;
    // The adapter is made on first use and kept while the database object stays the same. A
    // different one replaces the adapter and frees the old, so a pointer returned earlier must not
    // be held across a later call to Packages.
    if (!packages_ || packages_->Database() != database) packages_ = std::make_unique<DatabasePackages>(*database);
    return packages_.get();
  }
  void SetAppAreaEraseReason(uint32_t mask, bool on) override { engine_.SetAppAreaEraseReason(mask, on); }
  void SetAppDataEraseReason(uint32_t mask, bool on) override { engine_.SetAppDataEraseReason(mask, on); }
  uint32_t AppAreaEraseReasons() override { return engine_.GetAppAreaEraseReasons(); }
  uint32_t AppDataEraseReasons() override { return engine_.GetAppDataEraseReasons(); }
  void ApplyReservedBlocks(DeviceConfig& config, const DeviceConfig* source) override {
    engine_.ApplyReservedBlocks(config, source);
  }
  int ValidateNewConfiguration(DeviceConfig& config, std::vector<LoadProblem>& problems) override {
    return engine_.ValidateNewConfiguration(config, problems);
  }
  bool IsBackupPossible() override { return engine_.IsBackupPossible(); }
  // Sets all three choices together, so the backup does not depend on what was chosen before.
  void RequestBackup() override {
    engine_.SetBackupChoice(true);
    engine_.SetBackupWithPassword(false);
    engine_.SetFullBackup(true);
  }

 private:
  Loader& engine_;
  std::unique_ptr<DatabasePackages> packages_;
};

}  // namespace

// ProgramEngine is local to this file, so other code gets one through this function and sees only
// the interface.
std::unique_ptr<ForceLoadEngine> MakeForceLoadEngine(Loader& engine) { return std::make_unique<ProgramEngine>(engine); }
