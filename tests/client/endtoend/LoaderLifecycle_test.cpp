// The client's start and end of the real Loader: found beside the library
// as make builds it, ended by itself after "exit" with its own status,
// killed after the grace without one, and a call it leaves unanswered.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client/LoaderRpcClientImpl.h"
#include "client/RpcLoaderLauncher.h"
#include "client/support/RecordingHost.h"
#include "client/support/ScriptedServer.h"
#include "client/support/SpawnProbeFiles.h"
#include "rpc/client/LoaderRpcOptionFactories.h"
#include "rpc/core/values/LoaderRpcOptionRecords.h"
#include "rpc/support/RecordingClient.h"

namespace {

// The exit codes the launcher reports.
class ExitRecorder : public RpcLoaderLauncherNotify {
 public:
  void OnLoaderExited(uint32_t code) override {
    std::lock_guard<std::mutex> hold(lock_);
    codes_.push_back(code);
    changed_.notify_all();
  }
  // Waits (generously) for the first report.
  std::vector<uint32_t> WaitForExit() {
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait_for(hold, std::chrono::seconds(60), [&] { return !codes_.empty(); });
    return codes_;
  }
  std::vector<uint32_t> Codes() {
    std::lock_guard<std::mutex> hold(lock_);
    return codes_;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<uint32_t> codes_;
};

// Loader found from the library's real place: ../bin/Loader beside lib/.
RpcLoaderLauncherSettings BuildLayout(uint32_t graceMs = 7000) {
  RpcLoaderLauncherSettings settings;
  settings.libraryPath = TARNWICK_LIBRARY;
  settings.graceMs = graceMs;
  return settings;
}

// Loader refuses to serve without a device manager: the simulator's
// command registers its own.
class LoaderLifecycle : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(std::system((std::string(LOADER_DEVSIM) + " list > /dev/null").c_str()), 0); }
};

TEST(LoaderLifecycleLookup, TheLibraryFindsLoaderWhereMakeBuildsIt) {
  EXPECT_EQ(RpcLoaderLauncher::FindLoaderProgram(TARNWICK_LIBRARY), LOADER_PROGRAM);
}

TEST_F(LoaderLifecycle, AfterExitLoaderEndsByItselfWithItsStatus) {
  RecordingClient client;
  ExitRecorder exits;
  RpcLoaderLauncher launcher(&exits, BuildLayout());
  ASSERT_TRUE(launcher.Launch({}, client.ConnectString().c_str(), {}));
  const long pid = launcher.ProcessId();
  // No handler stored a result: the final result 6 gives status 1.
  EXPECT_EQ(client.Call(u"exit"), 1);
  EXPECT_EQ(exits.WaitForExit(), std::vector<uint32_t>{1});
  client_test::WaitUntilGone(pid);
  EXPECT_FALSE(launcher.HoldsProcess());
  launcher.Shutdown();
  EXPECT_EQ(exits.Codes().size(), 1u);
}

TEST_F(LoaderLifecycle, WithoutExitLoaderIsKilledAfterTheGrace) {
  RecordingClient client;
  ExitRecorder exits;
  RpcLoaderLauncher launcher(&exits, BuildLayout(300));
  ASSERT_TRUE(launcher.Launch({}, client.ConnectString().c_str(), {}));
  const long pid = launcher.ProcessId();
  // Serving: it answers, and waits for "exit" or for this process to end.
  CTRPC::RpcPacket params, results;
  CTRPC::SetLoaderResultParam(params, 6);
  EXPECT_EQ(client.Call(u"get_err_descr", params, &results), 1);
  const auto started = std::chrono::steady_clock::now();
  launcher.Shutdown();
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(300));
  EXPECT_EQ(exits.Codes(), std::vector<uint32_t>{RpcLoaderLauncher::kKilledExitCode});
  EXPECT_TRUE(client_test::ProcessGone(pid));
}

bool PasswordHandheld() {
  return std::system((std::string("echo q7secret | ") + LOADER_DEVSIM +
                      " create handheld --pin 0x2A3B4C5D --mode os --core-version 0x0405 --vendor-id 0x64"
                      " --hardware-id 0x04001503 --password-stdin > /dev/null")
                         .c_str()) == 0;
}

// Loader asks each host's level before it calls it: the device password
// goes to a level-0 host as the plain request, to a level-3 host with the
// device's details.
TEST_F(LoaderLifecycle, LoaderAsksTheHostOnlyAtTheLevelsItOffers) {
  ASSERT_TRUE(PasswordHandheld());
  for (int level : {0, 4}) {
    SCOPED_TRACE(level);
    client_test::RecordingHost host(level);
    host.password = u"q7secret";
    LoaderRpcClientSettings settings;
    settings.launcher = BuildLayout();
    auto* client = new LoaderRpcClientImpl(level == 0 ? host.AsSink() : nullptr, level == 0 ? nullptr : host.AsHost(),
                                           settings);
    ASSERT_TRUE(client->Connect({}));
    LoaderRpcConnectionSpec* spec = NewLoaderRpcConnectionSpec();
    spec->SetInt(2, 0x2A3B4C5D);
    EXPECT_EQ(client->ConnectDevice(spec), 0);
    spec->Release();
    const std::vector<std::string> names = host.Names();
    const auto asked = [&](const char* name) { return std::count(names.begin(), names.end(), name); };
    EXPECT_EQ(asked("GetPassword"), level == 0 ? 1 : 0);
    EXPECT_EQ(asked("GetPasswordEx"), level == 0 ? 0 : 1);
    EXPECT_EQ(client->Exit(), 0);
    client->Release();
  }
}

// A host whose password answer waits for the test.
class WaitingHost : public client_test::RecordingHost {
 public:
  WaitingHost() : RecordingHost(0) {}
  void GetPassword(LoaderRpcClientV2* client, int32_t maxAttempts, int32_t triesLeft, char16_t* buffer) override {
    gate.Wait();
    RecordingHost::GetPassword(client, maxAttempts, triesLeft, buffer);
  }
  client_test::Gate gate;
};

TEST_F(LoaderLifecycle, ACallWaitingWhenLoaderIsKilledGivesMinusThreeThenMinusTwo) {
  ASSERT_TRUE(PasswordHandheld());
  WaitingHost host;
  LoaderRpcClientSettings settings;
  settings.launcher = BuildLayout(300);
  auto* client = new LoaderRpcClientImpl(&host, nullptr, settings);
  ASSERT_TRUE(client->Connect({}));
  const long pid = client->Launcher().ProcessId();
  LoaderRpcConnectionSpec* spec = NewLoaderRpcConnectionSpec();
  spec->SetInt(2, 0x2A3B4C5D);
  std::atomic<int32_t> code{0};
  std::thread connecting([&] { code = client->ConnectDevice(spec); });
  // Loader asks for the device's password while the call waits.
  host.gate.WaitForWaiter();
  ASSERT_EQ(kill(static_cast<pid_t>(pid), SIGKILL), 0);
  client_test::WaitUntilGone(pid);
  host.gate.Open();
  connecting.join();
  EXPECT_EQ(code.load(), -3);
  EXPECT_EQ(client->DisconnectDevice(), -2);
  spec->Release();
  client->Release();
}

}  // namespace
