#pragma once
// The console sink of the levelled debug logger: one line per entry on
// standard output, off unless enabled.

#include <atomic>
#include <cstdio>

#include "logging/debuglog/DebugLogSink.h"

class ConsoleSink : public DebugLogSink {
 public:
  void Write(DebugLogger& logger, const DebugLogLine& line) override { WriteConsoleLine(logger, line); }

  bool Enabled() const { return enabled_.load(); }
  void SetEnabled(bool enabled) { enabled_.store(enabled); }
  // Standard output unless tests give another stream (not owned).
  void SetOutput(FILE* output) { output_ = output; }

  void WriteConsoleLine(DebugLogger& logger, const DebugLogLine& line);

 private:
  std::atomic<bool> enabled_{false};
  FILE* output_ = nullptr;
};
