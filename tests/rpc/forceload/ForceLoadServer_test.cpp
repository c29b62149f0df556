// The forced-load server between a scripted engine and an invoking
// program on a real channel.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ScriptedForceLoadEngine.h"
#include "device_config/LogCapture.h"
#include "foundation/text/ResourceInstance.h"
#include "rpc/forceload/ForceLoadServer.h"
#include "rpc/support/ForceLoadInvoker.h"

namespace {

using forceload_test::ForceLoadInvoker;
using forceload_test::PasswordScript;
using forceload_test::ScriptedForceLoadEngine;
using Lines = std::vector<std::string>;

const std::string kUpdated = "Your device's software has been updated successfully.";

// Cuts each record line at its first space, leaving the record's type. A line without a space is
// kept whole, as substr then gets npos for its length.
Lines Types(const Lines& lines) {
  Lines types;
  for (const std::string& line : lines) types.push_back(line.substr(0, line.find(' ')));
  return types;
}

bool Has(const std::string& line, const std::string& part) { return line.find(part) != std::string::npos; }

// Puts a real channel between the server and an invoking program while the engine is scripted. The
// engine is held by pointer so that a test with many cases can replace it for each one; the log is
// not replaced and gathers the lines of every run in the test.
class ForceLoadServerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(RegisterProgramStrings()); }

  // Runs the server to its end against an invoking program that answers
  // as `script` says; the records it received.
  Lines Run(PasswordScript script = PasswordScript()) {
    // Read before the script is moved into the invoker.
    const bool leaves = script.kind == PasswordScript::kLeave;
    // Declared outside the server's block because the gone check below refers to it: the invoker
    // has to outlive the server.
    ForceLoadInvoker invoker(std::move(script));
    EXPECT_TRUE(invoker.Start());
    {
      ForceLoadServer server(*engine);
      server.SetInvokerGoneCheck([&] { return invoker.Gone(); });
      // Runs the whole load before it returns. The 0 says nothing about success, as it also comes
      // back for failed loads; the outcome is in RunResult(), which has to be read before the
      // server goes.
      EXPECT_EQ(server.ConnectToClient(invoker.ConnectString()), 0);
      result = server.RunResult();
      configuration = server.NewConfiguration();
    }
    // A program that has left receives no result record, so there is nothing to wait for.
    if (!leaves) {
      EXPECT_TRUE(invoker.WaitFor("loaderresult"));
    }
    return invoker.Lines();
  }
  // A part of a line is enough here, since some messages end in an error code that varies.
  bool Logged(const std::string& text) {
    for (const LogCapture::Line& line : log.Lines())
      if (line.text.find(text) != std::string::npos) return true;
    return false;
  }
  std::string LogText() {
    std::string all;
    for (const LogCapture::Line& line : log.Lines()) all += line.text + "\n";
    return all;
  }

  LogCapture log;
  std::unique_ptr<ScriptedForceLoadEngine> engine = std::make_unique<ScriptedForceLoadEngine>();
  int result = -1;
  DeviceConfig configuration;
};

