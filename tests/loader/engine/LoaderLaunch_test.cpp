// Launching operations, the worker guard, progress and results.

#include <string>
#include <atomic>
#include <chrono>
#include <thread>

#include "EngineTestFixture.h"
#include "platform/crash/ExceptionRecord.h"

namespace {

using LaunchTest = EngineTest;

// The script holds the first worker inside its connection call, which gives the second launch a
// busy engine for as long as the test needs.
TEST_F(LaunchTest, SecondLaunchWhileBusyWaitsOnceThenTheNextLaunchStartsAfterTheThreadEnded) {
  Loader& loader = Make();
  loader.SetConnectParams(Usb(0x2A));
  programmers().java.connection.script.blocks = true;
  ASSERT_EQ(loader.ConnectDevice(), 1);
  // The second launch must not come before the worker is inside the call. The clock is cleared
  // after this, so that only the waits of the second launch are counted.
  ASSERT_EQ(programmers().java.connection.entered.Wait(60000), 1);
  rig.clock.Clear();

  EXPECT_EQ(loader.ConnectDevice(), Loader::kLaunchBusy);
  // One wait of 250 ms and then the busy answer. The thread count stays at 1, so the refused
  // launch started nothing.
  EXPECT_EQ(rig.clock.Waits(), std::vector<uint32_t>{250});
  EXPECT_EQ(rig.threadStarts->load(), 1);

  programmers().java.connection.Unblock();
  EXPECT_EQ(sink.WaitForCompletion(0), 5);
  // The worker reports its completion while its thread is still running. Launching on the
  // completion alone could find the engine busy again.
  ASSERT_TRUE(rig.threads->WaitForEnded(1));
  // Nobody waited for the finished thread: the launch's own wait closes it.
  programmers().java.connection.script.blocks = false;
  EXPECT_EQ(loader.ConnectDevice(), 1);
  // The argument picks the completion by its order: 0 was the first connection, 1 is this one.
  EXPECT_EQ(sink.WaitForCompletion(1), 5);
}

TEST_F(LaunchTest, ConnectWhileConnectedAnswersZeroWithoutThreadOrSinkCall) {
  Loader& loader = Make();
  loader.SetConnectParams(Usb(0x2A));
  programmers().java.connection.script.result = 0;
  programmers().java.connection.script.hardwareId = 0x04001503;
  ASSERT_EQ(loader.ConnectDevice(), 1);
  ASSERT_EQ(sink.WaitForCompletion(0), 0);
  // The calls are counted only after the thread has ended, so that a late call of the first
  // connection cannot be mistaken for one of the second launch.
  ASSERT_TRUE(rig.threads->WaitForEnded(1));
  const size_t calls = sink.Calls().size();

  // 0 says that the work is already done, unlike 1, which promises a completion through the sink.
  // A caller must not wait for one here.
  EXPECT_EQ(loader.ConnectDevice(), 0);
  EXPECT_EQ(rig.threadStarts->load(), 1);
  EXPECT_EQ(sink.Calls().size(), calls);
}

TEST_F(LaunchTest, RefusedThreadStartAnswersTwo) {
  Loader& loader = Make();
  *rig.refuseThreads = true;
  // The answer 2 is the whole report: no worker runs, so the front end hears nothing.
  EXPECT_EQ(loader.ConnectDevice(), 2);
  EXPECT_TRUE(sink.Calls().empty());
  // The refusal leaves no operation behind.
  EXPECT_TRUE(loader.WaitForOperation(0));
}

TEST_F(LaunchTest, ThrowingProgrammerIsReportedAsCatastrophicAndLaterLaunchesWork) {
  Loader& loader = Make();
  loader.SetConnectParams(Usb(0x2A));
  programmers().java.connection.script.throws = true;
  ASSERT_EQ(loader.ConnectDevice(), 1);
  // The exception stays inside the worker and becomes completion code 2, so a front end waiting
  // for the end of the operation still gets it.
  EXPECT_EQ(sink.WaitForCompletion(0), 2);
  EXPECT_TRUE(SinkCalled("OperationComplete 1 2"));
  EXPECT_TRUE(Logged("Catastrophic error on initial device connection", 1));

  programmers().java.connection.script.throws = false;
  programmers().java.connection.script.result = 0;
  programmers().java.connection.script.hardwareId = 0x04001503;
  // The worker that threw must be gone before the next launch, or that launch could be answered as
  // busy.
  ASSERT_TRUE(rig.threads->WaitForEnded(1));
  EXPECT_EQ(loader.ConnectDevice(), 1);
  EXPECT_EQ(sink.WaitForCompletion(1), 0);
}

TEST_F(LaunchTest, AccessViolationRaisedInAWorkerIsReportedAsCatastrophic) {
  Loader& loader = Make();
  loader.SetConnectParams(Usb(0x2A));
  // Takes the same path as a thrown C++ exception: completion code 2 and the same log line.
  programmers().java.connection.script.raises = win::EXCEPTION_ACCESS_VIOLATION;
  ASSERT_EQ(loader.ConnectDevice(), 1);
  EXPECT_EQ(sink.WaitForCompletion(0), 2);
  EXPECT_TRUE(Logged("Catastrophic error on initial device connection", 1));
}

TEST_F(LaunchTest, ProgressIsStampedWithTheTaskAndOperationAndAnswersTheSinkAndTheCancel) {
  Loader& loader = Make();
  loader.SetConnectParams(Usb(0x2A));
  programmers().java.connection.script.progressTexts = {"one", "two"};
  // The front end refuses every progress call from the start, so both scripted texts should come
  // back to the programmer as false.
  sink.AnswerProgress(false);
  ASSERT_EQ(loader.ConnectDevice(), 1);
  sink.WaitForCompletion(0);

  // Without this flag the test would also pass if no step record had arrived at all, since the
  // loop would check nothing.
  bool sawStep = false;
  for (const LoaderProgress& record : sink.ProgressRecords()) {
    if (record.kind != LoaderProgress::kStep) continue;
    sawStep = true;
    EXPECT_EQ(record.taskId, 3);
  }
  EXPECT_TRUE(sawStep);
  // "one" is the first of two scripted texts, hence 1/2. The operation and the task are filled in
  // by the engine, as the programmer supplied only texts.
  EXPECT_TRUE(SinkCalled("Progress 1 kind 4 task 3 1/2 \"one\""));
  EXPECT_EQ(programmers().java.connection.ProgressAnswers(), (std::vector<bool>{false, false}));
  ASSERT_TRUE(rig.threads->WaitForEnded(1));

  // With a willing front end the answer is true until Cancel. After that it is false although the
  // sink still says true, so either of the two can stop the work.
  sink.AnswerProgress(true);
  EXPECT_TRUE(loader.OnProgressText("go", 1, 1));
  loader.Cancel();
  EXPECT_FALSE(loader.OnProgressText("stop", 1, 1));

  // Without a front end the record is dropped (and freed) and the answer is
  // to go on.
  loader.SetSink(nullptr);
  const size_t records = sink.ProgressRecords().size();
  EXPECT_TRUE(loader.OnProgress(std::make_unique<LoaderProgress>()));
  EXPECT_EQ(sink.ProgressRecords().size(), records);
}

TEST_F(LaunchTest, TasksReportStartAndEndAndClearTheCurrentTask) {
  Loader& loader = Make();
  // No operation is running, so the records carry operation 0. Kind 0 marks the start and kind 1
  // the end, and 0/0 shows that a task report has no step count.
  EXPECT_TRUE(loader.BeginTask(27));
  EXPECT_EQ(loader.GetCurrentTask(), 27);
  loader.EndTask(27);
  EXPECT_EQ(loader.GetCurrentTask(), 0);
  EXPECT_EQ(sink.Calls(), (std::vector<std::string>{"Progress 0 kind 0 task 27 0/0 \"\"",
                                                    "Progress 0 kind 1 task 27 0/0 \"\""}));
}

TEST(OperationResultTest, SummaryTexts) {
  // A failure text that is null or empty leaves the bare code, without parentheses. Codes far out
  // of range are written as -1: 10000000 and -1000000 both are, while 1234567 is kept.
  struct Case {
    int code;
    std::vector<std::pair<int, const char*>> failures;
    const char* summary;
  } cases[] = {
      {2, {{4011, "abc"}, {9, nullptr}}, "overall result 2 [errors encountered: 4011 (abc), 9]"},
      {0, {}, "overall result 0"},
      {10000000, {}, "overall result -1"},
      {1234567, {{-1000000, ""}}, "overall result 1234567 [errors encountered: -1]"},
  };
  for (const Case& c : cases) {
    OperationResult result(c.code);
    for (const auto& [code, text] : c.failures) result.AddFailure(code, text, 1);
    // Starts with text in it to show that Summarize replaces the string and does not append to it.
    std::string summary = "old text";
    result.Summarize(summary);
    EXPECT_EQ(summary, c.summary);
    EXPECT_EQ(result.retries, static_cast<int>(c.failures.size()));
  }
  OperationResult coded(1);
  // AddCode records a failure without text and leaves retries alone. AddFailure above added its
  // third argument, so there one retry was counted for each failure.
  coded.AddCode(7);
  EXPECT_EQ(coded.failures.back().code, 7);
  EXPECT_TRUE(coded.failures.back().text.empty());
  EXPECT_EQ(coded.retries, 0);
}

TEST_F(LaunchTest, EraseReasons) {
  Loader& loader = Make();
  // 255 is used as a mask that matches whichever of the reasons used here is set. It finds none on
  // a new engine, and later finds reason 1 although 4 has been cleared.
  EXPECT_FALSE(loader.HasAppDataEraseReason(255));
  loader.SetAppDataEraseReason(4, true);
  // Reason 4 forces the data erase and reason 1 alone does not. For the application area, 64 is a
  // forcing reason.
  EXPECT_TRUE(loader.IsAppDataEraseForced());
  loader.SetAppDataEraseReason(4, false);
  loader.SetAppDataEraseReason(1, true);
  EXPECT_TRUE(loader.HasAppDataEraseReason(255));
  EXPECT_FALSE(loader.IsAppDataEraseForced());
  loader.SetAppAreaEraseReason(64, true);
  EXPECT_TRUE(loader.IsAppAreaEraseForced());
  EXPECT_EQ(loader.GetAppAreaEraseReasons(), 64u);
}

}  // namespace

