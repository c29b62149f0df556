#pragma once
// What UI tests share: the recording timer service, a fake desktop, and a
// bounded wait that processes events until a condition holds.

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "ui/winlayer/DesktopMetrics.h"
#include "ui/winlayer/WindowTimers.h"

// Timers that fire only when the test says so. Installed while it lives.
class RecordingTimers : public winlayer::TimerService {
 public:
  RecordingTimers();
  ~RecordingTimers() override;
  void SetTimer(HWND window, uintptr_t id, unsigned milliseconds) override;
  bool KillTimer(HWND window, uintptr_t id) override;
  // The period of a running timer, or none.
  std::optional<unsigned> Period(HWND window, uintptr_t id) const;
  // Delivers WM_TIMER to the window; false when no such timer runs.
  bool Fire(HWND window, uintptr_t id);
  // Fires every running timer of the window once.
  int FireAll(HWND window);

 private:
  std::map<std::pair<HWND, uintptr_t>, unsigned> running_;
};

// A desktop of the test's size, or one that cannot be read. Installed while
// it lives.
class FakeDesktop : public winlayer::DesktopMetrics {
 public:
  explicit FakeDesktop(int width = 1280, int height = 1024);
  ~FakeDesktop() override;
  void Set(int width, int height) {
    readable_ = true;
    width_ = width;
    height_ = height;
  }
  void SetUnreadable() { readable_ = false; }
  bool GetDesktopRect(winlayer::DesktopRect* rect) override;

 private:
  bool readable_ = true;
  int width_, height_;
};

// Processes events until `condition` holds or the (generous) bound passes.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds bound = std::chrono::seconds(60));
// Processes what is queued now, deferred deletions included.
void ProcessEvents();
