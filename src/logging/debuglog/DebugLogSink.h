#pragma once
// The delivery interface between the levelled debug logger's thread and its
// four sinks (event log, console, syslog, debug file). Every call comes
// from the logger thread only.

#include "logging/debuglog/DebugLogEntry.h"

class DebugLogger;

enum class DebugLogSinkKind { EventLog = 0, Console = 1, Syslog = 2, DebugFile = 3 };
inline constexpr int kDebugLogSinkCount = 4;

class DebugLogSink {
 public:
  virtual ~DebugLogSink() = default;
  // When the logger thread starts, before the started flag is set.
  virtual void Open(DebugLogger&) {}
  // After the last drain of a stop.
  virtual void Close(DebugLogger&) {}
  // Once per pass of the logger loop, before its 200 ms wait.
  virtual void Poll(DebugLogger&) {}
  // Before each pop of a drain (the debug file reopens itself here).
  virtual void BeforePop(DebugLogger&) {}
  // Writes one line; applies the sink's own switch and level.
  virtual void Write(DebugLogger&, const DebugLogLine& line) = 0;
  // Whether the sink has an open output (the debug file).
  virtual bool IsOpen() const { return false; }
};
