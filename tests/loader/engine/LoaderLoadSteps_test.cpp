// The load steps with scripted programmers and a recording front end: the
// codes each step records, the questions it asks and what it does between
// the tries.

#include <string>
#include <vector>

#include "EngineTestFixture.h"
#include "foundation/text/ResourceInstance.h"
#include "platform/window/MessageBox.h"

namespace {

// The bootrom and the radio need the device's GUID as well as its PIN.
ConnectParams UsbWithGuid() {
  ConnectParams params;
  params.kind = ConnectParams::kUsb;
  params.pin = 0x2A3B4C5D;
  params.deviceGuid = u"{2A3B4C5D-0000-4000-8000-000000000001}";
  return params;
}

constexpr uint32_t kArmId = 0x04001503;

// Expected texts are read from the same string resources by id, so rewording a string does not
// break the tests. The strings have to be registered first, which Connected() does.
std::string Text(int id) {
  std::string text;
  LoadResourceString(static_cast<UINT>(id), &text);
  return text;
}

// A test connects, scripts one programmer to fail in a certain way, runs one load step, and checks
// its code, the record, the questions asked and the programmers' calls. The step fills result,
// loaded and wiped, which start empty in every test because the fixture is built anew.
class LoadStepsTest : public EngineTest {
 protected:
  // An ARM device connected through its Java VM (or its bootrom).
  Loader& Connected(bool javaVm = true) {
    RegisterProgramStrings();
    Loader& loader = Make();
    loader.SetConnectParams(UsbWithGuid());
    // Only the chosen programmer is scripted to connect. A test that starts in the bootrom must
    // script the Java VM itself if its step needs it, and the other way round.
    ScriptedConnection& first = javaVm ? programmers().java.connection : programmers().arm.connection;
    first.script.result = 0;
    first.script.hardwareId = kArmId;
    EXPECT_EQ(loader.ConnectDevice(), 1);
    EXPECT_EQ(sink.WaitForCompletion(0), 0);
    // The worker has to be gone before the journal and the sink are cleared, or its last lines
    // could turn up among those of the step under test.
    EXPECT_TRUE(rig.threads->WaitForEnded(1));
    programmers().journal.Clear();
    sink.Clear();
    return loader;
  }
  std::vector<std::string> Boxes() {
    std::vector<std::string> boxes;
    for (const std::string& call : sink.Calls())
      if (call.rfind("MessageBox ", 0) == 0) boxes.push_back(call);
    return boxes;
  }
  // Builds the line as the recording sink writes it: caption, text and style in that order. A
  // difference in any of them fails the comparison.
  static std::string Box(int captionId, int textId, unsigned style) {
    return "MessageBox " + Text(captionId) + " | " + Text(textId) + " | " + std::to_string(style);
  }
  // The failures the record holds, as "code/retries" of the whole record.
  static std::string Recorded(const OperationResult& result) {
    // One failure 4102 after one retry gives "4102 retries 1". A second recorded failure would put
    // its code in front of "retries", so the comparison also proves that nothing else was
    // recorded.
    std::string text;
    for (const OperationResult::Failure& failure : result.failures) text += std::to_string(failure.code) + " ";
    return text + "retries " + std::to_string(result.retries);
  }

