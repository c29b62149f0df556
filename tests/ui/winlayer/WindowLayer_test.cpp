// Handles, posted and sent messages, the thread-queue bridge, the message
// box backend and the file-dialog answers of the window layer.

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QEvent>
#include <QtCore/QThread>
#include <QtWidgets/QApplication>
#include <QtWidgets/QStyle>
#include <QtWidgets/QWidget>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>

#include "foundation/system/VersionValues.h"
#include "platform/core/Handle.h"
#include "platform/threading/Event.h"
#include "platform/threading/ThreadApi.h"
#include "platform/threading/MessageQueue.h"
#include "platform/threading/Wait.h"
#include "platform/window/MessageBox.h"
#include "ui/support/ScriptedDialogService.h"
#include "ui/support/UiLogCapture.h"
#include "ui/support/UiTestSupport.h"
#include "ui/winlayer/Application.h"
#include "ui/winlayer/DialogService.h"
#include "ui/winlayer/WindowHandles.h"
#include "ui/winlayer/WindowMessage.h"

namespace {

using namespace winlayer;

// A window that records the messages it handles (message ids below
// WM_USER + 50 are handled, others not).
class RecordingWindow : public QWidget, public WindowMessageTarget {
 public:
  RecordingWindow() { handle = RegisterWindow(this); }
  // Runs before the QWidget part is destroyed, so the handle stops leading here while the object
  // is still whole.
  ~RecordingWindow() override { UnregisterWindow(this); }
  // Records unhandled messages too, so a test can count everything that arrived. The doubled
  // wParam gives a sender an answer that can only be computed from what it sent.
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM, bool* handled) override {
    received.push_back(message);
    threads.push_back(std::this_thread::get_id());
    *handled = message < win::WM_USER + 50;
    return static_cast<LRESULT>(wParam * 2);
  }
  // Window messages arrive as Qt events. What the message layer does not recognise goes on to
  // QWidget, without which the widget would lose its ordinary events.
  bool event(QEvent* e) override { return HandleWindowMessageEvent(*this, e) || QWidget::event(e); }
  HWND handle;
  std::vector<UINT> received;
  std::vector<std::thread::id> threads;
};

TEST(WindowHandles, AGoneWindowMapsToNullAndHandlesAreNotReused) {
  auto first = std::make_unique<RecordingWindow>();
  HWND handle = first->handle;
  EXPECT_EQ(WidgetOf(handle), first.get());
  EXPECT_EQ(HandleOf(first.get()), handle);
  first.reset();
  EXPECT_EQ(WidgetOf(handle), nullptr);
  // A new window is registered while the old handle is still held. Were handle values reused, the
  // old one would now lead to this window.
  RecordingWindow second;
  EXPECT_NE(second.handle, handle);
  EXPECT_EQ(WidgetOf(handle), nullptr);
}

TEST(WindowMessages, WhatAPostCarriesIsFreedUnlessTheWindowTakesIt) {
  // Counts the calls of the cleanup that travels with each post. It grows by one for each post the
  // window does not take: 1 for the unhandled message, 2 for the one still queued at destruction,
  // 3 for the one sent to a gone window.
  int discarded = 0;
  auto discard = [&] { ++discarded; };
  auto window = std::make_unique<RecordingWindow>();
  HWND handle = window->handle;
  ASSERT_TRUE(PostWindowMessage(handle, win::WM_USER + 1, 0, 0, discard));   // taken
  ASSERT_TRUE(PostWindowMessage(handle, win::WM_USER + 60, 0, 0, discard));  // not handled
  ASSERT_TRUE(PostWindowMessage(handle, win::WM_USER + 2, 0, 0, discard));   // taken
  ASSERT_TRUE(WaitUntil([&] { return window->received.size() == 3; }));
  EXPECT_EQ(discarded, 1);
  // Destroying the window with a post still queued frees what it carried.
  PostWindowMessage(handle, win::WM_USER + 3, 0, 0, discard);
  window.reset();
  EXPECT_EQ(discarded, 2);
  // Runs the queue once more. A leftover of the destroyed window would call the cleanup a second
  // time here and upset the count of 3 below.
  ProcessEvents();
  // A post to a window that is gone does nothing but free.
  EXPECT_FALSE(PostWindowMessage(handle, win::WM_USER + 4, 0, 0, discard));
  EXPECT_EQ(discarded, 3);
}