TEST_F(ForceLoadServerTest, ALoadReportsItsTasksProgressAndResultInOrder) {
  engine->connect.progress = {"Connecting"};
  engine->write.progress = {"Writing"};
  const Lines lines = Run();
  // One task list each for connect, read and write, with the progress of an operation after its
  // own list. The read has no scripted progress, so two lists follow each other.
  ASSERT_EQ(Types(lines), (Lines{"taskupdate", "loaderprogress", "taskupdate", "taskupdate", "loaderprogress",
                                 "loaderresult"}));
  // These are the ids that the engine's GetOperationTasks() gives for the connect.
  EXPECT_TRUE(Has(lines[0], "numtasks=4 task0::taskid=3 task1::taskid=5 task2::taskid=6 task3::taskid=7")) << lines[0];
  EXPECT_TRUE(Has(lines[0], "task2::string=\"Connecting to the device (ARM)...\"")) << lines[0];
  EXPECT_TRUE(Has(lines[1], "CTP:msg=\"Connecting\"") && Has(lines[1], "updatetype=4") && Has(lines[1], "taskid=20"))
      << lines[1];
  EXPECT_TRUE(Has(lines[2], "numtasks=2 task0::taskid=8 task1::taskid=9")) << lines[2];
  EXPECT_TRUE(Has(lines[2], "task1::string=\"Reading Configuration\"")) << lines[2];
  EXPECT_TRUE(Has(lines[3], "numtasks=2 task0::taskid=14 task1::taskid=20")) << lines[3];
  EXPECT_TRUE(Has(lines[4], "CTP:msg=\"Writing\"")) << lines[4];
  EXPECT_EQ(lines[5], "loaderresult error=\"\" result=\"" + kUpdated + "\" warning=\"\"");
  EXPECT_EQ(result, 0);
  // The configuration written is the one worked out, and the engine is
  // let go at the end.
  uint32_t level = 0;
  // The 7 is put in by the scripted database's build step, so finding it here shows that the built
  // configuration reached WriteConfiguration().
  EXPECT_TRUE(engine->written.GetParameter(DeviceConfig::kJVMLevel, &level));
  EXPECT_EQ(level, 7u);
  EXPECT_EQ(engine->Journal().back(), "SetSink null");
  EXPECT_TRUE(Logged("Connected to client process."));
}

TEST_F(ForceLoadServerTest, Variants) {
  struct Case {
    const char* name;
    std::function<void(ScriptedForceLoadEngine&)> arrange;
    Lines types;
    std::string last;  // a part of the result record
    int result;
  };
  // A connect answers 1 when started and 0 when there is already a connection; read and write
  // answer 0 when started. Any other answer becomes the result. A task list is sent before its
  // operation is started, so an operation that does not start still has its list among the
  // records. A wipe goes from the connect straight to its own single task, without a read.
  const Case cases[] = {
      {"already connected",
       [](ScriptedForceLoadEngine& e) { e.connect.start = 0; },
       {"taskupdate", "taskupdate", "taskupdate", "loaderresult"}, kUpdated, 0},
      {"connect not started",
       [](ScriptedForceLoadEngine& e) { e.connect.start = 2; },
       {"taskupdate", "loaderresult"}, "A fatal error has occurred while updating", 2},
      {"wipe succeeds",
       [](ScriptedForceLoadEngine& e) { e.wipeOnly = true; },
       {"taskupdate", "taskupdate", "loaderresult"}, "The wipe file system operation was successful.", 0},
      {"wipe fails",
       [](ScriptedForceLoadEngine& e) {
         e.wipeOnly = true;
         e.write.outcome = 2;
         e.errorText = "not shown in wipe mode";
       },
       {"taskupdate", "taskupdate", "loaderresult"}, "error=\"\" result=\"A fatal error has occurred while wiping", 2},
      {"no packages",
       [](ScriptedForceLoadEngine& e) { e.packages.topLevel.clear(); },
       {"taskupdate", "taskupdate", "loaderresult"}, "result=\"This application is not compatible", 19},
      {"warnings",
       [](ScriptedForceLoadEngine& e) { e.warningsText = "w"; },
       {"taskupdate", "taskupdate", "taskupdate", "loaderresult"}, "warning=\"\r\nw\"", 0},
      {"read not started",
       [](ScriptedForceLoadEngine& e) { e.read.start = 3; },
       {"taskupdate", "taskupdate", "loaderresult"}, "A fatal error has occurred while updating", 3},
      {"write not started",
       [](ScriptedForceLoadEngine& e) { e.write.start = 3; },
       {"taskupdate", "taskupdate", "taskupdate", "loaderresult"}, "A fatal error", 3},
      {"read fails with a detail",
       [](ScriptedForceLoadEngine& e) {
         e.read.outcome = 5;
         e.errorText = "no bootrom";
       },
       {"taskupdate", "taskupdate", "loaderresult"}, "error=\"no bootrom\"", 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh engine for each case, as the changes made by arrange would otherwise carry over.
    engine = std::make_unique<ScriptedForceLoadEngine>();
    c.arrange(*engine);
    const Lines lines = Run();
    EXPECT_EQ(Types(lines), c.types);
    // Stops here when nothing was received, because back() on an empty list is undefined.
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(Has(lines.back(), c.last)) << lines.back();
    EXPECT_EQ(result, c.result);
    if (engine->wipeOnly) {
      EXPECT_TRUE(Has(lines[1], "numtasks=1 task0::taskid=25")) << lines[1];
    }
  }
}

TEST_F(ForceLoadServerTest, PasswordAnswers) {
  struct Case {
    const char* name;
    PasswordScript script;
    // No value means that the engine's SetPassword() was called with null.
    std::optional<std::string> engineGets;
    int result;
    std::string logged;
  };
  // An empty password reaches the engine as null, like an unusable or missing answer. The 6 is the
  // script's outcomeWithoutPassword.
  const Case cases[] = {
      {"answered", {PasswordScript::kPassword, u"abc"}, "abc", 0, ""},
      {"empty", {PasswordScript::kEmpty, u""}, std::nullopt, 6, "Invalid password"},
      {"no password", {PasswordScript::kNoPassword, u""}, std::nullopt, 6, "Packet format error. password"},
      {"wrong type", {PasswordScript::kBadType, u"abc"}, std::nullopt, 6, "Packet format error. packettype"},
      {"silent", {PasswordScript::kSilent, u""}, std::nullopt, 6,
       "Error reading password request response. Last error: 102"},
      {"gone", {PasswordScript::kLeave, u""}, std::nullopt, 6,
       "Error reading password request response. Last error: 6d"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    engine = std::make_unique<ScriptedForceLoadEngine>();
    engine->connect.askPassword = true;
    engine->connect.maximumAttempts = 10;
    engine->connect.triesLeft = 9;
    // Short for the silent program; the program that left is noticed at
    // once, long before this.
    engine->answerWaitSeconds = c.script.kind == PasswordScript::kSilent ? 2 : 120;
    const Lines lines = Run(c.script);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[1], "passwordrequest attemptsremaining=9 maxattempts=10");
    const auto answers = engine->Answers();
    // Exactly one answer in every case: also when the program sends nothing usable, the engine
    // must be told, or its worker would go on waiting.
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0], c.engineGets);
    EXPECT_EQ(result, c.result);
    if (c.script.kind != PasswordScript::kLeave) {
      EXPECT_EQ(Types(lines).back(), "loaderresult");
    }
    if (!c.logged.empty()) {
      EXPECT_TRUE(Logged(c.logged)) << LogText();
      EXPECT_TRUE(Logged("Invalid password"));
    }
  }
  // Covers all cases at once, including the one where the password came in a record of the wrong
  // type.
  EXPECT_FALSE(Has(LogText(), "abc"));
}

