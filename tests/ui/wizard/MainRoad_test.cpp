// The wizard's main road in one process, on the simulated device managers
// with the scripted programmers and package plan: a forced load from its
// start to its automatic close, a device password on the way, and an
// interactive run up to the application page; and the pictures of the
// pages in the states of the road.

#include <QtCore/QTimer>
#include <QtWidgets/QLineEdit>

#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "device_config/PackageItem.h"
#include "packages/database/PackageTestKit.h"
#include "ui/dialogs/StringTexts.h"
#include "ui/dialogs/UpdateDlg.h"
#include "ui/dialogs/VerCheckDlg.h"
#include "ui/frontends/WizardFrontEnds.h"
#include "ui/support/PageFixture.h"
#include "ui/support/Pictures.h"
#include "ui/wizard/pages/PageFinalResult.h"
#include "ui/wizard/pages/PageForceLoadProgress.h"
#include "ui/wizard/pages/PageLoadProgress.h"
#include "ui/wizard/pages/PagePassword.h"
#include "ui/wizard/pages/PagePortSelect.h"

namespace {

// Runs whole wizards and checks the pages they pass, the progress records they receive and the
// calls the programmers journal. The forced run blocks inside DoModal, so a repeating Qt timer
// plays the user from within the modal loop. The interactive and picture tests keep control
// themselves and use WaitUntil before each page or timer that background work brings up. The
// devices, programmers and password requests must be scripted before the sheet starts, because the
// run uses them as it goes.
LoaderPackageDatabase::PackageChange Update() {
  LoaderPackageDatabase::PackageChange package;
  package.name = "App";
  package.kind = PackageItem::kUpdated;
  return package;
}

// The sheet, with the progress records the engine gave it, in order.
class WatchedWizard : public LoaderWizard {
 public:
  using LoaderWizard::LoaderWizard;
  struct Seen {
    int operation, kind, task;
  };
  // The kind and task are copied before the base call, so the record is not read again once it has
  // been handed on. The lock is released first too, which keeps the sheet's own work from running
  // under it. A null record is passed on but not noted.
  bool Progress(LoaderOperation operation, LoaderProgress* progress) override {
    {
      std::lock_guard<std::mutex> hold(lock_);
      if (progress) seen_.push_back(Seen{operation, progress->kind, progress->taskId});
    }
    return LoaderWizard::Progress(operation, progress);
  }
  // Returns a copy made under the lock, so the caller can walk the records while more may still
  // arrive.
  std::vector<Seen> SeenRecords() {
    std::lock_guard<std::mutex> hold(lock_);
    return seen_;
  }

 private:
  std::mutex lock_;
  std::vector<Seen> seen_;
};

class MainRoadTest : public PageTest {
 protected:
  // The pump's callback can refer to locals of the test body, which are gone by now. Stopping the
  // timer comes first, so that no tick can reach them while the base fixture tears down.
  void TearDown() override {
    pump_.stop();
    PageTest::TearDown();
  }
  // Runs `each` every few milliseconds while a modal loop runs.
  void Pump(std::function<void()> each) {
    pump_.setInterval(5);
    // The callback is copied into the connection and lives as long as the timer. A second Pump
    // call in one test would add a callback beside the first, not replace it.
    QObject::connect(&pump_, &QTimer::timeout, [each] { each(); });
    pump_.start();
  }
  // Call this while the password page 7008 is current, since Next acts on the page the sheet is
  // showing. The text goes straight into the Qt line edit behind the page's control.
  void AnswerPassword(LoaderWizard& sheet, const char* password) {
    PagePassword& page = sheet.Password();
    auto* field = qobject_cast<QLineEdit*>(page.control(PagePassword::kField).Widget());
    field->setText(password);
    sheet.PressButton(winlayer::PSBTN_NEXT);
  }

