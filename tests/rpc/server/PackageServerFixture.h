#pragma once
// A served engine connected to an ARM device on its Java VM, with a real
// package database whose tree the test builds: a system package with the
// OS part (newer than the device's), applications "a", "a,b" and "c"
// (older on the device), "n" (not on it), and a hidden one with a child.

#include <map>
#include <string>

#include <filesystem>
#include <fstream>

#include "BuiltPackageDatabase.h"
#include "ServerFixture.h"
#include "device_config/TestModule.h"
#include "packages/providers/PackageSpecificationImpl.h"
#include "packages/providers/SpecificationFile.h"

using DbPackage = packagedb::Package;
using pkgkit::AddFile;
using pkgkit::AddPackage;
using pkgkit::Module;

// A data backup whose operation answers `result`; the backup before a
// write answers `onBackup` when there is one.
class ScriptedDataBackup : public FakeDataBackup {
 public:
  int PerformDataBackup(Loader& engine, OperationResult& write) override {
    return onBackup ? onBackup(engine, write) : FakeDataBackup::PerformDataBackup(engine, write);
  }
  std::function<int(Loader&, OperationResult&)> onBackup;
  int doBackupConfig(Loader&) override {
    ++runs;
    return result;
  }
  int result = 0;
  int runs = 0;
};

class PackageServerTest : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    rig.backup = backup;
    MakeEngine(arguments, [this](LoaderEnvironment& environment) {
      auto state = built;
      environment.createPackageDatabase = [state](const PackageDatabaseArguments& arguments) {
        return std::unique_ptr<LoaderPackageDatabase>(new BuiltPackageDatabase(state, arguments));
      };
    });
    ScriptedJavaProgrammer& java = rig.programmers->java;
    java.connection.script.result = 0;
    java.connection.script.hardwareId = kArmId;
    java.connection.script.vendorId = 100;
    java.identityResult = 0;
    java.fill = [this](DeviceConfig& config) {
      if (!identity) {
        config.Reset();
        return;
      }
      config.SetOSModule(MakeModule(DeviceModule::kArm, "os", "4.5.0.100", true));
      config.AddModule(MakeModule(DeviceModule::kJava, "net_qor_os", "4.5.0.12"));
      config.SetParameter(DeviceConfig::kUsableFlashSizeBytes, usable);
      config.SetBackupRestoreEnabled(backupAccess);
    };
    built->build = [this](packagedb::PackageDB& db) { Build(db); };
    Serve();
  }
  // A system package holding the OS part (newer than the device's), the
  // applications "a", "a,b" and "c" (older on the device), "n" (not on
  // it), and a hidden one with a child.
  void Build(packagedb::PackageDB& db) {
    DbPackage* system = AddPackage(db, "bundle");
    system->SetFlag(PackageItem::kSystem, true);
    system->SetFlag(PackageItem::kRequired, true);
    DbPackage* os = AddPackage(db, "ospart", system);
    os->SetFlag(PackageItem::kSystem, true);
    os->SetFlag(PackageItem::kRequired, true);
    AddFile(db, os, Module(DeviceModule::kIntel, "net_qor_os", osVersion.c_str()),
            Module(DeviceModule::kIntel, "net_qor_os", "4.5.0.12"));
    // The applications come from a descriptor source of their own.
    PackageSource* memory = db.FindPackageSource("memory");
    if (!memory) memory = db.AddSource("memory", std::make_unique<pkgkit::RecordingSource>("memory"));
    for (const char* id : {"a", "a,b", "c", "n"}) {
      DbPackage* app = AddPackage(db, id, system);
      app->SetSource(memory);
      memory->AddPackage(app);
      app->SetText(PackageItem::kName, qor::QORString((std::string("App ") + id).c_str()));
      const std::string cod = std::string(id) + ".cod";
      AddFile(db, app, Module(DeviceModule::kJava, cod.c_str(), "1.0", {{3, appSize}}),
              std::string(id) == "n" ? nullptr
                                     : Module(DeviceModule::kJava, cod.c_str(), deviceAppVersion.c_str(), {{3, appSize}}));
    }
    DbPackage* hidden = AddPackage(db, "hid", system);
    hidden->SetFlag(PackageItem::kHidden, true);
    AddPackage(db, "hidchild", hidden);
    db.RefreshSelection();
  }
  ScriptedJavaProgrammer& java() { return rig.programmers->java; }
  // The engine's database holds the bundle of this version from then on
  // (its folder's descriptor becomes a source).
  void AddBundle(const std::string& version, const std::string& platform, const std::string& applications) {
    const std::string folder = home + "/bundles/" + version + "/";
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "bundle.alx") << "<loader version=\"1.0\"></loader>";
    bundleSpecifications.push_back(makePackageSpecification(version.c_str(), 1, version, platform, applications, "0",
                                                            "8700", "", "", 1, folder, nullptr, "", false));
    PackageSpecificationImpl& specification = *bundleSpecifications.back();
    DeviceConfig config;
    built->database->ConsiderSystemSpecification(&config, &specification);
    built->database->AddSpecificationSources(&specification);
    ASSERT_TRUE(built->database->GetSystemBundleInfo(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
  }
  int32_t Connect() {
    CTRPC::RpcPacket params, results;
    params.SetParamInt("conn_spec:pin", static_cast<int32_t>(kPin));
    EXPECT_EQ(Call(u"connect_device", params, &results), 1);
    return Int(results, "result:loader_result");
  }
  CTRPC::RpcPacket Summary(std::initializer_list<std::pair<const char*, int32_t>> options = {}) {
    CTRPC::RpcPacket params, results;
    for (const auto& [name, value] : options) params.SetParamInt(std::string("summary_opts:") + name, value);
    EXPECT_EQ(Call(u"get_update_summary", params, &results), 1);
    return results;
  }
  // The applications listed, by id.
  static std::map<std::u16string, int> Apps(const CTRPC::RpcPacket& results) {
    std::map<std::u16string, int> apps;
    const int count = Int(results, "result:app:count", 0);
    for (int i = 0; i < count; ++i) apps[Text(results, "result:app:" + std::to_string(i) + ":id")] = i;
    return apps;
  }
  static std::string App(int index, const char* member) {
    return "result:app:" + std::to_string(index) + ":" + member;
  }
  int LoadTaskLists() {
    int lists = 0;
    for (const auto& call : client->Calls(u"update_tasks")) lists += Int(call.params, "param:task_summary:op") == 4;
    return lists;
  }

  // The engine's options; a derived fixture sets them before SetUp.
  Loader::Arguments arguments;
  std::vector<std::unique_ptr<PackageSpecificationImpl>> bundleSpecifications;
  pkgkit::InCom com;
  std::shared_ptr<ScriptedDataBackup> backup = std::make_shared<ScriptedDataBackup>();
  std::shared_ptr<BuiltDatabaseState> built = std::make_shared<BuiltDatabaseState>();
  bool identity = true;
  // Free space after the load is floor(usable * 7 / 8) less 115 bytes per
  // 100-byte application.
  uint32_t usable = 0;
  int appSize = 100;
  std::string osVersion = "4.6.0.0";
  std::string deviceAppVersion = "0.9";
  bool backupAccess = false;  // the device offers database access
};

