#pragma once
// The event log sink of the levelled debug logger: an event source named
// after the application, registered in the registry store and reported to
// through the event log stand-in.

#include <atomic>

#include "logging/debuglog/DebugLogSink.h"
#include "platform/core/WinTypes.h"

class EventLogSink : public DebugLogSink {
 public:
  ~EventLogSink() override;

  void Open(DebugLogger& logger) override { RegisterEventSource(logger); }
  void Close(DebugLogger&) override { DeregisterEventSource(); }
  void Write(DebugLogger& logger, const DebugLogLine& line) override { ReportToEventLog(logger, line); }

  bool Enabled() const { return enabled_.load(); }
  // Logger thread: registers or drops the source as the switch turns.
  void SetEnabled(DebugLogger& logger, bool enabled);
  // Before the thread starts.
  void SetEnabledValue(bool enabled) { enabled_.store(enabled); }

  void RegisterEventSource(DebugLogger& logger);
  void DeregisterEventSource();
  void ReportToEventLog(DebugLogger& logger, const DebugLogLine& line);
  bool Registered() const { return source_ != nullptr; }

 private:
  std::atomic<bool> enabled_{true};
  HANDLE source_ = nullptr;
};
