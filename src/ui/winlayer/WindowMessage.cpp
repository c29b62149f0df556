/*
 * Carries messages to windows by two routes that both end in WindowProc. A post is wrapped in a Qt
 * event that owns its discard and is unpacked by HandleWindowMessageEvent. A send goes through
 * PendingCalls, which queues a call to the application's thread and blocks the sender until it is
 * answered or abandoned.
 */
#include "ui/winlayer/WindowMessage.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QEvent>
#include <QtCore/QMetaObject>
#include <QtCore/QThread>

#include <condition_variable>

#include "ui/winlayer/WindowHandles.h"

namespace winlayer {

namespace {

class WindowMessageEvent : public QEvent {
 public:
  static QEvent::Type Kind() {
    static const QEvent::Type kind = static_cast<QEvent::Type>(QEvent::registerEventType());
    return kind;
  }
  WindowMessageEvent(UINT message, WPARAM wParam, LPARAM lParam, std::function<void()> discard)
      : QEvent(Kind()), message(message), wParam(wParam), lParam(lParam), discard_(std::move(discard)) {}
  // Qt deletes a posted event after delivery and also when its receiver goes, so the destructor
  // covers every way a message can stay untaken.
  ~WindowMessageEvent() override {
    if (discard_) discard_();
  }
  void Taken() { discard_ = nullptr; }

  const UINT message;
  const WPARAM wParam;
  const LPARAM lParam;

 private:
  std::function<void()> discard_;
};

}  // namespace

bool PostWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, std::function<void()> discard) {
  return PostEventToHandle(window, new WindowMessageEvent(message, wParam, lParam, std::move(discard)));
}

LRESULT DispatchWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, bool* handled) {
  bool taken = false;
  LRESULT result = 0;
  // The cast answers null for a null widget as well as for one that is no target, so both leave
  // the message unhandled.
  if (auto* target = dynamic_cast<WindowMessageTarget*>(WidgetOf(window)))
    result = target->WindowProc(message, wParam, lParam, &taken);
  if (handled) *handled = taken;
  return result;
}

bool HandleWindowMessageEvent(WindowMessageTarget& target, QEvent* event) {
  if (event->type() != WindowMessageEvent::Kind()) return false;
  auto* posted = static_cast<WindowMessageEvent*>(event);
  bool handled = false;
  target.WindowProc(posted->message, posted->wParam, posted->lParam, &handled);
  if (handled) posted->Taken();
  // True even when unhandled: the event was ours, and its discard runs when Qt deletes it.
  return true;
}

// One waiting call, shared by the caller, the queued lambda and the set, so it lives until the
// last of them lets go. Whoever sets `done` first under the lock decides the result; later answers
// are dropped.
struct PendingCalls::Call {
  std::mutex lock;
  std::condition_variable answered;
  bool done = false;
  intptr_t result = 0;
  intptr_t abandoned = 0;
};

PendingCalls::~PendingCalls() { AbandonAll(); }

intptr_t PendingCalls::Run(std::function<intptr_t()> call, intptr_t abandoned) {
  QObject* context = QCoreApplication::instance();
  if (!context) return abandoned;
  // Queueing from this thread would deadlock: it would wait for an event loop that it is itself
  // blocking.
  if (QThread::currentThread() == context->thread()) {
    if (IsAbandoned()) return abandoned;
    return call();
  }
  auto pending = std::make_shared<Call>();
  pending->abandoned = abandoned;
  {
    std::lock_guard<std::mutex> hold(lock_);
    // Checked under the lock that guards the insertion, so a call is either refused here or seen
    // by AbandonAll.
    if (abandoned_) return abandoned;
    calls_.insert(pending);
  }
  QMetaObject::invokeMethod(
      context,
      [pending, call = std::move(call)] {
        {
          std::lock_guard<std::mutex> hold(pending->lock);
          if (pending->done) return;
        }
        // Runs without the lock, so AbandonAll can release the waiting caller even while the call
        // is still busy.
        intptr_t result = call();
        std::lock_guard<std::mutex> hold(pending->lock);
        if (pending->done) return;  // abandoned while it ran
        pending->result = result;
        pending->done = true;
        pending->answered.notify_all();
      },
      Qt::QueuedConnection);
  intptr_t result;
  {
    std::unique_lock<std::mutex> hold(pending->lock);
    // The predicate also covers an answer that came before the wait began.
    pending->answered.wait(hold, [&] { return pending->done; });
    result = pending->result;
  }
  std::lock_guard<std::mutex> hold(lock_);
  calls_.erase(pending);
  return result;
}

void PendingCalls::AbandonAll() {
  std::set<std::shared_ptr<Call>> calls;
  {
    std::lock_guard<std::mutex> hold(lock_);
    abandoned_ = true;
    // Copied so that each call's own lock is taken without holding lock_; the copies keep the
    // calls alive meanwhile.
    calls = calls_;
  }
  // Answered with the value the caller chose; a call that never ran is
  // dropped by its own check.
  for (const std::shared_ptr<Call>& call : calls) {
    std::lock_guard<std::mutex> hold(call->lock);
    if (call->done) continue;
    call->result = call->abandoned;
    call->done = true;
    call->answered.notify_all();
  }
}

bool PendingCalls::IsAbandoned() const {
  std::lock_guard<std::mutex> hold(lock_);
  return abandoned_;
}

size_t PendingCalls::Waiting() const {
  std::lock_guard<std::mutex> hold(lock_);
  return calls_.size();
}

LRESULT SendWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, PendingCalls* calls) {
  if (!WidgetOf(window)) return 0;
  // The window is looked up again on its thread: it may go meanwhile.
  auto send = [window, message, wParam, lParam]() -> intptr_t {
    return DispatchWindowMessage(window, message, wParam, lParam);
  };
  if (calls) return calls->Run(send, 0);
  // Nobody else can abandon this local set, so the wait lasts until the window's answer is in.
  PendingCalls own;
  return own.Run(send, 0);
}

}  // namespace winlayer
