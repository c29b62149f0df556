// The engine's provisioning and backup tests that every front end asks:
// whether mail-server provisioning can be offered, whether it should be,
// and whether a backup can be offered.

#include <filesystem>
#include <string>

#include "loader/engine/EngineTestFixture.h"
#include "PostwickFake.h"
#include "platform/module/Library.h"

namespace fs = std::filesystem;

namespace {

// MakeWith builds the engine by hand because the connector folder is part of the environment,
// which has to be complete before the Loader is constructed. The tests then walk tables of cases,
// with a new engine for each row.
class FrontEndChoicesTest : public EngineTest {
 protected:
  // A connector folder holding the Exchange connector, or nothing.
  std::string ConnectorFolder(bool mapi) {
    // LOADER_HOME must be set, since a std::string cannot be made from a null pointer. The two
    // folder names keep a row without the connector from finding the copy an earlier row left
    // behind.
    const std::string folder = std::string(std::getenv("LOADER_HOME")) + (mapi ? "/mapi" : "/none");
    fs::create_directories(folder);
    // Several rows share this folder. Without overwrite_existing the second copy would throw
    // because the file is already there.
    if (mapi)
      fs::copy_file(std::string(POSTWICK_FAKE_MAPI_DIR) + "/libPostwickMAPI.so", folder + "/libPostwickMAPI.so",
                    fs::copy_options::overwrite_existing);
    return folder;
  }
  Loader& MakeWith(bool mapi, bool allowed) {
    LoaderEnvironment environment = rig.Environment();
    environment.mailConnectorFolder = ConnectorFolder(mapi);
    Loader::Arguments arguments;
    arguments.registryRoot = "Software\\Orvanta\\Driftwhale";
    arguments.provision = allowed;
    // The new engine is built before the assignment destroys the previous one. References returned
    // by earlier calls are dangling afterwards.
    engine = std::make_unique<Loader>(std::move(environment), arguments);
    return *engine;
  }
};

TEST_F(FrontEndChoicesTest, ProvisioningIsOfferedOnlyWhenEveryConditionHolds) {
  // The second row is the one where everything holds; most others change one thing in it. Modes 0,
  // 2 and 6 pass while 1 and 7 do not, and either the mail switch or the service books is enough.
  // PIN 0xF1234567 is refused. Where provisioning is possible, a data erase reason decides whether
  // it should be offered.
  struct Case {
    bool mapi;
    int mode;
    bool allowed, mailSwitch, serviceBooks;
    bool dataReason;
    uint32_t pin;
    bool can, should;
  } cases[] = {
      {false, 2, true, true, false, true, 0, false, false},
      {true, 2, true, true, false, true, 0, true, true},
      {true, 2, true, true, false, false, 0, true, false},
      {true, 6, true, false, true, false, 0x2A3B4C5D, true, true},
      {true, 0, true, true, false, true, 0, true, true},
      {true, 1, true, true, false, true, 0, false, false},
      {true, 7, true, true, false, true, 0, false, false},
      {true, 2, false, true, false, true, 0, false, false},
      {true, 2, true, false, false, true, 0, false, false},
      {true, 2, true, true, false, true, 0xF1234567, false, false},
  };
  for (const Case& c : cases) {
    // A new engine for each row, so that no switch or erase reason is carried over from the row
    // before.
    Loader& loader = MakeWith(c.mapi, c.allowed);
    loader.SetInvocationMode(c.mode);
    loader.SetProvisioningSwitches(c.allowed, c.mailSwitch);
    loader.SetMailProvisioningPossible(c.serviceBooks);
    loader.SetAppDataEraseReason(2, c.dataReason);
    loader.SetConnectParams(Usb(c.pin));
    EXPECT_EQ(loader.CanProvisionFromMailConnector(), c.can) << c.mapi << " mode " << c.mode << " pin " << c.pin;
    EXPECT_EQ(loader.ShouldOfferProvisioning(), c.should) << c.mapi << " mode " << c.mode << " pin " << c.pin;
  }
}

TEST_F(FrontEndChoicesTest, BackupIsOfferedWhenPossibleAndDataIsErased) {
  // Backup modes 0 and 2 allow the offer and 1 prevents it. Area reason 4 prevents it but 0x40
  // does not. Without database access, or without a reason to erase the data, nothing is offered.
  struct Case {
    int backupMode;
    uint32_t areaReason;
    bool databaseAccess, dataReason, offered;
  } cases[] = {{0, 0, true, true, true},   {2, 0, true, true, true},   {0, 0, true, false, false},
               {1, 0, true, true, false},  {0, 4, true, true, false},  {0, 0x40, true, true, true},
               {0, 0, false, true, false}};
  for (const Case& c : cases) {
    Loader::Arguments arguments;
    arguments.backupMode = c.backupMode;
    Loader& loader = Make(arguments);
    loader.GetDeviceConfigForPackages().SetBackupRestoreEnabled(c.databaseAccess);
    loader.SetAppAreaEraseReason(c.areaReason, true);
    loader.SetAppDataEraseReason(4, c.dataReason);
    EXPECT_EQ(loader.CanOfferBackup(), c.offered) << c.backupMode << " " << c.areaReason << " " << c.databaseAccess;
  }
}

}  // namespace
