// The clients of Loader's own exports: the server's handlers on the caller's
// thread, the engine's callbacks straight to the host, the sink handed from
// client to client; and the same session through the library's client over
// a real channel, which must give the host the same callbacks.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

#include "client/LoaderRpcClientImpl.h"
#include "client/support/RecordingHost.h"
#include "foundation/text/ResourceInstance.h"
#include "loader/engine/Loader.h"
#include "loader/settings/LoaderSettings.h"
#include "loader/support/EngineFakes.h"
#include "platform/threading/MessageQueue.h"
#include "rpc/htmlfrontend/LoaderExtLauncher.h"
#include "rpc/htmlfrontend/LoaderRpcServerClient.h"
#include "rpc/server/LoaderRpcServer.h"
#include "tarnwick/Tarnwick.h"

namespace {

using client_test::RecordingHost;

// The top bit is clear, so the casts to int32_t keep the value positive, and it reads 708529245
// wherever it is shown in decimal.
constexpr uint32_t kPin = 0x2A3B4C5D;
constexpr uint32_t kArmId = 0x04001503;

// A test engine with a scripted Java VM connection on one attached device.
class InProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(RegisterProgramStrings());
    const std::string home = std::getenv("LOADER_HOME");
    std::filesystem::create_directories(home + "/history");
    Loader::Arguments arguments;
    arguments.registryRoot = "Software\\Orvanta\\Driftwhale";
    arguments.historyFolder = home + "/history";
    // The engine is built on the rig's environment, and the script below changes the rig's own
    // objects. A test can therefore go on altering the script after SetUp.
    engine = std::make_unique<Loader>(rig.Environment(), arguments);
    ScriptedJavaProgrammer& java = rig.programmers->java;
    // By default the connection succeeds with this hardware id and vendor. Tests that want a
    // blocked connect or a password question change just that part of the script.
    java.connection.script.result = 0;
    java.connection.script.hardwareId = kArmId;
    java.connection.script.vendorId = 100;
    java.connection.script.progressTexts = {"Looking", "Found"};
    java.identityResult = 0;
    MonitorState::Attached device;
    // The attached device has the same pin that Spec() asks for, which is how the connection finds
    // it.
    device.pin = kPin;
    device.guid = u"{2A3B4C5D-0000-4000-8000-000000000001}";
    rig.monitor->Attach(device);
  }
  // The order is fixed: the launcher refers to the engine and goes first, then the sink is
  // cleared, then the engine ends. The engine is tested for null because SetUp can stop at its
  // ASSERT before making one.
  void TearDown() override {
    launcher.reset();
    if (engine) engine->SetSink(nullptr);
    engine.reset();
  }
  // This is not part of SetUp because some tests need the time before a launcher exists, or make
  // their clients without one.
  void Launcher() { launcher = std::make_unique<LoaderExtLauncher>(settings, *engine); }
  // Field 2 of the spec is the pin. The caller owns the returned object and has to Release it.
  static LoaderRpcConnectionSpec* Spec() {
    LoaderRpcConnectionSpec* spec = CreateLoaderRpcConnectionSpec();
    spec->SetInt(2, static_cast<int32_t>(kPin));
    return spec;
  }
  // The host's callbacks, without the threads and the level questions.
  static std::vector<std::string> Shown(RecordingHost& host) {
    // Each call becomes its name, its numbers and its quoted texts: a password question reads
    // "GetPasswordEx 3 10 708529245 2". Threads are left out because the two kinds of client
    // deliver on different ones, and a comparison would fail on that alone.
    std::vector<std::string> shown;
    for (const RecordingHost::Call& call : host.Calls()) {
      if (call.name == "QueryInterface") continue;
      std::string line = call.name;
      for (int64_t value : call.values) line += " " + std::to_string(value);
      for (const std::u16string& text : call.texts) line += " \"" + std::string(text.begin(), text.end()) + "\"";
      shown.push_back(line);
    }
    return shown;
  }

  EngineTestRig rig;
  std::unique_ptr<Loader> engine;
  // argv must stay declared before settings, whose initializer reads it. Both stand before
  // launcher, which is built from settings and is destroyed before them.
  const char* const argv[2] = {"Loader", "/newui"};
  LoaderSettings settings{2, argv};
  std::unique_ptr<LoaderExtLauncher> launcher;
};

