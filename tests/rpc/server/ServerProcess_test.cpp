// Loader as a real child process serving the test's client.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/devsim/DeviceSimTestSupport.h"
#include "platform/devsim/java/JavaCod.h"
#include "platform/devsim/java/JavaVmState.h"
#include "platform/threading/ThreadApi.h"
#include "rpc/core/values/LoaderRpcOptionRecords.h"
#include "rpc/support/RecordingClient.h"
#include "rpc/support/ServerProcess.h"

namespace {

std::string Folder(const std::string& name) { return std::string(std::getenv("LOADER_HOME")) + "/" + name; }

// The simulator's device managers are registered for the child.
class ServerProcessTest : public devsim_test::SimulatorFixture {
 protected:
  // A handheld whose Java VM runs applications `applications`.
  void Handheld(const std::string& name, uint32_t pin, const char* applications) {
    Make(name, pin, devsim::DeviceMode::Os, [](devsim::DeviceIdentity& id) {
      id.hardwareId = 0x04001503;
      id.vendorId = 0x64;
      id.coreAppVersion = 0x0405;
    });
    devsim::CodSpec core;
    core.name = "net_qor_os";
    core.version = applications;
    uint16_t handle = 0;
    devsim::JavaVmState state(name);
    ASSERT_TRUE(state.StoreCod(devsim::BuildCod(core), 0, &handle));
  }
  static int32_t Result(const CTRPC::RpcPacket& results) {
    int32_t value = -9999;
    results.GetResultInt("loader_result", &value);
    return value;
  }
  static int32_t Connect(RecordingClient& client, uint32_t pin) {
    CTRPC::RpcPacket spec, results;
    spec.SetParamInt("conn_spec:pin", static_cast<int32_t>(pin));
    if (client.Call(u"connect_device", spec, &results) != 1) return -9999;
    return Result(results);
  }
};

TEST_F(ServerProcessTest, ExitStatusFollowsTheLastResult) {
  const struct {
    int code;  // -1: no "get_err_descr"
    int status;
  } cases[] = {{-1, 1}, {0, 0}, {7, 3}, {4020, 3}, {5, 2}, {4100, 1}};
  int run = 0;
  for (const auto& c : cases) {
    RecordingClient client;
    ServerProcess loader(client, Folder("run" + std::to_string(run++)));
    ASSERT_TRUE(loader.Started());
    if (c.code >= 0) {
      CTRPC::RpcPacket params;
      CTRPC::SetLoaderResultParam(params, c.code);
      EXPECT_EQ(client.Call(u"get_err_descr", params, nullptr), 1) << loader.Output();
    }
    EXPECT_EQ(client.Call(u"exit"), 1) << loader.Output();
    EXPECT_EQ(loader.Wait(), c.status) << "code " << c.code << "\n" << loader.Output();
    if (c.code < 0) {
      EXPECT_NE(loader.Log().find("XML server mode operation completed: result = 6"), std::string::npos)
          << loader.Log();
      EXPECT_NE(loader.Log().find("Enter. Method \"exit\""), std::string::npos);
    }
  }
}

TEST_F(ServerProcessTest, ServesTheSimulatedHandheldEndToEnd) {
  Make("handheld", 0x2A3B4C5D, devsim::DeviceMode::Os, [](devsim::DeviceIdentity& id) {
    id.hardwareId = 0x04001503;
    id.vendorId = 0x64;
    id.coreAppVersion = 0x0405;
  });
  // The device goes to the child: this process lets go of it.
  devsim::Simulator::Instance().Unload();
  RecordingClient client;
  ServerProcess loader(client, Folder("e2e"));
  ASSERT_TRUE(loader.Started());

  CTRPC::RpcPacket spec, connected;
  spec.SetParamInt("conn_spec:pin", 0x2A3B4C5D);
  spec.SetParamString("conn_spec:pwd", u"secret-pass");
  ASSERT_EQ(client.Call(u"connect_device", spec, &connected), 1) << loader.Output();
  int32_t value = -1;
  EXPECT_TRUE(connected.GetResultInt("loader_result", &value));
  EXPECT_EQ(value, 0) << loader.Output();
  EXPECT_TRUE(connected.tags().getInt("result:conn_res:hardware", &value));
  EXPECT_EQ(value, 0x04001503);
  const size_t afterConnect = client.Calls().size();
  EXPECT_GT(afterConnect, 0u);  // the task list and the progress came before the answer

  CTRPC::RpcPacket summary;
  ASSERT_EQ(client.Call(u"get_update_summary", CTRPC::RpcPacket(), &summary), 1);
  EXPECT_TRUE(summary.GetResultInt("loader_result", &value));
  EXPECT_EQ(value, 0);
  CTRPC::RpcPacket select, selected;
  select.SetParamString("app_ids", u"none.such");
  ASSERT_EQ(client.Call(u"select_apps", select, &selected), 1);
  CTRPC::RpcPacket disconnected;
  ASSERT_EQ(client.Call(u"disconnect_device", CTRPC::RpcPacket(), &disconnected), 1);
  EXPECT_TRUE(disconnected.GetResultInt("loader_result", &value));
  EXPECT_EQ(value, 1);
  EXPECT_EQ(client.Call(u"exit"), 1);
  // No handler stored a final result.
  EXPECT_EQ(loader.Wait(), 1) << loader.Output();

  const auto callbacks = client.Calls();
  ASSERT_FALSE(callbacks.empty());
  for (const auto& callback : callbacks) {
    EXPECT_EQ(callback.thread, callbacks[0].thread);
    EXPECT_NE(callback.thread, static_cast<uint32_t>(win::GetCurrentThreadId()));
  }
  const std::string log = loader.Log();
  EXPECT_NE(log.find("Exit. Method \"connect_device\" succeeded"), std::string::npos) << log;
  EXPECT_NE(log.find("Failed to select none.such"), std::string::npos);
  EXPECT_EQ(log.find("secret-pass"), std::string::npos);
}

// A device switch: the old handheld saved, the new one updated, and the
// old one wiped only on the user's Yes while both are attached.
TEST_F(ServerProcessTest, TheOldHandheldOfASwitchIsWipedOnlyWhenTheUserSaysYes) {
  for (const int32_t answer : {7, 6}) {
    const bool yes = answer == 6;
    SCOPED_TRACE(yes ? "yes" : "no");
    // Each run's handhelds stay attached: PINs of their own.
    const uint32_t kOld = yes ? 0x2A3B4C5D : 0x2A3B4C5E, kNew = yes ? 0x11112222 : 0x11112223;
    const std::string run = yes ? "yes" : "no", oldName = "old-" + run, newName = "new-" + run;
    Handheld(oldName, kOld, "4.5.0.12");
    Handheld(newName, kNew, "4.5.0.12");
    devsim::Simulator::Instance().Unload();
    RecordingClient client;
    client.Script(u"message_box", {RecordingClient::Values({{"msgbox_ret", answer}})});
    ServerProcess loader(client, Folder("switch-" + run));
    ASSERT_TRUE(loader.Started());

    ASSERT_EQ(Connect(client, kOld), 0) << loader.Output();
    CTRPC::RpcPacket save, results;
    save.SetParamInt("save_opts:save_data", 0);
    save.SetParamInt("save_opts:save_apps", 0);
    ASSERT_EQ(client.Call(u"save_device", save, &results), 1);
    ASSERT_EQ(Result(results), 0) << loader.Log();
    ASSERT_EQ(client.Call(u"disconnect_device", CTRPC::RpcPacket(), &results), 1);

    ASSERT_EQ(Connect(client, kNew), 0) << loader.Log();
    ASSERT_EQ(client.Call(u"get_update_summary", CTRPC::RpcPacket(), &results), 1);
    ASSERT_EQ(Result(results), 0) << loader.Log();
    client.Clear();
    ASSERT_EQ(client.Call(u"update_device", CTRPC::RpcPacket(), &results), 1);
    EXPECT_EQ(Result(results), 0) << loader.Log();
    std::u16string text;
    results.tags().getString("result:upd_res:result", &text);
    EXPECT_EQ(text, u"The loading operation was successful.") << loader.Log();

    // Asked once; the erase has its own task list.
    const auto boxes = client.Calls(u"message_box");
    ASSERT_EQ(boxes.size(), 1u);
    std::u16string caption;
    boxes[0].params.tags().getString("param:msgbox_title", &caption);
    EXPECT_EQ(caption, u"Device Switch Wizard");
    int erases = 0;
    for (const auto& call : client.Calls(u"update_tasks")) {
      int32_t operation = -1;
      call.params.tags().getInt("param:task_summary:op", &operation);
      erases += operation == 7;
    }
    EXPECT_EQ(erases, yes ? 1 : 0);
    EXPECT_EQ(client.Call(u"exit"), 1);
    loader.Wait();

    // On Yes the old handheld is back to its factory state; the new one
    // keeps its software either way.
    EXPECT_EQ(devsim::JavaVmState(oldName).Modules().empty(), yes) << loader.Log();
    EXPECT_NE(devsim::JavaVmState(newName).FindModuleByName("net_qor_os"), nullptr);
    EXPECT_EQ(loader.Log().find("Security Wiping Device") != std::string::npos, yes);
  }
}

}  // namespace
