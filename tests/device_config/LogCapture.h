#pragma once
// Captures the component log of one test: the lines with their priority,
// and the run's log file for the component tag each line went out under.

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "logging/clogger/CLogger.h"

class LogCapture {
 public:
  struct Line {
    int priority;
    std::string text;
  };

  LogCapture() {
    const std::string base = std::string(std::getenv("LOADER_HOME")) + "/capture";
    GlobalLogger().StartFileLog(base.c_str(), false);
    GlobalLogger().RegisterListener(this, &LogCapture::Listen);
  }
  ~LogCapture() {
    GlobalLogger().UnregisterListener(&LogCapture::Listen);
    GlobalLogger().Close();
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<Line> Lines() {
    std::lock_guard<std::mutex> hold(lock_);
    return lines_;
  }
  std::vector<std::string> Texts() {
    std::vector<std::string> texts;
    for (const Line& line : Lines()) texts.push_back(line.text);
    return texts;
  }
  // True when the log file has a line with this component tag and text.
  bool FileHas(const std::string& component, const std::string& text) {
    const char* name = GlobalLogger().GetLogFileName();
    if (!name) return false;
    std::ifstream in(name);
    std::string line;
    while (std::getline(in, line))
      if (line.find(component) != std::string::npos && line.find(text) != std::string::npos) return true;
    return false;
  }

 private:
  static void Listen(void* context, int32_t priority, const char* message) {
    auto* self = static_cast<LogCapture*>(context);
    std::lock_guard<std::mutex> hold(self->lock_);
    self->lines_.push_back(Line{priority, message});
  }

  std::mutex lock_;
  std::vector<Line> lines_;
};