TEST_F(InProcessTest, TheClientFactoriesAnswerOnlyWhileALauncherHoldsTheEngine) {
  RecordingHost host(4);
  // The engine already exists here, so the null results show that it takes a launcher, not just an
  // engine, to make a client.
  EXPECT_EQ(CreateLoaderRpcClient(host.AsSink()), nullptr);
  EXPECT_EQ(CreateLoaderRpcClientEx(host.AsHost()), nullptr);
  Launcher();
  LoaderRpcClientV2* client = CreateLoaderRpcClientEx(host.AsHost());
  ASSERT_NE(client, nullptr);
  // It is the engine's sink, and the engine's final result starts as 6.
  EXPECT_NE(engine->GetSink(), nullptr);
  EXPECT_EQ(engine->finalResult, 6);
  client->Release();
  // The client was the engine's current sink, so its Release also takes it out of the engine,
  // which would otherwise call into a deleted object.
  EXPECT_EQ(engine->GetSink(), nullptr);
  launcher.reset();
  EXPECT_EQ(CreateLoaderRpcClient(host.AsSink()), nullptr);
  EXPECT_EQ(CreateLoaderRpcClientEx(host.AsHost()), nullptr);
  // The option factories need no engine.
  LoaderRpcDeviceSaveOptions* save = CreateLoaderRpcDeviceSaveOptions();
  ASSERT_NE(save, nullptr);
  save->Release();
}

TEST_F(InProcessTest, TheEnginesLevelQuestionIsAskedOfTheHostAtThatMoment) {
  Launcher();
  RecordingHost sinkOnly(4);
  LoaderRpcClientV2* client = CreateLoaderRpcClient(sinkOnly.AsSink());
  ASSERT_NE(client, nullptr);
  // For a host given as a plain sink the answer is fixed: yes to level 0 and no to levels 1 to 4.
  for (int level = 0; level <= 4; ++level) EXPECT_EQ(engine->QuerySinkInterface(level), level == 0) << level;
  EXPECT_TRUE(sinkOnly.Calls().empty());  // a level-0 host is never asked
  client->Release();

  RecordingHost host(4);
  client = CreateLoaderRpcClientEx(host.AsHost());
  ASSERT_NE(client, nullptr);
  // Making the client already asked the host one question. The count is kept so that the loop's
  // own questions can be told apart from it.
  const size_t asked = host.Calls().size();  // the level-0 sink, when made
  EXPECT_EQ(asked, 1u);
  for (int level = 0; level <= 4; ++level) EXPECT_TRUE(engine->QuerySinkInterface(level)) << level;
  // Five levels are queried but only four new calls reach the host, because level 0 is answered
  // from what was obtained when the client was made.
  EXPECT_EQ(host.Calls().size(), asked + 4);  // levels 1-4, each asked now
  client->Release();

  RecordingHost lower(2);
  client = CreateLoaderRpcClientEx(lower.AsHost());
  // The number given to RecordingHost is the highest level it supports: 2 means yes to 0, 1 and 2
  // and no to 3 and 4, and -1 means not even level 0.
  for (int level = 0; level <= 4; ++level) EXPECT_EQ(engine->QuerySinkInterface(level), level <= 2) << level;
  client->Release();
  RecordingHost none(-1);
  client = CreateLoaderRpcClientEx(none.AsHost());
  EXPECT_FALSE(engine->QuerySinkInterface(0));
  client->Release();
}

TEST_F(InProcessTest, OperationsRunHereAndTheEnginesCallbacksComeFromItsThread) {
  Launcher();
  RecordingHost host(4);
  LoaderRpcClientV2* client = CreateLoaderRpcClientEx(host.AsHost());
  LoaderRpcConnectionSpec* spec = Spec();
  LoaderRpcConnectionResult* result = nullptr;
  EXPECT_EQ(client->ConnectDeviceEx(spec, &result), 0);
  // The result object is the caller's to Release. Its field 0 is the hardware id and field 1 the
  // vendor, here the 100 set in the script.
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(static_cast<uint32_t>(result->GetInt(0)), kArmId);
  EXPECT_EQ(result->GetInt(1), 100);
  result->Release();
  bool tasksHere = false, progressElsewhere = false;
  // The recorded thread of each call is compared with the test's own thread, which is the one that
  // called ConnectDeviceEx.
  for (const RecordingHost::Call& call : host.Calls()) {
    if (call.name == "UpdateTasks" && call.values[0] == 1) tasksHere = call.thread == std::this_thread::get_id();
    if (call.name == "UpdateProgress" && call.thread != std::this_thread::get_id()) progressElsewhere = true;
  }
  EXPECT_TRUE(tasksHere);  // the handler's own list, on the caller's thread
  EXPECT_TRUE(progressElsewhere);  // the engine's worker, while the call waited

  // Exit answers at once; nothing waits for it here.
  EXPECT_EQ(client->Exit(), 0);
  // The client still answers after Exit, so Exit does not close it; only Release ends its life.
  EXPECT_EQ(client->DisconnectDevice(), 0);
  spec->Release();
  client->Release();
}

