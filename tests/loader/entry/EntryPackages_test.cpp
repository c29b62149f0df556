// The entry's package steps with the program's own package code: the
// index mode, the basic configuration of a software share and the version
// check on a real package database.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "EntryFixture.h"
#include "device_config/DeviceConfig.h"
#include "device_config/targeting/DevicePackageConfiguration.h"
#include "foundation/registry/RegKey.h"
#include "platform/com/Apartment.h"
#include "loader/entry/DatabaseVersionCheckPackages.h"
#include "loader/entry/PackageIndices.h"
#include "device_config/modules/GhostModule.h"
#include "packages/database/PackageDB.h"
#include "packages/model/Package.h"
#include "programmers/support/CodForms.h"

namespace entry_test {
namespace {

namespace fs = std::filesystem;

void Write(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

TEST_F(EntryFixture, IndexModeRemovesStaleIndicesBeforeItWritesNewOnes) {
  services.buildIndices = &BuildPackageIndices;
  const std::string root = Home() + "/install";
  const std::string apps = root + "/Shared/Applications";
  Write(root + "/gone/specification.pkg", "<old/>");
  Write(root + "/gone/PkgDBCache.xml", "<old/>");
  Write(apps + "/Alpha/alpha.alx",
        "<loader version=\"1.0\"><application id=\"alpha\"><name>Alpha</name><version>1.0</version>"
        "</application></loader>");
  Write(apps + "/Kept/specification.pkg", "<kept/>");
  Write(apps + "/Kept/PkgDBCache.xml", "<kept/>");
  Write(apps + "/Kept/kept.cod", "bytes");
  // A folder with nothing in it is indexed too; had the stale files gone
  // after the writing, its new index would have gone with them.
  fs::create_directories(apps + "/Empty");
  Write(root + "/search/path/app.alx", "<loader version=\"1.0\"/>");
  {
    RegKey key(win::HKEY_LOCAL_MACHINE, "Software\\Orvanta\\Sorvane\\SearchPaths\\Local", true,
               win::KEY_READ | win::KEY_WRITE);
    key.SetString("Path", (root + "/search/path").c_str());
  }

  EXPECT_EQ(RunEntry({"/index", "/indexdir", root}), 1);
  EXPECT_FALSE(fs::exists(root + "/gone/specification.pkg"));
  EXPECT_FALSE(fs::exists(root + "/gone/PkgDBCache.xml"));
  for (const char* name : {"Alpha", "Empty"}) {
    EXPECT_TRUE(fs::exists(apps + "/" + name + "/specification.pkg")) << name;
    EXPECT_TRUE(fs::exists(apps + "/" + name + "/PkgDBCache.xml")) << name;
  }
  EXPECT_NE(Read(apps + "/Alpha/specification.pkg").find("alpha.alx"), std::string::npos);
  EXPECT_EQ(Read(apps + "/Kept/specification.pkg"), "<kept/>");  // up to date: not written again
  EXPECT_TRUE(Logged("Extracting package data from Software\\Orvanta\\Sorvane\\SearchPaths\\Local"));
  EXPECT_TRUE(Logged("3 third Party App Directories:"));

  // "/reindex" writes every index again.
  EXPECT_EQ(RunEntry({"/reindex", "/indexdir", root}), 1);
  EXPECT_NE(Read(apps + "/Kept/specification.pkg").find("kept.cod"), std::string::npos);
  win::RegDeleteTreeA(win::HKEY_LOCAL_MACHINE, "Software\\Orvanta\\Sorvane");
}

TEST_F(EntryFixture, ASoftwareShareWithoutAConfigurationGetsItsBasicOne) {
  std::string given;
  makeEngine = [&](const Loader::Arguments& arguments) {
    given = arguments.deviceConfiguration;
    return std::make_unique<Loader>(rig.Environment(), arguments);
  };
  EXPECT_EQ(RunEntry({"/uncappdir", "\\\\srv\\apps", "/includeLocalPkgs"}), 0);
  EXPECT_TRUE(Logged("Creating basic device configuration based on UNC path: \\\\srv\\apps"));
  EXPECT_NE(given.find("type=\"FILESHARE\""), std::string::npos) << given;
  EXPECT_NE(given.find("path=\"\\\\srv\\apps\""), std::string::npos) << given;
  EXPECT_NE(given.find("type=\"REGISTRY\""), std::string::npos) << given;
  // The engine can use it for any device.
  const bool com = win::SUCCEEDED(win::CoInitializeEx(nullptr, win::COINIT_APARTMENTTHREADED));
  DevicePackageConfiguration* chosen = nullptr;
  ASSERT_TRUE(getDevicePackageConfiguration(0x04001503, 0, given, &chosen));
  ASSERT_NE(chosen, nullptr);
  EXPECT_EQ(chosen->getId(), "BasicConfiguration");
  delete chosen;
  if (com) win::CoUninitialize();
  EXPECT_EQ(frontEnds.modesSeen, std::vector<int>{4});

  // Without "/includeLocalPkgs" only the share; a given configuration stays.
  EXPECT_EQ(RunEntry({"/uncappdir", "\\\\srv\\apps"}), 0);
  EXPECT_EQ(given.find("type=\"REGISTRY\""), std::string::npos) << given;
  EXPECT_EQ(RunEntry({"/uncappdir", "\\\\srv\\apps", "/deviceconfiguration", "0A0B"}), 0);
  EXPECT_EQ(given, "\x0A\x0B");
}

// The version check on the program's package database: a history folder
// that holds the saved configuration of PIN 5 (or not), and an empty
// application folder.
class VersionCheckOnDatabase : public EntryFixture {
 protected:
  void SetUp() override {
    EntryFixture::SetUp();
    services.versionCheckPackages = &MakeDatabaseVersionCheckPackages;
    history = Home() + "/history";
    appFolder = Home() + "/apps";
    fs::remove_all(history);
    fs::remove_all(appFolder);
    fs::create_directories(history);
    fs::create_directories(appFolder);
  }
  void TearDown() override {
    win::RegDeleteTreeA(win::HKEY_CURRENT_USER, "Software\\Orvanta\\Driftwhale\\Loader");
    EntryFixture::TearDown();
  }
  void Saved() {
    DeviceConfig config;
    config.SetParameter(DeviceConfig::kHardwareID, 0x04001503);
    config.SetParameter(DeviceConfig::kPIN, 5);
    ASSERT_TRUE(config.SaveToXML(history.c_str(), nullptr, nullptr, false));
  }
  int Check(std::vector<std::string> more = {}) {
    std::vector<std::string> arguments{"/vercheck", "/pin", "5", "/appdir", appFolder, "/historydir", history};
    arguments.insert(arguments.end(), more.begin(), more.end());
    return RunEntry(arguments);
  }

  std::string history, appFolder;
};

TEST_F(VersionCheckOnDatabase, TheSavedConfigurationIsCheckedAgainstThePackages) {
  // Without the saved file and without a device named there is nothing to
  // check; with it the database is loaded for it and offers nothing.
  EXPECT_EQ(Check(), 64);
  Saved();
  EXPECT_EQ(Check(), 65);  // 257: no update
  EXPECT_TRUE(frontEnds.calls.empty());
}

TEST_F(VersionCheckOnDatabase, AGivenConfigurationMustFitTheSavedDevice) {
  Saved();
  frontEnds.versionCheckAnswer = 0;
  // A configuration that does not decode installs nothing: the check goes
  // on with the registered packages alone.
  EXPECT_EQ(Check({"/forceload", "2", "/deviceconfiguration", "0A0B"}), 65);
  EXPECT_TRUE(Logged("Syntax error"));
  EXPECT_EQ(frontEnds.calls, std::vector<std::string>{"vercheck saved"});
}

// With the device in the product's device list and an application for it
// in the application folder, the tree decides.
class VersionCheckWithApplications : public VersionCheckOnDatabase {
 protected:
  void SetUp() override {
    VersionCheckOnDatabase::SetUp();
    const std::string product = Home() + "/product";
    Write(product + "/device.xml",
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?><devicesrc version=\"2\">"
          "<languagekeys><lang keycodfile=\"keys_english\">0409</lang></languagekeys><osfiles>"
          "<os JVMLevel=\"1.2\" model=\"8700\">0x04001503</os></osfiles></devicesrc>");
    RegKey key(win::HKEY_LOCAL_MACHINE, "Software\\Orvanta\\Sorvane", true, win::KEY_READ | win::KEY_WRITE);
    key.SetString("Path", product.c_str());
  }
  void TearDown() override {
    win::RegDeleteTreeA(win::HKEY_LOCAL_MACHINE, "Software\\Orvanta\\Sorvane");
    VersionCheckOnDatabase::TearDown();
  }
  void Application(const char* version) {
    cod_forms::CodForm form;
    form.names = {"net_qor_notes"};
    form.versions = {version};
    const std::vector<uint8_t> cod = cod_forms::BuildCod(form);
    Write(appFolder + "/notes.cod", std::string(cod.begin(), cod.end()));
    Write(appFolder + "/notes.alx",
          std::string("<loader version=\"1.0\"><application id=\"notes\"><name>Notes</name><required>true</required>"
                      "<version>") +
              version + "</version><fileset Java=\"1.0\"><files>notes.cod</files></fileset></application></loader>");
  }
  // The saved device, holding the application's module at the version
  // when one is given.
  void SavedDevice(const char* moduleVersion = nullptr) {
    DeviceConfig config;
    config.SetParameter(DeviceConfig::kHardwareID, 0x04001503);
    config.SetParameter(DeviceConfig::kPIN, 5);
    config.SetParameter(DeviceConfig::kFlashSizeKB, 16384);
    config.SetOSModule(std::make_shared<GhostModule>("net_qor_os", "4.2.0.1", 4, 0, 0x04001503, 0, nullptr));
    if (moduleVersion)
      config.AddModule(std::make_shared<GhostModule>("net_qor_notes", moduleVersion, 4, 0, 0x04001503, 0, nullptr));
    ASSERT_TRUE(config.SaveToXML(history.c_str(), nullptr, nullptr, false));
  }
};

TEST_F(VersionCheckWithApplications, TheUpdateIsOfferedWhenAnApplicationWouldChange) {
  Application("4.2.1.7");
  // The dialog lists the database's top-level packages that the device
  // would gain or update: each with its device action.
  std::vector<std::string> listed;
  frontEnds.onUpdateDialog = [&](VersionCheckPackages& packages) {
    packagedb::PackageDB* database = packages.Database();
    ASSERT_NE(database, nullptr);
    packagedb::Package* root = database->GetRoot();
    ASSERT_NE(root, nullptr);
    for (int i = 0; i < root->GetChildCount(); ++i)
      if (packagedb::Package* package = root->GetChild(i)) {
        const char* name = package->GetText(PackageItem::kName);
        listed.push_back(std::string(name ? name : "?") + " " +
                         std::to_string(package->GetDeviceAction(database, false)));
      }
  };
  struct Case {
    const char* onDevice;
    int status;
    std::vector<std::string> listed;
  } cases[] = {{nullptr, 67, {"Notes 2"}},    // 259: to be installed, the update dialog (no device named)
               {"4.2.1.6", 67, {"Notes 3"}},  // 259: to be updated
               {"4.2.1.7", 66, {}}};          // 258: nothing would change, no dialog
  frontEnds.updateAnswer = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.onDevice ? c.onDevice : "none");
    frontEnds.calls.clear();
    listed.clear();
    SavedDevice(c.onDevice);
    EXPECT_EQ(Check(), c.status);
    EXPECT_EQ(frontEnds.calls.size(), c.status == 67 ? 1u : 0u);
    EXPECT_EQ(listed, c.listed);
  }
}

}  // namespace
}  // namespace entry_test
