// The version check through the server: its answers, and its dialogs on
// the serving thread through the front ends' seam.

#include <atomic>

#include "ServerFixture.h"
#include "device_config/DeviceConfig.h"
#include "loader/entry/LoaderFrontEnds.h"
#include "platform/threading/ThreadApi.h"

namespace {

// The dialogs' seam: answers from the test, records where they ran.
class ScriptedDialogs : public LoaderFrontEnds {
 public:
  bool IsHostAvailable() override { return false; }
  int LaunchExt(Loader&, const LoaderSettings&, const std::string&) override { return 2; }
  // Stands in for the user: versionCheckAnswer is the dialog's result, where 0 means going on and
  // 1 ending without a configuration. The arguments and the thread are kept for the test to
  // compare.
  int RunVersionCheckDialog(Loader& engine, bool forcedLoad, const DeviceConfig*) override {
    ++versionChecks;
    mandatory = forcedLoad;
    thread = win::GetCurrentThreadId();
    // Imitates a dialog that puts itself in the server's place as the engine's sink and leaves
    // none behind.
    if (takeSink) engine.SetSink(nullptr);
    return versionCheckAnswer;
  }
  // The comma expression counts the call and then returns 2.
  int RunUpdateDialog(VersionCheckPackages&, int, const std::string&) override { return ++updates, 2; }
  void RunLoaderWizard(Loader&, const WizardOptions&) override {}
  bool CreateModelessLoaderWizard(Loader&, const WizardOptions&) override { return false; }
  bool PreTranslateWizardMessage(const win::MSG&) override { return false; }
  bool RunDeviceSwitchWizard(Loader&, const DeviceSwitchOptions&) override { return false; }
  int RunForceLoadServer(Loader&, const std::string&) override { return 2; }
  int RunRpcServer(Loader&, const RpcServerOptions&) override { return 2; }

  int versionChecks = 0, updates = 0, versionCheckAnswer = 1;
  bool mandatory = false, takeSink = false;
  // Written on the serving thread and read on the test's; 0 means that no dialog has run.
  std::atomic<DWORD> thread{0};
};

class ServerVersionCheckTest : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    MakeEngine();
  }
  // The callback runs on the serving thread before a dialog and tells whether there is a display
  // to show it on. It outlives this function, so display is captured by value. Waiting comes last,
  // once the dialogs are in place.
  void ServeWithDialogs(bool display) {
    Serve();
    server->SetDialogs(RpcServerDialogs{&dialogs, [this, display] {
                                          prepareThread = win::GetCurrentThreadId();
                                          return display;
                                        }});
    ASSERT_TRUE(WaitServing());
  }
  // Two results are kept apart: the return value is the check's own verchk_status, while status
  // receives what the RPC call returned. A check can end with 0 although the call succeeded with
  // 1.
  int32_t Check(int port, int declines, int32_t* status = nullptr) {
    CTRPC::RpcPacket params, results;
    params.SetParamInt("conn_spec:port", port);
    params.SetParamInt("conn_spec:pin", static_cast<int32_t>(kPin));
    params.SetParamInt("verchk_opts:num_declines", declines);
    const int32_t call = Call(u"version_check", params, &results);
    if (status) *status = call;
    return Int(results, "result:verchk_status");
  }

  ScriptedDialogs dialogs;
  std::atomic<DWORD> prepareThread{0};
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
  // Without the check's options the call itself fails with 0, and no check status is sent.
  EXPECT_EQ(Call(u"version_check", onlySpec, &results), 0);
  EXPECT_FALSE(Has(results, "result:verchk_status"));
}

TEST_F(ServerVersionCheckTest, WithoutASavedConfigurationTheDialogConnectsOnTheServingThread) {
  ServeWithDialogs(true);
  dialogs.versionCheckAnswer = 1;
  // With no declines left the load is forced. The dialog's 1 becomes a check status of 0.
  EXPECT_EQ(Check(0, 0), 0);
  EXPECT_EQ(dialogs.versionChecks, 1);
  EXPECT_TRUE(dialogs.mandatory);  // no deferral left
  EXPECT_NE(dialogs.thread.load(), 0u);
  EXPECT_EQ(dialogs.thread.load(), prepareThread.load());
  // The client receives its callbacks on a different thread from the one that runs the dialog.
  EXPECT_NE(dialogs.thread.load(), client->Calls(u"update_tasks").at(0).thread);
  EXPECT_EQ(engine->GetConnectParams().pin, kPin);
  EXPECT_TRUE(Logged("Invoking version checking UI", 20));
  EXPECT_TRUE(Logged("Version checking UI completed; result = 1", 20));
  // The check's progress: task 29 started, then its first step.
  const auto progress = client->Calls(u"update_progress");
  // Fatal, because the lines below index the first two entries.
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
  // No dialog ran, so the server must still be the engine's sink.
  EXPECT_EQ(engine->GetSink(), server.get());
}

TEST_F(ServerVersionCheckTest, DialogThatTookTheSinkGivesItBack) {
  ServeWithDialogs(true);
  dialogs.takeSink = true;
  EXPECT_EQ(Check(0, 0), 0);
  // The dialog left the sink null; the server has to put itself back, or it would miss the
  // engine's later notifications.
  EXPECT_EQ(engine->GetSink(), server.get());
  EXPECT_FALSE(engine->IsConnected());
}

TEST_F(ServerVersionCheckTest, SavedConfigurationWithoutSystemSoftwareHasNothingToCompare) {
  DeviceConfig saved;
  saved.SetParameter(DeviceConfig::kPIN, kPin);
  saved.SetParameter(DeviceConfig::kHardwareID, kArmId);
  saved.SetParameter(DeviceConfig::kVendorID, 100);
  // Written before the check so that it finds a configuration with the requested PIN, hardware and
  // vendor, but no system software. The answer is 2, and neither dialog opens.
  ASSERT_TRUE(saved.SaveToXML(history.c_str(), nullptr, nullptr, false));
  ServeWithDialogs(true);
  EXPECT_EQ(Check(0, 1), 2);
  EXPECT_EQ(dialogs.versionChecks, 0);
  EXPECT_EQ(dialogs.updates, 0);
  // A saved configuration without the device's identity is no use.
  DeviceConfig anonymous;
  // The PIN matches, but hardware and vendor are left out, so the answer changes from 2 to 1.
  anonymous.SetParameter(DeviceConfig::kPIN, kPin);
  ASSERT_TRUE(anonymous.SaveToXML(history.c_str(), nullptr, nullptr, false));
  EXPECT_EQ(Check(0, 1), 1);
}

}  // namespace
