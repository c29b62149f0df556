#pragma once
// Debugger output. There is no debugger to listen on Linux, so every text
// goes to a sink that tests can capture, and to stderr as well when the
// environment variable LOADER_DEBUG_STDERR is set to a non-empty value
// other than "0".

#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/core/WinTypes.h"

namespace win {

// Narrow text is in the process code page.
void OutputDebugStringA(const char* text);
void OutputDebugStringW(const WCHAR* text);

}  // namespace win

namespace platform {

// Receives every debugger output text as UTF-8, on the writing thread.
using DebugOutputSink = std::function<void(std::string_view text)>;

// Installs `sink` (none: texts are dropped) and returns the one before.
DebugOutputSink SetDebugOutputSink(DebugOutputSink sink);

// Collects the debugger output written while it lives (all threads), then
// puts the previous sink back.
class DebugOutputCapture {
 public:
  DebugOutputCapture();
  ~DebugOutputCapture();
  DebugOutputCapture(const DebugOutputCapture&) = delete;
  DebugOutputCapture& operator=(const DebugOutputCapture&) = delete;

  std::string Text() const;
  void Clear();

 private:
  mutable std::mutex lock_;
  std::string text_;
  DebugOutputSink previous_;
};

}  // namespace platform
