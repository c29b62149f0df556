#pragma once
// The component log of one UI test, started the way a run starts it: its
// file is deleted at close unless someone keeps it (Kept()).

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "logging/clogger/CLogger.h"

class UiLogCapture {
 public:
  struct Line {
    int priority;
    std::string text;
  };
  UiLogCapture() {
    const std::string base = std::string(std::getenv("LOADER_HOME")) + "/run";
    GlobalLogger().StartFileLog(base.c_str(), true);
    GlobalLogger().RegisterListener(this, &UiLogCapture::Listen);
  }
  ~UiLogCapture() {
    GlobalLogger().UnregisterListener(&UiLogCapture::Listen);
    GlobalLogger().Close();
  }
  UiLogCapture(const UiLogCapture&) = delete;
  UiLogCapture& operator=(const UiLogCapture&) = delete;

  // The run's log file is to be kept.
  bool Kept() const { return GlobalLogger().GetLogFileName() != nullptr; }
  bool Has(const std::string& text, int priority = -1) {
    std::lock_guard<std::mutex> hold(lock_);
    for (const Line& line : lines_)
      if (line.text.find(text) != std::string::npos && (priority < 0 || line.priority == priority)) return true;
    return false;
  }
  std::vector<Line> Lines() {
    std::lock_guard<std::mutex> hold(lock_);
    return lines_;
  }

 private:
  static void Listen(void* context, int32_t priority, const char* message) {
    auto* self = static_cast<UiLogCapture*>(context);
    std::lock_guard<std::mutex> hold(self->lock_);
    self->lines_.push_back(Line{priority, message});
  }
  std::mutex lock_;
  std::vector<Line> lines_;
};
