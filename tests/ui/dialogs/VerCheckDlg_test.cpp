// The version-check dialog on a real engine over the engine's test rig:
// its two forms, the engine's answers and results, passwords, Cancel, the
// mandatory form, and what its sink makes of the engine's calls.

#include <QtCore/QEvent>
#include <QtCore/QObject>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QProgressBar>

#include <thread>

#include "platform/window/MessageBox.h"
#include "ui/dialogs/StringTexts.h"
#include "ui/dialogs/VerCheckDlg.h"
#include "ui/dialogs/WarningDlg.h"
#include "ui/support/EngineDialogFixture.h"

namespace {

// Counts the times a window was shown.
class ShowCounter : public QObject {
 public:
  // Returning false lets the event go on to the window, so the filter counts shows without
  // changing how the window handles them.
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Show) ++shows;
    return false;
  }
  int shows = 0;
};

// The record is a raw allocation that nothing in these tests deletes. Each one goes straight into
// the dialog's Progress, so make a new record for each call instead of keeping one for reuse.
LoaderProgress* Record(int kind, int task, int current = 0, int total = 0, const char* text = "") {
  auto* record = new LoaderProgress;
  record->kind = kind;
  record->taskId = task;
  record->currentStep = current;
  record->totalSteps = total;
  record->message = text;
  return record;
}

// The join means the call has returned before the test goes on, but the test thread runs no events
// meanwhile. What the call leaves for the dialog's own thread shows after ProcessEvents, and a
// call that waited for that thread would hang here.
void OnWorker(const std::function<void()>& call) { std::thread(call).join(); }

// Answers the next password prompt with `text`, or cancels it (null).
void AnswerPassword(const char* text) {
  TestDialogs().AnswerModal([text](QDialog& dialog) -> int {
    if (!text) return win::IDCANCEL;
    auto* field = dialog.findChild<QLineEdit*>();
    if (field) field->setText(QString::fromUtf8(text));
    auto& prompt = static_cast<winlayer::TemplateDialog&>(dialog);
    // Sending the prompt its own OK command, instead of returning a fixed OK, lets its real
    // handling read the field and choose the result that is passed on.
    prompt.OnCommand(win::IDOK, winlayer::BN_CLICKED);
    return dialog.result();
  });
}

using VerCheckTest = EngineDialogTest;

TEST_F(VerCheckTest, AnAlreadyConnectedDeviceEndsAtOnceWithoutAReadOrAWindow) {
  ConnectFirst();
  // Dropping what connecting wrote makes the journal check below cover the dialog alone.
  rig.programmers->journal.Clear();
  VerCheckDlg dialog(Engine(), false);
  EXPECT_EQ(dialog.Show(), 0);
  EXPECT_EQ(TestDialogs().Count("modal"), 0u);
  EXPECT_FALSE(rig.programmers->journal.Contains("Java ReadConfiguration"));
}