// A client whose handlers all fail.
class RefusingClient : public LoaderRpcServerClient {
 public:
  using LoaderRpcServerClient::LoaderRpcServerClient;
  // The results are filled as if the connect had worked, but the return value is false. This shows
  // that the return value decides: the caller gets -2 and no record, although the stored result
  // was 0.
  bool Invoke(const std::u16string&, const RpcParams&, RpcResults& results) override {
    results.SetResultInt("loader_result", 0);
    results.SetResultInt("conn_res:hardware", 1);
    return false;
  }
};

TEST_F(InProcessTest, AHandlerThatFailsGivesMinusTwoAndNoRecord) {
  RecordingHost host(4);
  // The client is built directly and not through the factory, so no launcher is needed. It is
  // freed by its own Release at the end.
  LoaderRpcClientV2* client = new RefusingClient(*engine, nullptr, host.AsHost());
  LoaderRpcConnectionSpec* spec = Spec();
  LoaderRpcConnectionResult* result = nullptr;
  EXPECT_EQ(client->ConnectDeviceEx(spec, &result), -2);
  EXPECT_EQ(result, nullptr);
  EXPECT_EQ(client->DisconnectDevice(), -2);
  // Cancel runs its own handler, whatever it answers.
  engine->finalResult = 0;
  // finalResult was set to 0 just before, so finding 6 afterwards proves that Cancel reached the
  // engine even though Invoke refuses everything.
  EXPECT_EQ(client->Cancel(), 0);
  EXPECT_EQ(engine->finalResult, 6);
  spec->Release();
  client->Release();
}

TEST_F(InProcessTest, CancelFromAnotherThreadAnswersZeroAndTheConnectEndsCancelled) {
  Launcher();
  ScriptedConnection& java = rig.programmers->java.connection;
  // With blocks set, the scripted connect stays inside its call until Unblock, which leaves time
  // to cancel it halfway.
  java.script.blocks = true;
  RecordingHost host(4);
  LoaderRpcClientV2* client = CreateLoaderRpcClientEx(host.AsHost());
  LoaderRpcConnectionSpec* spec = Spec();
  // -99 is none of the results expected in these tests, so it would show that the call never
  // stored an answer.
  int32_t connected = -99;
  std::thread caller([&] { connected = client->ConnectDevice(spec); });
  // The cancel must not come before the connect has begun, so the test waits until the scripted
  // connection reports that it was entered.
  ASSERT_EQ(java.entered.Wait(60000), 1);
  EXPECT_EQ(client->Cancel(), 0);
  // The connection is released only after Cancel has returned. In the other order the connect
  // could finish with 0 first and the cancel would come too late.
  java.Unblock();
  caller.join();
  // The connect reports 6, the same value the engine's finalResult takes on a cancel. connected
  // may be read here because join has ended the thread that writes it.
  EXPECT_EQ(connected, 6);
  spec->Release();
  client->Release();
}

TEST_F(InProcessTest, AClientMadeLaterKeepsTheCallbacksWhenAnEarlierOneGoes) {
  Launcher();
  RecordingHost first(4), second(4);
  LoaderRpcClientV2* one = CreateLoaderRpcClientEx(first.AsHost());
  LoaderRpcClientV2* two = CreateLoaderRpcClientEx(second.AsHost());
  // By now the second client is the engine's sink. Releasing the first must clear the sink only if
  // it is still its own, or the second host would get nothing.
  one->Release();
  // The count is taken after the Release, so any call the first host gets from the connect below
  // would make it grow.
  const size_t firstCalls = first.Calls().size();
  LoaderRpcConnectionSpec* spec = Spec();
  EXPECT_EQ(two->ConnectDevice(spec), 0);
  EXPECT_EQ(first.Calls().size(), firstCalls);
  const std::vector<std::string> names = second.Names();
  EXPECT_NE(std::find(names.begin(), names.end(), "UpdateProgress"), names.end());
  two->Release();
  // The last client was the current sink, so this time the Release does leave the engine without
  // one.
  EXPECT_EQ(engine->GetSink(), nullptr);
  spec->Release();
}

