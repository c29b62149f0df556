// The update through the server: the engine's write of the new
// configuration with the scripted programmers, the texts of its outcome,
// the reports to a scripted web service and the old device of a switch.

#include "PackageServerFixture.h"
#include "ScriptedWebService.h"
#include "rpc/server/update/UpgradeStatusMessage.h"

namespace {

// Follows update_device from the call to its outcome: whether the configuration is written, which
// texts the client gets, what the web service is told and whether the old device of a switch is
// erased. Ready connects, reads the summary and clears the records, WriteEnds scripts how the
// write finishes, and Update makes the call. Ready has to come first, because the summary sets the
// erase reasons and versions that the update works from. The old device tests replace Ready with
// Switch, which saves one device and then connects another.
constexpr const char16_t* kSuccess = u"The loading operation was successful.";
constexpr const char16_t* kFailure = u"Unable to complete the loading operation";
constexpr const char16_t* kFatal = u"A fatal error has occurred while updating your device's software. Please try again.";
constexpr const char16_t* kRemovedNote =
    u"The update to version 5.0 of the device software may have removed some of the applications on your device. "
    u"You can download them to your device again.";
constexpr const char16_t* kWarningsHead = u"Warnings were encountered during the loading process:";

TEST(UpgradeStatusMessage, PathsStayLocalAndTheServiceGetsOneLine) {
  // The summary and each line are joined by two blanks. Within a line ";" becomes ",", "|" becomes
  // "-" and a path shrinks to its last part, so "/k/logs/backup.vorq" leaves "backup.vorq".
  EXPECT_EQ(UpgradeStatusMessage(2, "overall result 2 [errors encountered: 4011 (abc)]",
                                 {"Copy failed; see /k/logs/backup.vorq | retry"}),
            "Error summary: overall result 2 [errors encountered: 4011 (abc)].  Copy failed, see backup.vorq - retry");
  // Code 0 gives an empty message even when there are lines to tell.
  EXPECT_EQ(UpgradeStatusMessage(0, "overall result 0", {"a line"}), "");
  // With no summary the heading is left out, and "first." gets no second full stop. A word that
  // ends in a slash has no last part, so "/tmp/" and "x/y/" vanish while the blank between them
  // stays.
  EXPECT_EQ(UpgradeStatusMessage(4, "", {"first.", "C:\\Users\\me\\b.vorq\tand /tmp/ x/y/"}),
            "first.  b.vorq\tand  ");
  // The carriage return and the line feed become one blank each, hence two blanks between a and b.
  EXPECT_EQ(UpgradeStatusMessage(4, "overall result 4.", {"a\r\nb"}), "Error summary: overall result 4.  a  b");
  EXPECT_EQ(WithoutLocalPaths("no paths here"), "no paths here");
  // Each word loses everything up to its last slash or backslash, with the blanks between words
  // kept as they are: "trail\c" becomes "c".
  EXPECT_EQ(WithoutLocalPaths("  lead /a/b  trail\\c "), "  lead b  c ");
}

class ServerUpdateDeviceTest : public PackageServerTest {
 protected:
  void SetUp() override {
    // Set ahead of the base set-up so that it already holds while that runs; the lines after it
    // need the server and the programmers that the base provides.
    backupAccess = true;
    PackageServerTest::SetUp();
    UseScriptedWebService(*server, web, bundles);
    java().buildTasks = {15};
  }
  // Attached to the device manager, so that the engine finds the device's
  // channel again after the write.
  void Attach(uint32_t pin) {
    // Tests that loop call this once per case, so a pin that is already attached is left alone and
    // not attached twice.
    for (const MonitorState::Attached& device : rig.monitor->Devices())
      if (device.pin == pin) return;
    MonitorState::Attached device;
    device.pin = pin;
    device.guid = pin == kPin ? u"{0AD0}" : u"{0E00}";
    rig.monitor->Attach(device);
  }
  // Connected, the summary read with `options`, the device's sectors.
  void Ready(std::initializer_list<std::pair<const char*, int32_t>> options = {}) {
    Attach(kPin);
    ASSERT_EQ(Connect(), 0);
    Summary(options);
    // These sizes go into the configuration that Connect filled. With 1000 sectors in all and at
    // least 150 for the file system, applications may take up to 850.
    DeviceConfig& config = engine->GetDeviceConfigForPackages();
    config.SetParameter(DeviceConfig::kTotalSectors, 1000);
    config.SetParameter(DeviceConfig::kMinFileSysSectors, 150);
    // Cleared last, so that Wrote and TaskLists see only what the update itself does and not the
    // connection or the summary.
    client->Clear();
    java().connection.journal.Clear();
  }
  CTRPC::RpcPacket Update() {
    CTRPC::RpcPacket results;
    EXPECT_EQ(Call(u"update_device", CTRPC::RpcPacket(), &results), 1);
    return results;
  }
  // The data backup of the write ends the write with `code`, leaving the
  // engine's texts.
  void WriteEnds(int code, const std::string& error = "", const std::string& warnings = "") {
    // The hook runs later, inside the write, so it captures the code and the texts by value. A
    // code of 0 adds nothing to the result, which lets a successful write still carry warnings.
    backup->onBackup = [this, code, error, warnings](Loader&, OperationResult& write) {
      flagged().SetRunTexts(error, warnings);
      if (code != 0) write.AddCode(code);
      return code;
    };
  }
  // The journal records what reached the programmer, so this tells a write that was made from one
  // refused beforehand.
  bool Wrote() { return java().connection.journal.Contains("Java WriteConfiguration"); }
  int TaskLists(int operation) {
    int lists = 0;
    for (const auto& call : client->Calls(u"update_tasks"))
      lists += Int(call.params, "param:task_summary:op") == operation;
    return lists;
  }
  static std::u16string Member(const CTRPC::RpcPacket& results, const char* member) {
    return Text(results, std::string("result:upd_res:") + member);
  }

