// The version check through the server: its answers, and its dialogs on
// the serving thread through the front ends' seam.

#include <libxml/parser.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ServerFixture.h"
#include "device_config/DeviceConfig.h"
#include "device_config/TestModule.h"
#include "loader/entry/LoaderFrontEnds.h"
#include "loader/entry/VersionCheck.h"
#include "packages/database/PackageDB.h"
#include "packages/model/Package.h"
#include "platform/registry/Registry.h"
#include "platform/threading/ThreadApi.h"

namespace {

namespace fs = std::filesystem;

// Where an installed Driftwhale names its system bundle.
constexpr const char* kBundleKey = "Software\\Orvanta\\Sorvane\\SearchPaths\\VersionCheckBundle";

// The dialogs' seam: answers from the test, records where they ran.
class ScriptedDialogs : public LoaderFrontEnds {
 public:
  bool IsHostAvailable() override { return false; }
  int LaunchExt(Loader&, const LoaderSettings&, const std::string&) override { return 2; }
  int RunVersionCheckDialog(Loader& engine, bool forcedLoad, const DeviceConfig*) override {
    ++versionChecks;
    mandatory = forcedLoad;
    thread = win::GetCurrentThreadId();
    if (takeSink) engine.SetSink(nullptr);
    return versionCheckAnswer;
  }
  int RunUpdateDialog(VersionCheckPackages& packages, int declines, const std::string& message) override {
    ++updates;
    updateThread = win::GetCurrentThreadId();
    updateDeclines = declines;
    updateMessage = message;
    offered.clear();
    packagedb::PackageDB* database = packages.Database();
    packagedb::Package* system = database ? database->GetSystemPackage() : nullptr;
    for (int i = 0; system && i < system->GetChildCount(); ++i) offered.push_back(system->GetChild(i)->GetId());
    return updateAnswer;
  }
  void RunLoaderWizard(Loader&, const WizardOptions&) override {}
  bool CreateModelessLoaderWizard(Loader&, const WizardOptions&) override { return false; }
  bool PreTranslateWizardMessage(const win::MSG&) override { return false; }
  bool RunDeviceSwitchWizard(Loader&, const DeviceSwitchOptions&) override { return false; }
  int RunForceLoadServer(Loader&, const std::string&) override { return 2; }
  int RunRpcServer(Loader&, const RpcServerOptions&) override { return 2; }

  int versionChecks = 0, updates = 0, versionCheckAnswer = 1;
  bool mandatory = false, takeSink = false;
  std::atomic<DWORD> thread{0};
  // The update dialog's answer and what it was shown.
  int updateAnswer = 8087, updateDeclines = -1;
  std::string updateMessage;
  std::vector<std::string> offered;  // the system package's dependencies
  std::atomic<DWORD> updateThread{0};
};

// A bundle's package database cache for one hardware id: the system
// package with the OS and one dependency, "notes", of the given version.
std::string BundleCache(uint32_t hardwareId, const std::string& notesVersion) {
  char hwid[16];
  std::snprintf(hwid, sizeof hwid, "0x%08x", hardwareId);
  return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PackageDBCache version=\"1.0\">") +
         "<packagedb hwid=\"" + hwid +
         "\" bundleid=\"bundle\" bundle-ver=\"4.5.0.100\" platform-ver=\"2.7.0\" apps-ver=\"4.5.0\" "
         "size=\"0\"><package id=\"bundle\" system=\"1\" required=\"1\"><modules>"
         "<module name=\"os\" version=\"4.5.0.100\" size=\"16777216\" system=\"1\" hwid=\"" + hwid +
         "\"/></modules><package id=\"notes\" required=\"1\"><modules><module name=\"net_qor_notes\" "
         "version=\"" + notesVersion + "\" size=\"100\"/></modules></package></package></packagedb>"
         "</PackageDBCache>\n";
}

// One error: a bare "&" in an attribute of line 3.
constexpr const char* kBrokenCache =
    "<?xml version=\"1.0\"?>\n<PackageDBCache version=\"1.0\">\n<packagedb hwid=\"0x04001503\" bundleid=\"a & b\">\n"
    "</packagedb></PackageDBCache>\n";