TEST(WindowMessages, ASendFromAWorkerRunsOnTheWindowsThreadAndWaits) {
  RecordingWindow window;
  LRESULT answer = 0;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    answer = SendWindowMessage(window.handle, win::WM_USER + 7, 21, 0);
    done = true;
  });
  // The worker is blocked until this thread handles its message, so events must be processed
  // before the join; joining first would leave each thread waiting for the other.
  ASSERT_TRUE(WaitUntil([&] { return done.load(); }));
  worker.join();
  EXPECT_EQ(answer, 42);
  ASSERT_EQ(window.threads.size(), 1u);
  EXPECT_EQ(window.threads[0], std::this_thread::get_id());
  // On the window's own thread it runs at once.
  EXPECT_EQ(SendWindowMessage(window.handle, win::WM_USER + 8, 5, 0), 10);
}

TEST(PendingCallsTest, AbandoningEndsTheWaitAtOnceAndRefusesLaterCalls) {
  PendingCalls calls;
  std::atomic<intptr_t> answer{0};
  // The second argument of Run is the answer for a call that is given up. The worker blocks inside
  // Run, and this thread yields without processing events, since processing them would run the
  // call and answer 1.
  std::thread worker([&] { answer = calls.Run([] { return intptr_t{1}; }, -5); });
  // The call is queued for this thread, which does not run it: abandon.
  while (calls.Waiting() == 0) std::this_thread::yield();
  calls.AbandonAll();
  worker.join();
  EXPECT_EQ(answer.load(), -5);
  ProcessEvents();  // the queued call finds itself answered and does nothing
  // After AbandonAll the object stays closed: Run returns its fallback without waiting for this
  // thread, so a plain join is enough.
  std::thread late([&] { answer = calls.Run([] { return intptr_t{1}; }, -6); });
  late.join();
  EXPECT_EQ(answer.load(), -6);
}

TEST(MessageLoop, AQuitMessageEndsTheLoopAndThreadMessagesAreDispatched) {
  std::vector<UINT> dispatched;
  platform::SetThreadMessageHandler([&](const win::MSG& message) -> LRESULT {
    dispatched.push_back(message.message);
    return 0;
  });
  // Taken here and copied into the lambda; asked for inside it, the id would be the poster's own.
  const DWORD self = win::GetCurrentThreadId();
  std::thread poster([self] {
    win::PostThreadMessageW(self, win::WM_USER + 20, 0, 0);
    win::PostThreadMessageW(self, win::WM_QUIT, 7, 0);
  });
  // The loop returns the quit message's wParam. The quit itself does not reach the handler, so
  // only the message posted before it is recorded.
  EXPECT_EQ(RunMessageLoop(), 7);
  poster.join();
  EXPECT_EQ(dispatched, std::vector<UINT>{win::WM_USER + 20});
  // win::PostQuitMessage on the thread itself, before the loop runs.
  win::PostQuitMessage(3);
  EXPECT_EQ(RunMessageLoop(), 3);
  // The handler refers to the local vector and must not stay installed after the test returns.
  platform::SetThreadMessageHandler(nullptr);
}

TEST(MessageLoop, WaitWithMessagesKeepsEventsFlowingUntilTheHandleIsSet) {
  // A manual-reset event, not set at first. It stays set after the first wait has succeeded, so it
  // has to be reset before the timeout can be tested.
  HANDLE event = win::CreateEventA(nullptr, TRUE, FALSE, nullptr);
  RecordingWindow window;
  PostWindowMessage(window.handle, win::WM_USER + 9, 0, 0);
  std::thread setter([&] {
    // Set only after the queued event was delivered inside the wait.
    while (true) {
      bool seen = false;
      // Runs the lambda on the thread of the application object while the setter waits, so the
      // vector is read on the thread that fills it. It also needs the wait to let events through:
      // if it did not, this call would never return and the event would never be set.
      QMetaObject::invokeMethod(
          QCoreApplication::instance(), [&] { seen = !window.received.empty(); }, Qt::BlockingQueuedConnection);
      if (seen) break;
    }
    win::SetEvent(event);
  });
  EXPECT_EQ(WaitWithMessages(event, win::INFINITE), win::WAIT_OBJECT_0);
  setter.join();
  EXPECT_EQ(window.received, std::vector<UINT>{win::WM_USER + 9});
  // Out of time on a handle nobody sets.
  win::ResetEvent(event);
  EXPECT_EQ(WaitWithMessages(event, 1), win::WAIT_TIMEOUT);
  win::CloseHandle(event);
}

