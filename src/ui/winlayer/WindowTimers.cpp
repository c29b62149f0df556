#include "ui/winlayer/WindowTimers.h"

#include <QtCore/QTimer>

#include <map>
#include <memory>
#include <utility>

#include "ui/winlayer/WindowHandles.h"
#include "ui/winlayer/WindowMessage.h"

namespace winlayer {

namespace {

// Runs on the user-interface thread, as every window does.
class QtTimerService : public TimerService {
 public:
  void SetTimer(HWND window, uintptr_t id, unsigned milliseconds) override {
    std::unique_ptr<QTimer>& timer = timers_[{window, id}];
    if (!timer) {
      timer = std::make_unique<QTimer>();
      QObject::connect(timer.get(), &QTimer::timeout, [this, window, id] {
        if (!WidgetOf(window)) {
          KillTimer(window, id);  // the window went without killing it
          return;
        }
        DispatchWindowMessage(window, WM_TIMER, id, 0);
      });
    }
    timer->start(static_cast<int>(milliseconds));
  }
  bool KillTimer(HWND window, uintptr_t id) override {
    auto found = timers_.find({window, id});
    if (found == timers_.end()) return false;
    // Deleted later: this may run inside the timer's own signal.
    found->second.release()->deleteLater();
    timers_.erase(found);
    return true;
  }

 private:
  std::map<std::pair<HWND, uintptr_t>, std::unique_ptr<QTimer>> timers_;
};

TimerService* g_service = nullptr;

}  // namespace

TimerService& Timers() {
  static QtTimerService* own = new QtTimerService;
  return g_service ? *g_service : *own;
}

void SetTimerService(TimerService* service) { g_service = service; }

}  // namespace winlayer
