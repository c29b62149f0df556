// The server's life in process: how it ends, its method table and trace,
// the cancel request and the error texts.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include "ServerFixture.h"
#include "rpc/core/values/LoaderRpcOptionRecords.h"
#include "rpc/server/LogFuncEntry.h"

// Ends a server in several ways and checks what StartServer returns: by exit, by the death of the
// client's process and by a channel that does not open. Other tests look at a running server's
// replies and trace. The client's process is a spawned sleep command of which only the id matters,
// as the calls still come from the RecordingClient in the test's own process. The serving thread
// writes serverResult, so it is read only after that thread is joined, by Exit, Finish or the test
// itself.
extern char** environ;

namespace {

// The arguments are writable arrays because posix_spawn takes pointers to non-const char. After 60
// seconds the process ends by itself, so one that a test fails to kill does not stay for good.
pid_t SpawnSleeper() {
  char program[] = "/bin/sleep";
  char seconds[] = "60";
  char* argv[] = {program, seconds, nullptr};
  pid_t pid = 0;
  EXPECT_EQ(posix_spawn(&pid, program, nullptr, nullptr, argv, environ), 0);
  return pid;
}

class ServerLifecycleTest : public ServerTest {};

TEST_F(ServerLifecycleTest, ExitEndsTheServerWithTheEnginesResult) {
  Serve();
  EXPECT_EQ(engine->finalResult, 6);  // set by the server at once
  // Answered before the server stops its engine.
  EXPECT_EQ(Exit(), 1);
  EXPECT_EQ(serverResult, 6);
  EXPECT_EQ(engine->GetSink(), nullptr);
  EXPECT_TRUE(Logged("Enter. Method \"exit\"", 20));
  EXPECT_TRUE(Logged("Exit. Method \"exit\" succeeded", 20));
  // A second exit finds no waiter and changes nothing.
  CTRPC::RpcPacket none;
  EXPECT_TRUE(server->Exit(none, none));
  EXPECT_FALSE(server->Waiters().Has("exit"));
}

TEST_F(ServerLifecycleTest, ErrorTextsSetTheResultAndKeepTheLogOfFailures) {
  Serve();
  // The code becomes the engine's result whether or not it has a text; null marks those without
  // one, apart from 5, whose text is checked by its beginning.
  const struct {
    int code;
    const char16_t* text;  // null: no text
  } cases[] = {
      {6, u"The loading operation was cancelled by the user."},
      {5, nullptr},  // 6185's text, checked below
      {0, nullptr},
      {7, nullptr},
  };
  for (const auto& c : cases) {
    CTRPC::RpcPacket params, results;
    CTRPC::SetLoaderResultParam(params, c.code);
    ASSERT_EQ(Call(u"get_err_descr", params, &results), 1);
    EXPECT_FALSE(Has(results, "result:loader_result"));
    EXPECT_EQ(engine->finalResult, c.code);
    const std::u16string text = Text(results, "result:loader_err_msg");
    if (c.text) {
      EXPECT_EQ(text, c.text);
    } else if (c.code == 5) {
      EXPECT_EQ(text.rfind(u"A connection to the device could not", 0), 0u);
    } else {
      EXPECT_FALSE(Has(results, "result:loader_err_msg"));
    }
  }
  // Ends the server here so that its result can be read: 7, the last code in the list. TearDown's
  // own Finish then finds nothing left to do.
  Finish();
  EXPECT_EQ(serverResult, 7);
}

TEST_F(ServerLifecycleTest, MethodsOutsideTheTableFailAndTheUpdatePathAnswersWithoutADevice) {
  Serve();
  EXPECT_EQ(client->Call(u"frob"), 0);
  // These calls have no device to work on and still answer with status 1, unlike a name missing
  // from the table, which gives 0.
  for (const char16_t* later : {u"validate_update", u"set_update_options", u"update_device", u"check_sorvaneupgrade",
                                u"get_subscription", u"set_subscription", u"get_bundle_summary",
                                u"set_preferred_bundle"})
    EXPECT_EQ(client->Call(later), 1);
  EXPECT_TRUE(Logged("Exit. Method \"update_device\" succeeded", 20));
  // Unknown names never pass the engine's table; offered directly they fail.
  CTRPC::RpcPacket none, results;
  EXPECT_FALSE(server->Invoke(u"frob", none, results));
  EXPECT_TRUE(Logged("Exit. Method \"frob\" failed", 20));
  EXPECT_TRUE(log.FileHas("LoaderRpcServer::Invoke", "Enter. Method \"frob\""));
}

TEST_F(ServerLifecycleTest, TraceTextsAreCutWithinTheirBuffer) {
  Serve();
  const std::u16string longName(100000, u'm');
  CTRPC::RpcPacket none, results;
  EXPECT_TRUE(server->Peek(longName, none, results));
  EXPECT_FALSE(server->Invoke(longName, none, results));
  bool entry = false, exit = false;
  for (const LogCapture::Line& line : log.Lines()) {
    if (line.text.rfind("Enter. Method \"mmm", 0) == 0) {
      entry = true;
      // The prefix does not count towards the limit: the line is the 7 characters of "Enter. "
      // plus kTextSize - 1 of text, one place being left for the terminator.
      EXPECT_EQ(line.text.size(), std::string("Enter. ").size() + LogFuncEntry::kTextSize - 1);
    }
    if (line.text.rfind("Exit. Method \"mmm", 0) == 0) {
      exit = true;
      EXPECT_EQ(line.text.size(), std::string("Exit. ").size() + LogFuncEntry::kTextSize - 1);
    }
  }
  EXPECT_TRUE(entry);
  EXPECT_TRUE(exit);
}

TEST_F(ServerLifecycleTest, CancelIsAnsweredAtOnceAndAsksTheEngineToStop) {
  Serve();
  // The server has already set 6, so the result is cleared first; the 6 below then comes from the
  // cancel.
  engine->finalResult = 0;
  CTRPC::RpcPacket results;
  EXPECT_EQ(Call(u"cancel", CTRPC::RpcPacket(), &results), 1);
  EXPECT_TRUE(engine->IsAbortRequested());
  EXPECT_EQ(engine->finalResult, 6);
  EXPECT_FALSE(Has(results, "result:loader_result"));
  // The trace shows that cancel is handled in Peek and does not get as far as Invoke.
  EXPECT_TRUE(log.FileHas("LoaderRpcServer::Peek", "Enter. Method \"cancel\""));
  EXPECT_FALSE(log.FileHas("LoaderRpcServer::Invoke", "Enter. Method \"cancel\""));
}

TEST_F(ServerLifecycleTest, ClientDeathEndsTheServer) {
  const pid_t pid = SpawnSleeper();
  Serve(pid);
  kill(pid, SIGKILL);
  // The thread is joined before the process is reaped, so the server has to notice the death while
  // the process is still a zombie.
  serving.join();
  waitpid(pid, nullptr, 0);
  EXPECT_EQ(serverResult, 6);
  EXPECT_TRUE(Logged("Terminating as parent process (" + std::to_string(pid) + ") has quit", 20));
}

TEST_F(ServerLifecycleTest, ClientGoneBeforeTheStartEndsTheServerAtOnce) {
  const pid_t pid = SpawnSleeper();
  kill(pid, SIGKILL);
  // Here the process is reaped before the server starts, so its id is already given back to the
  // system.
  waitpid(pid, nullptr, 0);
  Serve(pid);
  serving.join();
  EXPECT_EQ(serverResult, 6);
  EXPECT_TRUE(Logged("Terminating as parent process (" + std::to_string(pid) + ") has quit", 20));
}

TEST_F(ServerLifecycleTest, ClientDeathDuringAPasswordRequestGivesTheEngineNoneAndEndsAfterTheOperation) {
  const pid_t pid = SpawnSleeper();
  MakeEngine();
  ScriptedConnection& java = rig.programmers->java.connection;
  java.script.result = 5;
  java.script.passwordRequests = {PasswordRequest{kPin, 2, 10, 3}};
  Serve(pid);
  auto gate = std::make_shared<AnswerGate>();
  RecordingClient::Answer held = RecordingClient::Values({}, {{"password", u"late"}});
  held.gate = gate;
  // Both password methods hold their answer, so the test does not depend on which one the server
  // uses.
  client->Script(u"get_password", {held});
  client->Script(u"get_password_ex", {held});
  CTRPC::RpcPacket params;
  params.SetParamInt("conn_spec:pin", static_cast<int32_t>(kPin));
  std::thread caller([this, params] {
    CTRPC::RpcPacket results;
    client->Call(u"connect_device", params, &results);
  });
  ASSERT_TRUE(gate->WaitReached()) << LogText();
  kill(pid, SIGKILL);
  // The server ends only once the running connect has ended.
  serving.join();
  EXPECT_EQ(serverResult, 6);
  EXPECT_TRUE(engine->WaitForOperation(0));
  const auto answers = java.Answers();
  ASSERT_EQ(answers.size(), 1u);
  // The single answer is either null or empty: the engine must not get "late", which the client is
  // still holding back.
  EXPECT_TRUE(!answers[0] || answers[0]->empty());
  // The client's own handler lets go first; stopping it releases the call.
  gate->Open();
  client->Stop();
  caller.join();
  waitpid(pid, nullptr, 0);
}

}  // namespace

namespace {

TEST_F(ServerTest, ChannelThatDoesNotOpenEndsTheServer) {
  MakeEngine();
  LoaderRpcServer lone(*engine, 0, 0x409, "", "", "Software\\Orvanta\\Driftwhale", history);
  // Called on the test's own thread, because StartServer returns once the channel fails to open.
  EXPECT_EQ(lone.StartServer("0123"), 6);
  EXPECT_TRUE(LoggedContaining("Cannot open the client's channel \"0123\""));
  EXPECT_EQ(engine->GetSink(), nullptr);
}

}  // namespace