// The session: connect with a password asked on the way, a result text,
// disconnect.
std::vector<std::string> RunSession(LoaderRpcClientV2* client) {
  // Every step is written down as text with its result, so that two sessions can be compared as a
  // whole with one check.
  std::vector<std::string> results;
  LoaderRpcConnectionSpec* spec = CreateLoaderRpcConnectionSpec();
  spec->SetInt(2, static_cast<int32_t>(kPin));
  LoaderRpcConnectionResult* connection = nullptr;
  results.push_back("connect " + std::to_string(client->ConnectDeviceEx(spec, &connection)));
  if (connection) {
    results.push_back("hardware " + std::to_string(connection->GetInt(0)));
    connection->Release();
  }
  // The buffer is zeroed, so length() finds an end even if GetErrorDescription writes nothing.
  char16_t text[64] = {};
  results.push_back("describe " + std::to_string(client->GetErrorDescription(6, text, 64)) + " " +
                    std::string(text, text + std::char_traits<char16_t>::length(text)));
  results.push_back("disconnect " + std::to_string(client->DisconnectDevice()));
  spec->Release();
  return results;
}

TEST_F(InProcessTest, TheLibrarysClientOverAChannelGivesTheHostTheSameCallbacks) {
  // The four values reach the host in another order: {kPin, 2, 10, 3} is seen as GetPasswordEx 3
  // 10 708529245 2.
  rig.programmers->java.connection.script.passwordRequests = {PasswordRequest{kPin, 2, 10, 3}};
  Launcher();
  RecordingHost local(4);
  local.password = u"abc";
  LoaderRpcClientV2* client = CreateLoaderRpcClientEx(local.AsHost());
  const std::vector<std::string> localResults = RunSession(client);
  client->Release();
  // The launcher has to let go of the engine before the server in the second half takes it over.
  launcher.reset();

  // The same engine, now behind a server in this process on a channel.
  RecordingHost remote(4);
  remote.password = u"abc";
  std::unique_ptr<LoaderRpcServer> server;
  std::thread serving;
  LoaderRpcClientSettings options;
  // In place of starting a program, this hook starts a server on a thread of the test and reports
  // success, so the client goes on to connect to it.
  options.launcher.connectInstead = [&](const std::string& connectString) {
    server = std::make_unique<LoaderRpcServer>(*engine, 0, 0, "", "", "", "");
    // The connect string is captured by value because the thread may still use it after this
    // function has returned. The server is stored before the thread starts, so the thread finds it
    // ready.
    serving = std::thread([&, connectString] {
      // The queue belongs to the thread that makes it, so it is made here on the serving thread,
      // before StartServer runs.
      platform::MakeThreadMessageQueue();
      server->StartServer(connectString.c_str());
    });
    return true;
  };
  auto* library = new LoaderRpcClientImpl(nullptr, remote.AsHost(), options);
  ASSERT_TRUE(library->Connect({}));
  const std::vector<std::string> remoteResults = RunSession(library);
  EXPECT_EQ(library->Exit(), 0);
  // StartServer has to return before the thread can be joined, so Exit comes first. Joining before
  // the checks also means that no callback can still be on its way to the remote host.
  serving.join();
  library->Release();

  EXPECT_EQ(localResults, remoteResults);
  // Two sessions that failed alike would also be equal, so the connect's success is checked
  // separately.
  EXPECT_EQ(localResults[0], "connect 0");
  EXPECT_EQ(Shown(local), Shown(remote));
  const std::vector<std::string> shown = Shown(local);
  EXPECT_NE(std::find(shown.begin(), shown.end(), "GetPasswordEx 3 10 " + std::to_string(kPin) + " 2"), shown.end());
  // Both times the engine got the host's password.
  const auto answers = rig.programmers->java.connection.Answers();
  // There is one answer for each session, the in-process one first.
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0], std::optional<std::string>("abc"));
  EXPECT_EQ(answers[1], std::optional<std::string>("abc"));
}

}  // namespace
