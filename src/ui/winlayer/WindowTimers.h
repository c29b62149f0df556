#pragma once
// Window timers: a timer id on a window that delivers WM_TIMER (wParam =
// the id) to it every period until killed. The service is replaceable:
// QTimer normally, a recording one in tests that fires on demand.

#include <cstdint>

#include "platform/window/WindowTypes.h"

namespace winlayer {

class TimerService {
 public:
  virtual ~TimerService() = default;
  // Starts or restarts the window's timer.
  virtual void SetTimer(HWND window, uintptr_t id, unsigned milliseconds) = 0;
  // False when the window had no such timer.
  virtual bool KillTimer(HWND window, uintptr_t id) = 0;
};

// The service in use (the QTimer one unless another was installed).
TimerService& Timers();
// Null restores the QTimer service. The caller keeps ownership.
void SetTimerService(TimerService* service);

}  // namespace winlayer
