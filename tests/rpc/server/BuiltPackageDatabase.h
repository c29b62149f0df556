#pragma once
// The engine's package database for the server's tests: a real database
// whose reload builds its tree with the test's own code (and loads again
// the descriptor sources it holds), so the summary handlers work on real
// packages, module files and sources without package folders.

#include <functional>
#include <memory>
#include <string>

#include "device_config/targeting/DevicePackageConfiguration.h"
#include "loader/engine/LoaderPackageDatabase.h"
#include "packages/database/PackageTestKit.h"

struct BuiltDatabaseState {
  // Builds the tree after each reload.
  std::function<void(packagedb::PackageDB&)> build;
  int reloads = 0;
  packagedb::PackageDB* database = nullptr;
};

class BuiltPackageDatabase : public LoaderPackageDatabase {
 public:
  BuiltPackageDatabase(std::shared_ptr<BuiltDatabaseState> state, const PackageDatabaseArguments& arguments)
      : state_(std::move(state)),
        database_(nullptr, nullptr, arguments.registryRoot.c_str(), arguments.languageId, nullptr) {
    state_->database = &database_;
    // Module files of descriptors become plain Java modules.
    ModuleKinds kinds;
    kinds.java = [](const char* path) -> std::shared_ptr<DeviceModule> {
      std::string name = path ? path : "";
      name = name.substr(name.find_last_of('/') + 1);
      return std::make_shared<pkgkit::KitModule>(DeviceModule::kJava, name.c_str(), "1.0", std::map<int, int>{{3, 50}});
    };
    database_.SetModuleKindsForTesting(kinds);
  }
  ~BuiltPackageDatabase() override { state_->database = nullptr; }

  void Clear() override { database_.Clear(); }
  PackageDB& Programmers() override { return database_; }
  bool HasSystemSoftwarePart() override { return database_.HasSystemPackage(); }
  bool ModulesFromWebService() override { return false; }
  bool Reload(DeviceConfig&, int) override { return true; }
  bool LoadPackageFile(const std::string& path, int* reason) override {
    return database_.LoadPackageFile(path.c_str(), reason, nullptr, false);
  }
  bool SelectPackageSources(DeviceConfig&, const std::atomic<bool>*) override {
    ++state_->reloads;
    database_.Clear();
    for (const auto& [location, source] : database_.GetSources())
      source->Load(&database_, packagedb::PackageDB::loadApplications, nullptr);
    if (state_->build) state_->build(database_);
    return true;
  }
  void SetDevicePackageConfiguration(std::unique_ptr<DevicePackageConfiguration> configuration) override {
    database_.SetDevicePackageConfiguration(configuration.release());
  }
  bool InitPackageSources(DeviceConfig&, PackageDownloadProgressCallback, void*) override { return true; }
  std::vector<PackageChange> ListPackageChanges(bool) override { return {}; }
  int GetLanguageId() override { return database_.GetLanguageId(); }

 private:
  std::shared_ptr<BuiltDatabaseState> state_;
  packagedb::PackageDB database_;
};
