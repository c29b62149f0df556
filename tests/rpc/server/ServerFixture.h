#pragma once
// An in-process server on a test engine: the engine on the loader's test
// rig, a RecordingClient as its client, and StartServer on a thread of its
// own with a message queue. Calls go through the client's engine, so both
// channel ends live in this process over the real shared memory.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "device_config/LogCapture.h"
#include "foundation/registry/RegKey.h"
#include "foundation/text/ResourceInstance.h"
#include "loader/engine/Loader.h"
#include "loader/support/EngineFakes.h"
#include "platform/threading/MessageQueue.h"
#include "rpc/server/LoaderRpcServer.h"
#include "rpc/support/RecordingClient.h"

// The engine with the device flags and texts a test gives it, where the
// real ones come from a device's service read and from the operations.
class FlaggedLoader : public Loader {
 public:
  using Loader::Loader;
  void SetServiceFlags(bool gathra, bool activated, bool restorable) {
    servicedByGathra = gathra;
    deviceActivated = activated;
    activationRestorable = restorable;
  }
  void SetRunTexts(const std::string& error, const std::string& warnings) {
    errorText = error;
    warningsText = warnings;
  }
};

class ServerTest : public ::testing::Test {
 protected:
  static constexpr uint32_t kPin = 0x2A3B4C5D;
  static constexpr uint32_t kArmId = 0x04001503;

  void SetUp() override {
    ASSERT_TRUE(RegisterProgramStrings());
    home = std::getenv("LOADER_HOME");
    history = home + "/history";
    std::filesystem::create_directories(history);
  }
  void TearDown() override { Finish(); }

  // `adjust` changes the rig's environment before the engine takes it.
  Loader& MakeEngine(Loader::Arguments arguments = Loader::Arguments(),
                     const std::function<void(LoaderEnvironment&)>& adjust = nullptr) {
    if (arguments.registryRoot.empty()) arguments.registryRoot = "Software\\Orvanta\\Driftwhale";
    LoaderEnvironment environment = rig.Environment();
    if (adjust) adjust(environment);
    engine = std::make_unique<FlaggedLoader>(environment, arguments);
    return *engine;
  }
  // The server on the engine (made first when missing), serving the
  // client on its own thread.
  void Serve(int clientProcessId = 0, int sinkLevelsUpTo = 4) {
    if (!engine) MakeEngine();
    std::vector<int> levels;
    for (int level = 0; level <= sinkLevelsUpTo; ++level) levels.push_back(level);
    client = std::make_unique<RecordingClient>(levels);
    server = std::make_unique<LoaderRpcServer>(*engine, clientProcessId, 0x409, home + "/apps", home + "/cache",
                                               "Software\\Orvanta\\Driftwhale", history);
    const std::string connect = client->ConnectString();
    serving = std::thread([this, connect] {
      platform::MakeThreadMessageQueue();
      serverResult = server->StartServer(connect.c_str());
    });
  }
  // Waits (generously) until the server serves, so that its own calls to
  // the client reach it; false when it ended first.
  bool WaitServing() {
    client->Call(u"ping");  // answered once both ends are connected
    for (int i = 0; i < 60000 && !server->IsServing(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return server->IsServing();
  }
  // "exit" and the end of the serving thread; the call runs on a thread of
  // its own, so a server that ended first cannot hold the test.
  int32_t Exit() {
    std::atomic<int32_t> status{-2};
    std::atomic<bool> answered{false};
    std::thread caller([&] {
      status = client->Call(u"exit");
      answered = true;
    });
    serving.join();
    // The answer may still be on its way to the caller: give it time
    // before the client stops and releases what is left.
    for (int i = 0; i < 20000 && !answered; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    client->Stop();
    caller.join();
    return status;
  }
  void Finish() {
    if (serving.joinable()) {
      if (client) {
        Exit();
      } else {
        serving.join();
      }
    }
    server.reset();
    client.reset();
    if (engine) engine->SetSink(nullptr);
    engine.reset();
  }
  FlaggedLoader& flagged() { return static_cast<FlaggedLoader&>(*engine); }
  int32_t Call(const char16_t* method, const CTRPC::RpcPacket& params, CTRPC::RpcPacket* results) {
    return client->Call(method, params, results);
  }
  bool Logged(const std::string& text, int priority = -1) {
    for (const LogCapture::Line& line : log.Lines())
      if (line.text == text && (priority < 0 || line.priority == priority)) return true;
    return false;
  }
  bool LoggedContaining(const std::string& text) {
    for (const LogCapture::Line& line : log.Lines())
      if (line.text.find(text) != std::string::npos) return true;
    return false;
  }
  // The log so far, for failure messages.
  std::string LogText() {
    std::string text;
    for (const LogCapture::Line& line : log.Lines()) text += line.text + "\n";
    return text;
  }
  static int32_t Int(const CTRPC::RpcPacket& packet, const std::string& tag, int32_t missing = -9999) {
    int32_t value = missing;
    packet.tags().getInt(tag, &value);
    return value;
  }
  static std::u16string Text(const CTRPC::RpcPacket& packet, const std::string& tag) {
    std::u16string value = u"<none>";
    packet.tags().getString(tag, &value);
    return value;
  }
  static bool Has(const CTRPC::RpcPacket& packet, const std::string& tag) {
    int32_t number = 0;
    std::u16string text;
    return packet.tags().getInt(tag, &number) || packet.tags().getString(tag, &text);
  }

  LogCapture log;
  EngineTestRig rig;
  std::string home, history;
  std::unique_ptr<Loader> engine;
  std::unique_ptr<RecordingClient> client;
  std::unique_ptr<LoaderRpcServer> server;
  std::thread serving;
  int serverResult = -1;
};