// libxml2's own account of the error in a text that holds one.
std::string ParseErrorLine(const std::string& text) {
  xmlParserCtxtPtr context = xmlNewParserCtxt();
  xmlDocPtr document = xmlCtxtReadMemory(context, text.data(), static_cast<int>(text.size()), nullptr, nullptr,
                                         XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  std::string line = "(no error)";
  if (const xmlError* error = xmlCtxtGetLastError(context); error && error->code != 0) {
    std::string reason = error->message ? error->message : "";
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r')) reason.pop_back();
    line = "Syntax error in PkgDBCache.xml line " + std::to_string(error->line) + ", column " +
           std::to_string(error->int2) + ".  Reason: " + reason;
  }
  if (document) xmlFreeDoc(document);
  xmlFreeParserCtxt(context);
  return line;
}

class ServerVersionCheckTest : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    // Each case brings its own saved device, if any.
    fs::remove_all(history);
    fs::create_directories(history);
    bundle = home + "/VersionCheckBundle";
    MakeEngine();
  }
  void TearDown() override {
    ServerTest::TearDown();
    win::RegDeleteTreeA(win::HKEY_LOCAL_MACHINE, kBundleKey);
    fs::remove_all(home + "/VersionCheckBundle");
    fs::remove_all(history);
  }
  void ServeWithDialogs(bool display) {
    Serve();
    server->SetDialogs(RpcServerDialogs{&dialogs, [this, display] {
                                          prepareThread = win::GetCurrentThreadId();
                                          return display;
                                        }});
    ASSERT_TRUE(WaitServing());
  }
  int32_t Check(int port, int declines, int32_t* status = nullptr, const char16_t* message = nullptr) {
    CTRPC::RpcPacket params, results;
    params.SetParamInt("conn_spec:port", port);
    params.SetParamInt("conn_spec:pin", static_cast<int32_t>(kPin));
    params.SetParamInt("verchk_opts:num_declines", declines);
    if (message) params.SetParamString("verchk_opts:upd_msg", message);
    const int32_t call = Call(u"version_check", params, &results);
    if (status) *status = call;
    return Int(results, "result:verchk_status");
  }

  // The device as a connect saved it: the bundle's OS and, unless null,
  // "notes" of that version.
  void SaveDevice(const char* notesVersion) {
    DeviceConfig saved;
    saved.SetParameter(DeviceConfig::kPIN, kPin);
    saved.SetParameter(DeviceConfig::kHardwareID, kArmId);
    saved.SetParameter(DeviceConfig::kVendorID, 100);
    saved.SetOSModule(MakeModule(DeviceModule::kArm, "os", "4.5.0.100", true));
    if (notesVersion) saved.AddModule(MakeModule(DeviceModule::kJava, "net_qor_notes", notesVersion));
    ASSERT_TRUE(saved.SaveToXML(history.c_str(), nullptr, nullptr, false));
  }
  // A system bundle installed on the registry's search paths, its folder
  // holding an empty descriptor and, unless empty, the cache text.
  void InstallBundle(const std::string& cache) {
    fs::create_directories(bundle);
    std::ofstream(bundle + "/bundle.alx") << "<loader version=\"1.0\"></loader>";
    if (!cache.empty()) std::ofstream(bundle + "/PkgDBCache.xml") << cache;
    RegKey key(win::HKEY_LOCAL_MACHINE, kBundleKey, true, win::KEY_ALL_ACCESS);
    ASSERT_TRUE(key.SetString("Path", bundle));
    key.SetString("Type", "SYSTEM");
    key.SetString("HardwareID", std::to_string(kArmId));
    key.SetString("Version", "4.5.0.100");
    key.SetString("PlatformVersion", "2.7.0");
    key.SetString("AppsVersion", "4.5.0");
  }
  // Progress records of task 29 with kind 0 (no step).
  int TaskStatePosts() {
    int posts = 0;
    for (const auto& call : client->Calls(u"update_progress"))
      posts += Int(call.params, "param:upd_details:type") == 0 && Int(call.params, "param:upd_details:id") == 29;
    return posts;
  }

  ScriptedDialogs dialogs;
  std::atomic<DWORD> prepareThread{0};
  std::string bundle;
};

