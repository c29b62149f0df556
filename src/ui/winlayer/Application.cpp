#include "ui/winlayer/Application.h"

#include <QtCore/QEventLoop>
#include <QtCore/QMetaObject>
#include <QtCore/QPointer>
#include <QtCore/QThread>
#include <QtGui/QFont>
#include <QtWidgets/QApplication>
#include <QtWidgets/QStyleFactory>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "foundation/system/VersionValues.h"
#include "logging/clogger/CLogger.h"
#include "platform/threading/MessageQueue.h"
#include "platform/threading/Wait.h"
#include "platform/window/MessageBox.h"
#include "ui/winlayer/DialogService.h"
#include "ui/winlayer/PropertySheet.h"

static void InitialiseImages() { Q_INIT_RESOURCE(images); }

namespace winlayer {

namespace {

Application* g_instance = nullptr;

// The running loops of RunMessageLoop, innermost last; a quit that came
// with no loop running waits for the next one.
struct LoopState {
  std::vector<QEventLoop*> loops;
  bool quitPending = false;
  int quitCode = 0;
};

LoopState& Loops() {
  static LoopState state;
  return state;
}

void QtMessages(QtMsgType type, const QMessageLogContext&, const QString& message) {
  const char* kind = type == QtDebugMsg ? "debug" : type == QtInfoMsg ? "info" : type == QtWarningMsg ? "warning"
                                                                                                    : "error";
  LOG_PRINT("Qt", 10, "%s: %s", kind, message.toUtf8().constData());
}

int MessageBoxBackend(HWND owner, const WCHAR* text, const WCHAR* caption, UINT style) {
  return ShowMessageBox(owner, text, caption, style);
}

// A wait that ends within this time (a thread that is starting, say) is
// waited for directly: a helper thread and a nested loop cost more than
// such a wait, and a pause this short shows nowhere on the screen.
constexpr DWORD kDirectWait = 2;

// WaitWithMessages on the user-interface thread: past the first moments, a
// helper thread waits for the handles while a nested loop keeps the
// windows live.
DWORD WaitKeepingWindowsLive(DWORD count, const HANDLE* handles, DWORD milliseconds) {
  DWORD left = milliseconds;
  if (milliseconds > kDirectWait) {
    const auto start = std::chrono::steady_clock::now();
    const DWORD direct = win::WaitForMultipleObjects(count, handles, FALSE, kDirectWait);
    if (direct != win::WAIT_TIMEOUT) return direct;
    if (milliseconds != win::INFINITE) {
      const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
      left = spent.count() >= milliseconds ? 0 : milliseconds - static_cast<DWORD>(spent.count());
    }
  }
  std::vector<HANDLE> waited(handles, handles + count);
  std::atomic<DWORD> result{win::WAIT_FAILED};
  QEventLoop loop;
  QPointer<QEventLoop> target(&loop);
  std::atomic<bool> done{false};
  std::thread waiter([&] {
    result = win::WaitForMultipleObjects(static_cast<DWORD>(waited.size()), waited.data(), FALSE, left);
    done = true;
    QMetaObject::invokeMethod(QCoreApplication::instance(), [&loop] { loop.quit(); }, Qt::QueuedConnection);
  });
  while (!done.load()) loop.exec();
  waiter.join();
  // The quit queued by the waiter may still be in the queue; it only
  // reaches the loop object, which is gone after this frame, so drain it.
  QCoreApplication::sendPostedEvents(QCoreApplication::instance(), QEvent::MetaCall);
  return result.load();
}

}  // namespace

struct Application::State {
  int argc = 1;
  char name[7] = "Loader";
  char* argv[2] = {name, nullptr};
  std::unique_ptr<QApplication> app;
  std::atomic<bool> drainQueued{false};
};

Application::Application(DialogService* dialogs) : state_(std::make_unique<State>()) {
  qInstallMessageHandler(&QtMessages);
  state_->app = std::make_unique<QApplication>(state_->argc, state_->argv);
  InitialiseImages();
  QApplication::setStyle(QStyleFactory::create("Fusion"));
  QApplication::setFont(QFont("DejaVu Sans", 9));
  QApplication::setQuitOnLastWindowClosed(false);
  g_instance = this;
  SetDialogService(dialogs);
  platform::SetMessageBoxBackend(&MessageBoxBackend);
  // Messages posted to this thread's queue wake the loop, once per batch.
  platform::MakeThreadMessageQueue();
  State* state = state_.get();
  platform::SetThreadMessageWaker([state] {
    if (state->drainQueued.exchange(true)) return;
    QMetaObject::invokeMethod(
        state->app.get(),
        [state] {
          state->drainQueued = false;
          DrainThreadMessages();
        },
        Qt::QueuedConnection);
  });
  SetWaitWithMessagesHook(&WaitKeepingWindowsLive);
}

Application::~Application() {
  SetWaitWithMessagesHook(nullptr);
  platform::SetThreadMessageWaker(nullptr);
  platform::SetMessageBoxBackend(nullptr);
  SetDialogService(nullptr);
  g_instance = nullptr;
  state_->app.reset();
  qInstallMessageHandler(nullptr);
}

Application* Application::Instance() { return g_instance; }

QApplication& Application::Qt() { return *state_->app; }

void DrainThreadMessages() {
  win::MSG message;
  // WM_QUIT is taken out and remembered for the loop; the rest go to the
  // thread's handler.
  while (win::PeekMessageW(&message, nullptr, 0, 0, win::PM_REMOVE)) {
    if (message.message == win::WM_QUIT) {
      LoopState& loops = Loops();
      loops.quitPending = true;
      loops.quitCode = static_cast<int>(message.wParam);
      if (!loops.loops.empty()) loops.loops.back()->exit(0);
      return;
    }
    win::DispatchMessageW(&message);
  }
}

int RunMessageLoop(PropertySheet* sheet) {
  LoopState& loops = Loops();
  DrainThreadMessages();
  if (loops.quitPending) {
    loops.quitPending = false;
    return loops.quitCode;
  }
  auto ended = [sheet] { return sheet && (!sheet->Handle() || !sheet->CurrentPage()); };
  if (ended()) return 0;
  QEventLoop loop;
  loops.loops.push_back(&loop);
  if (sheet) sheet->SetGoneCallback([&loop] { loop.exit(0); });
  while (!loops.quitPending && !ended()) loop.exec();
  if (sheet) sheet->SetGoneCallback(nullptr);
  loops.loops.pop_back();
  if (!loops.quitPending) return 0;
  loops.quitPending = false;
  return loops.quitCode;
}

}  // namespace winlayer