  QTimer pump_;
};

TEST_F(MainRoadTest, AForcedLoadRunsFromItsConnectionToItsAutomaticClose) {
  Handheld("a", 0x2A0F31);
  UsbDevice();
  ScriptJavaConnect();
  // The request carries the same pin as the handheld made above, so the password is asked for the
  // device being loaded.
  rig.programmers->java.connection.script.passwordRequests = {PasswordRequest{0x2A0F31, ConnectParams::kUsb, 10, 10}};
  rig.packages->changes = {Update()};
  rig.programmers->java.buildTasks = {20};
  WizardOptions options;
  options.forcedLoadForm = true;
  options.modalForm = true;
  // With no delay the sheet closes by itself, which is what lets DoModal return without anybody
  // pressing Finish. The log line checked below belongs to this case.
  options.autoCloseDelay = 0;
  WatchedWizard sheet(*engine, options);
  int passwordPages = 0;
  // The timer may tick again while 7008 is still current. The flag makes sure the password is
  // entered and Next pressed only once.
  bool answered = false;
  std::u16string title;
  Pump([&] {
    timers.FireAll(sheet.Handle());  // the sheet's pause after the write
    if (sheet.CurrentDialogId() == 7008 && !answered) {
      ++passwordPages;
      answered = true;
      AnswerPassword(sheet, "abc");
    }
    // The title has to be read while the final page is up, because the sheet closes on its own
    // soon after. The first text that is not empty is kept.
    if (sheet.CurrentDialogId() == 7012 && title.empty())
      title = sheet.FinalResult().control(PageFinalResult::kTitle).Text();
  });
  // Returns only when the sheet has closed. Everything in the pump above happens inside this call.
  sheet.DoModal();
  pump_.stop();
  EXPECT_EQ(engine->finalResult, 0);
  EXPECT_EQ(passwordPages, 1);
  EXPECT_EQ(rig.programmers->java.connection.Answers().at(0).value_or(""), "abc");
  EXPECT_EQ(title, StringTextW(6092));
  EXPECT_TRUE(log.Has("Immediate automatic close of wizard", 20));
  // The connection's and the read's rows: each task started and ended in
  // turn, the connection's before the read's.
  std::vector<std::pair<int, int>> tasks;  // (operation, task) of each start, then its end
  // A finish is stored as the negative task number, so one list holds both events in order: task 3
  // starting and ending in operation 1 becomes (1, 3), (1, -3). Records of other kinds are
  // skipped.
  for (const WatchedWizard::Seen& seen : sheet.SeenRecords())
    if (seen.kind == LoaderProgress::kTaskStarted || seen.kind == LoaderProgress::kTaskFinished)
      tasks.emplace_back(seen.operation, seen.kind == LoaderProgress::kTaskStarted ? seen.task : -seen.task);
  const std::vector<std::pair<int, int>> expected = {{1, 3}, {1, -3}, {2, 12}, {2, -12}, {2, 13}, {2, -13}, {2, 14}, {2, -14}};
  // The write's records follow these eight, so only the head of the list is compared. The size
  // must be checked first, or the range built below could run past the end.
  ASSERT_GE(tasks.size(), expected.size());
  const std::vector<std::pair<int, int>> first(tasks.begin(), tasks.begin() + static_cast<long>(expected.size()));
  EXPECT_EQ(first, expected);
  // Connected, read and written, in this order.
  const auto journal = rig.programmers->journal.Lines();
  // Gives the index of the first journal line that begins with the prefix, or -1 if there is none.
  auto at = [&](const std::string& prefix) {
    for (size_t i = 0; i < journal.size(); ++i)
      if (journal[i].rfind(prefix, 0) == 0) return static_cast<int>(i);
    return -1;
  };
  EXPECT_LT(at("Java Connect"), at("Java ReadConfiguration"));
  EXPECT_LT(at("Java ReadConfiguration"), at("Java WriteConfiguration"));
  // A missing line gives -1, which would pass as the smaller side of a comparison. With Connect
  // known to be at 0 or later, the two comparisons above prove that the read and the write are in
  // the journal as well.
  EXPECT_GE(at("Java Connect"), 0);
}

TEST_F(MainRoadTest, AnInteractiveRunGoesFromTheWelcomePageToTheApplicationPage) {
  Handheld("a", 0x2A0F31);
  Engine();
  ScriptJavaConnect();
  rig.programmers->java.connection.script.passwordRequests = {PasswordRequest{0x2A0F31, ConnectParams::kUsb, 10, 10}};
  Open();
  std::vector<int> pages{wizard->CurrentDialogId()};
  wizard->PressButton(winlayer::PSBTN_NEXT);
  pages.push_back(wizard->CurrentDialogId());
  wizard->PressButton(winlayer::PSBTN_NEXT);
  // The connection goes on in the background after Next, so the page change has to be waited for,
  // unlike the step from 7006 to 7007, which is there as soon as the button is pressed.
  ASSERT_TRUE(WaitUntil([&] { return wizard->CurrentDialogId() == 7008; }));
  pages.push_back(7008);
  AnswerPassword(*wizard, "abc");
  ASSERT_TRUE(WaitUntil([&] { return wizard->CurrentDialogId() == 7009; }));
  pages.push_back(7009);
  // The simulated timer does not run out by itself. Firing is retried until the sheet has set the
  // timer at the end of the read, and the successful firing turns 7009 into 7010.
  ASSERT_TRUE(WaitUntil([&] { return timers.Fire(wizard->Handle(), LoaderWizard::kReadConfigTimer); }));
  pages.push_back(wizard->CurrentDialogId());
  EXPECT_EQ(pages, (std::vector<int>{7006, 7007, 7008, 7009, 7010}));
  EXPECT_EQ(ManagerFlag(), 1u);
}

// The pages are partly reached by jumps instead of by the natural road, so that each can be held
// still in a chosen state. Every wait before a picture makes sure background work has come to the
// point the picture should show.
TEST_F(MainRoadTest, PicturesOfEveryPageAndDialogOnTheMainRoad) {
  Handheld("a", 0x2A0F31);
  // The second handheld gives the port list its second entry, which the count on page 7007 checks.
  Handheld("b", 0x1B);
  Engine().SetTexts("", "");
  ScriptJavaConnect();
  Open();
  Picture(*wizard->Window(), "loader-wizard-7006");
  wizard->PressButton(winlayer::PSBTN_NEXT);
  ASSERT_EQ(wizard->PortSelect().control(8001).GetCount(), 2);
  Picture(*wizard->Window(), "loader-wizard-7007");

  ConnectParams usb;
  usb.kind = ConnectParams::kUsb;
  usb.pin = 0x2A0F31;
  engine->SetConnectParams(usb);
  // The engine is given the connection and the request before the page is asked for. Note that
  // SetPasswordRequest takes 2 and 10 in the opposite order from PasswordRequired below.
  engine->SetPasswordRequest(2, 10);
  Worker([&] { wizard->PasswordRequired(10, 2); });
  ASSERT_TRUE(WaitUntil([&] { return wizard->CurrentDialogId() == 7008; }));
  Picture(*wizard->Window(), "loader-wizard-7008");

  // The read's three rows, the first running.
  SyncEvent release(true, false);
  // Holds the read open until release is set, so the picture catches its rows unfinished. The
  // limit on the wait keeps a failed test from hanging for good.
  rig.programmers->java.onRead = [&] { release.Wait(60000); };
  wizard->SetCurSelId(7007);
  wizard->PressButton(winlayer::PSBTN_NEXT);
  ASSERT_TRUE(WaitUntil([&] { return rig.programmers->journal.Contains("Java ReadConfiguration"); }));
  // The journal line only shows that the read has begun. Pending events are handled here so that
  // the page has drawn its progress before the picture is taken.
  ProcessEvents();
  Picture(*wizard->Window(), "loader-wizard-7009");
  release.Set();
  // The timer being set shows that the read has ended. Only then may the hook be removed, as until
  // that moment the reading side could still be inside it.
  ASSERT_TRUE(WaitUntil([&] { return timers.Period(wizard->Handle(), LoaderWizard::kReadConfigTimer).has_value(); }));
  rig.programmers->java.onRead = nullptr;

  // Nine rows of a write, four of them done (after the scripted write,
  // which has nothing to do, has ended).
  LoaderTaskList nine;
  for (int task : {1, 26, 28, 21, 20, 17, 22, 2, 23}) nine.push_back(LoaderTask{task, 0});
  wizard->SetCurSelId(7013);
  ASSERT_TRUE(WaitUntil([&] { return timers.Period(wizard->Handle(), LoaderWizard::kWriteDoneTimer).has_value(); }));
  // The timer has been set but not fired, so the sheet still stands on the progress page and the
  // rows can be replaced by hand.
  ASSERT_EQ(wizard->CurrentDialogId(), 7013);
  auto& progress = wizard->LoadProgress().Progress();
  progress.SetTasks(nine);
  // Five tasks start and the first four also finish. The fifth, task 20, stays running at step 40
  // with its subtask at 3 of 8, and the last four rows are untouched.
  for (int i = 0; i < 5; ++i) {
    LoaderProgress record;
    record.kind = LoaderProgress::kTaskStarted;
    record.taskId = nine[static_cast<size_t>(i)].taskId;
    record.currentStep = 40;
    record.message = "Loading application modules";
    record.currentSubTask = 1;
    record.subTaskCurrentStep = 3;
    record.subTaskTotalSteps = 8;
    record.subTaskMessage = "net_app.cod";
    progress.Update(record);
    if (i < 4) {
      record.kind = LoaderProgress::kTaskFinished;
      progress.Update(record);
    }
  }
  Picture(*wizard->Window(), "loader-wizard-7013");

  engine->SetTexts("", "");
  wizard->GoToFinalSuccess();
  Picture(*wizard->Window(), "loader-wizard-7012");
  engine->SetTexts("The device's file system could not be written.", "");
  wizard->GoToFinalPage(4105);
  Picture(*wizard->Window(), "loader-wizard-7012-failure");
  wizard.reset();
  ProcessEvents();

  // The version check, connecting, and the update list.
  rig.programmers->java.connection.script.blocks = true;
  // The sheet was destroyed before its engine. UsbDevice has to follow, because it makes the new
  // engine that the dialog below takes by reference.
  engine.reset();
  UsbDevice();
  {
    VerCheckDlg check(*engine, false);
    check.Initialise();
    auto* record = new LoaderProgress;
    record->kind = LoaderProgress::kTaskStarted;
    record->taskId = 3;
    Worker([&] { check.Progress(lop_connect, record); });
    ProcessEvents();
    Picture(check, "version-check-7021");
    check.reject();
  }
  rig.programmers->java.connection.Unblock();
  packagedb::PackageDB database(nullptr, nullptr, "Software\\Orvanta\\Driftwhale", 0x0409, nullptr);
  for (const char* name : {"Address Book", "Calendar", "Messages"}) {
    packagedb::Package* package = pkgkit::AddPackage(database, name);
    package->SetText(PackageItem::kName, qor::QORString(name));
    // The same module in versions 2.0 and 1.0 makes each package an update, and selecting it puts
    // it in the state the list is drawn with.
    pkgkit::AddFile(database, package, pkgkit::Module(DeviceModule::kJava, name, "2.0"),
                    pkgkit::Module(DeviceModule::kJava, name, "1.0"))
        ->SetSelected(true);
  }
  UpdateDlg updates(&database, 1, "");
  updates.Initialise();
  Picture(updates, "application-updates-7024");
}

}  // namespace
