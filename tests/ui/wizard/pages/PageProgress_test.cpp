// The two progress pages: the forced load's steps from the connection to
// the final page, and the interactive write's start, with the sheet's
// growth for long task lists.

#include <QtWidgets/QDialog>

#include <functional>
#include <thread>

#include "device_config/PackageItem.h"
#include "foundation/threads/SyncEvent.h"
#include "ui/support/PageFixture.h"
#include "ui/wizard/pages/PageFinalResult.h"
#include "ui/wizard/pages/PageForceLoadProgress.h"
#include "ui/wizard/pages/PageLoadProgress.h"

namespace {

// Runs the two progress pages with real engine threads and scripted programmers, up to the final
// page. A forced load goes through numbered steps that connect, read and write, while the
// interactive page starts its write as soon as it is shown. The tests count thread starts to tell
// what a page has launched, and hold the engine busy or refuse threads to make a launch fail.
// Update supplies the one changed package a forced write needs. AtTheFinalPage fires the pause
// after a write by hand, so waiting for the end also drives it.
LoaderPackageDatabase::PackageChange Update() {
  LoaderPackageDatabase::PackageChange package;
  package.name = "App";
  package.kind = PackageItem::kUpdated;
  return package;
}

class ProgressPageTest : public PageTest {
 protected:
  LoaderWizard& OpenForced(int step = -1) {
    WizardOptions options;
    options.forcedLoadForm = true;
    options.modalForm = true;
    // Keeps the final page open after a success, so that its result can still be read.
    options.autoCloseDelay = -1;
    LoaderWizard& made = Make(options);
    if (step < 0) {
      // EXPECT and not ASSERT, which cannot be used in a function that returns a value.
      EXPECT_TRUE(made.Create());
      return made;
    }
    // A step of its own: the window's first activation starts nothing (it
    // ends on the final page), then the page is shown at that step.
    const bool refused = rig.refuseThreads->load();
    rig.refuseThreads->store(true);
    EXPECT_TRUE(made.Create());
    rig.refuseThreads->store(refused);
    EXPECT_EQ(made.CurrentDialogId(), 7012);
    // The step has to be set before the page is shown, as showing it is what carries the step out.
    made.ForceLoadProgress().SetStep(step);
    made.SetCurSelId(7013);
    return made;
  }
  // Fires the sheet's pause after the write when it runs.
  bool AtTheFinalPage() {
    // Called again and again by WaitUntil. It fires the timer when it finds it running, so the
    // test need not sit through the real pause.
    if (timers.Period(wizard->Handle(), LoaderWizard::kWriteDoneTimer)) timers.Fire(wizard->Handle(), LoaderWizard::kWriteDoneTimer);
    return wizard->CurrentDialogId() == 7012;
  }
};

TEST_F(ProgressPageTest, AForcedLoadRunsItsStepsToTheFinalPage) {
  UsbDevice();
  ScriptJavaConnect();
  // Without a change to make, the load would end after the read and never reach the write.
  rig.packages->changes = {Update()};
  OpenForced();
  PageForceLoadProgress& page = wizard->ForceLoadProgress();
  EXPECT_EQ(page.Step(), 1);
  EXPECT_FALSE(wizard->Frame().control(winlayer::kCancelButton).IsEnabled());
  EXPECT_FALSE(wizard->IsSystemCloseEnabled());
  ASSERT_TRUE(WaitUntil([&] { return page.Step() == 4; }));
  // Closing stays locked from the first step up to here, so the sheet cannot be left during the
  // load.
  EXPECT_FALSE(wizard->Frame().control(winlayer::kCancelButton).IsEnabled());
  EXPECT_FALSE(wizard->IsSystemCloseEnabled());
  ASSERT_TRUE(WaitUntil([&] { return AtTheFinalPage(); }));
  EXPECT_EQ(*rig.threadStarts, 3);  // connect, read, write
  EXPECT_EQ(wizard->FinalResult().Result(), 0);
  // The final page must be entered once, not once per finished operation.
  EXPECT_EQ(wizard->FinalResult().Activations(), 1);
}

TEST_F(ProgressPageTest, AForcedLoadEndsOnTheFinalPageWithTheRightResult) {
  // Each row's arrange runs before the sheet opens and sets up one reason to end early. The event
  // lets it hold the engine busy until the row's checks are done.
  struct Case {
    const char* name;
    std::function<void(SyncEvent&)> arrange;
    int step;  // the step the page is activated at (-1: from its start)
    int result;
    bool cancelled = false;
  } cases[] = {
      {"no device attached for the automatic choice", [this](SyncEvent&) { UsbDevice(true); }, -1, 5},
      {"the connection does not start",
       [this](SyncEvent&) {
         UsbDevice();
         rig.refuseThreads->store(true);
       },
       -1, 5},
      {"the read does not start",
       [this](SyncEvent& release) {
         // The connection comes first, while the engine is free. Holding it afterwards makes the
         // launch of the read fail as busy.
         ConnectFirst();
         HoldTheEngine(release);
       },
       1, Loader::kLaunchBusy},
      {"the write does not start",
       [this](SyncEvent& release) {
         ConnectFirst();
         // Without this change the step would end with 0, as in the row with nothing to change,
         // and never try the write.
         rig.packages->changes = {Update()};
         HoldTheEngine(release);
       },
       2, Loader::kLaunchBusy},
      {"nothing to change", [this](SyncEvent&) { ConnectFirst(); }, 2, 0},
      {"the configuration cannot be built",
       [this](SyncEvent&) {
         ConnectFirst();
         rig.packages->changes = {Update()};
         // The problem is found before anything is launched, so the row ends with 7 and no new
         // thread.
         rig.programmers->java.validateProblems = {LoadProblem(LoadProblem::kNotResolved, 0, nullptr, nullptr)};
       },
       2, 7},
      {"the write has ended", [this](SyncEvent&) { UsbDevice(); }, 4, 0},
      {"a step it does not know", [this](SyncEvent&) { UsbDevice(); }, 9, 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    wizard.reset();
    engine.reset();
    // The rows share one rig, so what an earlier row refused, changed or scripted is undone here.
    rig.refuseThreads->store(false);
    rig.packages->changes.clear();
    rig.packages->onSelect = nullptr;
    rig.programmers->java.validateProblems.clear();
    rig.programmers->journal.Clear();
    const int started = *rig.threadStarts;
    SyncEvent release(true, false);
    c.arrange(release);
    // Taken after the set-up, because ConnectFirst starts a thread of its own that must not be
    // blamed on the page.
    const int arranged = *rig.threadStarts;
    OpenForced(c.step);
    EXPECT_EQ(wizard->CurrentDialogId(), 7012);
    EXPECT_EQ(wizard->FinalResult().Result(), c.result);
    EXPECT_EQ(wizard->FinalResult().Activations(), c.step >= 0 ? 2 : 1);  // one of them ours
    EXPECT_EQ(engine->IsAbortRequested(), c.cancelled);
    // Nothing started by the page: no connection, read or write.
    EXPECT_EQ(*rig.threadStarts, arranged);
    EXPECT_GE(arranged, started);
    // Frees an engine that was held, before the next row destroys it. Rows that held nothing pass
    // through here as well.
    Release(release);
  }
}

TEST_F(ProgressPageTest, TheInteractiveWriteStartsWhenThePageIsShown) {
  ConnectFirst();
  rig.programmers->java.buildTasks = {20};
  // Counted after the connection, so the one start expected below is the write.
  const int started = *rig.threadStarts;
  WizardOptions modal;
  modal.modalForm = true;
  Open(modal);
  wizard->NewConfiguration().SetParameter(DeviceConfig::kJVMLevel, 1);
  wizard->SetCurSelId(7013);
  PageLoadProgress& page = wizard->LoadProgress();
  EXPECT_EQ(wizard->CurrentDialogId(), 7013);
  EXPECT_EQ(wizard->WizButtons(), 0u);
  EXPECT_FALSE(wizard->Frame().control(winlayer::kCancelButton).IsEnabled());
  EXPECT_FALSE(wizard->IsSystemCloseEnabled());
  EXPECT_FALSE(page.Progress().Rows().empty());
  // Cancel only asks the engine to stop.
  wizard->CancelPressed();
  // The sheet has to outlive the request: the write is still running and reports its end to it.
  EXPECT_NE(wizard->Handle(), nullptr);
  EXPECT_TRUE(engine->IsAbortRequested());
  EXPECT_EQ(*rig.threadStarts, started + 1);
  ASSERT_TRUE(WaitUntil([&] { return AtTheFinalPage(); }));
}

TEST_F(ProgressPageTest, AWipeRunWritesAnEmptyConfigurationWithOneRow) {
  Loader::Arguments arguments;
  arguments.wipeOnly = true;
  Engine(arguments);
  Open();
  // A setting left in the wizard's configuration. The wipe must not carry it over, which the last
  // check confirms on the engine's side.
  wizard->NewConfiguration().SetParameter(DeviceConfig::kVendorID, 5);
  wizard->SetCurSelId(7013);
  const auto& rows = wizard->LoadProgress().Progress().Rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].taskType, 25);
  EXPECT_EQ(rows[0].label.Text(), u"Wiping File System");
  uint32_t vendor = 0;
  EXPECT_FALSE(engine->GetNewDeviceConfig().GetParameter(DeviceConfig::kVendorID, &vendor));
}

