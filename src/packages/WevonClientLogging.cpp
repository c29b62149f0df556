#include <atomic>
#include <string>

#include "packages/WevonClient.h"
#include "platform/debug/DebugOutput.h"
#include "platform/format/Printf.h"

namespace {

constexpr size_t kMessageSize = 2048;  // 2047 characters and the null

std::atomic<WevonClient::LogFunction> g_logFunction{nullptr};

void DebuggerOutput(const char* component, const char* message) {
  std::string line = "[";
  line += component ? component : "";
  line += "] ";
  line += message;
  line += "\n";
  win::OutputDebugStringA(line.c_str());
}

}  // namespace

int32_t WevonClient::InitializeLoggingFacility(LogFunction function) {
  g_logFunction.store(function);
  Log("WevonClient::InitializeLoggingFacility", 3, "Initialize WevonClient logging facility");
  return 0;
}

void WevonClient::Log(const char* component, int32_t level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  LogV(component, level, format, args);
  va_end(args);
}

void WevonClient::LogV(const char* component, int32_t level, const char* format, va_list args) {
  char message[kMessageSize] = {};
  // A message too long is cut to what fits; the last byte stays null.
  if (format) win::_vsnprintf(message, kMessageSize - 1, format, args);
  if (LogFunction function = g_logFunction.load()) {
    try {
      function(component, level, message);
      return;
    } catch (...) {
      // A failing output loses no line: the debugger gets it.
    }
  }
  DebuggerOutput(component, message);
}