TEST_F(ServerVersionCheckTest, SerialRequestsAndMissingOptionsNeedNoDialog) {
  ServeWithDialogs(true);
  EXPECT_EQ(Check(3, 1), 1);
  EXPECT_EQ(dialogs.versionChecks, 0);
  // The task list of the check travels as operation 0.
  const auto tasks = client->Calls(u"update_tasks");
  ASSERT_EQ(tasks.size(), 1u);
  EXPECT_EQ(Int(tasks[0].params, "param:task_summary:op"), 0);
  EXPECT_EQ(Int(tasks[0].params, "param:task:0:id"), 29);

  CTRPC::RpcPacket onlySpec, results;
  onlySpec.SetParamInt("conn_spec:pin", 5);
  EXPECT_EQ(Call(u"version_check", onlySpec, &results), 0);
  EXPECT_FALSE(Has(results, "result:verchk_status"));
}

TEST_F(ServerVersionCheckTest, WithoutASavedConfigurationTheDialogConnectsOnTheServingThread) {
  ServeWithDialogs(true);
  dialogs.versionCheckAnswer = 1;
  EXPECT_EQ(Check(0, 0), 0);
  EXPECT_EQ(dialogs.versionChecks, 1);
  EXPECT_TRUE(dialogs.mandatory);  // no deferral left
  EXPECT_NE(dialogs.thread.load(), 0u);
  EXPECT_EQ(dialogs.thread.load(), prepareThread.load());
  EXPECT_NE(dialogs.thread.load(), client->Calls(u"update_tasks").at(0).thread);
  EXPECT_EQ(engine->GetConnectParams().pin, kPin);
  EXPECT_TRUE(Logged("Invoking version checking UI", 20));
  EXPECT_TRUE(Logged("Version checking UI completed; result = 1", 20));
  // The check's progress: task 29 started, then its first step.
  const auto progress = client->Calls(u"update_progress");
  ASSERT_GE(progress.size(), 2u);
  EXPECT_EQ(Int(progress[0].params, "param:upd_details:type"), 0);
  EXPECT_EQ(Int(progress[0].params, "param:upd_details:id"), 29);
  EXPECT_EQ(Int(progress[1].params, "param:upd_details:type"), 4);

  // Gone on, but the engine has no device to save: no usable configuration.
  dialogs.versionCheckAnswer = 0;
  EXPECT_EQ(Check(0, 0), 1);
}

TEST_F(ServerVersionCheckTest, NoDisplayCountsAsADialogEndedWithoutAConfiguration) {
  ServeWithDialogs(false);
  int32_t status = 0;
  EXPECT_EQ(Check(0, 0, &status), 0);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(dialogs.versionChecks, 0);
  EXPECT_TRUE(LoggedContaining("No display for the version check dialog"));
  EXPECT_EQ(engine->GetSink(), server.get());
}

TEST_F(ServerVersionCheckTest, DialogThatTookTheSinkGivesItBack) {
  ServeWithDialogs(true);
  dialogs.takeSink = true;
  EXPECT_EQ(Check(0, 0), 0);
  EXPECT_EQ(engine->GetSink(), server.get());
  EXPECT_FALSE(engine->IsConnected());
}

TEST_F(ServerVersionCheckTest, SavedConfigurationWithoutSystemSoftwareHasNothingToCompare) {
  DeviceConfig saved;
  saved.SetParameter(DeviceConfig::kPIN, kPin);
  saved.SetParameter(DeviceConfig::kHardwareID, kArmId);
  saved.SetParameter(DeviceConfig::kVendorID, 100);
  ASSERT_TRUE(saved.SaveToXML(history.c_str(), nullptr, nullptr, false));
  ServeWithDialogs(true);
  EXPECT_EQ(Check(0, 1), 2);
  EXPECT_EQ(dialogs.versionChecks, 0);
  EXPECT_EQ(dialogs.updates, 0);
  // A saved configuration without the device's identity is no use.
  DeviceConfig anonymous;
  anonymous.SetParameter(DeviceConfig::kPIN, kPin);
  ASSERT_TRUE(anonymous.SaveToXML(history.c_str(), nullptr, nullptr, false));
  EXPECT_EQ(Check(0, 1), 1);
}

TEST_F(ServerVersionCheckTest, NothingToUpdateAnswers3WithoutTheUpdateDialog) {
  SaveDevice("4.5.0.20");
  InstallBundle(BundleCache(kArmId, "4.5.0.20"));
  ServeWithDialogs(true);
  EXPECT_EQ(Check(0, 1), 3) << LogText();
  EXPECT_EQ(dialogs.updates, 0);
  EXPECT_EQ(dialogs.versionChecks, 0);
  // Task 29 posted with kind 0 when the check starts and again at its end.
  EXPECT_EQ(TaskStatePosts(), 2);
  const auto progress = client->Calls(u"update_progress");
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(Int(progress.back().params, "param:upd_details:type"), 0);
}