TEST_F(VerCheckTest, TheConnectFormConnectsThenReadsAndEndsWithTheResult) {
  struct Case {
    const char* name;
    int connect;  // the Java VM's connect result
    int read;     // its read result
    bool refuseThreads;
    int result;
    bool barShown;
  } cases[] = {
      {"connected and read", 0, 0, false, 0, true},
      {"connection failed", 2, 0, false, 5, false},
      {"no thread", 0, 0, true, Loader::kLaunchNoThread, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs an engine that is not connected yet: on a connected one the dialog would end
    // at once, as the test above shows, and the scripted connect would not be tried.
    engine.reset();
    ScriptJavaConnect();
    rig.programmers->java.connection.script.result = c.connect;
    rig.programmers->java.readResult = c.read;
    rig.refuseThreads->store(c.refuseThreads);
    rig.programmers->journal.Clear();
    // With threads refused, Show is expected to return kLaunchNoThread without a modal run, so
    // none is arranged for that case.
    if (!c.refuseThreads) RunNextModal();
    VerCheckDlg dialog(Engine(), false);
    EXPECT_EQ(dialog.Show(), c.result);
    EXPECT_EQ(dialog.control(8023).IsVisible(), c.barShown);
    // The read result is 0 in all three cases, so barShown decides here. A connect result of 2
    // makes Show return 5, the bar stays hidden and no read may be journalled.
    EXPECT_EQ(rig.programmers->journal.Contains("Java ReadConfiguration"), c.read == 0 && c.barShown);
    EXPECT_FALSE(dialog.isVisible());
    // An operation that is still running finishes while the dialog, its sink, exists, and before
    // threads are allowed again and the next case resets the engine.
    Engine().WaitForOperation(60000);
    rig.refuseThreads->store(false);
  }
}

TEST_F(VerCheckTest, TheCacheFormShowsItsWindowOnlyOnceCachingReports) {
  DeviceConfig config;
  config.SetParameter(DeviceConfig::kHardwareID, 0x04001503);
  {
    // Without a package configuration to cache for, caching ends at once.
    RunNextModal();
    // The third argument, a device configuration, selects the caching form.
    VerCheckDlg quick(Engine(), false, config);
    ShowCounter counter;
    quick.installEventFilter(&counter);
    EXPECT_EQ(quick.Show(), 0);
    EXPECT_FALSE(quick.IsShown());
    EXPECT_EQ(counter.shows, 0);
  }
  // The block above has ended, so the first dialog is already gone when the engine it was built on
  // is destroyed.
  engine.reset();
  Loader::Arguments arguments;
  arguments.deviceConfiguration = "<not a configuration/>";
  Engine(arguments);
  RunNextModal();
  VerCheckDlg reporting(Engine(), false, config);
  ShowCounter counter;
  reporting.installEventFilter(&counter);
  // The caching's task starts (shown from then), then finds no
  // configuration.
  EXPECT_EQ(reporting.Show(), 7);
  EXPECT_TRUE(reporting.IsShown());
  EXPECT_EQ(counter.shows, 1);
  EXPECT_TRUE(reporting.control(8023).IsVisible());
}

TEST_F(VerCheckTest, PasswordRequestsGoThroughThePasswordDialog) {
  struct Case {
    const char* name;
    int triesLeft;
    const char* answer;  // null: Cancel
    int result;
  } cases[] = {
      {"answered", 3, "abc", 0},
      {"cancelled", 3, nullptr, VerCheckDlg::kCancelled},
      {"no tries left", 0, "unused", VerCheckDlg::kCancelled},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    engine.reset();
    TestDialogs().Reset();
    ScriptJavaConnect();
    auto& script = rig.programmers->java.connection.script;
    script.passwordRequests = {PasswordRequest{0x2A0F31, ConnectParams::kUsb, 10, c.triesLeft}};
    RunNextModal();
    // With no tries left the dialog must cancel by itself, so no answer is queued for a prompt
    // that is not expected.
    if (c.triesLeft > 0) AnswerPassword(c.answer);
    // Answers are counted before the run so that the wait below ends on a new one, not on one left
    // by an earlier case. The wait is needed because Show may return before the connection has its
    // answer.
    const size_t before = rig.programmers->java.connection.Answers().size();
    VerCheckDlg dialog(Engine(), false);
    EXPECT_EQ(dialog.Show(), c.result);
    ASSERT_TRUE(WaitUntil([&] { return rig.programmers->java.connection.Answers().size() > before; }));
    auto answers = rig.programmers->java.connection.Answers();
    if (c.triesLeft > 0) {
      // A missing answer and an empty one both compare equal to the empty text, so for the
      // cancelled case this shows that no password was given, not which of the two forms arrived.
      EXPECT_EQ(answers.back().value_or(""), c.answer ? c.answer : "");
      EXPECT_EQ(TestDialogs().Count("modal"), 2u);  // this dialog and the prompt
    }
    script.passwordRequests.clear();
  }
}

TEST_F(VerCheckTest, CancelAsksTheEngineToStopUnlessTheCheckIsMandatory) {
  ScriptJavaConnect();
  // The script holds the connect, so the check cannot finish by itself before the callback cancels
  // it.
  rig.programmers->java.connection.script.blocks = true;
  {
    RunNextModal([](QDialog& dialog) { static_cast<VerCheckDlg&>(dialog).reject(); });
    VerCheckDlg dialog(Engine(), false);
    EXPECT_EQ(dialog.Show(), VerCheckDlg::kCancelled);
    EXPECT_TRUE(Engine().IsAbortRequested());
  }
  // Cancel has just asked the engine to stop, while the connect is still held. It must be released
  // before the wait, and the wait must end before the engine is reset.
  rig.programmers->java.connection.Unblock();
  Engine().WaitForOperation(60000);

  engine.reset();
  ScriptJavaConnect();
  rig.programmers->java.connection.script.blocks = true;
  // The first half released the gate. It is reset so that the second connect is held as well.
  rig.programmers->java.connection.gate.Reset();
  RunNextModal([this](QDialog& dialog) {
    auto& check = static_cast<VerCheckDlg&>(dialog);
    EXPECT_FALSE(check.control(win::IDCANCEL).IsVisible());
    EXPECT_EQ(check.control(8083).Text(), StringTextW(6229));
    EXPECT_EQ(check.windowTitle().toStdU16String(), StringTextW(6230));
    check.reject();  // Esc
    check.OnCommand(win::IDCANCEL, winlayer::BN_CLICKED);
    EXPECT_FALSE(check.HasEnded());
    EXPECT_FALSE(Engine().IsAbortRequested());
    // The connect is released after the checks above, since a check that ended by itself earlier
    // would race with them. The dialog can then finish normally, which gives the 0 expected from
    // Show.
    rig.programmers->java.connection.Unblock();
  });
  VerCheckDlg mandatory(Engine(), true);
  EXPECT_EQ(mandatory.Show(), 0);
}

TEST_F(VerCheckTest, ItsSinkTurnsTheEnginesCallsIntoTheDialogsState) {
  ScriptJavaConnect();
  rig.programmers->java.connection.script.blocks = true;
  VerCheckDlg dialog(Engine(), false);
  // Initialise is called without Show, so no modal loop runs and the test decides with
  // ProcessEvents when the dialog handles what the sink calls left for it.
  dialog.Initialise();  // connecting, held by the script
  ASSERT_FALSE(dialog.HasEnded());
  // What the engine reported on its way there is shown first.
  ASSERT_EQ(rig.programmers->java.connection.entered.Wait(60000), 1);
  // Draining the engine's own reports now keeps them from overwriting the texts set by hand below.
  ProcessEvents();

  OnWorker([&] { dialog.Progress(lop_connect, Record(LoaderProgress::kTaskStarted, 5)); });
  ProcessEvents();
  EXPECT_EQ(dialog.control(8066).Text(), StringTextW(6136));
  // A task's end, or a start of another operation, leaves the text.
  OnWorker([&] {
    dialog.Progress(lop_connect, Record(LoaderProgress::kTaskFinished, 6));
    dialog.Progress(lop_readcfg, Record(LoaderProgress::kTaskStarted, 3));
  });
  ProcessEvents();
  EXPECT_EQ(dialog.control(8066).Text(), StringTextW(6136));
  OnWorker([&] { dialog.Progress(lop_readcfg, Record(LoaderProgress::kStep, 12, 40, 0, "Reading")); });
  ProcessEvents();
  auto* bar = qobject_cast<QProgressBar*>(dialog.control(8023).Widget());
  ASSERT_NE(bar, nullptr);
  // The record's total of 0 is taken as a range of 100, so its position of 40 shows as 40 of 100.
  EXPECT_EQ(bar->maximum(), 100);
  EXPECT_EQ(bar->value(), 40);
  EXPECT_EQ(dialog.control(8066).TextA(), "Reading");

  // Event 1 opens the warning and event 2 below closes it. The repeated 1 must not open a second
  // window, and counting the visible top-level windows proves that, as Warning() can name just
  // one.
  OnWorker([&] {
    dialog.HandleLoaderEvent(1);
    dialog.HandleLoaderEvent(1);
  });
  ProcessEvents();
  ASSERT_NE(dialog.Warning(), nullptr);
  EXPECT_TRUE(dialog.Warning()->isVisible());
  int warnings = 0;
  for (QWidget* window : QApplication::topLevelWidgets())
    if (dynamic_cast<WarningDlg*>(window) && window->isVisible()) ++warnings;
  EXPECT_EQ(warnings, 1);
  OnWorker([&] { dialog.HandleLoaderEvent(2); });
  ProcessEvents();
  EXPECT_EQ(dialog.Warning(), nullptr);

  void* answer = nullptr;
  for (int level = 0; level <= 5; ++level) {
    EXPECT_EQ(dialog.QuerySinkInterface(level, &answer), level == 0 || level == 4) << level;
    // The pointer is not cleared between passes. Level 0 sets it, so level 1 passes only if a
    // refused query writes null, and level 5 checks the same after level 4.
    EXPECT_EQ(answer != nullptr, level == 0 || level == 4) << level;
  }
  EXPECT_FALSE(dialog.EnableCancel(true));

  // Once the dialog has ended, a lock event opens no window.
  dialog.reject();
  ASSERT_TRUE(dialog.HasEnded());
  OnWorker([&] { dialog.HandleLoaderEvent(1); });
  ProcessEvents();
  EXPECT_EQ(dialog.Warning(), nullptr);
  // The connect has been held since Initialise, so it is released to let the engine's operation
  // end.
  rig.programmers->java.connection.Unblock();
}

}  // namespace