namespace {

TEST_F(LaunchTest, DestructionWaitsForARunningWorkerInTenSecondSteps) {
  Loader& loader = Make();
  loader.SetConnectParams(Usb(0x2A));
  programmers().java.connection.script.blocks = true;
  ASSERT_EQ(loader.ConnectDevice(), 1);
  ASSERT_EQ(programmers().java.connection.entered.Wait(60000), 1);
  // Drops the waits of the launch, so that every wait checked below comes from the destructor.
  rig.clock.Clear();

  // The destructor blocks until the worker ends, so it needs a thread of its own; the test thread
  // has to stay free to release the worker.
  std::thread destroyer([&] { engine.reset(); });
  // The destructor keeps waiting while the worker runs.
  bool stillRunningLogged = false;
  // The bound makes a missing log line fail the test after a minute or so instead of hanging it.
  // The worker is released below in either case, so the join can finish.
  for (int i = 0; i < 60000 && !stillRunningLogged; ++i) {
    for (const LogCapture::Line& line : log.Lines())
      if (line.text.rfind("Operation thread still running", 0) == 0) stillRunningLogged = true;
    if (!stillRunningLogged) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(stillRunningLogged);
  // The programmers must not be released while the worker is still inside one of them. "Release"
  // may appear only after Unblock.
  EXPECT_TRUE(programmers().journal.Lines().back() != "Release");
  programmers().java.connection.Unblock();
  destroyer.join();

  std::vector<uint32_t> waits = rig.clock.Waits();
  // At least two waits show that the destructor went on waiting after the first one timed out.
  ASSERT_GE(waits.size(), 2u);
  for (uint32_t wait : waits) EXPECT_EQ(wait, 10000u);
  // The worker saw the cancel and the front end heard of it before the
  // engine went.
  EXPECT_EQ(sink.WaitForCompletion(0), 6);
  EXPECT_TRUE(programmers().journal.Contains("Release"));
}

// A bootrom attempt waits for its device until its watchdog fires: the
// engine's end aborts it, and leaves an idle programmer alone.
TEST_F(LaunchTest, DestructionAbortsABootromAttemptStillWaiting) {
  Loader& loader = Make();
  loader.SetConnectParams(Usb(0x2A));
  // Only the ARM connection blocks, so the worker is held in its bootrom attempt.
  programmers().arm.connection.script.blocks = true;
  ASSERT_EQ(loader.ConnectDevice(), 1);
  ASSERT_EQ(programmers().arm.connection.entered.Wait(60000), 1);
  std::thread destroyer([&] { engine.reset(); });
  bool asked = false;
  for (int i = 0; i < 60000 && !asked; ++i) {
    // The cancel has to show up while the attempt is still blocked, which proves that the
    // destructor sent it and that the attempt did not end by itself first.
    asked = programmers().journal.Contains("ARM Cancel");
    if (!asked) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(asked);
  programmers().arm.connection.Unblock();
  destroyer.join();
  // The aborted attempt is still reported to the sink, with the same 6 as a connection cancelled
  // in the Java VM.
  EXPECT_EQ(sink.WaitForCompletion(0), 6);

  // Nothing runs: no cancel reaches the programmers.
  programmers().journal.Clear();
  Make();
  engine.reset();
  EXPECT_FALSE(programmers().journal.Contains("ARM Cancel"));
}

// A sink whose progress call blocks until released.
class BlockingSink : public RecordingLoaderSink {
 public:
  bool Progress(LoaderOperation operation, LoaderProgress* progress) override {
    entered.Set();
    // The limit keeps a failed test from hanging. The record is stored only after the release, by
    // the base class.
    release.Wait(60000);
    return RecordingLoaderSink::Progress(operation, progress);
  }
  SyncEvent entered{true, false}, release{true, false};
};

TEST_F(LaunchTest, ClearingTheSinkWaitsForTheCallInFlight) {
  Loader& loader = Make();
  // This sink is local and dies before the fixture's engine does. Clearing it inside the test is
  // therefore needed for more than the check itself.
  BlockingSink blocking;
  loader.SetSink(&blocking);
  std::thread worker([&] { loader.OnProgressText("step", 1, 2); });
  // If the clearing ran before the progress call had entered the sink, there would be no call in
  // flight to wait for.
  ASSERT_EQ(blocking.entered.Wait(60000), 1);
  std::atomic<bool> cleared{false};
  std::thread clearer([&] {
    loader.SetSink(nullptr);
    cleared = true;
  });
  // Gives the clearing thread time to go wrong. A slow machine cannot make the next check fail,
  // because SetSink may not return before the release below.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(cleared.load());
  blocking.release.Set();
  clearer.join();
  worker.join();
  EXPECT_TRUE(cleared.load());
  // The call in flight was finished and not dropped: its record reached the sink.
  EXPECT_EQ(blocking.ProgressRecords().size(), 1u);
}

}  // namespace