TEST_F(ServerVersionCheckTest, TheUpdateDialogsAnswerBecomesTheStatus) {
  SaveDevice("4.5.0.12");  // "notes" is older on the device
  InstallBundle(BundleCache(kArmId, "4.5.0.20"));
  ServeWithDialogs(true);
  const struct {
    int answer, status;
  } cases[] = {{2, 4}, {8085, 5}, {8087, 6}, {1, 6}};
  for (const auto& row : cases) {
    dialogs.updateAnswer = row.answer;
    EXPECT_EQ(Check(0, 2, nullptr, u"Update your device"), row.status) << "answer " << row.answer << "\n" << LogText();
  }
  EXPECT_EQ(dialogs.updates, 4);
  EXPECT_EQ(dialogs.versionChecks, 0);
  EXPECT_EQ(dialogs.updateDeclines, 2);
  EXPECT_EQ(dialogs.updateMessage, "Update your device");
  EXPECT_EQ(dialogs.offered, std::vector<std::string>{"notes"});
  EXPECT_EQ(dialogs.updateThread.load(), prepareThread.load());
  // A dependency the device lacks is an install: the dialog again.
  SaveDevice(nullptr);
  dialogs.updateAnswer = 2;
  EXPECT_EQ(Check(0, 1), 4);
  EXPECT_EQ(dialogs.updates, 5);
}

TEST_F(ServerVersionCheckTest, AnUpdateDialogWithoutADisplayCountsAsEndedWithoutAConfiguration) {
  SaveDevice("4.5.0.12");
  InstallBundle(BundleCache(kArmId, "4.5.0.20"));
  ServeWithDialogs(false);
  EXPECT_EQ(Check(0, 1), 0);
  EXPECT_EQ(dialogs.updates, 0);
  EXPECT_TRUE(Logged("No display for the update dialog: it counts as ended without a configuration", 1));
}

TEST_F(ServerVersionCheckTest, TheBundlesCachedPackagesServeWhenTheyAreForThisDevice) {
  SaveDevice("4.5.0.12");
  ServeWithDialogs(true);
  const struct {
    const char* folder;
    std::string cache;
    // The descriptor is empty: packages chosen from the sources, before
    // or after the cache's, leave no system software (2).
    int status;
    bool loaded;
  } cases[] = {
      {"good", BundleCache(kArmId, "4.5.0.20"), 6, true},
      {"other-device", BundleCache(0x0A04001E, "4.5.0.20"), 2, false},
      {"broken", kBrokenCache, 2, false},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.folder);
    bundle = home + "/VersionCheckBundle/" + row.folder;
    InstallBundle(row.cache);
    const int updates = dialogs.updates;
    EXPECT_EQ(Check(0, 1), row.status) << LogText();
    EXPECT_EQ(dialogs.updates - updates, row.loaded ? 1 : 0);
    const std::string path = bundle + "/PkgDBCache.xml";
    EXPECT_EQ(Logged("Successful attempt to load \"" + path + "\"", 20), row.loaded) << LogText();
    EXPECT_EQ(Logged("Unsuccessful attempt to load \"" + path + "\"", 20), !row.loaded);
  }
  const std::string syntax = ParseErrorLine(kBrokenCache);
  ASSERT_NE(syntax.find(" line 3, column "), std::string::npos) << syntax;
  EXPECT_TRUE(Logged(syntax, 20)) << syntax << "\n" << LogText();
  // The syntax line precedes the failed attempt.
  const auto lines = log.Texts();
  const auto at = std::find(lines.begin(), lines.end(), syntax);
  ASSERT_NE(at, lines.end());
  EXPECT_NE(std::find(at, lines.end(), "Unsuccessful attempt to load \"" + bundle + "/PkgDBCache.xml\""), lines.end());
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& text) { return text.rfind("Syntax error in PkgDBCache.xml", 0) == 0; }),
            1)
      << LogText();
  // No cache file: no attempt at all.
  bundle = home + "/VersionCheckBundle/none";
  InstallBundle("");
  EXPECT_EQ(Check(0, 1), 2);
  EXPECT_FALSE(LoggedContaining(bundle + "/PkgDBCache.xml"));
}

}  // namespace