TEST_F(ProgressPageTest, AWriteThatDoesNotStartEndsOnTheFinalPageWithCloseAndFinish) {
  ConnectFirst();
  SyncEvent release(true, false);
  HoldTheEngine(release);
  Open();
  wizard->SetCurSelId(7013);
  // No wait is needed: the refused launch is known at once, while the page is being shown.
  EXPECT_EQ(wizard->CurrentDialogId(), 7012);
  EXPECT_EQ(wizard->FinalResult().Result(), Loader::kLaunchBusy);
  // The progress page locks the ways out, so a failed start has to unlock them again or the sheet
  // could not be closed.
  EXPECT_TRUE(wizard->IsSystemCloseEnabled());
  EXPECT_TRUE(wizard->Frame().control(winlayer::kFinishButton).IsEnabled());
  Release(release);
}

TEST_F(ProgressPageTest, MoreThanEightTasksGrowTheSheet) {
  ConnectFirst();
  Open();
  QDialog* sheet = wizard->Window();
  DeviceConfig& config = wizard->NewConfiguration();
  config.SetParameter(DeviceConfig::kJVMLevel, 1);
  // The Java VM's actions that make a write of `tasks` tasks.
  auto actionsFor = [&](int tasks) {
    // The plan's size need not equal the number of Java actions, so the count is searched for: 1
    // to 39 actions are tried until the plan has the wanted size. A result of 0 means that none
    // fits, and the caller stops on it.
    for (size_t actions = 1; actions < 40; ++actions) {
      rig.programmers->java.buildTasks.assign(actions, 20);
      LoaderTaskList plan;
      engine->GetWriteConfigurationTasks(config, plan);
      if (static_cast<int>(plan.size()) == tasks) return actions;
    }
    return size_t{0};
  };
  // Starts from another page, so that the first switch to the progress page is a real activation.
  wizard->SetCurSelId(7012);
  for (int tasks : {8, 9, 16}) {
    SCOPED_TRACE(tasks);
    const size_t actions = actionsFor(tasks);
    ASSERT_NE(actions, 0u);
    rig.programmers->java.buildTasks.assign(actions, 20);
    // Measured anew for each count, because the sheet may have grown in the round before.
    const int height = sheet->height();
    const int minimum = sheet->minimumHeight();
    PageLoadProgress& page = wizard->LoadProgress();
    // The label of the last task that has one, and the task text, before
    // the sheet grows (the page's window is made at its first showing).
    const QRect label = page.control(std::min(8040 + tasks, 8054)).Geometry();
    const QRect text = page.control(8069).Geometry();
    wizard->SetCurSelId(7013);
    ASSERT_EQ(page.Progress().Rows().size(), static_cast<size_t>(tasks));
    if (tasks == 8) {
      EXPECT_EQ(sheet->height(), height);
      EXPECT_EQ(sheet->minimumHeight(), minimum);
    } else {
      // The growth is the distance from the top of the task text to the bottom of the last label,
      // plus 10. A label ending at 200 over a text starting at 180 gives 30. Label ids stop at
      // 8054, so 16 tasks measure that label and not 8056.
      const int growth = label.y() + label.height() - text.y() + 10;
      EXPECT_EQ(sheet->minimumHeight(), height + growth);
      // The growth can be zero or negative when the labels end well above the text. The sheet then
      // keeps its height, though the minimum still follows the sum.
      EXPECT_EQ(sheet->height(), growth > 0 ? height + growth : height);
      if (tasks == 16) {
        EXPECT_GT(growth, 0);
      }
    }
    // Lets this write end before the next round changes the actions and shows the page again.
    ASSERT_TRUE(WaitUntil([&] { return AtTheFinalPage(); }));
  }
}

}  // namespace
