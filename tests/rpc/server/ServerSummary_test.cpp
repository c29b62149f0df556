// The update summary and the choice of applications, on a real package
// database whose tree the test builds.

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "PackageServerFixture.h"
#include "rpc/core/records/RpcDataArray.h"

namespace {

// Checks the answers of the summary, selection, deletion, details and source calls against a
// package database that the test builds itself. A test sets the simulated device's values,
// connects, makes its calls and then compares the answer packet with the database and the engine's
// flags. The summary loads the database and later calls change the selection in it, so most tests
// call Summary right after Connect. built->reloads counts the loads and shows whether a call
// reused the database or built it again.
class ServerSummaryTest : public PackageServerTest {};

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
  // Applications are found by id and then addressed by their index, so the test does not depend on
  // the order of the list.
  const int a = apps.at(u"a");
  // The listed size carries the overhead: 100 bytes become 115, and three of them make the 345
  // used above.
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
  // The client is asked for provisioning exactly once per summary.
  ASSERT_EQ(client->Calls(u"get_provision_options").size(), 1u);
  EXPECT_EQ(Int(client->Calls(u"get_provision_options")[0].params, "param:auto_key_gen"), 0);
  EXPECT_TRUE(Logged("size remaining on the device: 1024 KB", 20));
}

TEST_F(ServerSummaryTest, SpaceWarningsFollowTheFreeKilobytes) {
  // The first row leaves exactly 1024 KB. The second has 9 usable bytes fewer: seven eighths of
  // 1198758 is 1048913, less 345 is 1048568, which rounds down to 1023 whole KB, or 1047552 bytes,
  // and brings the warning. The third has no room at all and gives an error in place of the
  // warning.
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
    // Larger applications against no usable space make sure that the selection cannot fit.
    if (c.error) appSize = 2000;
    ASSERT_EQ(Connect(), 0);
    CTRPC::RpcPacket none, results;
    // From the second case on, the connection of the previous case is still open at this point.
    // Disconnecting and connecting again gives every case a device read after its own `usable` was
    // set.
    Call(u"disconnect_device", none, &results);
    ASSERT_EQ(Connect(), 0);
    const CTRPC::RpcPacket summary = Summary();
    EXPECT_EQ(Int(summary, "result:app_summary:space_required"), c.spaceRequired) << c.usable;
    const std::u16string warning = Text(summary, "result:app_summary:warning_message");
    const std::u16string error = Text(summary, "result:app_summary:error_message");
    // rfind from position 0 matches only at the start, so the rest of the warning's wording is
    // left open.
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
  // Two summaries with equal options load the database once and show one task list; the changed
  // web option below forces the second load.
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
  // The device stays connected but its configuration is emptied, which gives result 3. With no
  // connection at all, as at the end of this test, the result is 5.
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
  // The quotes keep "a,b" together as one id, the blanks around c are dropped, and zz is unknown.
  // The unknown id is logged but does not fail the call or stop the others.
  params.SetParamString("app_ids", u"\"a,b\", c ,zz");
  params.SetParamInt("select", 0);
  ASSERT_EQ(Call(u"select_apps", params, &results), 1);
  EXPECT_EQ(Int(results, "result:loader_result"), 0);
  EXPECT_EQ(db.FindPackage("a,b")->GetLoadAction(), 0);
  EXPECT_EQ(db.FindPackage("c")->GetLoadAction(), 0);
  // Had the quoted id been split at its comma, "a" would have been deselected as well.
  EXPECT_EQ(db.FindPackage("a")->GetLoadAction(), 1);
  EXPECT_TRUE(Logged("Failed to deselect zz", 1));
  EXPECT_TRUE(Logged("deselect: \"a,b\", c ,zz", 20));

  // Absent "select" selects; an unterminated quote runs to the end.
  CTRPC::RpcPacket again;
  again.SetParamString("app_ids", u"\"a,b");
  ASSERT_EQ(Call(u"select_apps", again, &results), 1);
  EXPECT_EQ(db.FindPackage("a,b")->GetLoadAction(), 1);
  // The open quote took in only "a,b", so c keeps the deselection from the first call.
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
  // The database is loaded again even though no id was given to delete.
  EXPECT_EQ(built->reloads, reloads + 1);
  EXPECT_EQ(Int(results, "result:loader_result"), 0);
  EXPECT_TRUE(Has(results, "result:app_summary:current_platform_version"));
  // Looked up through built->database and not through `db`, which was bound before the reload.
  EXPECT_EQ(built->database->FindPackage("n")->GetLoadAction(), 1);
}

TEST_F(ServerSummaryTest, DetailsOfOneApplication) {
  // Extends the fixture's tree with two dependencies of "n", one on a package that exists and one
  // on a package that does not. It must be in place before the summary builds the database.
  built->build = [this](packagedb::PackageDB& db) {
    Build(db);
    auto* app = db.FindPackage("n");
    app->AddDependency(packagedb::PackageDependency("a", ""));
    app->AddDependency(packagedb::PackageDependency("gone", ""));
  };
  ASSERT_EQ(Connect(), 0);
  Summary();
  // An unknown id, an empty one and one outside ASCII all count as a call that worked but brought
  // no details.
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
  // The details give the plain 100 bytes, without the overhead that makes it 115 in the summary.
  EXPECT_EQ(Int(results, "result:depend:0:size"), 100);
  // A dependency missing from the database is still counted and listed, under a substitute name
  // that carries its id and with size 0.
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
  // Opening a pipe that has no writer would normally block the reader, so the server has to refuse
  // it by its kind before reading.
  ASSERT_EQ(mkfifo((folder + "/pipe.alx").c_str(), 0600), 0);
  CTRPC::RpcStrArray paths(nullptr);
  // One usable file, then one path for each ground of refusal: absent, a folder, a pipe, a
  // relative path, another extension.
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
  // Counts applications and not files: good.alx alone describes both. The refused paths leave the
  // loader result at 0.
  EXPECT_EQ(Int(results, "result:app_count"), 2) << LogText();
}

}  // namespace

namespace {

// A client may add its descriptors before it asks for any summary: what
// it adds stays selected.
TEST_F(ServerSummaryTest, SourcesAddedBeforeAnySummaryStaySelected) {
  ASSERT_EQ(Connect(), 0);
  const std::string folder = home + "/first";
  std::filesystem::create_directories(folder);
  std::ofstream(folder + "/one.alx") << "<loader version=\"1.0\"><application id=\"net.one\"><name>One</name>"
                                        "<fileset Java=\"1.0\"><files>one.cod</files></fileset></application></loader>";
  std::ofstream(folder + "/one.cod") << "cod";
  CTRPC::RpcStrArray paths(nullptr);
  const std::string path = folder + "/one.alx";
  // Widens the path char by char, which is correct only for ASCII paths.
  paths.AddString(std::u16string(path.begin(), path.end()).c_str());
  CTRPC::RpcPacket params, results;
  paths.WriteParams(params);
  ASSERT_EQ(Call(u"add_sources", params, &results), 1);
  EXPECT_EQ(Int(results, "result:app_count"), 1) << LogText();
  ASSERT_NE(built->database->FindPackage("net.one"), nullptr);
  EXPECT_EQ(built->database->FindPackage("net.one")->GetLoadAction(), 1);
  // Adding the source loaded the database by itself, and only once.
  EXPECT_EQ(built->reloads, 1);
}

}  // namespace
