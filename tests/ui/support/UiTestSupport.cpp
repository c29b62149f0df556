/*
 * Stands in for the window layer's timers and desktop size, and runs Qt's event queue by hand.
 * RecordingTimers and FakeDesktop register themselves on construction and put null back on
 * destruction, so their lifetimes must not overlap with another of the same kind. A recorded timer
 * goes off only through Fire, which dispatches WM_TIMER directly; ProcessEvents or WaitUntil then
 * delivers what the handlers queued.
 */
#include "ui/support/UiTestSupport.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QEvent>
#include <QtCore/QThread>

#include "ui/winlayer/WindowMessage.h"

RecordingTimers::RecordingTimers() { winlayer::SetTimerService(this); }

RecordingTimers::~RecordingTimers() { winlayer::SetTimerService(nullptr); }

void RecordingTimers::SetTimer(HWND window, uintptr_t id, unsigned milliseconds) {
  running_[{window, id}] = milliseconds;
}

bool RecordingTimers::KillTimer(HWND window, uintptr_t id) { return running_.erase({window, id}) > 0; }

std::optional<unsigned> RecordingTimers::Period(HWND window, uintptr_t id) const {
  auto found = running_.find({window, id});
  if (found == running_.end()) return std::nullopt;
  return found->second;
}

bool RecordingTimers::Fire(HWND window, uintptr_t id) {
  if (!running_.count({window, id})) return false;
  winlayer::DispatchWindowMessage(window, winlayer::WM_TIMER, id, 0);
  return true;
}

int RecordingTimers::FireAll(HWND window) {
  std::vector<uintptr_t> ids;
  // The ids are copied first because a WM_TIMER handler may set or kill timers and so change
  // running_. A timer killed by an earlier handler makes Fire return false and is not counted.
  for (const auto& [key, period] : running_)
    if (key.first == window) ids.push_back(key.second);
  int fired = 0;
  for (uintptr_t id : ids) fired += Fire(window, id) ? 1 : 0;
  return fired;
}

FakeDesktop::FakeDesktop(int width, int height) : width_(width), height_(height) {
  winlayer::SetDesktopMetrics(this);
}

FakeDesktop::~FakeDesktop() { winlayer::SetDesktopMetrics(nullptr); }

bool FakeDesktop::GetDesktopRect(winlayer::DesktopRect* rect) {
  if (!readable_) return false;
  rect->left = 0;
  rect->top = 0;
  rect->right = width_;
  rect->bottom = height_;
  return true;
}

void ProcessEvents() {
  // Handling one event can post another, hence several rounds; deferred deletions are sent
  // explicitly because processEvents alone may leave them queued.
  for (int i = 0; i < 3; ++i) {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds bound) {
  // The condition is asked once a round: it may act (fire a timer, say).
  const auto end = std::chrono::steady_clock::now() + bound;
  for (bool first = true;; first = false) {
    if (condition()) return true;
    // Checked after the condition, so even a zero bound asks it once.
    if (std::chrono::steady_clock::now() > end) return false;
    if (!first) QThread::msleep(1);
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}
