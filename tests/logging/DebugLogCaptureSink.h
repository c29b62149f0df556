#pragma once
// A sink that records what the levelled debug logger's thread delivers, and
// a scope that runs the process-wide logger with such sinks installed.

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "foundation/threads/SyncEvent.h"
#include "logging/debuglog/DebugLog.h"
#include "logging/debuglog/DebugLogSink.h"
#include "logging/debuglog/DebugLogger.h"

struct CapturedLine {
  int32_t level;
  uint32_t messageId;
  uint32_t threadId;
  std::u16string text;
  std::u16string userText;
};

class DebugLogCaptureSink : public DebugLogSink {
 public:
  void Open(DebugLogger&) override { ++opened; }
  void Close(DebugLogger&) override { ++closed; }
  void Write(DebugLogger&, const DebugLogLine& line) override {
    std::lock_guard<std::mutex> guard(lock_);
    // A line without a user text is captured with an empty one.
    lines_.push_back({line.level, line.messageId, line.threadId, line.text, line.userText ? line.userText : u""});
  }
  std::vector<CapturedLine> Lines() {
    std::lock_guard<std::mutex> guard(lock_);
    return lines_;
  }
  bool Contains(const std::u16string& text) {
    for (const CapturedLine& line : Lines())
      if (line.text == text) return true;
    return false;
  }
  size_t CountStartingWith(const std::u16string& prefix) {
    size_t count = 0;
    for (const CapturedLine& line : Lines())
      if (line.text.rfind(prefix, 0) == 0) ++count;
    return count;
  }
  int opened = 0;
  int closed = 0;

 private:
  std::mutex lock_;
  std::vector<CapturedLine> lines_;
};

// Starts the process-wide logger's thread with a capture sink as its debug
// file; Stop (or the destructor) drains it and takes the sink out again.
class RunningDebugLogger {
 public:
  RunningDebugLogger() {
    logger_ = DebugLogger::Instance();
    logger_->SetSink(DebugLogSinkKind::DebugFile, &sink);
    EXPECT_TRUE(logger_->Start());
    for (int i = 0; i < 10000 && !logger_->Started(); ++i) SleepMilliseconds(1);
    EXPECT_TRUE(logger_->Started());
  }
  ~RunningDebugLogger() { Stop(); }
  void Stop() {
    if (!logger_) return;
    DebugLogStop();
    logger_->SetSink(DebugLogSinkKind::DebugFile, nullptr);
    logger_ = nullptr;
  }
  DebugLogCaptureSink sink;

 private:
  DebugLogger* logger_ = nullptr;
};
