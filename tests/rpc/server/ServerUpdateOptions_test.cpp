// The update's options and its validation through the server, on a real
// package database and the engine's own checks of the scripted
// programmers.

#include "PackageServerFixture.h"
#include "programmers/morrowkit/groups/MorrowkitModuleGroup.h"

namespace {

// The tests send requests to the server through the RPC client and compare both the reply packets
// and the state left in the engine. Options() stores the update choices, Validate() runs the
// check, and Flag() and Member() read the reply's validate_res members. Before a call the tests
// set the input on the engine side: erase reasons, sector counts and the findings the scripted
// device check will report. Order matters: anything that shapes the device or the package database
// is set before the connection and summary that Ready() makes, and sector counts after it.
class ServerUpdateOptionsTest : public PackageServerTest {
 protected:
  // Connected, with the package database loaded and no erase reason left
  // from the summary.
  void Ready() {
    // A fatal assertion leaves only the function it stands in, so after a failed connection
    // Ready() returns here but the calling test goes on.
    ASSERT_EQ(Connect(), 0);
    Summary();
    ClearReasons();
    client->Clear();
  }
  // The reasons are bit masks. 0xFF covers the reason bits these tests use (0x01, 0x02, 0x04, 0x08
  // and 0x40), so one call for each set removes them together.
  void ClearReasons() {
    engine->SetAppAreaEraseReason(0xFF, false);
    engine->SetAppDataEraseReason(0xFF, false);
  }
  // A negative group leaves opt_grp out of the request altogether. Names are given without their
  // "upd_opts:" prefix. The call has to return 1 without a loader result even when the server
  // ignores the options, so a test must look at the engine or the server to see whether they were
  // taken.
  CTRPC::RpcPacket Options(int group, std::initializer_list<std::pair<const char*, int32_t>> ints = {},
                           std::initializer_list<std::pair<const char*, const char16_t*>> texts = {}) {
    CTRPC::RpcPacket params, results;
    if (group >= 0) params.SetParamInt("upd_opts:opt_grp", group);
    for (const auto& [name, value] : ints) params.SetParamInt(std::string("upd_opts:") + name, value);
    for (const auto& [name, value] : texts) params.SetParamString(std::string("upd_opts:") + name, value);
    EXPECT_EQ(Call(u"set_update_options", params, &results), 1);
    EXPECT_FALSE(Has(results, "result:loader_result"));
    return results;
  }
  // The call itself returns 1 even when the check finds problems. The outcome travels in the
  // packet as "result:loader_result", which is absent when there is nothing to stop the update.
  CTRPC::RpcPacket Validate() {
    CTRPC::RpcPacket results;
    EXPECT_EQ(Call(u"validate_update", CTRPC::RpcPacket(), &results), 1);
    return results;
  }
  // Writes straight into the engine's own configuration through the reference, so the next check
  // sees the values without a further call. The sector size is fixed at 512, the number expected
  // back as bytes_per_sector.
  void Sectors(uint32_t total, uint32_t minimum, uint32_t applications = 0) {
    DeviceConfig& config = engine->GetDeviceConfigForPackages();
    config.SetParameter(DeviceConfig::kTotalSectors, total);
    config.SetParameter(DeviceConfig::kMinFileSysSectors, minimum);
    config.SetParameter(DeviceConfig::kBytesPerSector, 512);
    config.SetParameter(DeviceConfig::kAppSectors, applications);
  }
  // Reads any integer member, not just yes or no answers: req_sectors comes back through it as
  // 600, for example.
  static int Flag(const CTRPC::RpcPacket& results, const char* member) {
    return Int(results, std::string("result:validate_res:") + member);
  }
  static std::u16string Member(const CTRPC::RpcPacket& results, const char* member) {
    return Text(results, std::string("result:validate_res:") + member);
  }
  static uint32_t Parameter(const DeviceConfig& config, int id) {
    // Starts at 0 so that a parameter GetParameter() does not fill in compares as 0 in the tables.
    uint32_t value = 0;
    config.GetParameter(id, &value);
    return value;
  }
};

// Group 0 turns the erase options into reason bits, unless a forcing bit stands. Without options,
// 0x01 and 0x01 both fall to 0. A forced area erase (0x08) keeps its value and erase_apps adds
// neither 0x01 nor the data bit 0x04, while erase_filesys still adds 0x01 to the data reasons. A
// forced data erase (0x02) stays although erase_filesys is 0, and the unforced area bit is
// cleared.
TEST_F(ServerUpdateOptionsTest, BackupAndEraseChoicesUnlessAnEraseIsForced) {
  ASSERT_EQ(Connect(), 0);
  const struct {
    const char* name;
    uint32_t area, data;  // the reasons before
    std::vector<std::pair<const char*, int32_t>> options;
    uint32_t expectedArea, expectedData;
    // Expected from GetBackupChoice(), IsFullBackup() and IsBackupWithPassword(). Rows that send
    // no backup option expect true, true, false; a backup_emails value of 2 has to turn the full
    // backup off.
    bool backup, emails, encryption;
  } cases[] = {
      {"only the group", 0x01, 0x01, {}, 0x00, 0x00, true, true, false},
      {"applications erased on an ARM device", 0, 0, {{"erase_apps", 1}}, 0x01, 0x04, true, true, false},
      {"file system erased", 0, 0, {{"erase_filesys", 1}}, 0x00, 0x01, true, true, false},
      {"area erase forced", 0x08, 0, {{"erase_apps", 1}, {"erase_filesys", 1}}, 0x08, 0x01, true, true, false},
      {"data erase forced", 0x01, 0x02, {{"erase_filesys", 0}}, 0x00, 0x02, true, true, false},
      {"backup choices", 0, 0, {{"backup_data", 0}, {"backup_emails", 2}, {"backup_encryption", 1}}, 0, 0, false,
       false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One engine serves all rows, so bits left by the row before must go first. A mask of 0 in the
    // next two calls then adds nothing.
    ClearReasons();
    engine->SetAppAreaEraseReason(c.area, true);
    engine->SetAppDataEraseReason(c.data, true);
    // The request is built by hand because Options() takes initializer lists, which cannot be made
    // from the vectors in the table.
    CTRPC::RpcPacket params, results;
    params.SetParamInt("upd_opts:opt_grp", 0);
    for (const auto& [name, value] : c.options) params.SetParamInt(std::string("upd_opts:") + name, value);
    ASSERT_EQ(Call(u"set_update_options", params, &results), 1);
    EXPECT_FALSE(Has(results, "result:loader_result"));
    EXPECT_EQ(engine->GetAppAreaEraseReasons(), c.expectedArea);
    EXPECT_EQ(engine->GetAppDataEraseReasons(), c.expectedData);
    EXPECT_EQ(engine->GetBackupChoice(), c.backup);
    EXPECT_EQ(engine->IsFullBackup(), c.emails);
    EXPECT_EQ(engine->IsBackupWithPassword(), c.encryption);
  }
}

TEST_F(ServerUpdateOptionsTest, PartitionAndProvisioningGroupsAndTheRest) {
  ASSERT_EQ(Connect(), 0);
  Options(1, {{"app_sectors", 50}});
  EXPECT_EQ(server->GetPartitionAppSectors(), 50);
  // The policy and service book go out as UTF-16 and are expected back as the same hex text in
  // narrow strings, not as decoded bytes.
  Options(2, {{"ms_pin", 0x1234}, {"use_pending_key", 1}}, {{"itpolicy", u"0a0b"}, {"srvbook", u"0c"}});
  EXPECT_EQ(engine->GetProvisionPin(), 0x1234u);
  EXPECT_EQ(engine->GetProvisionPolicy(), "0a0b");
  EXPECT_EQ(engine->GetProvisionServiceBook(), "0c");
  // An unknown group, or none, changes nothing.
  engine->SetBackupChoice(true);
  for (int group : {9, -1}) {
    // Each value differs from what is stored (7 against 50, 0 against a backup choice of true, 9
    // against 0x1234), so an option taken in spite of the group would show.
    Options(group, {{"app_sectors", 7}, {"backup_data", 0}, {"ms_pin", 9}});
    EXPECT_EQ(server->GetPartitionAppSectors(), 50);
    EXPECT_EQ(engine->GetProvisionPin(), 0x1234u);
    EXPECT_TRUE(engine->GetBackupChoice());
  }
  // The partition choice stays for the next device.
  CTRPC::RpcPacket results;
  ASSERT_EQ(Call(u"disconnect_device", CTRPC::RpcPacket(), &results), 1);
  EXPECT_EQ(server->GetPartitionAppSectors(), 50);
}

// Calls SetupDeviceConfig() directly, since the new configuration is not visible in a reply. The
// file system gets what the applications leave of 1000 sectors. A need of 850 leaves 150, exactly
// the minimum, and passes; 900 leaves 100 and fails with 7; 1020 gives -20, so the difference has
// to be worked out as a signed number.
TEST_F(ServerUpdateOptionsTest, TheNewConfigurationFromTheChecksFindings) {
  Ready();
  const struct {
    const char* name;
    std::vector<LoadProblem> problems;
    // Area reasons before the call. A thunk finding adds 0x40 when this is 0, but leaves the
    // reasons alone when 0x01 already erases the area.
    uint32_t areaBefore;
    int result;
    // Expected values after a successful call. Rows with a nonzero result leave the loop before
    // these are compared.
    uint32_t area, data, thunk, applications, fileSystem;
    const char* logged;
  } cases[] = {
      {"no problem", {}, 0, 0, 0, 0, 0, 300, 0, nullptr},
      {"an error", {LoadProblem(3, 0, nullptr, nullptr)}, 0, 7, 0, 0, 0, 0, 0, nullptr},
      {"a warning", {LoadProblem(12, 40, nullptr, nullptr)}, 0, 0, 0, 0, 0, 300, 0, nullptr},
      {"thunk area", {LoadProblem(8, 12, nullptr, nullptr)}, 0, 0, 0x40, 0, 12, 300, 0, nullptr},
      {"thunk area, area already erased", {LoadProblem(8, 12, nullptr, nullptr)}, 0x01, 0, 0x01, 0, 12, 300, 0,
       nullptr},
      {"shrink", {LoadProblem(1, 850, nullptr, nullptr)}, 0, 0, 0, 0x02, 0, 850, 150, nullptr},
      {"too small",
       {LoadProblem(1, 900, nullptr, nullptr)},
       0,
       7,
       0,
       0,
       0,
       0,
       0,
       "Configuration is unworkable: filesystem too small (apps require it be reduced to 100, minimum is 150"},
      {"larger than the flash",
       {LoadProblem(1, 1020, nullptr, nullptr), LoadProblem(12, 1, nullptr, nullptr)},
       0,
       7,
       0,
       0,
       0,
       0,
       0,
       "Configuration is unworkable: filesystem too small (apps require it be reduced to -20, minimum is 150"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ClearReasons();
    engine->SetAppAreaEraseReason(c.areaBefore, true);
    // Every row starts with 300 application sectors, so an untouched area shows as 300. The file
    // system size is expected to be written only when it shrinks, as 1000 - 850 = 150.
    Sectors(1000, 150, 300);
    java().validateProblems = c.problems;
    DeviceConfig newConfig;
    EXPECT_EQ(server->SetupDeviceConfig(newConfig), c.result);
    if (c.logged) {
      EXPECT_TRUE(Logged(c.logged, 1)) << LogText();
    }
    if (c.result != 0) {
      // Nothing changes on the way to an unworkable configuration.
      EXPECT_EQ(engine->GetAppDataEraseReasons(), 0u);
      continue;
    }
    EXPECT_EQ(engine->GetAppAreaEraseReasons(), c.area);
    EXPECT_EQ(engine->GetAppDataEraseReasons(), c.data);
    EXPECT_EQ(Parameter(newConfig, DeviceConfig::kThunkSectors), c.thunk);
    EXPECT_EQ(Parameter(newConfig, DeviceConfig::kAppSectors), c.applications);
    EXPECT_EQ(Parameter(newConfig, DeviceConfig::kFileSysSectors), c.fileSystem);
    EXPECT_EQ(Parameter(newConfig, DeviceConfig::kHardwareID), kArmId);
  }
}

TEST_F(ServerUpdateOptionsTest, NothingToLoadWithoutASystemPackageOrASavedDevice) {
  // Replaced before connecting, so that the database is built with this one ordinary package and
  // no system package. The answer is then 19, distinct from the 7 of an unworkable configuration.
  built->build = [](packagedb::PackageDB& db) {
    AddPackage(db, "lonely");
    db.RefreshSelection();
  };
  ASSERT_EQ(Connect(), 0);
  Summary();
  DeviceConfig newConfig;
  EXPECT_EQ(server->SetupDeviceConfig(newConfig), 19);
}

TEST_F(ServerUpdateOptionsTest, AValidationWithoutProblems) {
  Ready();
  const CTRPC::RpcPacket results = Validate();
  EXPECT_FALSE(Has(results, "result:loader_result"));
  EXPECT_EQ(Flag(results, "enough_mem"), 1);
  // The sizes accompany findings about space or the thunk area; with no finding they stay 0.
  for (const char* member : {"bytes_per_sector", "app_area_sectors", "req_sectors"})
    EXPECT_EQ(Flag(results, member), 0) << member;
  EXPECT_EQ(Member(results, "alert"), u"");
  EXPECT_EQ(Member(results, "warning"), u"");
  EXPECT_NE(Member(results, "act_summary"), u"");
  // The package database holds a system package: the erase choices are
  // offered, none forced.
  EXPECT_EQ(Flag(results, "erase_fs_recommended"), 1);
  EXPECT_EQ(Flag(results, "erase_apps_recommended"), 1);
  EXPECT_EQ(Flag(results, "erase_fs_required"), 0);
  EXPECT_EQ(Flag(results, "erase_fs"), 0);
  // Provisioning from the mail server is never offered to the server's
  // client: the server's runs are not the wizard's.
  EXPECT_EQ(Flag(results, "provision"), 0);
}

// Validation reports a shortage instead of curing it when no partition choice was sent. A need of
// 600 would leave a file system of 400, well above the minimum of 100, yet the answer is 7 with
// enough_mem 0.
TEST_F(ServerUpdateOptionsTest, ProblemsOfTheNewConfiguration) {
  Ready();
  Sectors(1000, 100, 300);
  struct Case {
    const char* name;
    std::vector<LoadProblem> problems;
    int result;  // -9999: none
    int enough;
    // The alert is a fixed heading for the kind of problem. The error is fixed text for a
    // shortage, but for another error it is the text carried by the LoadProblem itself.
    std::u16string alert, error;
    // Filled according to the finding: a shortage gives all three, a thunk change gives the sector
    // size and current area but no requirement, and a plain error leaves them 0.
    int bytes, area, required;
  };
  const Case cases[] = {
      {"short of space",
       {LoadProblem(1, 600, nullptr, nullptr)},
       7,
       0,
       u"Insufficient Application Space",
       u"There is not enough space on your device for your application selections.",
       512,
       300,
       600},
      {"an error", {LoadProblem(3, 0, nullptr, "Module m cannot be loaded")}, 7, 0, u"Invalid Configuration",
       u"Module m cannot be loaded", 0, 0, 0},
      {"a thunk change", {LoadProblem(8, 12, nullptr, nullptr)}, -9999, 1, u"", u"", 512, 300, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    java().validateProblems = c.problems;
    const CTRPC::RpcPacket results = Validate();
    EXPECT_EQ(Int(results, "result:loader_result"), c.result);
    EXPECT_EQ(Flag(results, "enough_mem"), c.enough);
    EXPECT_EQ(Member(results, "alert"), c.alert);
    EXPECT_EQ(Member(results, "error"), c.error);
    // The integers under their own names.
    EXPECT_EQ(Flag(results, "bytes_per_sector"), c.bytes);
    EXPECT_EQ(Flag(results, "app_area_sectors"), c.area);
    EXPECT_EQ(Flag(results, "req_sectors"), c.required);
  }
}

TEST_F(ServerUpdateOptionsTest, ThePartitionChoiceTakesItsSectorsFromTheCheck) {
  Ready();
  Sectors(1000, 150, 300);
  // The applications need 400 sectors while the area is smaller; a warning
  // keeps the sizes in the answer.
  java().onValidate = [](DeviceConfig& config, std::vector<LoadProblem>& problems) {
    uint32_t applications = 0;
    config.GetParameter(DeviceConfig::kAppSectors, &applications);
    if (applications < 400) problems.emplace_back(LoadProblem::kNoAppSectors, 400, nullptr, nullptr);
    problems.emplace_back(LoadProblem::kLowDataSpace, 10, nullptr, nullptr);
  };
  // Set beforehand so that the first validation can be seen to take it away: with a choice of 0
  // sectors no partition change is made.
  engine->SetAppDataEraseReason(0x02, true);
  Options(1, {{"app_sectors", 0}});
  CTRPC::RpcPacket results = Validate();
  EXPECT_FALSE(engine->HasAppDataEraseReason(0x02));
  EXPECT_EQ(Int(results, "result:loader_result"), 7);
  EXPECT_EQ(Flag(results, "req_sectors"), 400);

  // Any size but 0 would be too vague a guide here: 50 is sent, yet the reply shows 400, the
  // number the check asked for. That leaves 600 sectors, above the minimum of 150, so the change
  // is applied and reason 0x02 returns.
  Options(1, {{"app_sectors", 50}});
  results = Validate();
  EXPECT_FALSE(Has(results, "result:loader_result")) << LogText();
  EXPECT_TRUE(engine->HasAppDataEraseReason(0x02));
  EXPECT_EQ(Flag(results, "enough_mem"), 1);
  EXPECT_EQ(Flag(results, "app_area_sectors"), 400);

  // A choice that leaves too small a file system is not applied.
  java().onValidate = [](DeviceConfig&, std::vector<LoadProblem>& problems) {
    problems.emplace_back(LoadProblem::kNoAppSectors, 1020, nullptr, nullptr);
  };
  results = Validate();
  EXPECT_FALSE(engine->HasAppDataEraseReason(0x02));
  EXPECT_EQ(Int(results, "result:loader_result"), 7);
  EXPECT_EQ(Flag(results, "enough_mem"), 0);
  EXPECT_EQ(Member(results, "alert"), u"Insufficient Application Space");
  EXPECT_TRUE(Logged("Configuration is unworkable: filesystem too small (apps require it be reduced to -20, "
                     "minimum is 150",
                     1));
}

TEST_F(ServerUpdateOptionsTest, AnApplicationWhoseDependenciesAreMissing) {
  built->build = [this](packagedb::PackageDB& db) {
    // The fixture's usual packages come first; the package "n" among them is then changed into the
    // application under test.
    Build(db);
    DbPackage* app = db.FindPackage("n");
    app->SetText(PackageItem::kName, qor::QORString("app"));
    app->AddDependency(packagedb::PackageDependency("a", ""));
    app->AddDependency(packagedb::PackageDependency("x", ""));
    app->SetSelected(true);
    // Has to follow the changes to the dependencies and the selection, so that the selection is
    // worked out from them.
    db.RefreshSelection();
  };
  // The device holds a group the database does not know.
  java().fill = [this](DeviceConfig& config) {
    config.SetOSModule(MakeModule(DeviceModule::kArm, "os", "4.5.0.100", true));
    config.AddModule(MakeModule(DeviceModule::kJava, "net_qor_os", "4.5.0.12"));
    config.AddModuleGroup(DeviceConfig::ShareGroup(MorrowkitModuleGroup::Create("ghost", 0)));
  };
  Ready();
  const CTRPC::RpcPacket results = Validate();
  EXPECT_EQ(Int(results, "result:loader_result"), 7);
  EXPECT_EQ(Member(results, "alert"), u"Invalid Configuration");
  // Names x but not a, which the database can supply. The unknown group on the device is not
  // mentioned either.
  EXPECT_EQ(Member(results, "error"),
            u"The application \"app\" cannot be loaded, because\nit requires the following applications that are not "
            u"available:\n\n      x");
}

TEST_F(ServerUpdateOptionsTest, WarningsAboutTheActivation) {
  backupAccess = true;
  Ready();
  const struct {
    const char* name;
    bool dataErased, gathra, lowByte8, activated;
    // Expected codes, joined by commas. An erase of the data gives 0, and Gathra adds 1; a
    // hardware ID whose low byte is 8 drops the 0 and leaves 1 alone. Without an erase there is no
    // code, whatever the services.
    const char16_t* codes;
  } cases[] = {
      {"nothing erased", false, true, false, true, u""},
      {"erased", true, false, false, false, u"0"},
      {"erased, served by Gathra", true, true, false, false, u"0,1"},
      {"erased, served by Gathra, low byte 8", true, true, true, false, u"1"},
      // Activated, backed up, but applications before 5.0: no reactivation.
      {"erased, activated", true, false, false, true, u"0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ClearReasons();
    engine->SetAppDataEraseReason(0x01, c.dataErased);
    engine->SetBackupChoice(true);
    // Written in every row, because the ID of the low byte 8 row would otherwise stay for the next
    // one.
    engine->GetDeviceConfigForPackages().SetParameter(DeviceConfig::kHardwareID, c.lowByte8 ? 0x04001508 : kArmId);
    flagged().SetServiceFlags(c.gathra, c.activated, false);
    const CTRPC::RpcPacket results = Validate();
    EXPECT_EQ(Member(results, "warning_codes"), c.codes);
    // The text is the same for every code, so the table needs only the codes: a first character of
    // zero means none, and then no text either.
    EXPECT_EQ(Member(results, "warning"),
              *c.codes ? u"Once complete, you must activate your device wirelessly to continue to send and receive "
                         u"email messages and use other Driftwhale services. If you do not want to continue, click "
                         u"Cancel."
                       : u"");
    EXPECT_EQ(Flag(results, "backup_data"), 1);
    EXPECT_EQ(Flag(results, "backup_recommended"), c.dataErased ? 1 : 0);
    EXPECT_EQ(Flag(results, "erase_fs"), c.dataErased ? 1 : 0);
  }
}

// Counterpart of the last row above: the data is erased, but an activated device with a backup and
// applications from 5.0 on can be reactivated, so even the Gathra code is absent.
TEST_F(ServerUpdateOptionsTest, AReactivatedDeviceNeedsNoWarning) {
  backupAccess = true;
  osVersion = "5.0.0.1";  // the applications the load gives
  Ready();
  engine->SetAppDataEraseReason(0x01, true);
  engine->SetBackupChoice(true);
  flagged().SetServiceFlags(true, true, false);
  EXPECT_EQ(Member(Validate(), "warning_codes"), u"");
  // Without the backup the activation is lost.
  engine->SetBackupChoice(false);
  EXPECT_EQ(Member(Validate(), "warning_codes"), u"0,1");
}

TEST_F(ServerUpdateOptionsTest, ThePendingSubscriptionIsAnnounced) {
  Ready();
  const struct {
    int subscribed, update;
    const char16_t* email;
    const char16_t* ending;
  } cases[] = {{1, 0, u"a@x", u"Your email address will be updated.\r\n\r\n"},
               {0, 1, u"a@x", u"Your email address will be updated.\r\n\r\n"},
               {0, 1, u"", u"Your email address will be removed from the update notifications.\r\n\r\n"}};
  // Taken before any subscription is pending. Each later summary must be this text plus one
  // ending, which also shows that a new request replaces the one before.
  const std::u16string plain = Member(Validate(), "act_summary");
  for (const auto& c : cases) {
    CTRPC::RpcPacket params, results;
    params.SetParamString("email", c.email);
    params.SetParamInt("subscribed", c.subscribed);
    params.SetParamInt("update", c.update);
    params.SetParamInt("delay", 1);
    ASSERT_EQ(Call(u"set_subscription", params, &results), 1);
    EXPECT_EQ(Member(Validate(), "act_summary"), plain + c.ending);
  }
}

TEST_F(ServerUpdateOptionsTest, ABundleForSubscribersOnly) {
  Ready();
  // The bundle's applications are newer than the device's and need an
  // eligible device.
  AddBundle("5.0.0.30", "5.0.0.9", "5.0.0.3");
  // Without services the device does not qualify by itself. They stay absent to the end, so the
  // later success comes from the eligibility mark alone.
  engine->GetDeviceConfigForPackages().SetServicesPresent(false);
  CTRPC::RpcPacket results = Validate();
  EXPECT_EQ(Int(results, "result:loader_result"), 7);
  EXPECT_EQ(Member(results, "alert"), u"Invalid Configuration");
  EXPECT_NE(Member(results, "error").find(u"subscription"), std::u16string::npos);
  // Eligible at connection: nothing to say.
  engine->MarkUpgradeEligible();
  EXPECT_FALSE(Has(Validate(), "result:loader_result"));
}

TEST_F(ServerUpdateOptionsTest, ASavedEligibleDeviceNeverGetsTheSubscriptionNotice) {
  backupAccess = true;
  ASSERT_EQ(Connect(), 0);
  // Marked before the save, so that the saved device carries the eligibility. It is kept even
  // though neither data nor applications are saved.
  engine->MarkUpgradeEligible();
  CTRPC::RpcPacket params, results;
  params.SetParamInt("save_opts:save_data", 0);
  params.SetParamInt("save_opts:save_apps", 0);
  ASSERT_EQ(Call(u"save_device", params, &results), 1);
  ASSERT_TRUE(server->GetSavedDevice().eligible);
  // The new device connects without services of its own.
  Call(u"disconnect_device", CTRPC::RpcPacket(), &results);
  ASSERT_EQ(Connect(), 0);
  // Set after the second connection, so that it applies to the new device's configuration and
  // eligibility can come only from the saved one.
  engine->GetDeviceConfigForPackages().SetServicesPresent(false);
  Summary();
  AddBundle("5.0.0.30", "5.0.0.9", "5.0.0.3");
  results = Validate();
  EXPECT_FALSE(Has(results, "result:loader_result"));
  EXPECT_EQ(Member(results, "error"), u"");
}

}  // namespace
