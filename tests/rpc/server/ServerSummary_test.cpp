// The update summary and the choice of applications, on a real package
// database whose tree the test builds.

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "BuiltPackageDatabase.h"
#include "ServerFixture.h"
#include "device_config/TestModule.h"
#include "rpc/core/records/RpcDataArray.h"

namespace {

using packagedb::Package;
using pkgkit::AddFile;
using pkgkit::AddPackage;
using pkgkit::Module;

class ServerSummaryTest : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    MakeEngine(Loader::Arguments(), [this](LoaderEnvironment& environment) {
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
    };
    built->build = [this](packagedb::PackageDB& db) { Build(db); };
    Serve();
  }
  // A system package holding the OS part (newer than the device's), the
  // applications "a", "a,b" and "c" (older on the device), "n" (not on
  // it), and a hidden one with a child.
  void Build(packagedb::PackageDB& db) {
    Package* system = AddPackage(db, "bundle");
    system->SetFlag(PackageItem::kSystem, true);
    system->SetFlag(PackageItem::kRequired, true);
    Package* os = AddPackage(db, "ospart", system);
    os->SetFlag(PackageItem::kSystem, true);
    os->SetFlag(PackageItem::kRequired, true);
    AddFile(db, os, Module(DeviceModule::kIntel, "net_qor_os", osVersion.c_str()),
            Module(DeviceModule::kIntel, "net_qor_os", "4.5.0.12"));
    for (const char* id : {"a", "a,b", "c", "n"}) {
      Package* app = AddPackage(db, id, system);
      app->SetText(PackageItem::kName, qor::QORString((std::string("App ") + id).c_str()));
      const std::string cod = std::string(id) + ".cod";
      AddFile(db, app, Module(DeviceModule::kJava, cod.c_str(), "1.0", {{3, appSize}}),
              std::string(id) == "n" ? nullptr
                                     : Module(DeviceModule::kJava, cod.c_str(), deviceAppVersion.c_str(), {{3, appSize}}));
    }
    Package* hidden = AddPackage(db, "hid", system);
    hidden->SetFlag(PackageItem::kHidden, true);
    AddPackage(db, "hidchild", hidden);
    db.RefreshSelection();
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

  pkgkit::InCom com;
  std::shared_ptr<BuiltDatabaseState> built = std::make_shared<BuiltDatabaseState>();
  bool identity = true;
  // Free space after the load is floor(usable * 7 / 8) less 115 bytes per
  // 100-byte application.
  uint32_t usable = 0;
  int appSize = 100;
  std::string osVersion = "4.6.0.0";
  std::string deviceAppVersion = "0.9";
};

TEST_F(ServerSummaryTest, ListsTheApplicationsWithTheirSizesAndTheDevicesTexts) {
  // Three 100-byte applications: 345 bytes of overhead-scaled size.
  usable = (1048576 + 345) * 8 / 7 + 1;
  ASSERT_EQ(Connect(), 0);
  const CTRPC::RpcPacket results = Summary();
  EXPECT_EQ(Int(results, "result:loader_result"), 0);
  EXPECT_EQ(Text(results, "result:app_summary:current_platform_version"), u"4.5.0.100");
  EXPECT_EQ(Text(results, "result:app_summary:current_system_app_version"), u"4.5.0.12");
  EXPECT_EQ(Int(results, "result:app_summary:system_available"), 1);
  EXPECT_EQ(Int(results, "result:app_summary:system_update"), 1);
  EXPECT_EQ(Text(results, "result:app_summary:hidden_apps"), u"Other required applications and libraries");
  EXPECT_EQ(Text(results, "result:app_summary:warning_message"), u"");
  EXPECT_EQ(Int(results, "result:app_summary:space_required"), 1048576);
  const auto apps = Apps(results);
  // The hidden one and everything below it are left out.
  EXPECT_EQ(apps.size(), 6u);
  EXPECT_EQ(apps.count(u"hid") + apps.count(u"hidchild"), 0u);
  const int a = apps.at(u"a");
  EXPECT_EQ(Int(results, App(a, "size")), 115);
  EXPECT_EQ(Int(results, App(a, "action")), 3);
  // Not on the device and not chosen: listed, not selected.
  EXPECT_EQ(Int(results, App(apps.at(u"n"), "selected")), 0);
  EXPECT_EQ(Int(results, App(apps.at(u"n"), "action")), 0);
  EXPECT_EQ(Int(results, App(a, "selected")), 1);
  EXPECT_EQ(Text(results, App(a, "name")), u"App a");
  EXPECT_EQ(Text(results, App(a, "parent")), u"bundle");
  EXPECT_EQ(Int(results, App(apps.at(u"ospart"), "action")), 3);
  EXPECT_EQ(Int(results, App(apps.at(u"ospart"), "required")), 1);
  EXPECT_EQ(Text(results, App(apps.at(u"bundle"), "parent")), u"");
  // A system update of an ARM device erases, backs up and asks for
  // provisioning.
  EXPECT_TRUE(engine->HasAppDataEraseReason(0x04));
  EXPECT_TRUE(engine->HasAppAreaEraseReason(0x40));
  EXPECT_TRUE(engine->GetBackupChoice());
  EXPECT_TRUE(engine->IsFullBackup());
  ASSERT_EQ(client->Calls(u"get_provision_options").size(), 1u);
  EXPECT_EQ(Int(client->Calls(u"get_provision_options")[0].params, "param:auto_key_gen"), 0);
  EXPECT_TRUE(Logged("size remaining on the device: 1024 KB", 20));
}

TEST_F(ServerSummaryTest, SpaceWarningsFollowTheFreeKilobytes) {
  const struct {
    uint32_t usable;
    const char16_t* warning;  // null: none
    int32_t spaceRequired;
    bool error;
  } cases[] = {
      {(1048576 + 345) * 8 / 7 + 1, nullptr, 1048576, false},
      {(1048576 + 345) * 8 / 7 - 8, u"With these selections, there will be insufficient space", 1047552, false},
      {0, nullptr, 0, true},
  };
  appSize = 100;
  for (const auto& c : cases) {
    usable = c.usable;
    if (c.error) appSize = 2000;
    ASSERT_EQ(Connect(), 0);
    CTRPC::RpcPacket none, results;
    Call(u"disconnect_device", none, &results);
    ASSERT_EQ(Connect(), 0);
    const CTRPC::RpcPacket summary = Summary();
    EXPECT_EQ(Int(summary, "result:app_summary:space_required"), c.spaceRequired) << c.usable;
    const std::u16string warning = Text(summary, "result:app_summary:warning_message");
    const std::u16string error = Text(summary, "result:app_summary:error_message");
    if (c.warning) {
      EXPECT_EQ(warning.rfind(c.warning, 0), 0u) << c.usable;
    } else {
      EXPECT_EQ(warning, u"") << c.usable;
    }
    if (c.error) {
      EXPECT_EQ(error, u"The device does not have enough space for your selections. Select fewer applications.");
    } else {
      EXPECT_EQ(error, u"");
    }
  }
}

TEST_F(ServerSummaryTest, SameOptionsDoNotReloadButAnotherWebChoiceDoes) {
  ASSERT_EQ(Connect(), 0);
  Summary();
  Summary();
  EXPECT_EQ(built->reloads, 1);
  EXPECT_EQ(LoadTaskLists(), 1);
  Summary({{"include_wevon", 1}});
  EXPECT_EQ(built->reloads, 2);
  // "update_only" on a device that needs nothing lists no application.
  osVersion = "4.5.0.12";
  CTRPC::RpcPacket none, results;
  Call(u"disconnect_device", none, &results);
  ASSERT_EQ(Connect(), 0);
  deviceAppVersion = "1.0";
  const CTRPC::RpcPacket quiet = Summary({{"update_only", 1}});
  EXPECT_EQ(Int(quiet, "result:loader_result"), 0);
  EXPECT_EQ(Int(quiet, "result:app:count", 0), 0);
  EXPECT_EQ(Text(quiet, "result:app_summary:current_system_app_version"), u"4.5.0.12");
}

TEST_F(ServerSummaryTest, DeviceWithoutItsIdentityGetsNoSummary) {
  ASSERT_EQ(Connect(), 0);
  engine->GetDeviceConfigForPackages().Reset();
  EXPECT_EQ(Int(Summary(), "result:loader_result"), 3);
  // A connect that found no identity left nothing connected to read.
  CTRPC::RpcPacket none, results;
  Call(u"disconnect_device", none, &results);
  identity = false;
  EXPECT_EQ(Connect(), 3);
  EXPECT_EQ(Int(Summary(), "result:loader_result"), 5);
}

TEST_F(ServerSummaryTest, SelectAndDeleteTakeTheirIdLists) {
  ASSERT_EQ(Connect(), 0);
  Summary();
  packagedb::PackageDB& db = *built->database;
  CTRPC::RpcPacket params, results;
  params.SetParamString("app_ids", u"\"a,b\", c ,zz");
  params.SetParamInt("select", 0);
  ASSERT_EQ(Call(u"select_apps", params, &results), 1);
  EXPECT_EQ(Int(results, "result:loader_result"), 0);
  EXPECT_EQ(db.FindPackage("a,b")->GetLoadAction(), 0);
  EXPECT_EQ(db.FindPackage("c")->GetLoadAction(), 0);
  EXPECT_EQ(db.FindPackage("a")->GetLoadAction(), 1);
  EXPECT_TRUE(Logged("Failed to deselect zz", 1));
  EXPECT_TRUE(Logged("deselect: \"a,b\", c ,zz", 20));

  // Absent "select" selects; an unterminated quote runs to the end.
  CTRPC::RpcPacket again;
  again.SetParamString("app_ids", u"\"a,b");
  ASSERT_EQ(Call(u"select_apps", again, &results), 1);
  EXPECT_EQ(db.FindPackage("a,b")->GetLoadAction(), 1);
  EXPECT_EQ(db.FindPackage("c")->GetLoadAction(), 0);

  // Only separators: nothing goes, the summary still comes; "n", chosen
  // before the reload (which selects only what is on the device), is
  // chosen again after it.
  CTRPC::RpcPacket choose;
  choose.SetParamString("app_ids", u"n");
  ASSERT_EQ(Call(u"select_apps", choose, &results), 1);
  EXPECT_EQ(db.FindPackage("n")->GetLoadAction(), 1);
  const int reloads = built->reloads;
  CTRPC::RpcPacket remove;
  remove.SetParamString("app_ids", u",;;,");
  ASSERT_EQ(Call(u"delete_apps", remove, &results), 1);
  EXPECT_EQ(built->reloads, reloads + 1);
  EXPECT_EQ(Int(results, "result:loader_result"), 0);
  EXPECT_TRUE(Has(results, "result:app_summary:current_platform_version"));
  EXPECT_EQ(built->database->FindPackage("n")->GetLoadAction(), 1);
}

TEST_F(ServerSummaryTest, DetailsOfOneApplication) {
  built->build = [this](packagedb::PackageDB& db) {
    Build(db);
    Package* app = db.FindPackage("n");
    app->AddDependency(packagedb::PackageDependency("a", ""));
    app->AddDependency(packagedb::PackageDependency("gone", ""));
  };
  ASSERT_EQ(Connect(), 0);
  Summary();
  for (const char16_t* unknown : {u"zz", u"", u"\u0434"}) {
    CTRPC::RpcPacket params, results;
    params.SetParamString("app_id", unknown);
    ASSERT_EQ(Call(u"get_app_details", params, &results), 1);
    EXPECT_TRUE(results.tags().strings().size() <= 1u);  // the method's name only
    EXPECT_FALSE(Has(results, "result:app_details:id"));
  }
  CTRPC::RpcPacket params, results;
  params.SetParamString("app_id", u"n");
  ASSERT_EQ(Call(u"get_app_details", params, &results), 1);
  EXPECT_EQ(Text(results, "result:app_details:name"), u"App n");
  EXPECT_FALSE(Has(results, "result:loader_result"));
  EXPECT_EQ(Int(results, "result:dep:count"), 2);
  EXPECT_EQ(Text(results, "result:depend:0:name"), u"App a");
  EXPECT_EQ(Int(results, "result:depend:0:size"), 100);
  EXPECT_EQ(Text(results, "result:depend:1:name"), u"Unavailable application  (gone)");
  EXPECT_EQ(Int(results, "result:depend:1:size"), 0);
  EXPECT_EQ(Int(results, "result:mod:count"), 1);
  EXPECT_EQ(Text(results, "result:module:0:name"), u"n.cod");
  EXPECT_EQ(Text(results, "result:module:0:pc_ver"), u"1.0");
  EXPECT_EQ(Text(results, "result:module:0:dev_ver"), u"Not installed");
}

TEST_F(ServerSummaryTest, AddedSourcesMustBeDescriptorFilesTheClientMayName) {
  ASSERT_EQ(Connect(), 0);
  Summary();
  const std::string folder = home + "/descriptors";
  std::filesystem::create_directories(folder + "/dir.alx");
  std::ofstream(folder + "/good.alx") << "<loader version=\"1.0\">"
                                         "<application id=\"net.one\"><name>One</name><fileset Java=\"1.0\">"
                                         "<files>one.cod</files></fileset></application>"
                                         "<application id=\"net.two\"><name>Two</name><fileset Java=\"1.0\">"
                                         "<files>two.cod</files></fileset></application></loader>";
  std::ofstream(folder + "/one.cod") << "cod";
  std::ofstream(folder + "/two.cod") << "cod";
  std::ofstream(folder + "/x.txt") << "text";
  ASSERT_EQ(mkfifo((folder + "/pipe.alx").c_str(), 0600), 0);
  CTRPC::RpcStrArray paths(nullptr);
  for (const std::string& path : {folder + "/good.alx", folder + "/missing.alx", folder + "/dir.alx",
                                  folder + "/pipe.alx", std::string("rel/x.alx"), folder + "/x.txt"})
    paths.AddString(std::u16string(path.begin(), path.end()).c_str());
  CTRPC::RpcPacket params, results;
  paths.WriteParams(params);
  ASSERT_EQ(Call(u"add_sources", params, &results), 1);
  for (const char* refused : {"/missing.alx", "/dir.alx", "/pipe.alx", "/x.txt"})
    EXPECT_TRUE(Logged("add_sources: path refused: " + folder + refused, 10)) << refused;
  EXPECT_TRUE(Logged("add_sources: path refused: rel/x.alx", 10));
  EXPECT_FALSE(LoggedContaining("path refused: " + folder + "/good.alx"));
  EXPECT_EQ(Int(results, "result:loader_result"), 0);
  EXPECT_EQ(Int(results, "result:app_count"), 2) << LogText();
}

}  // namespace
