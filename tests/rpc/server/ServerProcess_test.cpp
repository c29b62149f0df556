// Loader as a real child process serving the test's client.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/devsim/DeviceSimTestSupport.h"
#include "platform/threading/ThreadApi.h"
#include "rpc/core/values/LoaderRpcOptionRecords.h"
#include "rpc/support/RecordingClient.h"
#include "rpc/support/ServerProcess.h"

namespace {

// Runs the loader as a child process with a recording client and checks what only a separate
// process can show: its exit status, its log and the thread its callbacks arrive on. Each test
// creates the client first and the process on top of it, makes its calls, sends "exit" and only
// then waits for the status. Every process gets a folder of its own below LOADER_HOME, which must
// be set because its value goes straight into a std::string.
std::string Folder(const std::string& name) { return std::string(std::getenv("LOADER_HOME")) + "/" + name; }

// The simulator's device managers are registered for the child.
class ServerProcessTest : public devsim_test::SimulatorFixture {};

TEST_F(ServerProcessTest, ExitStatusFollowsTheLastResult) {
  const struct {
    int code;  // -1: no "get_err_descr"
    int status;
  } cases[] = {{-1, 1}, {0, 0}, {7, 3}, {4020, 3}, {5, 2}, {4100, 1}};
  // Numbers the folders run0 to run5, so that no child shares a log with the one before it.
  int run = 0;
  for (const auto& c : cases) {
    RecordingClient client;
    ServerProcess loader(client, Folder("run" + std::to_string(run++)));
    ASSERT_TRUE(loader.Started());
    // A code of -1 skips this call, so the child leaves without having been given a result; its
    // log then reports 6 while the process exits with 1. Otherwise the code passed here decides
    // the status: 7 and 4020 both give 3.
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
  // Starts at -1 so that a value left unset cannot pass for the expected 0.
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
  // An unknown id does not fail the call; it only leaves the "Failed to select" line looked for in
  // the log below.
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
  // All callbacks must carry one thread id, and it must differ from that of the test's own thread.
  for (const auto& callback : callbacks) {
    EXPECT_EQ(callback.thread, callbacks[0].thread);
    EXPECT_NE(callback.thread, static_cast<uint32_t>(win::GetCurrentThreadId()));
  }
  const std::string log = loader.Log();
  EXPECT_NE(log.find("Exit. Method \"connect_device\" succeeded"), std::string::npos) << log;
  EXPECT_NE(log.find("Failed to select none.such"), std::string::npos);
  // The password given to connect_device must not turn up anywhere in the child's log.
  EXPECT_EQ(log.find("secret-pass"), std::string::npos);
}

}  // namespace