TEST_F(ForceLoadServerTest, ARunThatEndsWhileTheEngineWorksStopsItAndFreesWhatIsQueued) {
  // The engine asks for a password and then keeps reporting; the refused
  // password ends the run while its operation still runs.
  engine->connect.askPassword = true;
  // The worker does not report completion until Cancel, so the run has to end on the refused
  // password alone.
  engine->connect.runsUntilCancelled = true;
  engine->connect.progressAfterPassword = {"late 1", "late 2"};
  const Lines lines = Run({PasswordScript::kEmpty, u""});
  EXPECT_EQ(Types(lines).back(), "loaderresult");
  const Lines journal = engine->Journal();
  // Without this call the worker would never finish, and joining it would hang.
  EXPECT_NE(std::find(journal.begin(), journal.end(), "Cancel"), journal.end());
  EXPECT_EQ(journal.back(), "SetSink null");
}

TEST_F(ForceLoadServerTest, AChannelThatCannotBeReachedEndsAtOnce) {
  ForceLoadServer server(*engine);
  // No program listens under this connect string. The call still returns 0, and the result keeps
  // its starting value of -1.
  EXPECT_EQ(server.ConnectToClient("00ff"), 0);
  EXPECT_EQ(server.RunResult(), -1);
  EXPECT_TRUE(Logged("Error connecting to client process. Error: "));
  EXPECT_TRUE(engine->Journal().size() >= 1u);
}

}  // namespace
