// Saving the old device of a switch through the server.

#include "PackageServerFixture.h"

namespace {

// Drives save_device and checks its effects in four places: the identity and application names the
// server keeps, the engine's choices, the scripted backup and the log. Each test connects a device
// first, since the save reads the connected one. Save sends the request and Lists counts the task
// lists shown to the client meanwhile. The last test carries the saved state over a disconnect and
// a new connection, where the next summary uses it.
class ServerSaveTest : public PackageServerTest {
 protected:
  // With withOptions false neither option is put into the packet, which the server answers with
  // result 3. The check inside covers only the call itself; the loader's result is left for the
  // caller to read.
  CTRPC::RpcPacket Save(int saveData, int saveApps, bool withOptions = true) {
    CTRPC::RpcPacket params, results;
    if (withOptions) {
      params.SetParamInt("save_opts:save_data", saveData);
      params.SetParamInt("save_opts:save_apps", saveApps);
    }
    EXPECT_EQ(Call(u"save_device", params, &results), 1);
    return results;
  }
  int Lists(int operation) {
    int lists = 0;
    // The comparison adds 1 for a task list of the wanted operation and 0 for others.
    for (const auto& call : client->Calls(u"update_tasks"))
      lists += Int(call.params, "param:task_summary:op") == operation;
    return lists;
  }
};

TEST_F(ServerSaveTest, MissingOptionsAreRefused) {
  ASSERT_EQ(Connect(), 0);
  EXPECT_EQ(Int(Save(0, 0, false), "result:loader_result"), 3);
  // A refused save records no identity, so the pin is still 0.
  EXPECT_EQ(server->GetSavedDevice().pin, 0u);
}

TEST_F(ServerSaveTest, JavaDeviceIsLoadedBackedUpAndItsApplicationsNamed) {
  backupAccess = true;
  ASSERT_EQ(Connect(), 0);
  // Switched on beforehand, so that finding it off after the save shows that the save changed it.
  engine->SetBackupChoice(true);
  client->Clear();
  // The answer names the connected device's own pin; that match is what lets the policy "P" be
  // kept.
  client->Script(u"get_provision_options",
                 {RecordingClient::Values({{"upd_opts:ms_pin", static_cast<int32_t>(kPin)}}, {{"upd_opts:itpolicy", u"P"}})});
  const CTRPC::RpcPacket results = Save(0, 1);
  // A completed backup answers without a loader result.
  EXPECT_FALSE(Has(results, "result:loader_result"));
  EXPECT_EQ(Lists(4), 1);
  EXPECT_EQ(Lists(5), 1);
  EXPECT_EQ(backup->runs, 1);
  EXPECT_FALSE(engine->GetBackupChoice());
  EXPECT_TRUE(engine->GetBackupOtaApplicationsChoice());
  EXPECT_EQ(engine->GetInvocationMode(), 8);
  const LoaderRpcServer::SavedDevice& saved = server->GetSavedDevice();
  EXPECT_EQ(saved.pin, kPin);
  EXPECT_EQ(saved.hardwareId, kArmId);
  EXPECT_EQ(saved.vendorId, 100u);
  EXPECT_EQ(saved.platformVersion, "4.5.0.100");
  EXPECT_EQ(saved.applicationsVersion, "4.5.0.12");
  // The provisioning answer is for this device: kept, and switched on.
  EXPECT_EQ(engine->GetProvisionPin(), kPin);
  EXPECT_EQ(engine->GetProvisionPolicy(), "P");
  EXPECT_TRUE(engine->IsProvisioningAllowed());
  EXPECT_TRUE(engine->IsMailProvisioningSwitchOn());
  EXPECT_TRUE(Logged("Loading device's configuration...", 20));
  EXPECT_TRUE(Logged("Validating backup data...", 20));
  EXPECT_TRUE(Logged("Device configuration to save:"));
  // The packages the load keeps that come from a descriptor source.
  EXPECT_EQ(server->GetSavedApplicationNames(), (std::vector<std::string>{"a", "a,b", "c"}));
  // Each saved name must be explained in the log, either by an available package source or by a
  // backup of its module group.
  for (const std::string& name : server->GetSavedApplicationNames())
    EXPECT_TRUE(Logged("Package source is available for module group \"" + name + "\"", 20) ||
                Logged("Module group \"" + name + "\" has been backed up", 20))
        << name;
}

TEST_F(ServerSaveTest, DeviceWithoutJavaSavesNoApplications) {
  // Must follow Connect, which fills the configuration being altered here.
  ASSERT_EQ(Connect(), 0);
  // Read from its bootrom, the device shows no Java environment.
  engine->GetDeviceConfigForPackages().SetParameter(DeviceConfig::kJVMLevel, 0);
  client->Clear();
  // No backup possible either (no database access): nothing runs.
  EXPECT_EQ(Int(Save(1, 1), "result:loader_result"), 0);
  EXPECT_EQ(Lists(4), 0);
  EXPECT_EQ(Lists(5), 0);
  EXPECT_EQ(backup->runs, 0);
  EXPECT_TRUE(server->GetSavedApplicationNames().empty());
  // The identity and the invocation mode are set even though no backup ran.
  EXPECT_EQ(server->GetSavedDevice().pin, kPin);
  EXPECT_EQ(engine->GetInvocationMode(), 8);
}

TEST_F(ServerSaveTest, ProvisioningForAnotherDeviceIsDropped) {
  ASSERT_EQ(Connect(), 0);
  // Pin 7 is not the connected device's, so the policy and the service book are both dropped along
  // with it.
  client->Script(u"get_provision_options",
                 {RecordingClient::Values({{"upd_opts:ms_pin", 7}}, {{"upd_opts:itpolicy", u"P"}, {"upd_opts:srvbook", u"S"}})});
  Save(0, 0);
  EXPECT_EQ(engine->GetProvisionPin(), 0u);
  EXPECT_EQ(engine->GetProvisionPolicy(), "");
  EXPECT_EQ(engine->GetProvisionServiceBook(), "");
}

TEST_F(ServerSaveTest, FailedBackupKeepsTheIdentityAndNamesNothing) {
  // The backup's own result, 2, comes back as the loader result. The identity is kept all the
  // same, but no application is named.
  backup->result = 2;
  ASSERT_EQ(Connect(), 0);
  EXPECT_EQ(Int(Save(1, 1), "result:loader_result"), 2);
  EXPECT_EQ(server->GetSavedDevice().pin, kPin);
  EXPECT_TRUE(server->GetSavedApplicationNames().empty());
}

TEST_F(ServerSaveTest, NewDeviceGetsTheSavedDescriptorFromThePathTheEngineKept) {
  ASSERT_EQ(Connect(), 0);
  Save(0, 1);
  // Without saved names the loop over them further down would check nothing.
  ASSERT_FALSE(server->GetSavedApplicationNames().empty());
  // Where the backup wrote the old device's descriptor (a private folder).
  const std::string kept = home + "/private/saved.alx";
  std::filesystem::create_directories(home + "/private");
  std::ofstream(kept) << "<loader version=\"1.0\"><application id=\"net.saved\"><name>Saved</name>"
                         "<fileset Java=\"1.0\"><files>saved.cod</files></fileset></application></loader>";
  std::ofstream(home + "/private/saved.cod") << "cod";
  // Tells the engine where the descriptor lies; the summary after the reconnect takes the
  // additional source from this path.
  engine->SetOtaListPath(kept);
  CTRPC::RpcPacket none, results;
  ASSERT_EQ(Call(u"disconnect_device", none, &results), 1);
  ASSERT_EQ(Connect(), 0);
  const CTRPC::RpcPacket summary = Summary({{"excl_local", 1}});
  EXPECT_EQ(Int(summary, "result:loader_result"), 0);
  EXPECT_FALSE(LoggedContaining("No additional saved package source added"));
  // "net.saved" is defined only in the descriptor written above, so finding it proves that the
  // file was read.
  ASSERT_NE(built->database->FindPackage("net.saved"), nullptr);
  for (const std::string& name : server->GetSavedApplicationNames())
    EXPECT_NE(built->database->FindPackage(name.c_str())->GetLoadAction(), 0) << name;

  // Without a kept path nothing is read from a folder of a guessed name.
  engine->SetOtaListPath("");
  ASSERT_EQ(Call(u"disconnect_device", none, &results), 1);
  ASSERT_EQ(Connect(), 0);
  Summary({{"excl_local", 1}});
  // The first summary was checked to lack this line, so it can only come from the second one.
  EXPECT_TRUE(LoggedContaining("No additional saved package source added"));
}

}  // namespace