  OperationResult result;
  bool loaded = false, wiped = false;
};

// The question after a failed load step. The one after the post load wait uses MB_RETRYCANCEL
// alone, without the error icon.
constexpr unsigned kRetryCancelError = win::MB_RETRYCANCEL | win::MB_ICONERROR;

// --- Bootrom ---

TEST_F(LoadStepsTest, BootromUnreachableAsksWithTheReconnectAdviceAndRecords4018) {
  Loader& loader = Connected();
  // The device was reached through its Java VM, so the step has to switch to the bootrom, and this
  // makes that switch fail.
  programmers().arm.connection.script.result = 2;
  EXPECT_EQ(loader.PerformBootromOperations(result, &loaded, &wiped), 4018);
  // No answer is scripted, and the sink then answers cancel, as the log line below shows. That
  // ends the step after one question, with no retry counted.
  EXPECT_EQ(Boxes(), (std::vector<std::string>{Box(6402, 6403, kRetryCancelError)}));
  EXPECT_EQ(Recorded(result), "4018 retries 0");
  EXPECT_FALSE(loaded);
  EXPECT_TRUE(Logged("ARM loading attempt has failed; requesting user guidance", 1));
  EXPECT_TRUE(Logged("User response is cancel", 1));
}

TEST_F(LoadStepsTest, BootromReadFailureRecords4020WithoutAQuestion) {
  Loader& loader = Connected();
  programmers().arm.connection.script.result = 0;
  // The connection succeeds and only the reading of the configuration fails. This ends the step at
  // once: no question is asked and no load is tried.
  programmers().arm.readResult = 2;
  EXPECT_EQ(loader.PerformBootromOperations(result, &loaded, &wiped), 4020);
  EXPECT_TRUE(Boxes().empty());
  EXPECT_FALSE(programmers().journal.Contains("ARM Load"));
}

TEST_F(LoadStepsTest, LoadTimeCheckProblemBecomesTheErrorText) {
  Loader& loader = Connected(false);
  // A single problem in the check's list stops the step before the load, so loaded stays false.
  // The code is 4020, as for a failed read; the error text tells the two apart.
  programmers().arm.checks = {CheckScript{0, {LoadProblem(LoadProblem::kNotResolved, 0, nullptr, nullptr)}}};
  EXPECT_EQ(loader.PerformBootromOperations(result, &loaded, &wiped), 4020);
  // The caption text and the problem's own text are joined by a blank line. The log repeats the
  // whole of it after its prefix.
  const std::string expected = Text(6192) + "\n\n" + Text(6194);
  EXPECT_EQ(loader.GetErrorText(), expected);
  EXPECT_TRUE(Logged("ARM load-time configuration check failed", 1));
  EXPECT_TRUE(Logged("ARM load-time configuration error: " + expected, 1));
  EXPECT_FALSE(loaded);
}

struct BootromLoadCase {
  int programmerResult;
  int expected;
};

class BootromLoadTest : public LoadStepsTest, public ::testing::WithParamInterface<BootromLoadCase> {};

TEST_P(BootromLoadTest, ProgrammerResultMapsToItsCodeWithoutAQuestionWhenNoneIsAsked) {
  Loader& loader = Connected(false);
  // The false and the empty hint mean that the programmer asks for no question, so its first
  // failure is final. Result 2 then becomes 4101; after a retry it would be 4102.
  programmers().arm.loads = {LoadScript{GetParam().programmerResult, false, "", nullptr}};
  programmers().arm.lastError = "bootrom says no";
  EXPECT_EQ(loader.PerformBootromOperations(result, &loaded, &wiped), GetParam().expected);
  EXPECT_TRUE(Boxes().empty());
  // loaded says that a load was tried, not that it succeeded: it is true for each of these
  // failures.
  EXPECT_TRUE(loaded);
  EXPECT_EQ(loader.GetErrorText(), "bootrom says no");
  EXPECT_EQ(Recorded(result), std::to_string(GetParam().expected) + " retries 0");
}

INSTANTIATE_TEST_SUITE_P(Results, BootromLoadTest,
                         ::testing::Values(BootromLoadCase{11, 4022}, BootromLoadCase{3, 4100},
                                           BootromLoadCase{2, 4101}));

TEST_F(LoadStepsTest, BootromLoadRetriedOnceThenCancelledRecords4102) {
  Loader& loader = Connected(false);
  // Fails twice and asks for a question with this hint each time. The first answer retries and the
  // second gives up, so two scripts are needed.
  const LoadScript failing{2, true, "Reconnect the device.", nullptr};
  programmers().arm.loads = {failing, failing};
  sink.ScriptMessageBoxAnswers({win::IDRETRY, win::IDCANCEL});
  EXPECT_EQ(loader.PerformBootromOperations(result, &loaded, &wiped), 4102);
  // Both attempts end in one recorded failure: the code 4102 instead of 4101 says that a retry
  // took place, and retries holds how many.
  EXPECT_EQ(Recorded(result), "4102 retries 1");
  const std::string box = "MessageBox " + Text(6402) + " | Reconnect the device. | " + std::to_string(kRetryCancelError);
  EXPECT_EQ(Boxes(), (std::vector<std::string>{box, box}));
  // Before the retry the device went to state 0: the bootrom was left and
  // connected again.
  const auto lines = programmers().journal.Lines();
  // Cuts each line down to its first two words, as the search for a space starts behind "ARM ".
  // "ARM Load 1 1" becomes "ARM Load", and a line without arguments is kept whole.
  std::vector<std::string> armCalls;
  for (const std::string& line : lines)
    if (line.rfind("ARM ", 0) == 0) armCalls.push_back(line.substr(0, line.find(' ', 4)));
  EXPECT_EQ(armCalls, (std::vector<std::string>{"ARM CheckLoad", "ARM Load", "ARM Disconnect", "ARM Connect",
                                                 "ARM ReadConfiguration", "ARM CheckLoad", "ARM Load"}));
  EXPECT_TRUE(Logged("ARM loading attempt has failed; requesting user guidance", 1));
  EXPECT_TRUE(Logged("User response is retry", 1));
}

TEST_F(LoadStepsTest, BootromLoadOfAWholeEraseSetsTheWipedFlag) {
  Loader& loader = Connected(false);
  // Both reasons are set because this is the case of a whole erase, data and application area.
  // They reach the programmer as the two 1s in "ARM Load 1 1", and wiped tells the later Java VM
  // step not to erase again.
  loader.SetAppDataEraseReason(1, true);
  loader.SetAppAreaEraseReason(1, true);
  EXPECT_EQ(loader.PerformBootromOperations(result, &loaded, &wiped), 0);
  EXPECT_TRUE(loaded);
  EXPECT_TRUE(wiped);
  EXPECT_TRUE(SinkCalled("Progress 1 kind 0 task 21"));
  EXPECT_TRUE(programmers().journal.Contains("ARM Load 1 1"));
}

// --- Radio ---

struct RadioCase {
  int connectResult;
  int loadResult;
  int expected;
};

class RadioStepTest : public LoadStepsTest, public ::testing::WithParamInterface<RadioCase> {};

TEST_P(RadioStepTest, Result) {
  Loader& loader = Connected();
  programmers().radio.connection.script.result = GetParam().connectResult;
  programmers().radio.loads = {LoadScript{GetParam().loadResult, false, "", nullptr}};
  EXPECT_EQ(loader.PerformVandrelOperations(result, &loaded), GetParam().expected);
  // As in the bootrom step, loaded depends on whether the load was reached and not on its result.
  EXPECT_EQ(loaded, GetParam().connectResult == 0);
  EXPECT_TRUE(Boxes().empty());
}

INSTANTIATE_TEST_SUITE_P(Results, RadioStepTest,
                         ::testing::Values(RadioCase{2, 0, 4103}, RadioCase{0, 3, 4100}, RadioCase{0, 2, 4105},
                                           RadioCase{0, 0, 0}));

// --- Java VM ---

struct UnreachableCase {
  bool erasing;
  std::vector<int> answers;
  int expected;
  int retries;
};

class JavaVmUnreachableTest : public LoadStepsTest, public ::testing::WithParamInterface<UnreachableCase> {};

TEST_P(JavaVmUnreachableTest, AsksToReconnectAndRecordsTheAttempts) {
  Loader& loader = Connected(false);
  if (GetParam().erasing) loader.SetAppDataEraseReason(1, true);
  programmers().java.connection.script.result = 2;
  sink.ScriptMessageBoxAnswers(GetParam().answers);
  // The false says that the bootrom step has not wiped the device, and 900000 is the connection
  // timeout in milliseconds.
  EXPECT_EQ(loader.PerformJVMOperations(result, false, 900000, &loaded), GetParam().expected);
  EXPECT_EQ(Recorded(result), std::to_string(GetParam().expected) + " retries " + std::to_string(GetParam().retries));
  // One question for each failed attempt, all with the same text, so the number of boxes equals
  // the number of scripted answers.
  const std::vector<std::string> boxes(GetParam().answers.size(), Box(6219, 6394, kRetryCancelError));
  EXPECT_EQ(Boxes(), boxes);
  EXPECT_FALSE(loaded);
}

INSTANTIATE_TEST_SUITE_P(Answers, JavaVmUnreachableTest,
                         ::testing::Values(UnreachableCase{false, {win::IDCANCEL}, 4023, 0},
                                           UnreachableCase{false, {win::IDRETRY, win::IDCANCEL}, 4024, 1},
                                           UnreachableCase{true, {win::IDCANCEL}, 4107, 0},
                                           UnreachableCase{true, {win::IDRETRY, win::IDCANCEL}, 4108, 1}));

// When erasing, results 17 and 2 share 4109; when not erasing they are told apart as 4214 and
// 4211. Result 13 has a code of its own in both cases, and a retried 2 becomes 4110 or 4212.
struct JavaLoadCase {
  bool erasing;
  int programmerResult;
  bool retried;
  int expected;
};

class JavaLoadTest : public LoadStepsTest, public ::testing::WithParamInterface<JavaLoadCase> {};

TEST_P(JavaLoadTest, ProgrammerResultMapsToItsCode) {
  const JavaLoadCase& c = GetParam();
  Loader& loader = Connected();
  if (c.erasing) loader.SetAppDataEraseReason(1, true);
  // The second entry is for the retried cases, which write twice. The others stop after the first
  // failure.
  programmers().java.writeResults = {c.programmerResult, c.programmerResult};
  programmers().java.lastError = "java says no";
  // The question appears only if the programmer asks for it. Without the prompt and its hint the
  // same result 2 is final and gets the code for no retry.
  if (c.retried) {
    programmers().java.writePrompt = true;
    programmers().java.writeHint = "Try again.";
    sink.ScriptMessageBoxAnswers({win::IDRETRY, win::IDCANCEL});
  }
  // The retry goes through state 0, so the Java VM must answer again.
  programmers().java.connection.script.result = 0;
  EXPECT_EQ(loader.PerformJVMOperations(result, false, 900000, &loaded), c.expected);
  EXPECT_EQ(loader.GetErrorText(), "java says no");
  EXPECT_EQ(Recorded(result), std::to_string(c.expected) + " retries " + (c.retried ? "1" : "0"));
  EXPECT_TRUE(loaded);
  if (c.retried) {
    EXPECT_TRUE(Logged("JVM loading attempt has failed; requesting user guidance", 1));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Results, JavaLoadTest,
    ::testing::Values(JavaLoadCase{true, 13, false, 4111}, JavaLoadCase{true, 17, false, 4109},
                      JavaLoadCase{true, 2, false, 4109}, JavaLoadCase{true, 2, true, 4110},
                      JavaLoadCase{false, 13, false, 4213}, JavaLoadCase{false, 17, false, 4214},
                      JavaLoadCase{false, 2, false, 4211}, JavaLoadCase{false, 2, true, 4212}));

TEST_F(LoadStepsTest, WipedByTheBootromStepTheJavaVmWritesWithoutErasing) {
  Loader& loader = Connected();
  loader.SetAppDataEraseReason(1, true);
  loader.SetAppAreaEraseReason(1, true);
  programmers().java.writeResults = {0};
  // The true stands for a wipe already done by the bootrom step. The erase reasons still reach
  // WriteConfiguration as data 1 and area 1, but WipeDevice is left out.
  EXPECT_EQ(loader.PerformJVMOperations(result, true, 900000, &loaded), 0);
  EXPECT_FALSE(programmers().journal.Contains("Java WipeDevice"));
  EXPECT_TRUE(programmers().journal.Contains("Java WriteConfiguration data 1 area 1"));
  EXPECT_TRUE(loaded);
  EXPECT_TRUE(SinkCalled("Progress 1 kind 1 task 17"));
}

TEST_F(LoadStepsTest, ErasingWithoutTheBootromWipeWipesAndReconnects) {
  Loader& loader = Connected();
  loader.SetAppDataEraseReason(1, true);
  programmers().java.writeResults = {0};
  // Drops the sleeps of the first connection, so that the count at the end covers this step alone.
  rig.clock.Clear();
  EXPECT_EQ(loader.PerformJVMOperations(result, false, 900000, &loaded), 0);
  const auto lines = programmers().journal.Lines();
  std::vector<std::string> java;
  for (const std::string& line : lines)
    if (line.rfind("Java ", 0) == 0) java.push_back(line);
  // Must be an ASSERT, because the lines are indexed right below. Their order matters: the device
  // is wiped, the old connection is dropped, and only then is the Java VM connected again.
  ASSERT_GE(java.size(), 4u);
  // Only a data reason is set, so the wipe is asked for data and not for the application area: 1
  // and 0.
  EXPECT_EQ(java[0], "Java WipeDevice 1 0");
  EXPECT_EQ(java[1], "Java Disconnect");
  EXPECT_EQ(java[2], "Java Connect kind 2 timeout 15");
  EXPECT_TRUE(Logged("Switching connect state from 0 to 2 (timeout 900000 ms)", 20));
  EXPECT_TRUE(Logged("Connect switch forcing old state to be 3", 20));
  // From a forced bootrom state the Java VM gets its 20 s to start.
  const std::vector<uint32_t> sleeps = rig.clock.Sleeps();
  EXPECT_EQ(std::count(sleeps.begin(), sleeps.end(), 1000u), 20);
}

// --- Reconnection ---

TEST_F(LoadStepsTest, PostLoadConnectionCancelledDuringItsWaitRecords4200) {
  Loader& loader = Connected();
  const std::string waiting = Text(6382);
  // Cancelling from the progress callback puts the cancel inside the wait itself, without a second
  // thread or a guess at the timing.
  sink.OnProgress([&](const LoaderProgress& progress) {
    if (progress.message == waiting) loader.Cancel();
  });
  EXPECT_EQ(loader.PerformPostLoadConnection(result, 900000, "/backups/device.bbb"), 4200);
  EXPECT_EQ(Recorded(result), "4200 retries 0");
  // The question is asked once even after a cancel. With no scripted answer it is given up, and
  // the step records 4200 instead of the 4201 of a wait that ran out.
  EXPECT_EQ(Boxes(), (std::vector<std::string>{Box(6219, 6218, win::MB_RETRYCANCEL)}));
}

class PostLoadGivenUpTest : public LoadStepsTest, public ::testing::WithParamInterface<bool> {};

TEST_P(PostLoadGivenUpTest, AddsTheBackupAdvice) {
  const bool retried = GetParam();
  Loader& loader = Connected();
  // An empty script counts as cancel at the first question and leads to 4201. One retry before the
  // cancel gives 4202 and retries 1.
  sink.ScriptMessageBoxAnswers(retried ? std::vector<int>{win::IDRETRY, win::IDCANCEL} : std::vector<int>{});
  EXPECT_EQ(loader.PerformPostLoadConnection(result, 10000, "/backups/device.bbb"), retried ? 4202 : 4201);
  EXPECT_EQ(Recorded(result), retried ? "4202 retries 1" : "4201 retries 0");
  std::string advice = Text(6217);
  // The placeholder is five characters long and gives way to the backup path. If the string ever
  // lost it, find would return npos and replace would throw, so the test would fail rather than
  // compare a wrong text.
  advice.replace(advice.find("%1!s!"), 5, "/backups/device.bbb");
  EXPECT_EQ(loader.GetWarningsText(), advice + "\r\n\r\n");
  // A short wait is not worth a Cancel button.
  EXPECT_FALSE(SinkCalled("EnableCancel 1"));
  // The Java VM is in the plan: the task is the wait for initialisation.
  EXPECT_TRUE(SinkCalled("Progress 1 kind 0 task 11"));
  EXPECT_TRUE(Logged("Post load connection attempt has failed; requesting user guidance", 1));
}

INSTANTIATE_TEST_SUITE_P(Retry, PostLoadGivenUpTest, ::testing::Bool());

TEST_F(LoadStepsTest, LongPostLoadWaitEnablesCancelAroundEachSwitch) {
  Loader& loader = Connected();
  // One retry makes the step go through the wait twice, which shows that Cancel is enabled anew
  // for the second one.
  sink.ScriptMessageBoxAnswers({win::IDRETRY, win::IDCANCEL});
  loader.PerformPostLoadConnection(result, 900000, "");
  // Fourteen characters are just enough for "EnableCancel 1" with its digit. They cut a box line
  // to "MessageBox Con", so the start of its caption is compared too, and changing that string
  // affects this test.
  std::vector<std::string> cancels;
  for (const std::string& call : sink.Calls())
    if (call.rfind("EnableCancel", 0) == 0 || call.rfind("MessageBox", 0) == 0) cancels.push_back(call.substr(0, 14));
  // Cancel is disabled before each question, so the box is never shown while the wait's Cancel
  // button is still active.
  EXPECT_EQ(cancels, (std::vector<std::string>{"EnableCancel 1", "EnableCancel 0", "MessageBox Con", "EnableCancel 1",
                                               "EnableCancel 0", "MessageBox Con"}));
  EXPECT_TRUE(SinkCalled("Progress 1 kind 4 task 11"));
  // One matching record is enough, since the waiting text is mixed with other progress records.
  bool progressText = false;
  for (const LoaderProgress& progress : sink.ProgressRecords()) progressText |= progress.message == Text(6382);
  EXPECT_TRUE(progressText);
}

}  // namespace