TEST(MessageBoxBackend, BoxesOfAnyLayerShowThroughTheServiceOnTheUiThread) {
  // No is not the default button of a Yes/No box, so getting it back shows that the scripted
  // answer was used.
  TestDialogs().AnswerBox(win::IDNO);
  RecordingWindow owner;
  int answer = 0;
  std::thread worker([&] { answer = win::MessageBoxA(owner.handle, "Erase?", "Loader", win::MB_YESNO | win::MB_ICONQUESTION); });
  // The worker stays inside its call until the box has been shown on this thread, so events are
  // processed here before the join.
  ASSERT_TRUE(WaitUntil([&] { return TestDialogs().Count("box") == 1; }));
  worker.join();
  EXPECT_EQ(answer, win::IDNO);
  auto box = TestDialogs().RecordsOf("box").at(0);
  EXPECT_EQ(box.owner, owner.handle);
  EXPECT_EQ(box.text, u"Erase?");
  EXPECT_EQ(box.caption, u"Loader");
  // The icon arrives separated from the button bits that were passed in the same argument.
  EXPECT_EQ(box.icon, win::MB_ICONQUESTION);
  EXPECT_EQ(box.thread, std::this_thread::get_id());
  // An unscripted box takes its default button; a gone owner is none.
  HWND gone;
  {
    RecordingWindow temporary;
    gone = temporary.handle;
  }
  // The second button of Retry/Cancel is Cancel, hence IDCANCEL. The owner's handle outlived its
  // window, and the box is still shown, without an owner.
  EXPECT_EQ(win::MessageBoxA(gone, "t", "c", win::MB_RETRYCANCEL | win::MB_DEFBUTTON2), win::IDCANCEL);
  EXPECT_EQ(TestDialogs().RecordsOf("box").at(1).owner, nullptr);
}

TEST(ApplicationTest, QtSeesOnlyTheProgramsNameAndTheFusionStyle) {
  // Qt looks for switches of its own in the arguments it is given, so the list must hold nothing
  // after the name.
  EXPECT_EQ(QCoreApplication::arguments(), QStringList{"Loader"});
  EXPECT_EQ(QApplication::style()->name().toLower(), "fusion");
  EXPECT_NE(Application::Instance(), nullptr);
}

TEST(ApplicationTest, QtsOwnMessagesGoToTheComponentLog) {
  UiLogCapture log;
  qWarning("the offscreen screen is %d pixels wide", 1234);
  EXPECT_TRUE(log.Has("warning: the offscreen screen is 1234 pixels wide", 10));
}

TEST(FileDialogs, TheAnswerIsWrittenOnlyWhenItFitsTheBuffer) {
  // Larger than the 16 bytes announced in nMaxFile, so that a write past the announced size shows
  // up as a lost 'x' and not as damage to other memory.
  char buffer[24];
  std::memset(buffer, 'x', sizeof buffer);
  win::OPENFILENAMEA record{};
  record.lpstrFile = buffer;
  record.nMaxFile = 16;
  // Label and pattern alternate, each ended by a null; the literal's own terminator supplies the
  // second null that ends the list. Two pairs give two filters.
  record.lpstrFilter = "Backups\0*.bbb;*.ipd\0All\0*.*\0";
  record.lpstrTitle = "Save";
  // 31 characters and a terminator need 32 bytes, twice what the record announces.
  TestDialogs().AnswerFile(std::vector<std::string>{"/home/user/a-very-long-name.bbb"});
  EXPECT_EQ(GetSaveFileName(&record), FALSE);
  for (char c : buffer) EXPECT_EQ(c, 'x');
  auto request = TestDialogs().RecordsOf("save").at(0).request;
  ASSERT_EQ(request.filters.size(), 2u);
  EXPECT_EQ(request.filters[0], (std::pair<std::string, std::string>{"Backups", "*.bbb;*.ipd"}));
  EXPECT_EQ(request.title, "Save");

  TestDialogs().AnswerFile(std::vector<std::string>{"/d/x.bbb"});
  EXPECT_EQ(GetSaveFileName(&record), TRUE);
  EXPECT_STREQ(buffer, "/d/x.bbb");
  // Both offsets count from the start of the path: in "/d/x.bbb" the name begins at index 3 and
  // the extension, after its dot, at 5. The terminator is at 8, so index 9 must be untouched.
  EXPECT_EQ(record.nFileOffset, 3);
  EXPECT_EQ(record.nFileExtension, 5);
  EXPECT_EQ(buffer[9], 'x');  // nothing past the terminator

  // Several files: the folder, each name, a second terminator.
  char list[32];
  record.lpstrFile = list;
  record.nMaxFile = sizeof list;
  record.Flags = OFN_ALLOWMULTISELECT | OFN_EXPLORER;
  TestDialogs().AnswerFile(std::vector<std::string>{"/d/a.cod", "/d/b.cod"});
  EXPECT_EQ(GetOpenFileName(&record), TRUE);
  // The length is given because the text contains nulls: 3 bytes for the folder, 6 for each name
  // and 1 for the closing terminator make 16. The file offset of 3 is the first name's place.
  EXPECT_EQ(std::string(list, 16), std::string("/d\0a.cod\0b.cod\0\0", 16));
  EXPECT_EQ(record.nFileOffset, 3);
  // Cancelled.
  EXPECT_EQ(GetOpenFileName(&record), FALSE);
}

}  // namespace