  // Both scripts are shared with the server from SetUp on, so a test can change the answers
  // afterwards and read the recorded requests.
  std::shared_ptr<WebClientScript> web = std::make_shared<WebClientScript>();
  std::shared_ptr<BundleDatabaseScript> bundles = std::make_shared<BundleDatabaseScript>();
};

TEST_F(ServerUpdateDeviceTest, ASuccessfulUpdate) {
  Ready();
  const CTRPC::RpcPacket results = Update();
  EXPECT_EQ(Int(results, "result:loader_result"), 0) << LogText();
  EXPECT_EQ(Member(results, "result"), kSuccess);
  EXPECT_EQ(Member(results, "error"), u"");
  EXPECT_EQ(Member(results, "warning"), u"");
  EXPECT_TRUE(Wrote());
  EXPECT_EQ(TaskLists(6), 1);
  // The final result is kept in the engine as well as returned to the client.
  EXPECT_EQ(engine->finalResult, 0);
  // Nothing pending, no report asked for: the service is never reached.
  EXPECT_EQ(web->made, 0);
}

TEST_F(ServerUpdateDeviceTest, TheResultTextsOfEachOutcome) {
  const std::string kept = "/k/b.vorq";
  struct Case {
    const char* name;
    int code;
    std::string error, warnings;
    std::u16string result, errorText;
  };
  const std::u16string restore =
      u"Application data could not be restored to the device.  The backup data file has been saved to \"/k/b.vorq\"."
      u"  To restore your data, connect your device and use the Backup and Restore tool of the Desktop Software to "
      u"restore this file.";
  const std::u16string advice =
      u"An error occurred while loading your device. Please try the following actions:\n- Disconnect your device and "
      u"restart your computer.\n- Restart the loading process.\n- Restore your data from \"/k/b.vorq\" through "
      u"Trevalux by clicking on Backup and Restore.";
  // The first two cases name the kept backup file: 4105 puts its restore text after the fatal one,
  // while 4103 replaces the fatal text with advice and appends the engine's "e". Code 5 has a
  // result line and an explanation of its own. Any text of the engine goes last, after an empty
  // line.
  const Case cases[] = {
      {"restore failed, file kept", 4105, "", "", kFailure, std::u16string(kFatal) + u"\r\n\r\n" + restore},
      {"load failed, file kept", 4103, "e", "", kFailure, advice + u"\r\n\r\ne"},
      {"no connection", 5, "", "", u"Unable to connect to the device",
       u"A connection to the device could not be established. Please ensure that the device is properly connected "
       u"to the cradle or USB cable, and that the cradle or USB cable is connected securely to your computer. Also "
       u"ensure that the device has completed any startup operations. Then run the Sorvane Wizard again."},
      {"another failure with the engine's text", 2, "the details", "", kFailure,
       std::u16string(kFatal) + u"\r\n\r\nthe details"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ready();
    // Set in every case, yet only 4105 and 4103 mention the file; codes 5 and 2 must not.
    engine->SetSecondaryLogFile(kept);
    WriteEnds(c.code, c.error, c.warnings);
    const CTRPC::RpcPacket results = Update();
    EXPECT_EQ(Int(results, "result:loader_result"), c.code);
    EXPECT_EQ(Member(results, "result"), c.result);
    EXPECT_EQ(Member(results, "error"), c.errorText);
    EXPECT_EQ(engine->finalResult, c.code);
    CTRPC::RpcPacket none;
    Call(u"disconnect_device", CTRPC::RpcPacket(), &none);
  }
}

TEST_F(ServerUpdateDeviceTest, AnUnworkableConfigurationIsNeverWritten) {
  Ready();
  // The applications need 900 of the 1000 sectors, which leaves 100 for the file system, below the
  // minimum of 150.
  java().validateProblems = {LoadProblem(1, 900, nullptr, nullptr)};
  const CTRPC::RpcPacket results = Update();
  EXPECT_EQ(Int(results, "result:loader_result"), 7);
  EXPECT_EQ(Member(results, "result"), kFailure);
  EXPECT_EQ(Member(results, "error"), kFatal);
  EXPECT_TRUE(Logged("Configuration is unworkable: filesystem too small (apps require it be reduced to 100, "
                     "minimum is 150",
                     1));
  EXPECT_FALSE(Wrote());
  // The check comes before the task list is shown, yet the client still gets the failure texts and
  // the engine keeps 7 as the final result.
  EXPECT_EQ(TaskLists(6), 0);
  EXPECT_EQ(engine->finalResult, 7);
}

TEST_F(ServerUpdateDeviceTest, AConfigurationWithoutItsIdentityEndsBeforeAnything) {
  Ready();
  // The device's configuration lost its VendorID (the new one copies it).
  DeviceConfig& config = engine->GetDeviceConfigForPackages();
  // Reset drops everything, so the hardware id and the Java level are put back and VendorID is
  // left as the missing part of the identity.
  config.Reset();
  config.SetParameter(DeviceConfig::kHardwareID, kArmId);
  config.SetParameter(DeviceConfig::kJVMLevel, 1);
  const CTRPC::RpcPacket results = Update();
  EXPECT_EQ(Int(results, "result:loader_result"), 3);
  // Unlike an unworkable configuration, this ends without any result texts, task list or backup.
  EXPECT_FALSE(Has(results, "result:upd_res:result"));
  EXPECT_TRUE(client->Calls(u"update_tasks").empty());
  EXPECT_FALSE(Wrote());
  EXPECT_EQ(backup->calls.size(), 0u);
}

TEST_F(ServerUpdateDeviceTest, TheNoteOnApplicationsRemovedByTheFirstFiveZeroReleases) {
  const struct {
    const char* newVersion;
    bool note;
  } cases[] = {{"5.0.1", true}, {"5.1.0", false}, {"5.0.0.0", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.newVersion);
    // Has to be set before Ready, whose connection and summary take the version in.
    osVersion = c.newVersion;
    Ready();
    // The warning "w" makes the client receive a warning text, in which the note has to appear as
    // well.
    WriteEnds(0, "", "w");
    const CTRPC::RpcPacket results = Update();
    ASSERT_EQ(Int(results, "result:loader_result"), 0) << LogText();
    const std::u16string note = c.note ? std::u16string(u"\r\n\r\n") + kRemovedNote : u"";
    EXPECT_EQ(Member(results, "result"), kSuccess + note);
    // The note is given twice: after the success line of the result, and in the warnings between
    // their heading and the engine's own text.
    EXPECT_EQ(Member(results, "warning"), std::u16string(kWarningsHead) + u"\r\n\r\n" +
                                              (c.note ? std::u16string(kRemovedNote) + u"\r\n\r\n" : u"") + u"w");
    CTRPC::RpcPacket none;
    Call(u"disconnect_device", CTRPC::RpcPacket(), &none);
  }
}

TEST_F(ServerUpdateDeviceTest, ReactivationNotes) {
  // Each of the first two flags adds its own note, the activated one first when both are set. With
  // restorable set neither note appears, whatever the other two say.
  const struct {
    bool gathra, activated, restorable;
    const char16_t* tail;
  } cases[] = {
      {false, true, false, u"\r\n\r\nYou need to reactivate your device wirelessly.\r\n\r\n"},
      {true, false, false,
       u"\r\n\r\nAs a Driftwhale Gathra! user, please reactivate your device using the Driftwhale Gathra! "
       u"Console.\r\n\r\n"},
      {true, true, false,
       u"\r\n\r\nYou need to reactivate your device wirelessly.\r\n\r\nAs a Driftwhale Gathra! user, please "
       u"reactivate your device using the Driftwhale Gathra! Console.\r\n\r\n"},
      {true, true, true, u""},
  };
  for (const auto& c : cases) {
    Ready();
    // The system update of the summary erases the application data.
    ASSERT_TRUE(engine->HasAppDataEraseReason(255));
    flagged().SetServiceFlags(c.gathra, c.activated, c.restorable);
    EXPECT_EQ(Member(Update(), "result"), kSuccess + std::u16string(c.tail));
    CTRPC::RpcPacket none;
    Call(u"disconnect_device", CTRPC::RpcPacket(), &none);
  }
}

TEST_F(ServerUpdateDeviceTest, APendingSubscriptionGoesWithTheUpdate) {
  Ready();
  CTRPC::RpcPacket params, results;
  params.SetParamString("email", u"a@x");
  params.SetParamInt("subscribed", 1);
  params.SetParamInt("update", 1);
  // With the delay nothing is sent yet: the request list after the update holds this one
  // subscription and nothing from the call itself.
  params.SetParamInt("delay", 1);
  ASSERT_EQ(Call(u"set_subscription", params, &results), 1);
  // The service refuses the subscription with 5. The update still ends with 0, and the refusal
  // reaches the user only as a warning and the log as a failure.
  web->codes["NotificationSubscription"] = {5};
  results = Update();
  EXPECT_EQ(Int(results, "result:loader_result"), 0);
  EXPECT_EQ(web->Requests(),
            std::vector<std::string>{"NotificationSubscription platform 4.5.0.100 apps 4.6.0.0 email a@x update"});
  EXPECT_TRUE(Logged("Update wevon subscription: platform(4.5.0.100), apps(4.6.0.0), email(a@x)", 20));
  EXPECT_TRUE(Logged("Failed to subscribe for wevon notifications. Error: 5 - scripted failure", 10));
  EXPECT_EQ(Member(results, "warning"),
            std::u16string(kWarningsHead) +
                u"\r\n\r\nThe update notification service is not currently available for your device. Please "
                u"subscribe for update notifications at a later time.");
  // It stays for the next update.
  EXPECT_EQ(server->GetPendingSubscriptionKind(), 3);
  // The identity of the new configuration went to the service.
  ASSERT_FALSE(web->identities.empty());
  EXPECT_EQ(web->identities[0].pin, kPin);
  EXPECT_EQ(web->identities[0].hardwareId, kArmId);
}

TEST_F(ServerUpdateDeviceTest, ReportsToTheServiceWhenTheSummaryAskedForThem) {
  // This option is what makes the update report to the service; the plain Ready of the successful
  // update above leaves it unreached.
  Ready({{"include_wevon", 1}});
  web->answer = u"Yes";
  // The bundle's version, then those of its platform and its applications; all three come back in
  // the report and in its log line.
  AddBundle("4.6.1.9", "4.6.0.2", "4.6.0.0");
  // A write that fails in its data backup and logs a line with a path.
  backup->onBackup = [](Loader&, OperationResult& write) {
    // The failure supplies the "4011 (abc)" of the summary, and the logged line is picked up as
    // the detail that follows it.
    write.AddFailure(4011, "abc", 0);
    LOG_PRINT("Test", 1, "Copy failed; see /k/logs/backup.vorq | retry");
    return 2;
  };
  // An update of the system software (the area is erased): the full form.
  ASSERT_TRUE(engine->HasAppAreaEraseReason(255));
  CTRPC::RpcPacket results = Update();
  EXPECT_EQ(Int(results, "result:loader_result"), 2);
  // The subscription check runs only after a successful update.
  EXPECT_EQ(web->Requests(), std::vector<std::string>{"UpgradeStatus"});
  ASSERT_EQ(web->reports.size(), 1u);
  const RpcUpgradeReport& report = web->reports[0];
  EXPECT_EQ(report.code, 2);
  const std::string message = ScriptedWebClient::Narrow(report.message);
  EXPECT_EQ(message.rfind("Error summary: overall result 2 [errors encountered: 4011 (abc)].  ", 0), 0u) << message;
  EXPECT_NE(message.find("Copy failed, see backup.vorq - retry"), std::string::npos) << message;
  EXPECT_EQ(message.find("/k/"), std::string::npos);
  // The message has to stay on one line and free of the two characters that are replaced, whatever
  // was logged.
  EXPECT_EQ(message.find_first_of("\r\n;|"), std::string::npos);
  EXPECT_EQ(ScriptedWebClient::Narrow(report.bundle), "4.6.1.9");
  EXPECT_EQ(ScriptedWebClient::Narrow(report.targetPlatform), "4.6.0.2");
  EXPECT_EQ(ScriptedWebClient::Narrow(report.previousApplications), "4.5.0.12");
  EXPECT_EQ(ScriptedWebClient::Narrow(report.previousPlatform), "4.5.0.100");
  EXPECT_EQ(report.newPin, kPin);
  EXPECT_EQ(report.newHardwareId, kArmId);
  EXPECT_EQ(report.newVendorId, 100u);
  // Pins, hardware and vendor ids are printed in hexadecimal without leading zeros, so vendor 100
  // shows as 64. Old and new are equal because no device was switched.
  EXPECT_TRUE(LoggedContaining("Update wevon upgrade status - PIN(2A3B4C5D to 2A3B4C5D), hardware(4001503 to "
                               "4001503), vendor(64 to 64), apps(4.5.0.12 to 4.6.0.0), platform(4.5.0.100 to "
                               "4.6.0.2), bundle(4.6.1.9), code(2), remote(0), retries(0), message(Error summary"));

  // A success without an area erase: the short form, and the subscribed
  // owner's subscription moves to the new versions.
  CTRPC::RpcPacket none;
  Call(u"disconnect_device", CTRPC::RpcPacket(), &none);
  Ready({{"include_wevon", 1}});
  // Takes back all the erase reasons that the summary has just set, which is why it must follow
  // Ready; without an area erase the short report is used.
  engine->SetAppAreaEraseReason(0xFF, false);
  // Removes the failing hook of the first half, which would otherwise end this write with 2 again.
  backup->onBackup = nullptr;
  // Forgets the first update's requests, so that the list compared below holds only those of the
  // second.
  web->calls.clear();
  web->codes["UpgradeStatusShort"] = {1997};
  results = Update();
  EXPECT_EQ(Int(results, "result:loader_result"), 0) << LogText();
  // The order matters: the check with the old versions comes first, its "Yes" leads to the move to
  // the new applications, and the status report closes the update.
  EXPECT_EQ(web->Requests(), (std::vector<std::string>{"NotificationCheck apps 4.5.0.12 platform 4.5.0.100",
                                                       "NotificationSubscriptionMove platform 4.5.0.100 apps 4.6.0.0",
                                                       "UpgradeStatusShort"}));
  // The first update's report is still in the list, so the newest one is taken from the end.
  EXPECT_EQ(web->reports.back().code, 0);
  EXPECT_EQ(web->reports.back().message, u"");
  EXPECT_TRUE(Logged("Update wevon upgrade status - apps(4.5.0.12), platform(4.5.0.100), code(0), remote(0), "
                     "retries(0), message(): result \"accepted\"",
                     20));
  // A failed report changes nothing.
  EXPECT_TRUE(Logged("Wevon error encountered: 1997", 10));
  EXPECT_EQ(Member(results, "warning"), u"");
}

class ServerOldDeviceTest : public ServerUpdateDeviceTest {
 protected:
  static constexpr uint32_t kNewPin = 0x11112222;
  // The old device saved (applications 4.5.0.12), the new one connected.
  void Switch() {
    // Only the new device is attached to the device manager here. The old one is connected and
    // saved but stays unattached until a test calls AttachOldDevice.
    Attach(kNewPin);
    ASSERT_EQ(Connect(), 0);
    CTRPC::RpcPacket params, results;
    params.SetParamInt("save_opts:save_data", 0);
    params.SetParamInt("save_opts:save_apps", 0);
    // The save has to happen while the old device is still connected; the server keeps its
    // identity over the disconnect that follows.
    ASSERT_EQ(Call(u"save_device", params, &results), 1);
    ASSERT_EQ(server->GetSavedDevice().pin, kPin);
    Call(u"disconnect_device", CTRPC::RpcPacket(), &results);
    CTRPC::RpcPacket spec;
    spec.SetParamInt("conn_spec:pin", static_cast<int32_t>(kNewPin));
    ASSERT_EQ(Call(u"connect_device", spec, &results), 1);
    ASSERT_EQ(Int(results, "result:loader_result"), 0);
    // Read for the new device, as the update writes what this summary prepared. Clearing comes
    // after it for the same reason as in Ready.
    Summary();
    client->Clear();
    java().connection.journal.Clear();
  }
  void Answers(std::vector<int32_t> answers) {
    std::vector<RecordingClient::Answer> scripted;
    // One scripted answer for each message box, used in the order given.
    for (int32_t answer : answers) scripted.push_back(RecordingClient::Values({{"msgbox_ret", answer}}));
    client->Script(u"message_box", scripted);
  }
  void AttachOldDevice() { Attach(kPin); }
  bool Wiped() { return java().connection.journal.Contains("Java ResetToFactory kind 2"); }
};

TEST_F(ServerOldDeviceTest, NoAnswerErasesNothing) {
  Switch();
  AttachOldDevice();
  // The old device is attached and could be erased, but answer 7 declines: one question, no erase
  // and no task list for it.
  Answers({7});
  const CTRPC::RpcPacket results = Update();
  EXPECT_EQ(Int(results, "result:loader_result"), 0);
  EXPECT_EQ(Member(results, "result"), kSuccess);
  EXPECT_FALSE(Wiped());
  const auto boxes = client->Calls(u"message_box");
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(Text(boxes[0].params, "param:msgbox_title"), u"Device Switch Wizard");
  EXPECT_EQ(Int(boxes[0].params, "param:msgbox_type"), 0x24);
  EXPECT_EQ(TaskLists(7), 0);
}

TEST_F(ServerOldDeviceTest, AnOldDeviceNeverAttachedIsAskedForUntilTheUserGivesUp) {
  Switch();
  // Answer 6 agrees, but the old device is not there, so the question comes again; 7 ends it. That
  // makes three boxes, and the update still counts as a plain success.
  Answers({6, 6, 7});
  const CTRPC::RpcPacket results = Update();
  EXPECT_EQ(Member(results, "result"), kSuccess);
  EXPECT_EQ(client->Calls(u"message_box").size(), 3u);
  EXPECT_FALSE(Wiped());
}

TEST_F(ServerOldDeviceTest, TheAttachedOldDeviceIsWiped) {
  for (bool wipeWorks : {true, false}) {
    SCOPED_TRACE(wipeWorks ? "wiped" : "wipe failed");
    Switch();
    AttachOldDevice();
    Answers({6});
    // With false the erase is still tried, so the journal entry and the task list appear in both
    // rounds. The failure only adds a sentence to the result text; the loader result stays 0.
    java().resetResult = wipeWorks;
    const CTRPC::RpcPacket results = Update();
    EXPECT_EQ(Int(results, "result:loader_result"), 0);
    EXPECT_TRUE(Wiped());
    EXPECT_EQ(TaskLists(7), 1);
    EXPECT_EQ(Member(results, "result"),
              wipeWorks ? std::u16string(kSuccess)
                        : kSuccess + std::u16string(u"\r\n\r\nThe data and options on the old device could not be erased."));
    // The engine's connection parameters must not go on naming the old device once the erase is
    // over.
    EXPECT_EQ(engine->GetConnectParams().pin, 0u);
    EXPECT_EQ(engine->GetConnectParams().deviceGuid, u"");
    // Removes the old device again, so that the second round starts like the first, with only the
    // new one attached when Switch begins its work.
    rig.monitor->Detach(kPin);
    CTRPC::RpcPacket none;
    Call(u"disconnect_device", CTRPC::RpcPacket(), &none);
  }
}

}  // namespace
