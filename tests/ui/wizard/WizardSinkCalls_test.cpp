// The blocking sink calls of the engine's thread: message boxes and the
// file dialog owned by the sheet, and a sheet that goes while the worker
// waits.

#include <atomic>
#include <cstring>

#include "platform/window/MessageBox.h"
#include "ui/support/WizardFixture.h"

namespace {

// Calls the engine from a worker thread while the test's thread plays the user interface. A call
// blocks the worker until the interface thread serves it, so the tests keep events running with
// WaitUntil before they join. The last test does not serve the call at all and destroys the sheet,
// which must release the worker with the answer for an abandoned call.
TEST_F(WizardTest, AWorkersMessageBoxIsOwnedByTheSheetAndShownOnTheUiThread) {
  Open();
  TestDialogs().AnswerBox(win::IDRETRY);
  // 0 means not answered yet; IDRETRY is not 0, so WaitUntil can watch for it.
  std::atomic<int> answer{0};
  std::thread worker([&] { answer = engine->MessageBox("Warning", "Text", win::MB_RETRYCANCEL | win::MB_ICONEXCLAMATION); });
  ASSERT_TRUE(WaitUntil([&] { return answer.load() != 0; }));
  worker.join();
  EXPECT_EQ(answer.load(), win::IDRETRY);
  auto box = TestDialogs().RecordsOf("box").at(0);
  EXPECT_EQ(box.owner, wizard->Handle());
  // MB_RETRYCANCEL is 5 and MB_ICONEXCLAMATION 0x30.
  EXPECT_EQ(box.style, 0x35u);
  EXPECT_EQ(box.caption, u"Warning");
  EXPECT_EQ(box.text, u"Text");
  EXPECT_EQ(box.thread, std::this_thread::get_id());
}

TEST_F(WizardTest, ChooseFileIsOwnedByTheSheetAndNeverWritesPastTheBuffer) {
  Open();
  char buffer[12];
  std::memset(buffer, '#', sizeof buffer);
  win::OPENFILENAMEA choice{};
  choice.lpstrFile = buffer;
  // Two bytes less than the buffer has. "/b/c.ipd" needs 9 with its terminator and fits; the
  // longer path does not and gives 0.
  choice.nMaxFile = 10;
  TestDialogs().AnswerFile(std::vector<std::string>{"/much/too/long.ipd"});
  TestDialogs().AnswerFile(std::vector<std::string>{"/b/c.ipd"});
  std::atomic<int> results{0}, first{-1}, second{-1};
  std::thread worker([&] {
    first = engine->ChooseFile(&choice);
    second = engine->ChooseFile(&choice);
    results = 2;
  });
  ASSERT_TRUE(WaitUntil([&] { return results.load() == 2; }));
  worker.join();
  EXPECT_EQ(first.load(), 0);
  EXPECT_EQ(second.load(), 1);
  EXPECT_STREQ(buffer, "/b/c.ipd");
  // The first byte past the stated size still holds its filler.
  EXPECT_EQ(buffer[10], '#');
  EXPECT_EQ(choice.hwndOwner, wizard->Handle());
  EXPECT_EQ(TestDialogs().RecordsOf("save").at(0).owner, wizard->Handle());
}

TEST_F(WizardTest, ASheetThatGoesEndsTheWaitsOfTheWorkerAtOnce) {
  struct Case {
    const char* what;
    std::function<int(Loader&)> call;
    int abandoned;
  } cases[] = {
      {"EnableCancel", [](Loader& e) { return e.EnableCancelOnSink(true) ? 1 : 0; }, 0},
      {"MessageBox", [](Loader& e) { return e.MessageBox("c", "t", win::MB_RETRYCANCEL); }, win::IDCANCEL},
      {"ChooseFile",
       [](Loader& e) {
         char path[64] = "";
         win::OPENFILENAMEA choice{};
         choice.lpstrFile = path;
         choice.nMaxFile = sizeof path;
         return e.ChooseFile(&choice);
       },
       0},
  };
  for (const Case& c : cases) {
    Open();
    std::atomic<int> answer{-1};
    std::thread worker([&] { answer = c.call(*engine); });
    // The call waits for this thread, which does not serve it.
    while (wizard->WaitingCalls() == 0) std::this_thread::yield();
    // Destroyed while the call is still waiting; if that did not release the worker, the join
    // would hang.
    wizard.reset();
    worker.join();
    EXPECT_EQ(answer.load(), c.abandoned) << c.what;
    // A request still queued for the dead sheet would open its dialog here.
    ProcessEvents();
    EXPECT_EQ(TestDialogs().Count("box") + TestDialogs().Count("save"), 0u) << c.what;
  }
}

}  // namespace
