/*
 * Drives a SessionNotifier against a recording host and checks which callbacks arrive, in what
 * order and with what contents. A test hands over the callbacks first, then sets an operation,
 * error or progress step. Complete picks the callback from the current operation, passes it the
 * stored error, and signals the completion event afterwards.
 */
#include "serial_programmer/entry/SessionNotifier.h"

#include <gtest/gtest.h>

#include "serial_programmer/entry/MessageCatalogue.h"
#include "serial_programmer/support/RecordingHost.h"

namespace {

using flintmark::FlintmarkMessage;
using flintmark::SessionNotifier;
using flintmark_test::RecordingHost;

// Every message that reaches the host must be in the catalogue with inserts
// of the kinds its text names: the host reads as many as the text asks for.
void InstallMessageCheck(SessionNotifier& notifier, std::vector<std::string>* problems) {
  // The lambda keeps the bare pointer, so the vector must outlive the last message sent. Null
  // arguments are accepted only for a text without inserts.
  notifier.SetMessageCheck([problems](uint32_t id, const uintptr_t* arguments) {
    std::vector<char> kinds;
    if (!flintmark::CatalogueInserts(id, &kinds)) problems->push_back("unknown id");
    else if (!kinds.empty() && !arguments) problems->push_back("inserts missing");
  });
}

TEST(SessionNotifierTest, CompletionGoesToTheOperationsCallbackBeforeTheEvent) {
  struct Case {
    flintmark::FlintmarkOperation operation;
    const char* callback;  // null: none
  } cases[] = {
      {flintmark::kOperationOpen, "OnOpenDone"},           {flintmark::kOperationLoad, "OnLoadDone"},
      {flintmark::kOperationTouch, "OnTouchDone"},         {flintmark::kOperationClose, nullptr},
      {flintmark::kOperationFileSystem, "OnFileSystemDone"}, {flintmark::kOperationConfiguration, "OnConfigurationDone"},
  };
  for (const Case& c : cases) {
    RecordingHost host;
    SessionNotifier notifier;
    notifier.SetCallbacks(host.Callbacks());
    // Starts as true so that the check below also fails if the hook never runs.
    bool signalledInside = true;
    // The hook runs within the completion callback and samples the event there, which is how the
    // order of callback and event is seen.
    host.OnCompletion([&] { signalledInside = notifier.CompletionSignalled(); });
    notifier.SetOperation(c.operation);
    notifier.ResetCompletion();
    notifier.Complete();
    EXPECT_TRUE(notifier.CompletionSignalled());
    std::vector<flintmark_test::HostCall> calls = host.Calls();
    // Close has no callback of its own, yet the event has been signalled all the same.
    if (!c.callback) {
      EXPECT_TRUE(calls.empty());
      continue;
    }
    ASSERT_EQ(calls.size(), 1u) << c.callback;
    EXPECT_EQ(calls[0].callback, c.callback);
    // With no error reported, completion carries id 0 and null arguments.
    EXPECT_EQ(calls[0].id, 0u);
    EXPECT_TRUE(calls[0].nullArguments);
    EXPECT_FALSE(signalledInside) << c.callback;
  }
}

TEST(SessionNotifierTest, MissingFileSystemCallbackIsNotCalled) {
  RecordingHost host;
  host.MutableCallbacks().OnFileSystemDone = nullptr;
  SessionNotifier notifier;
  notifier.SetCallbacks(host.Callbacks());
  notifier.SetOperation(flintmark::kOperationFileSystem);
  notifier.Complete();
  EXPECT_TRUE(host.Calls().empty());
  // A wait of 0 succeeds because Complete has already signalled, and it uses up that signal, so
  // the check after it must come second.
  EXPECT_TRUE(notifier.WaitCompletion(0));
  EXPECT_FALSE(notifier.CompletionSignalled()) << "auto-reset";
}

TEST(SessionNotifierTest, FirstErrorOfACommandIsTheOneReported) {
  RecordingHost host;
  SessionNotifier notifier;
  std::vector<std::string> problems;
  InstallMessageCheck(notifier, &problems);
  notifier.SetCallbacks(host.Callbacks());
  FlintmarkMessage first(0xc000003f);  // a text and a number
  first.AddText("x.dll");
  first.AddNumber(7);
  notifier.ReportError(std::move(first));
  // An error is already stored, so this one is dropped and the completion still carries 0xc000003f
  // with its inserts.
  notifier.ReportError(FlintmarkMessage(0xc000001a));
  notifier.SetOperation(flintmark::kOperationLoad);
  notifier.Complete();
  ASSERT_EQ(host.Calls().size(), 1u);
  const flintmark_test::HostCall call = host.Calls()[0];
  EXPECT_EQ(call.id, 0xc000003fu);
  EXPECT_EQ(call.inserts, (std::vector<std::string>{"x.dll", "7"}));
  // A text insert's slot holds a pointer to its characters, a number's slot the value itself. The
  // error outlasts Complete and goes only with ClearError.
  const uintptr_t* arguments = const_cast<FlintmarkMessage&>(notifier.Error()).Arguments();
  EXPECT_STREQ(reinterpret_cast<const char*>(arguments[0]), "x.dll");
  EXPECT_EQ(arguments[1], 7u);
  EXPECT_TRUE(problems.empty());
  notifier.ClearError();
  EXPECT_TRUE(notifier.Error().Empty());
}

TEST(SessionNotifierTest, ProgressCapsTheStepAndSendsOnlyChanges) {
  RecordingHost host;
  SessionNotifier notifier;
  notifier.SetCallbacks(host.Callbacks());
  FlintmarkMessage step(0x40000017);
  step.AddText("app.dll");
  // Three calls result: SetStep sends the first, 150 is capped and sent as 100, the following 100
  // is no change and sends nothing, and the overall 40 sends the third, still with the step's id.
  notifier.SetStep(std::move(step), true, false);
  notifier.SetStepPercent(150);
  notifier.SetStepPercent(100);
  notifier.SetOverallPercent(40);
  std::vector<flintmark_test::HostCall> calls = host.Calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].inserts, (std::vector<std::string>{"app.dll"}));
  EXPECT_EQ(calls[1].step, 100);
  EXPECT_EQ(calls[2].overall, 40);
  EXPECT_EQ(calls[2].id, 0x40000017u);
}

TEST(SessionNotifierTest, StatusIsSilentWhileClosingAndNullPasswordCallbackGivesUp) {
  RecordingHost host;
  host.MutableCallbacks().GetPassword = nullptr;
  SessionNotifier notifier;
  notifier.SetCallbacks(host.Callbacks());
  notifier.Status(true);
  // From here Status is swallowed, but DeviceGone still reaches the host as OnIdle, so two calls
  // are recorded in all.
  notifier.SetOperation(flintmark::kOperationClose);
  notifier.Status(false);
  notifier.DeviceGone();
  EXPECT_EQ(notifier.AskPassword(3), nullptr);
  std::vector<flintmark_test::HostCall> calls = host.Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].callback, "OnStatus");
  EXPECT_EQ(calls[0].value, 1);
  EXPECT_EQ(calls[1].callback, "OnIdle");
}

}  // namespace
